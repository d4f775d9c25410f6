// Doubles of the sample source and sink for the resampler's tests: a source of ramps held in memory, and a
// sink that records what it is given and can refuse.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataWriter.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTimeSource.h"

#include <cmath>

#include <map>
#include <optional>
#include <vector>

namespace KestrixDownloadTest
{
using KestrixDownload::TKestrixTimeMap;
using KestrixDownload::TKestrixTimeRecords;
using KestrixDownload::VKestrixSample;
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;
using ZEL::EKestrixOutput;

// Output values given in order; the time records of each time source; the time map it fills.
class VMemoryReader : public KestrixDownload::IKestrixDataReader
{
public:
    // Vector output i_Output with values (v, 0, 0) for v = 0 .. i_Count - 1.
    void AddRamp(EKestrixOutput i_Output, std::size_t i_Count)
    {
        std::vector<VKestrixSample>& values = m_Values[i_Output];
        for (std::size_t i = 0; i < i_Count; ++i)
        {
            VKestrixSample sample;
            sample.SetVector(i_Output, {static_cast<float>(i), 0.0f, 0.0f});
            values.push_back(sample);
        }
    }
    void AddValues(EKestrixOutput i_Output, std::vector<VKestrixSample> i_Values) { m_Values[i_Output] = i_Values; }

    TFlags OutputFlags() const override
    {
        TFlags flags;
        for (auto const& entry : m_Values)
            flags |= entry.first;
        return flags;
    }
    void FillTimeMap(TKestrixTimeMap& o_rTimeMap) override { o_rTimeMap = m_TimeMap; }
    TKestrixTimeRecords const& TimeRecords(TFlags const& i_rOutputs) override
    {
        std::optional<ZEL::EKestrixTimeSource> source;
        i_rOutputs.ForEachFlag([&](EKestrixOutput i_Output) { source = ZEL::KestrixOutputTimeSource(i_Output); });
        return source ? m_Records[*source] : m_Records[ZEL::EKestrixTimeSource::EHardSync];
    }
    bool UpdateSample(TFlags const& i_rOutputs, VKestrixSample& o_rSample) override
    {
        bool ok = true;
        i_rOutputs.ForEachFlag([&](EKestrixOutput i_Output) {
            std::size_t& next = m_Next[i_Output];
            auto const found = m_Values.find(i_Output);
            if (!ok || found == m_Values.end() || next >= found->second.size())
            {
                ok = false;
                return;
            }
            VKestrixSample const& value = found->second[next++];
            if (ZEL::KESTRIX_QUATERNION_OUTPUTS.IsSet(i_Output))
                o_rSample.SetQuaternion(i_Output, value.Quaternion(i_Output));
            else
                o_rSample.SetVector(i_Output, value.Vector(i_Output));
        });
        return ok;
    }

    TKestrixTimeMap m_TimeMap{{0.0, 0.0}, {1.0, 1.0}};
    std::map<ZEL::EKestrixTimeSource, TKestrixTimeRecords> m_Records;

private:
    std::map<EKestrixOutput, std::vector<VKestrixSample>> m_Values;
    std::map<EKestrixOutput, std::size_t> m_Next;
};

// A timing record at i_Seconds of the sensor clock.
inline KestrixDownload::TKestrixTimeRecord Record(TUInt32 i_Index, double i_Seconds)
{
    return {i_Index, ZEL::ITick<16000000>(std::llround(i_Seconds * 16000000.0))};
}

// Keeps every sample; refuses the one numbered m_RefuseAt (counted from 0) and every later one.
class VRecordingWriter : public KestrixDownload::IKestrixDataWriter
{
public:
    TFlags OutputFlags() const override { return TFlags(std::uint8_t(0xFF)); }
    bool WriteSample(TFlags const&, VKestrixSample const& i_rSample) override
    {
        m_Samples.push_back(i_rSample);
        return !m_RefuseAt || m_Samples.size() <= *m_RefuseAt;
    }
    std::vector<VKestrixSample> m_Samples;
    std::optional<std::size_t> m_RefuseAt;
};
} // namespace KestrixDownloadTest
