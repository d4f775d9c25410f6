// A download request checked whole before anything is planned or written, and its time ranges (trims and regions)
// clipped to the recordings' spans that the sensors' session lists gave. Only comparisons touch the times, so no
// value of a request can overflow here or in the items planned from the result. Pure functions; any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "src/ImuUsbDownloader/DownloadConfig.h"
#include "src/ImuUsbDownloader/ImuSession.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace IMU
{
    // The most outputs one request names.
    inline constexpr std::size_t s_MaxDownloadOutputs = 16;
    // The fastest output rate accepted, in Hz: ten times the sensors' fastest stream, and a bound on the rows a
    // time-aligned output writes per second of recording.
    inline constexpr std::int32_t s_MaxOutputRateHz = 10000;
    // The most CSV outputs of regions one request makes, one per CSV output, region and sensor: each holds a file
    // per stream of its sensor, open (with its buffers) while its region's records arrive, and overlapping
    // regions receive theirs at once. This bounds the files and memory a request can keep in use.
    inline constexpr std::size_t s_MaxRegionOutputs = 256;

    // Checks the request and clips the session for it, in place. The session keeps its Available recordings
    // only. Ok, or InvalidSettings with o_rProblem naming what is refused (the session then half clipped):
    // - more outputs than s_MaxDownloadOutputs, an output directory that is not absolute, a rate above
    //   s_MaxOutputRateHz;
    // - an output text (directory, patterns) holding a NUL; a file-name pattern that its type's writers use
    //   holding a token they do not fill, a lone brace or a "/", or naming no file ("", ".", ".."); a region
    //   subdirectory, where regions are written, holding a token other than the region tokens or leaving the
    //   directory; with several Available recordings, an "alignedcsv" pattern without {SENSOR};
    // - with whole-trial export (an "imu" output forces it): a trim ending before it starts (an end of 0 trims
    //   to the recording's end). Each trim is clipped to its recording's span, and a recording whose trim
    //   overlaps none of its span is dropped; none left is refused; with an aligned output ("alignedcsv" or
    //   "r1k"), trims that share no span of time (CommonTrim) are refused;
    // - with region export: more than s_MaxSessionRegions regions or s_MaxRegionOutputs CSV outputs of regions,
    //   a region ending before it starts or one overlapping no recording. Each region is clipped to the span from the earliest recording start to the
    //   latest recording end.
    // Without an Available recording the ranges are left as they are (the download finds nothing to fetch).
    ZEL::IResult CheckAndClipDownload(ImuSession& io_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                      std::string& o_rProblem);
}
