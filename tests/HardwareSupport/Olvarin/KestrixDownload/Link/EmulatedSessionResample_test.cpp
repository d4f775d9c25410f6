// An emulated sensor whose clock runs 100 ppm fast records a session, which goes through the USB stand-in into
// the session cache files and is resampled at 100 Hz; every output sample is checked against the recorded
// signals of docs/usb-simulation.md at the true time its instant stands for.
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"

#include "CacheTestSupport.h"

#include <array>
#include <cmath>
#include <numbers>

namespace
{
using KestrixDownload::ETimeMapOrigin;
using KestrixDownload::VKestrixSample;
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;

constexpr std::uint32_t s_Serial = 12345;
constexpr double s_Ppm = 100.0;
constexpr long long s_Period = 1350000; // 100 Hz
constexpr int s_CompletionMilliseconds = 30000;

// The recorded signal of an axis of an output (numbered by its flag's bit) at a true time, unrounded.
double Signal(unsigned i_Output, unsigned i_Axis, double i_TrueSeconds)
{
    constexpr std::array<double, 2> FullScale{4000.0, 3000.0};
    double const Amplitude = FullScale[i_Output] * (1 + (s_Serial + 3 * i_Output + i_Axis) % 4) / 4.0;
    double const Frequency = 0.25 + 0.125 * ((s_Serial + 5 * i_Output + 2 * i_Axis) % 8);
    double const Phase = 2.0 * std::numbers::pi * ((s_Serial + 7 * i_Output + 3 * i_Axis) % 12) / 12.0;
    return Amplitude * std::sin(2.0 * std::numbers::pi * Frequency * i_TrueSeconds + Phase);
}

// Keeps every sample.
class VKeepingWriter : public KestrixDownload::IKestrixDataWriter
{
public:
    TFlags OutputFlags() const override { return TFlags(std::uint8_t(0x03)); }
    bool WriteSample(TFlags const&, VKestrixSample const& i_rSample) override
    {
        m_Samples.push_back(i_rSample);
        return true;
    }
    std::vector<VKestrixSample> m_Samples;
};

class EmulatedSessionResample : public KestrixUsbTest::VLinkedEmulatorTest
{
protected:
    // Records one 6-second session with the given options, transfers it into the cache and reads it back.
    std::shared_ptr<KestrixUsb::VTransferSessionDataHandler> Transfer(std::vector<std::string> const& i_rOptions)
    {
        std::vector<std::string> arguments{"--serial", std::to_string(s_Serial), "--sessions", "1", "--seconds", "6",
                                           "--drift-ppm", "100"};
        arguments.insert(arguments.end(), i_rOptions.begin(), i_rOptions.end());
        PlugEmulator(arguments);
        m_Session = ListSessions().at(0);
        ZEL::IResult result = ZEL::Result::NotSet;
        auto const data = KestrixUsb::VTransferSessionDataHandler::StartTransfer(
            *m_pDevice, m_Session.m_SessionId, 0, m_Session.m_RecordCount, m_Cache.Path(), "s", nullptr, nullptr);
        EXPECT_TRUE(data->Complete(result, s_CompletionMilliseconds));
        EXPECT_EQ(result, ZEL::Result::Ok);
        return KestrixUsb::VTransferSessionDataHandler::ReadCache(m_Cache.Path(), "s");
    }
    // Resamples accelerometer and gyroscope from i_Start and checks sample k against the signals at true time
    // i_TrueTime(k), within one raw count.
    template <typename TTrueTime>
    void ExpectSignals(KestrixDownload::VSessionCacheDataReader& io_rReader, double i_Start,
                       TTrueTime const& i_rTrueTime)
    {
        KestrixDownload::VKestrixResample::TWriters writers;
        writers.push_back(std::make_unique<VKeepingWriter>());
        auto const& samples = static_cast<VKeepingWriter&>(*writers.front()).m_Samples;
        KestrixDownload::VKestrixResample resample(io_rReader, writers, TFlags(std::uint8_t(0x03)));
        EXPECT_TRUE(resample.Resample(ZEL::ITick135MHz(s_Period), i_Start));
        EXPECT_GT(samples.size(), 500u); // about 6 s at 100 Hz
        constexpr std::array<double, 2> RawUnit{0.00048828125 * 9.80665, 0.001065};
        int mismatches = 0;
        for (std::size_t k = 0; k < samples.size(); ++k)
        {
            double const trueTime = i_rTrueTime(static_cast<double>(k) * s_Period / 135e6);
            for (unsigned output = 0; output < 2; ++output)
            {
                auto const& values = samples[k].Vector(output == 0 ? ZEL::EKestrixOutput::EAccelerometer
                                                                   : ZEL::EKestrixOutput::EGyroscope);
                for (unsigned axis = 0; axis < 3; ++axis)
                {
                    double const raw = values[axis] / RawUnit[output];
                    if (std::fabs(raw - Signal(output, axis, trueTime)) > 1.0 && mismatches++ < 5)
                        ADD_FAILURE() << "sample " << k << " output " << output << " axis " << axis << ": " << raw
                                      << " instead of " << Signal(output, axis, trueTime);
                }
            }
        }
    }

    KestrixUsbCacheTest::VCacheDirectory m_Cache;
    ZEL::IKestrixSessionInfo m_Session;
};

TEST_F(EmulatedSessionResample, WithoutBeaconsTheSensorClockIsTheTimeLine)
{
    auto const handler = Transfer({});
    // The waypoint map starts the output at the session's earliest sensor time E; no drift is corrected, so
    // output time t lies at sensor time E + t, which is true time (E + t) / (1 + 100e-6).
    double const earliest = static_cast<double>(m_Session.m_StartTick.Tick()) / 16e6;
    double const span = static_cast<double>(m_Session.m_EndTick.Tick() - m_Session.m_StartTick.Tick()) / 16e6;
    KestrixDownload::TKestrixTimeMap map;
    KestrixDownload::BuildTimeMapFromDriftWaypoints(map, earliest, 0.0, span, {{0.0, 1.0}, {1.0, 1.0}});
    KestrixDownload::VSessionCacheDataReader reader(*handler, map);
    ExpectSignals(reader, 0.0, [&](double i_Output) { return (earliest + i_Output) / (1.0 + s_Ppm * 1e-6); });
    EXPECT_EQ(reader.TimeMapOrigin(), ETimeMapOrigin::EGivenMap);
}

TEST_F(EmulatedSessionResample, BeaconsPutTheSamplesOnTrueTime)
{
    auto const handler = Transfer({"--hard-sync", "--beacon-rate", "25"});
    KestrixDownload::VSessionCacheDataReader reader(*handler, {{0.0, 5.0}, {1.0, 6.0}});
    // Session 0 starts at true time 1000 s: from T = 1000.5 s, output time T + t is true time T + t.
    constexpr double s_Start = 1000.5;
    ExpectSignals(reader, s_Start, [](double i_Output) { return s_Start + i_Output; });
    EXPECT_EQ(reader.TimeMapOrigin(), ETimeMapOrigin::EBeacons);
}
} // namespace
