#include "Utils/UtilsThreading/ThreadedFunction.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VThreadedFunction;

// The start, the function and the end on the function's own thread, in that order.
TEST(ThreadedFunction, RunsStartFunctionAndEndOnItsOwnThread)
{
    VTexts calls;
    std::thread::id functionThread;
    VThreadedFunction function(
        "Plain",
        [&] {
            functionThread = std::this_thread::get_id();
            calls.Add("function");
        },
        [&] { calls.Add("end"); }, [&] { calls.Add("start"); });
    function.Join();
    EXPECT_EQ(calls.Get(), (TStrings{"start", "function", "end"}));
    EXPECT_NE(functionThread, std::this_thread::get_id());
    EXPECT_FALSE(function.IsRunning());
}

// Interrupted at an interruption point, by Interrupt or by the destructor, or failing with an exception, the
// function ends and its end function still runs; only the exception is logged.
TEST(ThreadedFunction, InterruptionOrExceptionStillRunsTheEndFunction)
{
    enum class EEnd { Interrupt, Destroy, Throw };
    for (EEnd end : {EEnd::Interrupt, EEnd::Destroy, EEnd::Throw})
    {
        VSystemLogRecorder log;
        VTexts calls;
        VLatch started(1);
        {
            VThreadedFunction function(
                "Waiter",
                [&] {
                    calls.Add("function");
                    started.CountDown();
                    if (end == EEnd::Throw)
                        throw std::runtime_error("failed");
                    boost::this_thread::sleep_for(boost::chrono::hours(1)); // an interruption point
                    calls.Add("not interrupted");
                },
                [&] { calls.Add("end"); });
            started.Wait();
            if (end == EEnd::Interrupt)
            {
                EXPECT_TRUE(function.IsRunning());
                function.Interrupt();
                function.Join();
                EXPECT_FALSE(function.IsRunning());
            }
        }
        EXPECT_EQ(calls.Get(), (TStrings{"function", "end"})) << static_cast<int>(end);
        EXPECT_EQ(log.Lines(), end == EEnd::Throw ? TStrings{"2 Unhandled exception in threaded function 'Waiter': failed"}
                                                  : TStrings{})
            << static_cast<int>(end);
    }
}

// An interruption requested while the function runs past no interruption point, or while the end function
// runs (by Interrupt or by the destructor), never cuts the end function short: it runs whole, through its own
// interruption points.
TEST(ThreadedFunction, TheEndFunctionAlwaysRunsWhole)
{
    enum class EInterrupt { DuringTheFunction, DuringTheEnd, DestroyDuringTheEnd };
    for (EInterrupt when : {EInterrupt::DuringTheFunction, EInterrupt::DuringTheEnd, EInterrupt::DestroyDuringTheEnd})
    {
        SCOPED_TRACE(static_cast<int>(when));
        VTexts calls;
        VLatch functionRunning(1), endRunning(1);
        boost::mutex mutex;
        boost::condition_variable released;
        bool bReleased = false;
        auto pFunction = std::make_unique<VThreadedFunction>(
            "Whole",
            [&] {
                calls.Add("function");
                functionRunning.CountDown();
                if (when == EInterrupt::DuringTheFunction) // returns without reaching an interruption point
                    while (!boost::this_thread::interruption_requested())
                        std::this_thread::yield();
            },
            [&] {
                calls.Add("end started");
                endRunning.CountDown();
                if (when == EInterrupt::DuringTheEnd)
                    while (!boost::this_thread::interruption_requested())
                        std::this_thread::yield();
                boost::unique_lock<boost::mutex> lock(mutex);
                released.wait(lock, [&] { return bReleased || when != EInterrupt::DestroyDuringTheEnd; });
                boost::this_thread::interruption_point();
                calls.Add("end completed");
            });
        functionRunning.Wait();
        if (when == EInterrupt::DuringTheFunction)
            pFunction->Interrupt();
        endRunning.Wait();
        if (when == EInterrupt::DuringTheEnd)
            pFunction->Interrupt();
        if (when == EInterrupt::DestroyDuringTheEnd)
        {
            VBlockingCall destroy([&] { pFunction.reset(); });
            destroy.WaitUntilBlocked(); // the interruption is requested before the join
            {
                boost::lock_guard<boost::mutex> lock(mutex);
                bReleased = true;
            }
            released.notify_all();
        }
        pFunction.reset();
        EXPECT_EQ(calls.Get(), (TStrings{"function", "end started", "end completed"}));
    }
}

// Destroyed before its thread has even begun, the function is interrupted all the same: the destructor does
// not wait an hour.
TEST(ThreadedFunction, DestroyedAtOnceDoesNotWaitForTheFunction)
{
    for (int i = 0; i < 20; ++i)
        VThreadedFunction("Short", [] { boost::this_thread::sleep_for(boost::chrono::hours(1)); });
}
} // namespace
