// ZEL::IKestrixCaptureRecord: one capture to download from a sensor: the sensor's serial number text, the stored
// session, and the time range of it wanted, in fractional counts of a period. A plain value: no synchronisation.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <string>

namespace ZEL
{
// The range kind whose start and end are looked up among the hard-sync beacon frames (25 Hz); any other kind
// looks them up on the sensor clock.
inline constexpr TUInt8 KESTRIX_RANGE_KIND_HARD_SYNC = 2;

struct IKestrixCaptureRecord
{
    // The whole session: an end of 0 or less, or not a number.
    bool IsWholeSession() const { return !(m_End > 0.0); }

    std::string m_SerialNumber;    // the sensor's serial number text
    IKestrixUuid m_Session{};      // the stored session
    ITick<135000000> m_Period{0};  // the unit of start and end
    TUInt8 m_RangeKind = 0;        // KESTRIX_RANGE_KIND_HARD_SYNC or another kind
    std::string m_Text;            // carried along, not used by the download
    double m_Start = 0.0;          // start of the range in periods
    double m_End = 0.0;            // end of the range in periods; see IsWholeSession
};
} // namespace ZEL
