#include "src/ImuUsbDownloader/DownloadPlan.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "src/ImuUsbDownloader/ClockRange.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionDownloader.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace IMU
{
    namespace
    {
        // The index of the first range holding the time (both ends inclusive), or -1.
        std::int64_t FindRange(std::vector<ROIRange> const& i_rRanges, std::int64_t i_Time)
        {
            for (std::size_t Index = 0; Index < i_rRanges.size(); ++Index)
            {
                if (i_rRanges[Index].RangeStart() <= i_Time && i_rRanges[Index].RangeEnd() >= i_Time)
                {
                    return static_cast<std::int64_t>(Index);
                }
            }
            return -1;
        }

        std::shared_ptr<ImuDownloadItem> MakeItem(RecordingSpec const& i_rSpec, RecordingMetadata const& i_rRecording,
                                                  ClockRange const& i_rRange)
        {
            auto pItem = ZEL::MakeShared<ImuDownloadItem>(i_rSpec, i_rRange.Start(), i_rRange.StoredEnd());
            pItem->m_Label = i_rRecording.m_Label;
            return pItem;
        }
    }

    void FindConsolidatedRanges(std::vector<ROI> const& i_rROIs, std::vector<ROIRange>& o_rRanges)
    {
        for (ROI const& rRoi : i_rROIs)
        {
            std::int64_t const A = FindRange(o_rRanges, rRoi.Start);
            std::int64_t const B = FindRange(o_rRanges, rRoi.End);
            if (A < 0 && B < 0)
            {
                std::vector<std::size_t> Inside;
                for (std::size_t Index = 0; Index < o_rRanges.size(); ++Index)
                {
                    if (o_rRanges[Index].RangeStart() >= rRoi.Start && o_rRanges[Index].RangeEnd() <= rRoi.End)
                    {
                        Inside.push_back(Index);
                    }
                }
                if (Inside.empty())
                {
                    o_rRanges.emplace_back(rRoi);
                    continue;
                }
                o_rRanges[Inside.front()].SetRangeStart(rRoi.Start);
                o_rRanges[Inside.front()].SetRangeEnd(rRoi.End);
                for (auto It = Inside.rbegin(); It + 1 != Inside.rend(); ++It)
                {
                    o_rRanges.erase(o_rRanges.begin() + static_cast<std::ptrdiff_t>(*It));
                }
            }
            else if (A >= 0 && B < 0)
            {
                o_rRanges[static_cast<std::size_t>(A)].SetRangeEnd(rRoi.End);
            }
            else if (A < 0)
            {
                o_rRanges[static_cast<std::size_t>(B)].SetRangeStart(rRoi.Start);
            }
            else if (A != B)
            {
                ROIRange& rFirst = o_rRanges[static_cast<std::size_t>(A)];
                ROIRange const& rSecond = o_rRanges[static_cast<std::size_t>(B)];
                rFirst.SetRangeStart(std::min(rFirst.RangeStart(), rSecond.RangeStart()));
                rFirst.SetRangeEnd(std::max(rFirst.RangeEnd(), rSecond.RangeEnd()));
                o_rRanges.erase(o_rRanges.begin() + B);
            }
        }
        for (ROI const& rRoi : i_rROIs)
        {
            std::int64_t const Start = FindRange(o_rRanges, rRoi.Start);
            if (Start < 0)
            {
                continue;
            }
            ASSERT_WARN(Start == FindRange(o_rRanges, rRoi.End));
            o_rRanges[static_cast<std::size_t>(Start)].AddROI(rRoi);
        }
    }

    void CreateDownloadItems(ImuSession const& i_rSession,
                             std::function<RecordingSpec(RecordingMetadata const&)> const& i_rRecordingSpec,
                             std::vector<std::shared_ptr<ImuDownloadItem>>& o_rItems,
                             std::vector<ROIRange>& o_rRanges, bool i_bMargin)
    {
        if (i_rSession.m_ExportFullTrial)
        {
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
            {
                std::optional<ClockRange> const Trim = ClockRange::TrimOf(rRecording);
                ClockRange const Whole(0, std::nullopt);
                o_rItems.push_back(MakeItem(i_rRecordingSpec(rRecording), rRecording,
                                            !Trim ? Whole : i_bMargin ? Trim->WithFetchMargin() : *Trim));
            }
            return;
        }
        if (!i_rSession.m_ExportByRegion)
        {
            return;
        }
        FindConsolidatedRanges(i_rSession.m_ROIs, o_rRanges);
        for (ROIRange const& rRange : o_rRanges)
        {
            std::vector<std::shared_ptr<ImuDownloadItem>> const Items =
                CreateRangeItems(i_rSession, i_rRecordingSpec, rRange, i_bMargin);
            o_rItems.insert(o_rItems.end(), Items.begin(), Items.end());
        }
    }

    std::vector<std::shared_ptr<ImuDownloadItem>> CreateRangeItems(
        ImuSession const& i_rSession, std::function<RecordingSpec(RecordingMetadata const&)> const& i_rRecordingSpec,
        ROIRange const& i_rRange, bool i_bMargin)
    {
        std::vector<std::shared_ptr<ImuDownloadItem>> Items;
        ClockRange const Range(i_rRange.RangeStart(), i_rRange.RangeEnd());
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
        {
            // A range outside a recording has no record of it to look up.
            if (Range.Overlaps(ClockRange::SpanOf(rRecording)))
            {
                Items.push_back(
                    MakeItem(i_rRecordingSpec(rRecording), rRecording, i_bMargin ? Range.WithFetchMargin() : Range));
            }
        }
        return Items;
    }

    bool IsTrimmed(RecordingMetadata const& i_rRecording)
    {
        return ClockRange::TrimOf(i_rRecording).has_value();
    }

    bool AlignedItemsOfTheirOwn(ImuSession const& i_rSession)
    {
        return !i_rSession.m_ExportFullTrial ||
               std::any_of(i_rSession.m_Recordings.begin(), i_rSession.m_Recordings.end(), IsTrimmed);
    }

    void RegisterDownloadItems(ImuSession const& i_rSession,
                               std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems,
                               ImuSessionDownloader& io_rWriter, std::set<std::uint64_t>& io_rRegistered)
    {
        std::set<std::uint32_t> Serials;
        if (i_rSession.m_ExportFullTrial)
        {
            for (auto const& rpItem : i_rItems)
            {
                if (!Serials.insert(rpItem->GetSerialNumber()).second)
                {
                    ASSERT_WARN(!"Should not have 2 download items for the same sensor with exportFullTrial option");
                }
                io_rWriter.RegisterDownloadItem(rpItem);
                io_rRegistered.insert(rpItem->ID());
            }
            return;
        }
        if (!i_rSession.m_ExportByRegion)
        {
            return;
        }
        std::int64_t RoiStart = 0;
        std::int64_t RoiEnd = 0;
        io_rWriter.GetROI(RoiStart, RoiEnd);
        for (auto const& rpItem : i_rItems)
        {
            if (rpItem->m_StartMicrosecs > RoiStart || rpItem->m_EndMicrosecs < RoiEnd)
            {
                continue;
            }
            // Overlapping ranges may both hold the region: one item per sensor, or two streams would write the
            // same files.
            if (!Serials.insert(rpItem->GetSerialNumber()).second)
            {
                continue;
            }
            LOG_STREAM("DownloadManager", Debug) << "Writer (" << RoiStart << "-" << RoiEnd
                                                 << "): registering item: " << io_rWriter.GetItemId() << " ("
                                                 << rpItem->m_StartMicrosecs << "-" << rpItem->m_EndMicrosecs << ")";
            io_rWriter.RegisterDownloadItem(rpItem);
            io_rRegistered.insert(rpItem->ID());
        }
        ASSERT_WARN(!Serials.empty());
    }
}
