// UtilsThreading::VThreadedFunction: runs a function once on a thread of its own, between an optional start
// function and an optional end function, and can interrupt it at its Boost.Thread interruption points. The
// object's operations may be called from any one thread other than its own.
#pragma once

#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <string>

namespace UtilsThreading
{
class VThreadedFunction
{
public:
    // Starts the thread at once: it runs the start function (when set), the function, then the end function
    // (when set). An interruption or an exception escaping the start function or the function ends them, and
    // the end function still runs; exceptions are logged at Error under "System", an interruption is not. The
    // end function always runs whole: interruption is disabled while it runs, so neither an interruption left
    // pending by a function that reached no interruption point nor one requested meanwhile cuts it short.
    VThreadedFunction(std::string const& i_rName, std::function<void()> i_Function,
                      std::function<void()> i_EndFunction = {}, std::function<void()> i_StartFunction = {});
    VThreadedFunction(VThreadedFunction const&) = delete;
    VThreadedFunction& operator=(VThreadedFunction const&) = delete;
    // Interrupts the thread and joins it: a function waiting at an interruption point ends, one that never
    // reaches one is waited for, and so is the end function.
    ~VThreadedFunction();

    // Requests interruption; it takes effect at the function's next interruption point.
    void Interrupt();
    // True from the moment the thread has begun until it has run its end function.
    bool IsRunning() const { return m_Running; }
    // Waits for the thread to end. Not from the thread itself.
    void Join();
    std::string const& Name() const { return m_Name; }

private:
    void ThreadBody();

    std::string const m_Name;
    std::function<void()> const m_Function;
    std::function<void()> const m_EndFunction;
    std::function<void()> const m_StartFunction;
    std::atomic<bool> m_Running{false};
    boost::thread m_Thread;
};
} // namespace UtilsThreading
