/*
 * Checks the two callback holders: a list that calls its functions in the order they were
 * registered, and a slot that holds at most one. Calling a holder returns true if at least one
 * function ran for a live target, and a function that throws the dead-target signal loses its
 * registration. Other tests let callbacks change or re-enter the holder that is calling them,
 * destroy functions whose owned objects call back into it, and use both holders from several
 * threads. Recorded calls collect in the fixture's m_Log as name and value.
 */
#include "Core/NotificationSystem/Callback.h"
#include "Core/NotificationSystem/MultiCallback.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using NotificationTest::ReentrantCallback;
using NotificationTest::VReentrantOnDestruction;
using TList = NotificationSystem::VMultiCallback<void(int)>;
using TSlot = NotificationSystem::VCallback<void(int)>;
using TStrings = std::vector<std::string>;

using CallbackHolders = NotificationTest::VRecordingTest;

TEST_F(CallbackHolders, NewHoldersAreEmptyAndNotifyNothing)
{
    TList list;
    TSlot slot;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list(1));
    EXPECT_EQ(list.Clear(), 0u);
    EXPECT_TRUE(slot.Empty());
    EXPECT_EQ(slot.Count(), 0u);
    EXPECT_FALSE(slot(1));
    EXPECT_EQ(slot.Clear(), 0u);
}

TEST_F(CallbackHolders, ListCallsInRegistrationOrderAndRemovesByHandle)
{
    TList list;
    std::function<void(int)> const same = Recorder("same");
    void* pFirst = list.Add(same);
    void* pSecond = list.Add(same);
    list.Add(Recorder("last"));
    // The handle names the registration, not the function, so the same function added twice can be
    // removed one entry at a time.
    EXPECT_NE(pFirst, pSecond);
    EXPECT_FALSE(list.Empty());
    EXPECT_TRUE(list(1));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"same:1", "same:1", "last:1"}));

    EXPECT_EQ(list.Remove(pSecond), 1u);
    EXPECT_EQ(list.Count(), 2u);
    // A handle already used finds nothing and returns 0; the two other entries must stay, as the
    // count returned by Clear shows.
    EXPECT_EQ(list.Remove(pSecond), 0u);
    EXPECT_EQ(list.Clear(), 2u);
    EXPECT_TRUE(list.Empty());
    EXPECT_FALSE(list(2));
}

TEST_F(CallbackHolders, RemovingTheLastEntryEmptiesTheList)
{
    TList list;
    void* pHandle = list.Add(Recorder("a"));
    EXPECT_EQ(list.Remove(pHandle), 1u);
    EXPECT_TRUE(list.Empty());
}

TEST_F(CallbackHolders, ListDropsRegistrationsWhoseTargetIsGone)
{
    TList list;
    auto pFirst = Subscriber("a");
    auto pSecond = Subscriber("b");
    auto pThird = Subscriber("c");
    list.Add(pFirst->ValueCallback());
    list.Add(pSecond->ValueCallback());
    list.Add(pThird->ValueCallback());
    pSecond.reset();
    EXPECT_EQ(list.Count(), 3u) << "a dead registration stays until a notification finds it";
    // This pass calls a and c and finds b's target gone, so it returns true while the count falls
    // from 3 to 2.
    EXPECT_TRUE(list(1));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(m_Log.Entries(), (TStrings{"a:1", "c:1"}));

    pFirst.reset();
    pThird.reset();
    // With both remaining targets gone no function runs, so the result is false although the list
    // held two entries when the call began.
    EXPECT_FALSE(list(2));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.Empty());
}

TEST_F(CallbackHolders, CallbacksMayChangeTheirOwnListWhileItNotifies)
{
    TList list;
    // Captured by reference because the first callback is added before the handle it removes
    // exists; it is set before the first notification.
    void* pLater = nullptr;
    bool bAdded = false;
    list.Add([&](int i_Value) {
        m_Log.Add("first:" + std::to_string(i_Value));
        // Limits the change to the first notification. Without it the second one would add another
        // recorder, and removing pLater again would return 0.
        if (!bAdded)
        {
            bAdded = true;
            list.Add(Recorder("added"));
            // Add and Remove are called from the notifying thread itself, so a list that held a
            // non-recursive lock while it runs its callbacks would block here.
            EXPECT_EQ(list.Remove(pLater), 1u);
        }
    });
    pLater = list.Add(Recorder("later"));
    EXPECT_TRUE(list(1));
    EXPECT_TRUE(list(2));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"first:1", "later:1", "first:2", "added:2"}))
        << "a registration added during a notification runs from the next one on; one removed still runs in it";
}

TEST_F(CallbackHolders, CallbackMayNotifyItsOwnListRecursively)
{
    TList list;
    // Each call logs its value and notifies the list again with one less until it reaches 0, so 2
    // gives three nested notifications.
    list.Add([&](int i_Value) {
        m_Log.Add("v:" + std::to_string(i_Value));
        if (i_Value > 0)
            list(i_Value - 1);
    });
    EXPECT_TRUE(list(2));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"v:2", "v:1", "v:0"}));
}

TEST_F(CallbackHolders, OrdinaryExceptionStopsTheNotificationAndKeepsTheList)
{
    TList list;
    bool bThrow = true;
    list.Add(Recorder("a"));
    list.Add([&](int) {
        if (bThrow)
            throw std::runtime_error("boom");
    });
    list.Add(Recorder("c"));
    // Only the dead-target signal is absorbed. Any other exception reaches the caller, skips the
    // entries behind the thrower ("c" is not logged for 1) and costs no registration, so the count
    // is still 3.
    EXPECT_THROW(list(1), std::runtime_error);
    EXPECT_EQ(m_Log.Entries(), TStrings{"a:1"});
    bThrow = false;
    EXPECT_TRUE(list(2));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"a:1", "a:2", "c:2"}));
    EXPECT_EQ(list.Count(), 3u);
}

TEST_F(CallbackHolders, ByValueParametersAreCopiedForEachCallback)
{
    NotificationSystem::VMultiCallback<void(std::string)> list;
    list.Add([&](std::string i_Text) {
        m_Log.Add(i_Text);
        // Changes this callback's own copy. If the list moved or shared its argument instead of
        // copying it, the second callback could no longer count on seeing "original".
        i_Text = "changed";
    });
    list.Add([&](std::string i_Text) { m_Log.Add(i_Text); });
    std::string const text = "original";
    EXPECT_TRUE(list(text));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"original", "original"}));
}

TEST_F(CallbackHolders, SlotReplacesAndClearsItsFunction)
{
    TSlot slot;
    slot.Set(Recorder("old"));
    EXPECT_EQ(slot.Count(), 1u);
    slot.Set(Recorder("new"));
    EXPECT_EQ(slot.Count(), 1u);
    EXPECT_TRUE(slot(1));
    EXPECT_EQ(m_Log.Entries(), TStrings{"new:1"});
    EXPECT_EQ(slot.Clear(), 1u);
    EXPECT_EQ(slot.Clear(), 0u);
    EXPECT_TRUE(slot.Empty());
    EXPECT_FALSE(slot(2));
}

TEST_F(CallbackHolders, SlotDropsADeadTargetButKeepsAFunctionSetDuringTheCall)
{
    TSlot slot;
    auto pDead = Subscriber("dead");
    slot.Set(pDead->ValueCallback());
    pDead.reset();
    EXPECT_FALSE(slot(1));
    EXPECT_EQ(slot.Count(), 0u);
    EXPECT_TRUE(slot.Empty());

    // The running function sets a successor and then reports its own target gone.
    slot.Set([&](int) {
        // The signal thrown next comes from the function that was called, not from the one now in
        // the slot. The slot must therefore drop its content only if it is still the function it
        // called, or the successor would be lost and Count would be 0.
        slot.Set(Recorder("successor"));
        throw ZEL::VDeregisterWeakCallbackException();
    });
    EXPECT_FALSE(slot(2));
    EXPECT_EQ(slot.Count(), 1u);
    EXPECT_TRUE(slot(3));
    EXPECT_EQ(m_Log.Entries(), TStrings{"successor:3"});
}

// A function that leaves a holder is destroyed after the holder's lock is released, so whatever it
// owns may call back into the holder from its destructor.
TEST_F(CallbackHolders, FunctionsLeavingAHolderAreDestroyedOutsideItsLock)
{
    TList list;
    // 99 is a count the list never reaches here, so a destructor that did not run cannot pass for
    // one that did.
    unsigned countSeen = 99;
    void* pHandle = list.Add(ReentrantCallback([&] { countSeen = list.Count(); }));
    list.Add(Recorder("stays"));
    EXPECT_EQ(list.Remove(pHandle), 1u);
    // The destructor already sees the entry gone and only "stays" left, so the list is updated
    // first and the function destroyed afterwards.
    EXPECT_EQ(countSeen, 1u);

    list.Add(ReentrantCallback([&] { countSeen = list.Count(); }));
    EXPECT_EQ(list.Clear(), 2u);
    EXPECT_EQ(countSeen, 0u);

    // A dead registration dropped by a notification.
    auto pDying = std::make_shared<int>(0);
    // pDying plays the target and the callback holds it weakly, so the test decides by a reset
    // when the callback reports it gone.
    std::weak_ptr<int> pWeak = pDying;
    auto pGuard = std::make_shared<VReentrantOnDestruction>();
    pGuard->m_OnDestroy = [&] { countSeen = list.Count(); };
    list.Add([pWeak, pGuard](int) {
        if (pWeak.expired())
            throw ZEL::VDeregisterWeakCallbackException();
    });
    // Leaves the registered function as the only owner of the guard, so m_OnDestroy runs exactly
    // when the list lets that function go.
    pGuard.reset();
    pDying.reset();
    countSeen = 99;
    EXPECT_FALSE(list(1));
    // Clear had emptied the list before, so this was the sole entry, and the guard's destructor
    // must find it already removed.
    EXPECT_EQ(countSeen, 0u);

    TSlot slot;
    slot.Set(ReentrantCallback([&] { countSeen = slot.Count(); }));
    slot.Set(Recorder("next"));
    // The old function is destroyed after "next" has taken its place, so its destructor counts 1
    // and not 0.
    EXPECT_EQ(countSeen, 1u);
    slot.Set(ReentrantCallback([&] { countSeen = slot.Count(); }));
    EXPECT_EQ(slot.Clear(), 1u);
    EXPECT_EQ(countSeen, 0u);
}

// Several threads notify, register and remove at once; every notification sees a consistent list
// and no callback runs on a dead subscriber (checked by the sanitizer runs).
TEST_F(CallbackHolders, ConcurrentNotifyRegisterAndRemove)
{
    TList list;
    TSlot slot;
    // Atomic because the notifier threads poll it while the main thread sets it.
    std::atomic<bool> bStop{false};
    std::vector<std::thread> notifiers;
    for (int i = 0; i < 2; ++i)
        notifiers.emplace_back([&] {
            while (!bStop)
            {
                list(1);
                slot(1);
            }
        });
    for (int round = 0; round < 300; ++round)
    {
        // Each round registers one subscriber twice in the list and once in the slot, then lets it
        // go while the notifiers may be calling it.
        auto pSubscriber = Subscriber("s");
        void* pHandle = list.Add(pSubscriber->ValueCallback());
        slot.Set(pSubscriber->ValueCallback());
        list.Add(pSubscriber->ValueCallback());
        // Removing on even rounds only leaves both ways out in play: removal by handle, and
        // dropping by a notification that finds the target gone.
        if (round % 2 == 0)
            list.Remove(pHandle);
        pSubscriber.reset();
    }
    bStop = true;
    for (auto& rThread : notifiers)
        rThread.join();
    // With the threads joined and every subscriber released, one more call to each holder drops
    // whatever dead entries are left; without it the counts would depend on where the notifiers
    // stopped.
    list(1);
    slot(1);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(slot.Count(), 0u);
}
} // namespace
