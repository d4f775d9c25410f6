// The download manager's device tracking against the sensor link, the USB stand-in and the sensor emulator:
// announcements, departures and returns, a second connect, and shutdown.
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace IMU
{
    namespace
    {
        using KestrixUsbTest::VEmulator;
        using KestrixUsbTest::VTestBus;
        using KestrixUsbTest::WaitUntil;

        // What the manager reported to the front end, in order, as text: "connected 101 10.2.3-sim F00000000065",
        // "disconnected 101", "state 101 80 4". Thread-safe.
        class Reports
        {
        public:
            void Add(std::string i_Text)
            {
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                m_Texts.push_back(std::move(i_Text));
            }
            std::vector<std::string> Texts() const
            {
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                return m_Texts;
            }
            std::size_t Count(std::string const& i_rText) const
            {
                std::vector<std::string> const Texts = this->Texts();
                return static_cast<std::size_t>(std::count(Texts.begin(), Texts.end(), i_rText));
            }
            bool WaitFor(std::string const& i_rText, std::size_t i_Count = 1) const
            {
                return WaitUntil([&] { return Count(i_rText) >= i_Count; }, std::chrono::seconds(15));
            }

        private:
            mutable std::mutex m_Mutex;
            std::vector<std::string> m_Texts;
        };

        class ImuDownloadManagerTest : public ::testing::TestWithParam<bool>
        {
        protected:
            ImuDownloadManagerTest() : m_Bus(GetParam())
            {
                m_pManager->RegisterSensorConnectionCallback(
                    [this](ZEL::IResult i_Result, std::uint32_t i_Serial, std::string i_Firmware,
                           std::uint64_t i_Address, bool i_bConnected) {
                        EXPECT_TRUE(i_Result);
                        m_Reports.Add(i_bConnected ? "connected " + std::to_string(i_Serial) + " " + i_Firmware + " " +
                                                         std::to_string(i_Address)
                                                   : "disconnected " + std::to_string(i_Serial));
                    });
                m_pManager->RegisterStateChangeCallback([this](std::uint32_t i_Serial, ImuDeviceState i_State) {
                    m_Reports.Add("state " + std::to_string(i_Serial) + " " + std::to_string(i_State.BatteryLevel()) +
                                  " " + std::to_string(i_State.StorageUsed()));
                });
            }
            ~ImuDownloadManagerTest() override
            {
                EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok);
                m_pManager->StopPostalServices();
            }

            static std::string Connected(std::uint32_t i_Serial)
            {
                return "connected " + std::to_string(i_Serial) + " 10.2.3-sim " +
                       std::to_string(0xF00000000000ull + i_Serial);
            }

            VTestBus m_Bus;
            Reports m_Reports;
            std::shared_ptr<ImuDownloadManager> m_pManager = ZEL::MakeShared<ImuDownloadManager>("v3.3.1");
        };

        TEST_P(ImuDownloadManagerTest, ASensorIsAnnouncedThenItsStateIsReportedOnce)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "101"});
            Sensor.Start();
            EXPECT_FALSE(m_pManager->FindDevice(101));
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 101 80 4"));
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(101), "state 101 80 4"}));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(101);
            ASSERT_TRUE(pDevice);
            EXPECT_TRUE(pDevice->IsConnected());
            EXPECT_EQ(pDevice->GetStatus(), ImuStatus::Idle);
            EXPECT_FALSE(m_pManager->FindDevice(102));
        }

        TEST_P(ImuDownloadManagerTest, EveryDepartureAndReturnIsReportedExactlyOnce)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "7"});
            VEmulator Other(m_Bus.Directory(), {"--serial", "8"});
            Sensor.Start();
            Other.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 7 80 4"));
            ASSERT_TRUE(m_Reports.WaitFor("state 8 80 4"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(7);
            for (std::size_t Cycle = 1; Cycle <= 3; ++Cycle)
            {
                EXPECT_EQ(Sensor.Stop(), 0);
                ASSERT_TRUE(m_Reports.WaitFor("disconnected 7", Cycle));
                EXPECT_EQ(pDevice->GetStatus(), ImuStatus::Failure);
                Sensor.Start();
                ASSERT_TRUE(m_Reports.WaitFor(Connected(7), Cycle + 1));
                ASSERT_TRUE(m_Reports.WaitFor("state 7 80 4", Cycle + 1)); // forced after each return
                EXPECT_EQ(pDevice->GetStatus(), ImuStatus::Idle);
                EXPECT_EQ(m_pManager->FindDevice(7), pDevice); // one device object for the whole run
            }
            // Nothing late: a scan period later the counts still match the cycles.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_EQ(m_Reports.Count(Connected(7)), 4u);
            EXPECT_EQ(m_Reports.Count("disconnected 7"), 3u);
            EXPECT_EQ(m_Reports.Count(Connected(8)), 1u);
            EXPECT_EQ(m_Reports.Count("disconnected 8"), 0u);
        }

        TEST_P(ImuDownloadManagerTest, ASecondConnectKeepsTheSensorsAndAnnouncesThemAgain)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "55"});
            Sensor.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 55 80 4"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(55);
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 55 80 4", 2));
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(55), "state 55 80 4", Connected(55),
                                                                    "state 55 80 4"}));
            EXPECT_EQ(m_pManager->FindDevice(55), pDevice);
            EXPECT_TRUE(pDevice->IsConnected());
        }

        TEST_P(ImuDownloadManagerTest, ShutdownClosesTheSensorsForgetsThemAndSilencesTheCallbacks)
        {
            VEmulator Sensor(m_Bus.Directory(), {"--serial", "9"});
            Sensor.Start();
            m_pManager->Connect();
            ASSERT_TRUE(m_Reports.WaitFor("state 9 80 4"));
            std::shared_ptr<ImuDevice> const pDevice = m_pManager->FindDevice(9);
            EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok);
            EXPECT_FALSE(pDevice->IsConnected());
            EXPECT_FALSE(m_pManager->FindDevice(9));
            m_pManager->Connect(); // nothing after shutdown
            EXPECT_EQ(Sensor.Stop(), 0);
            Sensor.Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_EQ(m_Reports.Texts(), (std::vector<std::string>{Connected(9), "state 9 80 4"}));
            EXPECT_EQ(m_pManager->Shutdown(), ZEL::Result::Ok); // a second call does nothing
        }

        INSTANTIATE_TEST_SUITE_P(HotPlugAndScan, ImuDownloadManagerTest, ::testing::Values(true, false),
                                 [](::testing::TestParamInfo<bool> const& i_rInfo) {
                                     return i_rInfo.param ? "HotPlug" : "Scan";
                                 });
    }
}
