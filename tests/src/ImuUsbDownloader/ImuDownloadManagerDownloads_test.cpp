// The download manager's downloads against the sensor link, the USB stand-in and sensor emulators: what is
// refused before anything is written, an item's failure cancelling another sensor's running transfer and a writer's
// failure stopping its own sensor's transfer, each with the sensor's next download still started, the places of the
// job limit (jobs waiting for an unplugged sensor leave theirs), and a shutdown with a download running.
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"
#include "tests/src/ImuUsbDownloader/DownloadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IMU
{
    namespace
    {
        using DownloadTest::VScratchDirectory;
        using KestrixUsbTest::ThreadsNamed;
        using KestrixUsbTest::VEmulator;
        using KestrixUsbTest::VLogCapture;
        using KestrixUsbTest::VTestBus;
        using KestrixUsbTest::WaitUntil;

        // The download callbacks as "Status result progress path" texts, with their session uuids, thread-safe.
        class DownloadReports
        {
        public:
            void Add(ZEL::IResult i_Result, ImuStatus i_Status, std::uint32_t i_Progress, std::string const& i_rUuid,
                     std::string const& i_rPath)
            {
                std::string const Description = i_Result.Description();
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                m_Texts.push_back(ImuStatusToString(i_Status) + " " + Description.substr(0, Description.find(':')) + " " +
                                  std::to_string(i_Progress) + " " + i_rPath);
                m_Uuids.push_back(i_rUuid);
            }
            // The texts, of one session's downloads when a uuid is given.
            std::vector<std::string> Texts(std::string const& i_rUuid = std::string()) const
            {
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                std::vector<std::string> Texts;
                for (std::size_t Index = 0; Index < m_Texts.size(); ++Index)
                {
                    if (i_rUuid.empty() || m_Uuids[Index] == i_rUuid)
                        Texts.push_back(m_Texts[Index]);
                }
                return Texts;
            }
            // Waits for i_Count texts starting with the prefix (of one session's downloads when a uuid is given);
            // true when they came.
            bool WaitFor(std::string const& i_rPrefix, std::size_t i_Count = 1,
                         std::string const& i_rUuid = std::string()) const
            {
                return WaitUntil(
                    [&] {
                        std::vector<std::string> const Texts = this->Texts(i_rUuid);
                        return static_cast<std::size_t>(std::count_if(Texts.begin(), Texts.end(), [&](auto const& t) {
                                   return t.rfind(i_rPrefix, 0) == 0;
                               })) >= i_Count;
                    },
                    std::chrono::seconds(30));
            }

        private:
            mutable std::mutex m_Mutex;
            std::vector<std::string> m_Texts;
            std::vector<std::string> m_Uuids;
        };

        // The number of the process's download job threads (named "ImuJob <id>" with their index).
        int JobThreads()
        {
            int Count = 0;
            for (std::filesystem::directory_entry const& rTask : std::filesystem::directory_iterator("/proc/self/task"))
            {
                std::string Name;
                std::getline(std::ifstream(rTask.path() / "comm"), Name);
                Count += Name.rfind("ImuJob ", 0) == 0 ? 1 : 0;
            }
            return Count;
        }

        class ImuDownloadManagerDownloadsTest : public ::testing::Test
        {
        protected:
            ImuDownloadManagerDownloadsTest() { RegisterReports(); }
            void RegisterReports()
            {
                m_pManager->RegisterDownloadCallback([this](ZEL::IResult i_Result, ImuStatus i_Status,
                                                            std::uint32_t i_Progress, std::string i_Uuid,
                                                            std::string i_Path) {
                    m_Downloads.Add(i_Result, i_Status, i_Progress, i_Uuid, i_Path);
                });
            }
            ~ImuDownloadManagerDownloadsTest() override
            {
                m_pManager->Shutdown();
                m_pManager->StopPostalServices();
            }

            // Replaces the manager by one with these job limits (before Connect).
            void UseJobLimits(DownloadJobLimits i_Limits)
            {
                m_pManager->Shutdown();
                m_pManager->StopPostalServices();
                m_pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1", ImuDownloadManager::s_ShutdownTimeout,
                                                                 ImuDownloadManager::s_PollPeriod, i_Limits);
                RegisterReports();
            }

            // The session the sensor stores at that place (first by default), with its one recording of
            // i_rSession.
            ImuSession OwnSession(ImuSession const& i_rSession, std::size_t i_Recording, std::size_t i_Stored = 0) const
            {
                ImuSession Own = i_rSession;
                Own.m_Recordings = {i_rSession.m_Recordings.at(i_Recording)};
                Own.m_Uuid = ZEL::KestrixUuidToString(m_pManager->FindDevice(Own.m_Recordings[0].m_SerialNumber)
                                                          ->GetDeviceItems()
                                                          .at(i_Stored)
                                                          .m_SessionInfo.m_SessionId);
                return Own;
            }

            // Starts the emulators, connects and reads each sensor's session list; returns the session of the
            // sensors' first stored session with one available recording per sensor.
            ImuSession Connect(std::vector<std::uint32_t> const& i_rSerials)
            {
                m_pManager->Connect();
                ImuSession Session;
                for (std::uint32_t const Serial : i_rSerials)
                {
                    EXPECT_TRUE(WaitUntil([&] { return m_pManager->FindDevice(Serial) != nullptr; }));
                    std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(Serial);
                    if (!pDevice)
                        return Session;
                    std::promise<void> Listed;
                    auto* pSubscription = pDevice->SessionListAvailableCallback().Add([&Listed](ZEL::IResult) {
                        Listed.set_value();
                    });
                    pDevice->ReadSessionList();
                    EXPECT_EQ(Listed.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
                    pDevice->SessionListAvailableCallback().Remove(pSubscription);
                    std::vector<ImuDeviceSessionItem> const Items = pDevice->GetDeviceItems();
                    EXPECT_FALSE(Items.empty());
                    if (Items.empty())
                        return Session;
                    Session.m_Uuid = ZEL::KestrixUuidToString(Items.front().m_SessionInfo.m_SessionId);
                    RecordingMetadata Recording;
                    Recording.m_SerialNumber = Serial;
                    Recording.m_RecordingIndex = 0;
                    Recording.m_Status = RecordingMetadata::RecordingStatus::Available;
                    Recording.m_Label = "L" + std::to_string(Serial);
                    Session.m_Recordings.push_back(Recording);
                }
                return Session;
            }

            static DownloadConfig Output(DownloadOutputType i_Type, std::filesystem::path const& i_rDirectory,
                                         std::string i_Pattern)
            {
                DownloadConfig Config;
                Config.m_Type = static_cast<std::int32_t>(i_Type);
                Config.m_Directory = i_rDirectory.string();
                Config.m_FilenamePattern = std::move(i_Pattern);
                return Config;
            }

            VTestBus m_Bus{true};
            VScratchDirectory m_Scratch;
            DownloadReports m_Downloads;
            std::shared_ptr<ImuDownloadManager> m_pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1");
        };

        // Each refusal comes before anything is written; a path a running job writes is refused too.
        TEST_F(ImuDownloadManagerDownloadsTest, RefusedRequestsWriteNothing)
        {
            std::vector<std::unique_ptr<VEmulator>> Sensors;
            for (std::uint32_t const Serial : {41u, 42u, 43u})
            {
                Sensors.push_back(std::make_unique<VEmulator>(
                    m_Bus.Directory(), std::vector<std::string>{"--serial", std::to_string(Serial), "--sessions", "1",
                                                                "--seconds", "2", "--session-group", "77",
                                                                "--throttle", "20000"}));
                Sensors.back()->Start();
            }
            ImuSession const Three = Connect({41, 42, 43});
            ASSERT_EQ(Three.m_Recordings.size(), 3u);
            ImuSession One = Three;
            One.m_Recordings.resize(1);
            std::filesystem::path const Out = m_Scratch.Path() / "out";
            // Out spelled two more ways: through a link to the scratch directory, and with a doubled separator.
            std::filesystem::create_directory_symlink(m_Scratch.Path(), m_Scratch.Path() / "link");
            std::filesystem::path const Linked = m_Scratch.Path() / "link" / "out";
            std::filesystem::path const Doubled = "/" + Out.string();
            using T = DownloadOutputType;
            ImuSession Unknown = One;
            Unknown.m_Recordings[0].m_SerialNumber = 99;
            ImuSession RegionOne = One;
            RegionOne.m_ExportFullTrial = false;
            RegionOne.m_ExportByRegion = true;
            std::int64_t const Start = m_pManager->FindDevice(41)->GetDeviceItems().front().StartMicrosecs();
            RegionOne.m_ROIs = {ROI{Start, Start + 500000, "a"}};
            DownloadConfig RegionOutput = Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}");
            RegionOutput.m_RoiSubdirectory = "roi_{NOTATOKEN}";

            struct Case
            {
                ImuSession const* m_pSession;
                std::vector<DownloadConfig> m_Outputs;
                std::string m_Expected;
            };
            std::vector<Case> const Cases = {
                {&Unknown, {Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}")}, "Failure NotFound 0 "},
                {&Three, {Output(T::Imu, Out, "trial.{EXT}")}, "Failure InvalidSettings 0 "},
                {&One, {Output(T::Csv, Out, "{SENSOR}_{AXIS}{BAD}.{EXT}")}, "Failure InvalidSettings 0 "},
                // Two sensors in one name without {SENSOR}.
                {&Three, {Output(T::Csv, Out, "{AXIS}.{EXT}")}, "Failure InvalidSettings 0 "},
                // A file in a subdirectory that no writer makes.
                {&One, {Output(T::Csv, Out, "sub/{SENSOR}_{AXIS}.{EXT}")}, "Failure InvalidSettings 0 "},
                {&One, {Output(T::Imu, Out, "sub/trial.{EXT}")}, "Failure InvalidSettings 0 "},
                {&One, {Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}"), Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}")},
                 "Failure InvalidSettings 0 "},
                {&One, {Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}"), Output(T::Csv, Linked, "{SENSOR}_{AXIS}.{EXT}")},
                 "Failure InvalidSettings 0 "},
                {&One, {Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}"), Output(T::Csv, Doubled, "{SENSOR}_{AXIS}.{EXT}")},
                 "Failure InvalidSettings 0 "},
                // A brace left in the region subdirectory, as in a file name.
                {&RegionOne, {RegionOutput}, "Failure InvalidSettings 0 "},
                {&One, {Output(T::Csv, "out", "{SENSOR}_{AXIS}.{EXT}")}, "Failure InvalidSettings 0 "},
            };
            for (Case const& rCase : Cases)
            {
                std::size_t const Before = m_Downloads.Texts().size();
                m_pManager->Download(*rCase.m_pSession, rCase.m_Outputs);
                ASSERT_TRUE(WaitUntil([&] { return m_Downloads.Texts().size() > Before; }));
                EXPECT_EQ(m_Downloads.Texts().back(), rCase.m_Expected);
                EXPECT_FALSE(std::filesystem::exists(Out));
                EXPECT_EQ(m_pManager->JobCount(), 0u);
            }

            // Notes alone: written, then InvalidFormat.
            m_pManager->Download(One, {Output(T::Notes, Out, "notes.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Failure InvalidFormat 0 "));
            EXPECT_EQ(m_Scratch.Entries("out"), (std::vector<std::string>{"notes.txt"}));

            // The same download twice: the second is refused while the first runs, also spelled another way.
            std::vector<DownloadConfig> const Csv = {Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}")};
            m_pManager->Download(One, Csv);
            ASSERT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 1; }));
            m_pManager->Download(One, Csv);
            m_pManager->Download(One, {Output(T::Csv, Linked, "{SENSOR}_{AXIS}.{EXT}")});
            m_pManager->Download(One, {Output(T::Csv, Doubled, "{SENSOR}_{AXIS}.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Failure AlreadyInProgress 0 ", 3));
            EXPECT_EQ(m_pManager->JobCount(), 1u);
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 "));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
            // Its paths are free again once it completed.
            m_pManager->Download(One, {Output(T::Csv, Linked, "{SENSOR}_{AXIS}.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 ", 2));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));

            // A notes file that cannot be written (its directory lies below a regular file) refuses the whole
            // download with its cause, before anything else of it is written, and alone too (not InvalidFormat
            // after it); nothing of them follows, the next download's reports come next.
            std::ofstream(m_Scratch.Path() / "file").close();
            DownloadConfig const Unwritable = Output(T::Notes, m_Scratch.Path() / "file" / "sub", "notes.{EXT}");
            std::size_t const Before = m_Downloads.Texts().size();
            m_pManager->Download(One, {Unwritable, Output(T::Csv, m_Scratch.Path() / "csv", "{SENSOR}_{AXIS}.{EXT}")});
            m_pManager->Download(One, {Unwritable});
            m_pManager->Download(One, {Output(T::Csv, m_Scratch.Path() / "next", "{SENSOR}_{AXIS}.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 " + (m_Scratch.Path() / "next").string()));
            std::vector<std::string> const All = m_Downloads.Texts();
            std::vector<std::string> const Texts(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end());
            ASSERT_GE(Texts.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(Texts.begin(), Texts.begin() + 2),
                      (std::vector<std::string>{"Failure FileNotOpen 0 ", "Failure FileNotOpen 0 "}));
            EXPECT_EQ(std::count_if(Texts.begin(), Texts.end(),
                                    [](std::string const& t) { return t.rfind("Failure", 0) == 0; }),
                      2);
            EXPECT_FALSE(std::filesystem::exists(m_Scratch.Path() / "csv"));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));

            // A check makes the items as the set-up does, but takes none of the service's item numbers, accepted
            // or refused once the items are made.
            std::uint64_t const Numbered = ItemNumbers::Service().Next();
            std::string Problem;
            EXPECT_EQ(m_pManager->CheckDownload(Three, {Output(T::Csv, Out, "{SENSOR}_{AXIS}.{EXT}")}, Problem),
                      ZEL::Result::Ok);
            EXPECT_EQ(m_pManager->CheckDownload(Three, {Output(T::Csv, Out, "{AXIS}.{EXT}")}, Problem),
                      ZEL::Result::InvalidSettings);
            EXPECT_NE(Problem.find("names the file"), std::string::npos) << Problem;
            EXPECT_EQ(ItemNumbers::Service().Next(), Numbered + 1);
        }

        // B's sensor answers with an error: the CSV writer holding both sensors fails with B's result and
        // cancels A's item, whose running transfer is stopped; A's next download (another job) then runs.
        TEST_F(ImuDownloadManagerDownloadsTest, AFailureCancelsTheOtherSensorsTransferAndItsNextItemRuns)
        {
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("ImuDevice");
            VEmulator A(m_Bus.Directory(), {"--serial", "51", "--sessions", "1", "--seconds", "2", "--session-group",
                                            "78", "--throttle", "10000"});
            VEmulator B(m_Bus.Directory(), {"--serial", "52", "--sessions", "1", "--seconds", "2", "--session-group",
                                            "78", "--error", "GET_SESSION_DATA:ErrorInternal"});
            A.Start();
            B.Start();
            ImuSession const Both = Connect({51, 52});
            ASSERT_EQ(Both.m_Recordings.size(), 2u);
            ImuSession OnlyA = Both;
            OnlyA.m_Recordings.resize(1);
            using T = DownloadOutputType;
            m_pManager->Download(Both, {Output(T::Csv, m_Scratch.Path() / "both", "{SENSOR}_{AXIS}.{EXT}")});
            m_pManager->Download(OnlyA, {Output(T::Imu, m_Scratch.Path() / "a", "a.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 " + (m_Scratch.Path() / "a" / "a.imu").string()));
            std::vector<std::string> const Texts = m_Downloads.Texts();
            auto const Failure = std::find_if(Texts.begin(), Texts.end(),
                                              [](std::string const& t) { return t.rfind("Failure ", 0) == 0; });
            ASSERT_NE(Failure, Texts.end());
            EXPECT_EQ(Failure->find("Failure Ok"), std::string::npos) << *Failure;
            EXPECT_EQ(Failure->find("Canceled"), std::string::npos) << *Failure;
            EXPECT_EQ(std::count_if(Texts.begin(), Texts.end(),
                                    [](std::string const& t) { return t.rfind("Success", 0) == 0; }),
                      1);
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
            // A's first transfer was stopped, not left to run out.
            EXPECT_TRUE(pLog->Has(ZEL::ILogCategorised::Debug, "51: CancelTransfer TransferId: 2", "ImuDevice"));
        }

        // The CSV writer's file cannot be created (its directory is a file): the job ends Failure with FileNotOpen,
        // and its item's running transfer is stopped, not left to run out for nothing; the sensor's next download
        // (another job, queued behind it) then runs.
        TEST_F(ImuDownloadManagerDownloadsTest, AWriterFailureStopsItsTransferAndTheSensorsNextItemRuns)
        {
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("ImuDevice");
            VEmulator A(m_Bus.Directory(), {"--serial", "53", "--sessions", "1", "--seconds", "20", "--throttle",
                                            "20000"});
            A.Start();
            ImuSession const Session = Connect({53});
            ASSERT_EQ(Session.m_Recordings.size(), 1u);
            std::filesystem::path const Blocked = m_Scratch.Path() / "blocked";
            std::ofstream(Blocked) << "a file where the directory would go";
            using T = DownloadOutputType;
            m_pManager->Download(Session, {Output(T::Csv, Blocked / "csv", "x_{AXIS}.{EXT}")});
            m_pManager->Download(Session, {Output(T::Imu, m_Scratch.Path() / "a", "a.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Failure FileNotOpen "));
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 " + (m_Scratch.Path() / "a" / "a.imu").string()));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
            // The failed job's transfer (the sensor's first after its session list) was stopped.
            EXPECT_TRUE(pLog->Has(ZEL::ILogCategorised::Debug, "53: CancelTransfer TransferId: 2", "ImuDevice"));
            std::vector<std::string> const Texts = m_Downloads.Texts();
            EXPECT_EQ(std::count_if(Texts.begin(), Texts.end(),
                                    [](std::string const& t) { return t.rfind("Failure ", 0) == 0; }),
                      1);
        }

        // With one job running at a time, a second download waits for the first to complete, although its own
        // sensor is free and quicker: the first sensor's download completes first, then the second's; a job counts
        // while it waits.
        TEST_F(ImuDownloadManagerDownloadsTest, JobsBeyondTheLimitWaitForARunningOneToComplete)
        {
            UseJobLimits({1, 1});
            VEmulator Slow(m_Bus.Directory(), {"--serial", "71", "--sessions", "1", "--seconds", "2", "--throttle",
                                               "20000"});
            VEmulator Quick(m_Bus.Directory(), {"--serial", "72", "--sessions", "1", "--seconds", "1"});
            Slow.Start();
            Quick.Start();
            ImuSession const Both = Connect({71, 72});
            ASSERT_EQ(Both.m_Recordings.size(), 2u);
            using T = DownloadOutputType;
            std::filesystem::path const SlowOut = m_Scratch.Path() / "slow";
            std::filesystem::path const QuickOut = m_Scratch.Path() / "quick";
            m_pManager->Download(OwnSession(Both, 0), {Output(T::Imu, SlowOut, "s.{EXT}")});
            m_pManager->Download(OwnSession(Both, 1), {Output(T::Imu, QuickOut, "q.{EXT}")});
            ASSERT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 2; }));
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 ", 2));
            std::vector<std::string> Successes;
            for (std::string const& rText : m_Downloads.Texts())
            {
                if (rText.rfind("Success", 0) == 0)
                    Successes.push_back(rText);
            }
            EXPECT_EQ(Successes, (std::vector<std::string>{"Success Ok 100 " + (SlowOut / "s.imu").string(),
                                                           "Success Ok 100 " + (QuickOut / "q.imu").string()}));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
        }

        // A job waiting for a place is told so at once (Active, progress 0) and holds its paths: a request naming
        // one is refused. A shutdown drops it unstarted, so nothing of it is written. The one place is held by a
        // slow download.
        TEST_F(ImuDownloadManagerDownloadsTest, AWaitingJobHoldsItsPathsAndAShutdownDropsIt)
        {
            UseJobLimits({1, 1});
            VEmulator Slow(m_Bus.Directory(), {"--serial", "74", "--sessions", "1", "--seconds", "20", "--throttle",
                                               "20000"});
            VEmulator Here(m_Bus.Directory(), {"--serial", "75", "--sessions", "1", "--seconds", "1"});
            Slow.Start();
            Here.Start();
            ImuSession const Both = Connect({74, 75});
            ASSERT_EQ(Both.m_Recordings.size(), 2u);
            ImuSession const SlowSession = OwnSession(Both, 0);
            ImuSession const HereSession = OwnSession(Both, 1);

            using T = DownloadOutputType;
            m_pManager->Download(SlowSession, {Output(T::Csv, m_Scratch.Path() / "slow", "{SENSOR}_{AXIS}.{EXT}")});
            ASSERT_TRUE(WaitUntil([&] { return JobThreads() == 1; }));
            std::filesystem::path const WaitingOut = m_Scratch.Path() / "waiting";
            std::vector<DownloadConfig> const Waiting = {Output(T::Csv, WaitingOut, "{SENSOR}_{AXIS}.{EXT}")};
            m_pManager->Download(HereSession, Waiting);
            m_pManager->Download(HereSession, Waiting);
            ASSERT_TRUE(m_Downloads.WaitFor("Failure AlreadyInProgress 0 ", 1, HereSession.m_Uuid));
            EXPECT_EQ(m_Downloads.Texts(HereSession.m_Uuid),
                      (std::vector<std::string>{"Active Ok 0 ", "Failure AlreadyInProgress 0 "}));
            EXPECT_EQ(m_pManager->JobCount(), 2u);
            EXPECT_EQ(JobThreads(), 1);

            // The running job ends with the shutdown (its completion has run once the services stopped); the waiting
            // one never starts.
            EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok);
            m_pManager->StopPostalServices();
            EXPECT_EQ(m_pManager->JobCount(), 0u);
            EXPECT_FALSE(std::filesystem::exists(WaitingOut));
        }

        // Two sensors of one session group, three stored sessions each, a 20-second one (to be unplugged) and a
        // 2-second one; each streams at 20,000 bytes per second until its control file (throttle=0) is applied.
        class ImuDownloadManagerPlacesTest : public ImuDownloadManagerDownloadsTest
        {
        protected:
            static constexpr std::uint32_t s_Away = 76;
            static constexpr std::uint32_t s_Here = 77;

            ImuDownloadManagerPlacesTest() { UseJobLimits({1, 1}); }

            std::vector<std::string> Arguments(std::uint32_t i_Serial, std::string const& i_rThrottle) const
            {
                return {"--serial", std::to_string(i_Serial), "--sessions", "3", "--seconds",
                        i_Serial == s_Away ? "20" : "2", "--session-group", "79", "--throttle", i_rThrottle,
                        "--control", m_Control};
            }
            // Plugs the sensor to be unplugged in, again.
            void PlugAway(std::string const& i_rThrottle)
            {
                m_pAway = std::make_unique<VEmulator>(m_Bus.Directory(), Arguments(s_Away, i_rThrottle));
                m_pAway->Start();
            }
            // Connects both; the session each stores first with both recordings.
            ImuSession Start()
            {
                std::ofstream(m_Control) << "throttle=0\n";
                PlugAway("20000");
                m_Here.Start();
                return Connect({s_Away, s_Here});
            }
            std::vector<DownloadConfig> Csv(char const* i_pDirectory) const
            {
                return {Output(DownloadOutputType::Csv, m_Scratch.Path() / i_pDirectory, "{SENSOR}_{AXIS}.{EXT}")};
            }
            // The report of a completed download into that directory.
            std::string Completed(char const* i_pDirectory) const
            {
                return "Success Ok 100 " + (m_Scratch.Path() / i_pDirectory).string() + "/";
            }
            // No download failed.
            void ExpectNoFailure() const
            {
                std::vector<std::string> const Texts = m_Downloads.Texts();
                EXPECT_EQ(std::count_if(Texts.begin(), Texts.end(),
                                        [](std::string const& t) { return t.rfind("Failure", 0) == 0; }),
                          0);
            }

            std::string const m_Control = m_Bus.Directory() + "/control";
            std::unique_ptr<VEmulator> m_pAway;
            VEmulator m_Here{m_Bus.Directory(), Arguments(s_Here, "20000")};
        };

        // With one place. A job waiting for a place is told so; its sensor leaves, the place comes free, and the job
        // starts when the sensor returns. Unplugged again, it leaves the place to the next job, which completes. A
        // job of a sensor that is away waits, told so, and a later job of connected sensors starts before it; no
        // job of the absent sensor starts meanwhile (no thread of its own). Once the sensor is back its jobs run,
        // one at a time, and complete.
        TEST_F(ImuDownloadManagerPlacesTest, JobsWaitingForAnAbsentSensorLeaveTheirPlacesToOthers)
        {
            ImuSession const Both = Start();
            ASSERT_EQ(Both.m_Recordings.size(), 2u);
            // One session's downloads report under one uuid.
            ImuSession const HereFirst = OwnSession(Both, 1, 0);
            ImuSession const AwayFirst = OwnSession(Both, 0, 0);
            ImuSession const HereSecond = OwnSession(Both, 1, 1);
            ImuSession BothThird = Both;
            BothThird.m_Uuid = OwnSession(Both, 0, 2).m_Uuid;
            std::shared_ptr<ImuDevice> const pAwayDevice = m_pManager->FindDevice(s_Away);
            std::shared_ptr<ImuDevice> const pHereDevice = m_pManager->FindDevice(s_Here);

            m_pManager->Download(HereFirst, Csv("here"));
            m_pManager->Download(AwayFirst, Csv("away"));
            ASSERT_TRUE(m_Downloads.WaitFor("Active Ok 0 ", 1, AwayFirst.m_Uuid));
            ASSERT_TRUE(WaitUntil([&] { return pHereDevice->IsDownloading(); }));
            ASSERT_EQ(m_pAway->Stop(), 0);
            m_Here.Signal(SIGUSR1);
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("here"), 1, HereFirst.m_Uuid));
            EXPECT_TRUE(WaitUntil([&] { return JobThreads() == 0; })) << JobThreads();
            EXPECT_EQ(m_pManager->JobCount(), 1u);
            PlugAway("20000");
            ASSERT_TRUE(WaitUntil([&] { return pAwayDevice->IsDownloading(); }));

            // Unplugged while it runs: the job waits for the sensor, and the next one takes the place.
            m_pManager->Download(HereSecond, Csv("second"));
            ASSERT_TRUE(m_Downloads.WaitFor("Active Ok 0 ", 1, HereSecond.m_Uuid));
            ASSERT_EQ(m_pAway->Stop(), 0);
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("second"), 1, HereSecond.m_Uuid));

            // A job with the absent sensor waits, told so; one of the connected sensor behind it starts and
            // completes. Only the first job of the absent sensor has a thread.
            m_pManager->Download(BothThird, Csv("third"));
            ASSERT_TRUE(m_Downloads.WaitFor("Active Ok 0 ", 1, BothThird.m_Uuid));
            m_pManager->Download(HereFirst, Csv("here-again"));
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("here-again"), 1, HereFirst.m_Uuid));
            ASSERT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 2; }));
            EXPECT_TRUE(WaitUntil([&] { return JobThreads() == 1; })) << JobThreads();
            EXPECT_EQ(m_Downloads.Texts(BothThird.m_Uuid), (std::vector<std::string>{"Active Ok 0 "}));

            // Back at full speed: the paused job completes, then the one that waited for the sensor.
            PlugAway("0");
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("away"), 1, AwayFirst.m_Uuid));
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("third"), 1, BothThird.m_Uuid));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
            ExpectNoFailure();
        }

        // With one place, a job of both sensors runs; one of them is unplugged while both parts run. Once the part
        // of the other sensor has ended the job waits only for the absent one and leaves the place to the next
        // job, which completes; back, the sensor completes the first job too.
        TEST_F(ImuDownloadManagerPlacesTest, AJobLeavesItsPlaceOnceOnlyItsAbsentSensorsPartsAreLeft)
        {
            ImuSession const Both = Start();
            ASSERT_EQ(Both.m_Recordings.size(), 2u);
            ImuSession const HereSecond = OwnSession(Both, 1, 1);
            m_pManager->Download(Both, Csv("both"));
            m_pManager->Download(HereSecond, Csv("second"));
            ASSERT_TRUE(m_Downloads.WaitFor("Active Ok 0 ", 1, HereSecond.m_Uuid));
            std::shared_ptr<ImuDevice> const pAwayDevice = m_pManager->FindDevice(s_Away);
            std::shared_ptr<ImuDevice> const pHereDevice = m_pManager->FindDevice(s_Here);
            ASSERT_TRUE(WaitUntil([&] { return pAwayDevice->IsDownloading() && pHereDevice->IsDownloading(); }));
            ASSERT_EQ(m_pAway->Stop(), 0);
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("second"), 1, HereSecond.m_Uuid));
            PlugAway("0");
            ASSERT_TRUE(m_Downloads.WaitFor(Completed("both"), 1, Both.m_Uuid));
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
            ExpectNoFailure();
        }

        // A job whose thread cannot start fails with AllocationFailure before anything is written, and takes no
        // place among the running jobs.
        TEST_F(ImuDownloadManagerDownloadsTest, AJobWhoseThreadCannotStartFails)
        {
            UseJobLimits({16, 0});
            VEmulator A(m_Bus.Directory(), {"--serial", "73", "--sessions", "1", "--seconds", "1"});
            A.Start();
            ImuSession const Session = Connect({73});
            ASSERT_EQ(Session.m_Recordings.size(), 1u);
            std::filesystem::path const Out = m_Scratch.Path() / "out";
            m_pManager->Download(Session, {Output(DownloadOutputType::Csv, Out, "{SENSOR}_{AXIS}.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Failure AllocationFailure 0 "));
            EXPECT_EQ(m_pManager->JobCount(), 0u);
            EXPECT_FALSE(std::filesystem::exists(Out));
            EXPECT_EQ(m_Downloads.Texts().size(), 1u);
        }

        // Runs an action on the logging thread for each line of a category written while it is installed (after
        // recording it): a point at which a test can act in the middle of an operation.
        class VLogHook : public VLogCapture
        {
        public:
            using Action = std::function<void(std::string const&)>;

            static std::shared_ptr<VLogHook> Install(std::string const& i_rCategory, Action i_Action)
            {
                auto pHook = std::make_shared<VLogHook>(std::move(i_Action));
                ZEL::GlobalLog()->SetLogLevel(i_rCategory, ZEL::ILogCategorised::Debug);
                ZEL::GlobalLog()->UseGlobalLogLevel(i_rCategory, false);
                ZEL::GlobalLog()->InstallLogSinkOnce(pHook);
                return pHook;
            }
            explicit VLogHook(Action i_Action) : m_Action(std::move(i_Action)) {}

            void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
                     ZEL::ILogCategorised::ELogLevel i_Level, char const* i_pFile, unsigned int i_Line) override
            {
                VLogCapture::Log(i_pMessage, i_pCategory, i_Level, i_pFile, i_Line);
                m_Action(i_pMessage != nullptr ? i_pMessage : "");
            }

        private:
            Action const m_Action;
        };

        // A sensor that leaves between the start of its job (chosen while the sensor was connected) and the launch
        // of its item: the item waits, Pending, without an error reported, and the sensor's return starts it; the
        // download completes.
        TEST_F(ImuDownloadManagerDownloadsTest, AnItemWhoseSensorLeftBeforeItsLaunchStartsOnItsReturn)
        {
            VEmulator A(m_Bus.Directory(), {"--serial", "54", "--sessions", "1", "--seconds", "2"});
            A.Start();
            ImuSession const Session = Connect({54});
            ASSERT_EQ(Session.m_Recordings.size(), 1u);
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(54);
            ASSERT_TRUE(pDevice);

            // Unplugged on the starting thread, once, as the job starts.
            std::atomic<bool> bActed{false};
            std::shared_ptr<VLogHook> const pHook =
                VLogHook::Install("DownloadManager", [&](std::string const& i_rLine) {
                    if (i_rLine.find(": job ") == std::string::npos || bActed.exchange(true))
                        return;
                    A.Stop();
                    WaitUntil([&] { return !pDevice->IsConnected(); });
                });
            using T = DownloadOutputType;
            m_pManager->Download(Session, {Output(T::Csv, m_Scratch.Path() / "out", "{SENSOR}_{AXIS}.{EXT}")});
            auto const Launched = [&] {
                std::vector<VLogCapture::ILine> const Lines = pHook->Lines();
                return std::any_of(Lines.begin(), Lines.end(), [](VLogCapture::ILine const& i_rLine) {
                    return i_rLine.m_Text.find("(54): Not connected.") != std::string::npos;
                });
            };
            ASSERT_TRUE(WaitUntil(Launched));
            std::vector<std::shared_ptr<ImuDownloadItem>> Items;
            m_pManager->FindDownloadItemsForSensor(54, Items);
            ASSERT_EQ(Items.size(), 1u);
            EXPECT_EQ(Items.front()->GetStatus(), ImuStatus::Pending);

            A.Start();
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 "));
            EXPECT_EQ(Items.front()->GetStatus(), ImuStatus::Success);
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
            std::vector<std::string> const Texts = m_Downloads.Texts();
            EXPECT_EQ(std::count_if(Texts.begin(), Texts.end(),
                                    [](std::string const& t) { return t.rfind("Failure", 0) == 0; }),
                      0);
        }

        // A job whose download completed counts among the running ones until its thread has ended: a request that
        // arrives meanwhile (its set-up run as the completed job's thread is about to be stopped) waits for the
        // place, so no more job threads run than the limit allows.
        TEST_F(ImuDownloadManagerDownloadsTest, ACompletedJobHoldsItsPlaceUntilItsThreadEnded)
        {
            UseJobLimits({1, 1});
            VEmulator A(m_Bus.Directory(), {"--serial", "55", "--sessions", "1", "--seconds", "1"});
            A.Start();
            ImuSession const Session = Connect({55});
            ASSERT_EQ(Session.m_Recordings.size(), 1u);
            using T = DownloadOutputType;
            std::filesystem::path const Second = m_Scratch.Path() / "second";
            std::atomic<bool> bActed{false};
            int ThreadsSeen = -1;
            std::size_t JobsSeen = 0;
            std::shared_ptr<VLogHook> const pHook =
                VLogHook::Install("DownloadManager", [&](std::string const& i_rLine) {
                    if (i_rLine.find(": the job's thread stops") == std::string::npos || bActed.exchange(true))
                        return;
                    m_pManager->Download(Session, {Output(T::Csv, Second, "{SENSOR}_{AXIS}.{EXT}")});
                    WaitUntil([&] { return m_pManager->JobCount() == 2 || JobThreads() == 2; });
                    ThreadsSeen = JobThreads();
                    JobsSeen = m_pManager->JobCount();
                });
            m_pManager->Download(Session, {Output(T::Csv, m_Scratch.Path() / "first", "{SENSOR}_{AXIS}.{EXT}")});
            ASSERT_TRUE(m_Downloads.WaitFor("Success Ok 100 " + Second.string()));
            EXPECT_EQ(ThreadsSeen, 1) << "the second job started beside the first one's thread";
            EXPECT_EQ(JobsSeen, 2u);
            EXPECT_TRUE(WaitUntil([&] { return m_pManager->JobCount() == 0; }));
        }

        // A shutdown that begins just after a download completed, as its completion is about to be published:
        // every file of it took its name, so the shutdown publishes its whole end (a Success per file) before the
        // callbacks go silent.
        TEST_F(ImuDownloadManagerDownloadsTest, AShutdownPublishesTheWholeEndOfADownloadThatCompletedBefore)
        {
            VEmulator A(m_Bus.Directory(), {"--serial", "56", "--sessions", "1", "--seconds", "1"});
            A.Start();
            ImuSession const Session = Connect({56});
            ASSERT_EQ(Session.m_Recordings.size(), 1u);
            std::atomic<bool> bActed{false};
            std::promise<std::shared_future<ZEL::IResult>> Started;
            std::shared_ptr<VLogHook> pHook;
            pHook = VLogHook::Install("DownloadManager", [&](std::string const& i_rLine) {
                if (i_rLine.find(": Job has completed.") == std::string::npos || bActed.exchange(true))
                    return;
                Started.set_value(std::async(std::launch::async, [this] { return m_pManager->Shutdown(); }).share());
                WaitUntil([&] {
                    std::vector<VLogCapture::ILine> const Lines = pHook->Lines();
                    return std::any_of(Lines.begin(), Lines.end(), [](VLogCapture::ILine const& i_rLine) {
                        return i_rLine.m_Text.find("Shutdown: 1 download jobs cancelled") != std::string::npos;
                    });
                });
            });
            std::filesystem::path const Out = m_Scratch.Path() / "out";
            m_pManager->Download(Session, {Output(DownloadOutputType::Imu, Out, "trial.{EXT}"),
                                           Output(DownloadOutputType::Csv, Out, "{SENSOR}_{AXIS}.{EXT}")});
            std::future<std::shared_future<ZEL::IResult>> Shutdown = Started.get_future();
            ASSERT_EQ(Shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_EQ(Shutdown.get().get(), ZEL::Result::Ok);
            std::vector<std::string> const Texts = m_Downloads.Texts();
            std::string const Completed = "Success Ok 100 " + Out.string();
            EXPECT_EQ(std::count_if(Texts.begin(), Texts.end(),
                                    [&](std::string const& t) { return t.rfind(Completed, 0) == 0; }),
                      2);
            EXPECT_EQ(m_Scratch.Entries("out").size(), 4u);
        }

        // A shutdown with a download running ends the job within the time limit: the ".imu" file's temporary
        // file is removed and the job's postal service has ended.
        TEST(ImuDownloadManagerDownloadShutdownTest, ShutdownEndsARunningDownload)
        {
            VTestBus Bus(true);
            VScratchDirectory Scratch;
            auto const pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1");
            DownloadReports Downloads;
            pManager->RegisterDownloadCallback([&Downloads](ZEL::IResult i_Result, ImuStatus i_Status,
                                                            std::uint32_t i_Progress, std::string i_Uuid,
                                                            std::string i_Path) {
                Downloads.Add(i_Result, i_Status, i_Progress, i_Uuid, i_Path);
            });
            VEmulator Sensor(Bus.Directory(), {"--serial", "61", "--sessions", "1", "--seconds", "20", "--throttle",
                                               "20000"});
            Sensor.Start();
            pManager->Connect();
            ASSERT_TRUE(WaitUntil([&] { return pManager->FindDevice(61) != nullptr; }));
            std::shared_ptr<ImuDevice> pDevice = pManager->FindDevice(61);
            std::promise<void> Listed;
            pDevice->SessionListAvailableCallback().Add([&Listed](ZEL::IResult) { Listed.set_value(); });
            pDevice->ReadSessionList();
            ASSERT_EQ(Listed.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
            ImuSession Session;
            Session.m_Uuid = ZEL::KestrixUuidToString(pDevice->GetDeviceItems().front().m_SessionInfo.m_SessionId);
            RecordingMetadata Recording;
            Recording.m_SerialNumber = 61;
            Recording.m_Status = RecordingMetadata::RecordingStatus::Available;
            Session.m_Recordings.push_back(Recording);
            pDevice.reset();
            DownloadConfig Config;
            Config.m_Type = 1;
            Config.m_Directory = Scratch.Path().string();
            Config.m_FilenamePattern = "trial.{EXT}";
            pManager->Download(Session, {Config});
            // The job's thread (its service's name and index) writes the temporary file.
            ASSERT_TRUE(WaitUntil([&] {
                std::vector<std::string> const Entries = Scratch.Entries();
                return std::any_of(Entries.begin(), Entries.end(), UtilsFileSystem::IsTemporaryName);
            }));
            EXPECT_EQ(ThreadsNamed("ImuJob 10"), 1);
            EXPECT_EQ(pManager->Shutdown(), ZEL::Result::Ok);
            EXPECT_EQ(ThreadsNamed("ImuJob 10"), 0);
            EXPECT_EQ(Scratch.Entries(), std::vector<std::string>());
            pManager->StopPostalServices();
        }
    }
}
