/*
 * Gathers resampled samples into source-frame blocks and hands these in master frames to the R1K
 * export. For each sample WriteSample lets AdvanceSample do the timing, appends the sample's
 * channels to the newest block, then writes the master frame if it is due. The export is given
 * this object as its data source, so SourceFrameCount and Frame read the same m_SourceFrameBlocks
 * that WriteSample fills. A failed frame ends the writing; Close sends what is still buffered.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/R1KDataWriter.h"

#include "Core/DebugServices/Assert.h"
#include "HardwareSupport/Olvarin/KestrixDownload/OutputFailure.h"
#include "HardwareSupport/Olvarin/KestrixDownload/RotationConversion.h"

#include <cerrno>
#include <cstring>

namespace KestrixDownload
{
namespace
{
template <typename TValue>
void Append(std::vector<char>& io_rBuffer, TValue const& i_rValue)
{
    char bytes[sizeof(TValue)];
    std::memcpy(bytes, &i_rValue, sizeof(TValue)); // the platform is little-endian, as the file
    io_rBuffer.insert(io_rBuffer.end(), bytes, bytes + sizeof(TValue));
}

void AppendVector(std::vector<char>& io_rBuffer, ZEL::TKestrixVector const& i_rVector)
{
    for (float value : i_rVector)
        Append(io_rBuffer, value);
}
} // namespace

VR1KDataWriter::VR1KDataWriter(std::string const& i_rPath, std::string const& i_rSourceName,
                               std::string const& i_rSourceFamily, ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags,
                               ZEL::ITick135MHz i_MasterFramePeriod, ZEL::ITick135MHz i_SamplePeriod,
                               TUInt64 i_SamplesPerFrame)
    : m_SamplesPerFrame(i_SamplesPerFrame), m_MasterFramePeriod(i_MasterFramePeriod), m_SamplePeriod(i_SamplePeriod)
{
    ZEL::IBitFlags<ZEL::EKestrixOutput> const outputs = i_OutputFlags & SUPPORTED_OUTPUT_FLAGS;
    // Walking the map rather than the flags puts m_Outputs and m_ChannelIndices in the same
    // channel order, so the ids in a block's header match the order of its values.
    for (auto const& Channel : ZEL::KESTRIX_OUTPUT_CHANNEL_MAP)
    {
        if (!outputs.IsSet(Channel.first))
            continue;
        ASSERT_WARN(m_ChannelIndices.size() == 0 || m_ChannelIndices.back() < Channel.second);
        m_Outputs.push_back(Channel.first);
        m_ChannelIndices.push_back(Channel.second);
    }
    // Zero samples per frame would divide by zero in AdvanceSample, and a master period of zero
    // would keep its loop from ending.
    if (i_MasterFramePeriod.Tick() <= 0 || i_SamplePeriod.Tick() <= 0 || i_SamplesPerFrame == 0)
        return;
    R1KIO::VSourceInfo source;
    source.m_Id = 1;
    source.m_Name = i_rSourceName;
    source.m_Family = i_rSourceFamily;
    source.m_Offset = ZEL::ITick135MHz(0);
    source.m_FramePeriod = i_SamplePeriod * static_cast<long long>(i_SamplesPerFrame);
    source.m_SamplePeriod = i_SamplePeriod;
    source.m_ChannelIDs = m_ChannelIndices;
    // Cleared first because a successful call need not reset errno, and an old ENOSPC would pass
    // for a full disk.
    errno = 0;
    if (!m_Export.Open(i_rPath, i_MasterFramePeriod, {source}))
    {
        bool const bDiskFull = OutputFailureFromErrorNumber(errno) == ZEL::Result::DiskFull;
        m_Result = bDiskFull ? ZEL::Result::DiskFull : ZEL::Result::FileNotOpen;
    }
}

VR1KDataWriter::~VR1KDataWriter()
{
    Close();
}

ZEL::IBitFlags<ZEL::EKestrixOutput> VR1KDataWriter::OutputFlags() const
{
    return SUPPORTED_OUTPUT_FLAGS;
}

bool VR1KDataWriter::WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const&, VKestrixSample const& i_rSample)
{
    if (!m_Export.IsOpen() || m_bFailed)
        return false;
    // Comes before back() because the first sample of a source frame adds its block here.
    bool const due = AdvanceSample();
    std::vector<char>& buffer = m_SourceFrameBlocks.back();
    for (ZEL::EKestrixOutput output : m_Outputs)
    {
        if (ZEL::KESTRIX_QUATERNION_OUTPUTS.IsSet(output))
        {
            ZEL::TKestrixVector angleAxis{};
            RotationConversion<float>::angleaxis_from_quaternion(angleAxis, i_rSample.Quaternion(output));
            AppendVector(buffer, angleAxis);
        }
        else
        {
            AppendVector(buffer, i_rSample.Vector(output));
        }
    }
    if (due)
        WriteMasterFrame();
    return !m_bFailed;
}

bool VR1KDataWriter::Close()
{
    if (!m_Export.IsOpen())
        return false;
    // A source frame cut short goes out with the samples it has. After a failed frame nothing more
    // is written, but the export is still closed.
    if (!m_bFailed && !m_SourceFrameBlocks.empty())
        WriteMasterFrame();
    errno = 0;
    bool const closed = m_Export.Close();
    if (!closed)
        Fail(errno);
    return closed && !m_bFailed;
}

bool VR1KDataWriter::SourceFrameCount(std::size_t i_Source, std::size_t& o_rCount) const
{
    if (i_Source != 0)
        return false;
    o_rCount = m_SourceFrameBlocks.size();
    return true;
}

bool VR1KDataWriter::Frame(std::size_t i_Source, std::size_t i_Index, char const*& o_rpBuffer,
                           std::size_t& o_rByteCount) const
{
    if (i_Source != 0 || i_Index >= m_SourceFrameBlocks.size())
        return false;
    std::vector<char> const& block = m_SourceFrameBlocks[i_Index];
    o_rpBuffer = block.empty() ? nullptr : block.data();
    o_rByteCount = block.size();
    return true;
}

void VR1KDataWriter::WriteHeader()
{
    std::vector<char>& buffer = m_SourceFrameBlocks.back();
    // The cast fixes the count at 4 bytes, since Append writes its argument's own width.
    Append(buffer, static_cast<TUInt32>(m_ChannelIndices.size()));
    for (TUInt32 channel : m_ChannelIndices)
        Append(buffer, channel);
}

// Works from counts in whole ticks, so no rounding error builds up. With 10 samples of 1 tick per
// source frame and a master period of 25, source frames end at 10, 20 and 30: the third passes 25
// and closes master frame 0 with three blocks. The next boundary is 50, reached after two more.
bool VR1KDataWriter::AdvanceSample()
{
    TInt64 const framePeriod = m_SamplePeriod.Tick() * static_cast<TInt64>(m_SamplesPerFrame);
    TInt64 const frameStart = static_cast<TInt64>(m_SampleCount / m_SamplesPerFrame) * framePeriod;
    TInt64 const frameEnd = frameStart + framePeriod;
    TInt64 boundary = static_cast<TInt64>(m_MasterFrameCount) * m_MasterFramePeriod.Tick() + m_MasterFramePeriod.Tick();
    // Needed when source frames are longer than master frames: at 30 ticks against 10, the second
    // source frame starts at 30, so master frames 1 and 2 go out empty first.
    while (frameStart >= boundary && !m_bFailed)
    {
        WriteMasterFrame();
        boundary += m_MasterFramePeriod.Tick();
    }
    TUInt64 const position = m_SampleCount % m_SamplesPerFrame;
    if (position == 0)
    {
        std::size_t const channels = m_ChannelIndices.size();
        // For 10 samples of 5 channels this is 624 bytes: 600 of values and 24 of header.
        m_SourceFrameBlocks.emplace_back().reserve((m_SamplesPerFrame * 12 + 4) * channels + 4);
        WriteHeader();
    }
    ++m_SampleCount;
    return position == m_SamplesPerFrame - 1 && frameEnd >= boundary;
}

void VR1KDataWriter::WriteMasterFrame()
{
    errno = 0;
    if (!m_Export.WriteFrame(static_cast<int>(m_MasterFrameCount), *this))
    {
        m_bFailed = true;
        Fail(errno);
    }
    ++m_MasterFrameCount;
    // Cleared only after WriteFrame returns, as Frame hands out pointers into these blocks.
    m_SourceFrameBlocks.clear();
}

void VR1KDataWriter::Fail(int i_ErrorNumber)
{
    if (m_Result)
        m_Result = OutputFailureFromErrorNumber(i_ErrorNumber);
}
} // namespace KestrixDownload
