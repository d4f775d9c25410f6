// The layout shared by the text data files: each value left-aligned in a field as wide as its column's
// heading (a longer value is not cut) followed by one space, and a line end after the last column.
// One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

namespace Pexa2AlgoNodesUtils::Detail
{
class VTextTableLayout
{
public:
    void AddColumn(std::string const& i_rHeading) { m_Widths.push_back(i_rHeading.size()); }
    std::size_t ColumnCount() const { return m_Widths.size(); }

    // Writes the value into the current column and moves to the next; needs at least one column.
    template <class TValue>
    void Write(std::ostream& io_rStream, TValue const& i_rValue)
    {
        io_rStream << std::left << std::setw(static_cast<int>(m_Widths[m_Column])) << i_rValue << ' ';
        if (++m_Column == m_Widths.size())
        {
            io_rStream << '\n';
            m_Column = 0;
        }
    }
    // Back to the first column, for a new pass over the values.
    void Restart() { m_Column = 0; }

private:
    std::vector<TUInt64> m_Widths;
    std::size_t m_Column = 0;
};
} // namespace Pexa2AlgoNodesUtils::Detail
