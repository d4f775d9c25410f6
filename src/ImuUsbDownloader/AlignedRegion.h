// IMU::AlignedRegion: the part of the aligned time line one output file of the aligned writer keeps, in
// microseconds from the time line's start. A plain value: any thread.
#pragma once

namespace IMU
{
    struct AlignedRegion
    {
        // False for the full trial: every sample is kept.
        bool m_bSet = false;
        double m_StartMicrosecs = 0.0;
        double m_EndMicrosecs = 0.0;

        // True when a sample at this time lies outside a set region (a region wholly before the time line's
        // start therefore keeps nothing).
        bool Excludes(double i_TimeMicrosecs) const
        {
            return m_bSet && (i_TimeMicrosecs < m_StartMicrosecs || i_TimeMicrosecs > m_EndMicrosecs);
        }
    };
}
