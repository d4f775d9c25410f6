/*
 * Checks two holders of callbacks, a list and a single slot, whose registrations are called either
 * directly on the notifying thread or by a job posted to a postal service. Notifying a holder
 * returns whether anything was called or posted; the tests then run the manual services by hand to
 * see what the queued jobs deliver. Registrations end by removal, clearing, replacement or the
 * death of their subscriber, and the tests follow each of these while a job is still queued.
 * Others cover argument copies, release outside the lock, reentrant callbacks and real threads.
 */
#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/CallbackPostal.h"
#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using NotificationSystem::VCallbackPostal;
using NotificationSystem::VMultiCallbackPostal;
using NotificationTest::Drain;
using NotificationTest::ReentrantCallback;
using NotificationTest::VManualPostalService;
using TList = VMultiCallbackPostal<void(int)>;
using TSlot = VCallbackPostal<void(int)>;
using TStrings = std::vector<std::string>;

class PostalCallbacks : public NotificationTest::VRecordingTest
{
protected:
    // Two separate targets let a test count the jobs that one notification sends to each and run
    // them at different times.
    std::shared_ptr<VManualPostalService> m_pPostal = std::make_shared<VManualPostalService>();
    std::shared_ptr<VManualPostalService> m_pOtherPostal = std::make_shared<VManualPostalService>();
};

TEST_F(PostalCallbacks, NewHoldersNotifyNothing)
{
    TList list(m_pPostal);
    TSlot slot(m_pPostal);
    // Without a registration the call returns false and posts no job, even though a default
    // service is set.
    EXPECT_FALSE(list(1));
    EXPECT_FALSE(slot(1));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Clear(), 0u);
    EXPECT_EQ(slot.Count(), 0u);
    EXPECT_EQ(slot.Clear(), 0u);
    EXPECT_EQ(m_pPostal->Pending(), 0u);
}

TEST_F(PostalCallbacks, AddWithoutDefaultServiceDeliversDirectly)
{
    // With a null default service, Add and Set register direct callbacks: the entries are in the
    // log without any RunAll.
    TList list(nullptr);
    TSlot slot(nullptr);
    list.Add(Recorder("list"));
    slot.Set(Recorder("slot"));
    EXPECT_TRUE(list(1));
    EXPECT_TRUE(slot(2));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"list:1", "slot:2"}));
}

TEST_F(PostalCallbacks, DirectCallsComeFirstThenOneJobPerPostalService)
{
    TList list(m_pPostal);
    list.Add(Recorder("p1"));
    list.Add(Recorder("p2"));
    list.AddPostal(Recorder("other"), m_pOtherPostal);
    list.AddDirect(Recorder("direct"));
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_TRUE(list(1));
    // The direct callback was registered last yet is called first, within the notification itself,
    // while the others wait in their queues.
    EXPECT_EQ(m_Log.Entries(), TStrings{"direct:1"});
    // p1 and p2 share one job on the default service, so four registrations lead to one direct
    // call and two jobs.
    EXPECT_EQ(m_pPostal->Pending(), 1u);
    EXPECT_EQ(m_pOtherPostal->Pending(), 1u);
    // Only the default service is run. The job on the other service stays queued, so its tag is
    // absent from the log.
    m_pPostal->RunAll();
    EXPECT_EQ(m_Log.Entries(), (TStrings{"direct:1", "p1:1", "p2:1"}));
}

TEST_F(PostalCallbacks, PostingCountsAsDeliveredEvenWhenTheDirectTargetIsGone)
{
    TList list(m_pPostal);
    auto pDirect = Subscriber("direct");
    list.AddDirect(pDirect->ValueCallback());
    list.Add(Recorder("posted"));
    pDirect.reset();
    // The result is true because of the posted job alone. The direct registration is found dead
    // and dropped in this call, so the count goes from 2 to 1.
    EXPECT_TRUE(list(1));
    EXPECT_EQ(list.Count(), 1u);
    m_pPostal->RunAll();
    EXPECT_EQ(m_Log.Entries(), TStrings{"posted:1"});
}

TEST_F(PostalCallbacks, RemovedRegistrationIsNotCalledByItsQueuedJob)
{
    TList list(m_pPostal);
    void* pHandle = list.Add(Recorder("a"));
    EXPECT_TRUE(list(1));
    EXPECT_EQ(list.Remove(pHandle), 1u);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Remove(pHandle), 0u);
    // The job was queued before the removal, so it still runs and is counted, but it finds its
    // registration gone.
    EXPECT_EQ(m_pPostal->RunAll(), 1u);
    EXPECT_TRUE(m_Log.Entries().empty());
    EXPECT_FALSE(list(2));
    EXPECT_EQ(m_pPostal->Pending(), 0u);
}

TEST_F(PostalCallbacks, GoneTargetsAreDroppedByTheJobAndTheirSubListsByTheNextCall)
{
    TList list(m_pPostal);
    auto pSubscriber = Subscriber("gone");
    list.Add(pSubscriber->ValueCallback());
    // The target is alive at posting time, hence true; whether it is called is settled only when
    // the job runs.
    EXPECT_TRUE(list(1));
    pSubscriber.reset(); // dies while the call waits in the queue
    m_pPostal->RunAll();
    EXPECT_TRUE(m_Log.Entries().empty());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list(2)) << "the emptied sub-list is dropped and nothing is posted";
    EXPECT_EQ(m_pPostal->Pending(), 0u);

    // Remove with a handle nobody holds also drops emptied sub-lists.
    auto pOther = Subscriber("other");
    list.AddPostal(pOther->ValueCallback(), m_pOtherPostal);
    list(3);
    pOther.reset();
    m_pOtherPostal->RunAll();
    // The address of a local variable serves as a handle that matches no registration.
    int unknown = 0;
    EXPECT_EQ(list.Remove(&unknown), 0u);
    EXPECT_FALSE(list(4));
    EXPECT_EQ(m_pOtherPostal->Pending(), 0u);
}

TEST_F(PostalCallbacks, ClearDropsEveryRegistrationAndSilencesQueuedJobs)
{
    TList list(m_pPostal);
    list.Add(Recorder("a"));
    list.Add(Recorder("b"));
    list.AddPostal(Recorder("c"), m_pOtherPostal);
    EXPECT_TRUE(list(1));
    // Clear counts registrations, not services or jobs: two on the default service and one on the
    // other make 3.
    EXPECT_EQ(list.Clear(), 3u);
    EXPECT_FALSE(list(2));
    // Both services still hold a job from the call before Clear. The jobs run but have nothing
    // left to call.
    m_pPostal->RunAll();
    m_pOtherPostal->RunAll();
    EXPECT_TRUE(m_Log.Entries().empty());
}

TEST_F(PostalCallbacks, SlotWithAGoneDirectTargetEmptiesAndCanBeSetAgain)
{
    TSlot slot(nullptr);
    auto pSubscriber = Subscriber("gone");
    slot.SetDirect(pSubscriber->ValueCallback());
    pSubscriber.reset();
    // The first call finds the target dead and empties the slot; the second meets an empty slot.
    // Both report that nothing was delivered.
    EXPECT_FALSE(slot(1));
    EXPECT_FALSE(slot(2));
    EXPECT_EQ(slot.Count(), 0u);
    slot.Set(Recorder("new"));
    EXPECT_TRUE(slot(3));
    EXPECT_EQ(m_Log.Entries(), TStrings{"new:3"});
}

TEST_F(PostalCallbacks, QueuedSlotCallRunsTheFunctionSetAfterIt)
{
    TSlot slot(nullptr);
    slot.SetPostal(Recorder("old"), m_pPostal);
    EXPECT_TRUE(slot(1));
    // A queued job calls whatever the slot holds when it runs, not the function that was set when
    // it was posted. The new function therefore gets the old argument 1, and gets it from the
    // service's run although it was set as direct.
    slot.SetDirect(Recorder("new"));
    m_pPostal->RunAll();
    EXPECT_EQ(m_Log.Entries(), TStrings{"new:1"});
    EXPECT_EQ(slot.Clear(), 1u);
    EXPECT_EQ(slot.Clear(), 0u);
    EXPECT_FALSE(slot(2));
}

TEST_F(PostalCallbacks, CallbackMayRemoveItsOwnRegistration)
{
    TList list(m_pPostal);
    // Each callback needs its own handle, which exists only after the registering call has
    // returned. So the handles are captured by reference and assigned before the first
    // notification.
    void* pDirect = nullptr;
    void* pPosted = nullptr;
    pDirect = list.AddDirect([&](int i_Value) {
        m_Log.Add("direct:" + std::to_string(i_Value));
        list.Remove(pDirect);
    });
    pPosted = list.Add([&](int i_Value) {
        m_Log.Add("posted:" + std::to_string(i_Value));
        list.Remove(pPosted);
    });
    // The direct callback removes itself during this call and the posted one during the RunAll
    // after it, so list(2) finds nothing to notify.
    EXPECT_TRUE(list(1));
    m_pPostal->RunAll();
    EXPECT_FALSE(list(2));
    m_pPostal->RunAll();
    EXPECT_EQ(m_Log.Entries(), (TStrings{"direct:1", "posted:1"}));
}

TEST_F(PostalCallbacks, QueuedCallsOutliveTheirHolder)
{
    {
        // Both holders die at the end of this block with one job each in the queue. The jobs must
        // keep alive what they need to deliver afterwards.
        TList list(m_pPostal);
        TSlot slot(m_pPostal);
        list.Add(Recorder("list"));
        slot.Set(Recorder("slot"));
        list(1);
        slot(2);
    }
    EXPECT_EQ(m_pPostal->RunAll(), 2u);
    EXPECT_EQ(m_Log.Entries(), (TStrings{"list:1", "slot:2"}));
}

// A queued call keeps its own copies of the arguments, of the signature's parameter types: a buffer
// or c_str() the notifier passed is not read after the notification returned.
TEST_F(PostalCallbacks, QueuedCallsOwnTheirArguments)
{
    // One signature takes its text by reference and the other by value. In both cases the queued
    // call must hold a std::string built during the notification, not the character pointer that
    // was passed.
    VMultiCallbackPostal<void(std::string const&, int)> list(m_pPostal);
    VCallbackPostal<void(std::string)> slot(m_pPostal);
    list.Add([&](std::string const& i_rText, int i_Value) { m_Log.Add(i_rText + std::to_string(i_Value)); });
    slot.Set([&](std::string i_Text) { m_Log.Add(i_Text); });
    char buffer[16];
    std::strcpy(buffer, "buffer");
    list(buffer, 1);
    slot(buffer);
    // Changes the buffer while both calls are queued. A call that had kept the pointer would log
    // "overwritten1" instead of "buffer1".
    std::strcpy(buffer, "overwritten");
    {
        std::string temporary = "temporary";
        list(temporary.c_str(), 2);
        slot(temporary.c_str());
        // The assignment invalidates the pointers passed above, and the string itself ends with
        // this block, so only a copy can still yield "temporary".
        temporary.assign(40, 'x');
    }
    m_pPostal->RunAll();
    // List and slot entries alternate because both holders post to the same service, which runs
    // the four jobs in posting order.
    EXPECT_EQ(m_Log.Entries(), (TStrings{"buffer1", "buffer", "temporary2", "temporary"}));
}

// Functions, inner holders and postal services that leave a holder are released after its lock, so
// whatever they own may call back into the holder from a destructor.
TEST_F(PostalCallbacks, WhatLeavesAHolderIsReleasedOutsideItsLock)
{
    struct VReentrantPostal : VManualPostalService
    {
        std::function<void()> m_OnDestroy;
        // m_OnDestroy must be set before the last reference goes: calling an empty std::function
        // throws, and an exception leaving a destructor ends the program.
        ~VReentrantPostal() override { m_OnDestroy(); }
    };
    TList list(nullptr);
    TSlot slot(nullptr);
    // The later steps add an offset of their own to the count they see, so the value tells which
    // destructor ran and what the holder contained at that moment. For example, 21 is offset 20
    // plus one registration. The initial 99 means that none has run yet.
    unsigned seen = 99;

    // Destroying this callback calls list.Count(), which could deadlock if Remove still held the
    // lock. The expected 0 also shows that the registration had left the list before its function
    // was released.
    void* pHandle = list.Add(ReentrantCallback([&] { seen = list.Count(); }));
    EXPECT_EQ(list.Remove(pHandle), 1u);
    EXPECT_EQ(seen, 0u);
    list.Add(ReentrantCallback([&] { seen = list.Count() + 10; }));
    EXPECT_EQ(list.Clear(), 1u);
    EXPECT_EQ(seen, 10u);

    slot.Set(ReentrantCallback([&] { seen = slot.Count() + 20; }));
    // The new function is in place before the old one is released, so the destructor counts 1 and
    // seen becomes 20 + 1.
    slot.Set(Recorder("next"));
    EXPECT_EQ(seen, 21u);
    slot.Set(ReentrantCallback([&] { seen = slot.Count() + 30; }));
    // Clearing empties the slot before the release, so the destructor sees 30 + 0.
    EXPECT_EQ(slot.Clear(), 1u);
    EXPECT_EQ(seen, 30u);

    // The holder holds the last reference to a postal service when the registration leaves.
    auto pPostal = std::make_shared<VReentrantPostal>();
    pPostal->m_OnDestroy = [&] { seen = list.Count() + 40; };
    list.AddPostal(Recorder("posted"), pPostal);
    // Without this reset the test would still own the service, Clear would not destroy it, and
    // seen would stay at 30.
    pPostal.reset();
    EXPECT_EQ(list.Clear(), 1u);
    EXPECT_EQ(seen, 40u);

    auto pSlotPostal = std::make_shared<VReentrantPostal>();
    pSlotPostal->m_OnDestroy = [&] { seen = slot.Count() + 50; };
    slot.SetPostal(Recorder("posted"), pSlotPostal);
    pSlotPostal.reset();
    // Going from posted to direct delivery also gives up the old service. The direct registration
    // is already counted by then: 50 + 1 = 51.
    slot.SetDirect(Recorder("direct"));
    EXPECT_EQ(seen, 51u);

    // Removing the last registration on a postal service drops its sub-list, whose key holds the last
    // reference to the service.
    auto pRemovedPostal = std::make_shared<VReentrantPostal>();
    pRemovedPostal->m_OnDestroy = [&] { seen = list.Count() + 60; };
    void* pPostedHandle = list.AddPostal(Recorder("posted"), pRemovedPostal);
    pRemovedPostal.reset();
    EXPECT_EQ(list.Remove(pPostedHandle), 1u);
    EXPECT_EQ(seen, 60u);

    // A notification finds the sub-list emptied by its dead target and drops it, and with it the last
    // reference to the service.
    auto pEmptiedPostal = std::make_shared<VReentrantPostal>();
    pEmptiedPostal->m_OnDestroy = [&] { seen = list.Count() + 70; };
    auto pGone = Subscriber("gone");
    list.AddPostal(pGone->ValueCallback(), pEmptiedPostal);
    // Queues a call while the subscriber is still alive, so that the job, not this notification,
    // is the one to find it gone.
    EXPECT_TRUE(list(1));
    pGone.reset();
    EXPECT_EQ(pEmptiedPostal->RunAll(), 1u); // the queued call finds the target gone and empties its sub-list
    // Dropped only now because RunAll needed the service. From here on the emptied sub-list keeps
    // it alive.
    pEmptiedPostal.reset();
    EXPECT_EQ(list.Count(), 0u);
    // There is nothing to deliver, so the result is false, yet this call does the clean-up that
    // sets seen.
    EXPECT_FALSE(list(2));
    EXPECT_EQ(seen, 70u);
    EXPECT_TRUE(m_Log.Entries().empty());
}

// With real postal services: each registration is called on the thread it chose, and calls from
// one notifying thread to one postal service arrive in the order of the notifications.
TEST_F(PostalCallbacks, DeliversOnTheChosenThreadsInNotificationOrder)
{
    auto pFirst = std::make_shared<NotificationSystem::VAsioPostalService>("First");
    auto pSecond = std::make_shared<NotificationSystem::VAsioPostalService>("Second");
    TList list(pFirst);
    TSlot slot(nullptr);
    // Guards calls, which is written by both service threads and, through the direct callback, by
    // this thread.
    std::mutex mutex;
    std::map<std::string, std::vector<std::pair<std::thread::id, int>>> calls;
    // Makes a callback that notes its thread and argument under a tag. The tag is copied because
    // the callback outlives this call's parameter.
    auto recorder = [&](std::string const& i_rTag) {
        return [&, i_rTag](int i_Value) {
            std::lock_guard<std::mutex> lock(mutex);
            calls[i_rTag].emplace_back(std::this_thread::get_id(), i_Value);
        };
    };
    list.Add(recorder("first"));
    list.AddPostal(recorder("second"), pSecond);
    list.AddDirect(recorder("direct"));
    slot.SetPostal(recorder("slot"), pSecond);
    int const count = 200;
    for (int i = 0; i < count; ++i)
    {
        // Each round makes one direct call, one job on the first service and, together with the
        // slot, two jobs on the second.
        EXPECT_TRUE(list(i));
        EXPECT_TRUE(slot(i));
    }
    // The queued calls must have finished before the records are compared.
    Drain(*pFirst);
    Drain(*pSecond);
    std::promise<std::thread::id> firstThread, secondThread;
    // The services report their own thread ids through a job, as no callback's record can be taken
    // as the reference for itself.
    pFirst->Post([&] { firstThread.set_value(std::this_thread::get_id()); }, nullptr);
    pSecond->Post([&] { secondThread.set_value(std::this_thread::get_id()); }, nullptr);
    std::map<std::string, std::thread::id> const expectedThread{{"first", firstThread.get_future().get()},
                                                                {"second", secondThread.get_future().get()},
                                                                {"direct", std::this_thread::get_id()}};
    std::lock_guard<std::mutex> lock(mutex);
    for (auto const& [tag, tagCalls] : calls)
    {
        ASSERT_EQ(tagCalls.size(), static_cast<size_t>(count)) << tag;
        // The slot posts to the second service, so its calls belong on the same thread as those
        // tagged "second".
        std::thread::id const expected = tag == "slot" ? expectedThread.at("second") : expectedThread.at(tag);
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(tagCalls[i].first, expected) << tag;
            EXPECT_EQ(tagCalls[i].second, i) << tag;
        }
    }
    // A callback that never ran would have no entry in the map, and the loop above would pass over
    // it; this count catches that.
    EXPECT_EQ(calls.size(), 4u);
}

// Callbacks on a postal service's thread register on and notify their own holder: no lock of the
// holder is held while they run.
TEST_F(PostalCallbacks, PostedCallbackMayRegisterAndNotify)
{
    auto pService = std::make_shared<NotificationSystem::VAsioPostalService>("Reenter");
    TList list(pService);
    std::promise<void> done;
    // Value 0 registers a direct callback and notifies once more; value 1 ends the test, so the
    // recursion stops after one round. The nested call runs "added" at once but only queues this
    // callback, hence the order added:1, posted:1.
    list.Add([&](int i_Value) {
        m_Log.Add("posted:" + std::to_string(i_Value));
        if (i_Value == 0)
        {
            list.AddDirect(Recorder("added"));
            list(1);
        }
        else
        {
            done.set_value();
        }
    });
    list(0);
    // The promise is set after the last expected log entry, so the log is complete once the wait
    // returns.
    done.get_future().wait();
    EXPECT_EQ(m_Log.Entries(), (TStrings{"posted:0", "added:1", "posted:1"}));
}

TEST_F(PostalCallbacks, DirectSlotCallbackMayReplaceItselfAndNotify)
{
    TSlot slot(nullptr);
    // The function replaces itself in the slot and then goes on using its captures, so the
    // notification must keep it alive until it returns.
    slot.SetDirect([&](int i_Value) {
        m_Log.Add("first:" + std::to_string(i_Value));
        slot.SetDirect(Recorder("second"));
        slot(i_Value + 1);
    });
    EXPECT_TRUE(slot(1));
    EXPECT_EQ(m_Log.Entries(), (TStrings{"first:1", "second:2"}));
}

// Subscribers die at any moment while one thread keeps notifying: none is called after its death
// (the sanitizer runs check), and every registration ends with its subscriber.
TEST_F(PostalCallbacks, SubscribersDyingDuringDelivery)
{
    auto pService = std::make_shared<NotificationSystem::VAsioPostalService>("Deliver");
    TList list(nullptr);
    TSlot slot(pService);
    std::atomic<bool> bStop{false};
    // Notifies without pause while the test thread adds registrations and lets subscribers die at
    // the end of each round, so a notification can meet a registration at any stage.
    std::thread notifier([&] {
        int value = 0;
        while (!bStop)
        {
            list(++value);
            slot(value);
        }
    });
    for (int round = 0; round < 200; ++round)
    {
        auto pSubscriber = Subscriber("s");
        list.AddPostal(pSubscriber->ValueCallback(), pService);
        list.AddDirect(pSubscriber->ValueCallback());
        slot.Set(pSubscriber->ValueCallback());
        // Every tenth round, 20 times in all, waits for the service to catch up, so that the
        // notifier's backlog does not just keep growing.
        if (round % 10 == 0)
            Drain(*pService);
    }
    bStop = true;
    // Joined before the drain, because only then can no more jobs arrive behind it.
    notifier.join();
    Drain(*pService);
    // Every subscriber is dead by now. These last notifications drop dead direct registrations and
    // queue jobs for posted ones still held; the drain lets those jobs drop the rest before the
    // counts are checked.
    list(0);
    slot(0);
    Drain(*pService);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(slot.Count(), 0u);
    EXPECT_FALSE(list(0));
    EXPECT_FALSE(slot(0));
}
} // namespace
