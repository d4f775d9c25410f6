/*
 * Checks a registry of directories kept per path type: how it orders user, default and application
 * paths, lists files, and notifies subscribers when paths or files change. VTestPaths opens the
 * registry's protected operations to the tests, and a fixture gives each test a temporary tree, a
 * watcher registry and two postal services. Notifications arrive on other threads, so the tests
 * wait on counters, flush the services, or hold one busy to see changes merge. WatchCount asks the
 * kernel which directories are really watched, which ties subscriptions to the watches they start
 * and release.
 */
#include "Utils/UtilsFileSystem/StandardPaths.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "Utils/UtilsFileSystem/DirectoryWatcherRegistry.h"

#include "TempDirectory.h"
#include "TestObservers.h"
#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::VNotificationCounter;
using UtilsFileSystemTest::VRecordingAssertHandler;
using UtilsFileSystemTest::VTempDirectory;
namespace fs = boost::filesystem;
using TPaths = ZEL::IStandardPaths::TPaths;

namespace
{
// The registry accepts plain numbers cast to its enum. Images and Notes get declared by the tests
// that use them; Undeclared must stay out of Declare, or the test of unknown types loses its
// meaning.
constexpr ZEL::IStandardPaths::EPathType Images = ZEL::IStandardPaths::EPathType(1);
constexpr ZEL::IStandardPaths::EPathType Notes = ZEL::IStandardPaths::EPathType(2);
constexpr ZEL::IStandardPaths::EPathType Undeclared = ZEL::IStandardPaths::EPathType(9);

// An application's registry: declares its types through the protected operations.
class VTestPaths : public VStandardPaths
{
public:
    using VStandardPaths::VStandardPaths;

    // Adds to the entry of the type in a fixed order: extensions, user paths, default, application
    // paths. The order inside each list is kept and decides the order in which the registry
    // returns the paths.
    void Declare(EPathType i_Type, TPaths const& i_rUser, std::optional<fs::path> const& i_rDefault,
                 TPaths const& i_rApplication, TPaths const& i_rExtensions)
    {
        // The Locked operations expect the caller to hold m_Mutex. The editor is declared after
        // the lock, so it is destroyed first and its whole life falls under the mutex.
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        VPathTypeEditor Editor = LockedInitialisePathType(i_Type);
        Editor.SetFileExtensions(i_rExtensions);
        for (fs::path const& rPath : i_rUser)
            Editor.AddUserPath(rPath);
        // Without a default the setter is not called at all, and DefaultUserPath then gives an
        // empty path.
        if (i_rDefault)
            Editor.SetDefaultUserPath(*i_rDefault);
        for (fs::path const& rPath : i_rApplication)
            Editor.AddApplicationPath(rPath);
    }
    ZEL::IResult SetApplicationPaths(EPathType i_Type, TPaths const& i_rPaths)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return LockedSetApplicationPaths(i_Type, i_rPaths);
    }
    ZEL::IResult SetShared(fs::path const& i_rPath)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The mutex stays held until this call has returned, so a subscriber run from inside it
        // that reads the registry would block on its own thread.
        return LockedSetApplicationSharedDirectory(i_rPath);
    }
    ZEL::IResult SetUser(fs::path const& i_rPath)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return LockedSetApplicationUserDirectory(i_rPath);
    }
    fs::path DefaultUserPath(EPathType i_Type) const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return LockedDefaultUserPath(i_Type);
    }
};

// The inotify watches of this process on the directory (from /proc/self/fdinfo).
int WatchCount(fs::path const& i_rDirectory)
{
    struct stat Info = {};
    // A directory that cannot be examined gives -1, not 0, so a test expecting no watches also
    // fails when the directory does not exist.
    if (::stat(i_rDirectory.c_str(), &Info) != 0)
        return -1;
    std::ostringstream Inode;
    // The kernel prints the inode in hexadecimal without a prefix: inode 40574 is looked for as "
    // ino:9e7e ". The closing space keeps it from matching a longer number such as 9e7e1.
    Inode << " ino:" << std::hex << Info.st_ino << ' ';
    int Count = 0;
    boost::system::error_code ErrorCode;
    // One error code serves the whole walk. If a descriptor closes before its link is read,
    // read_symlink returns an empty path and the loop continues; increment then overwrites the
    // error before the condition tests it.
    for (fs::directory_iterator It("/proc/self/fd", ErrorCode), End; !ErrorCode && It != End; It.increment(ErrorCode))
    {
        if (fs::read_symlink(It->path(), ErrorCode).string() != "anon_inode:inotify")
            continue;
        std::ifstream FdInfo(("/proc/self/fdinfo/" + It->path().filename().string()).c_str());
        // Each watch has its own line. Inotify keeps one watch per inode within an instance, so a
        // count above 1 means that several instances watch the directory.
        for (std::string Line; std::getline(FdInfo, Line);)
            Count += Line.rfind("inotify wd:", 0) == 0 && Line.find(Inode.str()) != std::string::npos ? 1 : 0;
    }
    return Count;
}

// The member order matters: the services are built before the watcher registry, and both before
// the paths object that receives them. m_Paths comes last because it is bound to what m_pPaths
// holds.
class StandardPaths : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Temp.IsValid()); }
    // The postal services drain while this test still holds them, so that none is released on its own thread.
    void TearDown() override
    {
        // The paths object goes before the watcher registry it uses, and both go before the
        // services stop. From here on m_Paths refers to a destroyed object.
        m_pPaths.reset();
        m_pRegistry.reset();
        m_pPostal->Stop();
        m_pWatchPostal->Stop();
    }

    // Waits until every job posted to the postal service (by default the registry's) so far, and every job
    // those post to it, ran.
    void Flush() { Flush(*m_pPostal); }
    void Flush(ZEL::IPostalService& io_rPostal)
    {
        // One round is not enough: if job A is queued ahead of the first marker and posts B, B
        // lands behind that marker. The second marker is posted only after the first has run, so
        // it lands behind B. This relies on jobs running one at a time in the order posted.
        for (int Round = 0; Round < 2; ++Round)
        {
            std::promise<void> Done;
            io_rPostal.Post([&Done]() { Done.set_value(); }, "Flush");
            // The time limit turns a stuck service into a failure instead of a hang. The assertion
            // leaves only this function; the calling test goes on.
            ASSERT_EQ(Done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "a postal service's jobs did not run within 10 s";
        }
    }
    // Waits until the notifications running on either postal service have ended: a subscription removed
    // while one ran is released, with the watches it kept, only when that one ends.
    void WaitForRunningNotifications()
    {
        // Both services are flushed because a subscriber added with AddPostal can have its
        // notifications run on the watch service.
        Flush();
        Flush(*m_pWatchPostal);
    }
    // Keeps the registry's postal service busy until the returned promise is set.
    std::shared_ptr<std::promise<void>> HoldBusy()
    {
        // The job captures only the future. If a test ends early without setting the promise,
        // destroying it makes the future ready, so the service is released and TearDown can still
        // drain it.
        auto pRelease = std::make_shared<std::promise<void>>();
        std::shared_future<void> const Released = pRelease->get_future().share();
        m_pPostal->Post([Released]() { Released.wait(); }, "Busy");
        return pRelease;
    }

    VTempDirectory m_Temp;
    fs::path const m_User = m_Temp / "user";
    fs::path const m_Default = m_Temp / "default";
    fs::path const m_App1 = m_Temp / "app1";
    fs::path const m_App2 = m_Temp / "app2";
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal =
        std::make_shared<NotificationSystem::VAsioPostalService>("PathsTest");
    // Watchers get a service of their own, so holding the other one busy does not stop them from
    // reporting file changes.
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pWatchPostal =
        std::make_shared<NotificationSystem::VAsioPostalService>("PathsWatch");
    std::shared_ptr<VDirectoryWatcherRegistry> m_pRegistry = ZEL::MakeShared<VDirectoryWatcherRegistry>(m_pWatchPostal);
    // The "." in the path is deliberate: paths compare component by component, so
    // ApplicationDirectory equals m_Temp / "app" only if the registry normalises what it is given.
    std::unique_ptr<VTestPaths> m_pPaths = std::make_unique<VTestPaths>(m_Temp.Path() / "." / "app", m_pRegistry, m_pPostal);
    VTestPaths& m_Paths = *m_pPaths;
};
} // namespace

TEST_F(StandardPaths, DirectoriesAreTheUserOrDefaultPathsThenTheApplicationPaths)
{
    struct VCase
    {
        TPaths m_User;
        std::optional<fs::path> m_Default;
        TPaths m_Expected;
    };
    // User paths hide the default, the default stands in when there are none, and with neither the
    // first application path becomes both the first path and the output path.
    VCase const Cases[] = {
        {{m_User}, m_Default, {m_User, m_App1, m_App2}},
        {{}, m_Default, {m_Default, m_App1, m_App2}},
        {{}, std::nullopt, {m_App1, m_App2}},
    };
    for (VCase const& rCase : Cases)
    {
        // Each case gets a fresh registry, since declaring the same type again would edit the
        // entry of the case before.
        VTestPaths Paths(m_Temp.Path(), m_pRegistry, m_pPostal);
        Paths.Declare(Images, rCase.m_User, rCase.m_Default, {m_App1, m_App2}, {".png"});
        EXPECT_EQ(Paths.Paths(Images), rCase.m_Expected);
        EXPECT_EQ(Paths.FirstPath(Images), rCase.m_Expected.front());
        EXPECT_EQ(Paths.OutputPath(Images), rCase.m_Expected.front());
        for (fs::path const& rPath : rCase.m_Expected)
            EXPECT_TRUE(fs::is_directory(rPath)) << rPath; // made when missing
    }
    EXPECT_EQ(m_Paths.ApplicationDirectory(), m_Temp / "app");
}

TEST_F(StandardPaths, UserPathsCanBeSetAndResetToTheDefault)
{
    m_Paths.Declare(Images, {m_User}, std::nullopt, {m_App1}, {});
    // With no default to go back to, the reset is refused and the user paths stay as they were, as
    // the next check shows.
    EXPECT_EQ(m_Paths.SetUserPathsToDefault(Images), ZEL::Result::InvalidValue);
    EXPECT_EQ(m_Paths.Paths(Images), (TPaths{m_User, m_App1}));
    EXPECT_EQ(m_Paths.DefaultUserPath(Images), fs::path());

    m_Paths.Declare(Images, {}, m_Default, {}, {}); // declaring again edits the same entry
    EXPECT_EQ(m_Paths.DefaultUserPath(Images), m_Default);
    EXPECT_EQ(m_Paths.SetUserPaths(Images, {m_App2, m_User}), ZEL::Result::Ok);
    EXPECT_EQ(m_Paths.Paths(Images), (TPaths{m_App2, m_User, m_App1}));
    EXPECT_EQ(m_Paths.SetUserPathsToDefault(Images), ZEL::Result::Ok);
    EXPECT_EQ(m_Paths.Paths(Images), (TPaths{m_Default, m_App1}));
    // Setting replaces the list where declaring adds to it: m_App1 is gone afterwards, while the
    // user part keeps the default.
    EXPECT_EQ(m_Paths.SetApplicationPaths(Images, {m_App2}), ZEL::Result::Ok);
    EXPECT_EQ(m_Paths.ApplicationPaths(Images), TPaths{m_App2});
    EXPECT_EQ(m_Paths.Paths(Images), (TPaths{m_Default, m_App2}));
}

TEST_F(StandardPaths, AnUndeclaredTypeWarnsAndGivesNeutralResults)
{
    VRecordingAssertHandler Checks;
    EXPECT_TRUE(m_Paths.FileExtensions(Undeclared).empty());
    EXPECT_TRUE(m_Paths.Paths(Undeclared).empty());
    EXPECT_EQ(m_Paths.FirstPath(Undeclared), fs::path());
    EXPECT_TRUE(m_Paths.ApplicationPaths(Undeclared).empty());
    EXPECT_FALSE(m_Paths.IsApplicationPath(Undeclared, m_Temp.Path()));
    EXPECT_TRUE(m_Paths.ListFiles(Undeclared).empty());
    EXPECT_EQ(m_Paths.SetUserPaths(Undeclared, {m_User}), ZEL::Result::NotFound);
    EXPECT_EQ(m_Paths.SetUserPathsToDefault(Undeclared), ZEL::Result::NotFound);
    EXPECT_EQ(m_Paths.FilesChangedCallback(Undeclared).Count(), 0u);
    // Nine calls above, one message each, so FirstPath does not warn a second time about the empty
    // list. The text is that of the failed condition, so renaming the iterator or the map in the
    // registry changes it.
    EXPECT_EQ(Checks.Messages(), std::vector<std::string>(9, "It != m_pPathTypeMap.end()"));

    // A declared type with no paths passes the lookup and trips a different check, the one for an
    // empty list.
    m_Paths.Declare(Notes, {}, std::nullopt, {}, {});
    EXPECT_EQ(m_Paths.FirstPath(Notes), fs::path());
    EXPECT_EQ(Checks.Messages().back(), "!Paths.empty()");
}

TEST_F(StandardPaths, ApplicationPathsAndTheirFiles)
{
    // The extensions differ in case from the files on purpose: ".png" must match d.PNG and ".JPG"
    // must match c.jpg, while b.txt matches neither. FileExtensions still returns them as they
    // were declared.
    m_Paths.Declare(Images, {m_User}, std::nullopt, {m_App1}, {".png", ".JPG"});
    for (fs::path const& rFile : {m_User / "a.png", m_User / "b.txt", m_App1 / "c.jpg", m_App1 / "d.PNG"})
        std::ofstream(rFile.string()) << "x";
    fs::create_directories(m_App1 / "sub");
    std::ofstream((m_App1 / "sub" / "e.png").string()) << "x"; // not listed: the walk is not recursive
    TPaths Files = m_Paths.ListFiles(Images);
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(Files.begin(), Files.end());
    EXPECT_EQ(Files, (TPaths{m_App1 / "c.jpg", m_App1 / "d.PNG", m_User / "a.png"}));
    EXPECT_EQ(m_Paths.FileExtensions(Images), (TPaths{".png", ".JPG"}));

    EXPECT_TRUE(m_Paths.IsApplicationPath(Images, m_App1 / "c.jpg"));
    EXPECT_TRUE(m_Paths.IsApplicationPath(Images, m_App1));
    EXPECT_TRUE(m_Paths.IsApplicationPath(Images, m_Temp / "app1" / ".." / "app1")); // the same directory
    // Being below an application path is not enough: the file must exist and lie directly in the
    // directory, which also rules out sub/e.png.
    EXPECT_FALSE(m_Paths.IsApplicationPath(Images, m_App1 / "missing.png"));
    EXPECT_FALSE(m_Paths.IsApplicationPath(Images, m_User / "a.png"));
    EXPECT_FALSE(m_Paths.IsApplicationPath(Images, m_App1 / "sub" / "e.png"));
}

TEST_F(StandardPaths, PathChangesNotifyOnceAndNotWhenNothingChanged)
{
    m_Paths.Declare(Images, {m_User}, std::nullopt, {}, {});
    // Jobs left over from the declaration run before the counter subscribes, so they cannot be
    // counted as changes.
    Flush();
    VNotificationCounter Counter;
    m_Paths.FilesChangedCallback(Images).Add(Counter.Callback());
    // Setting the same list succeeds with Ok, not OkButNoEffect; only the missing notification
    // shows that nothing changed.
    EXPECT_EQ(m_Paths.SetUserPaths(Images, {m_User}), ZEL::Result::Ok);
    Flush();
    EXPECT_EQ(Counter.Count(), 0);

    auto const pRelease = HoldBusy(); // two quick changes: one notification
    EXPECT_EQ(m_Paths.SetUserPaths(Images, {m_Default}), ZEL::Result::Ok);
    EXPECT_EQ(m_Paths.SetUserPaths(Images, {m_App1}), ZEL::Result::Ok);
    pRelease->set_value();
    ASSERT_TRUE(Counter.WaitFor(1));
    // WaitFor returns at the first notification. The flush gives a wrong second one time to arrive
    // before the exact count is checked.
    Flush();
    EXPECT_EQ(Counter.Count(), 1);
}

TEST_F(StandardPaths, FileChangesNotifyAndABusyBurstNotifiesOnce)
{
    // The sentinel lies outside m_User, so its marks do not reach the counter under test.
    fs::path const Sentinel = m_Temp / "sentinel";
    fs::create_directories(Sentinel);
    m_Paths.Declare(Images, {m_User}, std::nullopt, {}, {});
    Flush();
    VNotificationCounter Counter;
    void* const pHandle = m_Paths.FilesChangedCallback(Images).Add(Counter.Callback());
    for (UtilsFileSystemTest::VChange const& rChange : UtilsFileSystemTest::FileChanges())
    {
        // The count is read again for each change because one change may notify more than once;
        // only at least one more is required.
        int const Before = Counter.Count();
        rChange.m_Make(m_User);
        EXPECT_TRUE(Counter.WaitFor(Before + 1)) << rChange.m_pName;
    }

    // The sentinel directory's watcher reports on the same thread as the watched ones, after them: once it
    // reported a mark, the notifications of the changes made before it are posted. A new subdirectory is one
    // event, so each mark gives one report.
    std::shared_ptr<ZEL::IDirectoryWatcher> const pSentinel = m_pRegistry->WatchDirectory(Sentinel);
    VNotificationCounter SentinelSeen;
    pSentinel->ChangedCallback().AddDirect(SentinelSeen.Callback());
    int Marks = 0;
    auto const WaitForChangesPosted = [&]()
    {
        // Each mark needs a new name, because creating a directory that already exists raises no
        // event.
        fs::create_directory(Sentinel / std::to_string(++Marks));
        ASSERT_TRUE(SentinelSeen.WaitFor(Marks)) << "the sentinel's mark " << Marks << " was not reported";
    };
    auto const MakeBurstAndWait = [&](int i_Round)
    {
        std::string const Name = "burst" + std::to_string(i_Round) + ".txt";
        std::ofstream((m_User / Name).string()) << "first";
        std::ofstream((m_User / Name).string(), std::ios::app) << "more";
        fs::remove(m_User / Name);
        WaitForChangesPosted();
    };
    // A change above may have been read in two parts: its second notification comes before the burst.
    WaitForChangesPosted();
    Flush();
    int const Before = Counter.Count();
    auto const pRelease = HoldBusy();
    // The whole burst must be reported while the service is still held. Released earlier, it could
    // run one notification for the first events and another for the rest.
    MakeBurstAndWait(1);
    pRelease->set_value();
    ASSERT_TRUE(Counter.WaitFor(Before + 1));
    Flush();
    EXPECT_EQ(Counter.Count(), Before + 1);

    // Without subscribers nothing is watched any more, and nothing is notified.
    EXPECT_EQ(WatchCount(m_User), 1);
    EXPECT_EQ(m_Paths.FilesChangedCallback(Images).Remove(pHandle), 1u);
    // No wait is needed here: the flush above left no notification running that could keep the
    // removed subscription, and its watch, alive.
    EXPECT_EQ(WatchCount(m_User), 0);
    // The sentinel has its own watcher and still reports, so its mark shows that the time for
    // reporting this burst has passed.
    MakeBurstAndWait(2);
    Flush();
    EXPECT_EQ(Counter.Count(), Before + 1);
}

TEST_F(StandardPaths, TheFirstSubscriberWatchesEveryDirectoryAndTheLastStops)
{
    // Declaring creates the directories, so WatchCount can give 0 for them below instead of -1.
    m_Paths.Declare(Images, {m_User}, std::nullopt, {m_App1, m_App2}, {});
    m_Paths.Declare(Notes, {m_User}, std::nullopt, {}, {});
    for (fs::path const& rPath : {m_User, m_App1, m_App2})
        EXPECT_EQ(WatchCount(rPath), 0);
    VNotificationCounter Counter;
    ZEL::IMultiCallbackPostal<void()>& rImages = m_Paths.FilesChangedCallback(Images);
    void* const pFirst = rImages.Add(Counter.Callback());
    void* const pSecond = rImages.AddDirect(Counter.Callback());
    void* const pNotes = m_Paths.FilesChangedCallback(Notes).AddPostal(Counter.Callback(), m_pWatchPostal);
    for (fs::path const& rPath : {m_User, m_App1, m_App2})
        EXPECT_EQ(WatchCount(rPath), 1) << rPath; // two types share the watcher of their common directory
    // The second subscriber remains, so removing the first must leave the watches in place.
    EXPECT_EQ(rImages.Remove(pFirst), 1u);
    EXPECT_EQ(WatchCount(m_App1), 1);
    // A change of paths moves the watch.
    EXPECT_EQ(m_Paths.SetApplicationPaths(Images, {m_App2}), ZEL::Result::Ok);
    EXPECT_EQ(WatchCount(m_App1), 0);
    EXPECT_EQ(rImages.Remove(pSecond), 1u);
    WaitForRunningNotifications();
    EXPECT_EQ(WatchCount(m_App2), 0);
    // Images has no subscriber left, but Notes still has one and needs the shared directory, so
    // this watch outlives the one on m_App2.
    EXPECT_EQ(WatchCount(m_User), 1);
    EXPECT_EQ(m_Paths.FilesChangedCallback(Notes).Remove(pNotes), 1u);
    WaitForRunningNotifications();
    EXPECT_EQ(WatchCount(m_User), 0);
}

TEST_F(StandardPaths, DirectoryNotificationsRunOutsideTheRegistryLock)
{
    VNotificationCounter Shared, User;
    fs::path SeenShared, SeenUser;
    // Subscribers that read the registry from their notification: they would wait forever on a lock
    // their own thread held.
    m_Paths.ApplicationSharedDirectoryChangedCallback().Add(
        [&]()
        {
            SeenShared = m_Paths.ApplicationSharedDirectory();
            // Hit comes after the assignment, so once WaitFor returns, the test thread can read
            // the path that was seen.
            Shared.Hit();
        });
    m_Paths.ApplicationUserDirectoryChangedCallback().Add(
        [&]()
        {
            SeenUser = m_Paths.ApplicationUserDirectory();
            User.Hit();
        });
    EXPECT_EQ(m_Paths.SetShared(m_App1), ZEL::Result::Ok);
    EXPECT_EQ(m_Paths.SetUser(m_App2), ZEL::Result::Ok);
    ASSERT_TRUE(Shared.WaitFor(1));
    ASSERT_TRUE(User.WaitFor(1));
    // Setting the same directory again reports OkButNoEffect and must not notify, so both counts
    // stay at 1 after the flush.
    EXPECT_EQ(m_Paths.SetShared(m_App1), ZEL::Result::OkButNoEffect);
    EXPECT_EQ(m_Paths.SetUser(m_App2), ZEL::Result::OkButNoEffect);
    Flush();
    EXPECT_EQ(Shared.Count(), 1);
    EXPECT_EQ(User.Count(), 1);
    EXPECT_EQ(SeenShared, m_App1);
    EXPECT_EQ(SeenUser, m_App2);
}
