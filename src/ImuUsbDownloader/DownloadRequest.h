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

    // A text as a refusal message quotes it: in double quotes, cut after at most i_MaxBytes (never inside a UTF-8
    // character) and then followed by "...", so that a request cannot make its answer large.
    std::string QuotedForMessage(std::string const& i_rText, std::size_t i_MaxBytes);

    // Whether the request's output at i_Index is written: every output but an "alignedcsv" or "r1k" one that a
    // later output of its type replaces (the last of each time-aligned type counts).
    bool OutputCounts(std::vector<DownloadConfig> const& i_rConfigs, std::size_t i_Index);

    // Checks the request and clips the session for it, in place. The session keeps its Available recordings
    // only. Ok, or InvalidSettings with o_rProblem naming what is refused (the session then half clipped):
    // - more outputs than s_MaxDownloadOutputs, a rate above s_MaxOutputRateHz, a text of any output (directory,
    //   patterns, used or not) holding a NUL;
    // - of the outputs that count (OutputCounts): a directory that is not absolute; a file-name pattern that its
    //   type's writers use holding a token they do not fill, a lone brace or a "/", or naming no file ("", ".",
    //   ".."); a region subdirectory, where regions are written, holding a token other than the region tokens or
    //   leaving the directory; with several Available recordings, an "alignedcsv" pattern without {SENSOR};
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
