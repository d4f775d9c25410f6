// ZEL::VWeakCallbackDispatcher: the wrapper in which postal services queue a job; running it skips
// a job whose weak target is gone. Runs on a postal service's thread; no state shared between copies.
#pragma once

#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <functional>

namespace ZEL
{
class VWeakCallbackDispatcher
{
public:
    // The name may be null; it is not owned and only carried along.
    VWeakCallbackDispatcher(std::function<void()> const& i_rJob, char const* i_pName) : m_Job(i_rJob), m_pName(i_pName)
    {
    }

    // Runs the job; a job whose target is gone does nothing. Other exceptions pass through.
    void operator()() const { WeakCallbackSafeCall(m_Job); }

    char const* Name() const { return m_pName; }

private:
    std::function<void()> m_Job;
    char const* m_pName;
};
} // namespace ZEL
