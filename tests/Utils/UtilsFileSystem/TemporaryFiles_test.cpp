// Temporary files beside the files they serve: the one name pattern, files and directories made new, the rename
// onto a final path (a link there replaced, never followed), second names that keep an entry through a rename over
// it, the clean-up of what an earlier process left, and the removal at the process's end of what it still holds.
#include "Utils/UtilsFileSystem/TemporaryFiles.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::ReadText;
using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::WriteText;

namespace
{
// Dates the entry (not following a link) to 2001, long before this process started.
void MakeOld(boost::filesystem::path const& i_rPath)
{
    timeval const Times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::lutimes(i_rPath.c_str(), Times), 0) << i_rPath;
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
        {".unfinished-0a1b2c3d-trial.imu", true},
        {".unfinished-zzzzzzzz-x", true},
        {".unfinished-0a1b2c3d-", true}, // an empty hint
        {".unfinished-0a1b2c3-trial.imu", false},
        {".unfinished-0A1B2C3D-trial.imu", false},
        {".unfinished-0a1b2c3d_trial.imu", false},
        {"unfinished-0a1b2c3d-trial.imu", false},
        {"trial.imu.Xa81Qz", false},
        {".unfinished-short-x", false},
    };
    for (ICase const& rCase : Cases)
        EXPECT_EQ(IsTemporaryName(rCase.m_pName), rCase.m_bTemporary) << rCase.m_pName;

    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    // A hint longer than a file name, cut in the middle of a two-byte character, and one with a slash.
    std::string longHint(250, 'a');
    longHint += "\xC3\xA9\xC3\xA9";
    std::set<std::string> made;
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
    }
    EXPECT_EQ(Names(directory.Path()), made);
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
    WriteText(cache / "a.bin", "cached");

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
        MakeOld(second);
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

TEST(TemporaryFiles, OnlyWhatEarlierProcessesLeftUnderThePatternIsRemoved)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    boost::filesystem::path const Dir = directory.Path();
    // Left by an earlier process: a file, a link (a second name it gave a link at an output path), and a directory
    // of files.
    WriteText(Dir / ".unfinished-0a1b2c3d-trial.imu", "partial");
    WriteText(Dir / ".unfinished-0a1b2c3d-trial.imu-journal", "journal");
    boost::filesystem::create_directory(Dir / ".unfinished-9z8y7x6w-uuid.cache");
    WriteText(Dir / ".unfinished-9z8y7x6w-uuid.cache" / "uuid.1.cache.lowg-accel.bin", "samples");
    // Kept: other names, a pipe under the pattern, and a file changed since this process started.
    WriteText(Dir / "trial.imu", "complete");
    WriteText(Dir / "trial.imu.Xa81Qz", "an older kind of temporary");
    WriteText(Dir / ".unfinished-short-x", "not the pattern");
    boost::filesystem::create_symlink(Dir / "trial.imu", Dir / ".unfinished-11111111-link");
    ASSERT_EQ(::mkfifo((Dir / ".unfinished-22222222-pipe").c_str(), 0600), 0);
    WriteText(Dir / ".unfinished-33333333-recent", "written by a process running now");
    // Made by this process and still live, however old it looks.
    boost::filesystem::path live;
    int descriptor = -1;
    ASSERT_EQ(CreateTemporaryFile(Dir, "live.csv", live, descriptor), ZEL::Result::Ok);
    ::close(descriptor);
    for (char const* pName : {".unfinished-0a1b2c3d-trial.imu", ".unfinished-0a1b2c3d-trial.imu-journal",
                              ".unfinished-9z8y7x6w-uuid.cache/uuid.1.cache.lowg-accel.bin",
                              ".unfinished-9z8y7x6w-uuid.cache", "trial.imu", "trial.imu.Xa81Qz", ".unfinished-short-x",
                              ".unfinished-11111111-link", ".unfinished-22222222-pipe"})
        MakeOld(Dir / pName);
    MakeOld(live);

    EXPECT_EQ(RemoveStaleTemporaries(Dir), 4u);
    EXPECT_EQ(Names(Dir), (std::set<std::string>{"trial.imu", "trial.imu.Xa81Qz", ".unfinished-short-x",
                                                 ".unfinished-22222222-pipe", ".unfinished-33333333-recent",
                                                 live.filename().string()}));
    EXPECT_EQ(ReadText(Dir / "trial.imu"), "complete") << "the link went, not the file it named";
    EXPECT_EQ(RemoveStaleTemporaries(Dir), 0u);
    EXPECT_EQ(RemoveStaleTemporaries(Dir / "missing"), 0u);

    // Once renamed or removed, a name is forgotten: an old file under it is stale again.
    RemoveTemporary(live);
    WriteText(live, "left behind");
    MakeOld(live);
    EXPECT_EQ(RemoveStaleTemporaries(Dir), 1u);
    EXPECT_FALSE(boost::filesystem::exists(live));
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
    WriteText(cache / "uuid.1.cache.lowg-accel.bin", "samples");
    WriteText(i_rDir / "older.csv", "older");
    boost::filesystem::path second;
    failed |= Check(LinkTemporary(i_rDir / "older.csv", second) == ZEL::Result::Ok, "a second name given");
    boost::filesystem::path replacement;
    failed |= Check(CreateTemporaryFile(i_rDir, "older.csv", replacement, descriptor) == ZEL::Result::Ok, "made");
    ::close(descriptor);
    failed |= Check(RenameTemporary(replacement, i_rDir / "older.csv"), "the new file in place");

    failed |= Check(RemoveMadeTemporaries() == 2, "two entries removed");
    failed |= Check(Names(i_rDir) == std::set<std::string>{"older.csv", second.filename().string()},
                    "the file and the directory went, the second name stayed");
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
