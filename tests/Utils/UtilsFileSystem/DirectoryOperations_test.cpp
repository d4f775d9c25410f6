/*
 * Checks the listing, walking, creating and probing of directories against a real tree that is
 * built afresh for each test. The fixture lays out files with mixed-case extensions, nested
 * directories and two symbolic links under one root. Listing tests turn the returned paths into
 * sorted names relative to that root, so the expected lists do not depend on walk order. Walk
 * tests count the calls of a callback and compare result codes. Tests that match log text create
 * their recorder before the call whose lines they look for.
 */
#include "Utils/UtilsFileSystem/DirectoryOperations.h"

#include "TempDirectory.h"
#include "TestObservers.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::VLogRecorder;
using UtilsFileSystemTest::VTempDirectory;
namespace fs = boost::filesystem;

namespace
{
// Calls without this flag stay at the top level of the directory they are given.
constexpr TDirectoryOperationFlags Recursive{EDirectoryOperationFlag::ERecursive};

// The parent directory must exist, since the stream creates just the file. The temporary stream is
// closed at the end of the statement, so the file is complete when Touch returns.
void Touch(fs::path const& i_rPath)
{
    std::ofstream(i_rPath.string()) << "x";
}

// Names relative to the root, sorted (walk order is the operating system's).
std::vector<std::string> Relative(fs::path const& i_rRoot, TPaths const& i_rFiles)
{
    std::vector<std::string> Names;
    for (fs::path const& rFile : i_rFiles)
    {
        // Works on the path text alone, so link.txt keeps its own name instead of turning into
        // a.txt, and the separators are forward slashes.
        Names.push_back(rFile.lexically_relative(i_rRoot).generic_string());
    }
    // Expected lists must be in byte order: "dir/d.txt" precedes "dir/deeper/e.Dat" because '.'
    // sorts before 'e'. Duplicates are kept.
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Matches anywhere in a line, so a test can give just the start of a message whose end is the
// system's own error text.
size_t CountContaining(std::vector<std::string> const& i_rLines, std::string const& i_rText)
{
    return static_cast<size_t>(std::count_if(i_rLines.begin(), i_rLines.end(), [&](std::string const& rLine)
                                             { return rLine.find(i_rText) != std::string::npos; }));
}

// root: a.txt, b.TXT, c.dat, link.txt -> a.txt, dir/ (d.txt, deeper/e.Dat), dirlink -> dir (a directory: skipped)
class DirectoryOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // directory.
        ASSERT_TRUE(m_Temp.IsValid());
        m_Root = m_Temp / "root";
        fs::create_directories(m_Root / "dir" / "deeper");
        Touch(m_Root / "a.txt");
        Touch(m_Root / "b.TXT");
        Touch(m_Root / "c.dat");
        Touch(m_Root / "dir" / "d.txt");
        Touch(m_Root / "dir" / "deeper" / "e.Dat");
        // Both links point back into the tree. Following dirlink would list d.txt and e.Dat a
        // second time, which the recursive expectations would catch.
        fs::create_symlink(m_Root / "a.txt", m_Root / "link.txt");
        fs::create_directory_symlink(m_Root / "dir", m_Root / "dirlink");
    }

    VTempDirectory m_Temp;
    // Lies one level below m_Temp, so paths such as "missing" or "two" can sit beside the tree
    // without showing up in its listings.
    fs::path m_Root;
};
} // namespace

TEST_F(DirectoryOperations, ListsRegularFilesOfTheTopLevelOrTheWholeTree)
{
    EXPECT_EQ(Relative(m_Root, ListFiles(m_Root)),
              (std::vector<std::string>{"a.txt", "b.TXT", "c.dat", "link.txt"}));
    // The recursive walk descends into real directories, not into the linked one.
    EXPECT_EQ(Relative(m_Root, ListFiles(m_Root, Recursive)),
              (std::vector<std::string>{"a.txt", "b.TXT", "c.dat", "dir/d.txt", "dir/deeper/e.Dat", "link.txt"}));
}

TEST_F(DirectoryOperations, FiltersByExtensionIgnoringCaseAndByPredicate)
{
    EXPECT_EQ(Relative(m_Root, ListFiles(m_Root, TPaths{".TXT"}, Recursive)),
              (std::vector<std::string>{"a.txt", "b.TXT", "dir/d.txt", "link.txt"}));
    EXPECT_EQ(Relative(m_Root, ListFiles(m_Root, TPaths{".dat"}, Recursive)),
              (std::vector<std::string>{"c.dat", "dir/deeper/e.Dat"}));
    // An entry listed twice yields the file twice; an empty list lists everything.
    EXPECT_EQ(Relative(m_Root, ListFiles(m_Root, TPaths{".dat", ".DAT"})), (std::vector<std::string>{"c.dat", "c.dat"}));
    // The four are a.txt, b.TXT, c.dat and link.txt, as in the unfiltered top-level listing.
    EXPECT_EQ(ListFiles(m_Root, TPaths{}).size(), 4u);
    EXPECT_TRUE(ListFiles(m_Root, TPaths{".csv"}, Recursive).empty());

    // The predicate receives a path with its directories, hence filename(). The directories dir
    // and deeper also start with 'd' but are not part of the result.
    TFilePredicate const StartsWithD = [](fs::path const& i_rFile) { return i_rFile.filename().string()[0] == 'd'; };
    EXPECT_EQ(Relative(m_Root, ListFiles(m_Root, StartsWithD, Recursive)), (std::vector<std::string>{"dir/d.txt"}));
}

TEST_F(DirectoryOperations, SeveralRootsAreListedInTurnAndAMissingOneAddsNothing)
{
    // dir yields two files, the missing root none, and deeper yields e.Dat again, which makes
    // three: overlapping roots are not merged.
    TPaths const Files = ListFiles(TPaths{m_Root / "dir", m_Temp / "missing", m_Root / "dir" / "deeper"}, Recursive);
    ASSERT_EQ(Files.size(), 3u);
    EXPECT_EQ(Files[2], m_Root / "dir" / "deeper" / "e.Dat"); // the second root's files come last
    // The first two come from a single walk in unknown order, so they are compared sorted.
    EXPECT_EQ(Relative(m_Root, TPaths(Files.begin(), Files.begin() + 2)),
              (std::vector<std::string>{"dir/d.txt", "dir/deeper/e.Dat"}));
}

TEST_F(DirectoryOperations, WalkResults)
{
    int Calls = 0;
    // Returns true for calls 1 and 2 and false for call 3, which stops the walk with three of the
    // six files visited. OkButPartial tells this apart from a complete walk.
    TFileCallback const StopAtThird = [&Calls](fs::path const&) { return ++Calls < 3; };
    EXPECT_EQ(ForEachFile(m_Root, StopAtThird, Recursive), ZEL::Result::OkButPartial);
    EXPECT_EQ(Calls, 3);

    Calls = 0;
    // True on each call, because the count is at least 1 after the increment, so the callback does
    // not cut the walk short.
    TFileCallback const Count = [&Calls](fs::path const&) { return ++Calls > 0; };
    EXPECT_EQ(ForEachFile(m_Root, TPaths{".dat"}, Count, Recursive), ZEL::Result::Ok);
    EXPECT_EQ(Calls, 2);
    EXPECT_EQ(ForEachFile(m_Temp / "missing", Count), ZEL::Result::FileNotFound);
    EXPECT_EQ(ForEachFile(m_Root / "a.txt", Count, Recursive), ZEL::Result::NotPermitted);
    // Still the two .dat files: neither the missing root nor the plain file given as root led to a
    // callback.
    EXPECT_EQ(Calls, 2);
}

TEST_F(DirectoryOperations, AnUnreadableSubdirectoryEndsTheWalkWithAFailure)
{
    if (::geteuid() == 0)
    {
        GTEST_SKIP() << "permissions do not bind root";
    }
    fs::path const Locked = m_Root / "dir" / "locked";
    fs::create_directory(Locked);
    Touch(Locked / "f.txt");
    fs::permissions(Locked, fs::no_perms);
    VLogRecorder Log;
    TFileCallback const Any = [](fs::path const&) { return true; };
    // An unreadable starting directory gives NotPermitted, while the same directory met during a
    // walk from above gives FileIOFailure and a log line naming the root of the walk.
    EXPECT_EQ(ForEachFile(Locked, Any), ZEL::Result::NotPermitted);
    EXPECT_EQ(ForEachFile(m_Root, Any, Recursive), ZEL::Result::FileIOFailure);
    EXPECT_EQ(CountContaining(Log.Lines(), "2:System -> Failed operation on files in [" + m_Root.string() + "]"), 1u);
    // An ordinary user cannot empty a directory without these rights, so they are restored to let
    // the tree be deleted.
    fs::permissions(Locked, fs::owner_all);
}

// The same failure as root, whom permissions do not bind: a subdirectory listed but removed before the walk
// descends into it. Of two subdirectories with a file each, the first file's callback removes the other one,
// which the listing of the root (read in one go) still holds.
TEST_F(DirectoryOperations, ASubdirectoryGoneBeforeTheDescentEndsTheWalkWithAFailure)
{
    fs::path const Root = m_Temp / "two";
    for (char const* pName : {"first", "second"})
    {
        fs::create_directories(Root / pName);
        Touch(Root / pName / "f.txt");
    }
    VLogRecorder Log;
    std::vector<fs::path> Visited;
    TFileCallback const RemoveTheOther = [&](fs::path const& i_rFile) {
        Visited.push_back(i_rFile);
        // Either subdirectory may come first, so the one to remove is worked out from the one
        // being visited.
        fs::remove_all(Root / (i_rFile.parent_path().filename() == "first" ? "second" : "first"));
        // Asks for the walk to go on, so its end is due to the failed descent and not to the
        // callback.
        return true;
    };
    EXPECT_EQ(ForEachFile(Root, RemoveTheOther, Recursive), ZEL::Result::FileIOFailure);
    EXPECT_EQ(Visited.size(), 1u);
    EXPECT_EQ(CountContaining(Log.Lines(), "2:System -> Failed operation on files in [" + Root.string() + "]"), 1u);
}

TEST_F(DirectoryOperations, EnsureDirectoryExists)
{
    VLogRecorder Log;
    fs::path const Nested = m_Temp / "new" / "deeper" / "deepest";
    EXPECT_EQ(EnsureDirectoryExists(Nested), ZEL::Result::Ok);
    EXPECT_TRUE(fs::is_directory(Nested));
    EXPECT_EQ(EnsureDirectoryExists(Nested), ZEL::Result::Ok); // already there: nothing logged
    // Exactly one line after two calls: the second call found the directory and added none.
    EXPECT_EQ(CountContaining(Log.Lines(), "4:System -> Created directory: \"" + Nested.string() + "\""), 1u);

    // Something other than a directory at the path, or on the way to it, is a failure.
    for (fs::path const& rPath : {m_Root / "a.txt", m_Root / "a.txt" / "sub"})
    {
        EXPECT_EQ(EnsureDirectoryExists(rPath), ZEL::Result::Failed) << rPath;
        // The closing quote in the searched text keeps the two paths apart: the message for
        // a.txt/sub does not match the one for a.txt.
        EXPECT_EQ(CountContaining(Log.Lines(), "2:System -> Unable to create path \"" + rPath.string() + "\": "), 1u);
    }
    EXPECT_TRUE(fs::is_regular_file(m_Root / "a.txt"));
    EXPECT_EQ(EnsureDirectoryExists(m_Root / "dirlink"), ZEL::Result::Ok); // a link to a directory will do
}

TEST_F(DirectoryOperations, DirectoryExists)
{
    EXPECT_EQ(DirectoryExists(m_Root / "dir"), ZEL::Result::Ok);
    EXPECT_EQ(DirectoryExists(m_Root / "dirlink"), ZEL::Result::Ok);
    // A plain file and a missing path give the same NotFound, so the result does not tell them
    // apart.
    EXPECT_EQ(DirectoryExists(m_Root / "a.txt"), ZEL::Result::NotFound);
    EXPECT_EQ(DirectoryExists(m_Temp / "missing"), ZEL::Result::NotFound);
}
