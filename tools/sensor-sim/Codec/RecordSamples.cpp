/*
 * Writes the sample data that follows a record header, appending to a writer the caller owns.
 * Everything is built from three-component vectors, whose element type sets the width: 6 bytes for
 * TVector16, 12 for TVector32. Low-g samples vary in size with the parts present, whereas both
 * quaternion forms fill 64 bytes.
 */
#include "tools/sensor-sim/Codec/RecordSamples.h"

#include "tools/sensor-sim/Codec/DevicePayloads.h"

namespace SensorSim
{
void AppendVector(VByteWriter& io_rWriter, TVector16 const& i_rVector)
{
    io_rWriter.Put(i_rVector[0]).Put(i_rVector[1]).Put(i_rVector[2]);
}

void AppendVector(VByteWriter& io_rWriter, TVector32 const& i_rVector)
{
    io_rWriter.Put(i_rVector[0]).Put(i_rVector[1]).Put(i_rVector[2]);
}

void AppendLowGSample(VByteWriter& io_rWriter, ILowGSample const& i_rSample)
{
    for (std::optional<TVector16> const* pPart : {&i_rSample.m_Accelerometer, &i_rSample.m_Gyroscope,
                                                  &i_rSample.m_Magnetometer})
    {
        // An absent part leaves no gap or marker: accelerometer and gyroscope alone take 12 bytes,
        // all three 18. A reader has to know from elsewhere which parts to expect.
        if (*pPart)
        {
            AppendVector(io_rWriter, **pPart);
        }
    }
}

void AppendQuaternionSample(VByteWriter& io_rWriter, IQuaternionSample const& i_rSample)
{
    // The leading value tells the reader which form follows, so it must agree with the two
    // m_Compass tests below.
    io_rWriter.Put(i_rSample.m_Compass ? QUATERNION_DATA_WITH_COMPASS : QUATERNION_DATA_WITHOUT_COMPASS);
    AppendVector(io_rWriter, i_rSample.m_Accelerometer);
    AppendVector(io_rWriter, i_rSample.m_Gyroscope);
    AppendVector(io_rWriter, i_rSample.m_GyroscopeBias);
    if (i_rSample.m_Compass)
    {
        AppendVector(io_rWriter, i_rSample.m_Compass->m_Magnetometer);
    }
    AppendVector(io_rWriter, i_rSample.m_Quaternion6);
    AppendVector(io_rWriter, i_rSample.m_Quaternion9);
    io_rWriter.Put(i_rSample.m_Accuracy);
    if (i_rSample.m_Compass)
    {
        AppendVector(io_rWriter, i_rSample.m_Compass->m_CalibratedMagnetometer);
    }
    else
    {
        // Makes up for both absent compass vectors, 6 + 12 = 18 bytes, so that this form also
        // reaches 64. The raw magnetometer's 6 bytes are missing further up, so the quaternions
        // start 6 bytes earlier than in the compass form.
        std::array<std::byte, 18> const Padding{};
        io_rWriter.PutBytes(Padding.data(), Padding.size());
    }
}

void AppendHardSyncPayload(VByteWriter& io_rWriter, std::vector<ZEL::IKestrixHardSyncRecord> const& i_rEvents)
{
    // front() needs an event, so an empty list is written as frame 0 and count 0, 8 bytes in all.
    // Two events give 8 + 2 x 28 = 64 bytes.
    io_rWriter.Put(i_rEvents.empty() ? std::int32_t(0) : i_rEvents.front().m_BeaconSyncFrameNumber);
    io_rWriter.Put(static_cast<std::int32_t>(i_rEvents.size()));
    for (ZEL::IKestrixHardSyncRecord const& rEvent : i_rEvents)
    {
        AppendHardSyncEvent(io_rWriter, rEvent);
    }
}
} // namespace SensorSim
