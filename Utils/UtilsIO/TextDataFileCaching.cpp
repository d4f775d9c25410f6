/*
 * Collects headings and one flat list of values, then writes them in a single pass in Finish. The
 * values carry no row or column; m_Layout counts the columns while writing and so forms the rows.
 * Finish keeps the cache, so calling it again truncates the file and writes everything anew, with
 * any values added since.
 */
#include "Utils/UtilsIO/TextDataFileCaching.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <utility>

namespace Pexa2AlgoNodesUtils
{
VTextDataFileCaching::VTextDataFileCaching(std::string const& i_rFileName, std::string const& i_rTitle)
    : m_FileName(i_rFileName), m_Title(i_rTitle)
{
}

VTextDataFileCaching::~VTextDataFileCaching()
{
    if (!m_bFinished)
    {
        // An exception leaving a destructor would end the program, so it becomes a warning here.
        try
        {
            Finish();
        }
        catch (...)
        {
            ASSERT_WARN(!"Text data file not written");
        }
    }
}

bool VTextDataFileCaching::AddColumnHeading(std::string const& i_rHeading)
{
    ASSERT_WARN(! m_bDataWritten);
    // A late column would regroup the cached values: a b c d under two headings are two rows, but
    // under three they become a b c and a lone d.
    if (m_bDataWritten)
    {
        return false;
    }
    m_Headings.push_back(i_rHeading);
    m_Layout.AddColumn(i_rHeading);
    return true;
}

bool VTextDataFileCaching::Add(TValue i_Value)
{
    ASSERT_WARN(m_Layout.ColumnCount() > 0);
    if (m_Layout.ColumnCount() == 0)
    {
        return false;
    }
    m_Values.push_back(std::move(i_Value));
    m_bDataWritten = true;
    return true;
}

bool VTextDataFileCaching::AddValue(TUInt32 i_Value) { return Add(i_Value); }
bool VTextDataFileCaching::AddValue(TInt32 i_Value) { return Add(i_Value); }
bool VTextDataFileCaching::AddValue(TUInt64 i_Value) { return Add(i_Value); }
bool VTextDataFileCaching::AddValue(double i_Value) { return Add(i_Value); }
bool VTextDataFileCaching::AddValue(std::string const& i_rValue) { return Add(i_rValue); }

bool VTextDataFileCaching::Finish()
{
    // Set before the work, so that the destructor does not repeat an attempt that failed or threw.
    m_bFinished = true;
    m_pOs = std::make_shared<std::ofstream>(m_FileName, std::ios::out | std::ios::trunc);
    if (!m_pOs->good())
    {
        LOG_FORMAT(UtilsFileSystem::LogCategory(), Error, "Failed to create file %1%", m_FileName);
        m_pOs.reset();
        return false;
    }
    std::ofstream& rOs = *m_pOs;
    rOs << "# " << m_Title << '\n';
    for (std::string const& rHeading : m_Headings)
    {
        rOs << rHeading << ' ';
    }
    rOs << '\n';
    // An earlier Finish may have stopped in mid row: five values in two columns leave the layout
    // at the second column.
    m_Layout.Restart();
    for (TValue const& rValue : m_Values)
    {
        // The visit hands Write the value in its stored type, so numbers are formatted by the
        // stream as numbers.
        std::visit([this, &rOs](auto const& i_rValue) { m_Layout.Write(rOs, i_rValue); }, rValue);
    }
    bool const bGood = rOs.good();
    rOs.close(); // a failed close (the last buffered bytes lost) sets failbit
    bool const bClosed = !rOs.fail();
    m_pOs.reset();
    return bGood && bClosed;
}
} // namespace Pexa2AlgoNodesUtils
