// The device object's download slot around a sensor-link device without a connection (every look-up and transfer
// ends NotConnected on the callback service): the claim, the pause of an item whose sensor is gone, the record
// range a look-up answer sets.
#include "src/ImuUsbDownloader/ImuDevice.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace IMU
{
    namespace
    {
        RecordingSpec Spec(std::int32_t i_Records = 100)
        {
            RecordingSpec Spec;
            Spec.m_SerialNumber = 9;
            Spec.m_Uuid = "00000009-5e55-0000-0000-000000000000";
            Spec.m_RecordCount = i_Records;
            Spec.m_TimeFormat = 3;
            return Spec;
        }

        class ImuDeviceDownloadTest : public ::testing::Test
        {
        protected:
            ImuDeviceDownloadTest()
            {
                m_pDevice->TransferEndedCallback().Add([this](std::uint32_t) {
                    std::lock_guard<std::mutex> const Lock(m_Mutex);
                    ++m_Ended;
                    m_Changed.notify_all();
                });
            }
            // What the link's callback service still runs (a transfer's end notes it after its item's answers)
            // ends before the fixture it reaches does.
            ~ImuDeviceDownloadTest() override { m_pService->Stop(); }

            // The statuses the item takes, in order.
            static std::shared_ptr<std::vector<ImuStatus>> Follow(ImuDownloadItem& io_rItem)
            {
                auto pStatuses = std::make_shared<std::vector<ImuStatus>>();
                io_rItem.m_StatusChangedCallback.Add(
                    [pStatuses](std::uint64_t, ImuStatus i_Status) { pStatuses->push_back(i_Status); });
                return pStatuses;
            }

            // Waits until the slot was freed i_Count times in all.
            void WaitEnded(int i_Count)
            {
                std::unique_lock<std::mutex> Lock(m_Mutex);
                ASSERT_TRUE(m_Changed.wait_for(Lock, std::chrono::seconds(10), [&] { return m_Ended >= i_Count; }));
            }

            std::shared_ptr<NotificationSystem::VAsioPostalService> m_pService =
                std::make_shared<NotificationSystem::VAsioPostalService>("ImuDeviceDownloadTest");
            std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pUsbDevice =
                ZEL::MakeShared<KestrixUsb::VKestrixUsbDevice>(m_pService);
            std::shared_ptr<ImuDevice> m_pDevice = ImuDevice::Create(m_pUsbDevice);
            std::mutex m_Mutex;
            std::condition_variable m_Changed;
            int m_Ended = 0;
        };

        // Launches from several threads at once: one claims the device, with the item Active before the call
        // returns; the others are refused. The transfer of a sensor that is gone leaves the item Paused.
        TEST_F(ImuDeviceDownloadTest, OneLaunchClaimsTheDeviceAndADepartureLeavesTheItemPaused)
        {
            std::vector<std::shared_ptr<ImuDownloadItem>> Items;
            std::vector<std::shared_ptr<std::vector<ImuStatus>>> Statuses;
            for (int Index = 0; Index < 4; ++Index)
            {
                Items.push_back(ZEL::MakeShared<ImuDownloadItem>(Spec()));
                Statuses.push_back(Follow(*Items.back()));
            }
            // The link's callback service is held until every launch returned: the claimed item's end waits.
            std::promise<void> Release;
            m_pService->Post([Held = Release.get_future().share()] { Held.wait(); }, nullptr);
            std::promise<void> Go;
            std::shared_future<void> const Start = Go.get_future().share();
            std::vector<std::future<ZEL::IResult>> Results;
            for (auto const& rpItem : Items)
            {
                Results.push_back(std::async(std::launch::async, [this, Start, rpItem] {
                    Start.wait();
                    return m_pDevice->Download(rpItem);
                }));
            }
            Go.set_value();
            int Claimed = 0;
            for (std::size_t Index = 0; Index < Results.size(); ++Index)
            {
                ZEL::IResult const Result = Results[Index].get();
                if (Result)
                {
                    ++Claimed;
                    continue;
                }
                EXPECT_TRUE(Statuses[Index]->empty());
                EXPECT_EQ(Result, ZEL::Result::AlreadyInProgress);
                EXPECT_EQ(Items[Index]->GetStatus(), ImuStatus::Pending);
            }
            EXPECT_EQ(Claimed, 1);
            Release.set_value();
            WaitEnded(1);
            EXPECT_FALSE(m_pDevice->IsDownloading());
            EXPECT_EQ(m_pDevice->GetStatus(), ImuStatus::Idle);
            // Active (before the transfer was asked for), then Paused by the departure.
            EXPECT_EQ(std::count_if(Statuses.begin(), Statuses.end(),
                                    [](auto const& i_rpStatuses) {
                                        return *i_rpStatuses == std::vector<ImuStatus>{ImuStatus::Active,
                                                                                       ImuStatus::Paused};
                                    }),
                      1);
        }

        // An item paused before its range was looked up looks it up again when it resumes.
        TEST_F(ImuDeviceDownloadTest, ALookUpOfAGoneSensorPausesTheItemUntilItResumes)
        {
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Spec(), 2000000, 0);
            auto const pStatuses = Follow(*pItem);
            ASSERT_FALSE(pItem->RecordRangeKnown());
            ASSERT_EQ(m_pDevice->Download(pItem), ZEL::Result::Ok);
            WaitEnded(1);
            EXPECT_EQ(pItem->GetStatus(), ImuStatus::Paused);
            EXPECT_FALSE(pItem->RecordRangeKnown());
            ASSERT_EQ(m_pDevice->Download(pItem), ZEL::Result::Ok);
            WaitEnded(2);
            EXPECT_EQ(*pStatuses, (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Paused, ImuStatus::Active,
                                                          ImuStatus::Paused}));
            EXPECT_FALSE(pItem->RecordRangeKnown());
        }

        // A preview asked while an item transfers pauses the item; the preview starts once the transfer ended,
        // for the session asked for, with the device in Preview meanwhile (no download can start on it).
        TEST_F(ImuDeviceDownloadTest, APreviewDuringADownloadRunsOnceTheItemPausedWithTheDeviceInPreview)
        {
            std::promise<void> Release;
            m_pService->Post([Held = Release.get_future().share()] { Held.wait(); }, nullptr);
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Spec());
            auto const pStatuses = Follow(*pItem);
            // The device's status when the item's pause is published: the device changes first.
            ImuStatus AtPause = ImuStatus::Idle;
            pItem->m_StatusChangedCallback.Add([this, &AtPause](std::uint64_t, ImuStatus i_Status) {
                if (i_Status == ImuStatus::Paused)
                    AtPause = m_pDevice->GetStatus();
            });
            ASSERT_EQ(m_pDevice->Download(pItem), ZEL::Result::Ok);
            std::promise<std::pair<ZEL::IKestrixUuid, ImuStatus>> Previewed;
            ZEL::IResult PreviewResult = ZEL::Result::Ok;
            m_pDevice->PreviewAvailableCallback().Add(
                [this, &Previewed, &PreviewResult](ZEL::IResult i_Result, ZEL::IKestrixUuid i_Uuid, std::uint32_t,
                                                   std::shared_ptr<std::vector<ImuPreviewSample>>) {
                    PreviewResult = i_Result;
                    Previewed.set_value({i_Uuid, m_pDevice->GetStatus()});
                });
            ZEL::IKestrixUuid Asked;
            Asked.fill(7);
            m_pDevice->GetPreviewData(Asked, "/tmp");
            EXPECT_EQ(m_pDevice->GetStatus(), ImuStatus::Pausing);
            auto const pOther = ZEL::MakeShared<ImuDownloadItem>(Spec());
            EXPECT_EQ(m_pDevice->Download(pOther), ZEL::Result::AlreadyInProgress);
            Release.set_value();
            std::pair<ZEL::IKestrixUuid, ImuStatus> const Answer = Previewed.get_future().get();
            EXPECT_EQ(Answer.first, Asked);
            EXPECT_EQ(Answer.second, ImuStatus::Preview);
            // The device holds no session of that uuid (it never listed one).
            EXPECT_EQ(PreviewResult, ZEL::Result::FileNotFound);
            EXPECT_EQ(m_pDevice->Download(pOther), ZEL::Result::NotAvailable);
            EXPECT_EQ(*pStatuses, (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Paused}));
            EXPECT_EQ(AtPause, ImuStatus::Preview);
        }

        TEST_F(ImuDeviceDownloadTest, ABusyDeviceOrAnEndedItemIsRefused)
        {
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Spec());
            m_pDevice->SetStatus(ImuStatus::Preview);
            EXPECT_EQ(m_pDevice->Download(pItem), ZEL::Result::NotAvailable);
            m_pDevice->SetStatus(ImuStatus::Idle);
            pItem->Cancel();
            EXPECT_EQ(m_pDevice->Download(pItem), ZEL::Result::NotPermitted);
            EXPECT_FALSE(m_pDevice->IsDownloading());
            std::promise<ZEL::IResult> Cancelled;
            m_pDevice->CancelTransfer([&Cancelled](ZEL::IResult i_Result) { Cancelled.set_value(i_Result); });
            EXPECT_EQ(Cancelled.get_future().get(), ZEL::Result::FileNotOpen);
        }

        TEST(ImuDownloadItemRange, ALookUpAnswerSetsTheRangeOrIsRefused)
        {
            struct Case
            {
                std::int32_t m_First;
                std::int32_t m_Last;
                bool m_bValid;
                std::uint32_t m_Start;
                std::uint32_t m_End;
                std::uint32_t m_Records;
            };
            std::vector<Case> const Cases = {
                {5, 9, true, 5, 9, 5},
                {4, 4, true, 4, 4, 1},    // one record
                {5, -1, true, 5, 100, 95}, // no last: to the recording's end
                {-1, 3, false, 0, 100, 100},
                {7, 3, false, 0, 100, 100},
            };
            for (Case const& rCase : Cases)
            {
                auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Spec(), 1, 2);
                pItem->SetStatus(ImuStatus::Active);
                EXPECT_EQ(static_cast<bool>(pItem->SetRecordRange(rCase.m_First, rCase.m_Last)), rCase.m_bValid);
                EXPECT_EQ(pItem->RecordRangeKnown(), rCase.m_bValid);
                EXPECT_EQ(pItem->StartTransferRecordIndex(), rCase.m_Start);
                EXPECT_EQ(pItem->EndTransferRecordIndex(), rCase.m_End);
                EXPECT_EQ(pItem->TransferRecordCount(), rCase.m_Records) << rCase.m_First << " " << rCase.m_Last;
            }
        }
    }
}
