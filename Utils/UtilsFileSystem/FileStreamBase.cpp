/*
 * Owns one FILE handle and wraps the file access functions as true or false answers. A null handle
 * means closed, and each operation checks it first. OpenWith fills the handle, while Close, the
 * move operations and the destructor empty it, so a file has one owner and is closed once.
 */
#include "Utils/UtilsFileSystem/FileStreamBase.h"

#include "Utils/UtilsFileSystem/FileAccess.h"

#include <limits>
#include <utility>

namespace UtilsFileSystem
{
namespace Detail
{
VFileStreamBase::VFileStreamBase(VFileStreamBase&& io_rOther) noexcept
    : m_pFile(std::exchange(io_rOther.m_pFile, nullptr))
{
}

VFileStreamBase& VFileStreamBase::operator=(VFileStreamBase&& io_rOther) noexcept
{
    // Without this test, assigning a stream to itself would close its file.
    if (this != &io_rOther)
    {
        Close();
        m_pFile = std::exchange(io_rOther.m_pFile, nullptr);
    }
    return *this;
}

VFileStreamBase::~VFileStreamBase() { Close(); }

bool VFileStreamBase::OpenWith(TOpenFile i_pOpen, boost::filesystem::path const& i_rPath)
{
    if (m_pFile != nullptr)
    {
        return false;
    }
    // Only the handle is kept; the reason for a failed open is dropped.
    m_pFile = i_pOpen(i_rPath, EFileMode::Binary).first;
    return m_pFile != nullptr;
}

bool VFileStreamBase::Size(TUInt64& o_rSize) const
{
    o_rSize = 0;
    if (m_pFile == nullptr)
    {
        return false;
    }
    auto const [Size, Result] = FileSize(m_pFile);
    if (!Result)
    {
        return false;
    }
    o_rSize = static_cast<TUInt64>(Size);
    return true;
}

bool VFileStreamBase::GetPosition(TUInt64& o_rPosition) const
{
    if (m_pFile == nullptr)
    {
        return false;
    }
    auto const [Position, Result] = FileTell(m_pFile);
    if (!Result)
    {
        return false;
    }
    o_rPosition = static_cast<TUInt64>(Position);
    return true;
}

bool VFileStreamBase::SetPosition(TUInt64 i_Position)
{
    // Larger values would turn negative in the signed offset that FileSeek takes.
    if (m_pFile == nullptr || i_Position > static_cast<TUInt64>(std::numeric_limits<TInt64>::max()))
    {
        return false;
    }
    return static_cast<bool>(FileSeek(m_pFile, static_cast<TInt64>(i_Position), SEEK_SET));
}

bool VFileStreamBase::Close()
{
    if (m_pFile == nullptr)
    {
        return false;
    }
    // The member is cleared before the result is known, so a failed close is never tried again on
    // a dead handle.
    return static_cast<bool>(FileClose(std::exchange(m_pFile, nullptr)));
}
} // namespace Detail
} // namespace UtilsFileSystem
