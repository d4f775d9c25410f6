// Pexa2AlgoNodesUtils::VTextDataFile writes a whitespace-separated text table as it goes: a title line
// "# <title>", the column headings, then values row after row in column order. Every failure is a false
// result; a stream that failed once keeps failing. One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsIO/TextTableLayout.h"

#include <fstream>
#include <memory>
#include <string>

namespace Pexa2AlgoNodesUtils
{
class VTextDataFile
{
public:
    // Creates (or truncates) the file and writes the title line; logs "Failed to create file ..." at Error
    // under "System" when it cannot, and every operation then returns false.
    VTextDataFile(std::string const& i_rFileName, std::string const& i_rTitle);

    // Adds a column: its heading and one space. False without a good stream, and (with a check) once values
    // were written.
    bool AddColumnHeading(std::string const& i_rHeading);
    // Writes the next value (the first ends the heading line). False without a good stream, and (with a
    // check) before any heading.
    bool AddValue(TUInt32 i_Value);
    bool AddValue(TInt32 i_Value);
    bool AddValue(TUInt64 i_Value);
    bool AddValue(double i_Value);
    bool AddValue(std::string const& i_rValue);
    // Closes the file: true only when every byte written reached it.
    bool Close();
    // Opens the file again for appending (no new title line); false (with a check) when it is open, or
    // when it cannot be opened.
    bool OpenForAppend();

private:
    bool Good() const { return m_pOs && m_pOs->good(); }
    template <class TValue>
    bool Add(TValue const& i_rValue);

    std::string m_FileName;
    std::shared_ptr<std::ofstream> m_pOs;
    Detail::VTextTableLayout m_Layout;
    bool m_bDataWritten = false;
};
} // namespace Pexa2AlgoNodesUtils
