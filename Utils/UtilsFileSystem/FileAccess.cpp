#include "Utils/UtilsFileSystem/FileAccess.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileOperations.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace UtilsFileSystem
{
namespace
{
// The buffers handed to setvbuf, keyed by their file, freed after the file is closed. Never destroyed,
// so files may still be closed while the process exits.
class VOwnedFileBuffers
{
public:
    // Gives the file a fully buffered buffer it owns; false when none could be set up.
    bool Attach(FILE* i_pFile, std::size_t i_Size)
    {
        std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[i_Size]);
        if (!pBuffer)
        {
            return false;
        }
        char* const pRaw = pBuffer.get();
        try
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // An entry left by a file closed without FileClose is replaced (and its buffer freed).
            m_Buffers.insert_or_assign(i_pFile, std::move(pBuffer));
        }
        catch (std::bad_alloc const&)
        {
            return false;
        }
        if (std::setvbuf(i_pFile, pRaw, _IOFBF, i_Size) != 0)
        {
            Detach(i_pFile);
            return false;
        }
        return true;
    }

    // Takes the file's buffer out of the table (null when it had none). Taken before fclose, so that a
    // file opened meanwhile at the same address never loses its own entry; freed by the caller after it.
    std::unique_ptr<char[]> Detach(FILE* i_pFile)
    {
        std::unique_ptr<char[]> pBuffer;
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        auto const Found = m_Buffers.find(i_pFile);
        if (Found != m_Buffers.end())
        {
            pBuffer = std::move(Found->second);
            m_Buffers.erase(Found);
        }
        return pBuffer;
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_Buffers.size();
    }

private:
    mutable std::mutex m_Mutex;
    std::unordered_map<FILE*, std::unique_ptr<char[]>> m_Buffers;
};

VOwnedFileBuffers& OwnedFileBuffers()
{
    static VOwnedFileBuffers* const s_pBuffers = new VOwnedFileBuffers;
    return *s_pBuffers;
}

std::pair<FILE*, ZEL::IResult> OpenFile(boost::filesystem::path const& i_rPath, char const* i_pMode,
                                        std::size_t i_BufferSize = FILE_BUFFER_SIZE)
{
    std::string const Native = i_rPath.native();
    errno = 0;
    FILE* const pFile = std::fopen(Native.c_str(), i_pMode);
    if (pFile == nullptr)
    {
        ZEL::IResult const Result = Detail::FailureFromErrorNumber(errno);
        if (Result == ZEL::Result::NotPermitted)
        {
            std::vector<std::string> Processes;
            FindProcessesReferencingFile(i_rPath, Processes);
        }
        return {nullptr, Result};
    }
    if (!OwnedFileBuffers().Attach(pFile, i_BufferSize))
    {
        static DebugServices::VAssertSite s_Site;
        DebugServices::CallAssertWarnHandlerLogged(
            s_Site, "AssertWarn", "setvbuf( pFile, nullptr, _IOFBF, FILE_BUFFER_SIZE ) == 0", __FILE__, __LINE__);
        LOG_FORMAT(LogCategory(), Warn, "Failed to enable full buffering for file stream %1%.", Native);
    }
    return {pFile, ZEL::Result::Ok};
}
} // namespace

std::pair<FILE*, ZEL::IResult> InputFile(boost::filesystem::path const& i_rPath, EFileMode i_Mode)
{
    return OpenFile(i_rPath, i_Mode == EFileMode::Binary ? "rb" : "r");
}

std::pair<FILE*, ZEL::IResult> InputFileForBlockReads(boost::filesystem::path const& i_rPath, EFileMode i_Mode)
{
    return OpenFile(i_rPath, i_Mode == EFileMode::Binary ? "rb" : "r", BLOCK_READ_BUFFER_SIZE);
}

std::pair<FILE*, ZEL::IResult> OutputFile(boost::filesystem::path const& i_rPath, EFileMode i_Mode)
{
    return OpenFile(i_rPath, i_Mode == EFileMode::Binary ? "wb" : "w");
}

ZEL::IResult FileSeek(FILE* i_pFile, TInt64 i_Offset, int i_Whence)
{
    if (i_pFile == nullptr)
    {
        return ZEL::Result::InvalidPointer;
    }
    errno = 0;
    if (fseeko(i_pFile, static_cast<off_t>(i_Offset), i_Whence) != 0)
    {
        return Detail::FailureFromErrorNumber(errno);
    }
    return ZEL::Result::Ok;
}

std::pair<TInt64, ZEL::IResult> FileTell(FILE* i_pFile)
{
    if (i_pFile == nullptr)
    {
        return {-1, ZEL::Result::InvalidPointer};
    }
    errno = 0;
    off_t const Position = ftello(i_pFile);
    if (Position < 0)
    {
        return {-1, Detail::FailureFromErrorNumber(errno)};
    }
    return {static_cast<TInt64>(Position), ZEL::Result::Ok};
}

std::pair<TInt64, ZEL::IResult> FileSize(FILE* i_pFile)
{
    auto const [Position, TellResult] = FileTell(i_pFile);
    if (!TellResult)
    {
        return {-1, TellResult};
    }
    if (ZEL::IResult const Result = FileSeek(i_pFile, 0, SEEK_END); !Result)
    {
        return {-1, Result};
    }
    auto const [Size, SizeResult] = FileTell(i_pFile);
    if (!SizeResult)
    {
        return {-1, SizeResult};
    }
    if (ZEL::IResult const Result = FileSeek(i_pFile, Position, SEEK_SET); !Result)
    {
        return {-1, Result};
    }
    return {Size, ZEL::Result::Ok};
}

ZEL::IResult FileClose(FILE* i_pFile)
{
    if (i_pFile == nullptr)
    {
        return ZEL::Result::InvalidPointer;
    }
    bool const bHadError = std::ferror(i_pFile) != 0;
    std::unique_ptr<char[]> const pBuffer = OwnedFileBuffers().Detach(i_pFile);
    int const EarlierErrorNumber = errno;
    errno = 0;
    int const Closed = std::fclose(i_pFile);
    int const ErrorNumber = errno;
    if (Closed != 0)
    {
        return Detail::FailureFromErrorNumber(ErrorNumber);
    }
    errno = EarlierErrorNumber; // a close that succeeds keeps the number of an earlier failure for the caller
    return bHadError ? ZEL::Result::FileIOFailure : ZEL::Result::Ok;
}

namespace Detail
{
std::size_t OwnedFileBufferCount() { return OwnedFileBuffers().Count(); }
} // namespace Detail
} // namespace UtilsFileSystem
