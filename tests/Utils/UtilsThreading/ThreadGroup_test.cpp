#include "Utils/UtilsThreading/ThreadGroup.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VThreadGroup;

TEST(ThreadGroup, JoinAndRemoveAllWaitsForEveryThread)
{
    VThreadGroup group;
    std::atomic<int> done{0};
    VGate gate;
    for (int i = 0; i < 3; ++i)
        group.Add([&] {
            gate.Wait();
            ++done;
        });
    EXPECT_EQ(group.Size(), 3u);
    gate.Open();
    group.JoinAndRemoveAll();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(group.Size(), 0u);
    group.JoinAndRemoveAll(); // empty: returns at once
}

// A thread of the group adds another while the group is being joined: the join does not hold the group's lock,
// so the add goes through, and the new thread is joined too.
TEST(ThreadGroup, ThreadAddedDuringTheJoinIsJoinedToo)
{
    VThreadGroup group;
    std::atomic<bool> bSecondRan{false};
    group.Add([&] {
        while (group.Size() != 0) // moved out: the join has begun
            std::this_thread::yield();
        group.Add([&] { bSecondRan = true; });
    });
    group.JoinAndRemoveAll();
    EXPECT_TRUE(bSecondRan);
    EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadGroup, RemoveTakesOnlyThatThreadAndTheDestructorJoinsTheRest)
{
    std::atomic<int> done{0};
    VGate gate;
    {
        VThreadGroup group;
        boost::thread* pFirst = group.Add([&] { ++done; });
        group.Add([&] {
            gate.Wait();
            ++done;
        });
        pFirst->join();
        group.Remove(*pFirst);
        EXPECT_EQ(group.Size(), 1u);
        boost::thread stranger([] {});
        group.Remove(stranger); // not in the group: nothing
        stranger.join();
        EXPECT_EQ(group.Size(), 1u);
        gate.Open();
    }
    EXPECT_EQ(done, 2);
}
} // namespace
