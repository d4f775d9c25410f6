// Pexa2AlgoNodesUtils::VTextDataFileCaching keeps a text table's headings and values in memory and writes
// the whole file (title line "# <title>", headings, values row after row in column order) when it is
// finished or destroyed. One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsIO/TextTableLayout.h"

#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Pexa2AlgoNodesUtils
{
class VTextDataFileCaching
{
public:
    // Stores the names; nothing is opened until Finish.
    VTextDataFileCaching(std::string const& i_rFileName, std::string const& i_rTitle);
    VTextDataFileCaching(VTextDataFileCaching const&) = delete;
    VTextDataFileCaching& operator=(VTextDataFileCaching const&) = delete;
    // Finishes the file unless Finish ran already; call Finish to learn whether it was written.
    ~VTextDataFileCaching();

    // Adds a column; false (with a check) once values were added.
    bool AddColumnHeading(std::string const& i_rHeading);
    // Caches the next value; false (with a check) before any heading.
    bool AddValue(TUInt32 i_Value);
    bool AddValue(TInt32 i_Value);
    bool AddValue(TUInt64 i_Value);
    bool AddValue(double i_Value);
    bool AddValue(std::string const& i_rValue);
    // Nothing to do while caching: true.
    bool Close() { return true; }
    bool OpenForAppend() { return true; }
    // Creates (or truncates) the file and writes everything; true only when every byte reached the file.
    // Logs "Failed to create file ..." at Error under "System" when it cannot be created.
    bool Finish();

private:
    using TValue = std::variant<TUInt32, TInt32, TUInt64, double, std::string>;
    bool Add(TValue i_Value);

    std::string m_FileName;
    std::string m_Title;
    std::vector<std::string> m_Headings;
    std::vector<TValue> m_Values;
    std::shared_ptr<std::ofstream> m_pOs;
    Detail::VTextTableLayout m_Layout;
    bool m_bDataWritten = false;
    bool m_bFinished = false;
};
} // namespace Pexa2AlgoNodesUtils
