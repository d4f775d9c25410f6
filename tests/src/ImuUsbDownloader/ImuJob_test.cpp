// The download job's folding of its writers' statuses, results and progress, its notifications (its end once),
// its start, and the end of its writers' files: all given their final names together, or none.
#include "src/ImuUsbDownloader/ImuJob.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "DownloadTestSupport.h"
#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace IMU
{
    namespace
    {
        using DownloadTest::ReadFile;
        using Writers = std::map<std::int32_t, ImuJob::WriterStatus>;

        // Sets only status and result; the other fields keep their defaults.
        ImuJob::WriterStatus Writer(ImuStatus i_Status, ZEL::IResult i_Result = ZEL::Result::Ok)
        {
            ImuJob::WriterStatus Status;
            Status.m_Status = i_Status;
            Status.m_Result = i_Result;
            return Status;
        }

        // FoldStatus is called directly with a map of writers, so the precedence among statuses is
        // tested without a job, threads or files.
        TEST(ImuJobFold, TheJobStatusOfItsWriters)
        {
            using S = ImuStatus;
            struct Case
            {
                Writers m_Writers;
                ImuStatus m_Expected;
                ZEL::IResult m_Result;
            };
            // The rows fix the precedence. A writer still Active, Pending or Processing outweighs
            // one that succeeded, so Success needs all of them; Failure outweighs Cancelled, and
            // Cancelled outweighs Paused. With two failures the lower index gives the result:
            // writer 3 with FileIOFailure before writer 7 with DiskFull.
            std::vector<Case> const Cases = {
                {{{0, Writer(S::Active)}, {1, Writer(S::Pending)}}, S::Active, ZEL::Result::Ok},
                {{{0, Writer(S::Success)}, {1, Writer(S::Pending)}}, S::Pending, ZEL::Result::Ok},
                {{{0, Writer(S::Success)}, {1, Writer(S::Processing)}}, S::Processing, ZEL::Result::Ok},
                {{{0, Writer(S::Success)}, {1, Writer(S::Success)}}, S::Success, ZEL::Result::Ok},
                {{{0, Writer(S::Paused)}, {1, Writer(S::Success)}}, S::Paused, ZEL::Result::Ok},
                // The failed writer's own result, whichever index the cancelled follower has.
                {{{0, Writer(S::Cancelled)}, {1, Writer(S::Failure, ZEL::Result::DiskFull)}}, S::Failure,
                 ZEL::Result::DiskFull},
                {{{3, Writer(S::Failure, ZEL::Result::FileIOFailure)}, {7, Writer(S::Failure, ZEL::Result::DiskFull)}},
                 S::Failure, ZEL::Result::FileIOFailure},
                {{{0, Writer(S::Cancelled)}, {1, Writer(S::Paused)}}, S::Cancelled, ZEL::Result::Ok},
            };
            for (Case const& rCase : Cases)
            {
                // Starts as Ok for each row, so a result left from the row before cannot make this
                // one pass.
                ZEL::IResult Result = ZEL::Result::Ok;
                EXPECT_EQ(ImuJob::FoldStatus(rCase.m_Writers, Result), rCase.m_Expected);
                EXPECT_EQ(Result, rCase.m_Result);
            }
        }

        // The job has no writers or items of its own; the tests play the writers by calling the
        // job's handlers with indices 0 and 1. The lists have no lock and the tests read them
        // right after those calls, so they rely on the notifications being delivered within the
        // call.
        class ImuJobTest : public ::testing::Test
        {
        protected:
            ImuJobTest()
            {
                m_pJob->StatusChangeCallback().Add([this](std::uint64_t, ImuStatus i_Status) {
                    m_Statuses.push_back(i_Status);
                });
                m_pJob->JobCompleteCallback().Add([this](std::uint64_t i_Id) { m_Completions.push_back(i_Id); });
                m_pJob->ProgressChangeCallback().Add([this](std::uint64_t, float i_Progress) {
                    m_Progress.push_back(i_Progress);
                });
            }

            // Must stay above m_pJob, whose initialiser uses it: members are initialised in the
            // order of their declaration.
            std::shared_ptr<NotificationSystem::VAsioPostalService> m_pService =
                std::make_shared<NotificationSystem::VAsioPostalService>("ImuJobTest");
            std::shared_ptr<ImuJob> m_pJob = ZEL::MakeShared<ImuJob>(7, std::vector<ImuJob::WriterPtr>(),
                                                                     std::vector<ImuJob::ItemPtr>(), m_pService);
            std::vector<ImuStatus> m_Statuses;
            std::vector<std::uint64_t> m_Completions;
            std::vector<float> m_Progress;
        };

        // A writer that fails first keeps its cause: the follower's cancellation (result Ok) and a later failure
        // of another writer do not replace it.
        TEST_F(ImuJobTest, TheFirstFailureIsTheJobsResult)
        {
            // The status before any writer has reported, compared by its number.
            EXPECT_EQ(static_cast<std::int32_t>(m_pJob->GetStatus()), 13);
            // The folds in turn: writer 0 Pending gives Pending; writer 1 Active gives Active;
            // writer 1 failed with 0 still Pending goes back to Pending, as the job is not over
            // while a writer is open; writer 0 Cancelled leaves Failure. That makes the four
            // statuses expected below.
            m_pJob->OnSessionDownloaderStatusChanged(0, ImuStatus::Pending, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Active, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Failure, ZEL::Result::FileIOFailure);
            m_pJob->OnSessionDownloaderStatusChanged(0, ImuStatus::Cancelled, ZEL::Result::Ok);
            // The status stays Failure, so there is no fifth notification, and the first cause is
            // kept as the result.
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Failure, ZEL::Result::DiskFull);
            EXPECT_EQ(m_Statuses, (std::vector<ImuStatus>{ImuStatus::Pending, ImuStatus::Active, ImuStatus::Pending,
                                                          ImuStatus::Failure}));
            EXPECT_EQ(m_pJob->GetResult(), ZEL::Result::FileIOFailure);
            EXPECT_TRUE(m_pJob->Complete());
            // Compares the whole list: the repeated failure above must not have announced the end
            // a second time.
            EXPECT_EQ(m_Completions, (std::vector<std::uint64_t>{7})) << "the job ends once";
            EXPECT_EQ(m_pJob->JobId(), 7u);
        }

        TEST_F(ImuJobTest, ProgressIsTheWritersMean)
        {
            // Both writers are made known first, so that the mean is taken over two from the first
            // progress report on.
            m_pJob->OnSessionDownloaderStatusChanged(0, ImuStatus::Active, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Active, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderProgressChanged(0, 0.5f);
            m_pJob->OnSessionDownloaderProgressChanged(1, 0.0f);
            // The first report gives (0.5 + 0) / 2 = 0.25. The second leaves the mean as it was
            // and is still passed on, hence the value twice. 0.25 is exact in binary, so comparing
            // floats for equality is sound here.
            EXPECT_EQ(m_Progress, (std::vector<float>{0.25f, 0.25f}));
            EXPECT_EQ(m_pJob->GetProgress(), 25u);
            // The mean is (0.5 + 0.496) / 2 = 0.498, or 49.8 per cent. Expecting 50 shows that the
            // percentage is rounded; cutting off the fraction would give 49.
            m_pJob->OnSessionDownloaderProgressChanged(1, 0.496f);
            EXPECT_EQ(m_pJob->GetProgress(), 50u);
        }
    
        // A writer that no item feeds would keep its job waiting for ever: the job ends at once, Failure with
        // InvalidSettings, its other writer and its item cancelled.
        TEST(ImuJobStart, AWriterWithoutItemsFailsTheJobAtOnce)
        {
            auto const pService = std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService");
            // Held until the test has subscribed: the job's handlers run on this service.
            std::promise<void> Subscribed;
            // Blocks the service with a task that waits on the future, so that handlers posted
            // meanwhile queue up behind it. The future is shared so that the lambda holding it can
            // be copied.
            pService->Post([Gate = Subscribed.get_future().share()] { Gate.wait(); }, nullptr);
            DownloadConfig Config;
            Config.m_Type = static_cast<std::int32_t>(DownloadOutputType::Csv);
            Config.m_Directory = "/nonexistent/out";
            Config.m_FilenamePattern = "{SENSOR}_{AXIS}.{EXT}";
            ImuSession Session;
            Session.m_Uuid = "00000001-5e55-0000-0000-000000000000";
            auto const pFed = ZEL::MakeShared<CsvWriter>(pService, Session, Config);
            auto const pUnfed = ZEL::MakeShared<CsvWriter>(pService, Session, Config);
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(RecordingSpec());
            // Only pFed gets the item; pUnfed is left without one, which is the condition under
            // test.
            pFed->RegisterDownloadItem(pItem);
            auto const pJob = ZEL::MakeShared<ImuJob>(9, std::vector<ImuJob::WriterPtr>{pFed, pUnfed},
                                                      std::vector<ImuJob::ItemPtr>{pItem}, pService);
            std::promise<void> Completed;
            // A second set_value would throw on the service's thread; the exchange lets only the
            // first completion through.
            std::atomic<bool> bCompleted{false};
            pJob->JobCompleteCallback().Add([&](std::uint64_t) {
                if (!bCompleted.exchange(true))
                    Completed.set_value();
            });
            // Start returns true although the job is bound to fail: the failure arrives through
            // the job's status and its completion, not through this return value.
            ASSERT_TRUE(pJob->Start());
            Subscribed.set_value();
            ASSERT_EQ(Completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_EQ(pJob->GetStatus(), ImuStatus::Failure);
            EXPECT_EQ(pJob->GetResult(), ZEL::Result::InvalidSettings);
            // The item belongs to the writer that could have run. It is cancelled as well, since
            // the job cannot succeed without the other one.
            EXPECT_EQ(pItem->GetStatus(), ImuStatus::Cancelled);
            EXPECT_EQ(pUnfed->GetStatus(), ImuStatus::Failure);
            // Stops the handlers while Completed and bCompleted, which the callback refers to,
            // still exist.
            pJob->PostalService()->Stop();
            pService->Stop();
        }
    
        // Runs what the service holds queued.
        void Drain(NotificationSystem::VAsioPostalService& io_rService)
        {
            std::promise<void> Done;
            io_rService.Post([&Done] { Done.set_value(); }, nullptr);
            ASSERT_EQ(Done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        }

        // A job is subscribed to before its start: a writer without items ends it only then, so its completion
        // reaches the subscriber.
        TEST(ImuJobStart, AWriterWithoutItemsEndsTheJobOnlyOnceItStarts)
        {
            auto const pService = std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService");
            DownloadConfig Config;
            Config.m_Directory = "/nonexistent/out";
            Config.m_FilenamePattern = "{SENSOR}_{AXIS}.{EXT}";
            auto const pUnfed = ZEL::MakeShared<CsvWriter>(pService, ImuSession(), Config);
            auto const pJob = ZEL::MakeShared<ImuJob>(9, std::vector<ImuJob::WriterPtr>{pUnfed},
                                                      std::vector<ImuJob::ItemPtr>(), pService);
            // Gives an end triggered by the construction alone the chance to run, so that the
            // Pending below is not merely a matter of being too early.
            Drain(*pService);
            EXPECT_EQ(pUnfed->GetStatus(), ImuStatus::Pending) << "nothing ends before the subscriptions";
            std::promise<void> Completed;
            // No guard against a second call is needed for the pass: one completion is expected,
            // and it comes only after Start.
            pJob->JobCompleteCallback().Add([&Completed](std::uint64_t) { Completed.set_value(); });
            ASSERT_TRUE(pJob->Start());
            ASSERT_EQ(Completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_EQ(pJob->GetResult(), ZEL::Result::InvalidSettings);
            pJob->PostalService()->Stop();
            pService->Stop();
        }

        // A writer of one file, written when the test says, under its temporary name, then ended as the test says.
        class VOneFileWriter : public ImuSessionDownloader
        {
        public:
            VOneFileWriter(PostalServicePtr i_pService, std::string i_Path)
                : ImuSessionDownloader(std::move(i_pService), ImuSession(), DownloadConfig()), m_Path(std::move(i_Path))
            {
            }
            std::string OutputFilePath() const override { return m_Path; }
            std::uint32_t GetMaxDownloadItems() const override { return 1; }
            ZEL::IResult InitOutputFile() override { return ZEL::Result::Ok; }
            ZEL::IResult ProcessSessionData(std::shared_ptr<ImuSessionData>, std::uint64_t) override
            {
                return ZEL::Result::Ok;
            }
            ZEL::IResult CloseOutputFile() override { return ZEL::Result::Ok; }

            // Creates the file through the writer's file set, not directly at m_Path, so that the
            // job decides at its end whether it gets its name or is discarded. Call it before the
            // writer is given its final status.
            void Write()
            {
                OutputFileSet::File* pFile = nullptr;
                ASSERT_EQ(Files().Create(m_Path, pFile), ZEL::Result::Ok);
                // Writes to the descriptor without a stream in between, so nothing is left in a
                // buffer when the file is renamed without a further flush.
                ASSERT_EQ(::write(pFile->Descriptor(), "new", 3), 3);
            }

        private:
            std::string const m_Path;
        };

        // A download succeeds only whole: the first writer to fail cancels the job's other writers and items at
        // once, not after their work (a long time-aligned computation), and its failure is the job's result.
        TEST(ImuJobEnd, AFailingWriterCancelsTheRestOfTheJobAtOnce)
        {
            DownloadTest::VScratchDirectory scratch;
            auto const pService = std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService");
            auto const pOther = ZEL::MakeShared<VOneFileWriter>(pService, (scratch.Path() / "a.csv").string());
            auto const pFailing = ZEL::MakeShared<VOneFileWriter>(pService, (scratch.Path() / "b.csv").string());
            auto const pOtherItem = ZEL::MakeShared<ImuDownloadItem>(RecordingSpec());
            auto const pFailingItem = ZEL::MakeShared<ImuDownloadItem>(RecordingSpec());
            // Each writer needs an item here: the job is started, and a writer without one would
            // end it with InvalidSettings before the failure under test.
            pOther->RegisterDownloadItem(pOtherItem);
            pFailing->RegisterDownloadItem(pFailingItem);
            auto const pJob = ZEL::MakeShared<ImuJob>(4, std::vector<ImuJob::WriterPtr>{pOther, pFailing},
                                                      std::vector<ImuJob::ItemPtr>{pOtherItem, pFailingItem}, pService);
            std::promise<void> Completed;
            // fetch_add returns the value before the addition, so only the first completion
            // fulfils the promise, while later ones are still counted for the check at the end.
            std::atomic<int> completions{0};
            pJob->JobCompleteCallback().Add([&](std::uint64_t) {
                if (completions.fetch_add(1) == 0)
                    Completed.set_value();
            });
            ASSERT_TRUE(pJob->Start());
            pOtherItem->SetStatus(ImuStatus::Active);
            pFailingItem->SetStatus(ImuStatus::Active);
            // Gives the other writer a file in progress, so that the empty directory at the end
            // shows that it was discarded and not that it had never existed.
            pOther->Write();

            // Only this writer is told to end. What happens to the other one must come from the
            // job's handling of the failure.
            pFailing->SetStatus(ImuStatus::Failure, ZEL::Result::DiskFull);
            // One pass of the service is all that is allowed before the items must be cancelled,
            // which is how "at once" is tested.
            Drain(*pService);
            EXPECT_EQ(pOtherItem->GetStatus(), ImuStatus::Cancelled) << "cancelled by the failure's handling";
            EXPECT_EQ(pFailingItem->GetStatus(), ImuStatus::Cancelled);
            ASSERT_EQ(Completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "the other writer was left to run";
            // Lets handlers queued around the completion finish, so that a second completion would
            // be counted before the checks.
            Drain(*pService);
            EXPECT_EQ(pOther->GetStatus(), ImuStatus::Cancelled);
            EXPECT_EQ(pJob->GetStatus(), ImuStatus::Failure);
            EXPECT_EQ(pJob->GetResult(), ZEL::Result::DiskFull);
            EXPECT_EQ(completions.load(), 1);
            EXPECT_EQ(scratch.Entries(), std::vector<std::string>()) << "the other writer's file is discarded";
            pJob->PostalService()->Stop();
            pService->Stop();
        }

        // The job's end deals with every writer's files at once: all of them take their final names when every
        // writer succeeded, none when one failed, when a name cannot be taken (a directory planted at a path) or
        // when the job was cancelled first (EXIT); the older files then stay and no temporary is left. The end is
        // published once.
        TEST(ImuJobEnd, EveryFileOfTheJobTakesItsNameOrNone)
        {
            // What goes wrong in a run; each value has one row in the table below.
            enum class EFault
            {
                None,
                SecondFails,
                DirectoryAtTheSecondPath,
                CancelledBeforeTheSecondEnds,
            };
            struct ICase
            {
                EFault m_Fault;
                ImuStatus m_Status;
                ZEL::IResult m_Result;
            } const Cases[] = {
                {EFault::None, ImuStatus::Success, ZEL::Result::Ok},
                {EFault::SecondFails, ImuStatus::Failure, ZEL::Result::DiskFull},
                {EFault::DirectoryAtTheSecondPath, ImuStatus::Failure, ZEL::Result::FileIOFailure},
                {EFault::CancelledBeforeTheSecondEnds, ImuStatus::Cancelled, ZEL::Result::Ok},
            };
            for (ICase const& rCase : Cases)
            {
                // Names the row in failure messages by the number of its fault, from 0 for None to
                // 3 for the cancellation.
                SCOPED_TRACE(static_cast<int>(rCase.m_Fault));
                DownloadTest::VScratchDirectory scratch;
                std::filesystem::path const Directory = scratch.Path();
                // Files from an earlier download: their content tells afterwards whether a path
                // was replaced or left alone.
                std::ofstream(Directory / "a.csv") << "older";
                std::ofstream(Directory / "b.csv") << "older";
                auto const pService = std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService");
                auto const pFirst = ZEL::MakeShared<VOneFileWriter>(pService, (Directory / "a.csv").string());
                auto const pSecond = ZEL::MakeShared<VOneFileWriter>(pService, (Directory / "b.csv").string());
                // The job has no items and is not started. The statuses set on the writers reach
                // it all the same, and the check for writers without items, made at the start,
                // does not interfere.
                auto const pJob = ZEL::MakeShared<ImuJob>(3, std::vector<ImuJob::WriterPtr>{pFirst, pSecond},
                                                          std::vector<ImuJob::ItemPtr>(), pService);
                // The callbacks may run on the service's thread while the test thread goes on, so
                // both records are guarded. The test reads them only after a Drain.
                std::mutex mutex;
                std::vector<ImuStatus> finals;
                std::size_t completions = 0;
                pJob->StatusChangeCallback().Add([&](std::uint64_t, ImuStatus i_Status) {
                    std::lock_guard<std::mutex> const Lock(mutex);
                    // Intermediate statuses vary with the case; only the final ones must come
                    // exactly once.
                    if (ImuDownloadItem::IsFinal(i_Status))
                        finals.push_back(i_Status);
                });
                pJob->JobCompleteCallback().Add([&](std::uint64_t) {
                    std::lock_guard<std::mutex> const Lock(mutex);
                    ++completions;
                });

                pFirst->Write();
                // The first writer ends successfully with its file complete while the second is
                // still open. The check after the Drain shows that the file waits for the whole
                // job.
                pFirst->SetStatus(ImuStatus::Success, ZEL::Result::Ok);
                pSecond->Write();
                Drain(*pService);
                EXPECT_EQ(ReadFile(Directory / "a.csv"), "older") << "no file takes its name before the job ends";
                if (rCase.m_Fault == EFault::CancelledBeforeTheSecondEnds)
                    pJob->Cancel();
                if (rCase.m_Fault == EFault::DirectoryAtTheSecondPath)
                {
                    // The older file has to go first, as a directory cannot be created where a
                    // file stands. A file cannot then be renamed onto the directory, so the second
                    // name is refused although both writers succeeded.
                    std::filesystem::remove(Directory / "b.csv");
                    std::filesystem::create_directory(Directory / "b.csv");
                }
                // In the cancelled case the second writer reports Success here, after Cancel, and
                // the job must still end as Cancelled with none of its files in place.
                if (rCase.m_Fault == EFault::SecondFails)
                    pSecond->SetStatus(ImuStatus::Failure, ZEL::Result::DiskFull);
                else
                    pSecond->SetStatus(ImuStatus::Success, ZEL::Result::Ok);
                // A late repeated failure changes nothing.
                pSecond->SetStatus(ImuStatus::Failure, ZEL::Result::FileIOFailure);
                Drain(*pService);

                EXPECT_EQ(pJob->GetStatus(), rCase.m_Status);
                EXPECT_EQ(pJob->GetResult(), rCase.m_Result);
                // One entry, not just the right last one: a job that published Success and then
                // Failure would fail here.
                EXPECT_EQ(finals, std::vector<ImuStatus>{rCase.m_Status});
                EXPECT_EQ(completions, 1u);
                // Both names exist in each case, b.csv as a directory in one of them; any further
                // entry would be a temporary file left behind.
                EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.csv", "b.csv"})) << "no temporary is left";
                bool const bWritten = rCase.m_Fault == EFault::None;
                // In the directory case this is the telling check: a.csv could have taken its
                // name, but must keep its older content because b.csv could not.
                EXPECT_EQ(ReadFile(Directory / "a.csv"), bWritten ? "new" : "older");
                // The path is a directory in that case and has no content to compare.
                if (rCase.m_Fault != EFault::DirectoryAtTheSecondPath)
                {
                    EXPECT_EQ(ReadFile(Directory / "b.csv"), bWritten ? "new" : "older");
                }
                // Ends the handlers before the mutex and the records they refer to go out of scope
                // with this pass of the loop.
                pService->Stop();
            }
        }
    }
}
