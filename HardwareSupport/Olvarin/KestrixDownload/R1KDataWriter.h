// KestrixDownload::VR1KDataWriter: a sink of resampled samples that stores one sensor as the one source of an R1K
// data file (channels: accelerometer, gyroscope, magnetometer, nine-axis orientation as an angle-axis vector,
// high-g accelerometer, each 3 x float32 per sample). It supplies its own master-frame data. One thread at a
// time.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/R1KIO/R1KExport.h"
#include "FileIO/R1KIO/R1KMasterFrameExport.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataWriter.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace ZEL
{
// The outputs an R1K file carries, in channel order, with their channel ids.
inline constexpr std::array<std::pair<EKestrixOutput, TUInt32>, 5> KESTRIX_OUTPUT_CHANNEL_MAP{{
    {EKestrixOutput::EAccelerometer, 0},
    {EKestrixOutput::EGyroscope, 1},
    {EKestrixOutput::EMagnetometer, 2},
    {EKestrixOutput::ENineAxisQuaternion, 3},
    {EKestrixOutput::EHighGAccelerometer, 4},
}};
} // namespace ZEL

namespace KestrixDownload
{
class VR1KDataWriter : public IKestrixDataWriter, public R1KIO::VMasterFrameExport
{
public:
    static constexpr ZEL::IBitFlags<ZEL::EKestrixOutput> SUPPORTED_OUTPUT_FLAGS{std::uint8_t(0xB3)};

    // Creates the file with one source (id 1) whose channels are the supported outputs among i_OutputFlags,
    // in channel order; a source frame holds i_SamplesPerFrame samples. IsOpen tells whether the file was
    // created: it is not for periods of 0 or below or no samples per frame.
    VR1KDataWriter(std::string const& i_rPath, std::string const& i_rSourceName, std::string const& i_rSourceFamily,
                   ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags, ZEL::ITick135MHz i_MasterFramePeriod,
                   ZEL::ITick135MHz i_SamplePeriod, TUInt64 i_SamplesPerFrame);
    // Closes the file when Close was not called (its result is then only logged by the export's owner: lost).
    ~VR1KDataWriter() override;

    // The file is open: it was created and not yet closed.
    bool IsOpen() const { return m_Export.IsOpen(); }
    // Ok while nothing failed, else the first failure: FileNotOpen when the file could not be created, DiskFull
    // when the system reported no space left (also while the header was written at the creation), FileIOFailure
    // for any other failed frame or close.
    ZEL::IResult Result() const { return m_Result; }

    // The supported outputs (0xB3), whatever the constructor was given.
    ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override;
    // Stores the sample's channels (the flags do not select them) and writes every master frame that became
    // due. False when no file is open or a frame could not be written (then and afterwards).
    bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample const& i_rSample) override;
    // Puts source frames still buffered into one last master frame and completes the file. True only when
    // every frame was written and the file completed; false when no file was open.
    bool Close();

    // The master-frame data: for source 0 the buffered source frames.
    bool SourceFrameCount(std::size_t i_Source, std::size_t& o_rCount) const override;
    bool Frame(std::size_t i_Source, std::size_t i_Index, char const*& o_rpBuffer,
               std::size_t& o_rByteCount) const override;

private:
    // Starts a buffer with the channel count and ids.
    void WriteHeader();
    // Moves the timing on by one sample, writing master frames the source has fallen behind; true when the
    // sample closes a source frame that reaches the next master boundary.
    bool AdvanceSample();
    // Writes master frame n from the buffered source frames and empties them.
    void WriteMasterFrame();
    // Keeps the first failure, from the system's error number.
    void Fail(int i_ErrorNumber);

    R1KIO::VR1KExport m_Export;
    TUInt64 m_SamplesPerFrame;
    TUInt64 m_SampleCount = 0;
    TUInt64 m_MasterFrameCount = 0;
    ZEL::ITick135MHz m_MasterFramePeriod;
    ZEL::ITick135MHz m_SamplePeriod;
    std::vector<ZEL::EKestrixOutput> m_Outputs;
    std::vector<TUInt32> m_ChannelIndices;
    std::vector<std::vector<char>> m_SourceFrameBlocks;
    bool m_bFailed = false; // a frame could not be written
    ZEL::IResult m_Result = ZEL::Result::Ok;
};
} // namespace KestrixDownload
