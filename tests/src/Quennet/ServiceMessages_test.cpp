// The published messages as they reach the wire: members in order, every value a string.
#include "src/ImuUsbDownloader/ImuDownloadManager.h"
#include "src/Quennet/ServiceMessages.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include <gtest/gtest.h>


namespace IMU
{
    namespace
    {
        // Goes through the handler's own PtreeToJson, so the expected strings below also pin its
        // format: no spaces between members, "/" written as "\/", a list without elements written
        // as "" and one newline at the end.
        std::string Wire(boost::property_tree::ptree const& i_rTree)
        {
            return ZmqMessageHandler::PtreeToJson(i_rTree);
        }

        // Feeds a raw device status through UpdateCurrentState, so the tests cover that conversion
        // as well as the message. Battery and storage are given as fractions: 0.5 is written as 50
        // percent.
        ImuDeviceState State(float i_Battery, float i_Storage, std::uint8_t i_Session, std::int32_t i_MaxSessions)
        {
            ZEL::IKestrixDeviceStatus Status;
            Status.m_BatteryRemaining = i_Battery;
            Status.m_StorageUsed = i_Storage;
            // The cast lets a test give the session state as a plain number; 1 is expected to read
            // as logging and 0 as not logging.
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
            // The 3 counts the closing quote, the brace and the newline. It has to be an ASSERT,
            // which ends the test, because the substr calls below throw std::out_of_range when
            // their start lies past the end of the text.
            ASSERT_EQ(Text.size(), Prefix.size() + 40 + 3) << Text;
            EXPECT_EQ(Text.substr(0, Prefix.size()), Prefix);
            EXPECT_EQ(Text.substr(Prefix.size() + 40), "\"}\n");
            // npos means that no character falls outside the set, so a hash with upper-case digits
            // fails too.
            EXPECT_EQ(Text.substr(Prefix.size(), 40).find_first_not_of("0123456789abcdef"), std::string::npos) << Text;
        }

        TEST(ServiceMessagesTest, SensorConnectionMessages)
        {
            // The serial number lies above 2147483647, so a message that passed it through a
            // signed 32-bit integer would show a negative number. The address is upper-case hex
            // without "0x".
            EXPECT_EQ(Wire(SensorConnectedMessage(4000000123u, "10.2.3-x", 0x1A2B)),
                      "{\"zmqResponse\":\"SENSOR_CONNECTED\",\"serial_number\":\"4000000123\",\"firmware\":\"10.2.3-x\","
                      "\"device_address\":\"1A2B\"}\n");
            EXPECT_EQ(Wire(SensorDisconnectedMessage(7)),
                      "{\"zmqResponse\":\"SENSOR_DISCONNECTED\",\"serial_number\":\"7\"}\n");
            // The two ends of the 64-bit range: zero still gives one digit, and there is no
            // padding to a fixed width.
            EXPECT_EQ(DeviceAddressText(0), "0");
            EXPECT_EQ(DeviceAddressText(0xFFFFFFFFFFFFFFFFull), "FFFFFFFFFFFFFFFF");
        }

        TEST(ServiceMessagesTest, SensorStatusWithAndWithoutMaximumSessions)
        {
            // The available storage is derived from the used share: 0.25 gives 25 used and 100 -
            // 25 = 75 available.
            EXPECT_EQ(Wire(SensorStatusMessage(5, State(0.5f, 0.25f, 1, 64))),
                      "{\"zmqResponse\":\"NOTIFY_SENSOR_STATUS\",\"serial_number\":\"5\",\"battery\":\"50\","
                      "\"storage_used\":\"25\",\"storage_available\":\"75\",\"is_logging\":\"true\","
                      "\"max_sessions\":\"64\"}\n");
            // A battery reading of 2.0 would be 200 percent and is held at 100. A maximum of -1
            // leaves the "max_sessions" member out instead of writing the number.
            EXPECT_EQ(Wire(SensorStatusMessage(5, State(2.0f, 0.0f, 0, -1))),
                      "{\"zmqResponse\":\"NOTIFY_SENSOR_STATUS\",\"serial_number\":\"5\",\"battery\":\"100\","
                      "\"storage_used\":\"0\",\"storage_available\":\"100\",\"is_logging\":\"false\"}\n");
        }

        TEST(ServiceMessagesTest, SessionStatusListsRecordingsOrTheEmptyString)
        {
            ImuSession Session;
            Session.m_Uuid = "00112233-4455-6677-8899-aabbccddeeff";
            // A property tree cannot tell an empty list from an empty string, so a session without
            // recordings gives "" where a reader might expect [].
            EXPECT_EQ(Wire(SessionStatusMessage(Session)),
                      "{\"zmqResponse\":\"NOTIFY_SESSION_STATUS\",\"uuid\":\"00112233-4455-6677-8899-aabbccddeeff\","
                      "\"recordings\":\"\"}\n");
            Session.m_Recordings.resize(2);
            Session.m_Recordings[0].m_SerialNumber = 1;
            Session.m_Recordings[0].m_Status = RecordingMetadata::RecordingStatus::Available;
            // The status of the second recording is left unset on purpose of the check below: a
            // new RecordingMetadata counts as "expected".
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
            // 0.1 has no exact binary form. With 17 significant digits, enough to read any double
            // back unchanged, it shows as 0.10000000000000001.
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
            // Compared as it stands, not through Wire: this text has spaces after its colons and
            // comma and no newline at the end, unlike the messages made from a tree.
            EXPECT_STREQ(s_ExitMessageText, "{\"zmqResponse\": \"EXIT\", \"success\": \"true\"}");
        }

        // The recordings overlap, with lengths 5000 - 1000 = 4000 and 9000 - 2000 = 7000. The
        // duration must be the longest single one; the span from the earliest start to the latest
        // end would give 8000 and fail the test.
        ImuSession TwoRecordingSession()
        {
            ImuSession Session;
            Session.m_Uuid = "0000abcd-5e55-0000-0102-030405060708";
            // The tag is itself JSON text. The message must carry it as one string with escaped
            // quotes, not as a nested object.
            Session.m_Tag = "{\"tagct\":5}";
            RecordingMetadata First;
            First.m_SerialNumber = 11;
            First.m_Status = RecordingMetadata::RecordingStatus::Available;
            First.m_Start = 1000;
            First.m_End = 5000;
            RecordingMetadata Second;
            Second.m_SerialNumber = 22;
            Second.m_Start = 2000;
            Second.m_End = 9000; // the longest: 7000
            Session.m_Recordings = {First, Second};
            return Session;
        }

        TEST(ServiceMessagesTest, SessionMessagesListEveryRecordingInOrder)
        {
            ImuSession Session = TwoRecordingSession();
            EXPECT_EQ(Wire(SessionDetailsMessage(Session)),
                      "{\"zmqResponse\":\"ZARP_SESSION\",\"uuid\":\"0000abcd-5e55-0000-0102-030405060708\","
                      "\"duration\":\"7000\",\"tag\":\"{\\\"tagct\\\":5}\",\"recordings\":[{\"serial_number\":\"11\","
                      "\"status\":\"available\"},{\"serial_number\":\"22\",\"status\":\"expected\"}]}\n");
            // Without recordings there is no length to take, so the duration falls to 0 while the
            // tag stays.
            Session.m_Recordings.clear();
            EXPECT_EQ(Wire(SessionDetailsMessage(Session)),
                      "{\"zmqResponse\":\"ZARP_SESSION\",\"uuid\":\"0000abcd-5e55-0000-0102-030405060708\","
                      "\"duration\":\"0\",\"tag\":\"{\\\"tagct\\\":5}\",\"recordings\":\"\"}\n");
        }

        TEST(ServiceMessagesTest, EditDeleteAndRebootResults)
        {
            // Without the last two arguments the message has no "code" and "message" members at
            // all, rather than empty ones.
            EXPECT_EQ(Wire(EditSessionResultMessage(true, "u")),
                      "{\"zmqResponse\":\"EDIT_SESSION_RESULT\",\"success\":\"true\",\"uuid\":\"u\"}\n");
            EXPECT_EQ(Wire(EditSessionResultMessage(false, "u", "NotFound", "Session not found.")),
                      "{\"zmqResponse\":\"EDIT_SESSION_RESULT\",\"success\":\"false\",\"uuid\":\"u\",\"code\":"
                      "\"NotFound\",\"message\":\"Session not found.\"}\n");
            EXPECT_EQ(Wire(DeleteResultMessage(7, false)),
                      "{\"zmqResponse\":\"DELETE_RESULT\",\"serial_number\":\"7\",\"success\":\"false\"}\n");
            // The flag picks the target name, true for the bootloader and false for the
            // application, while "success" follows from the result. The message text is added for
            // the failed result.
            EXPECT_EQ(Wire(RebootResultMessage(ZEL::Result::Ok, 7, true)),
                      "{\"zmqResponse\":\"REBOOT_RESULT\",\"serial_number\":\"7\",\"target\":\"bootloader\","
                      "\"success\":\"true\"}\n");
            EXPECT_EQ(Wire(RebootResultMessage(ZEL::Result::NotConnected, 7, false)),
                      std::string("{\"zmqResponse\":\"REBOOT_RESULT\",\"serial_number\":\"7\",\"target\":"
                                  "\"application\",\"success\":\"false\",\"message\":\"") +
                          ZEL::IResult(ZEL::Result::NotConnected).Description() + "\"}\n");
        }

        // Every preview answer: "zmqResponse" third; an unknown session turns "uuid" into "unknown" in place.
        TEST(ServiceMessagesTest, PreviewAnswers)
        {
            // The samples check rounding to two decimals: the float nearest to 1.005 lies slightly
            // below it and gives 1.00, and 9.80665 gives 9.81. The start and end times come from
            // the first and last sample, 100 and 300.
            auto const pSamples = std::make_shared<std::vector<ImuPreviewSample>>(
                std::vector<ImuPreviewSample>{{100, 1.005f}, {200, 9.80665f}, {300, 0.0f}});
            // A list without samples is a different case from a null pointer, and the table below
            // uses both.
            auto const pNone = std::make_shared<std::vector<ImuPreviewSample>>();
            std::string const Failed = ZEL::IResult(ZEL::Result::Failed).Description();
            struct Case
            {
                ZEL::IResult m_Result;
                ImuDownloadManager::PreviewSamples m_pSamples;
                bool m_bKnown;
                std::string m_Wire;
            };
            // The rows fix which condition wins. An unknown session is an error even with a good
            // result and samples. A failed result with a null pointer reports "Empty", but with an
            // empty list it reports the result's own description. A good result with an empty list
            // means that nothing was recorded.
            Case const Cases[] = {
                {ZEL::Result::Ok, pSamples, true,
                 "{\"serial_number\":\"9\",\"uuid\":\"u\",\"zmqResponse\":\"PREVIEW\",\"preview\":[\"1.00\",\"9.81\","
                 "\"0.00\"],\"start_time\":\"100\",\"end_time\":\"300\"}\n"},
                {ZEL::Result::Ok, pNone, true,
                 "{\"serial_number\":\"9\",\"uuid\":\"u\",\"zmqResponse\":\"PREVIEW_NOT_RECORDED\",\"code\":\"\","
                 "\"message\":\"No preview recorded.\"}\n"},
                {ZEL::Result::Ok, pSamples, false,
                 "{\"serial_number\":\"9\",\"uuid\":\"unknown\",\"zmqResponse\":\"PREVIEW_ERROR\",\"code\":"
                 "\"NotFound\",\"message\":\"Session not found.\"}\n"},
                {ZEL::Result::Failed, nullptr, true,
                 "{\"serial_number\":\"9\",\"uuid\":\"u\",\"zmqResponse\":\"PREVIEW_ERROR\",\"code\":\"Empty\","
                 "\"message\":\"The preview was empty.\"}\n"},
                {ZEL::Result::Failed, pNone, true,
                 "{\"serial_number\":\"9\",\"uuid\":\"u\",\"zmqResponse\":\"PREVIEW_ERROR\",\"code\":\"\","
                 "\"message\":\"" + Failed + "\"}\n"},
            };
            for (Case const& rCase : Cases)
            {
                EXPECT_EQ(Wire(PreviewResultMessage(rCase.m_Result, 9, "u", rCase.m_pSamples, rCase.m_bKnown)),
                          rCase.m_Wire);
            }
            // An error about the request itself has no serial number and puts "zmqResponse" first,
            // unlike the answers in the table.
            EXPECT_EQ(Wire(PreviewRequestErrorMessage("u", "BadRequest", "m")),
                      "{\"zmqResponse\":\"PREVIEW_ERROR\",\"uuid\":\"u\",\"code\":\"BadRequest\",\"message\":\"m\"}\n");
        }

        TEST(ServiceMessagesTest, DownloadStatusMessagesPutTheResponseNameAfterUuidAndProgress)
        {
            // Taken from the result class, so the test does not depend on the wording of the
            // description.
            std::string const Failed = ZEL::IResult(ZEL::Result::NotFound).Description();
            struct Case
            {
                ZEL::IResult m_Result;
                ImuStatus m_Status;
                std::string m_Wire;
            };
            std::string const Head = "{\"uuid\":\"u\",\"progress\":\"42\",";
            // The result is judged before the status: NotFound with an active job gives an error,
            // not progress. Paused is reported as an error although its result is Ok, and Stopped
            // ends in the text for unexpected statuses, which includes the status name.
            Case const Cases[] = {
                {ZEL::Result::Ok, ImuStatus::Active, Head + "\"zmqResponse\":\"DOWNLOAD_PROGRESS\"}\n"},
                {ZEL::Result::Ok, ImuStatus::Preview, Head + "\"zmqResponse\":\"PREVIEW_PROGRESS\"}\n"},
                {ZEL::Result::Ok, ImuStatus::Success,
                 Head + "\"filepath\":\"f.imu\",\"zmqResponse\":\"DOWNLOAD_COMPLETE\"}\n"},
                {ZEL::Result::Ok, ImuStatus::Paused,
                 Head + "\"zmqResponse\":\"DOWNLOAD_ERROR\",\"code\":\"\",\"message\":\"The download job has been "
                        "paused\"}\n"},
                {ZEL::Result::Ok, ImuStatus::Processing,
                 Head + "\"zmqResponse\":\"DOWNLOAD_PROCESSING\",\"code\":\"\",\"message\":\"The download job is post "
                        "processing the data\"}\n"},
                {ZEL::Result::Ok, ImuStatus::Stopped,
                 Head + "\"zmqResponse\":\"DOWNLOAD_ERROR\",\"code\":\"\",\"message\":\"Unexpected i_Status, Stopped, "
                        "in DownloadCallback()\"}\n"},
                {ZEL::Result::NotFound, ImuStatus::Active,
                 Head + "\"zmqResponse\":\"DOWNLOAD_ERROR\",\"code\":\"\",\"message\":\"" + Failed + "\"}\n"},
            };
            for (Case const& rCase : Cases)
            {
                // The file path is passed for each row, so the table also shows that it appears in
                // the message for Success and in no other row.
                EXPECT_EQ(Wire(DownloadStatusMessage(rCase.m_Result, rCase.m_Status, 42, "u", "f.imu")), rCase.m_Wire);
            }
            // A pending job yields a tree without members, which is how the function says that
            // there is nothing to report.
            EXPECT_TRUE(DownloadStatusMessage(ZEL::Result::Ok, ImuStatus::Pending, 0, "u", "").empty());
        }
    }
}
