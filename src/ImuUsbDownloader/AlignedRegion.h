// IMU::AlignedRegion: the part of the aligned time line one output file of the aligned writer keeps, in
// microseconds from the time line's start (the full trial's file keeps the whole line). A plain value: any thread.
#pragma once

namespace IMU
{
    struct AlignedRegion
    {
        double m_StartMicrosecs = 0.0;
        double m_EndMicrosecs = 0.0;

        // True when a sample at this time lies outside the region.
        bool Excludes(double i_TimeMicrosecs) const
        {
            return i_TimeMicrosecs < m_StartMicrosecs || i_TimeMicrosecs > m_EndMicrosecs;
        }
    };
}
