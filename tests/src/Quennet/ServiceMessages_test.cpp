// The published messages as they reach the wire: members in order, every value a string.
#include "src/Quennet/ServiceMessages.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include <gtest/gtest.h>


namespace IMU
{
    namespace
    {
        std::string Wire(boost::property_tree::ptree const& i_rTree)
        {
            return ZmqMessageHandler::PtreeToJson(i_rTree);
        }

        ImuDeviceState State(float i_Battery, float i_Storage, std::uint8_t i_Session, std::int32_t i_MaxSessions)
        {
            ZEL::IKestrixDeviceStatus Status;
            Status.m_BatteryRemaining = i_Battery;
            Status.m_StorageUsed = i_Storage;
            Status.m_Session.m_State = static_cast<ZEL::EKestrixSessionState>(i_Session);
            ImuDeviceState State;
            State.UpdateCurrentState(Status);
            State.SetMaximumSessionCount(i_MaxSessions);
            return State;
        }

        TEST(ServiceMessagesTest, ReadyCarriesTheVersionAndA40DigitHash)
        {
            std::string const Text = Wire(ReadyMessage());
            std::string const Prefix = "{\"zmqResponse\":\"READY\",\"gitVersion\":\"v3.3.1\",\"gitHash\":\"";
            ASSERT_EQ(Text.size(), Prefix.size() + 40 + 3) << Text;
            EXPECT_EQ(Text.substr(0, Prefix.size()), Prefix);
            EXPECT_EQ(Text.substr(Prefix.size() + 40), "\"}\n");
            EXPECT_EQ(Text.substr(Prefix.size(), 40).find_first_not_of("0123456789abcdef"), std::string::npos) << Text;
        }

        TEST(ServiceMessagesTest, SensorConnectionMessages)
        {
            EXPECT_EQ(Wire(SensorConnectedMessage(4000000123u, "10.2.3-x", 0x1A2B)),
                      "{\"zmqResponse\":\"SENSOR_CONNECTED\",\"serial_number\":\"4000000123\",\"firmware\":\"10.2.3-x\","
                      "\"device_address\":\"1A2B\"}\n");
            EXPECT_EQ(Wire(SensorDisconnectedMessage(7)),
                      "{\"zmqResponse\":\"SENSOR_DISCONNECTED\",\"serial_number\":\"7\"}\n");
            EXPECT_EQ(DeviceAddressText(0), "0");
            EXPECT_EQ(DeviceAddressText(0xFFFFFFFFFFFFFFFFull), "FFFFFFFFFFFFFFFF");
        }

        TEST(ServiceMessagesTest, SensorStatusWithAndWithoutMaximumSessions)
        {
            EXPECT_EQ(Wire(SensorStatusMessage(5, State(0.5f, 0.25f, 1, 64))),
                      "{\"zmqResponse\":\"NOTIFY_SENSOR_STATUS\",\"serial_number\":\"5\",\"battery\":\"50\","
                      "\"storage_used\":\"25\",\"storage_available\":\"75\",\"is_logging\":\"true\","
                      "\"max_sessions\":\"64\"}\n");
            EXPECT_EQ(Wire(SensorStatusMessage(5, State(2.0f, 0.0f, 0, -1))),
                      "{\"zmqResponse\":\"NOTIFY_SENSOR_STATUS\",\"serial_number\":\"5\",\"battery\":\"100\","
                      "\"storage_used\":\"0\",\"storage_available\":\"100\",\"is_logging\":\"false\"}\n");
        }

        TEST(ServiceMessagesTest, SessionStatusListsRecordingsOrTheEmptyString)
        {
            ImuSession Session;
            Session.m_Uuid = "00112233-4455-6677-8899-aabbccddeeff";
            EXPECT_EQ(Wire(SessionStatusMessage(Session)),
                      "{\"zmqResponse\":\"NOTIFY_SESSION_STATUS\",\"uuid\":\"00112233-4455-6677-8899-aabbccddeeff\","
                      "\"recordings\":\"\"}\n");
            Session.m_Recordings.resize(2);
            Session.m_Recordings[0].m_SerialNumber = 1;
            Session.m_Recordings[0].m_Status = RecordingMetadata::RecordingStatus::Available;
            Session.m_Recordings[1].m_SerialNumber = 2;
            EXPECT_EQ(Wire(SessionStatusMessage(Session)),
                      "{\"zmqResponse\":\"NOTIFY_SESSION_STATUS\",\"uuid\":\"00112233-4455-6677-8899-aabbccddeeff\","
                      "\"recordings\":[{\"serial_number\":\"1\",\"status\":\"available\"},"
                      "{\"serial_number\":\"2\",\"status\":\"expected\"}]}\n");
        }

        TEST(ServiceMessagesTest, DiskSpaceInfoWritesThePercentWith17Digits)
        {
            DiskSpaceInfo Info;
            Info.m_Directory = "/";
            Info.m_PercentFree = 0.1;
            Info.m_Capacity = 1000;
            Info.m_Available = 1;
            Info.m_Free = 2;
            EXPECT_EQ(Wire(DiskSpaceInfoMessage(Info)),
                      "{\"zmqResponse\":\"DISK_SPACEINFO\",\"directory\":\"\\/\",\"percent_free\":"
                      "\"0.10000000000000001\",\"capacity\":\"1000\",\"available\":\"1\",\"free\":\"2\"}\n");
        }

        TEST(ServiceMessagesTest, ExitIsTheFixedText)
        {
            EXPECT_STREQ(s_ExitMessageText, "{\"zmqResponse\": \"EXIT\", \"success\": \"true\"}");
        }
    }
}
