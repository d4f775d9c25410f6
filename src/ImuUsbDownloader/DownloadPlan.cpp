/*
 * Decides what is fetched for a session and which items a writer receives. CreateDownloadItems
 * either makes an item per recording or merges the regions with FindConsolidatedRanges and lets
 * CreateRangeItems make the items of the ranges. RegisterDownloadItems then hands such items to a
 * writer, matching them by time range and serial number for region export. Whole-trial export
 * takes precedence over region export in both, so the two calls need the same session settings.
 */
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
        std::shared_ptr<ImuDownloadItem> MakeItem(RecordingSpec const& i_rSpec, RecordingMetadata const& i_rRecording,
                                                  ClockRange const& i_rRange, ItemNumbers& io_rNumbers)
        {
            auto pItem = ZEL::MakeShared<ImuDownloadItem>(i_rSpec, i_rRange.Start(), i_rRange.StoredEnd(), io_rNumbers);
            pItem->m_Label = i_rRecording.m_Label;
            return pItem;
        }
    }

    // For example, regions 10-20, 50-60, 15-30 and 30-40 are visited as 10-20, 15-30, 30-40,
    // 50-60. The second and third start no later than the end so far, 20 and then 30, and join; 50
    // is past 40 and opens a new group. The result is 10-40 and 50-60.
    void FindConsolidatedRanges(std::vector<ROI> const& i_rROIs, std::vector<ROIRange>& o_rRanges)
    {
        // The regions by start (in the order given on a tie), merged while the next starts within the range so far.
        std::vector<std::size_t> Order;
        // Indices are kept rather than regions, because the order given is needed again after the
        // merge.
        for (std::size_t Index = 0; Index < i_rROIs.size(); ++Index)
        {
            if (i_rROIs[Index].Start <= i_rROIs[Index].End)
                Order.push_back(Index);
        }
        std::stable_sort(Order.begin(), Order.end(), [&i_rROIs](std::size_t i_Left, std::size_t i_Right) {
            return i_rROIs[i_Left].Start < i_rROIs[i_Right].Start;
        });
        std::vector<std::vector<std::size_t>> Groups;
        std::int64_t GroupEnd = 0;
        for (std::size_t const Index : Order)
        {
            // The starting value of GroupEnd is never compared, because an empty Groups opens the
            // first group.
            if (Groups.empty() || i_rROIs[Index].Start > GroupEnd)
            {
                Groups.emplace_back();
                GroupEnd = i_rROIs[Index].End;
            }
            Groups.back().push_back(Index);
            // A region can end before an earlier one does: after 10-50, the region 20-30 leaves
            // the end at 50.
            GroupEnd = std::max(GroupEnd, i_rROIs[Index].End);
        }
        // Each group's members in the order given; the groups in the order of their first members.
        for (std::vector<std::size_t>& rGroup : Groups)
            std::sort(rGroup.begin(), rGroup.end());
        // Vectors compare by their first elements, and no index is in two groups, so the first
        // members alone settle the order.
        std::sort(Groups.begin(), Groups.end());
        for (std::vector<std::size_t> const& rGroup : Groups)
        {
            ROIRange Range(i_rROIs[rGroup.front()]);
            for (std::size_t const Index : rGroup)
            {
                Range.SetRangeStart(std::min(Range.RangeStart(), i_rROIs[Index].Start));
                Range.SetRangeEnd(std::max(Range.RangeEnd(), i_rROIs[Index].End));
                Range.AddROI(i_rROIs[Index]);
            }
            o_rRanges.push_back(std::move(Range));
        }
    }

    void CreateDownloadItems(ImuSession const& i_rSession,
                             std::function<RecordingSpec(RecordingMetadata const&)> const& i_rRecordingSpec,
                             ItemNumbers& io_rNumbers, std::vector<std::shared_ptr<ImuDownloadItem>>& o_rItems,
                             std::vector<ROIRange>& o_rRanges, bool i_bMargin)
    {
        if (i_rSession.m_ExportFullTrial)
        {
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
            {
                std::optional<ClockRange> const Trim = ClockRange::TrimOf(rRecording);
                ClockRange const Whole(0, std::nullopt);
                // A recording without a trim is fetched from 0 with an open end, so the margin
                // applies to trimmed ones alone.
                o_rItems.push_back(MakeItem(i_rRecordingSpec(rRecording), rRecording,
                                            !Trim ? Whole : i_bMargin ? Trim->WithFetchMargin() : *Trim, io_rNumbers));
            }
            return;
        }
        if (!i_rSession.m_ExportByRegion)
        {
            return;
        }
        FindConsolidatedRanges(i_rSession.m_ROIs, o_rRanges);
        // Walks all of o_rRanges, so ranges the caller left in it would get items as well.
        for (ROIRange const& rRange : o_rRanges)
        {
            std::vector<std::shared_ptr<ImuDownloadItem>> const Items =
                CreateRangeItems(i_rSession, i_rRecordingSpec, io_rNumbers, rRange, i_bMargin);
            o_rItems.insert(o_rItems.end(), Items.begin(), Items.end());
        }
    }

    std::vector<std::shared_ptr<ImuDownloadItem>> CreateRangeItems(
        ImuSession const& i_rSession, std::function<RecordingSpec(RecordingMetadata const&)> const& i_rRecordingSpec,
        ItemNumbers& io_rNumbers, ROIRange const& i_rRange, bool i_bMargin)
    {
        std::vector<std::shared_ptr<ImuDownloadItem>> Items;
        ClockRange const Range(i_rRange.RangeStart(), i_rRange.RangeEnd());
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
        {
            // A range outside a recording has no record of it to look up.
            if (Range.Overlaps(ClockRange::SpanOf(rRecording)))
            {
                // The overlap is tested on the plain range and the margin added afterwards, so a
                // recording that just the margin reaches gets no item.
                Items.push_back(MakeItem(i_rRecordingSpec(rRecording), rRecording,
                                         i_bMargin ? Range.WithFetchMargin() : Range, io_rNumbers));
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
        // False only for a whole trial without trims, where CreateDownloadItems makes the same
        // ranges with and without the margin, so separate items would fetch nothing different.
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
                    // This warns and goes on: the second item is registered too.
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
            // The item must hold the whole region: for 12-18 an item of 10-40 fits and one of
            // 50-60 does not. The test comes before the serial is recorded, or an item that does
            // not fit would block a later one of the same sensor.
            if (rpItem->m_StartMicrosecs > RoiStart || rpItem->m_EndMicrosecs < RoiEnd)
            {
                continue;
            }
            // One item per sensor, or two streams would write the same files.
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
        // Warns when no item held the region, in which case this writer got none.
        ASSERT_WARN(!Serials.empty());
    }
}
