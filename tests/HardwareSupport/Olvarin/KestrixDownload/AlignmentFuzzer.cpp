// Fuzzes time alignment: the input holds hard-sync beacon entries and the timing records of the three time
// groups, which go through the beacon time map (the identity when it builds none), the retimers and the
// resampler to a writer that counts and checks what it gets. Nothing may crash, hang or produce a non-finite
// value from finite ramps.
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "ResampleTestSupport.h"
#include "tests/HardwareSupport/Olvarin/KestrixCommon/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
using namespace KestrixDownloadTest;

constexpr std::size_t s_SamplesPerOutput = 300;
constexpr std::size_t s_MostOutputSamples = 20000;

// Takes values from the front of the input; zeros once it runs out.
class VInput
{
public:
    VInput(std::uint8_t const* i_pData, std::size_t i_Size) : m_pData(i_pData), m_Size(i_Size) {}
    template <typename TValue>
    TValue Take()
    {
        TValue value{};
        std::size_t const count = std::min(sizeof(TValue), m_Size);
        if (count == 0)
            return value; // the input may be empty, its address null
        std::memcpy(&value, m_pData, count);
        m_pData += count;
        m_Size -= count;
        return value;
    }

private:
    std::uint8_t const* m_pData;
    std::size_t m_Size;
};

// Counts the samples and refuses once there are enough; every value must be finite.
class VCheckingWriter : public KestrixDownload::IKestrixDataWriter
{
public:
    TFlags OutputFlags() const override { return TFlags(std::uint8_t(0xFF)); }
    bool WriteSample(TFlags const& i_rOutputs, VKestrixSample const& i_rSample) override
    {
        i_rOutputs.ForEachFlag([&](EKestrixOutput i_Output) {
            for (float value : i_rSample.Vector(i_Output))
                KestrixCommonFuzz::Require(std::isfinite(value));
        });
        return ++m_Count < s_MostOutputSamples;
    }
    std::size_t m_Count = 0;
};

class VFuzzReader : public VMemoryReader
{
public:
    void FillTimeMap(TKestrixTimeMap& o_rTimeMap) override
    {
        if (!KestrixDownload::BuildTimeMapFromBeaconFrameTimes(o_rTimeMap, m_Beacons, 25))
            o_rTimeMap = {{0.0, 0.0}, {1.0, 1.0}};
        for (auto const& point : o_rTimeMap)
            KestrixCommonFuzz::Require(std::isfinite(point.second));
    }
    std::vector<ZEL::IKestrixHardSyncTimeEntry> m_Beacons;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
    KestrixCommonFuzz::SilenceChecks();
    VInput input(i_pData, i_Size);
    // Accelerometer, magnetometer and high-g outputs, as the first byte selects them.
    TFlags const flags(static_cast<std::uint8_t>(input.Take<std::uint8_t>() & 0xA1));
    VFuzzReader reader;
    for (EKestrixOutput output : {EKestrixOutput::EAccelerometer, EKestrixOutput::EMagnetometer,
                                  EKestrixOutput::EHighGAccelerometer})
        reader.AddRamp(output, s_SamplesPerOutput);

    std::size_t const beacons = input.Take<std::uint8_t>();
    for (std::size_t i = 0; i < beacons; ++i)
    {
        TInt32 const frame = input.Take<TInt32>();
        reader.m_Beacons.push_back({frame, ZEL::ITick<16000000>(input.Take<std::int64_t>())});
    }
    for (ZEL::EKestrixTimeSource source : {ZEL::EKestrixTimeSource::ELowG, ZEL::EKestrixTimeSource::EMagnetometer,
                                           ZEL::EKestrixTimeSource::EHighG})
    {
        std::size_t const records = input.Take<std::uint8_t>() % 32;
        for (std::size_t i = 0; i < records; ++i)
        {
            TUInt32 const index = input.Take<std::uint16_t>() % 512;
            reader.m_Records[source].push_back({index, ZEL::ITick<16000000>(input.Take<std::int32_t>())});
        }
    }
    ZEL::ITick135MHz const period(input.Take<std::int32_t>());
    double const start = input.Take<std::int16_t>() / 100.0;

    KestrixDownload::VKestrixResample::TWriters writers;
    writers.push_back(std::make_unique<VCheckingWriter>());
    KestrixDownload::VKestrixResample resample(reader, writers, flags);
    resample.Resample(period, start);
    return 0;
}
