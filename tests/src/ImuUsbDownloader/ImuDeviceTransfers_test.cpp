// The device object's downloads over the sensor link, against the sensor emulator and a scripted sensor on the
// simulated bus: transfers that stall or come back garbled resume after the last record received until three
// resumes in a row bring nothing; cancelling a running transfer; previews asked while a download pauses.
#include "DownloadTestSupport.h"

#include "src/ImuUsbDownloader/ImuDevice.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <regex>
#include <set>

namespace IMU
{
    namespace
    {
        using DownloadTest::TPacket;
        using DownloadTest::VEmulatedSession;
        using KestrixUsbTest::TBytes;

        // What one item went through: its statuses and the records it was handed, in order.
        class VItemTrace
        {
        public:
            explicit VItemTrace(ImuDownloadItem& io_rItem)
            {
                io_rItem.m_StatusChangedCallback.Add([this](std::uint64_t, ImuStatus i_Status) {
                    std::lock_guard Lock(m_Mutex);
                    m_Statuses.push_back(i_Status);
                });
                io_rItem.m_SessionDataCallback.Add([this](std::shared_ptr<ImuSessionData> i_pData) {
                    std::lock_guard Lock(m_Mutex);
                    m_Records.insert(m_Records.end(), i_pData->m_Records.begin(), i_pData->m_Records.end());
                    m_Changed.notify_all();
                });
            }
            std::vector<ImuStatus> Statuses() const
            {
                std::lock_guard Lock(m_Mutex);
                return m_Statuses;
            }
            std::vector<TPacket> Records() const
            {
                std::lock_guard Lock(m_Mutex);
                return m_Records;
            }
            // Waits until at least i_Count records arrived.
            bool WaitRecords(std::size_t i_Count) const
            {
                std::unique_lock Lock(m_Mutex);
                return m_Changed.wait_for(Lock, std::chrono::seconds(30), [&] { return m_Records.size() >= i_Count; });
            }

        private:
            mutable std::mutex m_Mutex;
            mutable std::condition_variable m_Changed;
            std::vector<ImuStatus> m_Statuses;
            std::vector<TPacket> m_Records;
        };

        // The records received equal the session's records [i_First, i_End), each once and in order, but for the
        // message id (each transfer's own).
        void ExpectSessionRecords(std::vector<TPacket> const& i_rReceived, std::vector<TPacket> const& i_rSent,
                                  std::size_t i_First = 0)
        {
            ASSERT_EQ(i_rReceived.size(), i_rSent.size() - i_First);
            for (std::size_t i = 0; i < i_rReceived.size(); ++i)
            {
                TPacket Expected = i_rSent[i_First + i];
                Expected.at(1) = i_rReceived[i].at(1);
                ASSERT_EQ(i_rReceived[i], Expected) << "record " << i_First + i;
            }
        }

        // One sensor connected through the link's device manager, as the download manager's device object sees it.
        class ImuDeviceTransfersTest : public KestrixUsbTest::VLinkedEmulatorTest
        {
        protected:
            void SetUp() override { m_pLog = KestrixUsbTest::VLogCapture::Install("ImuDevice"); }
            void TearDown() override
            {
                m_pImuDevice.reset(); // it holds the link device, and with it the USB side
                VLinkedEmulatorTest::TearDown();
            }

            // The device object around the connected link device; the id of that first connection.
            void MakeDevice()
            {
                m_pImuDevice = ImuDevice::Create(m_pDevice);
                m_pImuDevice->TransferEndedCallback().Add([this](std::uint32_t) {
                    std::lock_guard Lock(m_Mutex);
                    ++m_Ended;
                    m_Changed.notify_all();
                });
                m_pImuDevice->ConnectionStatusChangedCallback().Add([this](bool) {
                    std::lock_guard Lock(m_Mutex);
                    ++m_ConnectionChanges;
                });
                m_pImuDevice->PreviewAvailableCallback().Add(
                    [this](ZEL::IResult i_Result, ZEL::IKestrixUuid i_Uuid, std::uint32_t,
                           std::shared_ptr<std::vector<ImuPreviewSample>> i_pSamples) {
                        std::lock_guard Lock(m_Mutex);
                        m_Previews.push_back({i_Result, i_Uuid, i_pSamples ? i_pSamples->size() : 0});
                        m_Changed.notify_all();
                    });
                m_pDevice->Connected(&m_ConnectionId, nullptr);
            }
            void ConnectEmulator(std::vector<std::string> const& i_rArguments)
            {
                ASSERT_NO_FATAL_FAILURE(PlugEmulator(i_rArguments));
                MakeDevice();
                std::promise<ZEL::IResult> Listed;
                m_pImuDevice->SessionListAvailableCallback().Add(
                    [&Listed](ZEL::IResult i_Result) { Listed.set_value(i_Result); });
                m_pImuDevice->ReadSessionList();
                ASSERT_EQ(Listed.get_future().get(), ZEL::Result::Ok);
            }
            // An item of the whole stored session with that index.
            std::shared_ptr<ImuDownloadItem> SessionItem(std::size_t i_Index) const
            {
                std::vector<ImuDeviceSessionItem> const Items = m_pImuDevice->GetDeviceItems();
                return ZEL::MakeShared<ImuDownloadItem>(m_pImuDevice->CreateRecordingSpec(
                    Items.at(i_Index).m_SessionInfo.m_SessionId, m_pImuDevice->SerialNumber()));
            }

            // Waits until the download slot was freed i_Count times in all.
            void WaitEnded(int i_Count)
            {
                std::unique_lock Lock(m_Mutex);
                ASSERT_TRUE(m_Changed.wait_for(Lock, std::chrono::seconds(60), [&] { return m_Ended >= i_Count; }));
            }
            // The sensor stayed on the bus: the link kept its first connection and nothing was reported.
            void ExpectStillConnected()
            {
                KestrixUsb::TConnectionId Id;
                EXPECT_TRUE(m_pDevice->Connected(&Id, nullptr));
                EXPECT_EQ(Id, m_ConnectionId);
                std::lock_guard Lock(m_Mutex);
                EXPECT_EQ(m_ConnectionChanges, 0);
            }
            // The lines of the category that match the pattern.
            std::size_t LogLines(std::string const& i_rPattern, std::string const& i_rCategory = "ImuDevice") const
            {
                std::regex const Pattern(i_rPattern);
                std::size_t Count = 0;
                for (KestrixUsbTest::VLogCapture::ILine const& rLine : m_pLog->Lines())
                {
                    if (rLine.m_Category == i_rCategory && std::regex_search(rLine.m_Text, Pattern))
                        ++Count;
                }
                return Count;
            }

            struct IPreview
            {
                ZEL::IResult m_Result;
                ZEL::IKestrixUuid m_Uuid;
                std::size_t m_Samples;
            };
            std::vector<IPreview> WaitPreviews(std::size_t i_Count)
            {
                std::unique_lock Lock(m_Mutex);
                EXPECT_TRUE(
                    m_Changed.wait_for(Lock, std::chrono::seconds(60), [&] { return m_Previews.size() >= i_Count; }));
                return m_Previews;
            }

            // Plugs a scripted sensor that answers as sensor 77 (device information, Bluetooth state, cancels) and
            // otherwise as i_Answer says, given the command's type, its message id and how often that type was asked
            // for; connects it and makes the device object.
            void ConnectScriptedSensor(std::function<std::vector<TBytes>(std::uint8_t, std::uint8_t, int)> i_Answer)
            {
                m_pSensor = std::make_unique<KestrixUsbTest::VScriptedSensor>(m_Bus.Directory(),
                                                                              KestrixUsbTest::ISensorPlace{});
                m_pSensor->SetResponder([Answer = std::move(i_Answer),
                                         Asked = std::map<std::uint8_t, int>()](TBytes const& i_rOut) mutable {
                    using KestrixUsbTest::PacketBytes;
                    std::uint8_t const Type = KestrixUsbTest::TypeOf(i_rOut);
                    std::uint8_t const Id = KestrixUsbTest::IdOf(i_rOut);
                    switch (Type)
                    {
                    case s_GetDeviceInfo:
                        return std::vector<TBytes>{
                            PacketBytes(1, Id, KestrixUsbTest::DeviceInfoPayload(77, "SN000077"))};
                    case s_GetBleStatus:
                        return std::vector<TBytes>{PacketBytes(65, Id, TBytes(1, 2))};
                    case s_CancelTransfer:
                        return std::vector<TBytes>{PacketBytes(49, Id)};
                    default:
                        return Answer(Type, Id, ++Asked[Type]);
                    }
                });
                m_pSensor->Plug();
                ASSERT_NO_FATAL_FAILURE(ConnectSensor());
                MakeDevice();
            }
            // A recording of ten records on the scripted sensor.
            static RecordingSpec ScriptedSpec()
            {
                RecordingSpec Spec;
                Spec.m_SerialNumber = 77;
                Spec.m_Uuid = "0000004d-5e55-0000-0000-000000000000";
                Spec.m_RecordCount = 10;
                Spec.m_TimeFormat = 3;
                return Spec;
            }
            // The first i_Count look-ups, data requests (with their first and end record) and cancels the scripted
            // sensor received, in order.
            std::vector<std::string> ScriptedCommands(std::size_t i_Count) const
            {
                std::vector<std::string> Commands;
                EXPECT_TRUE(KestrixUsbTest::WaitUntil([&] {
                    Commands.clear();
                    for (TBytes const& rOut : m_pSensor->OutFrames())
                    {
                        auto const At = [&rOut](std::size_t i_At) { return rOut.at(i_At) | rOut.at(i_At + 1) << 8; };
                        if (KestrixUsbTest::TypeOf(rOut) == s_GetSessionData)
                            Commands.push_back("data " + std::to_string(At(20)) + " to " + std::to_string(At(24)));
                        else if (KestrixUsbTest::TypeOf(rOut) == s_CancelTransfer)
                            Commands.push_back("cancel");
                        else if (KestrixUsbTest::TypeOf(rOut) == s_FindSessionRecord)
                            Commands.push_back("range");
                    }
                    return Commands.size() >= i_Count;
                }));
                return Commands;
            }

            static constexpr std::uint8_t s_GetDeviceInfo = 0, s_GetSessionData = 32, s_FindSessionRecord = 35,
                                          s_CancelTransfer = 48, s_GetBleStatus = 64;
            std::shared_ptr<KestrixUsbTest::VLogCapture> m_pLog;
            std::unique_ptr<KestrixUsbTest::VScriptedSensor> m_pSensor;
            std::shared_ptr<ImuDevice> m_pImuDevice;
            KestrixUsb::TConnectionId m_ConnectionId;
            std::mutex m_Mutex;
            std::condition_variable m_Changed;
            int m_Ended = 0;
            int m_ConnectionChanges = 0;
            std::vector<IPreview> m_Previews;
        };

        // The emulator's default session of that many seconds.
        VEmulatedSession EmulatedSession(std::uint32_t i_Serial, double i_Seconds)
        {
            SensorSim::ISessionSettings Settings;
            Settings.m_Seconds = i_Seconds;
            return VEmulatedSession(Settings, i_Serial);
        }

        // About a hundred records in, the host stops reading (until it next writes to the sensor): a second passes
        // without records and the transfer times out. The item resumes at once after the last record received,
        // the sensor's stream of the given-up transfer stopped first, and the writers get every record once.
        TEST_F(ImuDeviceTransfersTest, AHostThatStopsReadingResumesTheItemAfterItsLastRecordWithEveryRecordOnce)
        {
            ASSERT_NO_FATAL_FAILURE(ConnectEmulator({"--serial", "4242", "--sessions", "1", "--seconds", "20"}));
            VEmulatedSession const Session = EmulatedSession(4242, 20);
            auto const pItem = SessionItem(0);
            VItemTrace const Trace(*pItem);
            m_pLog = KestrixUsbTest::VLogCapture::Install("ImuDownloadItem"); // the one capture takes both
            ASSERT_EQ(usbsim_inject_fault(USBSIM_FAULT_STALL, 600000, 0x81, 100, 1), 0);
            ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
            WaitEnded(1);
            EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Success}));
            ExpectSessionRecords(Trace.Records(), Session.m_Packets);
            EXPECT_EQ(LogLines("^4242 : Resuming item [0-9]+ after TimedOut"), 1u);
            EXPECT_EQ(LogLines("^4242: Resuming Transfer [1-9]", "ImuDownloadItem"), 1u);
            ExpectStillConnected();
        }

        // A scripted record of the sensor's session with that index: NOTIFY_SESSION_DATA with message id i_Id.
        TBytes ScriptedRecord(std::uint8_t i_Id, int i_Index)
        {
            return KestrixUsbTest::PacketBytes(34, i_Id, KestrixUsbTest::RecordPayload(2, 12, 1000 * i_Index));
        }
        std::vector<TPacket> ScriptedRecords(int i_First, int i_End)
        {
            std::vector<TPacket> Records;
            for (int i = i_First; i < i_End; ++i)
            {
                TBytes const Bytes = ScriptedRecord(0, i);
                Records.emplace_back(reinterpret_cast<std::byte const*>(Bytes.data()),
                                     reinterpret_cast<std::byte const*>(Bytes.data() + Bytes.size()));
            }
            return Records;
        }

        // A scripted sensor answers GET_SESSION_DATA first with three records and a fourth whose payload is one byte
        // short of what its header announces, then with a reply of the wrong type. Each garbled end resumes the item
        // after the last record received, the sensor told to stop the given-up transfer first; the third resume in a
        // row that brings no record fails the item with the last failure. The sensor stays connected throughout.
        TEST_F(ImuDeviceTransfersTest, GarbledAnswersResumeTheItemUntilThreeResumesInARowBringNoRecord)
        {
            ASSERT_NO_FATAL_FAILURE(ConnectScriptedSensor([](std::uint8_t i_Type, std::uint8_t i_Id, int i_Asked) {
                using KestrixUsbTest::PacketBytes;
                if (i_Type != s_GetSessionData)
                    return std::vector<TBytes>{};
                if (i_Asked > 1)
                    return std::vector<TBytes>{PacketBytes(3, i_Id)}; // GET_DEVICE_STATUS_RESULT
                TBytes Short = KestrixUsbTest::RecordPayload(2, 12, 3000);
                Short.pop_back();
                return std::vector<TBytes>{PacketBytes(33, i_Id, TBytes{10, 0, 0, 0}), ScriptedRecord(i_Id, 0),
                                           ScriptedRecord(i_Id, 1), ScriptedRecord(i_Id, 2),
                                           PacketBytes(34, i_Id, Short)};
            }));
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(ScriptedSpec());
            VItemTrace const Trace(*pItem);
            ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
            WaitEnded(1);
            EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Failure}));
            EXPECT_EQ(pItem->GetResult(), ZEL::Result::InvalidType);
            EXPECT_EQ(m_pImuDevice->GetStatus(), ImuStatus::Idle);
            EXPECT_FALSE(m_pImuDevice->IsDownloading());
            EXPECT_EQ(LogLines("^77 : Resuming item [0-9]+ after "), 3u);
            // Each transfer asks from the record after the last one received.
            EXPECT_EQ(ScriptedCommands(8), (std::vector<std::string>{"data 0 to 11", "cancel", "data 3 to 11", "cancel",
                                                                     "data 3 to 11", "cancel", "data 3 to 11",
                                                                     "cancel"}));
            ExpectSessionRecords(Trace.Records(), ScriptedRecords(0, 3));
            ExpectStillConnected();
        }

        // A garbled answer to an item's record-range look-up asks again, rather than fetching the whole recording.
        TEST_F(ImuDeviceTransfersTest, AGarbledRecordRangeAnswerIsAskedAgainBeforeAnyRecordIsFetched)
        {
            ASSERT_NO_FATAL_FAILURE(ConnectScriptedSensor([](std::uint8_t i_Type, std::uint8_t i_Id, int i_Asked) {
                using KestrixUsbTest::PacketBytes;
                if (i_Type == s_FindSessionRecord)
                    return std::vector<TBytes>{i_Asked == 1 ? PacketBytes(3, i_Id)
                                                            : PacketBytes(36, i_Id, TBytes{2, 0, 0, 0, 4, 0, 0, 0})};
                if (i_Type != s_GetSessionData)
                    return std::vector<TBytes>{};
                return std::vector<TBytes>{PacketBytes(33, i_Id, TBytes{3, 0, 0, 0}), ScriptedRecord(i_Id, 2),
                                           ScriptedRecord(i_Id, 3), ScriptedRecord(i_Id, 4)};
            }));
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(ScriptedSpec(), 1000, 5000);
            VItemTrace const Trace(*pItem);
            ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
            WaitEnded(1);
            EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Success}));
            EXPECT_EQ(LogLines("^77 : Resuming item [0-9]+ after InvalidType"), 1u);
            EXPECT_EQ(ScriptedCommands(3), (std::vector<std::string>{"range", "range", "data 2 to 5"}));
            ExpectSessionRecords(Trace.Records(), ScriptedRecords(2, 5));
        }

        // An item's range reaches the record-range look-up as ticks of the sensor clock: an end beyond the tick range
        // (a fetch end held at the largest microsecond count) asks up to the latest tick rather than the earliest,
        // and an end of 0 (to the recording's end) sends no end. Each item then fetches the records found.
        TEST_F(ImuDeviceTransfersTest, ARecordRangeLookUpHoldsAnEndBeyondTheTickRangeAtTheLatestTick)
        {
            ASSERT_NO_FATAL_FAILURE(ConnectScriptedSensor([](std::uint8_t i_Type, std::uint8_t i_Id, int) {
                using KestrixUsbTest::PacketBytes;
                if (i_Type == s_FindSessionRecord)
                    return std::vector<TBytes>{PacketBytes(36, i_Id, TBytes{2, 0, 0, 0, 4, 0, 0, 0})};
                if (i_Type != s_GetSessionData)
                    return std::vector<TBytes>{};
                return std::vector<TBytes>{PacketBytes(33, i_Id, TBytes{3, 0, 0, 0}), ScriptedRecord(i_Id, 2),
                                           ScriptedRecord(i_Id, 3), ScriptedRecord(i_Id, 4)};
            }));
            constexpr std::int64_t s_Largest = std::numeric_limits<std::int64_t>::max();
            struct ICase
            {
                std::int64_t m_StartMicrosecs;
                std::int64_t m_EndMicrosecs;
                std::vector<std::int64_t> m_Ticks; // the look-up's start and, when sent, end
            };
            ICase const Cases[] = {
                {1000, 5000, {16000, 80000}},
                {3000000, s_Largest, {48000000, s_Largest}},
                {3000000, s_Largest / 16 + 1, {48000000, s_Largest}},
                {3000000, 0, {48000000}},
            };
            for (std::size_t Index = 0; Index < std::size(Cases); ++Index)
            {
                auto const pItem = ZEL::MakeShared<ImuDownloadItem>(ScriptedSpec(), Cases[Index].m_StartMicrosecs,
                                                                    Cases[Index].m_EndMicrosecs);
                VItemTrace const Trace(*pItem);
                ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
                WaitEnded(static_cast<int>(Index) + 1);
                EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Success})) << Index;
                ExpectSessionRecords(Trace.Records(), ScriptedRecords(2, 5));
            }
            // The look-ups' payloads: the session id, the start tick and the end tick when one is sent.
            std::vector<std::vector<std::int64_t>> LookUps;
            for (TBytes const& rOut : m_pSensor->OutFrames())
            {
                if (KestrixUsbTest::TypeOf(rOut) != s_FindSessionRecord)
                    continue;
                LookUps.emplace_back();
                for (std::size_t At = 20; At + 8 <= rOut.size(); At += 8)
                {
                    std::uint64_t Value = 0;
                    for (std::size_t Byte = 0; Byte < 8; ++Byte)
                        Value |= std::uint64_t(rOut.at(At + Byte)) << (8 * Byte);
                    LookUps.back().push_back(static_cast<std::int64_t>(Value));
                }
            }
            ASSERT_EQ(LookUps.size(), std::size(Cases));
            for (std::size_t Index = 0; Index < std::size(Cases); ++Index)
                EXPECT_EQ(LookUps[Index], Cases[Index].m_Ticks) << Index;
        }

        // CancelTransfer stops the running transfer on the sensor: the completion gets the sensor's answer, the item
        // ends Failure with Canceled (a cancel without a reason is no pause), never resumed, and the slot is free.
        TEST_F(ImuDeviceTransfersTest, CancellingTheRunningTransferFailsTheItemAndFreesTheDevice)
        {
            // A long session streamed slowly: the transfer still runs when the test cancels it.
            ASSERT_NO_FATAL_FAILURE(ConnectEmulator(
                {"--serial", "4243", "--sessions", "1", "--seconds", "120", "--throttle", "40000"}));
            auto const pItem = SessionItem(0);
            VItemTrace const Trace(*pItem);
            ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
            ASSERT_TRUE(Trace.WaitRecords(64));
            std::promise<ZEL::IResult> Cancelled;
            m_pImuDevice->CancelTransfer([&Cancelled](ZEL::IResult i_Result) { Cancelled.set_value(i_Result); });
            EXPECT_EQ(Cancelled.get_future().get(), ZEL::Result::Ok);
            WaitEnded(1);
            EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Failure}));
            EXPECT_EQ(pItem->GetResult(), ZEL::Result::Canceled);
            EXPECT_LT(Trace.Records().size(), std::size_t(pItem->GetRecSpec().m_RecordCount));
            EXPECT_EQ(LogLines("Resuming item"), 0u);
            EXPECT_FALSE(m_pImuDevice->IsDownloading());
            EXPECT_EQ(m_pImuDevice->GetStatus(), ImuStatus::Idle);
            std::promise<ZEL::IResult> Again;
            m_pImuDevice->CancelTransfer([&Again](ZEL::IResult i_Result) { Again.set_value(i_Result); });
            EXPECT_EQ(Again.get_future().get(), ZEL::Result::FileNotOpen);
            ExpectStillConnected();
        }

        // A first preview pauses the running download (status Pausing); a second one asked while it pauses runs
        // too. Both are answered with their own session's samples, the item ends Paused once, and, resumed, the
        // download completes with every record once.
        TEST_F(ImuDeviceTransfersTest, APreviewAskedWhileTheDevicePausesIsAnsweredAndTheDownloadResumesWhole)
        {
            std::string const Control = m_Bus.Directory() + "/control";
            std::ofstream(Control) << "throttle=0\n";
            ASSERT_NO_FATAL_FAILURE(ConnectEmulator({"--serial", "4244", "--sessions", "2", "--seconds", "20",
                                                     "--throttle", "40000", "--control", Control}));
            VEmulatedSession const Session = EmulatedSession(4244, 20);
            std::vector<ImuDeviceSessionItem> const Stored = m_pImuDevice->GetDeviceItems();
            ASSERT_EQ(Stored.size(), 2u);
            auto const pItem = SessionItem(0);
            VItemTrace const Trace(*pItem);
            ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
            ASSERT_TRUE(Trace.WaitRecords(64));
            DownloadTest::VScratchDirectory const Cache;
            {
                // The link's callback service is held: the paused transfer cannot end before the second preview.
                std::promise<void> Release;
                m_pPostal->Post([Held = Release.get_future().share()] { Held.wait(); }, nullptr);
                m_pImuDevice->GetPreviewData(Stored[0].m_SessionInfo.m_SessionId, Cache.Path().string());
                EXPECT_EQ(m_pImuDevice->GetStatus(), ImuStatus::Pausing);
                m_pImuDevice->GetPreviewData(Stored[1].m_SessionInfo.m_SessionId, Cache.Path().string());
                EXPECT_EQ(m_pImuDevice->Download(SessionItem(1)), ZEL::Result::AlreadyInProgress);
                Release.set_value();
            }

            std::vector<IPreview> const Previews = WaitPreviews(2);
            ASSERT_EQ(Previews.size(), 2u);
            std::set<ZEL::IKestrixUuid> Answered;
            for (IPreview const& rPreview : Previews)
            {
                EXPECT_EQ(rPreview.m_Result, ZEL::Result::Ok);
                EXPECT_EQ(rPreview.m_Samples, 500u) << "25 samples a second over 20 seconds";
                Answered.insert(rPreview.m_Uuid);
            }
            EXPECT_EQ(Answered, (std::set<ZEL::IKestrixUuid>{Stored[0].m_SessionInfo.m_SessionId,
                                                              Stored[1].m_SessionInfo.m_SessionId}));
            EXPECT_TRUE(Cache.Entries().empty()) << "each preview's cache is deleted once answered";
            WaitEnded(1);
            EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Paused}));
            EXPECT_EQ(m_pImuDevice->GetStatus(), ImuStatus::Preview);
            EXPECT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::NotAvailable);

            // The download manager sets the device back once the previews are answered and resumes the item.
            m_pEmulator->Signal(SIGUSR1);
            m_pImuDevice->SetStatus(ImuStatus::Idle);
            ASSERT_EQ(m_pImuDevice->Download(pItem), ZEL::Result::Ok);
            WaitEnded(2);
            EXPECT_EQ(Trace.Statuses(), (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Paused,
                                                                ImuStatus::Active, ImuStatus::Success}));
            ExpectSessionRecords(Trace.Records(), Session.m_Packets);
            ExpectStillConnected();
        }
    }
}
