/*
 * Compares two writers of text tables: VTextDataFile writes to its file as it goes, while
 * VTextDataFileCaching keeps the table in memory until Finish or its destructor writes it. Both
 * take a title, then column headings, then values that fill the rows from left to right, and must
 * produce the same text. Headings have to come before the first value. The remaining tests cover
 * refused calls, appending, and files that cannot be created or fully written.
 */
#include "Utils/UtilsIO/TextDataFile.h"
#include "Utils/UtilsIO/TextDataFileCaching.h"

#include "tests/Utils/UtilsFileSystem/TempDirectory.h"
#include "tests/Utils/UtilsFileSystem/TestObservers.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using Pexa2AlgoNodesUtils::VTextDataFile;
using Pexa2AlgoNodesUtils::VTextDataFileCaching;
using UtilsFileSystemTest::VLogRecorder;
using UtilsFileSystemTest::VRecordingAssertHandler;
using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::ReadText;
namespace fs = boost::filesystem;

namespace
{
// Headings of lengths 1, 5 and 3, then seven values of every kind, one wider than its column.
template <class TFile>
bool Fill(TFile& io_rFile)
{
    bool bOk = io_rFile.AddColumnHeading("t") && io_rFile.AddColumnHeading("value") && io_rFile.AddColumnHeading("tag");
    // The call stands before bOk, so each value is attempted even after a failure and the result
    // still remembers it.
    bOk = io_rFile.AddValue(TUInt32(1)) && bOk;
    bOk = io_rFile.AddValue(2.5) && bOk;
    bOk = io_rFile.AddValue(std::string("a")) && bOk;
    bOk = io_rFile.AddValue(TInt32(-20)) && bOk; // wider than its heading: widens only its own cell
    bOk = io_rFile.AddValue(1.0 / 3.0) && bOk;
    bOk = io_rFile.AddValue(std::string("long tag")) && bOk;
    bOk = io_rFile.AddValue(TUInt64(1) << 40) && bOk;
    return bOk;
}

// A cell is padded to the width of its heading and followed by a space: 2.5 under the five-letter
// heading gets two spaces of padding and one more. A longer value is written whole. A line ends
// only when its row is full, so the seventh value, 2^40, stands on an unfinished third row.
std::string const Expected = "# Trial\n"
                             "t value tag \n"
                             "1 2.5   a   \n"
                             "-20 0.333333 long tag \n"
                             "1099511627776 ";

int CountContaining(std::vector<std::string> const& i_rLines, std::string const& i_rText)
{
    return static_cast<int>(std::count_if(i_rLines.begin(), i_rLines.end(), [&](std::string const& rLine)
                                          { return rLine.find(i_rText) != std::string::npos; }));
}

class TextDataFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Temp.IsValid()); }

    VTempDirectory m_Temp;
    fs::path const m_Path = m_Temp / "table.txt";
    // Derived from m_Path, which in turn needs m_Temp, so the three must stay in this order.
    std::string const m_Name = m_Path.string();
};
} // namespace

TEST_F(TextDataFile, BothWritersLayOutTheSameTable)
{
    {
        VTextDataFile File(m_Name, "Trial");
        ASSERT_TRUE(Fill(File));
        EXPECT_TRUE(File.Close());
        EXPECT_FALSE(File.Close());
        // A closed file refuses values instead of opening itself again.
        EXPECT_FALSE(File.AddValue(1.0));
    }
    EXPECT_EQ(ReadText(m_Path), Expected);
    fs::remove(m_Path);
    {
        VTextDataFileCaching File(m_Name, "Trial");
        ASSERT_TRUE(Fill(File));
        EXPECT_TRUE(File.Close());
        // For the caching writer, Close succeeds without creating the file.
        EXPECT_FALSE(fs::exists(m_Path)); // nothing before Finish
    }
    EXPECT_EQ(ReadText(m_Path), Expected); // finished by the destructor
    {
        VTextDataFileCaching File(m_Name, "Trial");
        ASSERT_TRUE(Fill(File));
        EXPECT_TRUE(File.Finish());
        EXPECT_EQ(ReadText(m_Path), Expected);
        // With the file removed, a second write by the destructor would bring it back and be
        // noticed below.
        fs::remove(m_Path);
    }
    EXPECT_FALSE(fs::exists(m_Path)); // a finished file is not written again at destruction
}

TEST_F(TextDataFile, MisuseIsCheckedAndRefused)
{
    // Collects the failed checks, so that misuse gives false here and its messages can be compared
    // at the end.
    VRecordingAssertHandler Checks;
    {
        VTextDataFile File(m_Name, "Trial");
        EXPECT_FALSE(File.AddValue(1.0)); // no column yet
        ASSERT_TRUE(File.AddColumnHeading("a"));
        ASSERT_TRUE(File.AddValue(TInt32(1)));
        // Rows have already been laid out for one column, so a new heading is refused.
        EXPECT_FALSE(File.AddColumnHeading("b"));
        EXPECT_FALSE(File.OpenForAppend());
    }
    VTextDataFileCaching Cached(m_Name, "Trial");
    EXPECT_FALSE(Cached.AddValue(std::string("x")));
    ASSERT_TRUE(Cached.AddColumnHeading("a"));
    ASSERT_TRUE(Cached.AddValue(std::string("x")));
    EXPECT_FALSE(Cached.AddColumnHeading("b"));
    // One message for each refusal, in the order of the calls: three from the direct writer, then
    // two from the caching one.
    EXPECT_EQ(Checks.Messages(),
              (std::vector<std::string>{"m_Layout.ColumnCount() > 0", "! m_bDataWritten",
                                        "!\"Attempt to open an already open file\"", "m_Layout.ColumnCount() > 0",
                                        "! m_bDataWritten"}));
}

TEST_F(TextDataFile, AppendingAddsRowsWithoutANewTitle)
{
    {
        VTextDataFile File(m_Name, "Trial");
        ASSERT_TRUE(File.AddColumnHeading("ab"));
        ASSERT_TRUE(File.AddValue(TUInt32(1)));
        ASSERT_TRUE(File.Close());
        // The same object still knows its column, so no heading is needed and the new row gets the
        // old width.
        ASSERT_TRUE(File.OpenForAppend());
        ASSERT_TRUE(File.AddValue(TUInt32(2)));
        ASSERT_TRUE(File.Close());
    }
    // With a single column, each value completes a row: one digit, one space of padding to the
    // width of 2, then the separating space.
    EXPECT_EQ(ReadText(m_Path), "# Trial\nab \n1  \n2  \n");
}

TEST_F(TextDataFile, AFileThatCannotBeCreatedFailsEverythingAndLogsOnce)
{
    // The directory in between does not exist, so creating the file fails.
    std::string const Missing = (m_Temp / "no" / "table.txt").string();
    VLogRecorder Log;
    {
        VTextDataFile File(Missing, "Trial");
        EXPECT_FALSE(File.AddColumnHeading("a"));
        EXPECT_FALSE(File.AddValue(1.0));
        EXPECT_FALSE(File.Close());
        // Trying to append fails as well and must not log the failure again.
        EXPECT_FALSE(File.OpenForAppend());
    }
    EXPECT_EQ(CountContaining(Log.Lines(), "2:System -> Failed to create file " + Missing), 1);
    {
        VTextDataFileCaching File(Missing, "Trial");
        // Accepted, because the caching writer has not touched the file yet; the failure comes
        // with Finish.
        ASSERT_TRUE(File.AddColumnHeading("a"));
        EXPECT_FALSE(File.Finish());
    }
    // One line more than before: after the failed Finish, the destructor does not log again.
    EXPECT_EQ(CountContaining(Log.Lines(), "2:System -> Failed to create file " + Missing), 2);
    EXPECT_FALSE(fs::exists(Missing));
}

// Bytes still buffered when the file reaches its size limit are lost at the close: Close reports it (a child
// with a file size limit of 10 bytes, SIGXFSZ ignored, exits with 0 when it does).
TEST_F(TextDataFile, CloseReportsBufferedBytesTheCloseCannotWrite)
{
    // The limit and the ignored signal last for the rest of a process, hence the child. Unless
    // ignored, SIGXFSZ would end the child instead of letting the write fail. The title leaves 2
    // bytes below the limit, fewer than the heading needs, so Close must return false. The exit
    // skips the destructor of File.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit Limit;
            Limit.rlim_cur = Limit.rlim_max = 10;
            ::setrlimit(RLIMIT_FSIZE, &Limit);
            VTextDataFile File(m_Name, "Trial"); // "# Trial" and its line end: 8 bytes, flushed
            bool const bBuffered = File.AddColumnHeading("heading") && File.AddValue(1.5);
            std::exit(bBuffered && !File.Close() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TextDataFile, BytesTheDeviceRefusesMakeCloseAndFinishFail)
{
    fs::create_symlink("/dev/full", m_Path);
    {
        VTextDataFile File(m_Name, "Trial"); // the flushed title line already fails
        // The failure of the title line sticks: the heading is refused although it could have been
        // buffered.
        EXPECT_FALSE(File.AddColumnHeading("a"));
        EXPECT_FALSE(File.Close());
    }
    // The same link, but here memory takes the heading and the value, so the refusal is seen only
    // when Finish writes the table.
    VTextDataFileCaching Cached(m_Name, "Trial");
    ASSERT_TRUE(Cached.AddColumnHeading("a"));
    ASSERT_TRUE(Cached.AddValue(1.0));
    EXPECT_FALSE(Cached.Finish());
}
