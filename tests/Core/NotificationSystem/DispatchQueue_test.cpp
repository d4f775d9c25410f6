/*
 * Checks a job queue that separates posting from running: Post stores a job under the next ticket
 * and reports that ticket through the dispatch-request callback, while Dispatch runs the jobs
 * released up to a ticket, on the calling thread. The fixture records the reported tickets and the
 * numbers of the jobs that ran, so both orders can be compared. The tests also cover nested
 * dispatches, jobs that post again, exceptions, destruction with jobs still queued, and posts from
 * several threads.
 */
#include "Core/NotificationSystem/DispatchQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace DispatchQueueTest
{
using NotificationSystem::VDispatchQueue;
using NotificationTest::VCallLog;

// A queue whose jobs record their number, with its dispatch requests recorded too.
class DispatchQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the first post, so m_Requests gets a ticket for every post to m_Queue. The
        // callback only records; the tests decide when to dispatch.
        m_Queue.DispatchRequestCallback().Set([this](TUInt64 i_Ticket) { m_Requests.push_back(i_Ticket); });
    }

    // Numbering goes on across calls because m_Next is a member: PostNumbered(3) and then
    // PostNumbered(1) post jobs 1 to 4. Each job captures its number when posted.
    void PostNumbered(int i_Count)
    {
        for (int i = 0; i < i_Count; ++i)
            m_Queue.Post([this, n = m_Next++] { m_Log.Add(std::to_string(n)); }, "numbered");
    }

    // The log and the request list stand before the queue because members are destroyed in reverse
    // order, and the queue's jobs and callback refer to both.
    VCallLog m_Log;
    std::vector<TUInt64> m_Requests;
    VDispatchQueue m_Queue;
    int m_Next = 1;
};

using TEntries = std::vector<std::string>;

TEST_F(DispatchQueueTest, DispatchRunsReleasedJobsInTicketOrder)
{
    EXPECT_EQ(m_Queue.Dispatch(0), 0u);
    PostNumbered(3);
    EXPECT_EQ(m_Requests, (std::vector<TUInt64>{1, 2, 3}));
    EXPECT_TRUE(m_Log.Entries().empty()); // posting never runs a job

    // The ticket is an upper bound, not a count. Asking for 2 again, or for 1, therefore releases
    // nothing new and returns 0.
    EXPECT_EQ(m_Queue.Dispatch(2), 2u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"1", "2"}));
    EXPECT_EQ(m_Queue.Dispatch(2), 0u);
    EXPECT_EQ(m_Queue.Dispatch(1), 0u);
    EXPECT_EQ(m_Queue.Dispatch(5), 1u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"1", "2", "3"}));
    EXPECT_EQ(m_Queue.Dispatch(5), 0u);

    // A request beyond the last job released only what was posted then.
    PostNumbered(1);
    // The new job has ticket 4, below the 5 requested earlier, and a dispatch up to 4 must still
    // run it.
    EXPECT_EQ(m_Queue.Dispatch(4), 1u);
}

TEST_F(DispatchQueueTest, JobPostingToItsOwnQueueRunsInTheSameDispatch)
{
    // Starts at a value that the nested dispatch should not return, so the later check for 0 also
    // proves that the assignment took place.
    TUInt32 InnerResult = 99;
    m_Queue.Post(
        [this, &InnerResult] {
            m_Log.Add("outer");
            m_Queue.Post([this] { m_Log.Add("inner"); }, nullptr);
            // The latest ticket here is 3, that of the inner job. The nested call only raises the
            // released mark from 1 to 3 and returns 0; the outer dispatch does the running.
            InnerResult = m_Queue.Dispatch(m_Requests.back());
            m_Log.Add("outer end");
        },
        nullptr);
    PostNumbered(1); // ticket 2, released already
    // Ticket 1 plus the two jobs released by the nested call make 3.
    EXPECT_EQ(m_Queue.Dispatch(1), 3u);
    EXPECT_EQ(InnerResult, 0u);
    // The job released by the inner call runs after the current one; ticket 2 before ticket 3.
    EXPECT_EQ(m_Log.Entries(), (TEntries{"outer", "outer end", "1", "inner"}));
}

TEST_F(DispatchQueueTest, DispatchAllRunsUntilNothingNewIsPosted)
{
    int Remaining = 5;
    std::function<void()> Chain = [&] {
        m_Log.Add("chain");
        // Remaining falls from 5 to 4, 3, 2, 1 and 0. The first four runs post a successor and the
        // fifth does not, which gives five runs.
        if (--Remaining > 0)
            m_Queue.Post(Chain, nullptr);
    };
    m_Queue.Post(Chain, nullptr);
    EXPECT_EQ(m_Queue.DispatchAll(), 5u);
    EXPECT_EQ(m_Log.Entries().size(), 5u);
    EXPECT_EQ(m_Queue.DispatchAll(), 0u);
}

TEST_F(DispatchQueueTest, JobWithAGoneTargetCountsAsRun)
{
    std::shared_ptr<NotificationTest::VSubscriber> pGone = ZEL::MakeShared<NotificationTest::VSubscriber>(m_Log, "gone");
    m_Queue.Post(std::bind(&NotificationTest::VSubscriber::OnNothing, ZEL::WeakCallback(pGone)), nullptr);
    pGone.reset();
    PostNumbered(1);
    // The job whose subscriber is gone counts although it logs nothing, and it does not hold up
    // the job behind it: 1 + 1 = 2.
    EXPECT_EQ(m_Queue.DispatchAll(), 2u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"1"}));
}

TEST_F(DispatchQueueTest, ThrowingJobLeavesTheQueueUsable)
{
    m_Queue.Post([] { throw std::runtime_error("job failed"); }, nullptr);
    PostNumbered(2);
    // The exception reaches the caller of Dispatch. Ticket 3 had already released both numbered
    // jobs when the first job threw.
    EXPECT_THROW(m_Queue.Dispatch(3), std::runtime_error);
    // The jobs behind the failed one still run, at the next dispatch, whatever its ticket.
    EXPECT_EQ(m_Queue.Dispatch(0), 2u);
    PostNumbered(1);
    EXPECT_EQ(m_Queue.DispatchAll(), 1u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"1", "2", "3"}));
}

TEST(DispatchQueue, DestroyedQueueRunsNoQueuedJob)
{
    // Each job holds a shared copy of the counter, so the counter outlives the queue and its use
    // count shows whether the queue let go of its jobs.
    auto pRan = std::make_shared<int>(0);
    {
        VDispatchQueue Queue;
        Queue.Post([pRan] { ++*pRan; }, nullptr);
        Queue.Post([pRan] { ++*pRan; }, nullptr);
    }
    EXPECT_EQ(*pRan, 0);
    EXPECT_EQ(pRan.use_count(), 1); // the jobs were released
}

// Every job runs once, on the dispatching thread, and each poster's jobs run in the order posted
// (tickets are handed out in posting order).
TEST(DispatchQueue, PostsFromManyThreadsRunInOrderOnTheDispatchingThread)
{
    constexpr int s_Threads = 4;
    constexpr int s_PostsPerThread = 200;
    VDispatchQueue Queue;
    std::atomic<TUInt64> HighestRequest{0};
    Queue.DispatchRequestCallback().Set([&](TUInt64 i_Ticket) {
        // Posters may report tickets at the same time and out of order, so this loop only ever
        // raises the mark: a thread with ticket 7 that finds 9 leaves it alone. A failed exchange
        // reloads Seen before the next try.
        TUInt64 Seen = HighestRequest.load();
        while (Seen < i_Ticket && !HighestRequest.compare_exchange_weak(Seen, i_Ticket))
        {
        }
    });

    std::thread::id const Dispatcher = std::this_thread::get_id();
    std::vector<std::vector<int>> Runs(s_Threads); // dispatching thread only
    bool bOtherThread = false;
    std::vector<std::thread> Posters;
    for (int t = 0; t < s_Threads; ++t)
        Posters.emplace_back([&, t] {
            for (int i = 0; i < s_PostsPerThread; ++i)
                Queue.Post(
                    [&, t, i] {
                        Runs[t].push_back(i);
                        // The flag is sticky: a single run on another thread keeps it true to the
                        // end.
                        bOtherThread = bOtherThread || std::this_thread::get_id() != Dispatcher;
                    },
                    nullptr);
        });
    TUInt32 Ran = 0;
    // Dispatches while the posters are still at work and stops once 4 * 200 = 800 jobs were
    // counted. A lost job would show as a loop that does not end.
    while (Ran < s_Threads * s_PostsPerThread)
        Ran += Queue.Dispatch(HighestRequest.load());
    for (std::thread& rPoster : Posters)
        rPoster.join();

    EXPECT_EQ(Ran, static_cast<TUInt32>(s_Threads * s_PostsPerThread));
    EXPECT_FALSE(bOtherThread);
    for (std::vector<int> const& rRuns : Runs)
    {
        ASSERT_EQ(rRuns.size(), static_cast<std::size_t>(s_PostsPerThread));
        // Entries were appended in the order run, so entry i must hold i if the poster's order was
        // kept.
        for (int i = 0; i < s_PostsPerThread; ++i)
            ASSERT_EQ(rRuns[i], i);
    }
}
} // namespace DispatchQueueTest
