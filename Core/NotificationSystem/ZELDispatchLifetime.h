// ZEL::VDispatchLifetime: the liveness of a dispatch queue as seen by dispatchers on other threads.
// A dispatcher enters before it dispatches and leaves after; the queue ends the lifetime as it is
// destroyed, which waits for the dispatches inside and makes every later Enter fail. Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ZEL
{
class VDispatchLifetime
{
public:
    // True, and counted as inside, while the queue lives; false once it ended.
    bool Enter()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bEnded)
            return false;
        ++m_Inside;
        return true;
    }

    // Ends a successful Enter.
    void Leave()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (--m_Inside == 0)
            m_Left.notify_all();
    }

    // Refuses every later Enter and waits until every dispatcher inside has left. Must not be
    // called from inside a dispatch of the same queue (it would wait for itself).
    void End()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_bEnded = true;
        m_Left.wait(lock, [this] { return m_Inside == 0; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Left;
    unsigned m_Inside = 0;
    bool m_bEnded = false;
};
} // namespace ZEL
