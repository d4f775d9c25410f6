// The file handle shared by the buffered file streams: open/close and positioning. One user at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsFileSystem/EFileMode.h"

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <utility>

namespace UtilsFileSystem
{
namespace Detail
{
// Holds the standard file handle (null when closed); movable (the moved-from object is left closed),
// not copyable; closes an open file when destroyed.
class VFileStreamBase
{
public:
    VFileStreamBase(VFileStreamBase const&) = delete;
    VFileStreamBase& operator=(VFileStreamBase const&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }

    // The file's size; false, with 0 stored, when closed or on failure.
    bool Size(TUInt64& o_rSize) const;
    // The current position; false, leaving o_rPosition untouched, when closed or on failure.
    bool GetPosition(TUInt64& o_rPosition) const;
    // Moves to the absolute position (past the end is allowed); false when closed or on failure.
    bool SetPosition(TUInt64 i_Position);
    // Closes the file: false when none is open or closing fails (including an earlier failed read,
    // write or flush whose data the C library dropped). The handle is released either way.
    bool Close();

protected:
    VFileStreamBase() = default;
    VFileStreamBase(VFileStreamBase&& io_rOther) noexcept;
    VFileStreamBase& operator=(VFileStreamBase&& io_rOther) noexcept;
    ~VFileStreamBase();

    using TOpenFile = std::pair<FILE*, ZEL::IResult> (*)(boost::filesystem::path const&, EFileMode);

    // Keeps the file that i_pOpen opens in binary mode; false, opening nothing, when a file is already
    // open, and false when the open failed.
    bool OpenWith(TOpenFile i_pOpen, boost::filesystem::path const& i_rPath);

    FILE* m_pFile = nullptr;
};
} // namespace Detail
} // namespace UtilsFileSystem
