// The aligned writers of a download: with the full trial one writer over the whole (trimmed) recordings, else with
// regions one writer per consolidated range of regions. Pure construction: any thread.
#pragma once

#include "src/ImuUsbDownloader/AlignedDataWriter.h"
#include "src/ImuUsbDownloader/ImuRoi.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace IMU
{
    // Creates the aligned writers of the session for the aligned outputs, with the serials of every recording the
    // request named, in order. i_rRanges are the session's consolidated region ranges (used without the full
    // trial). The writers share one copy of the session, whose aligned ranges are the ones they cover:
    // - with the full trial: one range holding every region; the common range is computed from the records when
    //   no recording is trimmed, else it is the common part of the trimmed recordings' trims (an end of 0 at the
    //   recording's end);
    // - else with regions: the consolidated ranges, one writer per range over the range's extent and its regions;
    // - else none.
    std::vector<std::shared_ptr<AlignedDataWriter>> CreateAlignedSessionDownloaders(
        ImuSessionDownloader::PostalServicePtr const& i_rpPostalService, ImuSession const& i_rSession,
        std::vector<std::uint32_t> const& i_rSerials, AlignedDataWriter::OutputConfigs const& i_rOutputs,
        std::vector<ROIRange> const& i_rRanges);
}
