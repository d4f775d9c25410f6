#include "Utils/UtilsThreading/AsioServiceWrapper.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VAsioServiceWrapper;

// Posts one handler per thread that holds its thread until all have arrived, and returns their kernel ids.
std::set<TInt64> HoldEveryThread(VAsioServiceWrapper& io_rWrapper, int i_Threads)
{
    auto pArrived = std::make_shared<VLatch>(i_Threads);
    auto pRelease = std::make_shared<VGate>();
    auto pIds = std::make_shared<VTexts>();
    for (int i = 0; i < i_Threads; ++i)
        boost::asio::post(io_rWrapper.Service(), [pArrived, pRelease, pIds] {
            pIds->Add(std::to_string(UtilsThreading::ThreadId()));
            pArrived->CountDown();
            pRelease->Wait();
        });
    pArrived->Wait();
    pRelease->Open();
    std::set<TInt64> result;
    for (std::string const& rId : pIds->Get())
        result.insert(std::stoll(rId));
    return result;
}

// Runs a handler on the service and waits for it.
void Drain(VAsioServiceWrapper& io_rWrapper)
{
    std::promise<void> done;
    boost::asio::post(io_rWrapper.Service(), [&] { done.set_value(); });
    done.get_future().wait();
}

TEST(AsioServiceWrapper, ContinuousServiceRunsOnNamedThreadsUntilItEnds)
{
    VAsioServiceWrapper wrapper("Wrapper threads");
    EXPECT_FALSE(wrapper.BeginContinuousService(0));
    EXPECT_FALSE(wrapper.ContinuousServiceRunning());
    EXPECT_FALSE(wrapper.EndContinuousService());
    EXPECT_TRUE(wrapper.BeginContinuousService(3));
    EXPECT_FALSE(wrapper.BeginContinuousService(1)) << "already running";
    EXPECT_FALSE(wrapper.RunService()) << "not while running";
    std::set<TInt64> const threads = HoldEveryThread(wrapper, 3);
    EXPECT_EQ(threads.size(), 3u);
    TStrings const names = ThreadNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Wrapper threads"), 3);
    EXPECT_TRUE(wrapper.EndContinuousService());
    EXPECT_FALSE(wrapper.ContinuousServiceRunning());
    for (TInt64 id : threads)
        WaitUntilGone(id); // joined: a thread still in the loop would keep this waiting
}

// Paused, the threads are out of the event loop and posted handlers wait; resumed, they run on the threads.
TEST(AsioServiceWrapper, PauseHoldsHandlersUntilTheResume)
{
    VAsioServiceWrapper wrapper("Pausing");
    EXPECT_FALSE(wrapper.PauseContinuousService()) << "not running";
    ASSERT_TRUE(wrapper.BeginContinuousService(2));
    std::set<TInt64> const threads = HoldEveryThread(wrapper, 2);
    EXPECT_FALSE(wrapper.ResumeContinuousService()) << "not paused";
    EXPECT_TRUE(wrapper.PauseContinuousService());
    EXPECT_FALSE(wrapper.PauseContinuousService()) << "paused already";
    std::atomic<TInt64> ranOn{0};
    std::promise<void> ran;
    boost::asio::post(wrapper.Service(), [&] {
        ranOn = UtilsThreading::ThreadId();
        ran.set_value();
    });
    for (TInt64 id : threads)
        WaitUntilBlocked(id);
    EXPECT_EQ(ranOn, 0);
    EXPECT_TRUE(wrapper.ResumeContinuousService());
    ran.get_future().wait();
    EXPECT_EQ(threads.count(ranOn), 1u);
    EXPECT_TRUE(wrapper.EndContinuousService());
}

// An end while paused resumes, lets the queued handlers run, joins the threads; the wrapper can then run once
// on the caller's thread, or begin again.
TEST(AsioServiceWrapper, EndOnAPausedServiceRunsTheQueueAndAllowsAnotherRun)
{
    VAsioServiceWrapper wrapper("Ending");
    EXPECT_TRUE(wrapper.RunService()) << "no work: returns at once";
    ASSERT_TRUE(wrapper.BeginContinuousService(2));
    ASSERT_TRUE(wrapper.PauseContinuousService());
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        boost::asio::post(wrapper.Service(), [&] { ++ran; });
    EXPECT_TRUE(wrapper.EndContinuousService());
    EXPECT_EQ(ran, 5);

    std::thread::id ranOn;
    boost::asio::post(wrapper.Service(), [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_TRUE(wrapper.RunService());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(wrapper.BeginContinuousService(1));
    Drain(wrapper);
}

// A handler that throws is logged and its thread goes back into the event loop.
TEST(AsioServiceWrapper, ThrowingHandlerIsLoggedAndTheLoopGoesOn)
{
    VSystemLogRecorder log;
    VAsioServiceWrapper wrapper("Thrower");
    boost::asio::post(wrapper.Service(), [] { throw std::runtime_error("once"); });
    bool bRan = false;
    boost::asio::post(wrapper.Service(), [&] { bRan = true; });
    EXPECT_TRUE(wrapper.RunService());
    EXPECT_TRUE(bRan);
    ASSERT_TRUE(wrapper.BeginContinuousService(1));
    boost::asio::post(wrapper.Service(), [] { throw 3; });
    Drain(wrapper);
    EXPECT_EQ(log.Lines(), (TStrings{"2 Unhandled exception in Asio service wrapper 'Thrower': once",
                                     "2 Unhandled exception in Asio service wrapper 'Thrower': unknown exception"}));
}

// On one of its own threads a pause is refused (that thread could never leave the loop), and an end joins the
// other threads only; the calling thread leaves the loop by itself.
TEST(AsioServiceWrapper, ControlFromItsOwnThread)
{
    VAsioServiceWrapper wrapper("Own");
    ASSERT_TRUE(wrapper.BeginContinuousService(2));
    std::promise<bool> paused;
    boost::asio::post(wrapper.Service(), [&] { paused.set_value(wrapper.PauseContinuousService()); });
    EXPECT_FALSE(paused.get_future().get());

    std::atomic<bool> bEnded{false};
    std::promise<bool> ended;
    boost::asio::post(wrapper.Service(), [&] {
        VThreadEndMarker::MarkEnd(bEnded);
        ended.set_value(wrapper.EndContinuousService());
    });
    EXPECT_TRUE(ended.get_future().get());
    EXPECT_FALSE(wrapper.ContinuousServiceRunning());
    while (!bEnded)
        std::this_thread::yield();
}

// An end from a handler and a pause, an end or the destruction from another thread at the same time never wait
// for each other: the outside call is waiting for the handler's thread when the handler ends the service.
TEST(AsioServiceWrapper, AnEndFromAHandlerAndAControlFromOutsideDoNotWaitForEachOther)
{
    enum class EOutside { Pause, End, Destroy };
    struct VCase
    {
        EOutside m_Outside;
        bool m_bHandlerEnds;  // the handler's end is the one that ends the service
        bool m_bOutsideResult; // of the pause or the end
    };
    for (VCase const& rCase : {VCase{EOutside::Pause, true, false}, VCase{EOutside::End, false, true},
                               VCase{EOutside::Destroy, false, false}})
    {
        SCOPED_TRACE(static_cast<int>(rCase.m_Outside));
        auto pWrapper = std::make_unique<VAsioServiceWrapper>("Racing");
        VAsioServiceWrapper* const pRaw = pWrapper.get(); // still usable while the destructor ends the service
        ASSERT_TRUE(pWrapper->BeginContinuousService(2));
        VHold hold;
        std::promise<bool> handlerEnded;
        boost::asio::post(pWrapper->Service(), [&, pRaw] {
            hold.Task()();
            handlerEnded.set_value(pRaw->EndContinuousService());
        });
        hold.WaitUntilHeld();
        std::atomic<bool> bOutsideResult{false};
        VBlockingCall outside([&] {
            switch (rCase.m_Outside)
            {
            case EOutside::Pause: bOutsideResult = pWrapper->PauseContinuousService(); break;
            case EOutside::End: bOutsideResult = pWrapper->EndContinuousService(); break;
            case EOutside::Destroy: pWrapper.reset(); break;
            }
        });
        outside.WaitUntilBlocked(); // waiting for the handler's thread
        EXPECT_FALSE(outside.Returned());
        hold.Release();
        bool bHandlerResult = false;
        ExpectNoDeadlock("the handler's end and the control from outside wait for each other", [&] {
            bHandlerResult = handlerEnded.get_future().get();
            outside.Join();
        });
        EXPECT_EQ(bHandlerResult, rCase.m_bHandlerEnds);
        EXPECT_EQ(bOutsideResult, rCase.m_bOutsideResult);
        if (pWrapper)
        {
            EXPECT_FALSE(pWrapper->ContinuousServiceRunning());
            EXPECT_TRUE(pWrapper->BeginContinuousService(1)) << "the wrapper is usable again";
        }
    }
}

// An end from outside resumes a pause before it ends the service; a handler that runs meanwhile and ends the
// service is the one that ended it: it returns true, the outside end false. One of the two threads is held out of
// the loop, so the handler ends the service while the outside end still waits for the threads to come back.
TEST(AsioServiceWrapper, OnlyTheEndThatEndedTheServiceReturnsTrue)
{
    VAsioServiceWrapper wrapper("Which end");
    ASSERT_TRUE(wrapper.BeginContinuousService(2));
    std::set<TInt64> const threads = HoldEveryThread(wrapper, 2);
    TInt64 const heldOut = *threads.begin();
    TInt64 const handlerThread = *threads.rbegin();
    ASSERT_TRUE(wrapper.PauseContinuousService());
    VLatch handlerRunning(1);
    std::promise<bool> handlerEnded;
    boost::asio::post(wrapper.Service(), [&] {
        handlerRunning.CountDown();
        handlerEnded.set_value(wrapper.EndContinuousService());
    });
    WaitUntilBlocked(heldOut); // waiting for the resume
    VThreadFreeze freeze(heldOut);
    std::atomic<bool> bOutsideEnded{true};
    VBlockingCall outside([&] { bOutsideEnded = wrapper.EndContinuousService(); });
    handlerRunning.Wait();
    WaitUntilBlocked(handlerThread); // the handler has ended the service and waits for the held thread to end
    outside.WaitUntilBlocked();      // joining the handler's thread
    freeze.Release();
    bool bHandlerEnded = false;
    ExpectNoDeadlock("the two ends wait for each other", [&] {
        bHandlerEnded = handlerEnded.get_future().get();
        outside.Join();
    });
    EXPECT_TRUE(bHandlerEnded);
    EXPECT_FALSE(bOutsideEnded);
    EXPECT_FALSE(wrapper.ContinuousServiceRunning());
}

// After a handler ended the service, the destruction waits for that handler's thread: nothing of the wrapper
// goes while its thread still runs (AddressSanitizer watches).
TEST(AsioServiceWrapper, DestructionWaitsForTheThreadOfAHandlerThatEndedTheService)
{
    auto pWrapper = std::make_unique<VAsioServiceWrapper>("Ended");
    VAsioServiceWrapper* const pRaw = pWrapper.get();
    ASSERT_TRUE(pWrapper->BeginContinuousService(1));
    VHold hold;
    std::promise<bool> ended;
    std::atomic<bool> bThreadEnded{false};
    boost::asio::post(pWrapper->Service(), [&, pRaw] {
        VThreadEndMarker::MarkEnd(bThreadEnded);
        ended.set_value(pRaw->EndContinuousService());
        hold.Task()();
    });
    EXPECT_TRUE(ended.get_future().get());
    hold.WaitUntilHeld();
    VBlockingCall destroy([&] { pWrapper.reset(); });
    destroy.WaitUntilBlocked();
    EXPECT_FALSE(destroy.Returned());
    hold.Release();
    destroy.Join();
    EXPECT_TRUE(bThreadEnded);
}

// When a thread cannot be started, the begin fails with the service stopped: nothing is left waiting for a
// thread that never ran, so a pause returns at once, and a later begin works.
TEST(AsioServiceWrapper, ThreadStartFailureLeavesTheServiceStopped)
{
    VAsioServiceWrapper wrapper("Unstartable");
    bool bBegun = true;
    std::string output;
    {
        VThreadStartFailure noThreads;
        testing::internal::CaptureStdout();
        bBegun = wrapper.BeginContinuousService(2);
        output = testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(bBegun);
    EXPECT_EQ(output, "Failed to start threads in Service\n");
    EXPECT_FALSE(wrapper.ContinuousServiceRunning());
    EXPECT_FALSE(wrapper.PauseContinuousService());
    EXPECT_TRUE(wrapper.BeginContinuousService(2));
    Drain(wrapper);
}
} // namespace
