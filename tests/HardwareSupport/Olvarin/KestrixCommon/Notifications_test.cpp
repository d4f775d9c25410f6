// Notification readers and the streamed record layouts: session info, record
// header with its samples, hard-sync events.
#include "ByteFixtures.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"

#include <gtest/gtest.h>

using namespace KestrixCommon;
using namespace KestrixCommonTest;

namespace
{
// The id a transfer's notifications must carry. Tests pass it to the reader as the expected id and
// change it in the packet to provoke a mismatch.
constexpr unsigned s_TransferId = 0x21;

// Wraps a payload as a notification of the given raw type number. The id is set separately because
// the packet is constructed from type and payload alone.
VPacket Notification(unsigned i_Type, unsigned i_Id, std::vector<std::byte> const& i_rPayload)
{
    VPacket Packet(EMessageType(static_cast<std::uint8_t>(i_Type)), i_rPayload);
    Packet.SetMessageId(TMessageId(static_cast<std::uint8_t>(i_Id)));
    return Packet;
}

// A session info: header value -3, the session id, acquisition word (accelerometer, rate 4), an
// ignored u32, start 1000000, end 2000000, 77 records, trailing value 5, position 2, an ignored
// sync mode and the time format.
std::vector<std::byte> SessionInfoPayload(unsigned i_TimeFormat)
{
    // Numbers are little-endian: 40 42 0F is 0x0F4240, or 1000000. The acquisition word 0x21 is
    // bit 0 for the accelerometer plus rate 4 shifted left by 3. With the 16-byte session id the
    // fields add up to 55 bytes, and the cut sizes in the tests below depend on this layout.
    return Join({Bytes({0xFD, 0xFF, 0xFF, 0xFF}), SessionIdBytes(), Bytes({0x21, 0x00, 0x00, 0x00}),
                 Bytes({0xEE, 0xEE, 0xEE, 0xEE}), Bytes({0x40, 0x42, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}),
                 Bytes({0x80, 0x84, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00}), Bytes({0x4D, 0x00, 0x00, 0x00}),
                 Bytes({0x05, 0x00, 0x00, 0x00}), Bytes({0x02, 0x01, i_TimeFormat})});
}

// A record header: session id, ignored i32, acquisition word (gyroscope), sync word (mode 2, value
// 12345), record type, position 1, 3 samples, start 1000, end 2500, three ignored fields, and the
// byte count of the samples that follow.
std::vector<std::byte> RecordHeaderBytes(unsigned i_Type, unsigned i_ByteCount)
{
    // Sync word 2 | 12345 << 3 = 0x0001_81CA.
    return Join({SessionIdBytes(), Bytes({0x11, 0x11, 0x11, 0x11}), Bytes({0x02, 0x00, 0x00, 0x00}),
                 Bytes({0xCA, 0x81, 0x01, 0x00}), Bytes({i_Type, 0x01, 0x03, 0x00}),
                 Bytes({0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
                 Bytes({0xC4, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
                 Bytes({0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44}),
                 Bytes({i_ByteCount & 0xFF, i_ByteCount >> 8})});
}
} // namespace

TEST(SessionListNotify, ReadsTheFiftyFiveBytes)
{
    ZEL::IKestrixSessionInfo Info;
    // Asserted rather than expected, because the field checks mean nothing if the read failed.
    ASSERT_EQ(MarshalTransferSessionListNotify(Notification(26, s_TransferId, SessionInfoPayload(0)),
                                               TMessageId(s_TransferId), Info),
              ZEL::Result::Ok);
    EXPECT_EQ(Info.m_HeaderValue, -3);
    EXPECT_EQ(Info.m_SessionId, SessionIdFixture());
    EXPECT_EQ(Info.m_AcquisitionMode.m_EnabledOutputs,
              ZEL::IBitFlags<ZEL::IKestrixAcquisitionMode::EEnableBit>(ZEL::IKestrixAcquisitionMode::EAccelerometer));
    // The rate field holds 4, which stands for 225 Hz.
    EXPECT_EQ(Info.m_AcquisitionMode.m_OutputRate, ZEL::EKestrixOutputRate::E225Hz);
    // Time format 0 means the payload already holds ticks, so both times come through unscaled.
    EXPECT_EQ(Info.m_StartTick.Tick(), 1000000);
    EXPECT_EQ(Info.m_EndTick.Tick(), 2000000);
    EXPECT_EQ(Info.m_RecordCount, 77);
    EXPECT_EQ(Info.m_TrailingValue, 5);
    EXPECT_EQ(static_cast<unsigned>(Info.m_Position), 2u);
    EXPECT_EQ(Info.m_TimeFormat, 0);
}

TEST(SessionListNotify, TimeFormatsOneAndTwoAreMicroseconds)
{
    // 0 and 3 are the neighbours of the two microsecond formats and 255 is the largest byte; all
    // three must leave the times as they are.
    for (unsigned const Format : {0u, 1u, 2u, 3u, 255u})
    {
        ZEL::IKestrixSessionInfo Info;
        ASSERT_EQ(MarshalTransferSessionListNotify(Notification(26, s_TransferId, SessionInfoPayload(Format)),
                                                   TMessageId(s_TransferId), Info),
                  ZEL::Result::Ok);
        // One microsecond is 16 ticks, so a start of 1000000 becomes 16000000 and an end of
        // 2000000 becomes 32000000.
        bool const bMicroseconds = Format == 1 || Format == 2;
        EXPECT_EQ(Info.m_StartTick.Tick(), bMicroseconds ? 16000000 : 1000000) << Format;
        EXPECT_EQ(Info.m_EndTick.Tick(), bMicroseconds ? 32000000 : 2000000) << Format;
    }
}

TEST(SessionListNotify, MissingGroupsAndWrongPackets)
{
    std::vector<std::byte> const Full = SessionInfoPayload(0);
    struct ICase
    {
        // Number of payload bytes kept from the front of the full session info.
        std::size_t m_Size;
        // Whether the header value and session id, the first 20 bytes, should have been stored.
        bool m_bFirstGroup;
        // Whether the acquisition word, bytes 20 to 23, should have been stored.
        bool m_bAcquisition;
    };
    // Each size is one byte short of completing a group: the first ends at 20, the acquisition
    // word at 24 and the rest at 55. Groups completed before the cut stay filled even though the
    // call returns EndOfData.
    for (ICase const Case : {ICase{19, false, false}, ICase{23, true, false}, ICase{54, true, true}})
    {
        ZEL::IKestrixSessionInfo Info;
        std::vector<std::byte> const Payload(Full.begin(), Full.begin() + static_cast<std::ptrdiff_t>(Case.m_Size));
        EXPECT_EQ(
            MarshalTransferSessionListNotify(Notification(26, s_TransferId, Payload), TMessageId(s_TransferId), Info),
            ZEL::Result::EndOfData);
        EXPECT_EQ(Info.m_HeaderValue == -3, Case.m_bFirstGroup) << Case.m_Size;
        EXPECT_EQ(Info.m_AcquisitionMode.m_EnabledOutputs.Empty(), !Case.m_bAcquisition) << Case.m_Size;
        // With 54 bytes the record count itself, at offset 44, is present, yet it stays 0. The
        // last group is stored as a whole or not at all.
        EXPECT_EQ(Info.m_RecordCount, 0) << Case.m_Size;
    }
    // A fresh info for the rejected packets, so the final check can tell whether any of them wrote
    // to it.
    ZEL::IKestrixSessionInfo Info;
    EXPECT_EQ(
        MarshalTransferSessionListNotify(Notification(26, s_TransferId + 1, Full), TMessageId(s_TransferId), Info),
        ZEL::Result::InvalidId);
    // 34 is the session data notification, so the id matches and only the type is wrong.
    EXPECT_EQ(MarshalTransferSessionListNotify(Notification(34, s_TransferId, Full), TMessageId(s_TransferId), Info),
              ZEL::Result::InvalidType);
    // A wrong id is reported before a wrong type.
    EXPECT_EQ(
        MarshalTransferSessionListNotify(Notification(34, s_TransferId + 1, Full), TMessageId(s_TransferId), Info),
        ZEL::Result::InvalidId);
    // The full payload carries 77 records; a count of 0 shows that a refused packet leaves the
    // output alone.
    EXPECT_EQ(Info.m_RecordCount, 0);
}

TEST(RecordNotify, ReadsTheHeaderAndTheSamples)
{
    // Six bytes for the three samples the header names. The reader is held to the byte count,
    // which must be 6 as well.
    std::vector<std::byte> const Samples = Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    VPacket const Packet = Notification(34, s_TransferId, Join({RecordHeaderBytes(21, 6), Samples}));
    ZEL::IKestrixRecordHeader Header;
    // The stale byte must be gone afterwards: the reader replaces the contents of the vector
    // instead of appending.
    std::vector<std::byte> Read = Bytes({0xAA});
    ASSERT_EQ(MarshalTransferSessionDataNotify(Packet, TMessageId(s_TransferId), Header, Read), ZEL::Result::Ok);
    EXPECT_EQ(Header.m_SessionId, SessionIdFixture());
    EXPECT_EQ(Header.m_AcquisitionMode.m_EnabledOutputs,
              ZEL::IBitFlags<ZEL::IKestrixAcquisitionMode::EEnableBit>(ZEL::IKestrixAcquisitionMode::EGyroscope));
    // The low three bits of the sync word hold the mode and the rest the value: 0x181CA gives mode
    // 2, hard sync, and 0x181CA >> 3 is 12345.
    EXPECT_EQ(Header.m_SyncMode, ZEL::EKestrixSyncMode::EHard);
    EXPECT_EQ(Header.m_SyncValue, 12345u);
    EXPECT_EQ(Header.m_RecordType, ZEL::EKestrixRecordType::ELowG);
    EXPECT_EQ(static_cast<unsigned>(Header.m_Position), 1u);
    EXPECT_EQ(Header.m_RecordSampleCount, 3);
    // Record type 21 has its times in ticks already, so 1000 and 2500 arrive unchanged below.
    EXPECT_EQ(Header.m_StartTick.Tick(), 1000);
    EXPECT_EQ(Header.m_EndTick.Tick(), 2500);
    EXPECT_EQ(Octets(Read), Octets(Samples));
}

TEST(RecordNotify, OlderGenerationTimesAreMicrosecondsWithoutSyncWord)
{
    // For these record types the same header bytes are read differently: times are microseconds,
    // and the sync word is not taken over.
    for (unsigned const Type : {6u, 7u, 8u, 11u})
    {
        VPacket const Packet = Notification(31, s_TransferId, RecordHeaderBytes(Type, 0));
        ZEL::IKestrixRecordHeader Header;
        std::vector<std::byte> Samples = Bytes({0xAA});
        ASSERT_EQ(MarshalTransferSessionPreviewNotify(Packet, TMessageId(s_TransferId), Header, Samples),
                  ZEL::Result::Ok);
        // The payload still contains mode 2 and value 12345, so off and 0 show that the word was
        // disregarded rather than merely zero.
        EXPECT_EQ(Header.m_SyncMode, ZEL::EKestrixSyncMode::EOff) << Type;
        EXPECT_EQ(Header.m_SyncValue, 0u) << Type;
        // 1000 microseconds times 16 ticks is 16000, and 2500 gives 40000.
        EXPECT_EQ(Header.m_StartTick.Tick(), 16000) << Type;
        EXPECT_EQ(Header.m_EndTick.Tick(), 40000) << Type;
        // An announced count of 0 is valid and empties the vector, dropping the stale byte.
        EXPECT_TRUE(Samples.empty());
    }
}

TEST(RecordNotify, SampleBytesMustMatchTheHeaderCount)
{
    // 120 announced, 119 carried.
    VPacket const Short = Notification(34, s_TransferId, Join({RecordHeaderBytes(22, 120), Repeat(0x07, 119)}));
    ZEL::IKestrixRecordHeader Header;
    std::vector<std::byte> Samples = Bytes({0xAA});
    EXPECT_EQ(MarshalTransferSessionDataNotify(Short, TMessageId(s_TransferId), Header, Samples),
              ZEL::Result::ProtocolFailure);
    EXPECT_EQ(Header.m_RecordType, ZEL::EKestrixRecordType::EHighG); // the header is filled
    EXPECT_EQ(Octets(Samples), Octets(Bytes({0xAA})));               // the samples untouched

    // Surplus bytes are refused just like missing ones: 1 announced, 2 carried.
    VPacket const Long = Notification(34, s_TransferId, Join({RecordHeaderBytes(22, 1), Repeat(0x07, 2)}));
    EXPECT_EQ(MarshalTransferSessionDataNotify(Long, TMessageId(s_TransferId), Header, Samples),
              ZEL::Result::ProtocolFailure);

    // Cuts the high byte of the sample byte count, the last field of the header. An incomplete
    // header is EndOfData, whereas a complete header with the wrong number of samples is
    // ProtocolFailure.
    std::vector<std::byte> Truncated = RecordHeaderBytes(22, 0);
    Truncated.pop_back();
    EXPECT_EQ(MarshalTransferSessionDataNotify(Notification(34, s_TransferId, Truncated), TMessageId(s_TransferId),
                                               Header, Samples),
              ZEL::Result::EndOfData);
}

TEST(RecordNotify, IdIsCheckedBeforeType)
{
    std::vector<std::byte> const Payload = RecordHeaderBytes(21, 0);
    ZEL::IKestrixRecordHeader Header;
    std::vector<std::byte> Samples;
    EXPECT_EQ(MarshalTransferSessionDataNotify(Notification(34, 3, Payload), TMessageId(s_TransferId), Header, Samples),
              ZEL::Result::InvalidId);
    // Preview and data notifications share one payload layout, so the type is all that separates
    // them. Each reader must refuse the other's packets, in both directions.
    EXPECT_EQ(MarshalTransferSessionDataNotify(Notification(31, s_TransferId, Payload), TMessageId(s_TransferId),
                                               Header, Samples),
              ZEL::Result::InvalidType);
    EXPECT_EQ(MarshalTransferSessionPreviewNotify(Notification(34, s_TransferId, Payload), TMessageId(s_TransferId),
                                                  Header, Samples),
              ZEL::Result::InvalidType);
    // The payload names record type 21, so a type still at 0 shows that none of the refused
    // packets reached the header.
    EXPECT_EQ(Header.m_RecordType, ZEL::EKestrixRecordType(0));
}

TEST(HardSyncEvents, ReadOneTwentyEightByteEventAtATime)
{
    // One full event of 4 + 8 + 8 + 8 = 28 bytes: frame number 7, delivery time 0x100 = 256, then
    // the doubles 1.0 and 2.0. The 27 zero bytes after it fall one short of a second event.
    std::vector<std::byte> const Events =
        Join({Bytes({0x07, 0x00, 0x00, 0x00}), Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
              Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}),
              Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}), Repeat(0x00, 27)});
    // The reader takes what it consumes off the front of the span, so repeated calls on the same
    // span step through the events.
    TPayloadSpan Span(Events);
    ZEL::IKestrixHardSyncRecord Event;
    ASSERT_EQ(ReadHardSyncEvent(Span, Event), ZEL::Result::Ok);
    EXPECT_EQ(Event.m_BeaconSyncFrameNumber, 7);
    EXPECT_EQ(Event.m_BeaconDeliveryTime.Tick(), 256);
    // Exact comparison is fine here, since 1.0 and 2.0 have exact binary forms and the bytes are
    // only reinterpreted.
    EXPECT_EQ(Event.m_DebugLocalPredictedTimeForBeaconSyncInSeconds, 1.0);
    EXPECT_EQ(Event.m_DebugPredictedPeriod, 2.0);
    EXPECT_EQ(Span.size(), 27u);
    // The failed read must consume nothing and leave the event alone. Zero bytes taken from the
    // remainder would have turned the frame number 7 into 0.
    EXPECT_EQ(ReadHardSyncEvent(Span, Event), ZEL::Result::EndOfData);
    EXPECT_EQ(Span.size(), 27u);
    EXPECT_EQ(Event.m_BeaconSyncFrameNumber, 7);
}
