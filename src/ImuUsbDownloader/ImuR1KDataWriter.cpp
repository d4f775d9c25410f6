/*
 * Places each sample on the time line by counting calls, hands those inside the region to the base
 * writer, and keeps the error number of the first failure until CloseFile turns it into a result.
 */
#include "src/ImuUsbDownloader/ImuR1KDataWriter.h"

#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <cerrno>

namespace IMU
{
    ImuR1KDataWriter::ImuR1KDataWriter(std::string const& i_rPath, std::string const& i_rDeviceName,
                                       std::string const& i_rDeviceFamily,
                                       ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags,
                                       ZEL::ITick135MHz i_FramePeriod, ZEL::ITick135MHz i_SamplePeriod,
                                       std::uint64_t i_SamplesPerFrame, AlignedRegion i_Region)
        : VR1KDataWriter(i_rPath, i_rDeviceName, i_rDeviceFamily, i_OutputFlags, i_FramePeriod, i_SamplePeriod,
                         i_SamplesPerFrame),
          m_Path(i_rPath), m_SamplePeriod(i_SamplePeriod), m_Region(i_Region), m_bOpened(IsOpen())
    {
    }

    bool ImuR1KDataWriter::WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs,
                                       KestrixDownload::VKestrixSample const& i_rSample)
    {
        // The counter also advances for skipped samples, or later ones would move back in time.
        // With a period of 1000 microseconds the sixth call has time 5000, whether or not the five
        // before were stored.
        double const Time = static_cast<double>(m_SampleCounter) * m_SamplePeriod.ToMicroseconds();
        ++m_SampleCounter;
        if (m_Region.Excludes(Time))
            return true;
        // Cleared first because a successful call need not reset errno, and an older error could
        // pass for this one's reason.
        errno = 0;
        if (VR1KDataWriter::WriteSample(i_rOutputs, i_rSample))
            return true;
        if (m_FailureErrno == 0)
            m_FailureErrno = errno;
        return false;
    }

    ZEL::IResult ImuR1KDataWriter::CloseFile()
    {
        // A repeated call returns the stored result and does not close again.
        if (m_bClosed)
            return m_CloseResult;
        m_bClosed = true;
        if (!m_bOpened)
            return m_CloseResult = ZEL::Result::FileNotOpen;
        errno = 0;
        bool const bClosed = Close();
        if (m_FailureErrno == 0 && !bClosed)
            m_FailureErrno = errno;
        // A write error kept earlier makes the result a failure even when the close succeeds.
        if (!bClosed || m_FailureErrno != 0)
            m_CloseResult = FileFailureFromErrno(m_FailureErrno);
        return m_CloseResult;
    }
}
