/*
 * Exercises three postal-service wrappers that thin out jobs on their way to a target: one keeps
 * the first of a burst, one the last, and one lets a job through at most once per interval. A
 * typical test posts tagged jobs through a collapser made over a manual target, then calls RunAll,
 * so the test alone decides when queued jobs run. The shared log shows which jobs did their work.
 * Further tests look at lifetime, dead callback targets and the name handed on.
 */
#include "Core/NotificationSystem/DispatchCollapserDontDispatchIfAnotherQueued.h"
#include "Core/NotificationSystem/DispatchCollapserDontPostIfAnotherQueued.h"
#include "Core/NotificationSystem/DispatchCollapserDontPostTooFrequently.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace DispatchCollapsersTest
{
using namespace NotificationSystem;
using NotificationTest::VManualPostalService;
using TEntries = std::vector<std::string>;

// A manual target, a call log and a job maker.
class CollapserTest : public NotificationTest::VRecordingTest
{
protected:
    // The job copies its tag but reaches the log through the fixture pointer, so it must run
    // before the fixture is destroyed.
    std::function<void()> Job(std::string const& i_rTag)
    {
        return [this, i_rTag] { m_Log.Add(i_rTag); };
    }

    std::shared_ptr<VManualPostalService> m_pTarget = std::make_shared<VManualPostalService>();
};

TEST_F(CollapserTest, CreateWithoutTargetGivesNothing)
{
    EXPECT_EQ(VDispatchCollapserDontPostIfAnotherQueued::Create(nullptr), nullptr);
    EXPECT_EQ(VDispatchCollapserDontDispatchIfAnotherQueued::Create(nullptr), nullptr);
    EXPECT_EQ(VDispatchCollapserDontPostTooFrequently::Create(nullptr, 1.0), nullptr);
}

TEST_F(CollapserTest, KeepTheFirstRunsTheFirstOfABurst)
{
    auto pCollapser = VDispatchCollapserDontPostIfAnotherQueued::Create(m_pTarget);
    pCollapser->Post(Job("A"), "burst");
    pCollapser->Post(Job("B"), "burst");
    pCollapser->Post(Job("C"), "burst");
    // B and C were dropped at posting because A was still queued, so the target holds one job, not
    // three.
    EXPECT_EQ(m_pTarget->Pending(), 1u);
    EXPECT_EQ(m_pTarget->RunAll(), 1u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"A"}));

    // A has run, so the collapser must accept a post again; without that reset D would be lost.
    pCollapser->Post(Job("D"), "burst");
    EXPECT_EQ(m_pTarget->RunAll(), 1u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"A", "D"}));
}

TEST_F(CollapserTest, KeepTheFirstForwardsAPostMadeWhileItsJobRuns)
{
    auto pCollapser = VDispatchCollapserDontPostIfAnotherQueued::Create(m_pTarget);
    // The collapser has to count as free before its job starts, not after it ends. Otherwise the
    // post made from inside the job would be dropped as a duplicate.
    pCollapser->Post([&] { pCollapser->Post(Job("again"), nullptr); }, nullptr);
    // Runs the outer job only. The inner one is left for the next RunAll, which is why that call
    // reports 1.
    m_pTarget->RunAll();
    EXPECT_EQ(m_pTarget->RunAll(), 1u);
    EXPECT_EQ(m_Log.Entries(), (TEntries{"again"}));
}

TEST_F(CollapserTest, KeepTheLastRunsOnlyTheLastOfABurst)
{
    auto pCollapser = VDispatchCollapserDontDispatchIfAnotherQueued::Create(m_pTarget);
    pCollapser->Post(Job("A"), nullptr);
    pCollapser->Post(Job("B"), nullptr);
    pCollapser->Post(Job("C"), nullptr);
    EXPECT_EQ(m_pTarget->Pending(), 3u); // every post reaches the target
    // All three forwarded jobs run at the target, but A and B find a later post outstanding and
    // skip their work.
    m_pTarget->RunAll();
    EXPECT_EQ(m_Log.Entries(), (TEntries{"C"}));

    // Post, run, post: both run.
    pCollapser->Post(Job("D"), nullptr);
    m_pTarget->RunAll();
    pCollapser->Post(Job("E"), nullptr);
    m_pTarget->RunAll();
    EXPECT_EQ(m_Log.Entries(), (TEntries{"C", "D", "E"}));
}

TEST_F(CollapserTest, InFlightJobsKeepTheCollapserAlive)
{
    auto pCollapser = VDispatchCollapserDontDispatchIfAnotherQueued::Create(m_pTarget);
    pCollapser->Post(Job("A"), nullptr);
    // A weak pointer watches the lifetime without extending it. After the reset, the queued job is
    // what keeps the collapser alive, and running it ends that.
    std::weak_ptr<VDispatchCollapserDontDispatchIfAnotherQueued> const pWeak = pCollapser;
    pCollapser.reset();
    EXPECT_FALSE(pWeak.expired());
    m_pTarget->RunAll();
    EXPECT_EQ(m_Log.Entries(), (TEntries{"A"}));
    EXPECT_TRUE(pWeak.expired());
}

TEST_F(CollapserTest, JobsWithAGoneTargetAreDropped)
{
    auto pSubscriber = Subscriber("gone");
    auto Gone = std::bind(&NotificationTest::VSubscriber::OnNothing, ZEL::WeakCallback(pSubscriber));
    pSubscriber.reset();
    auto pFirst = VDispatchCollapserDontPostIfAnotherQueued::Create(m_pTarget);
    auto pLast = VDispatchCollapserDontDispatchIfAnotherQueued::Create(m_pTarget);
    auto pRate = VDispatchCollapserDontPostTooFrequently::Create(m_pTarget, 1.0);
    pFirst->Post(Gone, nullptr);
    pLast->Post(Gone, nullptr);
    pRate->Post(Gone, nullptr);
    // The collapser's own job returns normally, so the target sees no failure.
    std::size_t Completed = 0;
    // Queued behind the three collapsed jobs, so it shows that the run got past them: 3 + 1 = 4
    // jobs.
    m_pTarget->Post([&] { Completed = 1; }, nullptr);
    EXPECT_EQ(m_pTarget->RunAll(), 4u);
    EXPECT_EQ(Completed, 1u);
    EXPECT_TRUE(m_Log.Entries().empty());
    // The first-kind collapser is free again.
    pFirst->Post(Job("next"), nullptr);
    m_pTarget->RunAll();
    EXPECT_EQ(m_Log.Entries(), (TEntries{"next"}));
}

TEST_F(CollapserTest, AtMostOnePerInterval)
{
    // Whatever the clock's origin, the first post passes.
    for (double Origin : {0.0, 0.1, 1e6})
    {
        // The collapser reads Now by reference through the lambda, so assigning to it moves the
        // clock without real waiting.
        double Now = Origin;
        auto pCollapser = VDispatchCollapserDontPostTooFrequently::Create(m_pTarget, 0.5, [&Now] { return Now; });
        pCollapser->Post(Job("t"), nullptr);
        Now = Origin + 0.2;
        pCollapser->Post(Job("t+0.2"), nullptr);
        // 0.6 after the accepted post is enough for an interval of 0.5. Measured from the dropped
        // post at 0.2 it would be only 0.4, so a dropped post must not restart the interval.
        Now = Origin + 0.6;
        pCollapser->Post(Job("t+0.6"), nullptr);
        Now = Origin + 1.1;
        pCollapser->Post(Job("t+1.1"), nullptr);
        m_pTarget->RunAll();
    }
    // The post at 0.2 is missing. The log is not cleared between origins, so these three entries
    // are expected three times, nine in all.
    TEntries const Burst = {"t", "t+0.6", "t+1.1"};
    TEntries Expected;
    for (int i = 0; i < 3; ++i)
        Expected.insert(Expected.end(), Burst.begin(), Burst.end());
    EXPECT_EQ(m_Log.Entries(), Expected);
}

TEST_F(CollapserTest, TheTargetSeesTheName)
{
    struct VNameTarget : ZEL::IPostalService
    {
        // Stores the pointer itself, not the text, and never runs the job.
        void Post(std::function<void()> const&, char const* i_pName) override { m_Names.push_back(i_pName); }
        std::vector<char const*> m_Names;
    };
    auto pTarget = std::make_shared<VNameTarget>();
    char const* const pName = "name";
    VDispatchCollapserDontPostIfAnotherQueued::Create(pTarget)->Post(Job("a"), pName);
    VDispatchCollapserDontDispatchIfAnotherQueued::Create(pTarget)->Post(Job("b"), pName);
    VDispatchCollapserDontPostTooFrequently::Create(pTarget, 1.0)->Post(Job("c"), pName);
    // This compares addresses, not characters: the collapsers must hand on the very pointer they
    // were given.
    EXPECT_EQ(pTarget->m_Names, (std::vector<char const*>{pName, pName, pName}));
}
} // namespace DispatchCollapsersTest
