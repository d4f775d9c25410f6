#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/DispatchQueue.h"
#include "Core/NotificationSystem/DispatchThreadAdapterASIOService.h"

#include "TestSupport.h"
#include "tests/Utils/UtilsThreading/ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace DispatchThreadAdapterTest
{
using namespace NotificationSystem;
using NotificationTest::Drain;
using TEntries = std::vector<std::string>;

class DispatchThreadAdapter : public NotificationTest::VRecordingTest
{
protected:
    std::shared_ptr<VAsioPostalService> m_pService = std::make_shared<VAsioPostalService>("AdapterService");
};

TEST_F(DispatchThreadAdapter, BoundQueueRunsPostsOnTheServiceThreadInOrder)
{
    VDispatchQueue Queue;
    VDispatchThreadAdapterASIOService::BindAdapter(m_pService->Service(), Queue);
    std::thread::id const Expected = NotificationTest::ThreadOf(*m_pService);
    std::vector<std::thread::id> Threads; // written on the service thread only
    std::promise<void> Done;
    std::thread Poster([&] {
        for (char const* pTag : {"1", "2", "3"})
            Queue.Post(
                [&, pTag] {
                    m_Log.Add(pTag);
                    Threads.push_back(std::this_thread::get_id());
                },
                "tag");
        Queue.Post([&] { Done.set_value(); }, nullptr);
    });
    Poster.join();
    Done.get_future().wait();
    EXPECT_EQ(m_Log.Entries(), (TEntries{"1", "2", "3"}));
    EXPECT_EQ(Threads, (std::vector<std::thread::id>{Expected, Expected, Expected}));
}

// On a loop of its own, run after the queue is gone.
TEST_F(DispatchThreadAdapter, HandlerOfADestroyedQueueDoesNothing)
{
    boost::asio::io_context Loop;
    bool bRan = false;
    {
        VDispatchQueue Queue;
        VDispatchThreadAdapterASIOService::BindAdapter(Loop, Queue);
        Queue.Post([&] { bRan = true; }, nullptr);
    }
    EXPECT_EQ(Loop.run(), 1u); // the dispatch handler ran, and touched no destroyed queue
    EXPECT_FALSE(bRan);
}

// The running job is held until the destruction has blocked: the destruction cannot return before it ends.
TEST_F(DispatchThreadAdapter, DestroyingABoundQueueWaitsForItsRunningDispatch)
{
    ThreadingTest::VHold Hold;
    auto pQueue = std::make_unique<VDispatchQueue>();
    VDispatchThreadAdapterASIOService::BindAdapter(m_pService->Service(), *pQueue);
    pQueue->Post(Hold.Task(), nullptr);
    pQueue->Post([] {}, nullptr); // still to run in the same dispatch after the first job
    Hold.WaitUntilHeld();
    ThreadingTest::VBlockingCall Destroy([&] { pQueue.reset(); });
    Destroy.WaitUntilBlocked();
    EXPECT_FALSE(Destroy.Returned());
    Hold.Release();
    Destroy.Join();
    EXPECT_TRUE(Destroy.Returned());
    Drain(*m_pService);
}
} // namespace DispatchThreadAdapterTest
