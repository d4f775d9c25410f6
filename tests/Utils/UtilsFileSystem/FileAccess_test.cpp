/*
 * Checks opening, reading, writing and closing files through both the FILE pointer helpers and the
 * stream classes, mostly by provoking real failures from the operating system. Error numbers are
 * expected to come back as fixed result codes, and lost data must show at the latest when the file
 * is closed. The fixture compares the number of owned file buffers before and after a test, so
 * whatever a test opens it must also close. Checks that need fewer rights or a resource limit run
 * in a forked child and report through its exit code.
 */
#include "Utils/UtilsFileSystem/FileAccess.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/VFileInputStream.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include "TempDirectory.h"
#include "TestObservers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

using namespace UtilsFileSystem;
using UtilsFileSystemTest::VLogRecorder;
using UtilsFileSystemTest::VRecordingAssertHandler;
using UtilsFileSystemTest::VTempDirectory;

namespace
{
class FileAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.IsValid());
        // A baseline instead of zero, so buffers held elsewhere in the process do not disturb the
        // comparison.
        m_Baseline = Detail::OwnedFileBufferCount();
    }
    // Runs after the locals of the test body are destroyed, so buffers freed by their destructors
    // are accounted for.
    void TearDown() override { EXPECT_EQ(Detail::OwnedFileBufferCount(), m_Baseline); }

    // The contents are a C string and end at the first NUL. The file is flushed and closed before
    // the path is returned.
    boost::filesystem::path WriteFile(char const* i_pName, char const* i_pContents)
    {
        boost::filesystem::path const Path = m_Dir / i_pName;
        std::ofstream(Path.native(), std::ios::binary) << i_pContents;
        return Path;
    }

    // Runs i_rCheck in a child process, as an unprivileged user when this process is root (root ignores
    // permission bits); the check returns 0 when every expectation held.
    static int RunUnprivileged(std::function<int()> const& i_rCheck, bool i_bDropPrivileges)
    {
        pid_t const Child = ::fork();
        // The child works on a copy of this process's memory, so its exit code is all that comes
        // back. Leaving by _exit skips the exit handlers and does not write out buffered output
        // inherited from the parent a second time.
        if (Child == 0)
        {
            // The group goes first: once the user id is dropped, the process may no longer change
            // its group.
            if (i_bDropPrivileges && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            {
                ::_exit(100);
            }
            ::_exit(i_rCheck());
        }
        int Status = 0;
        if (Child < 0 || ::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status))
        {
            // Covers a failed fork or wait and a child ended by a signal. Exit codes run from 0 to
            // 255, so -1 cannot be mistaken for one.
            return -1;
        }
        return WEXITSTATUS(Status);
    }

    VTempDirectory m_Dir;
    std::size_t m_Baseline = 0;
};
} // namespace

TEST(FileErrors, ErrorNumbersMapToTheirResults)
{
    struct VCase
    {
        int m_ErrorNumber;
        ZEL::IResult m_Expected;
    };
    VCase const Cases[] = {
        {0, ZEL::Result::Ok},
        {EEXIST, ZEL::Result::AlreadyPresent},
        {EINVAL, ZEL::Result::InvalidArgument},
        {ENOENT, ZEL::Result::FileNotFound},
        {EISDIR, ZEL::Result::InvalidType},
        {ENOTDIR, ZEL::Result::InvalidType},
        {ENOTSUP, ZEL::Result::NotSupported},
        {EPERM, ZEL::Result::NotPermitted},
        {EACCES, ZEL::Result::NotPermitted},
    };
    VLogRecorder Log;
    for (VCase const& rCase : Cases)
    {
        EXPECT_EQ(Detail::ResultFromErrorNumber(rCase.m_ErrorNumber), rCase.m_Expected) << rCase.m_ErrorNumber;
    }
    // None of the mapped numbers logs anything, so the line expected further down can come only
    // from ENOSPC.
    EXPECT_TRUE(Log.Lines().empty());

    // Set to a value other than the ENOSPC passed in, so that any overwriting of errno would show.
    errno = EINTR;
    EXPECT_EQ(Detail::ResultFromErrorNumber(ENOSPC), ZEL::Result::FileIOFailure);
    EXPECT_EQ(errno, EINTR); // logging leaves errno as it was
    EXPECT_EQ(Log.Lines(), std::vector<std::string>{"2:System -> Std error code: No space left on device"});
    // The caller already knows that something failed, so error number 0 must not turn into Ok here
    // as it does in ResultFromErrorNumber.
    EXPECT_EQ(Detail::FailureFromErrorNumber(0), ZEL::Result::Failed);
    EXPECT_EQ(Detail::FailureFromErrorNumber(EACCES), ZEL::Result::NotPermitted);
}

TEST_F(FileAccess, OpenFailuresReturnANullFileWithTheMappedResult)
{
    auto const [pMissing, MissingResult] = InputFile(m_Dir / "missing.bin", EFileMode::Binary);
    EXPECT_EQ(pMissing, nullptr);
    EXPECT_EQ(MissingResult, ZEL::Result::FileNotFound);

    // The missing parent directory is not created on the way; the open fails as for a missing
    // file.
    auto const [pNoParent, NoParentResult] = OutputFile(m_Dir / "no" / "file.bin", EFileMode::Binary);
    EXPECT_EQ(pNoParent, nullptr);
    EXPECT_EQ(NoParentResult, ZEL::Result::FileNotFound);

    auto const [pDirectoryOut, DirectoryOutResult] = OutputFile(m_Dir.Path(), EFileMode::Binary);
    EXPECT_EQ(pDirectoryOut, nullptr);
    EXPECT_EQ(DirectoryOutResult, ZEL::Result::InvalidType);

    // Linux opens a directory for reading; only reading from it fails.
    VFileInputStream Directory;
    ASSERT_TRUE(Directory.Open(m_Dir.Path()));
    char Byte = 0;
    EXPECT_FALSE(Directory.Read(&Byte, 1));
    Directory.Close();
}

TEST_F(FileAccess, UnreadableFileIsNotPermittedAndRaisesOneWarningCheck)
{
    boost::filesystem::path const Path = WriteFile("secret.bin", "secret");
    ASSERT_EQ(::chmod(Path.c_str(), 0), 0);
    // Lets the unprivileged child pass through the directory, so that the refusal comes from the
    // mode of the file itself.
    ASSERT_EQ(::chmod(m_Dir.Path().c_str(), 0755), 0);
    // Runs in the child, where a failed gtest expectation would not reach the parent. Each failure
    // sets its own bit instead: exit code 5 means a file was returned (1) and the check messages
    // were wrong (4).
    auto const Check = [&Path]()
    {
        VRecordingAssertHandler Checks;
        auto const [pFile, Result] = InputFile(Path, EFileMode::Binary);
        int Failures = 0;
        if (pFile != nullptr)
        {
            Failures |= 1;
        }
        if (Result != ZEL::Result::NotPermitted)
        {
            Failures |= 2;
        }
        if (Checks.Messages() != std::vector<std::string>{"!\"Not implemented\""})
        {
            Failures |= 4;
        }
        // Opened after the messages were compared, so whatever this attempt raises does not count
        // towards the single expected check.
        VFileInputStream Stream;
        if (Stream.Open(Path))
        {
            Failures |= 8;
        }
        return Failures;
    };
    // Rights are dropped only when running as root; another user could not switch to the other ids
    // and is already bound by the file mode.
    EXPECT_EQ(RunUnprivileged(Check, ::geteuid() == 0), 0);
}

TEST_F(FileAccess, FileSizeLeavesThePositionAndHelpersRefuseANullFile)
{
    auto const [pFile, OpenResult] = InputFile(WriteFile("ten.bin", "0123456789"), EFileMode::Text);
    ASSERT_TRUE(OpenResult);
    ASSERT_TRUE(FileSeek(pFile, 3, SEEK_SET));
    auto const [Size, SizeResult] = FileSize(pFile);
    EXPECT_TRUE(SizeResult);
    // The size must be found without moving the position, which is still 3 on the next line.
    EXPECT_EQ(Size, 10);
    EXPECT_EQ(FileTell(pFile).first, 3);
    EXPECT_EQ(FileSeek(pFile, -1, SEEK_SET), ZEL::Result::InvalidArgument);
    EXPECT_TRUE(FileClose(pFile));

    EXPECT_EQ(FileClose(nullptr), ZEL::Result::InvalidPointer);
    // Zero is a valid position and a valid size, so -1 marks the failure.
    EXPECT_EQ(FileTell(nullptr).first, -1);
    EXPECT_EQ(FileSize(nullptr).first, -1);
}

TEST_F(FileAccess, EveryOpenFileOwnsItsBufferUntilFileClose)
{
    boost::filesystem::path const Path = WriteFile("owned.bin", "data");
    auto const [pInput, InputResult] = InputFile(Path, EFileMode::Binary);
    ASSERT_TRUE(InputResult);
    auto const [pOutput, OutputResult] = OutputFile(m_Dir / "other.bin", EFileMode::Text);
    ASSERT_TRUE(OutputResult);
    EXPECT_EQ(Detail::OwnedFileBufferCount(), m_Baseline + 2);
    EXPECT_TRUE(FileClose(pInput));
    EXPECT_EQ(Detail::OwnedFileBufferCount(), m_Baseline + 1);
    EXPECT_TRUE(FileClose(pOutput));
}

// A file opened for block reads owns its small buffer too and reads reads larger and smaller than it whole.
TEST_F(FileAccess, BlockReadsSeeEveryByteThroughTheSmallBuffer)
{
    // Three full buffers and a tail of 123 bytes, so the end of the file does not fall on a buffer
    // boundary.
    std::string data(3 * BLOCK_READ_BUFFER_SIZE + 123, '\0');
    // Values run from 1 to 250. The i / 251 term keeps the pattern from simply repeating: byte 1
    // is 8, while byte 251 is 9.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(1 + (i * 7 + i / 251) % 250); // no NUL: the helper writes text
    boost::filesystem::path const Path = WriteFile("blocks.bin", data.c_str());
    auto const [pFile, Result] = InputFileForBlockReads(Path, EFileMode::Binary);
    ASSERT_TRUE(Result);
    EXPECT_EQ(Detail::OwnedFileBufferCount(), m_Baseline + 1);
    std::string read;
    std::vector<char> block(BLOCK_READ_BUFFER_SIZE + 5000);
    // The short reads move the position off the buffer boundary before a read larger than the
    // buffer. Together the counts ask for three buffers plus 15013 bytes, more than the file
    // holds, so the last read comes back short.
    for (std::size_t count : {std::size_t(3), block.size(), std::size_t(10), block.size(), block.size()})
    {
        std::size_t const Got = std::fread(block.data(), 1, count, pFile);
        read.append(block.data(), Got);
    }
    EXPECT_EQ(read, data);
    EXPECT_TRUE(FileClose(pFile));
}

// /dev/full fails every write with ENOSPC: the loss must show at flush or close, never as a success.
TEST_F(FileAccess, FullDiskFailsAtFlushAndAtClose)
{
    std::vector<char> const Data(100, 'd');
    VLogRecorder Log;

    VFileOutputStream Flushed;
    ASSERT_TRUE(Flushed.Open("/dev/full"));
    EXPECT_TRUE(Flushed.Write(Data.data(), Data.size())); // still in the buffer
    EXPECT_FALSE(Flushed.Flush());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(Flushed.Write(Data.data(), Data.size())); // the loss stays reported
    EXPECT_FALSE(Flushed.Close());                         // the C library would close this one cleanly
    EXPECT_EQ(errno, ENOSPC);                              // and the failed flush still tells why
    EXPECT_FALSE(Flushed.IsOpen());

    VFileOutputStream Closed;
    ASSERT_TRUE(Closed.Open("/dev/full"));
    EXPECT_TRUE(Closed.Write(Data.data(), Data.size()));
    // Nothing was flushed before, so the close is the first to write the data and has to report
    // the loss. A second close fails too, as no file is open any more.
    EXPECT_FALSE(Closed.Close());
    EXPECT_FALSE(Closed.Close());

    auto const [pFile, OpenResult] = OutputFile("/dev/full", EFileMode::Binary);
    ASSERT_TRUE(OpenResult);
    ASSERT_EQ(std::fwrite(Data.data(), 1, Data.size(), pFile), Data.size());
    EXPECT_NE(std::fflush(pFile), 0);
    // The data was already lost in fflush, so FileClose must report the failure even if nothing is
    // left to write.
    EXPECT_EQ(FileClose(pFile), ZEL::Result::FileIOFailure);

    std::vector<std::string> const Lines = Log.Lines();
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines.front(), "2:System -> Std error code: No space left on device");
}

// A file-size limit (with SIGXFSZ ignored) fails writes past it with EFBIG.
TEST_F(FileAccess, FileSizeLimitFailsTheWriteOrTheClose)
{
    boost::filesystem::path const Small = m_Dir / "small.bin";
    boost::filesystem::path const Large = m_Dir / "large.bin";
    auto const Check = [&Small, &Large]()
    {
        // By default this signal would end the child at the first write past the limit, and
        // RunUnprivileged would return -1 instead of the failure bits.
        std::signal(SIGXFSZ, SIG_IGN);
        // Holds for the child alone, so the parent and later tests keep their own limit.
        rlimit const Limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0)
        {
            return 100;
        }
        int Failures = 0;
        std::vector<char> const Data(FILE_BUFFER_SIZE + 4096, 'd');
        VFileOutputStream Buffered;
        // 4000 bytes exceed the limit of 1000 but fit in the buffer, so the write succeeds and the
        // failure appears at Close.
        if (!Buffered.Open(Small) || !Buffered.Write(Data.data(), 4000))
        {
            Failures |= 1;
        }
        if (Buffered.Close())
        {
            Failures |= 2;
        }
        VFileOutputStream Direct;
        // The data is 4096 bytes larger than the buffer, so part of it must reach the file during
        // Write, which then fails by itself.
        if (!Direct.Open(Large) || Direct.Write(Data.data(), Data.size()))
        {
            Failures |= 4;
        }
        // Closing after a failed write must fail as well, so a caller that checks just the close
        // still learns of the loss.
        if (Direct.Close())
        {
            Failures |= 8;
        }
        return Failures;
    };
    // The size limit binds root too, so the child keeps its rights and can write into the
    // temporary directory.
    EXPECT_EQ(RunUnprivileged(Check, false), 0);
}
