#include "src/Quennet/ProcessSignals.h"

#include <sys/resource.h>

#include <initializer_list>

namespace IMU
{
    namespace
    {
        volatile std::sig_atomic_t s_StopSignal = 0;

        extern "C" void OnStopSignal(int i_Signal)
        {
            if (s_StopSignal != 0)
            {
                // Asked twice: the default action (termination) now, without the orderly shutdown.
                std::signal(i_Signal, SIG_DFL);
                std::raise(i_Signal);
                return;
            }
            s_StopSignal = i_Signal;
        }
    }

    void RaiseDescriptorLimit()
    {
        rlimit Limit{};
        if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max)
        {
            Limit.rlim_cur = Limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &Limit);
        }
    }

    void IgnoreBrokenPipes()
    {
        std::signal(SIGPIPE, SIG_IGN);
    }

    void CatchStopSignals()
    {
        struct sigaction Action = {};
        Action.sa_handler = &OnStopSignal;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESTART;
        for (int const Signal : {SIGTERM, SIGINT, SIGHUP})
        {
            sigaction(Signal, &Action, nullptr);
        }
    }

    int StopSignal()
    {
        return s_StopSignal;
    }
}
