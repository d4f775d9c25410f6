// Download items, chunks of session data and their decoding, and the transfer data handler: items against their
// status and range rules, chunks and samples against the emulator's generated sessions and recorded values.
#include "DownloadTestSupport.h"

#include "src/ImuUsbDownloader/ImuTransferSessionDataHandler.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"

#include <gtest/gtest.h>

namespace IMU
{
    namespace
    {
        using SensorSim::ERecordKind;
        using SensorSim::ESignalOutput;
        using DownloadTest::VEmulatedSession;

        // --- Items -------------------------------------------------------------------------------------------

        TEST(ImuDownloadItem, StatusChangesNotifyOnceAndEndedItemsStayEnded)
        {
            VEmulatedSession const Session(DownloadTest::LowGSettings(), 501);
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Session.Spec());
            auto const pOther = ZEL::MakeShared<ImuDownloadItem>(Session.Spec());
            // Ids are handed out in order of creation, so two items made one after the other have
            // neighbouring ids.
            EXPECT_EQ(pOther->ID(), pItem->ID() + 1);
            std::vector<ImuStatus> seen;
            pItem->m_StatusChangedCallback.Add([&](std::uint64_t i_Id, ImuStatus i_Status) {
                EXPECT_EQ(i_Id, pItem->ID());
                seen.push_back(i_Status);
            });
            // The second Active is no change and notifies nobody. Cancel then ends the item, so
            // the Success, the Failure and the second Cancel are dropped without a notification:
            // seven calls leave three entries.
            pItem->SetStatus(ImuStatus::Active);
            pItem->SetStatus(ImuStatus::Active);
            pItem->SetStatus(ImuStatus::Paused);
            pItem->Cancel();
            pItem->SetStatus(ImuStatus::Success);
            pItem->SetStatus(ImuStatus::Failure, ZEL::Result::TimedOut);
            pItem->Cancel();
            EXPECT_EQ(seen, (std::vector<ImuStatus>{ImuStatus::Active, ImuStatus::Paused, ImuStatus::Cancelled}));
            // Cancel sets the result as well, and the later TimedOut does not replace it.
            EXPECT_EQ(pItem->GetResult(), ZEL::Result::Canceled);

            // A failure keeps the result that ended it; a success is final too.
            pOther->SetStatus(ImuStatus::Failure, ZEL::Result::TimedOut);
            pOther->SetStatus(ImuStatus::Success);
            EXPECT_EQ(pOther->GetStatus(), ImuStatus::Failure);
            EXPECT_EQ(pOther->GetResult(), ZEL::Result::TimedOut);
            // The same rule from the other side: a Cancel that comes after the success changes
            // neither the status nor the result.
            auto const pDone = ZEL::MakeShared<ImuDownloadItem>(Session.Spec());
            pDone->SetStatus(ImuStatus::Success);
            pDone->Cancel();
            EXPECT_EQ(pDone->GetStatus(), ImuStatus::Success);
            EXPECT_EQ(pDone->GetResult(), ZEL::Result::Ok);
            auto const pBare = ZEL::MakeShared<ImuDownloadItem>(Session.Spec());
            pBare->SetStatus(ImuStatus::Failure);
            EXPECT_EQ(pBare->GetResult(), ZEL::Result::Failed) << "a failure without its cause still fails";
        }

        // The launch's pause of an item whose sensor is away: only a Pending item is paused, never one that was
        // started (or ended) meanwhile.
        TEST(ImuDownloadItem, AConditionalChangeLeavesAnItemInAnotherStatusAlone)
        {
            VEmulatedSession const Session(DownloadTest::LowGSettings(), 502);
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Session.Spec());
            std::vector<ImuStatus> seen;
            pItem->m_StatusChangedCallback.Add([&](std::uint64_t, ImuStatus i_Status) { seen.push_back(i_Status); });
            // The change is made only if the item still has the status given first, and the return
            // value says whether it was made. The repeat fails because the item is Paused by now.
            EXPECT_TRUE(pItem->ChangeStatus(ImuStatus::Pending, ImuStatus::Paused));
            EXPECT_FALSE(pItem->ChangeStatus(ImuStatus::Pending, ImuStatus::Paused));
            // Paused is not an end, so a plain SetStatus can still start the item.
            pItem->SetStatus(ImuStatus::Active);
            EXPECT_FALSE(pItem->ChangeStatus(ImuStatus::Pending, ImuStatus::Paused));
            EXPECT_EQ(pItem->GetStatus(), ImuStatus::Active);
            pItem->Cancel();
            // The expected status is Active but the item is Cancelled, so nothing changes and no
            // fourth notification is sent.
            EXPECT_FALSE(pItem->ChangeStatus(ImuStatus::Active, ImuStatus::Paused));
            EXPECT_EQ(pItem->GetStatus(), ImuStatus::Cancelled);
            EXPECT_EQ(seen, (std::vector<ImuStatus>{ImuStatus::Paused, ImuStatus::Active, ImuStatus::Cancelled}));
        }

        TEST(ImuDownloadItem, RangesResumeAndRecordCounts)
        {
            RecordingSpec spec;
            spec.m_SerialNumber = 77;
            spec.m_RecordCount = 501;
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(spec);
            // With no range set, the transfer runs from record 0 to the record count, and here the
            // end is exclusive: 501 - 0 = 501.
            EXPECT_EQ(pItem->StartTransferRecordIndex(), 0u);
            EXPECT_EQ(pItem->EndTransferRecordIndex(), 501u);
            EXPECT_EQ(pItem->TransferRecordCount(), 501u) << "the whole recording, its record count exclusive";

            // Installed before the calls that log, since the lines are looked up afterwards.
            auto const pLog = KestrixUsbTest::VLogCapture::Install("ImuDownloadItem");
            auto const Logged = [&](std::string const& i_rText) {
                return pLog->Has(ZEL::ILogCategorised::Debug, i_rText, "ImuDownloadItem");
            };
            // Once an end has been set it counts as inclusive: 500 - 0 + 1 = 501, the same number
            // as before from a different end value.
            EXPECT_EQ(pItem->SetEndTransferRecordIndex(500), ZEL::Result::Ok);
            EXPECT_EQ(pItem->TransferRecordCount(), 501u) << "a looked-up end is the last record, inclusive";
            EXPECT_EQ(pItem->ResumeStartTansferRecordIndex(), 0u);
            // The records are empty packets, because the resume position depends on how many
            // arrived and not on what they hold: 0 + 200 = 200.
            auto pChunk = std::make_shared<ImuSessionData>();
            pChunk->m_Records.resize(200);
            pItem->PostSessionData(pChunk);
            EXPECT_EQ(pItem->ResumeStartTansferRecordIndex(), 200u);
            // Both lines come from asking for the resume position, first with nothing received and
            // then with 200 records in.
            EXPECT_TRUE(Logged("77: New Transfer 0 - 500"));
            EXPECT_TRUE(Logged("77: Resuming Transfer 200 - 500"));

            // The end is limited to the last record, 500, before counting: 100 to 800 gives 500 -
            // 100 + 1 = 401. A start past the last record, or an end before the start, gives 0 and
            // must not wrap round in the unsigned subtraction.
            struct VCase
            {
                std::uint32_t m_Start, m_End, m_Expected;
            } const cases[] = {{0, 64, 65}, {10, 10, 1}, {100, 800, 401}, {600, 700, 0}, {5, 3, 0}};
            for (VCase const& rCase : cases)
            {
                auto const pRange = ZEL::MakeShared<ImuDownloadItem>(spec);
                pRange->SetStartTransferRecordIndex(rCase.m_Start);
                pRange->SetEndTransferRecordIndex(rCase.m_End);
                EXPECT_EQ(pRange->TransferRecordCount(), rCase.m_Expected) << rCase.m_Start << " to " << rCase.m_End;
            }

            // A paused and a finished item both refuse a new range and keep the old one, so the
            // start stays at 0.
            for (ImuStatus status : {ImuStatus::Paused, ImuStatus::Success})
            {
                auto const pRefusing = ZEL::MakeShared<ImuDownloadItem>(spec);
                pRefusing->SetStatus(status);
                EXPECT_EQ(pRefusing->SetStartTransferRecordIndex(3), ZEL::Result::NotPermitted);
                EXPECT_EQ(pRefusing->StartTransferRecordIndex(), 0u);
            }
            // A refusal also leaves a log line, with the item's serial number and its status as a
            // number.
            EXPECT_TRUE(Logged("77: Attempt to set transfer range with status 3"));
        }

        // Each step: the records that arrived since the previous step, the failure that ended the transfer, and
        // whether the item resumes. Progress is 64 records, however long the item, received since the last resume
        // that found progress: three resumes in a row without it, and the item fails.
        TEST(ImuDownloadItem, TransientLinkFailuresResumeUntilThreeResumesInARowBringNoProgress)
        {
            struct VStep
            {
                std::size_t m_Records;
                ZEL::IResult m_Result;
                bool m_bResume;
            };
            using namespace ZEL::Result;
            // The resume that finds progress counts as the first of the next three. After 90
            // records the item resumes, then twice more without records, and the next failure ends
            // it. Records of fruitless resumes add up: 30 + 30 + 4 = 64 is progress, and the 63
            // that follow are not. In the last case the refused failures neither end the item nor
            // use up a resume, so three timeouts still resume after them.
            struct VCase
            {
                char const* m_pName;
                std::int32_t m_RecordCount;
                std::vector<VStep> m_Steps;
            } const cases[] = {
                {"never answered", 500,
                 {{0, TimedOut, true}, {0, TimedOut, true}, {0, TimedOut, true}, {0, TimedOut, false},
                  {0, TimedOut, false}}},
                {"records before the first failure", 500,
                 {{90, TimedOut, true}, {0, TimedOut, true}, {0, TimedOut, true}, {0, TimedOut, false}}},
                {"a chunk starts the count again", 500,
                 {{0, WouldBlock, true}, {0, ProtocolFailure, true}, {0, InvalidType, true}, {64, EndOfData, true},
                  {0, InvalidId, true}, {0, TimedOut, true}, {0, TimedOut, false}}},
                {"a record per request is no progress", 500,
                 {{0, TimedOut, true}, {1, TimedOut, true}, {1, TimedOut, true}, {1, TimedOut, false}}},
                {"records add up over the resumes", 500,
                 {{0, TimedOut, true}, {30, TimedOut, true}, {30, TimedOut, true}, {4, TimedOut, true},
                  {63, TimedOut, true}, {0, TimedOut, true}, {0, TimedOut, false}}},
                // An hour at the top rate: a bad cable that stalls every few hundred records never fails it.
                {"a long item's chunk is progress", 163503,
                 {{0, TimedOut, true}, {64, TimedOut, true}, {64, TimedOut, true}, {64, TimedOut, true},
                  {500, TimedOut, true}, {0, TimedOut, true}, {63, TimedOut, true}, {0, TimedOut, false}}},
                {"failures another attempt meets too", 500,
                 {{0, NotFound, false}, {0, SerialisationFailure, false}, {0, Failed, false}, {0, Canceled, false},
                  {0, InvalidArgument, false}, {0, TimedOut, true}, {0, TimedOut, true}, {0, TimedOut, true},
                  {0, TimedOut, false}}},
            };
            for (VCase const& rCase : cases)
            {
                // A new item for each case, as the received records and the resumes so far are
                // kept in the item and carry over from step to step.
                RecordingSpec spec;
                spec.m_RecordCount = rCase.m_RecordCount;
                auto const pItem = ZEL::MakeShared<ImuDownloadItem>(spec);
                pItem->SetStatus(ImuStatus::Active);
                for (std::size_t i = 0; i < rCase.m_Steps.size(); ++i)
                {
                    VStep const& rStep = rCase.m_Steps[i];
                    // The records are posted before the failure is reported, because the item
                    // compares what it has received by then with what it had at the last progress.
                    if (rStep.m_Records != 0)
                    {
                        auto const pChunk = std::make_shared<ImuSessionData>();
                        pChunk->m_Records.resize(rStep.m_Records);
                        pItem->PostSessionData(pChunk);
                    }
                    // The step number is part of the message because the same result gets a
                    // different answer depending on the steps before it.
                    EXPECT_EQ(pItem->ResumeAfterLinkFailure(rStep.m_Result), rStep.m_bResume)
                        << rCase.m_pName << ", step " << i;
                }
            }

            RecordingSpec spec;
            spec.m_RecordCount = 500;
            // An item that ended resumes no more.
            auto const pCancelled = ZEL::MakeShared<ImuDownloadItem>(spec);
            // TimedOut is a failure that an active item resumes from, so the refusal below can
            // only come from the Cancel.
            pCancelled->SetStatus(ImuStatus::Active);
            pCancelled->Cancel();
            EXPECT_FALSE(pCancelled->ResumeAfterLinkFailure(ZEL::Result::TimedOut));
        }

        // --- Chunks and samples ------------------------------------------------------------------------------

        // The time of a record's sample i of n: (i + 1) / n of the way from the record's start to its end, microseconds
        // truncated.
        std::int64_t ExpectedTime(ZEL::IKestrixRecordHeader const& i_rHeader, unsigned i_Index)
        {
            // All the arithmetic stays in sensor ticks, 16 to the microsecond, until the final
            // division.
            std::int64_t const Period = i_rHeader.m_EndTick.Tick() - i_rHeader.m_StartTick.Tick();
            // The last sample takes the whole period directly, so it falls exactly on the record's
            // end without passing through floating point. The others are rounded to the nearest
            // tick: with a period of 100 ticks and four samples, the first lies at 25.
            std::int64_t const Offset =
                i_Index + 1 == i_rHeader.m_RecordSampleCount
                    ? Period
                    : std::llround(double(i_Index + 1) / i_rHeader.m_RecordSampleCount * double(Period));
            // Start and offset are added before the division. Dividing them separately could lose
            // a microsecond: 15 + 17 = 32 ticks is 2, while 15 / 16 + 17 / 16 is 1.
            return (i_rHeader.m_StartTick.Tick() + Offset) / 16;
        }

        // Compares the three axes with the emulator's recorded signal, exactly and without a
        // tolerance. A failed ASSERT leaves this helper but not its caller, which goes on with its
        // next check.
        template <class TVector>
        void ExpectVector(TVector const& i_rActual, VEmulatedSession const& i_rSession, ESignalOutput i_Output,
                          ERecordKind i_Stream, std::uint64_t i_Sample)
        {
            for (unsigned axis = 0; axis < 3; ++axis)
                ASSERT_EQ(i_rActual[axis], i_rSession.Recorded(i_Output, axis, i_Stream, i_Sample))
                    << "output " << int(i_Output) << " sample " << i_Sample << " axis " << axis;
        }

        // Decodes every chunk of the session and checks each sample against the recorded signals.
        void CheckDecodedSession(SensorSim::ISessionSettings const& i_rSettings)
        {
            VEmulatedSession const Session(i_rSettings, 4242);
            unsigned const Divisor = SensorSim::MagnetometerDivisorOf(i_rSettings);
            // GetSamples appends to the vector, so after the loop it holds the samples of the
            // whole session in record order.
            std::vector<ImuSessionData::ISample> samples;
            for (auto const& rpChunk : Session.Chunks())
                ASSERT_EQ(rpChunk->GetSamples(samples), ZEL::Result::Ok);

            // The position in the flat list of decoded samples. It moves on once per sample of
            // each data record, which keeps it in step with the session's layout below.
            std::size_t next = 0, checked = 0;
            for (std::size_t r = 0; r < Session.m_Layout.Records().size(); ++r)
            {
                SensorSim::IRecordSlot const& rSlot = Session.m_Layout.Records()[r];
                ZEL::IKestrixRecordHeader const Header = SensorSim::RecordHeaderOf(Session.m_Layout, rSlot);
                // Other kinds of record, such as the markers, contribute no decoded samples, so
                // next must not move for them.
                if (rSlot.m_Kind != ERecordKind::ELowG && rSlot.m_Kind != ERecordKind::EHighG &&
                    rSlot.m_Kind != ERecordKind::EQuaternion)
                    continue;
                for (unsigned i = 0; i < rSlot.m_SampleCount; ++i, ++next)
                {
                    // Checked before indexing, so a decoder that gives too few samples fails here
                    // instead of reading past the end.
                    ASSERT_LT(next, samples.size());
                    ImuSessionData::ISample const& rSample = samples[next];
                    // The sample's number within its stream over the whole session, which is how
                    // the recorded signals are looked up; i counts within the record only.
                    std::uint64_t const k = rSlot.m_FirstSample + i;
                    ASSERT_EQ(rSample.m_TimeMicrosecs, ExpectedTime(Header, i));
                    // One sample in Divisor + 1 has a magnetometer value, counted anew in each
                    // record. With a divisor of 3 these are the samples 3, 7 and 11.
                    bool const bMagnetometer = i_rSettings.m_Magnetometer && (i + 1) % (Divisor + 1) == 0;
                    switch (rSlot.m_Kind)
                    {
                    case ERecordKind::EHighG:
                        ASSERT_EQ(rSample.m_Type, 1);
                        ExpectVector(rSample.m_Accelerometer, Session, ESignalOutput::EHighG, rSlot.m_Kind, k);
                        // A high-g sample has acceleration only, so a gyroscope value here would
                        // mean that it was decoded as another kind.
                        ASSERT_FALSE(rSample.m_Gyroscope);
                        break;
                    case ERecordKind::ELowG:
                        ASSERT_EQ(rSample.m_Type, 0);
                        ExpectVector(rSample.m_Accelerometer, Session, ESignalOutput::EAccelerometer, rSlot.m_Kind, k);
                        ASSERT_TRUE(rSample.m_Gyroscope);
                        ExpectVector(*rSample.m_Gyroscope, Session, ESignalOutput::EGyroscope, rSlot.m_Kind, k);
                        // Presence is checked both ways: a value on a sample that should have none
                        // fails just as a missing one does.
                        ASSERT_EQ(rSample.m_Magnetometer.has_value(), bMagnetometer) << i;
                        if (bMagnetometer)
                            ExpectVector(*rSample.m_Magnetometer, Session, ESignalOutput::EMagnetometer, rSlot.m_Kind, k);
                        ASSERT_FALSE(rSample.m_Quaternion6);
                        break;
                    // The filter above lets three kinds through, so this is the quaternion record.
                    default:
                        ASSERT_EQ(rSample.m_Type, 2);
                        ExpectVector(rSample.m_Accelerometer, Session, ESignalOutput::EAccelerometer, rSlot.m_Kind, k);
                        ExpectVector(*rSample.m_Gyroscope, Session, ESignalOutput::EGyroscope, rSlot.m_Kind, k);
                        ExpectVector(*rSample.m_GyroscopeBias, Session, ESignalOutput::EGyroscopeBias, rSlot.m_Kind, k);
                        ExpectVector(*rSample.m_Quaternion6, Session, ESignalOutput::EQuaternion6, rSlot.m_Kind, k);
                        ExpectVector(*rSample.m_Quaternion9, Session, ESignalOutput::EQuaternion9, rSlot.m_Kind, k);
                        ASSERT_EQ(rSample.m_Magnetometer.has_value(), bMagnetometer);
                        ASSERT_EQ(rSample.m_MagnetometerCalibrated.has_value(), bMagnetometer);
                        if (bMagnetometer)
                        {
                            ExpectVector(*rSample.m_Magnetometer, Session, ESignalOutput::EMagnetometer, rSlot.m_Kind, k);
                            ExpectVector(*rSample.m_MagnetometerCalibrated, Session,
                                         ESignalOutput::EMagnetometerCalibrated, rSlot.m_Kind, k);
                        }
                        break;
                    }
                    ++checked;
                }
            }
            // The loop has shown that no sample is missing; this shows that the decoder added none
            // beyond the layout.
            EXPECT_EQ(next, samples.size());
            // Without this, a session that had no data records would pass with nothing compared.
            EXPECT_GT(checked, 100u);
        }

        TEST(ImuSessionData, DecodersGiveTheRecordedValuesAtEverySamplesTimeWithinItsRecord)
        {
            // Both mixed cases start from the low-g settings and add flags, so the interleaved and
            // the legacy case differ in m_Legacy alone.
            SensorSim::ISessionSettings legacy = DownloadTest::LowGSettings();
            legacy.m_HighG = true;
            legacy.m_Legacy = true;
            SensorSim::ISessionSettings both = DownloadTest::LowGSettings();
            both.m_HighG = true;
            struct VCase
            {
                char const* m_pName;
                SensorSim::ISessionSettings m_Settings;
            } const cases[] = {
                {"low-g with gyroscope and magnetometer", DownloadTest::LowGSettings()},
                {"high-g", DownloadTest::HighGSettings()},
                {"low-g and high-g interleaved", both},
                {"quaternion with compass", DownloadTest::QuaternionSettings(true)},
                {"quaternion without compass", DownloadTest::QuaternionSettings(false)},
                {"legacy low-g and high-g", legacy},
            };
            for (VCase const& rCase : cases)
            {
                // The assertions fire inside shared helpers, so the trace is what names the case
                // that failed.
                SCOPED_TRACE(rCase.m_pName);
                CheckDecodedSession(rCase.m_Settings);
            }
        }

        // A copy of the packet with its samples cut to i_Keep bytes (lengths made consistent again).
        DownloadTest::TPacket Truncated(DownloadTest::TPacket i_Packet, std::size_t i_Keep)
        {
            // A packet is 4 bytes of message header, 60 bytes of record header and then the
            // samples. Keeping 202 sample bytes gives 266 in all.
            i_Packet.resize(4 + 60 + i_Keep);
            // Writes a 16-bit value with its low byte first: 262 becomes 06 01.
            auto const PutU16 = [&](std::size_t i_At, std::size_t i_Value) {
                i_Packet[i_At] = std::byte(i_Value & 0xFF);
                i_Packet[i_At + 1] = std::byte((i_Value >> 8) & 0xFF);
            };
            // Two lengths have to agree with the new size: the message's payload length at byte 2,
            // here 60 + 202 = 262, and the sample length in the last two bytes of the record
            // header, here 202. If either kept its old value, the packet would be refused as a
            // whole and the decoder would not reach the cut.
            PutU16(2, 60 + i_Keep);
            PutU16(4 + 58, i_Keep);
            return i_Packet;
        }

        TEST(ImuSessionData, TruncatedAndBrokenRecords)
        {
            VEmulatedSession const Session(DownloadTest::QuaternionSettings(true), 99);
            std::size_t const Record = 1; // the first quaternion record, after the opening marker
            ASSERT_EQ(Session.m_Layout.Records()[Record].m_Kind, ERecordKind::EQuaternion);
            // In place before the decoding, so that the assertion raised by the cut record is
            // collected and can be looked up below.
            KestrixUsbTest::VAssertCapture asserts;
            ImuSessionData chunk;
            // Quaternion samples take 64 bytes each: 3 * 64 + 10 leaves three whole ones and 10
            // bytes of a fourth, which must not be decoded.
            chunk.m_Records = {Truncated(Session.m_Packets[Record], 3 * 64 + 10)};
            std::vector<ImuSessionData::ISample> samples;
            // The lengths are consistent, so the packet parses and the result is Ok. The missing
            // samples show up as an assertion about the sample count instead.
            EXPECT_EQ(chunk.GetSamples(samples), ZEL::Result::Ok);
            EXPECT_EQ(samples.size(), 3u) << "the samples before the cut";
            EXPECT_TRUE(asserts.Has("SampleIndex == i_rRecordHeader.m_RecordSampleCount"));

            // A packet whose lengths disagree, a short one and one of another type do not parse: the others
            // are still decoded and the result says a record was bad.
            DownloadTest::TPacket wrongLength = Session.m_Packets[Record];
            // The length fields stay as they were and now promise one byte more than the packet
            // has.
            wrongLength.pop_back();
            DownloadTest::TPacket otherType = Session.m_Packets[Record];
            // Byte 0 is the message type, so this packet is complete but not a session record.
            otherType[0] = std::byte(0x21);
            // The intact record comes last, so its samples appear only if decoding goes on past
            // the three bad ones.
            chunk.m_Records = {wrongLength, DownloadTest::TPacket(3), otherType, Session.m_Packets[Record]};
            // Needed because GetSamples appends: the three samples from before would otherwise be
            // counted with the 20 of the good record.
            samples.clear();
            EXPECT_EQ(chunk.GetSamples(samples), ZEL::Result::InvalidFormat);
            EXPECT_EQ(samples.size(), 20u);
        }

        TEST(ImuSessionData, TheTimeRangeUsesRecordsWithSamplesOnlyTheFilterEveryRecordByItsOwnTimes)
        {
            VEmulatedSession const Session(DownloadTest::LowGSettings(), 5);
            auto const& rRecords = Session.m_Layout.Records();
            // The first and last records are markers without samples. The checks below build on
            // that when they take records 1 and size - 2 as the ends of the data.
            ASSERT_EQ(rRecords.front().m_SampleCount, 0);
            ASSERT_EQ(rRecords.back().m_SampleCount, 0);
            ImuSessionData all;
            all.m_Records = Session.m_Packets;
            // Neither -1 is a possible answer here, so an output left unwritten would be noticed.
            std::int64_t start = -1, end = -1;
            all.TimeRange(start, end);
            // The closing marker lies 1 ms past the last sample: the range ends at the last record with samples.
            EXPECT_EQ(start, rRecords[1].m_StartTick / 16);
            EXPECT_EQ(end, rRecords[rRecords.size() - 2].m_EndTick / 16);

            ImuSessionData markersOnly;
            // No record with samples is left, and the range becomes 0 to 0. The variables still
            // hold the earlier range, so this also shows that both are overwritten.
            markersOnly.m_Records = {Session.m_Packets.front(), Session.m_Packets.back(), DownloadTest::TPacket(2)};
            markersOnly.TimeRange(start, end);
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, 0);

            // The records that belong to the range are kept whole: those ending after its start and starting at or
            // before its end, on the sensor clock's ticks (a record ending exactly at the start does not), a marker
            // by its one instant; a record that does not parse is kept for its writer to judge.
            auto pSource = std::make_shared<ImuSessionData>(all);
            // A packet too short to parse has no times to filter by. It is expected at the end of
            // the result in each case, whatever the range.
            pSource->m_Records.push_back(DownloadTest::TPacket(5));
            std::size_t const Last = rRecords.size() - 1;
            std::size_t exact = 1; // a record ending on a whole microsecond
            // A ClockRange is given in microseconds and the records end on ticks, 16 times finer.
            // Only a record that ends on a multiple of 16 ticks can have a range start exactly at
            // its end, which is the edge that the first case tests.
            while (exact < Last - 2 && rRecords[exact].m_EndTick % 16 != 0)
                ++exact;
            // Leaves at least two records before the closing marker, so that the first case has a
            // next record and a further one that must be left out.
            ASSERT_LT(exact, Last - 2);
            // In the first case record exact ends right at the start of the range and is dropped,
            // while the next one starts right at its end and is kept. The second starts a
            // microsecond into the last data record and has no end, so the closing marker is kept
            // too. The third opens before the marker and closes just inside record 1, which is
            // kept whole.
            struct ICase
            {
                char const* m_pName;
                ClockRange m_Range;
                std::size_t m_First, m_Last; // the records kept, besides the one that does not parse
            } const Cases[] = {
                {"from a record's end to the next one's start", ClockRange(rRecords[exact].m_EndTick / 16,
                                                                           rRecords[exact + 1].m_StartTick / 16),
                 exact + 1, exact + 1},
                {"to the end", ClockRange(rRecords[Last - 1].m_StartTick / 16 + 1, std::nullopt), Last - 1, Last},
                {"from before the opening marker", ClockRange(rRecords[0].m_StartTick / 16 - 1,
                                                              rRecords[1].m_StartTick / 16 + 1),
                 0, 1},
            };
            for (ICase const& rCase : Cases)
            {
                ImuSessionData filtered;
                filtered.CreateFilteredDataset(pSource, rCase.m_Range);
                // The records kept are one unbroken run of the session's packets. m_Last is
                // inclusive, hence the + 1 for the end iterator.
                std::vector<DownloadTest::TPacket> expected(Session.m_Packets.begin() + rCase.m_First,
                                                            Session.m_Packets.begin() + rCase.m_Last + 1);
                expected.push_back(DownloadTest::TPacket(5));
                // Compares whole packets and their order, so a record that was cut to the range or
                // moved would fail.
                EXPECT_TRUE(filtered.m_Records == expected) << rCase.m_pName;
            }
        }

        // --- The transfer data handler ------------------------------------------------------------------------

        TEST(ImuTransferSessionDataHandler, ASuccessNeedsTheReplyAndEveryAnnouncedRecord)
        {
            RecordingSpec spec;
            spec.m_RecordCount = 100;
            // An Ok from the link is not taken at its word: with 99 of 100 records, or with no
            // reply at all, it becomes Failed. A failure that the link reports itself is passed on
            // unchanged, so its cause is not lost.
            struct VCase
            {
                bool m_bReply;
                int m_Records;
                ZEL::IResult m_Given, m_Expected;
            } const cases[] = {
                {true, 100, ZEL::Result::Ok, ZEL::Result::Ok},
                {true, 99, ZEL::Result::Ok, ZEL::Result::Failed},
                {false, 0, ZEL::Result::Ok, ZEL::Result::Failed},
                {true, 10, ZEL::Result::TimedOut, ZEL::Result::TimedOut},
            };
            for (VCase const& rCase : cases)
            {
                std::vector<std::size_t> chunks;
                int completions = 0;
                // The handler is built directly and driven by hand in the order the link would
                // use: reply, records, end. It has no progress callback, so a null one has to be
                // accepted, and it hands on chunks of 64 records.
                auto const pHandler = ZEL::MakeShared<ImuTransferSessionDataHandler>(
                    ZEL::MakeShared<ImuDownloadItem>(spec),
                    [&](auto, std::shared_ptr<ImuSessionData> i_pChunk) { chunks.push_back(i_pChunk->m_Records.size()); },
                    nullptr, [&](auto) { ++completions; }, 64u);
                if (rCase.m_bReply)
                    pHandler->SessionDataReply(ZEL::IKestrixSessionDataReply{{}, 100});
                // The packets are 70 zero bytes. The handler counts and collects them without
                // parsing, so their content does not matter here.
                for (int i = 0; i < rCase.m_Records; ++i)
                    pHandler->RawSessionDataItem(DownloadTest::TPacket(70));
                pHandler->SessionDataEnd(rCase.m_Given);
                ZEL::IResult result = ZEL::Result::NotSet;
                // The end has already completed the handler, so Complete returns true even with a
                // waiting time of 0.
                EXPECT_TRUE(pHandler->Complete(result, 0));
                EXPECT_EQ(result, rCase.m_Expected) << rCase.m_Records;
                // The completion callback runs once on success and on failure alike.
                EXPECT_EQ(completions, 1);
                // Counts whole packets, their headers included: 99 records make 6930 bytes.
                EXPECT_EQ(pHandler->TransferSizeInBytes(), 70u * rCase.m_Records);
                // With 100 records the handler passes on 64 and then the remaining 36, so the sum
                // is checked and not the number of chunks.
                std::size_t total = 0;
                for (std::size_t size : chunks)
                    total += size;
                EXPECT_EQ(total, std::size_t(rCase.m_Records)) << "the partial chunk is handed on at the end";
            }
        }

        // A sensor emulator on the simulated bus, found and connected by the link's device manager.
        class ImuTransferThroughTheLink : public ::testing::Test
        {
        protected:
            // The emulator has to be running before the wait below, as the manager finds the
            // sensor on the bus by itself.
            void SetUp() override
            {
                // 20 s of low-g and high-g records: about 300 records.
                m_pEmulator = std::make_unique<KestrixUsbTest::VEmulator>(
                    m_Bus.Directory(),
                    std::vector<std::string>{"--serial", "4242", "--sessions", "1", "--seconds", "20"});
                m_pEmulator->Start();
                m_pManager = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(
                    std::static_pointer_cast<ZEL::IAsioPostalService>(m_pPostal));
                // Finding and connecting the sensor take place in the background, so both are
                // polled: at first the list may be empty, and a listed device may not be connected
                // yet.
                ASSERT_TRUE(KestrixUsbTest::WaitUntil([this] {
                    auto const Devices = m_pManager->Devices();
                    return !Devices.empty() && Devices.front()->Connected(nullptr, nullptr);
                }));
                m_pDevice = m_pManager->Devices().front();
            }
            void TearDown() override
            {
                // SetUp can fail before the manager exists, and TearDown runs even then.
                if (m_pManager)
                    m_pManager->Shutdown();
                m_pDevice.reset();
                m_pManager.reset();
                // Stopped last, because the manager and its devices deliver their callbacks
                // through this service and are shut down and released first.
                m_pPostal->Stop();
            }

            // The bus comes first so that it is destroyed last: the emulator works in its
            // directory.
            KestrixUsbTest::VTestBus m_Bus;
            std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = KestrixUsbTest::MakePostalService();
            std::unique_ptr<KestrixUsbTest::VEmulator> m_pEmulator;
            std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> m_pManager;
            std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pDevice;
        };

        TEST_F(ImuTransferThroughTheLink, RecordsArriveInChunksOf64AndProgressFollowsFullChunks)
        {
            // The local session must be generated from the same length and serial number as the
            // emulator's in SetUp, or the packets could not be compared byte for byte below.
            SensorSim::ISessionSettings settings;
            settings.m_Seconds = 20;
            VEmulatedSession const Session(settings, 4242);
            RecordingSpec spec = Session.Spec();
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(spec);
            // Records 10 to 159 inclusive: 150 records.
            ASSERT_EQ(pItem->SetStartTransferRecordIndex(10), ZEL::Result::Ok);
            // The range is set before the transfer starts, since the handler takes its record
            // count from the item.
            ASSERT_EQ(pItem->SetEndTransferRecordIndex(159), ZEL::Result::Ok);
            // The callbacks arrive on another thread while the test waits, so both lists are
            // guarded.
            std::mutex mutex;
            std::vector<std::string> calls;
            std::vector<DownloadTest::TPacket> received;
            // The callbacks refer to local variables of the test, so the transfer has to be over
            // before the test returns; Complete below waits for that.
            auto const pHandler = ImuTransferSessionDataHandler::StartTransfer(
                *m_pDevice, pItem,
                [&](auto, std::shared_ptr<ImuSessionData> i_pChunk) {
                    std::lock_guard lock(mutex);
                    calls.push_back("chunk " + std::to_string(i_pChunk->m_Records.size()));
                    received.insert(received.end(), i_pChunk->m_Records.begin(), i_pChunk->m_Records.end());
                },
                [&](auto) {
                    std::lock_guard lock(mutex);
                    calls.push_back("progress");
                },
                nullptr, 64u);
            // Known as soon as the transfer has started, from the item's inclusive range: 159 - 10
            // + 1 = 150.
            EXPECT_EQ(pHandler->TotalItemCount(), 150);
            ZEL::IResult result = ZEL::Result::NotSet;
            // An ASSERT, because the checks that follow make sense only for a transfer that has
            // ended.
            ASSERT_TRUE(pHandler->Complete(result, 30000));
            EXPECT_EQ(result, ZEL::Result::Ok);
            EXPECT_TRUE(pHandler->TransferId().IsValid());
            EXPECT_EQ(pHandler->TransferredItemCount(), 150u);
            std::lock_guard lock(mutex);
            // Progress is reported once before the first chunk and once after each full one: 64 +
            // 64 + 22 = 150. The partial chunk at the end is handed on with no progress call after
            // it.
            EXPECT_EQ(calls, (std::vector<std::string>{"progress", "chunk 64", "progress", "chunk 64", "progress",
                                                        "chunk 22"}));
            // Must hold before the loop, which uses the index for both the received and the
            // expected packets.
            ASSERT_EQ(received.size(), 150u);
            for (std::size_t i = 0; i < received.size(); ++i)
            {
                // The packets as the sensor sent them, but for the message id of the transfer's command.
                DownloadTest::TPacket expected = Session.m_Packets[10 + i];
                // Byte 1 is the message id, which depends on the command that asked for the data.
                // Copying it from the received packet takes it out of the comparison and leaves
                // each other byte to be checked.
                expected[1] = received[i][1];
                ASSERT_EQ(received[i], expected) << "record " << 10 + i;
            }
        }
    }
}
