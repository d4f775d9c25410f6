// ZEL::IKestrixHardSyncTimeEntry and ZEL::IKestrixHardSyncRecord: a hard-sync
// beacon event as the sensor stores it (28 bytes on the wire and in the
// hard-sync cache file). Plain values: no synchronisation.
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELTick.h"

#include <cstddef>
#include <cstdint>

namespace ZEL
{
// The rate of the hard-sync beacon frames whose numbers the entries carry.
inline constexpr std::uint32_t KESTRIX_BEACON_RATE_HZ = 25;

struct IKestrixHardSyncTimeEntry
{
    std::int32_t m_BeaconSyncFrameNumber = 0;
    ITick<16000000> m_BeaconDeliveryTime{0};
};

struct IKestrixHardSyncRecord : IKestrixHardSyncTimeEntry
{
    static constexpr std::size_t s_WireSize = 28;

    double m_DebugLocalPredictedTimeForBeaconSyncInSeconds = 0.0;
    double m_DebugPredictedPeriod = 0.0;
};

template <>
struct Introspection<IKestrixHardSyncTimeEntry>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("KestrixHardSyncTimeEntry", "Hard sync entry as stored on the device");
        io_rAdapter.AddMember("BeaconSyncFrameNumber", &IKestrixHardSyncTimeEntry::m_BeaconSyncFrameNumber,
                              "Incrementing beacon frames that will line up with the system times of the "
                              "corresponding output frames");
        io_rAdapter.AddMember("BeaconDeliveryTime", &IKestrixHardSyncTimeEntry::m_BeaconDeliveryTime,
                              "Sample clock time when beacon was received");
    }
};

template <>
struct Introspection<IKestrixHardSyncRecord>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.template SetBase<IKestrixHardSyncTimeEntry>();
        io_rAdapter.SetName("KestrixHardSyncRecord", "Hard sync entry - Full record includes debug info");
        io_rAdapter.AddMember("DebugLocalPredictedTimeForBeaconSyncInSeconds",
                              &IKestrixHardSyncRecord::m_DebugLocalPredictedTimeForBeaconSyncInSeconds, "");
        io_rAdapter.AddMember("DebugPredictedPeriod", &IKestrixHardSyncRecord::m_DebugPredictedPeriod, "");
    }
};
} // namespace ZEL
