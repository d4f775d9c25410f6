#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataWriter.h"

#include "HardwareSupport/Olvarin/KestrixDownload/OutputFailure.h"
#include "Utils/UtilsDebug/CSVEntry.h"

#include <cerrno>
#include <tuple>

namespace KestrixDownload
{
namespace
{
constexpr std::size_t s_BufferSize = 1 << 16;
constexpr char s_Header[] = "x,y,z,gyro_x,gyro_y,gyro_z,mag_x,mag_y,mag_z,highg_acc_x,highg_acc_y,highg_acc_z\n";
} // namespace

VCSVDataWriter::VCSVDataWriter(std::string const& i_rPath) : m_pBuffer(new char[s_BufferSize])
{
    m_Stream.rdbuf()->pubsetbuf(m_pBuffer.get(), s_BufferSize);
    errno = 0;
    m_Stream.open(i_rPath, std::ios_base::out | std::ios_base::trunc);
    if (!m_Stream.is_open())
    {
        m_Result = ZEL::Result::FileNotOpen;
        return;
    }
    m_Stream << s_Header;
    CheckStream();
}

VCSVDataWriter::~VCSVDataWriter() = default;

ZEL::IBitFlags<ZEL::EKestrixOutput> VCSVDataWriter::OutputFlags() const
{
    return OUTPUT_FLAGS;
}

void VCSVDataWriter::Fail(int i_ErrorNumber)
{
    if (m_Result)
        m_Result = OutputFailureFromErrorNumber(i_ErrorNumber);
}

bool VCSVDataWriter::CheckStream()
{
    if (!m_Stream.good())
        Fail(errno);
    return static_cast<bool>(m_Result);
}

bool VCSVDataWriter::WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const&, VKestrixSample const& i_rSample)
{
    if (!m_Result || !m_Stream.is_open())
        return false;
    errno = 0;
    UtilsDebug::CSV::Detail::DoWriteEntry(std::tie(i_rSample.m_Accelerometer, i_rSample.m_Gyroscope,
                                                   i_rSample.m_Magnetometer, i_rSample.m_HighGAccelerometer),
                                          m_Stream, false);
    m_Stream << '\n';
    return CheckStream();
}

bool VCSVDataWriter::Close()
{
    if (!m_Stream.is_open())
        return false;
    errno = 0;
    m_Stream.flush();
    CheckStream();
    errno = 0;
    m_Stream.close();
    CheckStream();
    return static_cast<bool>(m_Result);
}
} // namespace KestrixDownload
