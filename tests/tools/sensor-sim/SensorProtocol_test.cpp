// The emulator's answers to the product's commands, read back with the product's readers.
#include "HostHarness.h"
#include "TestBytes.h"

#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <gtest/gtest.h>

namespace
{
using namespace SensorSimTest;
using namespace KestrixCommon;
using SensorSim::EBusAction;

// Drives the emulator's protocol in memory through VHost and checks the answers with the product's
// readers. A test builds a command, gets the immediate answer from Send or Ask, and pulls streamed
// notifications with Drain; nothing streams until Drain is called, so a transfer can be held at a
// chosen point. Expected ids, ticks and record counts are computed from SessionIdOf and a
// VSessionLayout built with the host's own settings, not written down. Each test makes its own
// hosts, so no sensor state passes between tests.
ZEL::IKestrixUuid FirstSessionId()
{
    return SensorSim::SessionIdOf(TEST_SERIAL, 0);
}

// Returns the 32-bit code at the start of an error response. Its checks do not stop the test: for
// another packet type, or a payload too short to read, a failure is recorded and the caller's
// comparison still runs on whatever was read, 0 at the start.
std::uint32_t ErrorCode(VPacket const& i_rPacket)
{
    EXPECT_EQ(i_rPacket.MessageType(), EMessageType::ERROR_RESPONSE);
    std::uint32_t code = 0;
    SensorSim::VByteReader reader(i_rPacket.Payload());
    EXPECT_TRUE(reader.Get(code));
    return code;
}

TEST(SensorProtocol, IdentityAndStatus)
{
    VHost host;
    ZEL::IKestrixDeviceInfo info;
    ASSERT_EQ(MarshalDeviceInfoReply(*host.Ask(MarshalDeviceInfoCommand()), info), ZEL::Result::Ok);
    // The identity is derived from serial 12345: padded to six digits after "SN", added to
    // 100000000 for the board and to 300000000 for the assembly, and placed in the low digits of
    // the address, where 0x3039 is 12345.
    EXPECT_EQ(info.m_SerialNumber, "SN012345");
    EXPECT_EQ(info.m_BoardSerialNumber, 100012345);
    EXPECT_EQ(info.m_AssemblySerialNumber, 300012345);
    EXPECT_EQ(info.m_DeviceAddress, 0xF00000003039u);
    EXPECT_EQ(info.m_FirmwareVersion, "10.2.3-sim");

    ZEL::IKestrixDeviceStatus status;
    ASSERT_EQ(MarshalDeviceStatusReply(*host.Ask(MarshalDeviceStatusCommand()), status), ZEL::Result::Ok);
    EXPECT_FLOAT_EQ(status.m_BatteryRemaining, 0.80f);
    EXPECT_FLOAT_EQ(status.m_StorageUsed, 0.04f); // 2 percent per stored session
    EXPECT_FALSE(status.m_Session.IsActive());

    // The control file's changes show in the next status poll.
    SensorSim::IRuntimeSettings runtime = host.State().Runtime();
    // ApplyControlText edits the local copy and returns an error text, empty when every line was
    // accepted. The three lines use the three spellings it takes: with "=", with a space, and with
    // no value. The sensor sees the change only after SetRuntime.
    ASSERT_EQ(SensorSim::ApplyControlText("battery=55\nstorage 30\nlogging\n", runtime), "");
    host.State().SetRuntime(runtime);
    ASSERT_EQ(MarshalDeviceStatusReply(*host.Ask(MarshalDeviceStatusCommand()), status), ZEL::Result::Ok);
    EXPECT_FLOAT_EQ(status.m_BatteryRemaining, 0.55f);
    // The storage value from the control text replaces the one computed from the stored sessions,
    // which was 0.04 above.
    EXPECT_FLOAT_EQ(status.m_StorageUsed, 0.30f);
    EXPECT_TRUE(status.m_Session.IsActive());
    // Sessions 0 and 1 are stored, so the one being recorded gets index 2.
    EXPECT_EQ(status.m_Session.m_SessionId, SensorSim::SessionIdOf(TEST_SERIAL, 2)); // the next session
}

TEST(SensorProtocol, SessionListMatchesTheStoredSessions)
{
    VHost host;
    // Kept as a named variable and sent with Send, not Ask: Send stamps the message id on it, and
    // the reader of the items below needs that id. Ask works on a copy and would lose it.
    VPacket command = MarshalTransferSessionListCommand();
    std::vector<VPacket> const Answer = host.Send(command);
    ASSERT_EQ(Answer.size(), 1u);
    // Copies the command after it was sent, so the completed command carries the same id as its
    // answer.
    auto pCommand = ZEL::MakeShared<VCommandCompletable>(VPacket(command), nullptr);
    pCommand->Complete(ZEL::Result::Ok, std::make_shared<VPacket>(Answer[0]), nullptr);
    ZEL::IKestrixSessionListReply reply;
    ASSERT_EQ(MarshalTransferSessionListReply(*pCommand, reply), ZEL::Result::Ok);
    EXPECT_EQ(reply.m_SessionCount, 2);
    EXPECT_EQ(reply.m_MaximumSessionCount, 64);
    // The reply holds only the counts; the sessions follow as one notification each, in index
    // order, and appear when the stream is drained.
    std::vector<VPacket> const Items = host.Drain();
    ASSERT_EQ(Items.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        ZEL::IKestrixSessionInfo info;
        ASSERT_EQ(MarshalTransferSessionListNotify(Items[i], command.MessageId(), info), ZEL::Result::Ok);
        // Built from the same settings, serial and index as the stored session, so it gives the
        // same records and ticks.
        SensorSim::VSessionLayout const Layout(host.State().Settings(), TEST_SERIAL, i);
        EXPECT_EQ(info.m_SessionId, SensorSim::SessionIdOf(TEST_SERIAL, i));
        EXPECT_EQ(info.m_RecordCount, static_cast<std::int32_t>(Layout.Records().size()));
        EXPECT_EQ(info.m_StartTick.Tick(), Layout.StartTick());
        EXPECT_EQ(info.m_EndTick.Tick(), Layout.EndTick());
    }
}

// GET_SESSION_DATA: the end is exclusive and clamped, and the reply's count is the number of records that follow.
TEST(SensorProtocol, SessionDataRangeIsExclusiveAndClamped)
{
    VHost host;
    std::int32_t const Count =
        static_cast<std::int32_t>(SensorSim::VSessionLayout(host.State().Settings(), TEST_SERIAL, 0).Records().size());
    struct ICase
    {
        std::int32_t m_First;
        std::int32_t m_End;
        std::int32_t m_Expected; // -1: ErrorInvalidParameter
    };
    // The first record may lie from 0 to Count. With Count itself, or with an end before the start
    // as in 5 to 2, the request succeeds with no records; -1 and Count + 1 are refused. An end
    // beyond the session is cut to Count, so 2 to Count + 100 gives Count - 2 records.
    ICase const Cases[] = {{0, 3, 3},         {2, Count + 100, Count - 2}, {0, Count, Count}, {Count, Count + 5, 0},
                           {5, 2, 0},         {-1, 3, -1},                 {Count + 1, Count + 2, -1}};
    // The cases share one host. That works because a refused request starts no stream and each
    // accepted one is drained to its end, so the next request does not find the sensor busy.
    for (ICase const& rCase : Cases)
    {
        SCOPED_TRACE(testing::Message() << "first " << rCase.m_First << " end " << rCase.m_End);
        VPacket command = MarshalTransferSessionDataCommand(FirstSessionId(), rCase.m_First, rCase.m_End);
        std::vector<VPacket> const Answer = host.Send(command);
        ASSERT_EQ(Answer.size(), 1u);
        if (rCase.m_Expected < 0)
        {
            EXPECT_EQ(ErrorCode(Answer[0]), std::uint32_t(EResultCode::ErrorInvalidParameter));
            continue;
        }
        auto pCommand = ZEL::MakeShared<VCommandCompletable>(VPacket(command), nullptr);
        pCommand->Complete(ZEL::Result::Ok, std::make_shared<VPacket>(Answer[0]), nullptr);
        ZEL::IKestrixSessionDataReply reply;
        ASSERT_EQ(MarshalTransferSessionDataReply(*pCommand, reply), ZEL::Result::Ok);
        EXPECT_EQ(reply.m_RecordCount, rCase.m_Expected);
        std::vector<VPacket> const Records = host.Drain();
        ASSERT_EQ(static_cast<std::int32_t>(Records.size()), rCase.m_Expected);
        SensorSim::VSessionLayout const Layout(host.State().Settings(), TEST_SERIAL, 0);
        for (std::size_t i = 0; i < Records.size(); ++i)
        {
            ZEL::IKestrixRecordHeader header;
            std::vector<std::byte> samples;
            ASSERT_EQ(MarshalTransferSessionDataNotify(Records[i], command.MessageId(), header, samples), ZEL::Result::Ok);
            // Record i of the stream is record m_First + i of the session, so a stream starting at
            // the wrong place fails here even when its length is right.
            EXPECT_EQ(header.m_StartTick.Tick(), Layout.Records()[rCase.m_First + i].m_StartTick);
        }
    }
}

// Sensors of one session group list the same sessions at the same times, and stream records under those ids; a
// sensor outside the group keeps ids of its own.
TEST(SensorProtocol, SessionGroupSharesSessionIds)
{
    // Runs one sensor with the given serial and group, lists its sessions and fetches the first
    // record of its second session. ASSERT macros need a function returning void, so this lambda
    // uses EXPECT and returns what it got.
    auto const Listed = [](std::uint32_t i_Serial, std::uint32_t i_Group) {
        SensorSim::IEmulatorOptions options = TestOptions();
        options.m_Identity = SensorSim::MakeSensorIdentity(i_Serial);
        options.m_Settings.m_SessionGroup = i_Group;
        VHost host(options);
        VPacket list = MarshalTransferSessionListCommand();
        EXPECT_EQ(host.Send(list).size(), 1u);
        std::vector<ZEL::IKestrixSessionInfo> infos;
        // The list must be streamed to its end before the data request below, which would
        // otherwise be refused as busy.
        for (VPacket const& rItem : host.Drain())
        {
            ZEL::IKestrixSessionInfo info;
            EXPECT_EQ(MarshalTransferSessionListNotify(rItem, list.MessageId(), info), ZEL::Result::Ok);
            infos.push_back(info);
        }
        // With fewer than two sessions, at() throws, which GoogleTest reports as a failure of this
        // test. The range 0 to 1 asks for exactly one record.
        VPacket data = MarshalTransferSessionDataCommand(infos.at(1).m_SessionId, 0, 1);
        EXPECT_EQ(host.Send(data).size(), 1u);
        std::vector<VPacket> const Records = host.Drain();
        ZEL::IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        EXPECT_EQ(Records.size(), 1u);
        if (!Records.empty())
        {
            EXPECT_EQ(MarshalTransferSessionDataNotify(Records[0], data.MessageId(), header, samples), ZEL::Result::Ok);
        }
        EXPECT_EQ(header.m_SessionId, infos.at(1).m_SessionId);
        return infos;
    };
    std::vector<ZEL::IKestrixSessionInfo> const First = Listed(11, 777);
    std::vector<ZEL::IKestrixSessionInfo> const Second = Listed(22, 777);
    // Group 0 means no group: the ids come from the sensor's own serial.
    std::vector<ZEL::IKestrixSessionInfo> const Alone = Listed(33, 0);
    ASSERT_EQ(First.size(), 2u);
    ASSERT_EQ(Second.size(), 2u);
    ASSERT_EQ(Alone.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        // The group number takes the place of the serial in the id, which is why sensors 11 and 22
        // agree.
        EXPECT_EQ(First[i].m_SessionId, SensorSim::SessionIdOf(777, static_cast<std::uint32_t>(i)));
        EXPECT_EQ(Second[i].m_SessionId, First[i].m_SessionId);
        EXPECT_EQ(Second[i].m_StartTick.Tick(), First[i].m_StartTick.Tick());
        EXPECT_EQ(Second[i].m_EndTick.Tick(), First[i].m_EndTick.Tick());
        EXPECT_EQ(Alone[i].m_SessionId, SensorSim::SessionIdOf(33, static_cast<std::uint32_t>(i)));
    }
}

TEST(SensorProtocol, PreviewStreamsOneMagnitudePerSample)
{
    VHost host;
    VPacket command = MarshalTransferSessionPreviewCommand(FirstSessionId());
    std::vector<VPacket> const Answer = host.Send(command);
    ASSERT_EQ(Answer.size(), 1u);
    auto pCommand = ZEL::MakeShared<VCommandCompletable>(VPacket(command), nullptr);
    pCommand->Complete(ZEL::Result::Ok, std::make_shared<VPacket>(Answer[0]), nullptr);
    ZEL::IKestrixSessionPreviewReply reply;
    ASSERT_EQ(MarshalTransferSessionPreviewReply(*pCommand, reply), ZEL::Result::Ok);
    EXPECT_EQ(reply.m_RecordCount, 1); // 2 s at 25 Hz: one record of 50 samples
    std::vector<VPacket> const Records = host.Drain();
    ASSERT_EQ(Records.size(), 1u);
    ZEL::IKestrixRecordHeader header;
    std::vector<std::byte> samples;
    ASSERT_EQ(MarshalTransferSessionPreviewNotify(Records[0], command.MessageId(), header, samples), ZEL::Result::Ok);
    EXPECT_EQ(header.m_RecordType, ZEL::EKestrixRecordType::EPreview);
    EXPECT_EQ(header.m_RecordSampleCount, 50);
    // Two bytes per sample: 50 magnitudes fill 100 bytes.
    EXPECT_EQ(samples.size(), 100u);
}

TEST(SensorProtocol, UnknownSessionsAndBadLengths)
{
    VHost host;
    // All bytes zero except the first, an id that neither stored session has.
    ZEL::IKestrixUuid unknown{};
    unknown[0] = 1;
    ZEL::IKestrixSessionDataReply data;
    // Ask turns the error response into a result, so the reader returns NotFound here without a
    // reply having been decoded.
    EXPECT_EQ(MarshalTransferSessionDataReply(*host.Ask(MarshalTransferSessionDataCommand(unknown, 0, 1)), data),
              ZEL::Result::NotFound);
    std::string tag;
    EXPECT_EQ(MarshalGetSessionTagReply(*host.Ask(MarshalGetSessionTagCommand(unknown)), tag), ZEL::Result::NotFound);

    // A payload of another length than the command's layout, and a value the command does not take.
    struct ICase
    {
        EMessageType m_Type;
        char const* m_pPayload;
        EResultCode m_Expected;
    };
    // The first payload byte of SET_SYNC_MODE decides which length is accepted, so 01 alone is a
    // wrong length. A first byte the command does not know, 03 or ff, is a wrong parameter
    // instead, with or without bytes after it.
    ICase const Cases[] = {
        {EMessageType::GET_DEVICE_INFO, "00", EResultCode::ErrorInvalidLength},
        {EMessageType::SET_SYNC_MODE, "", EResultCode::ErrorInvalidLength},
        {EMessageType::SET_SYNC_MODE, "00 00", EResultCode::ErrorInvalidLength},
        {EMessageType::SET_SYNC_MODE, "01", EResultCode::ErrorInvalidLength},
        {EMessageType::SET_SYNC_MODE, "02 | 01 00 | 02 00 | 03 | 04", EResultCode::ErrorInvalidLength},
        {EMessageType::SET_SYNC_MODE, "03", EResultCode::ErrorInvalidParameter},
        {EMessageType::SET_SYNC_MODE, "ff 00 00", EResultCode::ErrorInvalidParameter},
    };
    for (ICase const& rCase : Cases)
    {
        VPacket command(rCase.m_Type, Hex(rCase.m_pPayload));
        std::vector<VPacket> const Answer = host.Send(command);
        ASSERT_EQ(Answer.size(), 1u) << rCase.m_pPayload;
        EXPECT_EQ(ErrorCode(Answer[0]), std::uint32_t(rCase.m_Expected)) << rCase.m_pPayload;
        // An error carries the id of the command it answers, so that the host can match the two.
        EXPECT_EQ(Answer[0].MessageId(), command.MessageId());
    }
}

TEST(SensorProtocol, TypesWithoutACommandGetNotSupported)
{
    VHost host;
    // Sent with empty payloads. Each must still get an answer: silence would make Send return an
    // empty list and fail the size check.
    for (std::uint8_t const Type : {4, 18, 25, 26, 47, 45, 200, 255})
    {
        VPacket command(EMessageType(Type), std::vector<std::byte>{});
        std::vector<VPacket> const Answer = host.Send(command);
        ASSERT_EQ(Answer.size(), 1u) << int(Type);
        // Converted to int so that a failure prints the type as a number; a std::uint8_t would be
        // printed as a character.
        EXPECT_EQ(ErrorCode(Answer[0]), std::uint32_t(EResultCode::ErrorNotSupported)) << int(Type);
        EXPECT_EQ(Answer[0].MessageId(), command.MessageId());
    }
}

// While a transfer streams, other commands are answered at once, another transfer gets ErrorBusy, and
// CANCEL_TRANSFER ends the stream right after its reply.
TEST(SensorProtocol, CommandsDuringAStream)
{
    VHost host;
    VPacket data = MarshalTransferSessionDataCommand(FirstSessionId(), 0, 1000);
    ASSERT_EQ(host.Send(data).size(), 1u);
    // Takes three records and leaves the stream running. The checks that follow depend on this, so
    // the session must hold more than three records.
    ASSERT_EQ(host.Drain(3).size(), 3u);

    VPacket list = MarshalTransferSessionListCommand();
    std::vector<VPacket> const Busy = host.Send(list);
    ASSERT_EQ(Busy.size(), 1u);
    EXPECT_EQ(ErrorCode(Busy[0]), std::uint32_t(EResultCode::ErrorBusy));
    // Deleting is refused as well while a transfer runs, although it is no transfer itself.
    VPacket remove = MarshalDeleteAllSessionsCommand();
    EXPECT_EQ(ErrorCode(host.Send(remove).at(0)), std::uint32_t(EResultCode::ErrorBusy));

    ZEL::IKestrixDeviceStatus status;
    // Ask takes the first packet as the answer. No record can get in before it, because the host
    // advances the stream only in Drain.
    EXPECT_EQ(MarshalDeviceStatusReply(*host.Ask(MarshalDeviceStatusCommand()), status), ZEL::Result::Ok);
    EXPECT_TRUE(host.Protocol().Streaming());

    EXPECT_EQ(MarshalCancelTransferReply(*host.Ask(MarshalCancelTransferCommand())), ZEL::Result::Ok);
    EXPECT_FALSE(host.Protocol().Streaming());
    // Drain runs only while the protocol is streaming, so an empty result confirms that nothing of
    // the cancelled transfer was left to send.
    EXPECT_TRUE(host.Drain().empty());
    // With nothing streaming, a cancel still succeeds and a new transfer starts.
    EXPECT_EQ(MarshalCancelTransferReply(*host.Ask(MarshalCancelTransferCommand())), ZEL::Result::Ok);
    ZEL::IKestrixSessionListReply reply;
    EXPECT_EQ(MarshalTransferSessionListReply(*host.Ask(MarshalTransferSessionListCommand()), reply), ZEL::Result::Ok);
}

// FIND_SESSION_RECORD: the first record ending after the start, the last record starting at or before the end, and
// one value when no end was sent.
TEST(SensorProtocol, FindSessionRecordMapsTicksToRecords)
{
    VHost host;
    SensorSim::VSessionLayout const Layout(host.State().Settings(), TEST_SERIAL, 0);
    std::vector<SensorSim::IRecordSlot> const& rRecords = Layout.Records();
    // One tick past the start of record 10, so the session needs at least 11 records. Other
    // records may cover the same tick, so the expected indexes are searched for below instead of
    // being assumed to be 10.
    std::int64_t const Inside = rRecords[10].m_StartTick + 1; // inside record 10, perhaps others
    std::int32_t expectedFirst = 0;
    // A record's end tick is exclusive: one that ends exactly at Inside does not count and is
    // skipped.
    while (rRecords[expectedFirst].m_EndTick <= Inside)
    {
        ++expectedFirst;
    }
    std::int32_t expectedLast = static_cast<std::int32_t>(rRecords.size()) - 1;
    // Searches from the back for the last record that starts no later than the end of the range.
    // 16000 ticks are 1 ms at 16 MHz.
    while (rRecords[expectedLast].m_StartTick > Inside + 16000)
    {
        --expectedLast;
    }
    struct ICase
    {
        std::int64_t m_Start;
        std::int64_t m_End;
        std::int32_t m_First;
        std::int32_t m_Last;
        ZEL::IResult m_Result;
    };
    std::int32_t const LastIndex = static_cast<std::int32_t>(rRecords.size()) - 1;
    // An end of 0 means that no end is sent, and the reply then has -1 as its last record. The
    // margin of 20000 ticks is 1.25 ms, enough to lie past the last record.
    ICase const Cases[] = {
        {0, 0, 0, -1, ZEL::Result::Ok},                                   // no end: one value
        {0, Layout.EndTick() + 20000, 0, LastIndex, ZEL::Result::Ok},     // the whole session
        {Inside, Inside + 16000, expectedFirst, expectedLast, ZEL::Result::Ok},
        {Layout.EndTick() + 20000, 0, 0, 0, ZEL::Result::NotFound},       // after the last record
        {0, 1, 0, 0, ZEL::Result::NotFound},                              // ends before the first record starts
    };
    for (ICase const& rCase : Cases)
    {
        SCOPED_TRACE(testing::Message() << rCase.m_Start << ".." << rCase.m_End);
        ZEL::IKestrixSessionRecordRangeReply range;
        ZEL::IResult const Result = MarshalFindSessionRecordReply(
            *host.Ask(MarshalFindSessionRecordCommand(FirstSessionId(), ZEL::ITick<16000000>(rCase.m_Start),
                                                      ZEL::ITick<16000000>(rCase.m_End))),
            range);
        ASSERT_EQ(Result, rCase.m_Result);
        // The range is compared only on success; in the NotFound cases the expected indexes are
        // mere placeholders.
        if (Result == ZEL::Result::Ok)
        {
            EXPECT_EQ(range.m_FirstRecord, rCase.m_First);
            EXPECT_EQ(range.m_LastRecord, rCase.m_Last);
        }
    }
}

TEST(SensorProtocol, LegacySessionsAreSearchedInMicroseconds)
{
    SensorSim::IEmulatorOptions options = TestOptions();
    options.m_Settings.m_Legacy = true;
    VHost host(options);
    SensorSim::VSessionLayout const Layout(options.m_Settings, TEST_SERIAL, 0);
    // Ticks run at 16 MHz, so dividing by 16 gives microseconds. The range is widened by 2000,
    // which is 2 ms, at both ends, so the rounding of the division cannot cut off the first or
    // last record.
    std::int64_t const EndMicroseconds = Layout.EndTick() / 16 + 2000;
    ZEL::IKestrixSessionRecordRangeReply range;
    ASSERT_EQ(MarshalFindSessionRecordReply(
                  *host.Ask(MarshalLegacyFindSessionRecordCommand(FirstSessionId(), Layout.StartTick() / 16 - 2000, EndMicroseconds)),
                  range),
              ZEL::Result::Ok);
    // The range spans the whole session, so its first and last index come back. Bounds taken for
    // ticks instead of microseconds would be 16 times too small and miss the session.
    EXPECT_EQ(range.m_FirstRecord, 0);
    EXPECT_EQ(range.m_LastRecord, static_cast<std::int32_t>(Layout.Records().size()) - 1);
}

TEST(SensorProtocol, FindSyncRecordRange)
{
    // The session starts at true time 1000 s: frames from 1000 x rate, 8 per record.
    for (double rate : {1.0, 25.0})
    {
        SensorSim::IEmulatorOptions options = TestOptions();
        options.m_Settings.m_HardSync = true;
        options.m_Settings.m_BeaconRateHz = rate;
        options.m_Settings.m_Seconds = 20;
        VHost host(options);
        SensorSim::VSessionLayout const Layout(options.m_Settings, TEST_SERIAL, 0);
        // Positions of the hard sync records among all records of the session. The reply counts in
        // that full list, where other kinds of records lie between them.
        std::vector<std::int32_t> hardSync;
        for (std::size_t i = 0; i < Layout.Records().size(); ++i)
        {
            if (Layout.Records()[i].m_Kind == SensorSim::ERecordKind::EHardSync)
            {
                hardSync.push_back(static_cast<std::int32_t>(i));
            }
        }
        ASSERT_EQ(hardSync.size(), rate == 1.0 ? 3u : 63u) << rate; // 20 frames: 8 + 8 + 4; 500: 62 x 8 + 4
        std::int32_t const First = static_cast<std::int32_t>(1000 * rate);
        ZEL::IKestrixSessionRecordRangeReply range;
        // With 8 frames per record, the first sync record holds First to First + 7 and the second
        // First + 8 to First + 15. The range from First + 7 to First + 9 thus touches the last
        // frame of one and the second frame of the other.
        ASSERT_EQ(MarshalFindSessionSyncRecordRangeReply(
                      *host.Ask(MarshalFindSessionSyncRecordRangeCommand(FirstSessionId(), First + 7, First + 9)), range),
                  ZEL::Result::Ok);
        EXPECT_EQ(range.m_FirstRecord, hardSync[0]);
        EXPECT_EQ(range.m_LastRecord, hardSync[1]);
        // These frames belong to true time 2000 s, long after the session, which covers 1000 s to
        // 1020 s.
        EXPECT_EQ(MarshalFindSessionSyncRecordRangeReply(
                      *host.Ask(MarshalFindSessionSyncRecordRangeCommand(FirstSessionId(), 2000 * rate, 2000 * rate + 10)),
                      range),
                  ZEL::Result::NotFound);
    }
}

TEST(SensorProtocol, TagsAndDeletion)
{
    VHost host;
    std::string tag;
    ASSERT_EQ(MarshalGetSessionTagReply(*host.Ask(MarshalGetSessionTagCommand(FirstSessionId())), tag), ZEL::Result::Ok);
    // The default tag counts from 1, so session index 0 is "Session 1".
    EXPECT_EQ(tag, "Session 1");
    EXPECT_EQ(MarshalSetSessionTagReply(*host.Ask(MarshalSetSessionTagCommand(FirstSessionId(), "Sprint 3"))),
              ZEL::Result::Ok);
    ASSERT_EQ(MarshalGetSessionTagReply(*host.Ask(MarshalGetSessionTagCommand(FirstSessionId())), tag), ZEL::Result::Ok);
    EXPECT_EQ(tag, "Sprint 3");

    EXPECT_EQ(MarshalDeleteAllSessionsReply(*host.Ask(MarshalDeleteAllSessionsCommand())), ZEL::Result::Ok);
    ZEL::IKestrixSessionListReply reply;
    // An empty list still gets a proper reply with a count of 0, and no stream starts, so a
    // further transfer would not find the sensor busy.
    ASSERT_EQ(MarshalTransferSessionListReply(*host.Ask(MarshalTransferSessionListCommand()), reply), ZEL::Result::Ok);
    EXPECT_EQ(reply.m_SessionCount, 0);
    EXPECT_FALSE(host.Protocol().Streaming());
    ZEL::IKestrixDeviceStatus status;
    ASSERT_EQ(MarshalDeviceStatusReply(*host.Ask(MarshalDeviceStatusCommand()), status), ZEL::Result::Ok);
    // Storage follows the stored sessions at 2 percent each, so it falls from 0.04 to 0 once they
    // are deleted.
    EXPECT_FLOAT_EQ(status.m_StorageUsed, 0.0f);
}

TEST(SensorProtocol, RebootChecksTheGuard)
{
    VHost host;
    // One more than the right guard: the reboot is refused and no bus action is left behind, as
    // the next check shows.
    EXPECT_EQ(MarshalFactoryRebootReply(
                  *host.Ask(MarshalFactoryRebootCommand(TEST_REBOOT_GUARD + 1, ZEL::EKestrixRebootType::EApplication))),
              ZEL::Result::NotPermitted);
    EXPECT_FALSE(host.Protocol().TakeBusAction());
    EXPECT_EQ(MarshalFactoryRebootReply(
                  *host.Ask(MarshalFactoryRebootCommand(TEST_REBOOT_GUARD, ZEL::EKestrixRebootType::EApplication))),
              ZEL::Result::Ok);
    // The protocol only reports what should happen to the bus; carrying it out is left to its
    // caller. That is why this host can go on sending commands after an accepted reboot.
    EXPECT_EQ(host.Protocol().TakeBusAction(), EBusAction::EReboot);
    EXPECT_EQ(MarshalFactoryRebootReply(
                  *host.Ask(MarshalFactoryRebootCommand(TEST_REBOOT_GUARD, ZEL::EKestrixRebootType::EBootloader))),
              ZEL::Result::Ok);
    EXPECT_EQ(host.Protocol().TakeBusAction(), EBusAction::EBootloader);
    // The guard is right this time, so the refusal comes from the reboot type and has a different
    // result from the wrong guard above.
    EXPECT_EQ(MarshalFactoryRebootReply(
                  *host.Ask(MarshalFactoryRebootCommand(TEST_REBOOT_GUARD, ZEL::EKestrixRebootType(3)))),
              ZEL::Result::InvalidArgument);

    // A reply lost with the sensor: the reboot takes place, and nothing is sent.
    SensorSim::IRuntimeSettings runtime = host.State().Runtime();
    ASSERT_EQ(SensorSim::ApplyControlText("lose-reply FACTORY_REBOOT", runtime), "");
    host.State().SetRuntime(runtime);
    // Uses Send, because Ask records a failure when no answer comes, and here the missing answer
    // is what is tested.
    VPacket reboot = MarshalFactoryRebootCommand(TEST_REBOOT_GUARD, ZEL::EKestrixRebootType::EBootloader);
    EXPECT_TRUE(host.Send(reboot).empty());
    EXPECT_EQ(host.Protocol().TakeBusAction(), EBusAction::EBootloader);
}

TEST(SensorProtocol, BluetoothConfigSyncAndRecording)
{
    VHost host;
    ZEL::IKestrixBluetoothInfo bluetooth;
    ASSERT_EQ(MarshalGetBleStatusReply(*host.Ask(MarshalGetBleStatusCommand()), bluetooth), ZEL::Result::Ok);
    EXPECT_TRUE(bluetooth.m_Enabled);
    // Switching Bluetooth off: the reply, then an unsolicited status notification.
    VPacket off = MarshalBluetoothEnableCommand(false);
    // Ask would keep only the first packet; Send returns both the reply and the notification that
    // follows it.
    std::vector<VPacket> const Answer = host.Send(off);
    ASSERT_EQ(Answer.size(), 2u);
    EXPECT_EQ(Answer[0].MessageType(), EMessageType::BLUETOOTH_ENABLE_RESULT);
    ASSERT_EQ(MarshalBleStatusNotify(Answer[1], bluetooth), ZEL::Result::Ok);
    EXPECT_FALSE(bluetooth.m_Enabled);

    ZEL::IKestrixConnectionParameters parameters;
    parameters.m_MinimumInterval = ZEL::IKestrixConnectionParameters::TInterval(8);
    parameters.m_MaximumInterval = ZEL::IKestrixConnectionParameters::TInterval(16);
    parameters.m_SupervisionTimeout = ZEL::IKestrixConnectionParameters::TSupervisionTimeout(300);
    EXPECT_EQ(MarshalSetConnectionParametersReply(*host.Ask(MarshalSetConnectionParametersCommand(parameters))),
              ZEL::Result::Ok);
    ZEL::IKestrixConnectionParameters negotiated;
    ASSERT_EQ(MarshalGetNegotiatedConnectionParametersReply(*host.Ask(MarshalGetNegotiatedConnectionParametersCommand()),
                                                            negotiated),
              ZEL::Result::Ok);
    // The sensor accepts what it was given: the maximum interval of 16 and the timeout of 300 come
    // back as negotiated, in the units in which they were set.
    EXPECT_EQ(negotiated.m_MaximumInterval.count(), 16);
    EXPECT_EQ(negotiated.m_SupervisionTimeout.count(), 300);

    // Set before the recording starts; the status read during the recording reports hard sync.
    EXPECT_EQ(MarshalSetSyncModeReply(*host.Ask(MarshalSetSyncModeHardCommand(1, 2, 3, std::chrono::seconds(4)))),
              ZEL::Result::Ok);
    // Nothing is being recorded yet, so there is nothing to stop. The same command succeeds at the
    // end of the test.
    EXPECT_EQ(MarshalStopSessionReply(*host.Ask(MarshalStopSessionCommand("x"))), ZEL::Result::NotPermitted);
    // The host chooses the id of a recording it starts, and the status must show this id, not one
    // derived from the serial as for a recording switched on by the control text.
    ZEL::IKestrixUuid recording{};
    recording[15] = 9;
    ZEL::IKestrixOperationMode mode;
    mode.m_AcquisitionMode.m_QuaternionRate = 100;
    EXPECT_EQ(MarshalStartSessionReply(*host.Ask(MarshalStartSessionCommand(recording, mode, std::chrono::seconds(60), "t"))),
              ZEL::Result::Ok);
    ZEL::IKestrixDeviceStatus status;
    ASSERT_EQ(MarshalDeviceStatusReply(*host.Ask(MarshalDeviceStatusCommand()), status), ZEL::Result::Ok);
    EXPECT_EQ(status.m_Session.m_SyncMode, ZEL::EKestrixSyncMode::EHard);
    EXPECT_TRUE(status.m_Session.IsActive());
    EXPECT_EQ(status.m_Session.m_SessionId, recording);
    EXPECT_EQ(status.m_Session.m_OperationMode.m_AcquisitionMode.m_QuaternionRate, 100);
    // Must come before the stop below: the refusal depends on the recording still being active.
    EXPECT_EQ(MarshalDeleteAllSessionsReply(*host.Ask(MarshalDeleteAllSessionsCommand())), ZEL::Result::NotPermitted);
    EXPECT_EQ(MarshalStopSessionReply(*host.Ask(MarshalStopSessionCommand("x"))), ZEL::Result::Ok);
}

TEST(SensorProtocol, HostDataIsFramedWhateverItsCuts)
{
    VHost host;
    VPacket first = MarshalDeviceStatusCommand();
    first.SetMessageId(TMessageId(5));
    VPacket second = MarshalGetBleStatusCommand();
    second.SetMessageId(TMessageId(6));
    std::vector<std::byte> bytes = first.Data();
    bytes.insert(bytes.end(), second.Data().begin(), second.Data().end());
    host.Protocol().OnHostData(nullptr, 0); // a zero-length OUT transfer is ignored
    // Three bytes are less than the four-byte packet header, so the protocol can only store them
    // and must not answer yet.
    host.Protocol().OnHostData(bytes.data(), 3);
    EXPECT_TRUE(host.Protocol().PendingWrites().empty());
    // The rest completes the first packet and brings the whole second one, so a single call has to
    // yield two answers.
    host.Protocol().OnHostData(bytes.data() + 3, bytes.size() - 3);
    // A limit of 0 streams nothing and takes no packets, so the writes stay pending and can be
    // looked at directly below.
    std::vector<VPacket> const Answers = host.Drain(0);
    std::deque<SensorSim::TBytes> const& rWrites = host.Protocol().PendingWrites();
    // Exactly two writes, in the order of the commands; neither answer is followed by a
    // zero-length write.
    ASSERT_EQ(rWrites.size(), 2u);
    EXPECT_EQ(VPacket(rWrites[0]).MessageId(), TMessageId(5));
    EXPECT_EQ(VPacket(rWrites[1]).MessageId(), TMessageId(6));
}

TEST(SensorProtocol, FaultsOnDemand)
{
    VHost host;
    SensorSim::IRuntimeSettings runtime = host.State().Runtime();
    // Sets four faults at once, each tied to a different command, so they can be tried one after
    // another on the same host. Commands are named by type name or, for wrong-id, by number.
    ASSERT_EQ(SensorSim::ApplyControlText("no-reply GET_DEVICE_STATUS\nerror=GET_BLE_STATUS:ErrorHardwareFault\n"
                                          "wrong-id 0\nmalformed=GET_SESSION_TAG\n",
                                          runtime),
              "");
    host.State().SetRuntime(runtime);

    VPacket status = MarshalDeviceStatusCommand();
    EXPECT_TRUE(host.Send(status).empty());

    ZEL::IKestrixBluetoothInfo bluetooth;
    // The injected hardware fault reaches the reader as Failed, through the conversion of error
    // codes in Ask.
    EXPECT_EQ(MarshalGetBleStatusReply(*host.Ask(MarshalGetBleStatusCommand()), bluetooth), ZEL::Result::Failed);

    VPacket info = MarshalDeviceInfoCommand();
    std::vector<VPacket> const WrongId = host.Send(info);
    ASSERT_EQ(WrongId.size(), 1u);
    EXPECT_EQ(WrongId[0].MessageType(), EMessageType::GET_DEVICE_INFO_RESULT);
    // The host numbers its commands from 2, so this third one has id 4 and the faulty reply
    // carries 5. The type is still right: only the id gives the fault away.
    EXPECT_EQ(std::uint8_t(WrongId[0].MessageId()), std::uint8_t(info.MessageId()) + 1);

    // The malformed burst: three packets of an unnamed type with id 0, then a write announcing 1000 payload bytes
    // that holds 9.
    std::size_t const Before = host.Writes().size();
    VPacket tag = MarshalGetSessionTagCommand(FirstSessionId());
    std::vector<VPacket> const Junk = host.Send(tag);
    // The host returns only valid packets, so the truncated write is missing here and has to be
    // read from Writes.
    ASSERT_EQ(Junk.size(), 3u);
    for (VPacket const& rPacket : Junk)
    {
        EXPECT_EQ(std::uint8_t(rPacket.MessageType()), 200);
        EXPECT_EQ(rPacket.MessageId(), TMessageId(0));
    }
    // Refers to an element of the host's write log. A later Send can move that log in memory, so
    // the reference must not be used after one.
    SensorSim::TBytes const& rTruncated = host.Writes().back();
    EXPECT_EQ(host.Writes().size(), Before + 4);
    // Four header bytes and the 9 payload bytes that are really there.
    ASSERT_EQ(rTruncated.size(), 13u);
    // 0xc8 is 200, the same unnamed type as the three packets before it. Unlike them, this write
    // carries the id of the command, as the next check shows.
    EXPECT_EQ(rTruncated[0], std::byte{0xc8});
    EXPECT_EQ(rTruncated[1], std::byte(std::uint8_t(tag.MessageId())));
    // The length is little-endian: 0xe8 and then 0x03 make 0x03e8, which is 1000.
    EXPECT_EQ(rTruncated[2], std::byte{0xe8}); // 1000
    EXPECT_EQ(rTruncated[3], std::byte{0x03});

    // Works on the same local copy, which still holds the four faults, and takes effect with
    // SetRuntime.
    ASSERT_EQ(SensorSim::ApplyControlText("clear-faults", runtime), "");
    host.State().SetRuntime(runtime);
    // Sending the same command again stamps a new id on it; the request that met silence at the
    // start is now answered.
    EXPECT_EQ(host.Send(status).size(), 1u);
}

TEST(SensorProtocol, VanishAfterStreamedRecords)
{
    SensorSim::IEmulatorOptions options = TestOptions();
    // Set in the options, so the fault is in place from the start without any control text.
    options.m_Runtime.m_Faults.m_VanishAfterRecords = 4;
    VHost host(options);
    VPacket data = MarshalTransferSessionDataCommand(FirstSessionId(), 0, 1000);
    host.Send(data);
    // The request reaches far beyond 4 records. Drain has no limit here, so it stops only because
    // the protocol ends the stream itself.
    EXPECT_EQ(host.Drain().size(), 4u);
    EXPECT_FALSE(host.Protocol().Streaming());
    // The protocol asks for the sensor to disappear once the fourth record is out; leaving the bus
    // is up to its caller.
    EXPECT_EQ(host.Protocol().TakeBusAction(), EBusAction::EVanish);
}

TEST(SensorProtocol, ZeroLengthPacketsFollowSixtyFourByteMultiples)
{
    SensorSim::IEmulatorOptions options = TestOptions();
    options.m_Settings.m_QuaternionRate = 100; // every quaternion record is a multiple of 64 bytes
    VHost host(options);
    VPacket data = MarshalTransferSessionDataCommand(FirstSessionId(), 0, 1000);
    host.Send(data);
    std::size_t quaternionRecords = 0;
    // The rule itself is checked inside Drain, which expects a zero-length write after each packet
    // whose size is a multiple of 64 and after no other. This loop makes sure that such packets
    // really occur.
    for (VPacket const& rRecord : host.Drain())
    {
        // The payload byte at offset 28 tells the quaternion records from the others in the
        // stream, whose sizes are not checked here.
        if (rRecord.Payload()[28] == std::byte{23})
        {
            EXPECT_EQ(rRecord.Data().size() % 64, 0u);
            ++quaternionRecords;
        }
    }
    EXPECT_EQ(quaternionRecords, 10u); // 2 s at 100 Hz, 20 samples per record

    // The fault: no zero-length write at all.
    options.m_Runtime.m_Faults.m_NoZeroLengthPacket = true;
    // A second host is needed, since the first was built before the fault was set in the options.
    VHost faulty(options);
    VPacket again = MarshalTransferSessionDataCommand(FirstSessionId(), 0, 1000);
    faulty.Send(again);
    // The returned packets are not needed: draining fills the write log, which also keeps the
    // empty writes that are left out of the packet list.
    faulty.Drain();
    for (SensorSim::TBytes const& rWrite : faulty.Writes())
    {
        EXPECT_FALSE(rWrite.empty());
    }
}
} // namespace
