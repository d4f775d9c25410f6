/*
 * Turns a session and its output settings into aligned writers, by one of two exclusive routes.
 * With the full trial, a single writer covers the trimmed recordings' common range, or gets an
 * inverted tick pair that stands for "no range given". Without it, an export by region makes one
 * writer per consolidated range. Both routes fill the aligned ranges of a private session copy
 * before that copy is moved into shared, read-only use by the writers.
 */
#include "src/ImuUsbDownloader/AlignedSessionDownloaders.h"

#include "src/ImuUsbDownloader/ClockRange.h"

#include <limits>
#include <optional>
#include <utility>

namespace IMU
{
    std::vector<std::shared_ptr<AlignedDataWriter>> CreateAlignedSessionDownloaders(
        ImuSessionDownloader::PostalServicePtr const& i_rpPostalService, ImuSession const& i_rSession,
        std::vector<std::uint32_t> const& i_rSerials, AlignedDataWriter::OutputConfigs const& i_rOutputs,
        std::vector<ROIRange> const& i_rRanges)
    {
        using TTick16 = ZEL::ITick<16000000>;
        std::vector<std::shared_ptr<AlignedDataWriter>> writers;
        ImuSession session = i_rSession;
        session.m_AlignedRanges.clear();
        if (session.m_ExportFullTrial)
        {
            // Max() with Min() is the pair AlignedTimeLine recognises as "no range given", so it
            // must reach the writer unchanged when no recording is trimmed.
            TTick16 earliest = TTick16::Max();
            TTick16 latest = TTick16::Min();
            ROIRange range;
            for (ROI const& rRegion : session.m_ROIs)
                range.AddROI(rRegion);
            // The common range of the trimmed recordings (each open end at its recording's end, left open when
            // the list gave none: the writer clips the range to the records); computed from the records when none
            // is trimmed.
            if (std::optional<ClockRange> const Common = CommonTrim(session.m_Recordings))
            {
                range.SetRangeStart(Common->Start());
                range.SetRangeEnd(Common->End().value_or(std::numeric_limits<std::int64_t>::max()));
                earliest = Common->StartTick();
                latest = Common->EndTick();
            }
            session.m_AlignedRanges.push_back(range);
            // Copied out first because the next statement moves the session, and the order in
            // which call arguments are evaluated is unspecified.
            std::vector<ROI> const Regions = session.m_ROIs;
            writers.push_back(ZEL::MakeShared<AlignedDataWriter>(i_rpPostalService, SharedSession(std::move(session)),
                                                                 earliest, latest, i_rOutputs, i_rSerials, Regions));
            return writers;
        }
        if (!session.m_ExportByRegion)
            return writers;
        session.m_AlignedRanges = i_rRanges;
        // One copy for every range's writer.
        SharedSession const Shared(std::move(session));
        for (ROIRange const& rRange : i_rRanges)
        {
            ClockRange const Extent(rRange.RangeStart(), rRange.RangeEnd());
            AlignedDataWriter::OutputConfigs outputs = i_rOutputs;
            // Every output of this writer is limited to the range's whole extent. The configs are
            // copied per range, so the caller's settings stay untouched.
            for (auto& rEntry : outputs)
                rEntry.second.m_ROI = rRange.m_Range;
            writers.push_back(ZEL::MakeShared<AlignedDataWriter>(
                i_rpPostalService, Shared, Extent.StartTick(), Extent.EndTick(), outputs, i_rSerials, rRange.m_ROIs));
        }
        return writers;
    }
}
