// Regions of interest of a session and the consolidated ranges they form.
// Plain values; any thread, no locking of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace IMU
{
    // A labelled interval of the session's time line, in microseconds.
    struct ROI
    {
        std::int64_t Start = 0;
        std::int64_t End = 0;
        std::string Label;

        // True when Start or End is non-zero: an output limited to this region.
        bool IsSet() const { return Start != 0 || End != 0; }

        bool operator==(ROI const&) const = default;
    };

    // A range of overlapping regions: its extent (labelled by its first member)
    // and the member regions lying in it.
    struct ROIRange
    {
        ROI m_Range;
        std::vector<ROI> m_ROIs;

        // Extent 0, 0 with an empty label; no members.
        ROIRange() = default;
        // Extent (label included) equal to the region; the region is not made a member.
        explicit ROIRange(ROI const& i_rROI) : m_Range(i_rROI) {}

        std::int64_t RangeStart() const { return m_Range.Start; }
        std::int64_t RangeEnd() const { return m_Range.End; }
        // Change one end of the extent; its label stays.
        void SetRangeStart(std::int64_t i_Start) { m_Range.Start = i_Start; }
        void SetRangeEnd(std::int64_t i_End) { m_Range.End = i_End; }
        // Appends a copy of the region to the members.
        void AddROI(ROI const& i_rROI) { m_ROIs.push_back(i_rROI); }

        bool operator==(ROIRange const&) const = default;
    };
}
