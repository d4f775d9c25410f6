// IMU::OutputFileSet: the files one output writer produces. Each is written under a temporary name in the directory
// of its final path (UtilsFileSystem::CreateTemporaryFile) and takes its final name only when the whole download
// succeeded: its job commits the sets of all its writers together (CommitTogether). Until then an older file at the
// final path stays whole, and a download that fails or is cancelled, or a process that is killed, leaves no
// partial file at a final path: the temporaries go at DiscardAll or at the set's destruction, or, after a kill,
// when a later download first writes into that directory. A symbolic link at a final path is replaced, never
// followed; nothing at a final path is ever opened, so no output can block.
// One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace IMU
{
    // InvalidSettings when something other than a regular file or a symbolic link stands at the path (a
    // directory, a pipe, a device, a socket): an output must never open nor replace it. Ok otherwise, also when
    // nothing is there or the path cannot be examined (creating the file then reports why).
    ZEL::IResult CheckOutputPath(std::string const& i_rPath);

    // Creates the directory with its parents, logging a failure at Error; false when its existence could not even
    // be verified (a directory that is still missing then fails the creation of its files).
    bool MakeOutputDirectory(std::string const& i_rDirectory);

    class OutputFileSet
    {
    public:
        // One file of the set, open for writing under its temporary name.
        class File
        {
        public:
            File(boost::filesystem::path i_TemporaryPath, std::string i_FinalPath, int i_Descriptor);
            ~File();
            File(File const&) = delete;
            File& operator=(File const&) = delete;

            // The descriptor of the temporary file; -1 once closed.
            int Descriptor() const { return m_Descriptor; }
            // Where the file is written, and the path it takes at the commit.
            std::string TemporaryPath() const { return m_TemporaryPath.string(); }
            std::string const& FinalPath() const { return m_FinalPath; }
            // Closes the descriptor (once; a writer that opens the temporary by its path closes it first): Ok, or
            // DiskFull or FileIOFailure when the close reports a failure.
            ZEL::IResult CloseDescriptor();

        private:
            friend class OutputFileSet;

            boost::filesystem::path const m_TemporaryPath;
            std::string const m_FinalPath;
            int m_Descriptor;
            bool m_bCommitted = false;
        };

        OutputFileSet() = default;
        // Discards what was not committed.
        ~OutputFileSet();
        OutputFileSet(OutputFileSet const&) = delete;
        OutputFileSet& operator=(OutputFileSet const&) = delete;

        // Creates the file of the final path. The first file of a directory first removes what ended processes
        // left there unfinished (UtilsFileSystem::RemoveStaleTemporaries). InvalidSettings (CheckOutputPath),
        // DiskFull when no space is left, FileNotOpen when the file cannot be created; Ok with o_rpFile, valid
        // until the set commits or discards.
        ZEL::IResult Create(std::string const& i_rFinalPath, File*& o_rpFile);
        // Closes the descriptors still open and gives every file of the sets its final name, all together,
        // replacing what stood there. Each older entry at a final path (a file or a link) first gets a second,
        // temporary name beside it (UtilsFileSystem::LinkTemporary), so that the final path holds the older or the
        // new file at every moment, a kill included, and a rename that fails puts back every older entry replaced
        // before it (and removes the new files where nothing stood); the second names then go. On a file system
        // without hard links an older file cannot be kept so: it is replaced without a way back (logged at Warn).
        // Ok, or the first failure (DiskFull or FileIOFailure); the sets are empty afterwards either way.
        static ZEL::IResult CommitTogether(std::vector<OutputFileSet*> const& i_rSets);
        // CommitTogether of this set alone.
        ZEL::IResult CommitAll();
        // Closes and removes every file not committed; the set is then empty.
        void DiscardAll();

    private:
        std::vector<std::unique_ptr<File>> m_Files;
        // The directories whose earlier leftovers were removed.
        std::set<std::string> m_CleanedDirectories;
    };
}
