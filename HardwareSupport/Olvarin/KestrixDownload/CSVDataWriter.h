// KestrixDownload::VCSVDataWriter: a sink of resampled samples that writes them as one CSV text file: a header
// line, then per sample the accelerometer, gyroscope, magnetometer and high-g accelerometer, three values each
// ("%.9g", every value followed by ","). Samples are written in batches, each formatted in slices on a few threads
// at once (the calling thread among them). It keeps the first failure of creating, writing or closing the file.
// One thread at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataWriter.h"

#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace KestrixDownload
{
class VCSVDataWriter : public IKestrixDataWriter
{
public:
    // Accelerometer, gyroscope, magnetometer, high-g accelerometer.
    static constexpr ZEL::IBitFlags<ZEL::EKestrixOutput> OUTPUT_FLAGS{std::uint8_t(0xA3)};

    // Creates (or truncates) the file and writes the header line. IsOpen tells whether it was created.
    explicit VCSVDataWriter(std::string const& i_rPath);
    // Closes a file still open (Close): the rows taken reach it; a failure is logged at Error.
    ~VCSVDataWriter() override;

    // The file was created and not yet closed.
    bool IsOpen() const { return m_Stream.is_open(); }
    // Ok while nothing failed, else the first failure: FileNotOpen when the file could not be created,
    // DiskFull when the system reported no space left, FileIOFailure for any other failed write or close.
    ZEL::IResult Result() const { return m_Result; }

    // OUTPUT_FLAGS.
    ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override;
    // Takes one data line from the sample, whatever the flags, and writes the batch it completes. False once
    // anything failed (which ends a resampling run) or after Close. May throw as Close.
    bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample const& i_rSample) override;
    // Writes the rows taken, flushes and closes the file (once). True only when the file was created and every
    // byte reached it. May throw what formatting throws (no thread for a slice, no memory).
    bool Close();

private:
    // Keeps the first failure, from the system's error number.
    void Fail(int i_ErrorNumber);
    // Records a failure when the stream is no longer good.
    bool CheckStream();
    // Formats and writes the rows taken; CheckStream.
    bool WriteRows();

    using TRow = std::tuple<ZEL::TKestrixVector, ZEL::TKestrixVector, ZEL::TKestrixVector, ZEL::TKestrixVector>;

    std::string const m_Path;
    std::unique_ptr<char[]> m_pBuffer;
    unsigned const m_FormatterCount;
    std::vector<TRow> m_Rows;
    std::ofstream m_Stream;
    ZEL::IResult m_Result = ZEL::Result::Ok;
};
} // namespace KestrixDownload
