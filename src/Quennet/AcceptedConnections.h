// Ends the connections a socket of this process accepted on one of its
// endpoints, when the library that owns them offers no way to drop one peer.
// Linux: it finds them among the process's descriptors. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace IMU
{
    // Shuts down, both ways, every connection this process accepted on the
    // endpoint ("tcp://<IPv4 address>:<port>" or "ipc://<path>", as libzmq
    // resolves a bound endpoint); the listening socket stays. Whoever owns a
    // connection sees it end and closes it. Returns how many were shut down
    // (0 for an endpoint of another form).
    std::size_t ShutDownAcceptedConnections(std::string const& i_rEndpoint);
}
