/*
 * Writes known samples through VR1KDataWriter, then reads the closed file back with VR1KImport and
 * compares raw bytes. Sample makes the input for a number k, Block lays out the bytes expected for
 * one source frame, and ReadBack returns the file's sources and its blocks by master frame. A file
 * is read after Close, because source frames still buffered go into it then. The last test reads
 * nothing back: it provokes failures at opening, by bad settings and by a full disk, and checks
 * the return values and Result. It changes process-wide limits and has to restore them.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/R1KDataWriter.h"

#include "FileIO/R1KIO/R1KImport.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using KestrixDownload::VKestrixSample;
using KestrixDownload::VR1KDataWriter;
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;
using TBlock = std::vector<char>;
using ZEL::EKestrixOutput;
using ZEL::ITick135MHz;

// In ticks of the 135 MHz clock: 135,000,000 / 1000. A period of 10 ms is thus 1,350,000 ticks.
constexpr long long s_Millisecond = 135000;

// The blocks of every frame of the file's one source, by frame number.
class VFrameCollector : public R1KIO::VMasterFrameImport
{
public:
    void SetSourceFrameCount(std::size_t, ZEL::TUInt32 i_Count) override { m_pBlocks->reserve(i_Count); }
    // Adds a block of the requested size and hands out its memory to be filled. Later blocks don't
    // disturb it: when the outer vector grows, the blocks are moved and keep their buffers.
    char* FrameBuffer(std::size_t, std::size_t, ZEL::TUInt32 i_ByteCount) override
    {
        return m_pBlocks->emplace_back(i_ByteCount).data();
    }
    // Not owned. It must point to the current frame's blocks before ReadFrame is called, as both
    // overrides use it unchecked.
    std::vector<TBlock>* m_pBlocks = nullptr;
};

struct VReadBack
{
    std::vector<R1KIO::VSourceInfo> m_Sources;
    std::map<unsigned, std::vector<TBlock>> m_Frames;
};

VReadBack ReadBack(std::string const& i_rPath)
{
    R1KIO::VR1KImport file;
    VReadBack result;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
    // function that returns one. After a failed open the reading therefore goes on.
    EXPECT_TRUE(file.Open(i_rPath, false));
    file.Sources(result.m_Sources);
    std::vector<unsigned> numbers;
    file.FrameNumbers(numbers);
    VFrameCollector collector;
    for (unsigned number : numbers)
    {
        // The subscript creates the entry even if the frame turns out to hold no source frames, so
        // an empty master frame shows up as a number with no blocks. The address stays valid while
        // further frames are added to the map.
        collector.m_pBlocks = &result.m_Frames[number];
        EXPECT_TRUE(file.ReadFrame(number, collector));
    }
    return result;
}

// Sample k: accelerometer (k, 2k, 3k), gyroscope (-k, 0, 1), magnetometer (0.5k, 0, 0), nine-axis identity,
// high-g (100 + k, 0, 0); the six-axis quaternion and the bias hold values no channel takes.
VKestrixSample Sample(int i_K)
{
    float const k = static_cast<float>(i_K);
    VKestrixSample sample;
    sample.m_Accelerometer = {k, 2 * k, 3 * k};
    sample.m_Gyroscope = {-k, 0.0f, 1.0f};
    sample.m_GyroscopeBias = {9.0f, 9.0f, 9.0f};
    sample.m_Magnetometer = {0.5f * k, 0.0f, 0.0f};
    sample.m_SixAxisQuaternion = {1.0f, 0.0f, 0.0f, 0.0f};
    sample.m_NineAxisQuaternion = {0.0f, 0.0f, 0.0f, 1.0f};
    sample.m_HighGAccelerometer = {100.0f + k, 0.0f, 0.0f};
    return sample;
}

// A source frame block: the channel header, then per sample the channels' floats.
TBlock Block(std::vector<std::uint32_t> const& i_rChannels, std::vector<std::vector<float>> const& i_rSamples)
{
    TBlock block;
    // Appends the value's own bytes, so the argument's type decides the size. This is why the
    // channel count is cast to 32 bits below: a bare size_t would take eight bytes on a 64-bit
    // platform. One three-float channel and one sample give 4 + 4 + 12 = 20 bytes.
    auto append = [&](auto i_Value) {
        std::size_t const at = block.size();
        block.resize(at + sizeof(i_Value));
        std::memcpy(block.data() + at, &i_Value, sizeof(i_Value));
    };
    append(static_cast<std::uint32_t>(i_rChannels.size()));
    for (std::uint32_t channel : i_rChannels)
        append(channel);
    for (std::vector<float> const& values : i_rSamples)
        for (float value : values)
            append(value);
    return block;
}

// The accelerometer-only values of sample k.
std::vector<float> Accelerometer(int i_K)
{
    // Must match the accelerometer values set in Sample, as the expected blocks are built from
    // these.
    float const k = static_cast<float>(i_K);
    return {k, 2 * k, 3 * k};
}

TEST(R1KDataWriter, ChannelsAndSourceDescription)
{
    FileIOTest::VTempDir directory;
    std::string const path = directory.File("all.r1k");
    {
        VR1KDataWriter writer(path, "Left shank", "IMU", TFlags(std::uint8_t(0x7F)), ITick135MHz(10 * s_Millisecond),
                              ITick135MHz(10 * s_Millisecond), 1);
        ASSERT_TRUE(writer.IsOpen());
        // The flags reported are not the request masked: 0xB3 lacks bits 2, 3 and 6 of 0x7F and
        // has bit 7, which was not requested.
        EXPECT_EQ(writer.OutputFlags(), TFlags(std::uint8_t(0xB3)));
        EXPECT_TRUE(writer.WriteSample(TFlags(), Sample(2)));
        EXPECT_TRUE(writer.Close());
    }
    VReadBack const file = ReadBack(path);
    ASSERT_EQ(file.m_Sources.size(), 1u);
    R1KIO::VSourceInfo const& source = file.m_Sources[0];
    EXPECT_EQ(source.m_Id, 1u);
    EXPECT_EQ(source.m_Name, "Left shank");
    EXPECT_EQ(source.m_Family, "IMU");
    EXPECT_EQ(source.m_ChannelIDs, (std::vector<ZEL::TUInt32>{0, 1, 2, 3}));
    EXPECT_EQ(source.m_SamplePeriod.Tick(), 10 * s_Millisecond);
    EXPECT_EQ(source.m_FramePeriod.Tick(), 10 * s_Millisecond);
    // Accelerometer, gyroscope, magnetometer, and the identity orientation as the rotation vector (0, 0, 0).
    std::vector<std::map<unsigned, std::vector<TBlock>>::value_type> const expected{
        {0, {Block({0, 1, 2, 3}, {{2, 4, 6, -2, 0, 1, 1, 0, 0, 0, 0, 0}})}}};
    // Blocks are compared byte by byte, so a float of -0 would differ from the expected 0.
    EXPECT_EQ(file.m_Frames, (std::map<unsigned, std::vector<TBlock>>(expected.begin(), expected.end())));
}

TEST(R1KDataWriter, MasterFramesFollowTheSourceFrames)
{
    struct VCase
    {
        char const* m_pName;
        long long m_SamplePeriod; // in 1/4 ms
        TUInt64 m_SamplesPerFrame;
        int m_Samples;
        // A master frame with an empty list is expected in the file, but without blocks.
        std::map<unsigned, std::vector<std::vector<int>>> m_Frames; // frame: source frames: samples
    };
    // The master period is 10 ms throughout. A sample period of 10 quarters is 2.5 ms, so four
    // one-sample source frames fill a master frame. With 120 quarters, 30 ms, sample 1 falls into
    // master frame 3, and frames 1 and 2 are written empty.
    VCase const cases[] = {
        {"one sample a frame", 40, 1, 3, {{0, {{0}}}, {1, {{1}}}, {2, {{2}}}}},
        {"two samples a frame", 20, 2, 4, {{0, {{0, 1}}}, {1, {{2, 3}}}}},
        {"four frames a master frame", 10, 1, 8, {{0, {{0}, {1}, {2}, {3}}}, {1, {{4}, {5}, {6}, {7}}}}},
        {"source slower than master", 120, 1, 2, {{0, {{0}}}, {1, {}}, {2, {}}, {3, {{1}}}}},
        // Closing with source frames buffered puts them into one last master frame.
        {"buffered at close", 10, 1, 6, {{0, {{0}, {1}, {2}, {3}}}, {1, {{4}, {5}}}}},
        {"half a source frame at close", 20, 2, 3, {{0, {{0, 1}}}, {1, {{2}}}}},
    };
    for (VCase const& test : cases)
    {
        FileIOTest::VTempDir directory;
        std::string const path = directory.File("frames.r1k");
        {
            VR1KDataWriter writer(path, "s", "IMU", TFlags(EKestrixOutput::EAccelerometer),
                                  ITick135MHz(10 * s_Millisecond), ITick135MHz(test.m_SamplePeriod * s_Millisecond / 4),
                                  test.m_SamplesPerFrame);
            for (int k = 0; k < test.m_Samples; ++k)
                EXPECT_TRUE(writer.WriteSample(TFlags(), Sample(k))) << test.m_pName << " " << k;
            EXPECT_TRUE(writer.Close()) << test.m_pName;
        }
        std::map<unsigned, std::vector<TBlock>> expected;
        for (auto const& [number, sourceFrames] : test.m_Frames)
        {
            // Taken before the inner loop so that a master frame without source frames still gets
            // its entry; otherwise the maps would differ for the slow source.
            std::vector<TBlock>& blocks = expected[number];
            for (std::vector<int> const& samples : sourceFrames)
            {
                std::vector<std::vector<float>> values;
                for (int k : samples)
                    values.push_back(Accelerometer(k));
                // A source frame cut short by Close is expected as a shorter block, not a padded
                // one: sample 2 alone gives 20 bytes where a pair gives 32.
                blocks.push_back(Block({0}, values));
            }
        }
        EXPECT_EQ(ReadBack(path).m_Frames, expected) << test.m_pName;
    }
}

TEST(R1KDataWriter, AFileThatCannotBeWrittenIsReported)
{
    FileIOTest::VTempDir directory;
    {
        VR1KDataWriter writer(directory.File("no/such/folder.r1k"), "s", "IMU", TFlags(EKestrixOutput::EAccelerometer),
                              ITick135MHz(10 * s_Millisecond), ITick135MHz(10 * s_Millisecond), 1);
        // The constructor reports failure through IsOpen and Result, and the later calls must
        // return false as well.
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(writer.Result(), ZEL::Result::FileNotOpen);
        EXPECT_FALSE(writer.WriteSample(TFlags(), Sample(0)));
        EXPECT_FALSE(writer.Close());
    }
    {
        // A full device fails the header at the creation: the disk is full, whatever the stage.
        std::string const full = directory.File("full-device.r1k");
        // Opening /dev/full succeeds and writing to it fails with "no space left", which separates
        // DiskFull from the FileNotOpen above.
        ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
        VR1KDataWriter writer(full, "s", "IMU", TFlags(EKestrixOutput::EAccelerometer),
                              ITick135MHz(10 * s_Millisecond), ITick135MHz(10 * s_Millisecond), 1);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(writer.Result(), ZEL::Result::DiskFull);
    }
    // The folder exists here, so it is the period that makes the writer refuse to open.
    for (long long period : {0LL, -1LL})
    {
        VR1KDataWriter writer(directory.File("bad.r1k"), "s", "IMU", TFlags(EKestrixOutput::EAccelerometer),
                              ITick135MHz(10 * s_Millisecond), ITick135MHz(period), 1);
        EXPECT_FALSE(writer.IsOpen()) << period;
        EXPECT_FALSE(writer.WriteSample(TFlags(), Sample(0)));
    }
    VR1KDataWriter noSamples(directory.File("none.r1k"), "s", "IMU", TFlags(EKestrixOutput::EAccelerometer),
                             ITick135MHz(10 * s_Millisecond), ITick135MHz(10 * s_Millisecond), 0);
    EXPECT_FALSE(noSamples.IsOpen());

    // A full disk: files may grow to 64 KiB only, and the signal of a larger write is ignored.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with EFBIG and the writer can report it.
    auto const previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit and leaves the hard one alone, so that the saved value can be set
    // again without privileges.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Outcomes are carried out of the block in plain variables and checked after the limit is
    // restored. An ASSERT in between could return early and leave the limit in force for later
    // tests.
    bool written = true;
    bool closed = true;
    ZEL::IResult result = ZEL::Result::Ok;
    {
        VR1KDataWriter writer(directory.File("full.r1k"), "s", "IMU", TFlags(std::uint8_t(0xFF)),
                              ITick135MHz(10 * s_Millisecond), ITick135MHz(10 * s_Millisecond), 1);
        EXPECT_TRUE(writer.IsOpen());
        // Enough samples to pass the limit: a single channel of three floats would already need
        // 10000 x 12 = 120,000 bytes against 65,536. The loop stops at the first refusal.
        for (int k = 0; k < 10000 && written; ++k)
            written = writer.WriteSample(TFlags(), Sample(k));
        closed = writer.Close();
        result = writer.Result();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written && closed);
    // Close has to fail even when a WriteSample already reported the error, so a caller that
    // checks Close alone still learns that the file is incomplete.
    EXPECT_FALSE(closed);
    EXPECT_EQ(result, ZEL::Result::DiskFull); // a file past its size limit (EFBIG) counts as a full disk
}
} // namespace
