#include "src/Quennet/ProcessSignals.h"

#include <sys/resource.h>

#include <atomic>
#include <initializer_list>

namespace IMU
{
    namespace
    {
        // Lock-free, so safe in a handler; two signals handled at once on two threads cannot both be the first.
        std::atomic<int> s_StopSignal{0};
        static_assert(std::atomic<int>::is_always_lock_free);

        extern "C" void OnStopSignal(int i_Signal)
        {
            int First = 0;
            if (!s_StopSignal.compare_exchange_strong(First, i_Signal))
            {
                // Asked twice: the default action (termination) now, without the orderly shutdown.
                std::signal(i_Signal, SIG_DFL);
                std::raise(i_Signal);
            }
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

    void IgnoreFailingWriteSignals()
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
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
