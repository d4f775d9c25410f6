// Temporary files beside the files they serve: the one name pattern, files and directories made new, the rename
// onto a final path (a link there replaced, never followed), second names that keep an entry through a rename over
// it, the clean-up of what a process that ended left (and of nothing else: not a user's files, not what a live
// process holds), one lock descriptor per directory, and the removal at the process's end of what it still holds.
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "Utils/UtilsFileSystem/TemporaryNames.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::ReadText;
using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::WriteText;

namespace
{
// Dates the entry (not following a link) a day back, before this process started.
void MakeDayOld(boost::filesystem::path const& i_rPath)
{
    timeval const Times[2] = {{std::time(nullptr) - 86400, 0}, {std::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::lutimes(i_rPath.c_str(), Times), 0) << i_rPath;
}

// The lock file of an owner token.
bool IsLockName(std::string const& i_rName)
{
    return i_rName.rfind(".quennet-", 0) == 0 && i_rName.size() == 22 && i_rName.substr(17) == ".lock";
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for (auto const& rEntry : std::filesystem::directory_iterator("/proc/self/fd"))
        count += rEntry.path().empty() ? 0 : 1;
    return count;
}

std::set<std::string> Names(boost::filesystem::path const& i_rDirectory)
{
    std::set<std::string> names;
    for (boost::filesystem::directory_entry const& rEntry : boost::filesystem::directory_iterator(i_rDirectory))
        names.insert(rEntry.path().filename().string());
    return names;
}

TEST(TemporaryFiles, NamesCarryThePatternAndFitAFileName)
{
    struct ICase
    {
        char const* m_pName;
        bool m_bTemporary;
    } const Cases[] = {
        {".quennet-0aB1c2D3-1-trial.imu", true},
        {".quennet-zzzzzzzz-18446744073709551615-x", true},
        {".quennet-0aB1c2D3-17.older-trial.imu", true}, // a second name
        {".quennet-0aB1c2D3-1-", true},                 // an empty hint
        {".quennet-0aB1c2D3-1-.older-x", true},
        {".quennet-0aB1c2D3.lock", false}, // a lock file, not an entry
        {".quennet-0aB1c2D-1-trial.imu", false},
        {".quennet-0aB1_2D3-1-trial.imu", false},
        {".quennet-0aB1c2D3-trial.imu", false},
        {".quennet-0aB1c2D3-01-trial.imu", false},
        {".quennet-0aB1c2D3-123456789012345678901-x", false},
        {".quennet-0aB1c2D3-1_trial.imu", false},
        {".quennet-0aB1c2D3-1.old-trial.imu", false},
        {"quennet-0aB1c2D3-1-trial.imu", false},
        {".unfinished-0a1b2c3d-trial.imu", false}, // what earlier runs named theirs: now a user's
        {".unfinished-drawings-2023", false},
        {"trial.imu.Xa81Qz", false},
    };
    for (ICase const& rCase : Cases)
    {
        EXPECT_EQ(IsTemporaryName(rCase.m_pName), rCase.m_bTemporary) << rCase.m_pName;
        // Reserved: every one of them, and the lock file besides.
        EXPECT_EQ(IsReservedName(rCase.m_pName),
                  rCase.m_bTemporary || std::string(rCase.m_pName) == ".quennet-0aB1c2D3.lock")
            << rCase.m_pName;
    }

    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    // A hint longer than a file name, cut in the middle of a two-byte character, and one with a slash.
    std::string longHint(250, 'a');
    longHint += "\xC3\xA9\xC3\xA9";
    std::set<std::string> made;
    std::vector<boost::filesystem::path> paths;
    for (std::string const& rHint :
         {std::string("trial.imu"), longHint, std::string("a/b.csv"), std::string("trial.imu")})
    {
        boost::filesystem::path path;
        int descriptor = -1;
        ASSERT_EQ(CreateTemporaryFile(directory.Path(), rHint, path, descriptor), ZEL::Result::Ok) << rHint;
        ::close(descriptor);
        std::string const Name = path.filename().string();
        EXPECT_TRUE(IsTemporaryName(Name)) << Name;
        EXPECT_EQ(path.parent_path(), directory.Path());
        EXPECT_LE(Name.size(), 255u - 16u) << "room is left for what SQLite appends";
        EXPECT_NE((static_cast<unsigned char>(Name.back()) & 0xC0), 0xC0u) << "no character is cut in two";
        EXPECT_TRUE(made.insert(Name).second) << "every name is new";
        paths.push_back(path);
    }
    std::set<std::string> names = Names(directory.Path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), IsLockName), 1) << "beside them, their lock file";
    for (auto it = names.begin(); it != names.end();)
        it = IsLockName(*it) ? names.erase(it) : std::next(it);
    EXPECT_EQ(names, made);
    for (boost::filesystem::path const& rPath : paths)
        RemoveTemporary(rPath);
    EXPECT_EQ(Names(directory.Path()), std::set<std::string>{}) << "the lock file goes with the last of them";
}

TEST(TemporaryFiles, EntriesAreMadeNewAndARenameReplacesALinkWithoutFollowingIt)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    boost::filesystem::path file;
    int descriptor = -1;
    ASSERT_EQ(CreateTemporaryFile(directory.Path(), "out.csv", file, descriptor), ZEL::Result::Ok);
    ASSERT_EQ(::write(descriptor, "new", 3), 3);
    ::close(descriptor);
    struct stat status = {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));

    boost::filesystem::path cache;
    ASSERT_EQ(CreateTemporaryDirectory(directory.Path(), "cache", cache), ZEL::Result::Ok);
    ASSERT_EQ(::lstat(cache.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    WriteText(cache / TemporaryContentName(cache, "a.bin"), "cached");

    // The final path is a link to a file outside: the link goes, the file it named stays as it was.
    WriteText(directory / "victim", "older");
    boost::filesystem::create_symlink(directory / "victim", directory / "out.csv");
    ASSERT_TRUE(RenameTemporary(file, directory / "out.csv"));
    ASSERT_EQ(::lstat((directory / "out.csv").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadText(directory / "out.csv"), "new");
    EXPECT_EQ(ReadText(directory / "victim"), "older");

    // A rename that cannot be made keeps the temporary; a removal takes it, a directory with its files.
    boost::filesystem::path kept;
    ASSERT_EQ(CreateTemporaryFile(directory.Path(), "x", kept, descriptor), ZEL::Result::Ok);
    ::close(descriptor);
    EXPECT_FALSE(RenameTemporary(kept, directory / "missing" / "x"));
    EXPECT_TRUE(boost::filesystem::exists(kept));
    RemoveTemporary(kept);
    RemoveTemporary(cache);
    EXPECT_EQ(Names(directory.Path()), (std::set<std::string>{"out.csv", "victim"}));

    // A directory that does not exist: the failure and its errno.
    errno = 0;
    EXPECT_EQ(CreateTemporaryFile(directory / "missing", "x", kept, descriptor), ZEL::Result::FileNotFound);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(descriptor, -1);
}

// A second name keeps what stood at a path, a file or a link (the link itself, not what it names), through a rename
// over the path, until it is renamed back; it is live meanwhile, so no clean-up takes it.
TEST(TemporaryFiles, ASecondNameKeepsAnEntryThroughARenameOverIt)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    boost::filesystem::path const Dir = directory.Path();
    WriteText(Dir / "outside", "not an output");
    WriteText(Dir / "out.csv", "older");
    boost::filesystem::create_symlink(Dir / "outside", Dir / "link.csv");
    for (char const* pName : {"out.csv", "link.csv"})
    {
        boost::filesystem::path const Final = Dir / pName;
        boost::filesystem::path second;
        ASSERT_EQ(LinkTemporary(Final, second), ZEL::Result::Ok) << pName;
        EXPECT_TRUE(IsTemporaryName(second.filename().string()));
        EXPECT_EQ(second.parent_path(), Dir);
        MakeDayOld(second);
        boost::filesystem::path file;
        int descriptor = -1;
        ASSERT_EQ(CreateTemporaryFile(Dir, pName, file, descriptor), ZEL::Result::Ok);
        ASSERT_EQ(::write(descriptor, "new", 3), 3);
        ::close(descriptor);
        ASSERT_TRUE(RenameTemporary(file, Final));
        EXPECT_EQ(ReadText(Final), "new");
        EXPECT_EQ(RemoveStaleTemporaries(Dir), 0u) << "a live second name stays";
        ASSERT_TRUE(RenameTemporary(second, Final));
    }
    EXPECT_EQ(ReadText(Dir / "out.csv"), "older");
    EXPECT_EQ(boost::filesystem::read_symlink(Dir / "link.csv"), Dir / "outside");
    EXPECT_EQ(ReadText(Dir / "outside"), "not an output");
    EXPECT_EQ(Names(Dir), (std::set<std::string>{"link.csv", "out.csv", "outside"}));

    boost::filesystem::path none;
    errno = 0;
    EXPECT_EQ(LinkTemporary(Dir / "missing", none), ZEL::Result::FileNotFound);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Names(Dir), (std::set<std::string>{"link.csv", "out.csv", "outside"}));
}

// A day-old directory as a killed process, a user and live processes left it: what the clean-up takes and keeps.
TEST(TemporaryFiles, OnlyWhatAnEndedProcessMadeIsRemoved)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    boost::filesystem::path const Dir = directory.Path();
    // A user's files, some under the pattern earlier runs used for their temporaries.
    boost::filesystem::create_directories(Dir / ".unfinished-drawings-2023" / "sketches");
    WriteText(Dir / ".unfinished-drawings-2023" / "plan.svg", "drawing");
    WriteText(Dir / ".unfinished-drawings-2023" / "sketches" / "a.png", "sketch");
    WriteText(Dir / ".unfinished-business-plan.odt", "plan");
    WriteText(Dir / ".unfinished-0a1b2c3d-trial.imu", "a file of the user's");
    boost::filesystem::create_directory(Dir / ".unfinished-0a1b2c3d-notes");
    WriteText(Dir / ".unfinished-0a1b2c3d-notes" / "todo.txt", "in a directory with another beside it");
    boost::filesystem::create_directory(Dir / ".unfinished-0a1b2c3d-notes" / "old");
    WriteText(Dir / "kept.csv", "older, still at its path");
    WriteText(Dir / "replaced.csv", "new, renamed over the older file by a commit that was killed");
    // Left by a killed process, whose lock file nobody holds: its files, an SQLite journal beside one, a cache
    // directory of its own, and one into which something else was put; what it never makes (a link, a pipe); and
    // second names, one of the file still at its path, one of a file that was replaced.
    std::string const Dead = ".quennet-Dead0001";
    WriteText(Dir / (Dead + ".lock"), "");
    WriteText(Dir / (Dead + "-1-trial.imu"), "partial");
    WriteText(Dir / (Dead + "-1-trial.imu-journal"), "journal");
    boost::filesystem::create_directory(Dir / (Dead + "-2-uuid.cache"));
    WriteText(Dir / (Dead + "-2-uuid.cache") / (Dead + "-2-3.lowg-accel.bin"), "samples");
    boost::filesystem::create_directory(Dir / (Dead + "-3-uuid.cache"));
    WriteText(Dir / (Dead + "-3-uuid.cache") / (Dead + "-3-3.lowg-accel.bin"), "samples");
    WriteText(Dir / (Dead + "-3-uuid.cache") / "photo.jpg", "put there by someone else");
    boost::filesystem::create_symlink(Dir / "kept.csv", Dir / (Dead + "-4-link"));
    ASSERT_EQ(::mkfifo((Dir / (Dead + "-5-pipe")).c_str(), 0600), 0);
    boost::filesystem::create_hard_link(Dir / "kept.csv", Dir / (Dead + "-6.older-kept.csv"));
    WriteText(Dir / (Dead + "-7.older-replaced.csv"), "older, its only copy");
    // The same for final names too long to be carried whole in a second name.
    std::string const Long(220, 'L');
    std::string const LongKept = UtilsFileSystem::Detail::TemporaryName("Dead0001", 8, false, Long + ".imu");
    std::string const LongReplaced = UtilsFileSystem::Detail::TemporaryName("Dead0001", 9, false, Long + ".csv");
    ASSERT_LT(LongKept.size(), Dead.size() + 8 + Long.size());
    WriteText(Dir / (Long + ".imu"), "older, still at its long path");
    boost::filesystem::create_hard_link(Dir / (Long + ".imu"), Dir / LongKept);
    WriteText(Dir / LongReplaced, "older, its only copy under a cut name");
    // Left by a process whose lock file went already.
    WriteText(Dir / ".quennet-Gone0002-1-a.csv", "partial");
    // Written by a live process: its lock is held (by another open file description, as another process would).
    WriteText(Dir / ".quennet-Live0003.lock", "");
    WriteText(Dir / ".quennet-Live0003-1-live.csv", "being written");
    int const Held = ::open((Dir / ".quennet-Live0003.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Held, 0);
    ASSERT_EQ(::flock(Held, LOCK_EX | LOCK_NB), 0);
    // Made by this process and still live.
    boost::filesystem::path live;
    int descriptor = -1;
    ASSERT_EQ(CreateTemporaryFile(Dir, "mine.csv", live, descriptor), ZEL::Result::Ok);
    ::close(descriptor);
    std::set<std::string> const Planted = Names(Dir);
    for (std::string const& rName : Planted)
        MakeDayOld(Dir / rName);

    std::set<std::string> const Removed = {Dead + ".lock",
                                           Dead + "-1-trial.imu",
                                           Dead + "-1-trial.imu-journal",
                                           Dead + "-2-uuid.cache",
                                           Dead + "-6.older-kept.csv",
                                           LongKept,
                                           ".quennet-Gone0002-1-a.csv"};
    EXPECT_EQ(RemoveStaleTemporaries(Dir), Removed.size());
    std::set<std::string> left;
    for (std::string const& rName : Planted)
    {
        if (Removed.count(rName) == 0)
            left.insert(rName);
    }
    EXPECT_EQ(Names(Dir), left);
    EXPECT_EQ(ReadText(Dir / ".unfinished-drawings-2023" / "plan.svg"), "drawing");
    EXPECT_EQ(ReadText(Dir / ".unfinished-drawings-2023" / "sketches" / "a.png"), "sketch");
    EXPECT_EQ(ReadText(Dir / ".unfinished-0a1b2c3d-notes" / "todo.txt"), "in a directory with another beside it");
    EXPECT_EQ(Names(Dir / (Dead + "-3-uuid.cache")), (std::set<std::string>{Dead + "-3-3.lowg-accel.bin", "photo.jpg"}))
        << "a directory holding anything else stays whole";
    EXPECT_EQ(ReadText(Dir / "kept.csv"), "older, still at its path");
    EXPECT_EQ(ReadText(Dir / (Dead + "-7.older-replaced.csv")), "older, its only copy");
    EXPECT_EQ(ReadText(Dir / (Long + ".imu")), "older, still at its long path");
    EXPECT_EQ(ReadText(Dir / LongReplaced), "older, its only copy under a cut name");
    EXPECT_EQ(RemoveStaleTemporaries(Dir), 0u);
    EXPECT_EQ(RemoveStaleTemporaries(Dir / "missing"), 0u);

    // The live process ends: its leftovers and lock file go now.
    ::close(Held);
    EXPECT_EQ(RemoveStaleTemporaries(Dir), 2u);
    EXPECT_FALSE(boost::filesystem::exists(Dir / ".quennet-Live0003-1-live.csv"));
    EXPECT_FALSE(boost::filesystem::exists(Dir / ".quennet-Live0003.lock"));
    // Once this process's last entry went, its name is an ended process's too.
    RemoveTemporary(live);
    WriteText(live, "left behind");
    EXPECT_EQ(RemoveStaleTemporaries(Dir), 1u);
    EXPECT_FALSE(boost::filesystem::exists(live));
    EXPECT_EQ(Names(Dir).count(live.filename().string()), 0u);
}

// Another process writing into the same directory, with the real calls: its temporary, however old, stays while
// it runs, and goes once it ended.
TEST(TemporaryFiles, AnotherProcessesLiveTemporaryStaysUntilItEnds)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    boost::filesystem::path const Dir = directory.Path();
    // The child makes a temporary, says so on one pipe, and ends when the other closes (at the latest with this
    // process).
    boost::filesystem::create_directory(Dir / "a");
    boost::filesystem::create_directory(Dir / "b");
    int made[2] = {-1, -1};
    int stop[2] = {-1, -1};
    ASSERT_EQ(::pipe(made), 0);
    ASSERT_EQ(::pipe(stop), 0);
    pid_t const Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
    {
        ::close(made[0]);
        ::close(stop[1]);
        char answer = 'y';
        for (char const* pSub : {"a", "b"})
        {
            boost::filesystem::path path;
            int descriptor = -1;
            answer = CreateTemporaryFile(Dir / pSub, "trial.csv", path, descriptor) == ZEL::Result::Ok ? answer : 'n';
            ::close(descriptor);
        }
        char const Made = answer;
        ssize_t const Written = ::write(made[1], &Made, 1);
        char ignored = 0;
        ssize_t const Read = ::read(stop[0], &ignored, 1);
        ::_exit(Written == 1 && Read == 0 ? 0 : 1);
    }
    ::close(made[1]);
    ::close(stop[0]);
    auto const EndChild = [&stop, Child] {
        ::close(std::exchange(stop[1], -1));
        int status = -1;
        return ::waitpid(Child, &status, 0) == Child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    char result = 0;
    bool const bMade = ::read(made[0], &result, 1) == 1 && result == 'y';
    ::close(made[0]);
    // In each directory, the temporary and its lock file (in the second, a link to the first one's).
    std::set<std::string> const Live[2] = {Names(Dir / "a"), Names(Dir / "b")};
    std::size_t removedWhileLive = 0;
    for (char const* pSub : {"b", "a"})
    {
        for (std::string const& rName : Names(Dir / pSub))
            MakeDayOld(Dir / pSub / rName);
        removedWhileLive += RemoveStaleTemporaries(Dir / pSub);
    }
    std::set<std::string> const LeftWhileLive[2] = {Names(Dir / "a"), Names(Dir / "b")};
    ASSERT_TRUE(EndChild());
    ASSERT_TRUE(bMade);
    for (std::set<std::string> const& rLive : Live)
        ASSERT_EQ(rLive.size(), 2u);
    EXPECT_EQ(removedWhileLive, 0u);
    EXPECT_EQ(LeftWhileLive[0], Live[0]);
    EXPECT_EQ(LeftWhileLive[1], Live[1]);

    for (char const* pSub : {"b", "a"})
    {
        EXPECT_EQ(RemoveStaleTemporaries(Dir / pSub), 2u) << pSub;
        EXPECT_EQ(Names(Dir / pSub), std::set<std::string>{}) << pSub;
    }
}

// However many temporaries live at once in however many directories (a download keeps all of its files until its
// commit, those of each region in a directory of its own), the lock costs one descriptor: each directory gets a
// lock file, all of them links of one, and each goes with its directory's last temporary.
TEST(TemporaryFiles, OneLockDescriptorWhateverTheTemporariesAndDirectories)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    std::size_t const Open = OpenDescriptors();
    std::vector<boost::filesystem::path> temporaries;
    for (int region = 0; region < 300; ++region)
    {
        boost::filesystem::path const Region = directory / ("r" + std::to_string(region)).c_str();
        boost::filesystem::create_directory(Region);
        for (int file = 0; file < 5; ++file)
        {
            int descriptor = -1;
            temporaries.emplace_back();
            ASSERT_EQ(CreateTemporaryFile(Region, "region.csv", temporaries.back(), descriptor), ZEL::Result::Ok);
            ::close(descriptor);
        }
    }
    EXPECT_EQ(OpenDescriptors(), Open + 1);
    std::set<ino_t> lockFiles;
    for (int region = 0; region < 300; ++region)
    {
        boost::filesystem::path const Region = directory / ("r" + std::to_string(region)).c_str();
        std::set<std::string> const InRegion = Names(Region);
        ASSERT_EQ(InRegion.size(), 6u);
        ASSERT_EQ(std::count_if(InRegion.begin(), InRegion.end(), IsLockName), 1);
        for (std::string const& rName : InRegion)
        {
            struct stat status = {};
            if (IsLockName(rName) && ::stat((Region / rName).c_str(), &status) == 0)
                lockFiles.insert(status.st_ino);
        }
    }
    EXPECT_EQ(lockFiles.size(), 1u) << "links of one file";
    for (boost::filesystem::path const& rPath : temporaries)
        RemoveTemporary(rPath);
    EXPECT_EQ(OpenDescriptors(), Open);
    for (int region = 0; region < 300; ++region)
        EXPECT_EQ(Names(directory / ("r" + std::to_string(region)).c_str()), std::set<std::string>{});
}

// What the end of a process does (RemoveMadeTemporaries), run in a child process since it holds for the rest of a
// process: 0 when all of it held, else 1 with each check that failed named on the standard error.
int EndOfProcess(boost::filesystem::path const& i_rDir)
{
    auto const Check = [](bool i_bHeld, char const* i_pWhat) {
        if (!i_bHeld)
            std::fprintf(stderr, "failed: %s\n", i_pWhat);
        return i_bHeld ? 0 : 1;
    };
    int failed = 0;
    // A thread still writing a file and its cache directory, and a commit under way: an older file kept under a
    // second name while a new one took its place.
    boost::filesystem::path file;
    int descriptor = -1;
    failed |= Check(CreateTemporaryFile(i_rDir, "out.csv", file, descriptor) == ZEL::Result::Ok, "a file made");
    ::close(descriptor);
    boost::filesystem::path cache;
    failed |= Check(CreateTemporaryDirectory(i_rDir, "uuid.cache", cache) == ZEL::Result::Ok, "a directory made");
    WriteText(cache / TemporaryContentName(cache, "1.lowg-accel.bin"), "samples");
    WriteText(i_rDir / "older.csv", "older");
    boost::filesystem::path second;
    failed |= Check(LinkTemporary(i_rDir / "older.csv", second) == ZEL::Result::Ok, "a second name given");
    boost::filesystem::path replacement;
    failed |= Check(CreateTemporaryFile(i_rDir, "older.csv", replacement, descriptor) == ZEL::Result::Ok, "made");
    ::close(descriptor);
    failed |= Check(RenameTemporary(replacement, i_rDir / "older.csv"), "the new file in place");

    failed |= Check(RemoveMadeTemporaries() == 2, "two entries removed");
    std::set<std::string> left = Names(i_rDir);
    failed |= Check(left.erase("older.csv") == 1 && left.erase(second.filename().string()) == 1 && left.size() == 1 &&
                        IsLockName(*left.begin()),
                    "the file and the directory went, the second name and the directory's lock stayed");
    errno = 0;
    failed |= Check(!RenameTemporary(file, i_rDir / "out.csv") && errno == ECANCELED, "no final name given");
    boost::filesystem::path late;
    errno = 0;
    failed |= Check(CreateTemporaryFile(i_rDir, "late.csv", late, descriptor) != ZEL::Result::Ok &&
                        errno == ECANCELED && descriptor == -1,
                    "no file made afterwards");
    failed |= Check(CreateTemporaryDirectory(i_rDir, "late.cache", late) != ZEL::Result::Ok, "no directory made");
    failed |= Check(RenameTemporary(second, i_rDir / "older.csv") && ReadText(i_rDir / "older.csv") == "older",
                    "the older file put back");
    failed |= Check(Names(i_rDir) == std::set<std::string>{"older.csv"}, "nothing else left");
    return failed;
}

// At the end of a process whose threads may still run, every file and directory it made goes, and none can be made
// or given a final name any more; a second name stays, so that a commit under way can still put an older file back.
TEST(TemporaryFiles, TheProcessEndRemovesWhatItMadeAndPublishesNothingMore)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    // A child that runs this test alone: the temporaries of the other tests are not this one's.
    std::string const Style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(EndOfProcess(directory.Path())), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, Style);
}
} // namespace
