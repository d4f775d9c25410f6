// How a download request becomes work: the consolidation of regions of interest into ranges, the download items
// of a session, and which items each writer takes. Pure functions over their arguments; any thread.
#pragma once

#include "src/ImuUsbDownloader/ImuRoi.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/RecordingSpec.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace IMU
{
    class ImuDownloadItem;
    class ImuSessionDownloader;
    class ItemNumbers;

    // Merges the regions into ranges by the ordinary interval merge: regions sharing an instant (both ends
    // inclusive), directly or through others, form one range spanning them all, so the ranges are disjoint and
    // each region lies whole in exactly one. A range's members are its regions in the order given; it is labelled
    // by its first member, and the ranges follow the order of their first members. A region ending before it
    // starts (which the request's check refuses) takes no part.
    void FindConsolidatedRanges(std::vector<ROI> const& i_rROIs, std::vector<ROIRange>& o_rRanges);

    // The items of the session: with whole-trial export one per recording (trimmed when it has a trim); else,
    // with region export, the items of each consolidated range (CreateRangeItems), range by range; else none.
    // i_rRecordingSpec describes a recording's stored session on its sensor. With i_bMargin every item with a
    // range (a region's, or a trimmed recording's) fetches it with ClockRange::WithFetchMargin. The items take
    // their numbers from io_rNumbers, in the order listed.
    void CreateDownloadItems(ImuSession const& i_rSession,
                             std::function<RecordingSpec(RecordingMetadata const&)> const& i_rRecordingSpec,
                             ItemNumbers& io_rNumbers, std::vector<std::shared_ptr<ImuDownloadItem>>& o_rItems,
                             std::vector<ROIRange>& o_rRanges, bool i_bMargin = false);

    // The items of one consolidated range: one per recording whose span the range overlaps, in recording order.
    std::vector<std::shared_ptr<ImuDownloadItem>> CreateRangeItems(
        ImuSession const& i_rSession, std::function<RecordingSpec(RecordingMetadata const&)> const& i_rRecordingSpec,
        ItemNumbers& io_rNumbers, ROIRange const& i_rRange, bool i_bMargin = false);

    // The recording is trimmed at either end.
    bool IsTrimmed(RecordingMetadata const& i_rRecording);
    // The aligned writers need items of their own, fetched with the margin: they export regions, or a trimmed
    // recording.
    bool AlignedItemsOfTheirOwn(ImuSession const& i_rSession);

    // Registers the writer's items: with whole-trial export every item; with region export, per sensor, the first
    // item whose time range holds the writer's region. Adds the ids of the items registered to io_rRegistered.
    void RegisterDownloadItems(ImuSession const& i_rSession,
                               std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems,
                               ImuSessionDownloader& io_rWriter, std::set<std::uint64_t>& io_rRegistered);
}
