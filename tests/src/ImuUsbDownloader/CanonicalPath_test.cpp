// One spelling per output file: the directory's symbolic links resolved as the kernel resolves them when the
// directory is made, whether their targets exist yet or not, within the kernel's bound on links.
#include "src/ImuUsbDownloader/CanonicalPath.h"

#include "DownloadTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace IMU
{
    namespace
    {
        TEST(CanonicalPath, LinksResolveWhetherTheirTargetsExistOrNot)
        {
            DownloadTest::VScratchDirectory Scratch;
            // The scratch directory itself, spelled without links.
            std::string const S = std::filesystem::canonical(Scratch.Path()).string();
            std::filesystem::create_directory(S + "/made");
            std::filesystem::create_directory_symlink(S + "/made", S + "/to-made");
            std::filesystem::create_directory_symlink("missing", S + "/dangling");
            std::filesystem::create_directory_symlink(S + "/missing/deeper", S + "/dangling-absolute");
            std::filesystem::create_directory_symlink("chain-2", S + "/chain-1");
            std::filesystem::create_directory_symlink("missing/sub", S + "/chain-2");
            std::filesystem::create_directory_symlink("../missing", S + "/made/up");
            std::filesystem::create_symlink(S + "/made", S + "/made/file-link");
            std::filesystem::create_directory_symlink("loop-2", S + "/loop-1");
            std::filesystem::create_directory_symlink("loop-1", S + "/loop-2");
            std::filesystem::create_directory_symlink("self/x", S + "/self");
            // The longest chain allowed, and one link more.
            for (int Link = 1; Link < s_MaxSymbolicLinks; ++Link)
            {
                std::filesystem::create_directory_symlink("long-" + std::to_string(Link + 1),
                                                          S + "/long-" + std::to_string(Link));
            }
            std::filesystem::create_directory_symlink("missing", S + "/long-" + std::to_string(s_MaxSymbolicLinks));
            std::filesystem::create_directory_symlink("long-1", S + "/longer");

            struct Case
            {
                std::string m_Path;
                bool m_bResolved;
                std::string m_Expected;
            } const Cases[] = {
                {S + "/made/f.csv", true, S + "/made/f.csv"},
                {S + "//./made/./f.csv", true, S + "/made/f.csv"},
                {S + "/to-made/f.csv", true, S + "/made/f.csv"},
                // A link to a directory still to be made names the directory it will be.
                {S + "/dangling/f.csv", true, S + "/missing/f.csv"},
                {S + "/dangling/a/b/f.csv", true, S + "/missing/a/b/f.csv"},
                {S + "/dangling-absolute/f.csv", true, S + "/missing/deeper/f.csv"},
                {S + "/chain-1/f.csv", true, S + "/missing/sub/f.csv"},
                {S + "/to-made/up/f.csv", true, S + "/missing/f.csv"},
                // ".." after a link leaves the link's target, not the link.
                {S + "/chain-1/../f.csv", true, S + "/missing/f.csv"},
                {S + "/missing/../dangling/f.csv", true, S + "/missing/f.csv"},
                // The file name is kept: a link there is replaced, never followed.
                {S + "/made/file-link", true, S + "/made/file-link"},
                {S + "/long-1/f.csv", true, S + "/missing/f.csv"},
                // Loops, and a chain one link longer than the bound.
                {S + "/loop-1/f.csv", false, ""},
                {S + "/self/f.csv", false, ""},
                {S + "/longer/f.csv", false, ""},
                {S + "/" + std::string(5000, 'a') + "/f.csv", false, ""},
            };
            for (Case const& rCase : Cases)
            {
                std::string Canonical;
                EXPECT_EQ(CanonicalPath(rCase.m_Path, Canonical), rCase.m_bResolved) << rCase.m_Path;
                if (rCase.m_bResolved)
                {
                    EXPECT_EQ(Canonical, rCase.m_Expected) << rCase.m_Path;
                }
            }
            EXPECT_FALSE(std::filesystem::exists(S + "/missing")) << "resolving makes nothing";
        }

        // What the file system would be given differs from the text: a NUL ends it there; a name above 255 bytes
        // cannot be made at all.
        TEST(CanonicalPath, PathsTheFileSystemCannotHoldAsSpelled)
        {
            EXPECT_EQ(UnholdablePath("/out/" + std::string(255, 'a') + "/f.csv"), "");
            EXPECT_EQ(UnholdablePath(std::string("/out/f.csv") + '\0' + "x"),
                      "holds a NUL character, which no file name can hold.");
            EXPECT_EQ(UnholdablePath("/out/" + std::string(256, 'a') + ".csv"),
                      "has a name longer than the 255 bytes a file name may have.");
            EXPECT_NE(UnholdablePath("/" + std::string(256, 'a') + "/f.csv"), "");
        }
    }
}
