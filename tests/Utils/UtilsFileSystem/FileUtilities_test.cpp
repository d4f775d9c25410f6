/*
 * Checks the helpers for text replacement, log categories, file removal, private temporary
 * directories, existence queries and standard streams. Tests that touch the disk work inside a
 * temporary directory of their own from the fixture, and compare both the returned result and what
 * is left on disk. Where an outcome must also be logged, a recorder is created before the call and
 * its lines are compared afterwards. $TMPDIR belongs to the whole process, so it is changed only
 * through a guard object that puts it back.
 */
#include "Utils/UtilsFileSystem/FileOperations.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"
#include "Utils/UtilsFileSystem/PrivateTemporaryDirectory.h"
#include "Utils/UtilsFileSystem/StandardStreams.h"
#include "Utils/UtilsFileSystem/StringReplace.h"

#include "TempDirectory.h"
#include "TestObservers.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <cstdlib>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::VLogRecorder;
using UtilsFileSystemTest::VRecordingAssertHandler;
using UtilsFileSystemTest::VSystemDebugLevel;
using UtilsFileSystemTest::VTempDirectory;

namespace
{
// Sets $TMPDIR while it lives and then gives it back its earlier value (or none), also when a test returns early.
class VTemporaryDirectoryVariable
{
public:
    VTemporaryDirectoryVariable()
    {
        // The text is copied into m_Old because a later setenv may invalidate the pointer that
        // getenv returned. The flag is kept apart since an unset variable and an empty one are
        // different states.
        char const* const pOld = std::getenv("TMPDIR");
        m_bHadOld = pOld != nullptr;
        m_Old = m_bHadOld ? pOld : "";
    }
    ~VTemporaryDirectoryVariable()
    {
        if (m_bHadOld)
            ::setenv("TMPDIR", m_Old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // A copy would restore the variable a second time, possibly in the middle of another guard's
    // life.
    VTemporaryDirectoryVariable(VTemporaryDirectoryVariable const&) = delete;
    VTemporaryDirectoryVariable& operator=(VTemporaryDirectoryVariable const&) = delete;
    // May be called repeatedly; the value to restore remains the one found at construction.
    void Set(std::string const& i_rPath) { ::setenv("TMPDIR", i_rPath.c_str(), 1); }

private:
    bool m_bHadOld = false;
    // Has meaning only while m_bHadOld is true.
    std::string m_Old;
};
} // namespace

TEST(StringReplace, ReplacesLeftToRightAndResumesAfterTheInsertedValue)
{
    struct VCase
    {
        char const* m_pText;
        char const* m_pPattern;
        char const* m_pValue;
        // The number of replacements made, which Replace returns.
        std::size_t m_Count;
        char const* m_pResult;
    };
    // The "aab" row pins the resume point. Replacing "ab" at index 1 gives "ab", and the search
    // goes on behind the inserted "b", so the count is 1. Starting again from the front would
    // match the newly formed "ab" and end with "b" and a count of 2.
    VCase const Cases[] = {
        {"{A}-{A}", "{A}", "x", 2, "x-x"},
        {"no token", "{A}", "x", 0, "no token"},
        {"aab", "ab", "b", 1, "ab"},
        {"{A}.csv", "{A}", "<{A}>", 1, "<{A}>.csv"}, // a value holding its own token ends
        {"{A}{A}", "{A}", "", 2, ""},
        {"text", "", "x", 0, "text"}, // an empty pattern replaces nothing
        {"", "{A}", "x", 0, ""},
    };
    for (VCase const& rCase : Cases)
    {
        std::string Text = rCase.m_pText;
        EXPECT_EQ(Replace(Text, rCase.m_pPattern, rCase.m_pValue), rCase.m_Count) << rCase.m_pText;
        EXPECT_EQ(Text, rCase.m_pResult);
    }
    std::string Once = "{A}-{A}";
    EXPECT_TRUE(ReplaceOnce(Once, "{A}", "x"));
    EXPECT_EQ(Once, "x-{A}");
    // When the pattern is absent or empty the result is false and the text stays as it was,
    // checked once for both calls below.
    EXPECT_FALSE(ReplaceOnce(Once, "{B}", "x"));
    EXPECT_FALSE(ReplaceOnce(Once, "", "x"));
    EXPECT_EQ(Once, "x-{A}");
}

TEST(FileSystemLog, CategoryIsSystemWithOptionalSubName)
{
    EXPECT_EQ(LogCategoryName(""), "System");
    EXPECT_EQ(LogCategoryName("Files"), "System.Files");
    EXPECT_STREQ(LogCategory().Name(), "System");
    // Equal addresses show that repeated calls return the same category object, not a new one each
    // time.
    EXPECT_EQ(&LogCategory(), &LogCategory());
}

namespace
{
class FileOperations : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.IsValid()); }
    VTempDirectory m_Dir;
};
} // namespace

TEST_F(FileOperations, RemoveFileReportsRemovedMissingAndFailed)
{
    VSystemDebugLevel Debug;
    // Has to exist before the first removal, since the lines are later checked by index from the
    // start.
    VLogRecorder Log;
    boost::filesystem::path const Path = m_Dir / "gone.bin";
    std::ofstream(Path.native()) << "x";
    EXPECT_EQ(RemoveFile(Path), ZEL::Result::Ok);
    EXPECT_FALSE(boost::filesystem::exists(Path));
    EXPECT_EQ(RemoveFile(Path), ZEL::Result::OkButNoEffect);

    // A directory with something in it cannot be removed by a plain remove, which gives a failure
    // that does not depend on the permissions of the user running the test.
    boost::filesystem::create_directory(m_Dir / "full");
    std::ofstream((m_Dir / "full" / "f").native()) << "x";
    ZEL::IResult const Failed = RemoveFile(m_Dir / "full");
    EXPECT_FALSE(Failed);

    // Boost writes a path to a stream in double quotes, and the message puts single quotes around
    // that, so both appear in the expected lines.
    std::string const Quoted = "\"" + Path.native() + "\"";
    std::vector<std::string> const Lines = Log.Lines();
    // Guards the indexing below. Only a minimum is required, and the failure is looked up as the
    // last line, so further lines may stand before it.
    ASSERT_GE(Lines.size(), 3u);
    EXPECT_EQ(Lines[0], "6:System -> Removed file '" + Quoted + "'.");
    EXPECT_EQ(Lines[1], "6:System -> Nothing to remove: '" + Quoted + "' did not exist.");
    EXPECT_EQ(Lines.back(),
              "2:System -> Failed to remove file '\"" + (m_Dir / "full").native() + "\"': " + Failed.Description());
}

// Fresh directories of mode 0700 under $TMPDIR, never the same twice; removed with their contents.
TEST_F(FileOperations, PrivateTemporaryDirectoriesAreFreshAndOwnerOnly)
{
    // Declared outside the block so that the directories can be examined after $TMPDIR has been
    // restored.
    boost::filesystem::path First;
    boost::filesystem::path Second;
    {
        VTemporaryDirectoryVariable TemporaryDirectory;
        TemporaryDirectory.Set(m_Dir.Path().string());
        EXPECT_EQ(MakePrivateTemporaryDirectory("quennet-preview-", First), ZEL::Result::Ok);
        EXPECT_EQ(MakePrivateTemporaryDirectory("quennet-preview-", Second), ZEL::Result::Ok);
        TemporaryDirectory.Set((m_Dir / "missing").string());
        // A recognisable value, to show that a failed call leaves the caller's path alone.
        boost::filesystem::path Unchanged("/unchanged");
        EXPECT_FALSE(MakePrivateTemporaryDirectory("x-", Unchanged));
        EXPECT_EQ(Unchanged, boost::filesystem::path("/unchanged"));
    }

    EXPECT_NE(First, Second);
    for (boost::filesystem::path const& rPath : {First, Second})
    {
        EXPECT_EQ(rPath.parent_path(), m_Dir.Path());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(rPath.filename().string().rfind("quennet-preview-", 0), 0u) << rPath;
        struct stat Status = {};
        // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR
        // check.
        ASSERT_EQ(::lstat(rPath.c_str(), &Status), 0);
        EXPECT_TRUE(S_ISDIR(Status.st_mode));
        // The mask 07777 also takes in the set-user, set-group and sticky bits, so the mode must
        // be exactly 0700 with none of them added.
        EXPECT_EQ(Status.st_mode & 07777, 0700u);
    }
    // With a file inside, the removal has to delete contents as well as the directory itself.
    std::ofstream((First / "cache.bin").native()) << "x";
    EXPECT_EQ(RemoveDirectoryTree(First), ZEL::Result::Ok);
    EXPECT_FALSE(boost::filesystem::exists(First));
    EXPECT_EQ(RemoveDirectoryTree(First), ZEL::Result::OkButNoEffect);
}

// Every failure to make or remove a private directory is logged at Error under "System" with the path.
TEST_F(FileOperations, PrivateTemporaryDirectoryFailuresAreLogged)
{
    VTemporaryDirectoryVariable TemporaryDirectory;
    std::string const Missing = (m_Dir / "missing").string();
    // The excessive length makes the lookup itself fail. A path that is merely missing would count
    // as OkButNoEffect and would not be an error.
    std::string const TooLong = (m_Dir.Path() / std::string(300, 'x')).string(); // longer than a name may be
    struct VCase
    {
        // Points into strings owned by Missing and m_Dir, both of which outlive the table.
        char const* m_pTemporaryDirectory;
        // Deferred, so that the call runs only after $TMPDIR is set and the recorder is in place.
        std::function<ZEL::IResult()> m_Call;
        std::string m_Logged; // the start of the line
    };
    boost::filesystem::path Made;
    // The first row has a $TMPDIR that does not exist. In the second $TMPDIR is fine, but the
    // slash in the prefix puts the new directory under a missing parent.
    VCase const Cases[] = {
        {Missing.c_str(), [&] { return MakePrivateTemporaryDirectory("x-", Made); },
         "2:System -> No temporary directory for a private directory: "},
        {m_Dir.Path().c_str(), [&] { return MakePrivateTemporaryDirectory("missing/x-", Made); },
         "2:System -> Failed to make private temporary directory [" + Missing + "/x-XXXXXX]: "},
        {m_Dir.Path().c_str(), [&] { return RemoveDirectoryTree(TooLong); },
         "2:System -> Failed to remove directory tree [" + TooLong + "]: "},
    };
    for (VCase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_Logged);
        TemporaryDirectory.Set(rCase.m_pTemporaryDirectory);
        // A new recorder in each round makes Lines[0] the first line of this call, not of an
        // earlier one.
        VLogRecorder Log;
        EXPECT_FALSE(rCase.m_Call());
        std::vector<std::string> const Lines = Log.Lines();
        ASSERT_FALSE(Lines.empty());
        // Only the beginning is compared; the text after the final colon is left open.
        EXPECT_EQ(Lines[0].rfind(rCase.m_Logged, 0), 0u) << Lines[0];
    }
    // Both failed creations wrote to the same path variable, and neither may have changed it.
    EXPECT_TRUE(Made.empty());
}

TEST_F(FileOperations, ExistsWithTimeoutAnswersFromItsOwnThread)
{
    EXPECT_EQ(ExistsWithTimeout(m_Dir.Path(), 60000), ZEL::Result::Ok);
    EXPECT_EQ(ExistsWithTimeout(m_Dir / "missing", 60000), ZEL::Result::Failed);
    // A test that cannot wait leaves its thread running on copies of the path it was given.
    for (int Round = 0; Round < 8; ++Round)
    {
        // With no time to wait, either outcome is right: the thread may already have found the
        // path missing, or the call gives up first. The path argument is a temporary that dies at
        // the end of this statement, possibly before the thread does.
        ZEL::IResult const Result = ExistsWithTimeout((m_Dir / "temporary").native() + std::to_string(Round), 0);
        EXPECT_TRUE(Result == ZEL::Result::TimedOut || Result == ZEL::Result::Failed);
    }
}

TEST_F(FileOperations, StandardStreamsOpenWithAResult)
{
    boost::filesystem::path const Path = m_Dir / "text.txt";
    {
        // The surrounding braces destroy Output, which writes the line out before the file is
        // opened again for reading.
        auto [Output, Result] = OutputStream(Path, EFileMode::Binary);
        ASSERT_EQ(Result, ZEL::Result::Ok);
        Output << "line\n";
    }
    auto [Input, InputResult] = InputStream(Path, EFileMode::Text);
    ASSERT_EQ(InputResult, ZEL::Result::Ok);
    std::string Line;
    std::getline(Input, Line);
    EXPECT_EQ(Line, "line");

    auto [Missing, MissingResult] = InputStream(m_Dir / "missing.txt", EFileMode::Text);
    EXPECT_FALSE(Missing.is_open());
    EXPECT_EQ(MissingResult, ZEL::Result::FileNotFound);
    // A missing parent directory is reported in the same way as a missing file.
    auto [NoParent, NoParentResult] = OutputStream(m_Dir / "no" / "file.txt", EFileMode::Text);
    EXPECT_FALSE(NoParent.is_open());
    EXPECT_EQ(NoParentResult, ZEL::Result::FileNotFound);

    // This overload returns the stream alone, so success is read from is_open. The file held the
    // five bytes of "line\n" and must be empty afterwards.
    std::ofstream Truncating = OutputStream(Path, true);
    EXPECT_TRUE(Truncating.is_open());
    Truncating.close();
    EXPECT_EQ(boost::filesystem::file_size(Path), 0u);
    EXPECT_TRUE(InputStream(Path, false).is_open());
}

TEST(FileOperationsStubs, PathTextAndProcessQuery)
{
    EXPECT_EQ(StandardPath(boost::filesystem::path("/tmp/a b")), "/tmp/a b");
    VRecordingAssertHandler Checks;
    // The old entry shows that the list is cleared even though the query itself is not
    // implemented.
    std::vector<std::string> Processes = {"stale"};
    EXPECT_EQ(FindProcessesReferencingFile("/tmp/x", Processes), ZEL::Result::NotImplemented);
    EXPECT_TRUE(Processes.empty());
    // Exactly one assertion is expected, recorded as the text of its expression.
    EXPECT_EQ(Checks.Messages(), std::vector<std::string>{"!\"Not implemented\""});
}
