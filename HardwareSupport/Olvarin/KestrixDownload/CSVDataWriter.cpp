/*
 * Collects samples as rows and writes them as text a batch at a time, so that formatting can be
 * shared among threads while only the calling thread touches the stream. WriteSample fills the
 * batch, WriteRows formats its slices and writes them in row order, and Close writes the last,
 * partial batch. The first failure stays in m_Result and makes later samples refused, so a caller
 * may learn of a write error up to a batch late.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataWriter.h"

#include "Core/DebugServices/Log.h"
#include "HardwareSupport/Olvarin/KestrixDownload/JobLog.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/OutputFailure.h"
#include "Utils/UtilsDebug/CSVEntry.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>
#include <tuple>

namespace KestrixDownload
{
namespace
{
constexpr std::size_t s_BufferSize = 1 << 16;
constexpr std::size_t s_BatchRows = 16384;
constexpr unsigned s_MaxFormatters = 4;
constexpr char s_Header[] = "x,y,z,gyro_x,gyro_y,gyro_z,mag_x,mag_y,mag_z,highg_acc_x,highg_acc_y,highg_acc_z\n";

// The lines of the rows [i_pBegin, i_pEnd), each value through the codec's value writer, appended to one
// string sized for the longest lines.
template <typename TRow>
std::string FormatRows(TRow const* i_pBegin, TRow const* i_pEnd)
{
    constexpr std::size_t s_CellSize = ZEL::Detail::ILexicalCast<TFloat32>::MAX_TEXT_SIZE + 1; // and ","
    constexpr std::size_t s_MaxLineSize = UtilsDebug::CSV::Detail::HeaderEntryCount<TRow>::value * s_CellSize + 1;
    std::string text;
    text.reserve(static_cast<std::size_t>(i_pEnd - i_pBegin) * s_MaxLineSize);
    for (TRow const* pRow = i_pBegin; pRow != i_pEnd; ++pRow)
    {
        UtilsDebug::CSV::Detail::DoWriteEntry(*pRow, text, false);
        text += '\n';
    }
    return text;
}
} // namespace

// hardware_concurrency may return 0 when the count is unknown. The clamp turns that into 1, which
// WriteRows needs as a divisor; 16 cores give 4.
VCSVDataWriter::VCSVDataWriter(std::string const& i_rPath)
    : m_Path(i_rPath),
      m_pBuffer(new char[s_BufferSize]),
      m_FormatterCount(std::clamp(std::thread::hardware_concurrency(), 1u, s_MaxFormatters))
{
    m_Rows.reserve(s_BatchRows);
    // The buffer has to be set before the file is opened, as a later call may have no effect.
    // m_pBuffer is declared before m_Stream and so is destroyed after it.
    m_Stream.rdbuf()->pubsetbuf(m_pBuffer.get(), s_BufferSize);
    // Successful calls do not reset errno, so a stale value would otherwise be taken as the cause
    // of a failure here.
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

VCSVDataWriter::~VCSVDataWriter()
{
    if (!m_Stream.is_open())
        return;
    // Close may throw, and an exception leaving a destructor would end the program, so it is
    // turned into a result that can be logged.
    ZEL::IResult const Closed = ResultCatchingExceptions("Closing a CSV sample file", [this] {
        return Close() ? ZEL::IResult(ZEL::Result::Ok) : m_Result;
    });
    if (!Closed)
        LOG_FORMAT(LogCategory(), Error, "The CSV sample file %1% was left incomplete: %2%", m_Path,
                   Closed.Description());
}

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
    // The second test refuses samples after a successful Close, when m_Result is still Ok.
    if (!m_Result || !m_Stream.is_open())
        return false;
    m_Rows.push_back(TRow(i_rSample.m_Accelerometer, i_rSample.m_Gyroscope, i_rSample.m_Magnetometer,
                          i_rSample.m_HighGAccelerometer));
    return m_Rows.size() < s_BatchRows || WriteRows();
}

bool VCSVDataWriter::WriteRows()
{
    // Formatting dominates: slices of the batch are formatted at once, the first on this thread.
    std::size_t const slice = (m_Rows.size() + m_FormatterCount - 1) / m_FormatterCount;
    std::vector<std::future<std::string>> texts;
    // The slice size is rounded up, so there are never more slices than formatters: 16384 rows
    // over 3 give slices of 5462, 5462 and 5460. The threads read m_Rows directly, so it must not
    // change until they finish.
    for (std::size_t begin = slice; begin < m_Rows.size(); begin += slice)
        texts.push_back(std::async(std::launch::async, FormatRows<TRow>, m_Rows.data() + begin,
                                   m_Rows.data() + std::min(begin + slice, m_Rows.size())));
    std::string const first = FormatRows(m_Rows.data(), m_Rows.data() + std::min(slice, m_Rows.size()));
    errno = 0;
    m_Stream << first;
    for (std::future<std::string>& rText : texts)
    {
        // Each text is fetched even after a write failure, which waits for its thread and passes
        // on its exception. Launch order keeps the rows in order.
        std::string const text = rText.get();
        if (m_Stream.good())
            m_Stream << text;
    }
    m_Rows.clear();
    return CheckStream();
}

bool VCSVDataWriter::Close()
{
    if (!m_Stream.is_open())
        return false;
    // After a failure the remaining rows are dropped. WriteRows records its own failure, so its
    // return value is not needed here.
    if (m_Result && !m_Rows.empty())
        WriteRows();
    errno = 0;
    m_Stream.flush();
    CheckStream();
    // Closing can fail on its own after a good flush, so it is checked separately with a fresh
    // errno.
    errno = 0;
    m_Stream.close();
    CheckStream();
    return static_cast<bool>(m_Result);
}
} // namespace KestrixDownload
