// The writers' base: progress, the region filter, the finish once every item succeeded, failed and cancelled items
// and chunks, final states, through a writer that records what the base asks of it.
#include "DownloadTestSupport.h"

#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

namespace IMU
{
    namespace
    {
        using DownloadTest::PlayItem;
        using DownloadTest::VEmulatedSession;
        using DownloadTest::VWriterHarness;
        using IStatus = VWriterHarness::IStatus;

        // Records the calls the base makes; fails chunks or the close on demand.
        class VRecordingWriter : public ImuSessionDownloader
        {
        public:
            VRecordingWriter(PostalServicePtr i_pService, DownloadConfig const& i_rConfig, bool i_bPostProcessing)
                : ImuSessionDownloader(std::move(i_pService), ImuSession{}, i_rConfig), m_bPostProcessing(i_bPostProcessing)
            {
            }
            bool HasPostProcessingStep() const override { return m_bPostProcessing; }
            std::string OutputFilePath() const override { return "recorded"; }
            std::uint32_t GetMaxDownloadItems() const override { return 2; }
            ZEL::IResult InitOutputFile() override { return ZEL::Result::Ok; }
            ZEL::IResult ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t) override
            {
                std::lock_guard lock(m_Mutex);
                m_Calls.push_back((m_bClosed ? "late chunk " : "chunk ") + std::to_string(i_pData->m_Records.size()));
                m_Written.insert(m_Written.end(), i_pData->m_Records.begin(), i_pData->m_Records.end());
                return ++m_Chunks == m_FailingChunk ? ZEL::Result::DiskFull : ZEL::Result::Ok;
            }
            ZEL::IResult CloseOutputFile() override
            {
                std::lock_guard lock(m_Mutex);
                m_Calls.push_back("close");
                m_bClosed = true;
                return m_CloseResult;
            }
            std::vector<std::string> Calls() const
            {
                std::lock_guard lock(m_Mutex);
                return m_Calls;
            }
            // Every record written, in order.
            std::vector<DownloadTest::TPacket> Written() const
            {
                std::lock_guard lock(m_Mutex);
                return m_Written;
            }

            int m_FailingChunk = 0;
            ZEL::IResult m_CloseResult = ZEL::Result::Ok;

        private:
            bool const m_bPostProcessing;
            mutable std::mutex m_Mutex;
            std::vector<std::string> m_Calls;
            std::vector<DownloadTest::TPacket> m_Written;
            int m_Chunks = 0;
            bool m_bClosed = false;
        };

        // Chunks of dummy records of the given sizes (the recording writer reads nothing of them).
        std::vector<std::shared_ptr<ImuSessionData>> Chunks(std::vector<std::size_t> const& i_rSizes)
        {
            std::vector<std::shared_ptr<ImuSessionData>> chunks;
            for (std::size_t size : i_rSizes)
            {
                chunks.push_back(std::make_shared<ImuSessionData>());
                chunks.back()->m_Records.resize(size, DownloadTest::TPacket(64));
            }
            return chunks;
        }

        // A recording writer followed by the harness.
        std::shared_ptr<VRecordingWriter> MakeWriterOn(VWriterHarness& io_rHarness, bool i_bPostProcessing = false,
                                                       DownloadConfig const& i_rConfig = {})
        {
            auto pWriter = ZEL::MakeShared<VRecordingWriter>(io_rHarness.m_pCallback, i_rConfig, i_bPostProcessing);
            io_rHarness.Attach(*pWriter);
            return pWriter;
        }

        // An item of a recording of i_Records records (its whole range).
        std::shared_ptr<ImuDownloadItem> Item(std::int32_t i_Records)
        {
            RecordingSpec spec;
            spec.m_SerialNumber = 11;
            spec.m_RecordCount = i_Records;
            return ZEL::MakeShared<ImuDownloadItem>(spec);
        }

        // Registers the items and the harness's processing service.
        void Start(ImuSessionDownloader& io_rWriter, VWriterHarness& io_rHarness,
                   std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems)
        {
            for (auto const& rpItem : i_rItems)
                io_rWriter.RegisterDownloadItem(rpItem);
            io_rWriter.RegisterProcessingThread(io_rHarness.m_pProcessing);
        }

        class ImuSessionDownloaderTest : public ::testing::Test
        {
        protected:
            std::shared_ptr<VRecordingWriter> MakeWriter(bool i_bPostProcessing = false, DownloadConfig const& i_rConfig = {})
            {
                return MakeWriterOn(m_Harness, i_bPostProcessing, i_rConfig);
            }
            void Start(ImuSessionDownloader& io_rWriter, std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems)
            {
                IMU::Start(io_rWriter, m_Harness, i_rItems);
            }

            VWriterHarness m_Harness;
        };

        TEST_F(ImuSessionDownloaderTest, ProgressIsPublishedInSteps)
        {
            struct VCase
            {
                bool m_bPostProcessing;
                std::vector<float> m_Expected;
                ImuStatus m_End;
            } const cases[] = {
                // 64/400, then 0.165 and 0.1675 stay unpublished, 0.175 is; the rest of the first item, the second
                // item's chunks, and the finish.
                {false, {0.16f, 0.175f, 0.25f, 0.41f, 0.57f, 0.73f, 0.89f, 1.0f}, ImuStatus::Success},
                {true, {0.16f, 0.175f, 0.25f, 0.41f, 0.57f, 0.73f, 0.89f, 0.9f}, ImuStatus::Processing},
            };
            for (VCase const& rCase : cases)
            {
                VWriterHarness harness;
                auto const pWriter = MakeWriterOn(harness, rCase.m_bPostProcessing);
                auto const pFirst = Item(100);
                auto const pSecond = Item(300);
                IMU::Start(*pWriter, harness, {pFirst, pSecond});
                EXPECT_EQ(pWriter->GetProgress(), 0u);
                PlayItem(*pFirst, Chunks({64, 2, 1, 3, 30}));
                harness.Drain();
                EXPECT_EQ(pWriter->GetProgress(), 25u);
                PlayItem(*pSecond, Chunks({64, 64, 64, 64, 44}));
                std::vector<IStatus> const Statuses = harness.WaitForEnd();
                EXPECT_EQ(harness.Progress(), rCase.m_Expected);
                EXPECT_EQ(Statuses, (std::vector<IStatus>{{ImuStatus::Active, ZEL::Result::Ok}, {rCase.m_End, ZEL::Result::Ok}}));
                EXPECT_EQ(pWriter->GetProgress(), 100u);
                EXPECT_EQ(pWriter->Calls().back(), "close");
            }
        }

        TEST_F(ImuSessionDownloaderTest, TheWriterFinishesWhenEveryItemSucceededAfterItsLastChunk)
        {
            auto const pWriter = MakeWriter();
            // A looked-up range 0 to 64 is 65 records; its last record arrives alone. The other item has none.
            auto const pRange = Item(500);
            ASSERT_EQ(pRange->SetEndTransferRecordIndex(64), ZEL::Result::Ok);
            auto const pEmpty = Item(0);
            Start(*pWriter, {pRange, pEmpty});
            PlayItem(*pRange, Chunks({64, 1}));
            m_Harness.Drain();
            EXPECT_EQ(pWriter->GetStatus(), ImuStatus::Active) << "the empty item has not ended yet";
            EXPECT_EQ(pWriter->Calls(), (std::vector<std::string>{"chunk 64", "chunk 1"}));
            PlayItem(*pEmpty, {});
            EXPECT_EQ(m_Harness.WaitForEnd().back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            EXPECT_EQ(pWriter->Calls(), (std::vector<std::string>{"chunk 64", "chunk 1", "close"}));
            EXPECT_EQ(m_Harness.Progress().back(), 1.0f);
            EXPECT_EQ(pWriter->GetProgress(), 100u);

            // An item without records alone finishes its writer too.
            VWriterHarness harness;
            auto const pLone = MakeWriterOn(harness);
            auto const pNothing = Item(0);
            IMU::Start(*pLone, harness, {pNothing});
            PlayItem(*pNothing, {});
            EXPECT_EQ(harness.WaitForEnd().back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
        }

        TEST_F(ImuSessionDownloaderTest, AFailedCloseFailsTheWriter)
        {
            auto const pWriter = MakeWriter();
            pWriter->m_CloseResult = ZEL::Result::DiskFull;
            auto const pItem = Item(10);
            Start(*pWriter, {pItem});
            PlayItem(*pItem, Chunks({10}));
            EXPECT_EQ(m_Harness.WaitForEnd().back(), (IStatus{ImuStatus::Failure, ZEL::Result::DiskFull}));
            for (float fraction : m_Harness.Progress())
                EXPECT_LT(fraction, 1.0f);
        }

        TEST_F(ImuSessionDownloaderTest, AFailedChunkEndsTheWriterAndLaterChunksAreDropped)
        {
            auto const pWriter = MakeWriter();
            pWriter->m_FailingChunk = 2;
            auto const pFirst = Item(200);
            auto const pSecond = Item(200);
            Start(*pWriter, {pFirst, pSecond});
            pSecond->SetStatus(ImuStatus::Active);
            PlayItem(*pFirst, Chunks({64, 64, 64, 8}));
            pSecond->PostSessionData(Chunks({64}).front());
            pSecond->SetStatus(ImuStatus::Success);
            std::vector<IStatus> const Statuses = m_Harness.WaitForEnd();
            EXPECT_EQ(Statuses, (std::vector<IStatus>{{ImuStatus::Active, ZEL::Result::Ok}, {ImuStatus::Failure, ZEL::Result::DiskFull}}));
            EXPECT_EQ(pWriter->Calls(), (std::vector<std::string>{"chunk 64", "chunk 64", "close"}));
            EXPECT_EQ(pWriter->GetStatus(), ImuStatus::Failure);
        }

        TEST_F(ImuSessionDownloaderTest, AFailedOrCancelledItemEndsTheWriterWithItsOwnEnd)
        {
            struct VCase
            {
                ImuStatus m_ItemEnd;
                ZEL::IResult m_ItemResult;
                IStatus m_Expected;
            } const cases[] = {
                {ImuStatus::Failure, ZEL::Result::TimedOut, {ImuStatus::Failure, ZEL::Result::TimedOut}},
                {ImuStatus::Failure, ZEL::Result::Ok, {ImuStatus::Failure, ZEL::Result::Failed}},
                {ImuStatus::Cancelled, ZEL::Result::Ok, {ImuStatus::Cancelled, ZEL::Result::Ok}},
            };
            for (VCase const& rCase : cases)
            {
                VWriterHarness harness;
                auto const pWriter = MakeWriterOn(harness);
                auto const pFailing = Item(100);
                auto const pRunning = Item(100);
                IMU::Start(*pWriter, harness, {pFailing, pRunning});
                pRunning->SetStatus(ImuStatus::Active);
                PlayItem(*pFailing, Chunks({64}), rCase.m_ItemEnd, rCase.m_ItemResult);
                std::vector<IStatus> const Statuses = harness.WaitForEnd();
                ASSERT_EQ(Statuses.size(), 2u);
                EXPECT_EQ(Statuses.back(), rCase.m_Expected) << "the other item's cancellation hides nothing";
                EXPECT_EQ(pRunning->GetStatus(), ImuStatus::Cancelled);
                EXPECT_EQ(pWriter->Calls(), (std::vector<std::string>{"chunk 64", "close"}));
                // The running item's later chunks and end change nothing.
                pRunning->PostSessionData(Chunks({64}).front());
                pRunning->SetStatus(ImuStatus::Success);
                harness.Drain();
                EXPECT_EQ(harness.Statuses(), Statuses);
                EXPECT_EQ(pWriter->Calls().size(), 2u);
            }
        }

        TEST_F(ImuSessionDownloaderTest, TheCloseOfAFailedItemWaitsBehindItsPendingChunks)
        {
            auto const pWriter = MakeWriter();
            auto const pItem = Item(300);
            Start(*pWriter, {pItem});
            pItem->SetStatus(ImuStatus::Active);
            m_Harness.Drain();
            // Hold the processing service while the chunks and the failure arrive.
            std::promise<void> release;
            std::shared_future<void> const Released = release.get_future().share();
            m_Harness.m_pProcessing->Post([Released] { Released.wait(); }, nullptr);
            for (auto const& rpChunk : Chunks({64, 64, 64}))
                pItem->PostSessionData(rpChunk);
            pItem->SetStatus(ImuStatus::Failure, ZEL::Result::NotConnected);
            // Let the status handler queue the close behind the chunks, then let everything run.
            std::promise<void> handled;
            m_Harness.m_pCallback->Post([&handled] { handled.set_value(); }, nullptr);
            handled.get_future().wait();
            release.set_value();
            EXPECT_EQ(m_Harness.WaitForEnd().back(), (IStatus{ImuStatus::Failure, ZEL::Result::NotConnected}));
            EXPECT_EQ(pWriter->Calls(), (std::vector<std::string>{"chunk 64", "chunk 64", "chunk 64", "close"}));
        }

        TEST_F(ImuSessionDownloaderTest, ARegionPassesWholeFilteredOrNoChunks)
        {
            // Low-g records only: each record starts where the one before ended.
            VEmulatedSession const Session(DownloadTest::LowGSettings(10), 21);
            auto const& rRecords = Session.m_Layout.Records();
            ASSERT_GT(rRecords.size(), 21u);
            DownloadConfig config;
            config.m_ROI.Start = rRecords[10].m_StartTick / 16 + 1; // record 9 ends just before it
            config.m_ROI.End = rRecords[20].m_EndTick / 16;
            auto const pWriter = MakeWriter(false, config);
            RecordingSpec spec = Session.Spec();
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(spec);
            Start(*pWriter, {pItem});
            PlayItem(*pItem, {Session.Chunks(1, 6).front(), Session.Chunks(8, 13).front(), Session.Chunks(13, 17).front()},
                      ImuStatus::Active);
            m_Harness.Drain();
            // Before the region: not written; across its start: records 10 to 12; inside: whole.
            EXPECT_EQ(pWriter->Calls(), (std::vector<std::string>{"chunk 3", "chunk 4"}));
            EXPECT_EQ(pWriter->GetProgress(), static_cast<std::uint32_t>(std::lround(14 * 100.0 / rRecords.size())))
                << "records outside the region count as received";
        }

        // A trim or region keeps the records that belong to it, each by its own times (ClockRange::HoldsRecord),
        // whatever the chunks: a marker record (no samples) in a chunk across the cut, in a chunk wholly inside
        // it, or in a chunk of its own; a record ending exactly at the start is left out, as the sensor's look-up
        // leaves it out.
        TEST(ImuSessionDownloaderCut, TheSameRecordsWhateverTheChunks)
        {
            // Low-g records only, each starting where the one before ended, between the two markers.
            VEmulatedSession const Session(DownloadTest::LowGSettings(20), 21);
            auto const& rRecords = Session.m_Layout.Records();
            std::size_t const Last = rRecords.size() - 1; // the closing marker
            ASSERT_GT(Last, 72u);
            ASSERT_EQ(rRecords.front().m_SampleCount, 0);
            ASSERT_EQ(rRecords.back().m_SampleCount, 0);
            // A record ending on a whole microsecond, after the first chunk of 64.
            std::size_t exact = 64;
            while (exact < Last - 1 && rRecords[exact].m_EndTick % 16 != 0)
                ++exact;
            ASSERT_LT(exact, Last - 1);
            // Just after a record's start: the record before ends before it.
            auto const After = [&](std::size_t i_Record) { return rRecords[i_Record].m_StartTick / 16 + 1; };
            struct ICase
            {
                char const* m_pName;
                std::int64_t m_Start;
                std::int64_t m_End; // 0: to the end
                bool m_bRegion;     // the writer's region, else the item's trim
                std::size_t m_First, m_Last;
            } const Cases[] = {
                {"a trim to the end from the last chunk of 64", After(70), 0, false, 70, Last},
                {"a trim to the end from an earlier chunk", After(30), 0, false, 30, Last},
                {"a trim ending before the closing marker", After(30), After(Last - 1), false, 30, Last - 1},
                {"a trim from a record's end exactly", rRecords[exact].m_EndTick / 16, 0, false, exact + 1, Last},
                {"a region from before the opening marker", rRecords[0].m_StartTick / 16 - 1, After(5), true, 0, 5},
            };
            for (ICase const& rCase : Cases)
            {
                std::vector<DownloadTest::TPacket> const Expected(Session.m_Packets.begin() + rCase.m_First,
                                                                  Session.m_Packets.begin() + rCase.m_Last + 1);
                for (std::size_t const ChunkSize : {64u, 7u, 1u})
                {
                    SCOPED_TRACE(std::string(rCase.m_pName) + ", chunks of " + std::to_string(ChunkSize));
                    VWriterHarness harness;
                    DownloadConfig config;
                    if (rCase.m_bRegion)
                        config.m_ROI = ROI{rCase.m_Start, rCase.m_End, "r"};
                    auto const pWriter = MakeWriterOn(harness, false, config);
                    auto const pItem = rCase.m_bRegion
                                           ? ZEL::MakeShared<ImuDownloadItem>(Session.Spec())
                                           : ZEL::MakeShared<ImuDownloadItem>(Session.Spec(), rCase.m_Start, rCase.m_End);
                    Start(*pWriter, harness, {pItem});
                    std::vector<std::shared_ptr<ImuSessionData>> chunks;
                    for (std::size_t i = 0; i < Session.m_Packets.size(); ++i)
                    {
                        if (i % ChunkSize == 0)
                            chunks.push_back(std::make_shared<ImuSessionData>());
                        chunks.back()->m_Records.push_back(Session.m_Packets[i]);
                    }
                    PlayItem(*pItem, chunks);
                    ASSERT_EQ(harness.WaitForEnd().back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
                    std::vector<DownloadTest::TPacket> const Written = pWriter->Written();
                    EXPECT_EQ(Written.size(), Expected.size());
                    EXPECT_TRUE(Written == Expected);
                }
            }
        }

        TEST_F(ImuSessionDownloaderTest, StatusesAndRegistrationLimits)
        {
            auto const pWriter = MakeWriter();
            KestrixUsbTest::VAssertCapture asserts;
            auto const pThird = Item(1);
            pWriter->RegisterDownloadItem(Item(1));
            pWriter->RegisterDownloadItem(Item(1));
            pWriter->RegisterDownloadItem(pThird);
            EXPECT_TRUE(asserts.Has("!\"Hit MaxDownloadItems, download item not registered\""));
            EXPECT_EQ(pWriter->getDownloadItemByID(pThird->ID()), nullptr);

            pWriter->SetStatus(ImuStatus::Active, ZEL::Result::Failed);
            pWriter->SetStatus(ImuStatus::Active, ZEL::Result::Failed);
            pWriter->SetStatus(ImuStatus::Failure, ZEL::Result::DiskFull);
            pWriter->SetStatus(ImuStatus::Failure, ZEL::Result::DiskFull);
            pWriter->SetStatus(ImuStatus::Success, ZEL::Result::Ok);
            pWriter->SetStatus(ImuStatus::Cancelled, ZEL::Result::Canceled);
            EXPECT_EQ(m_Harness.Statuses(), (std::vector<IStatus>{{ImuStatus::Active, ZEL::Result::Ok},
                                                                  {ImuStatus::Failure, ZEL::Result::DiskFull},
                                                                  {ImuStatus::Failure, ZEL::Result::DiskFull}}));
            EXPECT_EQ(pWriter->GetStatus(), ImuStatus::Failure);
        }
    }
}
