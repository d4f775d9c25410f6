// What the service's process sets up before serving: the descriptor limit,
// SIGPIPE and SIGXFSZ ignored, and SIGTERM, SIGINT and SIGHUP turned into a
// request to stop. Main thread, once, before other threads start.
#pragma once

#include <csignal>

namespace IMU
{
    // Raises the soft limit of open descriptors to the hard limit: the
    // service opens a cache file per output per sensor, and a desktop's
    // default soft limit can be low. A failure leaves the limit as it is.
    void RaiseDescriptorLimit();

    // Ignores SIGPIPE and SIGXFSZ: a write to a pipe whose reader has gone,
    // or past the file-size limit (RLIMIT_FSIZE), fails (EPIPE, EFBIG)
    // instead of ending the process; the writer then reports its failure.
    void IgnoreFailingWriteSignals();

    // From now on the first SIGTERM, SIGINT or SIGHUP only sets the number
    // that StopSignal returns; a second one (during the shutdown that the
    // first started) ends the process at once, as the signal does by default.
    void CatchStopSignals();

    // The first stop signal caught, or 0 while none came. Any thread.
    int StopSignal();
}
