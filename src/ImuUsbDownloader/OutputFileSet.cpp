#include "src/ImuUsbDownloader/OutputFileSet.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace IMU
{
    ZEL::IResult CheckOutputPath(std::string const& i_rPath)
    {
        struct stat Status = {};
        if (::lstat(i_rPath.c_str(), &Status) != 0 || S_ISREG(Status.st_mode) || S_ISLNK(Status.st_mode))
            return ZEL::Result::Ok;
        LOG_FORMAT("ImuSessionDownloader", Error, "Output path \"%1%\" is not a regular file", i_rPath);
        return ZEL::Result::InvalidSettings;
    }

    OutputFileSet::File::File(boost::filesystem::path i_TemporaryPath, std::string i_FinalPath, int i_Descriptor)
        : m_TemporaryPath(std::move(i_TemporaryPath)), m_FinalPath(std::move(i_FinalPath)), m_Descriptor(i_Descriptor)
    {
    }

    OutputFileSet::File::~File()
    {
        CloseDescriptor();
        if (!m_bCommitted)
            UtilsFileSystem::RemoveTemporary(m_TemporaryPath);
    }

    ZEL::IResult OutputFileSet::File::CloseDescriptor()
    {
        if (m_Descriptor < 0)
            return ZEL::Result::Ok;
        // The descriptor is released even when close reports a failure: it must not be closed again.
        if (::close(std::exchange(m_Descriptor, -1)) != 0 && errno != EINTR)
            return FileFailureFromErrno(errno);
        return ZEL::Result::Ok;
    }

    OutputFileSet::~OutputFileSet()
    {
        DiscardAll();
    }

    ZEL::IResult OutputFileSet::Create(std::string const& i_rFinalPath, File*& o_rpFile)
    {
        o_rpFile = nullptr;
        if (ZEL::IResult const Checked = CheckOutputPath(i_rFinalPath); !Checked)
            return Checked;
        boost::filesystem::path const Final(i_rFinalPath);
        boost::filesystem::path const Directory = Final.has_parent_path() ? Final.parent_path() : ".";
        if (m_CleanedDirectories.insert(Directory.string()).second)
            UtilsFileSystem::RemoveStaleTemporaries(Directory);
        boost::filesystem::path temporary;
        int descriptor = -1;
        if (!UtilsFileSystem::CreateTemporaryFile(Directory, Final.filename().string(), temporary, descriptor))
        {
            int const ErrorNumber = errno;
            LOG_FORMAT("ImuSessionDownloader", Error, "Cannot create a file beside \"%1%\" (%2%)", i_rFinalPath,
                       std::strerror(ErrorNumber));
            ZEL::IResult const Failure = FileFailureFromErrno(ErrorNumber);
            return Failure == ZEL::Result::DiskFull ? Failure : ZEL::IResult(ZEL::Result::FileNotOpen);
        }
        m_Files.push_back(std::make_unique<File>(std::move(temporary), i_rFinalPath, descriptor));
        o_rpFile = m_Files.back().get();
        return ZEL::Result::Ok;
    }

    ZEL::IResult OutputFileSet::CommitAll()
    {
        ZEL::IResult result = ZEL::Result::Ok;
        for (auto const& rpFile : m_Files)
        {
            if (ZEL::IResult const Closed = rpFile->CloseDescriptor(); !Closed && result)
                result = Closed;
        }
        for (auto const& rpFile : m_Files)
        {
            if (!result)
                break;
            if (!UtilsFileSystem::RenameTemporary(rpFile->m_TemporaryPath, rpFile->m_FinalPath))
            {
                int const ErrorNumber = errno;
                LOG_FORMAT("ImuSessionDownloader", Error, "Cannot give \"%1%\" its name (%2%)", rpFile->m_FinalPath,
                           std::strerror(ErrorNumber));
                result = FileFailureFromErrno(ErrorNumber);
                break;
            }
            rpFile->m_bCommitted = true;
        }
        m_Files.clear();
        return result;
    }

    void OutputFileSet::DiscardAll()
    {
        m_Files.clear();
    }
}
