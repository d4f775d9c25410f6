// The whole sensor link into the cache files: the sensor emulator on the simulated bus, the device manager, the
// list, preview and data transfers with the sensor link's own handlers, and the cache files read back value by
// value, checked against the recorded signals of docs/usb-simulation.md.
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"

#include "CacheTestSupport.h"

#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using EOutput = ZEL::EKestrixOutput;
using ESource = ZEL::EKestrixTimeSource;
using KestrixUsb::VTransferSessionDataHandler;

constexpr std::uint32_t s_Serial = 12345;
constexpr double s_TicksPerSecond = 16000000.0;
// Session 0 starts at true time 1000 s; the clock does not drift.
constexpr double s_FirstTick = 1000.0 * s_TicksPerSecond;
constexpr int s_CompletionMilliseconds = 30000;

// The signal of an axis of an output (numbered by its flag's bit) at a sensor tick.
double SignalValue(unsigned i_Output, unsigned i_Axis, double i_Tick)
{
    constexpr std::array<double, 8> FullScale{4000.0,      3000.0, 200.0,     536870912.0,
                                              536870912.0, 500.0,  3276800.0, 1000.0};
    double const Amplitude = FullScale[i_Output] * (1 + (s_Serial + 3 * i_Output + i_Axis) % 4) / 4.0;
    double const Frequency = 0.25 + 0.125 * ((s_Serial + 5 * i_Output + 2 * i_Axis) % 8);
    double const Phase = 2.0 * std::numbers::pi * ((s_Serial + 7 * i_Output + 3 * i_Axis) % 12) / 12.0;
    double const Seconds = i_Tick / s_TicksPerSecond;
    return Amplitude * std::sin(2.0 * std::numbers::pi * Frequency * Seconds + Phase);
}

// The value as recorded: the signal rounded to the nearest integer, halves away from zero.
long long RecordedValue(unsigned i_Output, unsigned i_Axis, double i_Tick)
{
    return std::llround(SignalValue(i_Output, i_Axis, i_Tick));
}

unsigned BitOf(EOutput i_Output)
{
    return static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(i_Output)));
}

// How the values of one cache file lie in their stream: value k is stream sample k * m_Step + m_Offset, and
// stream sample j lies at s_FirstTick + j * 16e6 / m_RateHz.
struct IStreamPlace
{
    double m_RateHz;
    unsigned m_Step = 1;
    unsigned m_Offset = 0;

    double Tick(std::uint64_t i_Value) const
    {
        return s_FirstTick + static_cast<double>(i_Value * m_Step + m_Offset) * s_TicksPerSecond / m_RateHz;
    }
};

class WholeLinkCache : public KestrixUsbTest::VLinkedEmulatorTest
{
protected:
    // Plugs an emulated sensor with the given recording options and waits until the manager has connected it.
    void Connect(std::vector<std::string> const& i_rRecording)
    {
        std::vector<std::string> Arguments{"--serial", std::to_string(s_Serial), "--sessions", "1", "--seconds", "2"};
        Arguments.insert(Arguments.end(), i_rRecording.begin(), i_rRecording.end());
        PlugEmulator(Arguments);
    }

    // The session list through the list handler: the one stored session.
    ZEL::IKestrixSessionInfo ListTheSession()
    {
        auto const pList = KestrixUsb::VTransferSessionListHandler::StartTransfer(*m_pDevice, nullptr, nullptr);
        ZEL::IResult Result = ZEL::Result::NotSet;
        EXPECT_TRUE(pList->Complete(Result, s_CompletionMilliseconds));
        EXPECT_EQ(Result, ZEL::Result::Ok);
        EXPECT_TRUE(pList->TransferId().IsValid());
        EXPECT_EQ(pList->MaximumSessionCount(), 64);
        std::vector<ZEL::IKestrixSessionInfo> const Sessions = pList->TransferredItems();
        EXPECT_EQ(Sessions.size(), 1u);
        return Sessions.empty() ? ZEL::IKestrixSessionInfo() : Sessions.front();
    }

    // Every record of the session through the data handler, into the cache directory.
    std::shared_ptr<VTransferSessionDataHandler> TransferTheData(ZEL::IKestrixSessionInfo const& i_rSession)
    {
        int ProgressCalls = 0;
        auto const pData = VTransferSessionDataHandler::StartTransfer(
            *m_pDevice, i_rSession.m_SessionId, 0, i_rSession.m_RecordCount, m_Cache.Path(), "session", nullptr,
            [&ProgressCalls](auto const&) { ++ProgressCalls; });
        EXPECT_EQ(pData->TotalItemCount(), i_rSession.m_RecordCount); // waits for the reply
        ZEL::IResult Result = ZEL::Result::NotSet;
        EXPECT_TRUE(pData->Complete(Result, s_CompletionMilliseconds));
        EXPECT_EQ(Result, ZEL::Result::Ok);
        EXPECT_EQ(pData->TransferredItemCount(), i_rSession.m_RecordCount);
        EXPECT_EQ(ProgressCalls, 1 + i_rSession.m_RecordCount);
        ZEL::ITick<135000000> Range(0);
        Range.LossyConvertFrom(i_rSession.m_EndTick - i_rSession.m_StartTick);
        EXPECT_EQ(pData->SampleRangeDuration(), Range);
        return pData;
    }

    // Reads the output's whole cache file and checks each value against the recorded signal at its place.
    template <typename TVector>
    void ExpectRecordedSignal(VTransferSessionDataHandler const& i_rData, EOutput i_Output, IStreamPlace i_Place,
                              std::uint64_t i_ExpectedCount)
    {
        KestrixUsb::VTransferCacheReader Reader = i_rData.OutputCacheReader(i_Output);
        ASSERT_TRUE(Reader.IsOpen()) << "output " << static_cast<int>(i_Output);
        TVector Value{};
        std::uint64_t Count = 0;
        std::uint64_t Mismatches = 0;
        for (; Reader.ReadValue(Value); ++Count)
        {
            for (unsigned Axis = 0; Axis < 3; ++Axis)
            {
                if (Value[Axis] != RecordedValue(BitOf(i_Output), Axis, i_Place.Tick(Count)) && Mismatches++ < 5)
                {
                    ADD_FAILURE() << "output " << static_cast<int>(i_Output) << " value " << Count << " axis "
                                  << Axis << ": " << Value[Axis] << " instead of "
                                  << RecordedValue(BitOf(i_Output), Axis, i_Place.Tick(Count));
                }
            }
        }
        EXPECT_EQ(Count, i_ExpectedCount) << "output " << static_cast<int>(i_Output);
    }

    // Reads the source's timing file: every entry places its value where the stream has it (within the
    // rounding of record boundaries to whole ticks); the first is (0, first tick), the last i_LastIndex.
    static void ExpectTimingEntries(VTransferSessionDataHandler const& i_rData, ESource i_Source, IStreamPlace i_Place,
                                    std::uint32_t i_LastIndex)
    {
        KestrixUsb::VTransferCacheReader Reader = i_rData.OutputCacheReader(i_Source);
        KestrixUsb::TSampleTimingEntry Entry;
        std::vector<KestrixUsb::TSampleTimingEntry> Entries;
        while (Reader.ReadValue(Entry))
        {
            Entries.push_back(Entry);
            EXPECT_LE(std::abs(static_cast<double>(Entry.second.Tick()) - i_Place.Tick(Entry.first)), 1.0)
                << "time source " << static_cast<int>(i_Source) << " entry (" << Entry.first << ", "
                << Entry.second.Tick() << ")";
        }
        ASSERT_GE(Entries.size(), 2u) << "time source " << static_cast<int>(i_Source);
        EXPECT_EQ(Entries.front().first, 0u);
        EXPECT_EQ(Entries.back().first, i_LastIndex);
        for (std::size_t Index = 1; Index < Entries.size(); ++Index)
        {
            EXPECT_LT(Entries[Index - 1].first, Entries[Index].first);
        }
    }

    KestrixUsbCacheTest::VCacheDirectory m_Cache;
};
} // namespace

TEST_F(WholeLinkCache, LowGHighGAndHardSyncRecordsComeBackAsTheRecordedSignals)
{
    // Low-g at 225 Hz (rate code 4: a magnetometer value with every second sample), high-g at 800 Hz.
    Connect({"--hard-sync", "--beacon-rate", "1"});
    ZEL::IKestrixSessionInfo const Session = ListTheSession();
    EXPECT_EQ(Session.m_StartTick.Tick(), static_cast<long long>(s_FirstTick));
    auto const pData = TransferTheData(Session);

    IStreamPlace const LowG{225.0};
    IStreamPlace const Magnetometer{225.0, 2, 1};
    IStreamPlace const HighG{800.0};
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EAccelerometer, LowG, 450);
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EGyroscope, LowG, 450);
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EMagnetometer, Magnetometer, 225);
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EHighGAccelerometer, HighG, 1600);
    EXPECT_FALSE(pData->HasOutputCache(EOutput::ESixAxisQuaternion));
    ExpectTimingEntries(*pData, ESource::ELowG, LowG, 450);
    ExpectTimingEntries(*pData, ESource::EMagnetometer, Magnetometer, 224);
    ExpectTimingEntries(*pData, ESource::EHighG, HighG, 1600);

    // Beacon frames 1000 and 1001 arrive at their whole seconds.
    KestrixUsb::VTransferCacheReader Beacons = pData->OutputCacheReader(ESource::EHardSync);
    ZEL::IKestrixHardSyncRecord Event;
    for (int Frame : {1000, 1001})
    {
        ASSERT_TRUE(Beacons.ReadValue(Event));
        EXPECT_EQ(Event.m_BeaconSyncFrameNumber, Frame);
        EXPECT_EQ(Event.m_BeaconDeliveryTime.Tick(), Frame * 16000000ll);
        EXPECT_EQ(Event.m_DebugLocalPredictedTimeForBeaconSyncInSeconds, Frame);
        EXPECT_EQ(Event.m_DebugPredictedPeriod, 1.0);
    }
    EXPECT_FALSE(Beacons.ReadValue(Event));
}

TEST_F(WholeLinkCache, QuaternionRecordsComeBackAsTheRecordedSignals)
{
    // Quaternion records at 100 Hz in place of the low-g records; the compass form on every second sample.
    Connect({"--quat-rate", "100", "--outputs", "accel,gyro,mag"});
    auto const pData = TransferTheData(ListTheSession());

    IStreamPlace const Quaternion{100.0};
    IStreamPlace const Magnetometer{100.0, 2, 1};
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EAccelerometer, Quaternion, 200);
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EGyroscope, Quaternion, 200);
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EGyroscopeBias, Quaternion, 200);
    ExpectRecordedSignal<KestrixUsb::TCacheVector32>(*pData, EOutput::ESixAxisQuaternion, Quaternion, 200);
    ExpectRecordedSignal<KestrixUsb::TCacheVector32>(*pData, EOutput::ENineAxisQuaternion, Quaternion, 200);
    ExpectRecordedSignal<KestrixUsb::TCacheVector16>(*pData, EOutput::EMagnetometer, Magnetometer, 100);
    ExpectRecordedSignal<KestrixUsb::TCacheVector32>(*pData, EOutput::ECalibratedMagnetometer, Magnetometer, 100);
    EXPECT_FALSE(pData->HasOutputCache(EOutput::EHighGAccelerometer));
    ExpectTimingEntries(*pData, ESource::ELowG, Quaternion, 200);
    ExpectTimingEntries(*pData, ESource::EMagnetometer, Magnetometer, 99);
    EXPECT_FALSE(pData->HasOutputCache(ESource::EHardSync));
}

TEST_F(WholeLinkCache, PreviewSamplesComeBackAsTheAccelerometerMagnitude)
{
    Connect({});
    ZEL::IKestrixSessionInfo const Session = ListTheSession();
    auto const pPreview = KestrixUsb::VTransferSessionPreviewHandler::StartTransfer(
        *m_pDevice, Session.m_SessionId, m_Cache / "preview.bin", nullptr, nullptr);
    TInt32 const Announced = pPreview->TotalItemCount(); // waits for the reply
    ZEL::IResult Result = ZEL::Result::NotSet;
    ASSERT_TRUE(pPreview->Complete(Result, s_CompletionMilliseconds));
    EXPECT_EQ(Result, ZEL::Result::Ok);
    EXPECT_GT(Announced, 0);
    EXPECT_EQ(pPreview->TransferredItemCount(), Announced);
    EXPECT_EQ(pPreview->CacheSampleCount(), 50u); // 25 per second

    KestrixUsb::VTransferCacheReader Reader = pPreview->PreviewCacheReader();
    ZEL::IKestrixPreviewSample Sample;
    unsigned Count = 0;
    for (; Reader.ReadValue(Sample); ++Count)
    {
        double const Tick = s_FirstTick + Count * s_TicksPerSecond / 25.0;
        EXPECT_LE(std::abs(static_cast<double>(Sample.m_Tick.Tick()) - Tick), 1.0) << "sample " << Count;
        double SumOfSquares = 0;
        for (unsigned Axis = 0; Axis < 3; ++Axis)
        {
            double const Value = SignalValue(0, Axis, Tick); // the exact signal, not the recorded one
            SumOfSquares += Value * Value;
        }
        EXPECT_EQ(Sample.m_AccelerometerMagnitude, std::llround(std::sqrt(SumOfSquares))) << "sample " << Count;
    }
    EXPECT_EQ(Count, 50u);
    pPreview->RemovePreviewCache();
    EXPECT_TRUE(m_Cache.FileNames().empty());
}
