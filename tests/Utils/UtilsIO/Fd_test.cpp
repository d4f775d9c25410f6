/*
 * Exercises the Fd calls on real descriptors: a ten-byte file that the fixture writes afresh for
 * each of its tests, and pipes where seeking or blocking matters. The calls answer with a code: 0
 * when the whole request was met, 1 when the data ended first, a negative number for a failure.
 * The count of bytes moved comes back apart from the code, and errno names the cause. The fixture
 * leaves the position at 10, so its tests read with an explicit position.
 */
#include "Utils/UtilsIO/Fd.h"

#include "tests/Utils/UtilsFileSystem/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using UtilsFileSystemTest::VTempDirectory;
namespace Fd = UtilsIO::Fd;

namespace
{
class FdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Temp.IsValid());
        m_Fd = Fd::Open(m_Path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_GE(m_Fd, 0);
        ASSERT_EQ(Fd::Write(m_Fd, "0123456789", 10), 0);
    }
    void TearDown() override { Fd::Close(m_Fd); }

    VTempDirectory m_Temp;
    std::string const m_Path = (m_Temp / "data.bin").string();
    int m_Fd = -1;
};
} // namespace

TEST_F(FdTest, CreatesFilesReadableAndWritableButNotExecutable)
{
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the mode expected below is 0644.
    mode_t const Mask = ::umask(0);
    ::umask(Mask);
    struct stat Info = {};
    ASSERT_EQ(::stat(m_Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0666 & ~Mask);
}

TEST_F(FdTest, ReadsAtPositionsAndReportsTheEndAfterSomeBytes)
{
    char Bytes[8] = {};
    TUInt64 Done = 99;
    EXPECT_EQ(Fd::MoveAndRead(m_Fd, 2, Bytes, 3, &Done), 0);
    EXPECT_EQ(std::string(Bytes, 3), "234");
    EXPECT_EQ(Done, 3u);
    TInt64 Position = 0;
    EXPECT_EQ(Fd::GetPos(m_Fd, Position), 0);
    // The read moves the position too: 2 + 3 bytes.
    EXPECT_EQ(Position, 5);

    errno = 0;
    // Only the bytes at 7, 8 and 9 are left, so a request for 8 gives code 1, a count of 3 and
    // EIO.
    EXPECT_EQ(Fd::MoveAndRead(m_Fd, 7, Bytes, 8, &Done), 1);
    EXPECT_EQ(Done, 3u);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(std::string(Bytes, 3), "789");
    // A request for nothing succeeds even at the end, since no byte is lacking.
    EXPECT_EQ(Fd::Read(m_Fd, Bytes, 0, &Done), 0);
    EXPECT_EQ(Done, 0u);

    // Writing at 9 replaces the last digit and adds one byte, so the file becomes 012345678AB and
    // a read of four from 8 finds three.
    EXPECT_EQ(Fd::MoveAndWrite(m_Fd, 9, "AB", 2), 0);
    EXPECT_EQ(Fd::MoveAndRead(m_Fd, 8, Bytes, 4, &Done), 1);
    EXPECT_EQ(std::string(Bytes, 3), "8AB");

    errno = 0;
    // A count this large is refused with ERANGE.
    EXPECT_EQ(Fd::Read(m_Fd, Bytes, static_cast<std::size_t>(-1), &Done), -1);
    EXPECT_EQ(errno, ERANGE);
    // A negative descriptor comes back unchanged as the result: -5 gives -5 and -9 gives -9.
    EXPECT_EQ(Fd::SetPos(-5, 0, SEEK_SET), -5);
    EXPECT_EQ(Fd::GetPos(-9, Position), -9);
    EXPECT_EQ(Fd::Read(-1, Bytes, 1), -1);
}

TEST_F(FdTest, ARequestOfFourGibibytesOrMoreIsNotCutTo32Bits)
{
    // Room for the whole request, reserved but never touched beyond the file's 10 bytes.
    std::size_t const Reserved = (std::size_t(5) << 30);
    // MAP_NORESERVE asks for address space without setting swap aside, and pages get memory only
    // when touched, so 5 GiB costs almost nothing here.
    void* const pBuffer = ::mmap(nullptr, Reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                 -1, 0);
    ASSERT_NE(pBuffer, MAP_FAILED);
    // Cut to 32 bits, these counts would become 0 and 4, and the read would report success with 0
    // or 4 bytes instead of the end after 10.
    for (std::size_t const Count : {std::size_t(1) << 32, (std::size_t(1) << 32) + 4})
    {
        TUInt64 Done = 0;
        errno = 0;
        EXPECT_EQ(Fd::MoveAndRead(m_Fd, 0, pBuffer, Count, &Done), 1) << Count; // the end, after every byte
        EXPECT_EQ(Done, 10u);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(std::memcmp(pBuffer, "0123456789", 10), 0);
    ::munmap(pBuffer, Reserved);
}

TEST(Fd, APipeCannotSeekSoNothingIsReadFromTheWrongPlace)
{
    int Pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(Pipe), 0);
    ASSERT_EQ(Fd::Write(Pipe[1], "abcdef", 6), 0);
    char Bytes[6] = {};
    TUInt64 Done = 7;
    errno = 0;
    // Done starts at 7, so the 0 below shows that a failed move resets it.
    EXPECT_EQ(Fd::MoveAndRead(Pipe[0], 3, Bytes, 3, &Done), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(Done, 0u);
    TInt64 Position = 0;
    EXPECT_EQ(Fd::GetPos(Pipe[0], Position), -1);
    EXPECT_EQ(Fd::MoveAndWrite(Pipe[1], 0, "x", 1), -1);
    // Had the read gone on after the failed seek, the first three letters would be gone here.
    ASSERT_EQ(Fd::Read(Pipe[0], Bytes, 6), 0); // everything still there, in order
    EXPECT_EQ(std::string(Bytes, 6), "abcdef");
    Fd::Close(Pipe[0]);
    Fd::Close(Pipe[1]);
}

namespace
{
// A signal handler takes no argument of the caller's, so the pipe's end reaches it through this
// global, set before the timer starts.
int g_WriteEnd = -1;
std::atomic<int> g_Signals{0}; // lock-free: safe in a signal handler

// Interrupts the blocked read; on the second signal it supplies the rest of the data.
void OnAlarm(int)
{
    if (++g_Signals == 2)
    {
        [[maybe_unused]] ssize_t const Written = ::write(g_WriteEnd, "fghij", 5);
    }
}
} // namespace

TEST(Fd, AReadInterruptedByASignalGoesOn)
{
    int Pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(Pipe), 0);
    g_WriteEnd = Pipe[1];
    g_Signals.store(0);
    struct sigaction Action = {};
    Action.sa_handler = &OnAlarm;
    Action.sa_flags = 0; // no SA_RESTART: the blocked read fails with EINTR
    sigemptyset(&Action.sa_mask);
    struct sigaction Previous = {};
    ASSERT_EQ(::sigaction(SIGALRM, &Action, &Previous), 0);
    // The read gets these five bytes, then blocks for the other five.
    ASSERT_EQ(Fd::Write(Pipe[1], "abcde", 5), 0);

    itimerval Timer = {};
    // The timer must repeat: the signal at 20 ms only interrupts, and the one at 40 ms brings the
    // missing bytes.
    Timer.it_interval.tv_usec = 20000;
    Timer.it_value.tv_usec = 20000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &Timer, nullptr), 0);
    char Bytes[10] = {};
    TUInt64 Done = 0;
    TInt32 const Result = Fd::Read(Pipe[0], Bytes, 10, &Done);
    // A zero timer disarms it. This comes before the old handler is restored, because a late
    // SIGALRM under the default action would end the process.
    itimerval const Stop = {};
    ::setitimer(ITIMER_REAL, &Stop, nullptr);
    ::sigaction(SIGALRM, &Previous, nullptr);

    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Done, 10u);
    EXPECT_EQ(std::string(Bytes, 10), "abcdefghij");
    EXPECT_GE(g_Signals.load(), 2);
    Fd::Close(Pipe[0]);
    Fd::Close(Pipe[1]);
}
