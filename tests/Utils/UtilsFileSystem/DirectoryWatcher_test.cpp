/*
 * Checks that changes made on disk reach the callbacks of directory watchers, and how long those
 * watchers live. The registry hands out a shared watcher per path or per group name, and tests add
 * a counter to its callback, change the directory and wait. Notifications travel through a postal
 * service and arrive later, so a test waits for a count instead of reading it straight after the
 * change. To prove that nothing arrived, a test must first see the change reported elsewhere and
 * then stop the service. The monitor and the callback helper are also tested on their own.
 */
#include "Utils/UtilsFileSystem/DirectoryMonitor.h"
#include "Utils/UtilsFileSystem/DirectoryWatcher.h"
#include "Utils/UtilsFileSystem/DirectoryWatcherRegistry.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/ZELCallbackHelper.h"
#include "Core/NotificationSystem/MultiCallbackPostal.h"

#include "TempDirectory.h"
#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::VNotificationCounter;
using UtilsFileSystemTest::VTempDirectory;
namespace fs = boost::filesystem;

namespace
{
class DirectoryWatching : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Temp.IsValid());
        fs::create_directories(m_Dir);
    }
    // The postal service drains while this test still holds it, so that it is not released on its own thread.
    void TearDown() override
    {
        // The registry is let go before the service it was given is stopped.
        m_pRegistry.reset();
        m_pPostal->Stop();
    }

    // Declaration order matters: m_Dir is derived from m_Temp and the registry is built with
    // m_pPostal, so each must follow what it uses. The directory itself is not created until
    // SetUp.
    VTempDirectory m_Temp;
    fs::path const m_Dir = m_Temp / "watched";
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal =
        std::make_shared<NotificationSystem::VAsioPostalService>("WatchTest");
    std::shared_ptr<VDirectoryWatcherRegistry> m_pRegistry = ZEL::MakeShared<VDirectoryWatcherRegistry>(m_pPostal);
};
} // namespace

TEST_F(DirectoryWatching, EveryKindOfChangeInTheDirectoryIsReported)
{
    std::shared_ptr<ZEL::IDirectoryWatcher> const pWatcher = m_pRegistry->WatchDirectory(m_Dir);
    ASSERT_NE(pWatcher, nullptr);
    EXPECT_EQ(pWatcher->Directories(), std::vector<fs::path>{m_Dir});
    VNotificationCounter Counter;
    pWatcher->ChangedCallback().Add(Counter.Callback());
    for (UtilsFileSystemTest::VChange const& rChange : UtilsFileSystemTest::FileChanges())
    {
        // Read anew for each change, so the test assumes nothing about how many notifications one
        // change causes. Waiting before the next change ties the report to the kind named in the
        // failure message.
        int const Before = Counter.Count();
        rChange.m_Make(m_Dir);
        EXPECT_TRUE(Counter.WaitFor(Before + 1)) << rChange.m_pName;
    }
    int const Before = Counter.Count();
    fs::remove_all(m_Dir); // the directory itself
    EXPECT_TRUE(Counter.WaitFor(Before + 1));
}

TEST_F(DirectoryWatching, OneWatcherPerPathWhileHeldAndANewOneAfterwards)
{
    std::shared_ptr<ZEL::IDirectoryWatcher> pFirst = m_pRegistry->WatchDirectory(m_Dir);
    // The pointer returned here is released at the end of the statement, which leaves pFirst as
    // the holder that keeps this watcher alive.
    EXPECT_EQ(m_pRegistry->WatchDirectory(m_Dir), pFirst);
    // Not normalised: a path spelled differently has a watcher of its own.
    std::shared_ptr<ZEL::IDirectoryWatcher> const pDotted = m_pRegistry->WatchDirectory(m_Temp.Path() / "." / "watched");
    EXPECT_NE(pDotted, pFirst);
    // A weak pointer observes the watcher without prolonging its life. That it expires with pFirst
    // shows that the registry does not own what it hands out.
    std::weak_ptr<ZEL::IDirectoryWatcher> const pGone = pFirst;
    pFirst.reset();
    EXPECT_TRUE(pGone.expired());
    // Not compared with the old pointer, since a new object may be given the same address. The
    // next request returning pSecond shows that it is registered.
    std::shared_ptr<ZEL::IDirectoryWatcher> const pSecond = m_pRegistry->WatchDirectory(m_Dir);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(m_pRegistry->WatchDirectory(m_Dir), pSecond);

    // Both watchers of the one directory report a change.
    VNotificationCounter Second, Dotted;
    pSecond->ChangedCallback().Add(Second.Callback());
    pDotted->ChangedCallback().Add(Dotted.Callback());
    std::ofstream((m_Dir / "f.txt").string());
    EXPECT_TRUE(Second.WaitFor(1));
    EXPECT_TRUE(Dotted.WaitFor(1));
}

TEST_F(DirectoryWatching, GroupsNormaliseTheirPathsAndShareOneWatcher)
{
    fs::path const Other = m_Temp / "other";
    fs::create_directories(Other);
    std::shared_ptr<ZEL::IDirectoryWatcher> const pGroup =
        m_pRegistry->UpdateWatchDirectoryGroup("g", {m_Temp.Path() / "." / "watched", m_Dir, Other / ".." / "other"});
    ASSERT_NE(pGroup, nullptr);
    // "watched" reached through "." and "other" reached through ".." are reduced to their plain
    // forms. Order and duplicates are kept, so three paths in give three out, m_Dir twice.
    EXPECT_EQ(pGroup->Directories(), (std::vector<fs::path>{m_Dir, m_Dir, Other}));
    EXPECT_EQ(m_pRegistry->WatchDirectoryGroup("g"), pGroup);
    // A name not used before yields an empty group, not a null pointer.
    EXPECT_TRUE(m_pRegistry->WatchDirectoryGroup("h")->Directories().empty());

    VNotificationCounter Counter;
    pGroup->ChangedCallback().Add(Counter.Callback());
    std::ofstream((Other / "f.txt").string());
    EXPECT_TRUE(Counter.WaitFor(1));
    // Dropping a directory from the group stops its reports; the kept one still reports.
    EXPECT_EQ(m_pRegistry->UpdateWatchDirectoryGroup("g", {m_Dir}), pGroup);
    // The update changed the same watcher object, so the callback added earlier still counts
    // without being added again.
    int const Before = Counter.Count();
    std::ofstream((m_Dir / "f.txt").string());
    EXPECT_TRUE(Counter.WaitFor(Before + 1));
}

TEST_F(DirectoryWatching, SetPathsKeepsTheCurrentListAndNeedsAPostalService)
{
    // Made directly and not through the registry, so that SetPaths can be called on it.
    auto const pWatcher = std::make_shared<Detail::VDirectoryWatcher>(m_pPostal);
    EXPECT_EQ(pWatcher->SetPaths({m_Dir}), ZEL::Result::Ok);
    // The same list again is recognised and reported as having no effect; the longer list below
    // counts as a change.
    EXPECT_EQ(pWatcher->SetPaths({m_Dir}), ZEL::Result::OkButNoEffect);
    EXPECT_EQ(pWatcher->SetPaths({m_Dir, m_Temp.Path()}), ZEL::Result::Ok);
    auto const pWithout = std::make_shared<Detail::VDirectoryWatcher>(nullptr);
    // Without a postal service even a valid directory is turned down, with Finished.
    EXPECT_EQ(pWithout->SetPaths({m_Dir}), ZEL::Result::Finished);
}

TEST_F(DirectoryWatching, ShutdownIsFinal)
{
    std::shared_ptr<ZEL::IDirectoryWatcher> const pWatcher = m_pRegistry->WatchDirectory(m_Dir);
    std::shared_ptr<ZEL::IDirectoryWatcher> const pGroup = m_pRegistry->UpdateWatchDirectoryGroup("g", {m_Dir});
    VNotificationCounter Counter;
    pWatcher->ChangedCallback().Add(Counter.Callback());
    pGroup->ChangedCallback().Add(Counter.Callback());
    m_pRegistry->Shutdown();
    // After Shutdown the registry answers with null, also for the group name that it knew before.
    // Watchers still held by callers stay valid objects but have no directories left.
    EXPECT_EQ(m_pRegistry->WatchDirectory(m_Dir), nullptr);
    EXPECT_EQ(m_pRegistry->WatchDirectoryGroup("g"), nullptr);
    EXPECT_EQ(m_pRegistry->UpdateWatchDirectoryGroup("g", {m_Dir}), nullptr);
    EXPECT_TRUE(pWatcher->Directories().empty());
    EXPECT_TRUE(pGroup->Directories().empty());

    // A change now reaches neither: a third watcher, made apart, shows when the change has been read.
    auto const pLater = ZEL::MakeShared<VDirectoryWatcherRegistry>(m_pPostal)->WatchDirectory(m_Dir);
    // The registry that made pLater was a temporary and is already gone, so this watcher has to
    // work without it.
    VNotificationCounter Witness;
    pLater->ChangedCallback().Add(Witness.Callback());
    std::ofstream((m_Dir / "f.txt").string());
    ASSERT_TRUE(Witness.WaitFor(1));
    // Stopping must precede the count, or a notification still queued could be missed and zero
    // would prove nothing. TearDown stops the service again, so Stop has to bear a second call.
    m_pPostal->Stop(); // every notification posted has run
    EXPECT_EQ(Counter.Count(), 0);
}

TEST_F(DirectoryWatching, AWatcherReleasedWhileAnotherIsRequestedNeverLeavesTwoLive)
{
    // The last holder lets go on one thread while another asks for the same directory: the registry must
    // keep the watcher it handed out last, so that a further request returns that one.
    for (int Round = 0; Round < 1000; ++Round)
    {
        std::shared_ptr<ZEL::IDirectoryWatcher> pOld = m_pRegistry->WatchDirectory(m_Dir);
        std::atomic<bool> bGo{false};
        std::thread Releaser(
            [&]()
            {
                // Spinning brings the release as close as possible to the request below, so that
                // over the rounds either may come first. If the request wins, pNew is the old
                // watcher; otherwise it is a new one.
                while (!bGo.load())
                {
                }
                pOld.reset();
            });
        bGo = true;
        std::shared_ptr<ZEL::IDirectoryWatcher> const pNew = m_pRegistry->WatchDirectory(m_Dir);
        // The thread uses pOld and bGo by reference, so it must end before they go out of scope
        // and before the outcome is checked.
        Releaser.join();
        // pNew is still held here. If the end of the old watcher removed the entry of the new one,
        // this request would create another watcher and the pointers would differ.
        ASSERT_EQ(m_pRegistry->WatchDirectory(m_Dir), pNew) << "round " << Round;
    }
}

TEST_F(DirectoryWatching, MonitorResults)
{
    VDirectoryMonitor Monitor(m_pPostal);
    EXPECT_EQ(Monitor.SetPath(m_Temp / "missing"), ZEL::Result::FileNotFound);
    std::ofstream((m_Temp / "plain").string());
    EXPECT_EQ(Monitor.SetPath(m_Temp / "plain"), ZEL::Result::InvalidType);
    // The two refused paths before this leave the monitor usable.
    EXPECT_EQ(Monitor.SetPath(m_Dir), ZEL::Result::Ok);
    VNotificationCounter Counter;
    // Added before the move, so the later count also shows that the callback went along with the
    // watch.
    Monitor.PathChangedCallback().AddDirect(Counter.Callback());
    VDirectoryMonitor Moved(std::move(Monitor));
    EXPECT_EQ(Monitor.Shutdown(), ZEL::Result::NotAvailable);
    EXPECT_EQ(Monitor.SetPath(m_Dir), ZEL::Result::NotAvailable);
    std::ofstream((m_Dir / "f.txt").string());
    EXPECT_TRUE(Counter.WaitFor(1)); // the moved-to monitor still watches
    EXPECT_EQ(Moved.Shutdown(), ZEL::Result::Ok);
}

TEST(CallbackHelper, RemovesAllOrTheRegistrationsOfOneList)
{
    // With no postal service the callbacks run within the call itself, which is why Calls can be
    // checked right after.
    NotificationSystem::VMultiCallbackPostal<void()> First(nullptr), Second(nullptr);
    int Calls = 0;
    {
        ZEL::ICallbackHelper Helper;
        Helper.AddDirect(First, std::function<void()>([&Calls]() { ++Calls; }));
        Helper.AddDirect(Second, std::function<void()>([&Calls]() { Calls += 10; }));
        Helper.AddDirect(First, std::function<void()>([&Calls]() { Calls += 100; }));
        First();
        Second();
        // The increments 1, 10 and 100 show which callbacks ran: First adds 1 and 100, Second adds
        // 10.
        EXPECT_EQ(Calls, 111);
        // Removes both registrations made in First and leaves the one in Second to the helper's
        // destructor.
        Helper.RemoveAllForSpecific(&First);
        EXPECT_EQ(First.Count(), 0u);
        EXPECT_EQ(Second.Count(), 1u);
    }
    EXPECT_EQ(Second.Count(), 0u); // the rest goes with the helper
}
