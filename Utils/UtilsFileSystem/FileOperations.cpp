/*
 * Removes files and tests for their existence, turning system outcomes into result codes. The
 * existence test runs on a helper thread because a file system call can block for a long time and
 * cannot be cancelled. Caller and helper meet in a shared state block guarded by its own mutex.
 */
#include "Utils/UtilsFileSystem/FileOperations.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <exception>
#include <thread>

namespace UtilsFileSystem
{
std::string StandardPath(boost::filesystem::path const& i_rPath) { return i_rPath.native(); }

ZEL::IResult FindProcessesReferencingFile(boost::filesystem::path const& /*i_rPath*/,
                                          std::vector<std::string>& o_rProcesses)
{
    // The negated string literal is always false, so the check fires on each call, including those
    // RemoveFile makes.
    ASSERT_WARN(!"Not implemented");
    o_rProcesses.clear();
    return ZEL::Result::NotImplemented;
}

ZEL::IResult RemoveFile(boost::filesystem::path const& i_rPath)
{
    errno = 0;
    // On POSIX this also removes an empty directory.
    if (std::remove(i_rPath.c_str()) == 0)
    {
        LOG_FORMAT(LogCategory(), Debug, "Removed file '%1%'.", i_rPath);
        return ZEL::Result::Ok;
    }
    // Copied at once, since the logging below may change errno.
    int const ErrorNumber = errno;
    if (ErrorNumber == ENOENT)
    {
        LOG_FORMAT(LogCategory(), Debug, "Nothing to remove: '%1%' did not exist.", i_rPath);
        return ZEL::Result::OkButNoEffect;
    }
    ZEL::IResult const Result = Detail::FailureFromErrorNumber(ErrorNumber);
    if (Result == ZEL::Result::NotPermitted)
    {
        std::vector<std::string> Processes;
        FindProcessesReferencingFile(i_rPath, Processes);
    }
    LOG_FORMAT(LogCategory(), Error, "Failed to remove file '%1%': %2%", i_rPath, Result.Description());
    return Result;
}

namespace
{
// What the caller and the testing thread share; the thread holds its own reference and path copy.
struct VExistsTest
{
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_bFinished = false;
    bool m_bExists = false;
};
} // namespace

ZEL::IResult ExistsWithTimeout(boost::filesystem::path const& i_rPath, TUInt32 i_Milliseconds)
{
    // Shared ownership lets the state outlive this call when the wait times out and the helper is
    // still running.
    std::shared_ptr<VExistsTest> pTest;
    std::thread Thread;
    try
    {
        pTest = std::make_shared<VExistsTest>();
        Thread = std::thread(
            [pTest, Path = i_rPath]()
            {
                boost::system::error_code Error;
                // Runs without the mutex, so a blocked file system cannot keep the caller from
                // timing out.
                bool const bExists = boost::filesystem::exists(Path, Error) && !Error;
                std::lock_guard<std::mutex> const Lock(pTest->m_Mutex);
                pTest->m_bExists = bExists;
                pTest->m_bFinished = true;
                pTest->m_Done.notify_all();
            });
    }
    catch (std::exception const&)
    {
        // If starting the thread threw, Thread holds no thread and can be destroyed without a
        // join.
        return ZEL::Result::Failed; // no memory or no thread for the test
    }
    bool bFinished = false;
    bool bExists = false;
    {
        std::unique_lock<std::mutex> Lock(pTest->m_Mutex);
        // The predicate covers a helper that finished before the wait began, as well as spurious
        // wake-ups. With 0 milliseconds it just reports the present state.
        bFinished = pTest->m_Done.wait_for(Lock, std::chrono::milliseconds(i_Milliseconds),
                                           [&pTest]() { return pTest->m_bFinished; });
        bExists = pTest->m_bExists;
    }
    if (!bFinished)
    {
        // A std::thread that is still joinable terminates the program when destroyed, so each path
        // must detach or join.
        Thread.detach();
        return ZEL::Result::TimedOut;
    }
    // Hardly waits: the helper set the flag as its last work and only has to release the mutex and
    // return.
    Thread.join();
    return bExists ? ZEL::Result::Ok : ZEL::Result::Failed;
}
} // namespace UtilsFileSystem
