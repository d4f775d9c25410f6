#include "src/ImuUsbDownloader/DownloadRequest.h"

#include "src/ImuUsbDownloader/ClockRange.h"

#include <boost/format.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

namespace IMU
{
    namespace
    {
        // A label as a message quotes it: cut, so that a request cannot make its answer large.
        std::string Quoted(std::string const& i_rLabel)
        {
            constexpr std::size_t s_MaxQuoted = 64;
            return "\"" + (i_rLabel.size() > s_MaxQuoted ? i_rLabel.substr(0, s_MaxQuoted) + "..." : i_rLabel) + "\"";
        }

        ZEL::IResult Refused(std::string& o_rProblem, std::string i_Problem)
        {
            o_rProblem = std::move(i_Problem);
            return ZEL::Result::InvalidSettings;
        }

        ZEL::IResult CheckOutputs(std::vector<DownloadConfig> const& i_rConfigs, std::string& o_rProblem)
        {
            if (i_rConfigs.size() > s_MaxDownloadOutputs)
                return Refused(o_rProblem, (boost::format("A download names at most %1% outputs, not %2%.") %
                                            s_MaxDownloadOutputs % i_rConfigs.size())
                                               .str());
            for (std::size_t Index = 0; Index < i_rConfigs.size(); ++Index)
            {
                if (!std::filesystem::path(i_rConfigs[Index].m_Directory).is_absolute())
                    return Refused(o_rProblem,
                                   (boost::format("The directory of output %1% is not an absolute path.") % (Index + 1))
                                       .str());
                if (i_rConfigs[Index].m_OutputRate > s_MaxOutputRateHz)
                    return Refused(o_rProblem, (boost::format("An output rate of %1% Hz is above the %2% Hz accepted.") %
                                                i_rConfigs[Index].m_OutputRate % s_MaxOutputRateHz)
                                                   .str());
            }
            return ZEL::Result::Ok;
        }

        ZEL::IResult ClipTrims(ImuSession& io_rSession, std::string& o_rProblem)
        {
            std::vector<RecordingMetadata> Kept;
            for (RecordingMetadata Recording : io_rSession.m_Recordings)
            {
                std::optional<ClockRange> const Trim = ClockRange::TrimOf(Recording);
                if (!Trim)
                {
                    Kept.push_back(std::move(Recording));
                    continue;
                }
                if (Trim->IsReversed())
                    return Refused(o_rProblem, (boost::format("The trim of sensor %1% ends before it starts.") %
                                                Recording.m_SerialNumber)
                                                   .str());
                if (auto const Clipped = Trim->ClippedTo(ClockRange::SpanOf(Recording)))
                {
                    Recording.m_TrimStart = Clipped->Start();
                    Recording.m_TrimEnd = Clipped->StoredEnd();
                    Kept.push_back(std::move(Recording));
                }
            }
            if (Kept.empty())
                return Refused(o_rProblem, "The trim lies outside every recording.");
            io_rSession.m_Recordings = std::move(Kept);
            return ZEL::Result::Ok;
        }

        // The aligned outputs of a trimmed trial cover the span every trim holds: refused when there is none,
        // naming the trim that starts last and the one that ends first.
        ZEL::IResult CheckCommonTrim(ImuSession const& i_rSession, std::string& o_rProblem)
        {
            std::optional<ClockRange> const Common = CommonTrim(i_rSession.m_Recordings);
            if (!Common || Common->HasDuration())
                return ZEL::Result::Ok;
            std::uint32_t StartsLast = 0;
            std::uint32_t EndsFirst = 0;
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
            {
                std::optional<ClockRange> const Trim = ClockRange::TrimWithin(rRecording);
                if (Trim && Trim->Start() == Common->Start())
                    StartsLast = rRecording.m_SerialNumber;
                if (Trim && Trim->End() == Common->End())
                    EndsFirst = rRecording.m_SerialNumber;
            }
            if (StartsLast == EndsFirst)
                return Refused(o_rProblem, (boost::format("The trim of sensor %1% holds no span of time: an aligned "
                                                          "output needs one.") %
                                            StartsLast)
                                               .str());
            return Refused(o_rProblem, (boost::format("The trims of sensors %1% and %2% share no span of time: an "
                                                      "aligned output needs one.") %
                                        StartsLast % EndsFirst)
                                           .str());
        }

        ZEL::IResult ClipRegions(ImuSession& io_rSession, std::size_t i_CsvOutputs, std::string& o_rProblem)
        {
            if (io_rSession.m_ROIs.size() > s_MaxSessionRegions)
                return Refused(o_rProblem, (boost::format("A download takes at most %1% regions, not %2%.") %
                                            s_MaxSessionRegions % io_rSession.m_ROIs.size())
                                               .str());
            std::size_t const RegionOutputs = i_CsvOutputs * io_rSession.m_ROIs.size() * io_rSession.m_Recordings.size();
            if (RegionOutputs > s_MaxRegionOutputs)
                return Refused(o_rProblem,
                               (boost::format("A download writes at most %1% CSV outputs of regions (CSV outputs "
                                              "times regions times sensors), not %2%.") %
                                s_MaxRegionOutputs % RegionOutputs)
                                   .str());
            std::vector<RecordingMetadata> const& rRecordings = io_rSession.m_Recordings;
            std::int64_t First = rRecordings.front().m_Start;
            std::int64_t Last = rRecordings.front().m_End;
            for (RecordingMetadata const& rRecording : rRecordings)
            {
                First = std::min(First, rRecording.m_Start);
                Last = std::max(Last, rRecording.m_End);
            }
            for (ROI& rRegion : io_rSession.m_ROIs)
            {
                if (rRegion.End < rRegion.Start)
                    return Refused(o_rProblem, "Region " + Quoted(rRegion.Label) + " ends before it starts.");
                bool const bOverlaps = std::any_of(rRecordings.begin(), rRecordings.end(), [&](auto const& i_rRecording) {
                    return ClockRange(rRegion.Start, rRegion.End).Overlaps(ClockRange::SpanOf(i_rRecording));
                });
                if (!bOverlaps)
                    return Refused(o_rProblem, "Region " + Quoted(rRegion.Label) + " lies outside every recording.");
                rRegion.Start = std::max(rRegion.Start, First);
                rRegion.End = std::min(rRegion.End, Last);
            }
            return ZEL::Result::Ok;
        }
    }

    ZEL::IResult CheckAndClipDownload(ImuSession& io_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                      std::string& o_rProblem)
    {
        if (ZEL::IResult const Checked = CheckOutputs(i_rConfigs, o_rProblem); !Checked)
            return Checked;
        std::erase_if(io_rSession.m_Recordings, [](RecordingMetadata const& i_rRecording) {
            return i_rRecording.m_Status != RecordingMetadata::RecordingStatus::Available;
        });
        if (io_rSession.m_Recordings.empty())
            return ZEL::Result::Ok;
        auto const Has = [&i_rConfigs](DownloadOutputType i_Type) {
            return std::any_of(i_rConfigs.begin(), i_rConfigs.end(), [i_Type](DownloadConfig const& i_rConfig) {
                return i_rConfig.m_Type == static_cast<std::int32_t>(i_Type);
            });
        };
        if (io_rSession.m_ExportFullTrial || Has(DownloadOutputType::Imu))
        {
            if (ZEL::IResult const Clipped = ClipTrims(io_rSession, o_rProblem); !Clipped)
                return Clipped;
            if (Has(DownloadOutputType::AlignedCsv) || Has(DownloadOutputType::R1k))
            {
                if (ZEL::IResult const Common = CheckCommonTrim(io_rSession, o_rProblem); !Common)
                    return Common;
            }
        }
        if (io_rSession.m_ExportByRegion)
        {
            auto const CsvOutputs = std::count_if(i_rConfigs.begin(), i_rConfigs.end(), [](DownloadConfig const& i_rConfig) {
                return i_rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::Csv);
            });
            return ClipRegions(io_rSession, static_cast<std::size_t>(CsvOutputs), o_rProblem);
        }
        return ZEL::Result::Ok;
    }
}
