#include "src/ImuUsbDownloader/AlignedSessionDownloaders.h"

#include "Core/DebugServices/Assert.h"
#include "src/ImuUsbDownloader/DownloadPlan.h"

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
            TTick16 earliest = TTick16::Max();
            TTick16 latest = TTick16::Min();
            ROIRange range;
            for (ROI const& rRegion : session.m_ROIs)
                range.AddROI(rRegion);
            bool bTrimmed = false;
            for (RecordingMetadata const& rRecording : session.m_Recordings)
            {
                if (!IsTrimmed(rRecording))
                    continue;
                // A trim end of 0 reaches the recording's end: the writer clips the range to the recordings.
                TTick16 const Start = SaturatedTick(rRecording.m_TrimStart);
                TTick16 const End = rRecording.m_TrimEnd == 0 ? TTick16::Max() : SaturatedTick(rRecording.m_TrimEnd);
                if (!bTrimmed)
                {
                    bTrimmed = true;
                    range.SetRangeStart(rRecording.m_TrimStart);
                    range.SetRangeEnd(rRecording.m_TrimEnd);
                    earliest = Start;
                    latest = End;
                    continue;
                }
                ASSERT_WARN(earliest == Start);
                ASSERT_WARN(latest == End);
            }
            session.m_AlignedRanges.push_back(range);
            writers.push_back(ZEL::MakeShared<AlignedDataWriter>(i_rpPostalService, session, earliest, latest,
                                                                 i_rOutputs, i_rSerials, session.m_ROIs));
            return writers;
        }
        if (!session.m_ExportByRegion)
            return writers;
        session.m_AlignedRanges = i_rRanges;
        for (ROIRange const& rRange : i_rRanges)
        {
            AlignedDataWriter::OutputConfigs outputs = i_rOutputs;
            for (auto& rEntry : outputs)
                rEntry.second.m_ROI = rRange.m_Range;
            writers.push_back(ZEL::MakeShared<AlignedDataWriter>(
                i_rpPostalService, session, SaturatedTick(rRange.RangeStart()), SaturatedTick(rRange.RangeEnd()),
                outputs, i_rSerials, rRange.m_ROIs));
        }
        return writers;
    }
}
