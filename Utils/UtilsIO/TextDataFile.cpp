/*
 * Streams a text table to disk as the values arrive, with m_Layout deciding padding and line ends.
 * The stream pointer doubles as the open state: it is null after a failed create, a Close or a
 * failed reopen, and adding then returns false. Headings must come before the first value, because
 * the heading line is already in the file by then.
 */
#include "Utils/UtilsIO/TextDataFile.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

namespace Pexa2AlgoNodesUtils
{
VTextDataFile::VTextDataFile(std::string const& i_rFileName, std::string const& i_rTitle)
    : m_FileName(i_rFileName), m_pOs(std::make_shared<std::ofstream>(i_rFileName, std::ios::out | std::ios::trunc))
{
    if (m_pOs->good())
    {
        *m_pOs << "# " << i_rTitle << std::endl;
    }
    else
    {
        LOG_FORMAT(UtilsFileSystem::LogCategory(), Error, "Failed to create file %1%", m_FileName);
        m_pOs.reset();
    }
}

bool VTextDataFile::AddColumnHeading(std::string const& i_rHeading)
{
    if (!Good())
    {
        return false;
    }
    ASSERT_WARN(! m_bDataWritten);
    if (m_bDataWritten)
    {
        return false;
    }
    m_Layout.AddColumn(i_rHeading);
    *m_pOs << i_rHeading << ' ';
    return m_pOs->good();
}

template <class TValue>
bool VTextDataFile::Add(TValue const& i_rValue)
{
    if (!Good())
    {
        return false;
    }
    ASSERT_WARN(m_Layout.ColumnCount() > 0);
    if (m_Layout.ColumnCount() == 0)
    {
        return false;
    }
    // The heading line stays open until now, as more headings could follow. The flag outlives
    // Close, so values appended after a reopen get no second line break here.
    if (!m_bDataWritten)
    {
        *m_pOs << '\n';
        m_bDataWritten = true;
    }
    m_Layout.Write(*m_pOs, i_rValue);
    return m_pOs->good();
}

bool VTextDataFile::AddValue(TUInt32 i_Value) { return Add(i_Value); }
bool VTextDataFile::AddValue(TInt32 i_Value) { return Add(i_Value); }
bool VTextDataFile::AddValue(TUInt64 i_Value) { return Add(i_Value); }
bool VTextDataFile::AddValue(double i_Value) { return Add(i_Value); }
bool VTextDataFile::AddValue(std::string const& i_rValue) { return Add(i_rValue); }

bool VTextDataFile::Close()
{
    if (!m_pOs)
    {
        return false;
    }
    bool const bGood = m_pOs->good();
    m_pOs->close(); // a failed close (the last buffered bytes lost) sets failbit
    bool const bClosed = !m_pOs->fail();
    // Dropping the stream makes a second Close return false and lets OpenForAppend proceed.
    m_pOs.reset();
    return bGood && bClosed;
}

bool VTextDataFile::OpenForAppend()
{
    if (m_pOs)
    {
        ASSERT_WARN(!"Attempt to open an already open file");
        return false;
    }
    // The layout is not restarted: a three-column table closed after one value of a row goes on
    // with that row's second column.
    m_pOs = std::make_shared<std::ofstream>(m_FileName, std::ios::out | std::ios::app);
    ASSERT_WARN(m_pOs->is_open());
    if (m_pOs->good())
    {
        return true;
    }
    m_pOs.reset();
    return false;
}
} // namespace Pexa2AlgoNodesUtils
