// Free space of the disk of a directory: the directory's own volume, the root path reported.
#include "src/Quennet/DiskSpace.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

namespace IMU
{
    namespace
    {
        // Gives each test an existing directory of its own, and removes it with its contents
        // afterwards.
        class DiskSpaceTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The process id and the test name keep runs at the same time from sharing, or
                // deleting, each other's directory.
                m_Directory = "/tmp/quennet-disk-" + std::to_string(::getpid()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
                boost::filesystem::create_directories(m_Directory);
            }
            void TearDown() override { boost::filesystem::remove_all(m_Directory); }

            std::string m_Directory;
        };

        TEST_F(DiskSpaceTest, AnExistingDirectoryIsMeasuredOnItsOwnVolume)
        {
            DiskSpaceInfo Info;
            ASSERT_TRUE(QueryDiskSpace(m_Directory, Info));
            // The expected figures come from a direct system call on the same directory,
            // independent of the code under test.
            struct statvfs Stat = {};
            ASSERT_EQ(::statvfs(m_Directory.c_str(), &Stat), 0);
            EXPECT_EQ(Info.m_Directory, "/");
            // Block counts are in units of f_frsize. The count is widened to 64 bits before
            // multiplying, so that large volumes cannot overflow.
            EXPECT_EQ(Info.m_Capacity, std::uint64_t(Stat.f_blocks) * Stat.f_frsize);
            EXPECT_GT(Info.m_Capacity, 0u);
            // A file system may reserve free blocks for the superuser, so the available space can
            // be lower than the free space.
            EXPECT_LE(Info.m_Available, Info.m_Free);
            // The quotient is formed in float and only then widened, and the expectation must do
            // the same. One third gives about 33.3333343 this way, too far from the double result
            // for the comparison below.
            double const Expected = static_cast<double>(static_cast<float>(Info.m_Available) /
                                                        static_cast<float>(Info.m_Capacity)) * 100.0;
            EXPECT_DOUBLE_EQ(Info.m_PercentFree, Expected);
        }

        TEST_F(DiskSpaceTest, AMissingDirectoryIsMeasuredOnItsNearestExistingAncestor)
        {
            DiskSpaceInfo Existing;
            DiskSpaceInfo Missing;
            ASSERT_TRUE(QueryDiskSpace(m_Directory, Existing));
            ASSERT_TRUE(QueryDiskSpace(m_Directory + "/not/there/yet", Missing));
            EXPECT_EQ(Missing.m_Directory, "/");
            // Only the capacity is compared, because the free space can change between the two
            // queries.
            EXPECT_EQ(Missing.m_Capacity, Existing.m_Capacity);
        }

        // Capacity in bytes of the volume of a path; 0 when it cannot be asked.
        std::uint64_t VolumeCapacity(char const* i_pPath)
        {
            struct statvfs Stat = {};
            return ::statvfs(i_pPath, &Stat) == 0 ? std::uint64_t(Stat.f_blocks) * Stat.f_frsize : 0;
        }

        TEST_F(DiskSpaceTest, ADirectoryOnAnotherVolumeIsMeasuredThereNotOnTheRoot)
        {
            std::uint64_t const Capacity = VolumeCapacity("/dev/shm");
            // With equal capacities a measurement of the root could not be told from one of
            // /dev/shm, so the test is skipped as it would prove nothing.
            if (Capacity == 0 || Capacity == VolumeCapacity("/"))
                GTEST_SKIP() << "/dev/shm is not a volume of its own here";
            DiskSpaceInfo Info;
            // The walk upwards must stop at /dev/shm, the nearest directory that exists, and not
            // go on to the root. The reported directory is "/" all the same.
            ASSERT_TRUE(QueryDiskSpace("/dev/shm/not/there/yet", Info));
            EXPECT_EQ(Info.m_Directory, "/");
            EXPECT_EQ(Info.m_Capacity, Capacity);
        }

        TEST_F(DiskSpaceTest, AVolumeWithoutCapacityReportsNoFreePercent)
        {
            // A capacity of zero also stands for a failed query, so the directory check is needed
            // to tell a /proc without blocks from a missing one.
            if (!boost::filesystem::is_directory("/proc/self") || VolumeCapacity("/proc") != 0)
                GTEST_SKIP() << "no /proc without capacity here";
            DiskSpaceInfo Info;
            // Filled with another value first, so the zero expected below must have been written
            // by the query.
            Info.m_PercentFree = 55.0;
            ASSERT_TRUE(QueryDiskSpace("/proc", Info));
            EXPECT_EQ(Info.m_Directory, "/");
            EXPECT_EQ(Info.m_Capacity, 0u);
            EXPECT_EQ(Info.m_PercentFree, 0.0); // not the NaN of 0 / 0
        }

        TEST_F(DiskSpaceTest, RelativeAndEmptyPathsGetNoAnswer)
        {
            DiskSpaceInfo Info;
            // A marker: a refused path must leave the result as it was, for all four paths in
            // turn.
            Info.m_Directory = "untouched";
            for (char const* pPath : {"", "relative/dir", ".", "tmp"})
            {
                EXPECT_FALSE(QueryDiskSpace(pPath, Info)) << pPath;
            }
            EXPECT_EQ(Info.m_Directory, "untouched");
        }
    
        TEST(ExistingDirectoryTest, DropsComponentsFromTheEndUntilOneExists)
        {
            struct Case
            {
                std::string m_Path;
                std::string m_Existing;
            };
            // Besides missing components, the cases cover trailing and doubled slashes.
            // "/tmp/quennet-no-such/a/b/" loses b, then a, then quennet-no-such, and stops at
            // "/tmp". When nothing else exists the answer is "/", so the walk always ends. The
            // cases rely on /tmp existing.
            for (Case const& rCase : {
                     Case{"/", "/"},
                     Case{"/tmp", "/tmp"},
                     Case{"/tmp/", "/tmp"},
                     Case{"/tmp/quennet-no-such/a/b/", "/tmp"},
                     Case{"/tmp//quennet-no-such//a", "/tmp"},
                     Case{"/quennet-no-such", "/"},
                     Case{"//quennet-no-such//", "/"},
                     Case{"/tmp/quennet-no-such/../..", "/tmp"}, // ".." is text: the walk never climbs through it
                 })
            {
                EXPECT_EQ(ExistingDirectory(rCase.m_Path), rCase.m_Existing) << rCase.m_Path;
            }
        }

        TEST(ExistingDirectoryTest, AHundredThousandComponentsAreWalkedInLinearTime)
        {
            // Comparing whole paths at each step took minutes here; one pass over the text takes milliseconds.
            std::string Path = "/nonexistent";
            // Builds a path of 200012 characters, 12 for the start and two for each step.
            // ExistingDirectory has to answer for it, while QueryDiskSpace refuses one of the same
            // length in the next test.
            for (int Index = 0; Index < 100000; ++Index)
            {
                Path += "/a";
            }
            EXPECT_EQ(ExistingDirectory(Path), "/");
        }

        TEST(DiskSpaceLimitTest, APathLongerThanAnyFileNameIsRefusedAtOnce)
        {
            DiskSpaceInfo Info;
            Info.m_Directory = "untouched";
            // The slash and the letters add up to exactly s_MaxPathBytes, the longest path still
            // accepted. One more letter below crosses the limit.
            std::string const Longest = "/" + std::string(s_MaxPathBytes - 1, 'a');
            EXPECT_TRUE(QueryDiskSpace(Longest, Info)); // measured on its nearest existing ancestor, the root
            EXPECT_EQ(Info.m_Directory, "/");
            // Set again because the successful query replaced the marker. The two refusals must
            // leave it alone.
            Info.m_Directory = "untouched";
            EXPECT_FALSE(QueryDiskSpace(Longest + "a", Info));
            EXPECT_FALSE(QueryDiskSpace("/nonexistent" + std::string(200000, 'a'), Info));
            EXPECT_EQ(Info.m_Directory, "untouched");
        }
    }
}
