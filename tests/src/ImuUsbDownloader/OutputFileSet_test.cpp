// The files of a writer under temporary names: the commit gives each its final name, a discard leaves what stood
// at the final paths, the first file of a directory clears what an earlier run left unfinished there, and a path
// holding anything but a regular file or a link is refused. The sets of a download's writers are committed
// together: a rename that fails puts back what the commit replaced before it.
#include "DownloadTestSupport.h"

#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace IMU
{
    namespace
    {
        using DownloadTest::ReadFile;
        using DownloadTest::VScratchDirectory;

        // Writes through the open descriptor, so the text lands in the temporary file and not at
        // the final path. A short write fails the assertion, which leaves this helper but not the
        // calling test. The descriptor stays open for the set to deal with.
        void Write(OutputFileSet::File& io_rFile, std::string const& i_rText)
        {
            ASSERT_EQ(::write(io_rFile.Descriptor(), i_rText.data(), i_rText.size()),
                      static_cast<ssize_t>(i_rText.size()));
        }

        TEST(OutputFileSet, CommitNamesEveryFileAndADiscardLeavesWhatStoodThere)
        {
            VScratchDirectory scratch;
            std::filesystem::path const Directory = scratch.Path();
            std::ofstream(Directory / "a.csv") << "older";
            // Left unfinished by a run that ended (its lock file gone with it).
            std::filesystem::path const Stale = Directory / ".quennet-Ended001-1-a.csv";
            std::ofstream(Stale) << "partial";

            {
                OutputFileSet files;
                OutputFileSet::File* pA = nullptr;
                // The set owns the file it hands out and the test only borrows the pointer. The
                // result is asserted because the lines below dereference it.
                ASSERT_EQ(files.Create((Directory / "a.csv").string(), pA), ZEL::Result::Ok);
                EXPECT_FALSE(std::filesystem::exists(Stale)) << "the first file of the directory cleared it";
                EXPECT_EQ(pA->FinalPath(), (Directory / "a.csv").string());
                // Only the last component is passed, since the temporary mark is in the file's
                // name and not in its directory.
                EXPECT_TRUE(UtilsFileSystem::IsTemporaryName(std::filesystem::path(pA->TemporaryPath()).filename()));
                Write(*pA, "new a");
                OutputFileSet::File* pB = nullptr;
                ASSERT_EQ(files.Create((Directory / "b.csv").string(), pB), ZEL::Result::Ok);
                // Both temporaries share one lock file, which makes four entries. The stale file
                // would be a fifth had it not been cleared.
                EXPECT_EQ(scratch.Entries().size(), 4u) << "the older file, two temporaries and their lock file";
                // The discard comes while both descriptors are still open. It has to remove the
                // temporaries and the lock file and leave the older a.csv alone.
                files.DiscardAll();
                EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"a.csv"});
                EXPECT_EQ(ReadFile(Directory / "a.csv"), "older");
            }
            {
                OutputFileSet files;
                OutputFileSet::File* pA = nullptr;
                OutputFileSet::File* pB = nullptr;
                ASSERT_EQ(files.Create((Directory / "a.csv").string(), pA), ZEL::Result::Ok);
                ASSERT_EQ(files.Create((Directory / "b.csv").string(), pB), ZEL::Result::Ok);
                Write(*pA, "new a");
                Write(*pB, "new b");
                // One file is closed before the commit and the other is left open, so the commit
                // has to cope with both states.
                EXPECT_EQ(pB->CloseDescriptor(), ZEL::Result::Ok);
                EXPECT_EQ(ReadFile(Directory / "a.csv"), "older") << "nothing takes its name before the commit";
                EXPECT_EQ(files.CommitAll(), ZEL::Result::Ok);
            }
            // Read after the set is gone, so this also shows that its destructor takes nothing
            // back after a commit and that the lock file went with it.
            EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.csv", "b.csv"}));
            EXPECT_EQ(ReadFile(Directory / "a.csv"), "new a");
            EXPECT_EQ(ReadFile(Directory / "b.csv"), "new b");
            {
                // Destroyed without a commit: discarded.
                OutputFileSet files;
                OutputFileSet::File* pA = nullptr;
                ASSERT_EQ(files.Create((Directory / "a.csv").string(), pA), ZEL::Result::Ok);
                Write(*pA, "never");
            }
            // The text "never" stayed in a temporary that the destructor removed, so both
            // committed files stand as they did before.
            EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.csv", "b.csv"}));
            EXPECT_EQ(ReadFile(Directory / "a.csv"), "new a");
        }

        // Identifies the file itself and not its content, which tells an older file put back from
        // a new one written with the same text. lstat looks at a link and not at its target. A
        // path that cannot be examined gives 0.
        ino_t Inode(std::filesystem::path const& i_rPath)
        {
            struct stat status = {};
            return ::lstat(i_rPath.c_str(), &status) == 0 ? status.st_ino : 0;
        }

        // Two writers' sets: an older file, a link and nothing at the first one's paths, an older file at the
        // second's. A rename that fails (a directory planted at the last path, its temporary removed meanwhile)
        // puts back the older file (the same one) and the link, and removes the new file where nothing stood;
        // nothing is left under a temporary name, whatever the outcome.
        TEST(OutputFileSet, ACommitThatFailsHalfWayPutsBackWhatItReplaced)
        {
            enum class EFault
            {
                None,
                // A rename cannot put a regular file over a directory, so the last step fails at
                // its target.
                DirectoryAtTheLastPath,
                // With its temporary gone the last rename has no source, while the older file at
                // the target is untouched.
                LastTemporaryRemoved,
            };
            for (EFault const Fault : {EFault::None, EFault::DirectoryAtTheLastPath, EFault::LastTemporaryRemoved})
            {
                SCOPED_TRACE(static_cast<int>(Fault));
                VScratchDirectory scratch;
                std::filesystem::path const Directory = scratch.Path();
                std::ofstream(Directory / "a.csv") << "older a";
                std::ofstream(Directory / "outside") << "not an output";
                // The link points at a file that is not an output. The commit has to replace the
                // link itself, since writing through it would change "outside".
                std::filesystem::create_symlink(Directory / "outside", Directory / "b.csv");
                std::ofstream(Directory / "d.csv") << "older d";
                ino_t const OlderA = Inode(Directory / "a.csv");
                // Both sets are declared after the scratch directory, so they are destroyed first
                // and can still clean up inside it.
                OutputFileSet first;
                OutputFileSet second;
                OutputFileSet::File* pLast = nullptr;
                // The names cover one situation each: a.csv replaces a regular file, b.csv a link,
                // c.csv nothing, and d.csv an older file from the other set.
                for (char const* pName : {"a.csv", "b.csv", "c.csv", "d.csv"})
                {
                    OutputFileSet::File* pFile = nullptr;
                    // Only d.csv goes to the second set. A failure there comes with three files of
                    // the first set to undo, so the rollback has to cross from one set to the
                    // other.
                    OutputFileSet& rSet = pName[0] == 'd' ? second : first;
                    ASSERT_EQ(rSet.Create((Directory / pName).string(), pFile), ZEL::Result::Ok);
                    Write(*pFile, std::string("new ") + pName[0]);
                    // After the loop this points to the file for d.csv, whose temporary one of the
                    // faults removes.
                    pLast = pFile;
                }
                // The directory is planted only after Create has accepted the path, because Create
                // refuses a path that already holds one.
                if (Fault == EFault::DirectoryAtTheLastPath)
                {
                    // The older d.csv has to go first, as a directory cannot be made where a file
                    // stands. That is why its text is checked for the other fault only.
                    std::filesystem::remove(Directory / "d.csv");
                    std::filesystem::create_directory(Directory / "d.csv");
                }
                if (Fault == EFault::LastTemporaryRemoved)
                {
                    ASSERT_EQ(::unlink(pLast->TemporaryPath().c_str()), 0);
                }

                ZEL::IResult const Committed = OutputFileSet::CommitTogether({&first, &second});
                // Checked before the outcomes part, since the link's target must stay unchanged
                // whether the commit succeeds or fails.
                EXPECT_EQ(ReadFile(Directory / "outside"), "not an output");
                if (Fault == EFault::None)
                {
                    EXPECT_EQ(Committed, ZEL::Result::Ok);
                    EXPECT_EQ(scratch.Entries(),
                              (std::vector<std::string>{"a.csv", "b.csv", "c.csv", "d.csv", "outside"}));
                    for (char const* pName : {"a.csv", "b.csv", "c.csv", "d.csv"})
                        EXPECT_EQ(ReadFile(Directory / pName), std::string("new ") + pName[0]);
                    // symlink_status does not follow links, so a b.csv that was still a link would
                    // not pass as a regular file.
                    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Directory / "b.csv")));
                    continue;
                }
                EXPECT_EQ(Committed, ZEL::Result::FileIOFailure);
                // c.csv is missing because nothing stood there before, so undoing its rename means
                // removing the new file. The exact list also rules out leftover temporaries, lock
                // files and older files under other names.
                EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.csv", "b.csv", "d.csv", "outside"}));
                EXPECT_EQ(ReadFile(Directory / "a.csv"), "older a");
                // An equal inode shows that the old file itself came back, where the text alone
                // would also match a copy.
                EXPECT_EQ(Inode(Directory / "a.csv"), OlderA);
                EXPECT_EQ(std::filesystem::read_symlink(Directory / "b.csv"), Directory / "outside");
                // The planted directory survives the failed commit. With the other fault d.csv is
                // still a file.
                EXPECT_EQ(std::filesystem::is_directory(Directory / "d.csv"), Fault == EFault::DirectoryAtTheLastPath);
                if (Fault == EFault::LastTemporaryRemoved)
                {
                    EXPECT_EQ(ReadFile(Directory / "d.csv"), "older d");
                }
            }
        }

        TEST(OutputFileSet, APathHoldingNoRegularFileIsRefused)
        {
            VScratchDirectory scratch;
            std::filesystem::path const Directory = scratch.Path();
            std::ofstream(Directory / "file") << "x";
            std::filesystem::create_symlink(Directory / "nowhere", Directory / "dangling");
            std::filesystem::create_symlink("/dev/null", Directory / "device-link");
            std::filesystem::create_directory(Directory / "directory");
            // Opening a pipe for writing can block until a reader turns up, so the kind of file
            // has to be found out without opening it.
            ASSERT_EQ(::mkfifo((Directory / "pipe").c_str(), 0600), 0);
            int const Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(Socket, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::string const SocketPath = (Directory / "socket").string();
            // Strictly less, because the fixed array must also hold the terminating null that
            // strcpy writes.
            ASSERT_LT(SocketPath.size(), sizeof(address.sun_path));
            std::strcpy(address.sun_path, SocketPath.c_str());
            // Binding is what creates the socket's entry in the directory. Without it the path
            // would count as absent and be accepted.
            ASSERT_EQ(::bind(Socket, reinterpret_cast<sockaddr const*>(&address), sizeof(address)), 0);
            // The check and the creation have separate expected results because a path can pass
            // the first and still fail the second, as the one below a regular file does.
            struct ICase
            {
                std::string m_Path;
                ZEL::IResult m_Checked;
                ZEL::IResult m_Created;
            } const Cases[] = {
                {(Directory / "absent").string(), ZEL::Result::Ok, ZEL::Result::Ok},
                {(Directory / "file").string(), ZEL::Result::Ok, ZEL::Result::Ok},
                {(Directory / "dangling").string(), ZEL::Result::Ok, ZEL::Result::Ok},
                {(Directory / "device-link").string(), ZEL::Result::Ok, ZEL::Result::Ok}, // replaced, never opened
                {(Directory / "directory").string(), ZEL::Result::InvalidSettings, ZEL::Result::InvalidSettings},
                {(Directory / "pipe").string(), ZEL::Result::InvalidSettings, ZEL::Result::InvalidSettings},
                {SocketPath, ZEL::Result::InvalidSettings, ZEL::Result::InvalidSettings},
                {"/dev/null", ZEL::Result::InvalidSettings, ZEL::Result::InvalidSettings},
                // Below a file: the creation tells why.
                {(Directory / "file" / "below").string(), ZEL::Result::Ok, ZEL::Result::FileNotOpen},
            };
            for (ICase const& rCase : Cases)
            {
                EXPECT_EQ(CheckOutputPath(rCase.m_Path), rCase.m_Checked) << rCase.m_Path;
                // Each case gets its own set, destroyed without a commit, so an accepted path is
                // put back to what it held before the next case runs.
                OutputFileSet files;
                OutputFileSet::File* pFile = nullptr;
                EXPECT_EQ(files.Create(rCase.m_Path, pFile), rCase.m_Created) << rCase.m_Path;
                // The pointer is set exactly when the creation succeeds and stays null for a
                // refused path.
                EXPECT_EQ(pFile != nullptr, static_cast<bool>(rCase.m_Created)) << rCase.m_Path;
            }
            ::close(Socket);
        }
    }
}
