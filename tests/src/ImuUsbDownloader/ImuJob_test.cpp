// The download job's folding of its writers' statuses, results and progress, and its notifications.
#include "src/ImuUsbDownloader/ImuJob.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace IMU
{
    namespace
    {
        using Writers = std::map<std::int32_t, ImuJob::WriterStatus>;

        ImuJob::WriterStatus Writer(ImuStatus i_Status, ZEL::IResult i_Result = ZEL::Result::Ok)
        {
            ImuJob::WriterStatus Status;
            Status.m_Status = i_Status;
            Status.m_Result = i_Result;
            return Status;
        }

        TEST(ImuJobFold, TheJobStatusOfItsWriters)
        {
            using S = ImuStatus;
            struct Case
            {
                Writers m_Writers;
                ImuStatus m_Expected;
                ZEL::IResult m_Result;
            };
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
                ZEL::IResult Result = ZEL::Result::Ok;
                EXPECT_EQ(ImuJob::FoldStatus(rCase.m_Writers, Result), rCase.m_Expected);
                EXPECT_EQ(Result, rCase.m_Result);
            }
        }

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
            EXPECT_EQ(static_cast<std::int32_t>(m_pJob->GetStatus()), 13);
            m_pJob->OnSessionDownloaderStatusChanged(0, ImuStatus::Pending, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Active, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Failure, ZEL::Result::FileIOFailure);
            m_pJob->OnSessionDownloaderStatusChanged(0, ImuStatus::Cancelled, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Failure, ZEL::Result::DiskFull);
            EXPECT_EQ(m_Statuses, (std::vector<ImuStatus>{ImuStatus::Pending, ImuStatus::Active, ImuStatus::Pending,
                                                          ImuStatus::Failure}));
            EXPECT_EQ(m_pJob->GetResult(), ZEL::Result::FileIOFailure);
            EXPECT_TRUE(m_pJob->Complete());
            EXPECT_EQ(m_Completions, (std::vector<std::uint64_t>{7, 7}));
            EXPECT_EQ(m_pJob->JobId(), 7u);
        }

        TEST_F(ImuJobTest, ProgressIsTheWritersMean)
        {
            m_pJob->OnSessionDownloaderStatusChanged(0, ImuStatus::Active, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderStatusChanged(1, ImuStatus::Active, ZEL::Result::Ok);
            m_pJob->OnSessionDownloaderProgressChanged(0, 0.5f);
            m_pJob->OnSessionDownloaderProgressChanged(1, 0.0f);
            EXPECT_EQ(m_Progress, (std::vector<float>{0.25f, 0.25f}));
            EXPECT_EQ(m_pJob->GetProgress(), 25u);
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
            pFed->RegisterDownloadItem(pItem);
            auto const pJob = ZEL::MakeShared<ImuJob>(9, std::vector<ImuJob::WriterPtr>{pFed, pUnfed},
                                                      std::vector<ImuJob::ItemPtr>{pItem}, pService);
            std::promise<void> Completed;
            std::atomic<bool> bCompleted{false};
            pJob->JobCompleteCallback().Add([&](std::uint64_t) {
                if (!bCompleted.exchange(true))
                    Completed.set_value();
            });
            ASSERT_TRUE(pJob->Start());
            Subscribed.set_value();
            ASSERT_EQ(Completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_EQ(pJob->GetStatus(), ImuStatus::Failure);
            EXPECT_EQ(pJob->GetResult(), ZEL::Result::InvalidSettings);
            EXPECT_EQ(pItem->GetStatus(), ImuStatus::Cancelled);
            EXPECT_EQ(pUnfed->GetStatus(), ImuStatus::Failure);
            pJob->PostalService()->Stop();
            pService->Stop();
        }
    }
}
