// IMU::ImuR1KDataWriter: the R1K sample writer of the aligned writer: one sensor as the one source of an R1K file,
// limited to its region of the aligned time line, with the reason of a failed write or close kept. One thread at a
// time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixDownload/R1KDataWriter.h"
#include "src/ImuUsbDownloader/AlignedRegion.h"

#include <cstdint>
#include <string>

namespace IMU
{
    class ImuR1KDataWriter : public KestrixDownload::VR1KDataWriter
    {
    public:
        ImuR1KDataWriter(std::string const& i_rPath, std::string const& i_rDeviceName, std::string const& i_rDeviceFamily,
                         ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags, ZEL::ITick135MHz i_FramePeriod,
                         ZEL::ITick135MHz i_SamplePeriod, std::uint64_t i_SamplesPerFrame, AlignedRegion i_Region);

        // Skips a sample outside the region (true); otherwise stores it (VR1KDataWriter::WriteSample).
        bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs,
                         KestrixDownload::VKestrixSample const& i_rSample) override;
        // Completes the file (once): Ok, FileNotOpen for a file that never opened, else DiskFull or FileIOFailure
        // by the system's error of the first failure.
        ZEL::IResult CloseFile();

    private:
        std::string const m_Path;
        ZEL::ITick135MHz const m_SamplePeriod;
        AlignedRegion const m_Region;
        std::uint64_t m_SampleCounter = 0;
        bool const m_bOpened;
        int m_FailureErrno = 0;
        bool m_bClosed = false;
        ZEL::IResult m_CloseResult = ZEL::Result::Ok;
    };
}
