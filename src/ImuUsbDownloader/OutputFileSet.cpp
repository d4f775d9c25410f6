/*
 * Makes a group of output files appear at their final paths together, or puts the earlier state
 * back as far as it can. Create opens a temporary beside the final path and records it as a File,
 * whose descriptor the writer fills. CommitTogether then closes all descriptors, gives the older
 * entries second names, renames the temporaries and undoes those renames when one fails. Cleanup
 * rests on the File destructor, which removes a temporary that was not committed, so emptying
 * m_Files is enough to discard.
 */
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <boost/filesystem/operations.hpp>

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
        // lstat judges a link itself and not its target. A failing lstat, as when nothing stands
        // there, also counts as Ok.
        if (::lstat(i_rPath.c_str(), &Status) != 0 || S_ISREG(Status.st_mode) || S_ISLNK(Status.st_mode))
            return ZEL::Result::Ok;
        LOG_FORMAT("ImuSessionDownloader", Error, "Output path \"%1%\" is not a regular file",
                   DebugServices::TextForLog(i_rPath));
        return ZEL::Result::InvalidSettings;
    }

    bool MakeOutputDirectory(std::string const& i_rDirectory)
    {
        boost::filesystem::path const Directory = i_rDirectory;
        boost::system::error_code error;
        if (!boost::filesystem::is_directory(Directory, error))
        {
            boost::filesystem::create_directories(Directory, error);
            if (error)
                LOG_FORMAT("ImuSessionDownloader", Error, "Failed to create directory \"%1%\" (%2%)",
                           DebugServices::TextForLog(i_rDirectory), error.message());
        }
        // Cleared so that a failed creation, already logged, does not decide the result: only an
        // error from the check below gives false.
        error.clear();
        boost::filesystem::is_directory(Directory, error);
        if (error)
        {
            LOG_FORMAT("ImuSessionDownloader", Error, "Failed to verify directory exists \"%1%\" (%2%)",
                       DebugServices::TextForLog(i_rDirectory), error.message());
            return false;
        }
        return true;
    }

    OutputFileSet::File::File(boost::filesystem::path i_TemporaryPath, std::string i_FinalPath, int i_Descriptor)
        : m_TemporaryPath(std::move(i_TemporaryPath)), m_FinalPath(std::move(i_FinalPath)), m_Descriptor(i_Descriptor)
    {
    }

    OutputFileSet::File::~File()
    {
        CloseDescriptor();
        // After a commit the temporary name has been renamed away, so there is nothing left under
        // it to remove.
        if (!m_bCommitted)
            UtilsFileSystem::RemoveTemporary(m_TemporaryPath);
    }

    ZEL::IResult OutputFileSet::File::CloseDescriptor()
    {
        // Makes a repeated call harmless: the destructor and the commit both call this, also after
        // a writer has closed the file itself.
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
        // A bare file name has no parent path, so "." stands in. The temporary must be in the
        // directory of the final path, because a rename cannot cross file systems.
        boost::filesystem::path const Directory = Final.has_parent_path() ? Final.parent_path() : ".";
        // insert reports true only for a directory string this set has not seen, so the cleanup
        // runs once for it, before the set's first file there.
        if (m_CleanedDirectories.insert(Directory.string()).second)
            UtilsFileSystem::RemoveStaleTemporaries(Directory);
        boost::filesystem::path temporary;
        int descriptor = -1;
        if (!UtilsFileSystem::CreateTemporaryFile(Directory, Final.filename().string(), temporary, descriptor))
        {
            // Saved at once, because the logging calls may change errno.
            int const ErrorNumber = errno;
            LOG_FORMAT("ImuSessionDownloader", Error, "Cannot create a file beside \"%1%\" (%2%)",
                       DebugServices::TextForLog(i_rFinalPath),
                       std::strerror(ErrorNumber));
            ZEL::IResult const Failure = FileFailureFromErrno(ErrorNumber);
            // A full disk keeps its own result; other causes become FileNotOpen.
            return Failure == ZEL::Result::DiskFull ? Failure : ZEL::IResult(ZEL::Result::FileNotOpen);
        }
        // Held by unique_ptr so that the pointers handed out earlier stay valid when the vector
        // grows.
        m_Files.push_back(std::make_unique<File>(std::move(temporary), i_rFinalPath, descriptor));
        o_rpFile = m_Files.back().get();
        return ZEL::Result::Ok;
    }

    namespace
    {
        // One file of a commit: where it stands, and the second name of the older entry it replaces.
        struct IReplacement
        {
            // Not owned: the set's m_Files owns it, so it must not be used after DiscardAll.
            OutputFileSet::File* m_pFile = nullptr;
            // Something stood at the final path, and under which second name it is kept (empty when it could not
            // be kept).
            bool m_bOlder = false;
            boost::filesystem::path m_Kept;
        };

        void LogFailure(char const* i_pFormat, std::string const& i_rPath, int i_ErrorNumber)
        {
            LOG_FORMAT("ImuSessionDownloader", Error, i_pFormat, DebugServices::TextForLog(i_rPath),
                       std::strerror(i_ErrorNumber));
        }

        // Keeps the older entry at the file's final path under a second name; false (errno set) when the disk has
        // no room for that name: the commit then stops before anything was replaced.
        bool KeepOlder(IReplacement& io_rReplacement)
        {
            std::string const& rFinal = io_rReplacement.m_pFile->FinalPath();
            if (UtilsFileSystem::LinkTemporary(rFinal, io_rReplacement.m_Kept))
            {
                io_rReplacement.m_bOlder = true;
                return true;
            }
            int const ErrorNumber = errno;
            io_rReplacement.m_Kept.clear();
            // Nothing stood at the final path. m_bOlder stays false, which tells PutBack to remove
            // the new file.
            if (ErrorNumber == ENOENT)
                return true;
            if (ErrorNumber == ENOSPC || ErrorNumber == EDQUOT)
            {
                LogFailure("Cannot keep the older \"%1%\" (%2%)", rFinal, ErrorNumber);
                // The caller turns errno into the result, so it is restored after the logging.
                errno = ErrorNumber;
                return false;
            }
            // A directory there fails the rename below; a file system without hard links replaces the file.
            io_rReplacement.m_bOlder = true;
            LOG_FORMAT("ImuSessionDownloader", Warn,
                       "Cannot keep the older \"%1%\" (%2%): it is replaced without a way back",
                       DebugServices::TextForLog(rFinal), std::strerror(ErrorNumber));
            return true;
        }

        // Undoes a rename of the commit: the older entry back at the final path, or the new file removed where
        // nothing stood.
        void PutBack(IReplacement const& i_rReplacement)
        {
            std::string const& rFinal = i_rReplacement.m_pFile->FinalPath();
            // Three cases: a kept entry is renamed back, which uses up its second name; where
            // nothing stood, the new file is unlinked; where an older entry could not be kept, the
            // new file stays, as removing it would leave nothing.
            if (!i_rReplacement.m_Kept.empty())
            {
                if (!UtilsFileSystem::RenameTemporary(i_rReplacement.m_Kept, rFinal))
                    LogFailure("Cannot put the older \"%1%\" back (%2%)", rFinal, errno);
            }
            else if (!i_rReplacement.m_bOlder && ::unlink(rFinal.c_str()) != 0)
            {
                LogFailure("Cannot remove the new \"%1%\" (%2%)", rFinal, errno);
            }
        }
    }

    ZEL::IResult OutputFileSet::CommitTogether(std::vector<OutputFileSet*> const& i_rSets)
    {
        // One flat list over all sets, in order, so that the indexes below compare files across
        // sets.
        std::vector<IReplacement> replacements;
        ZEL::IResult result = ZEL::Result::Ok;
        for (OutputFileSet* pSet : i_rSets)
        {
            for (auto const& rpFile : pSet->m_Files)
            {
                replacements.push_back(IReplacement{rpFile.get(), false, {}});
                // Every descriptor is closed even after a failure; the first failure is the one
                // reported, and it stops both loops below from starting.
                if (ZEL::IResult const Closed = rpFile->CloseDescriptor(); !Closed && result)
                    result = Closed;
            }
        }
        // Every older entry is kept before the first rename, so that a failure to keep one replaces nothing.
        std::size_t kept = 0;
        // When KeepOlder fails, kept still counts that entry, but its m_Kept is empty and the
        // cleanup below passes over it.
        for (; result && kept < replacements.size(); ++kept)
        {
            if (!KeepOlder(replacements[kept]))
                result = FileFailureFromErrno(errno);
        }
        std::size_t renamed = 0;
        // A failed rename leaves by break, before the increment, so renamed is both the number of
        // files renamed and the index of the one that failed.
        for (; result && renamed < replacements.size(); ++renamed)
        {
            OutputFileSet::File& rFile = *replacements[renamed].m_pFile;
            if (!UtilsFileSystem::RenameTemporary(rFile.m_TemporaryPath, rFile.m_FinalPath))
            {
                int const ErrorNumber = errno;
                LogFailure("Cannot give \"%1%\" its name (%2%)", rFile.m_FinalPath, ErrorNumber);
                result = FileFailureFromErrno(ErrorNumber);
                break;
            }
            // Set only after the rename, so that the destructor still removes the temporaries that
            // did not get that far.
            rFile.m_bCommitted = true;
        }
        if (!result)
        {
            // Undone from last to first. If the third of three renames fails, renamed is 2 and
            // entries 1 and 0 are put back; after a failed close or keep it is 0 and nothing is
            // touched.
            for (std::size_t i = renamed; i-- > 0;)
                PutBack(replacements[i]);
        }
        for (std::size_t i = 0; i < kept; ++i)
        {
            // On success all second names go. On failure only those from renamed on go: the
            // earlier ones were used by PutBack, and if putting one back failed, its second name
            // still holds the older content and must stay.
            if (!replacements[i].m_Kept.empty() && (result || i >= renamed))
                UtilsFileSystem::RemoveTemporary(replacements[i].m_Kept);
        }
        // Destroys the File objects, and with them the temporaries not renamed; the pointers in
        // replacements dangle from here on.
        for (OutputFileSet* pSet : i_rSets)
            pSet->DiscardAll();
        return result;
    }

    ZEL::IResult OutputFileSet::CommitAll()
    {
        return CommitTogether({this});
    }

    void OutputFileSet::DiscardAll()
    {
        // The File destructors do the closing and removing.
        m_Files.clear();
    }
}
