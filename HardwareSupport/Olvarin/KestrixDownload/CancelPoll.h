// KestrixDownload::VCancelPoll: how a long pass over a sensor's data (reading its caches, screening its stamps,
// building its time map, resampling it) looks for a cancel: once every s_Interval units of work it asks the
// caller's predicate, which another thread may turn true at any time and which must be cheap (a relaxed atomic
// read). Once it saw the cancel the poll stays cancelled, so every pass that shares it ends at its next unit.
// A plain value: one user (thread) at a time; the predicate is called on that thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <functional>
#include <utility>

namespace KestrixDownload
{
class VCancelPoll
{
public:
    using TCancelled = std::function<bool()>;

    // Units of work between two looks at the cancel: a few milliseconds of the slowest pass (a beacon mapped
    // through the drift filters), under a sanitizer too.
    static constexpr TUInt32 s_Interval = 4096;

    // Never cancelled.
    VCancelPoll() = default;
    // Asks i_Cancelled (empty: never cancelled).
    explicit VCancelPoll(TCancelled i_Cancelled) : m_Cancelled(std::move(i_Cancelled)) {}

    // Counts one unit of work and says whether the pass must stop: the predicate is asked at the first unit and
    // at every s_Interval-th after it; true from the first time it said so on, without asking again.
    bool Stop()
    {
        if (m_bStopped)
            return true;
        if (!m_Cancelled || m_Units++ % s_Interval != 0)
            return false;
        m_bStopped = m_Cancelled();
        return m_bStopped;
    }
    // The poll saw the cancel (asks nothing).
    bool Stopped() const { return m_bStopped; }

private:
    TCancelled m_Cancelled;
    TUInt32 m_Units = 0;
    bool m_bStopped = false;
};
} // namespace KestrixDownload
