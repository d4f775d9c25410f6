#include "HardwareSupport/Olvarin/KestrixDownload/DownloadResampling.h"

#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataWriter.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/PiecewiseLinearFunction.h"
#include "HardwareSupport/Olvarin/KestrixDownload/R1KDataWriter.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <memory>

namespace KestrixDownload
{
namespace
{
constexpr char s_SourceFamily[] = "Nexil:Kestrix:1.0.0";

// The output file of either kind behind one face: whether it opened, samples, the close and the first failure.
class VOutputFile : public IKestrixDataWriter
{
public:
    VOutputFile(VDownloadArguments const& i_rArguments, ZEL::IBitFlags<ZEL::EKestrixOutput> i_Outputs,
                ZEL::ITick<135000000> i_SamplePeriod)
    {
        std::string const path = i_rArguments.m_OutputPath.string();
        if (i_rArguments.m_OutputType == EDownloadOutputType::ECSV)
            m_pCSV = std::make_unique<VCSVDataWriter>(path);
        else
            m_pR1K = std::make_unique<VR1KDataWriter>(
                path, std::string(s_SourceFamily) + ":" + i_rArguments.m_CaptureRecord.m_SerialNumber, s_SourceFamily,
                i_Outputs, i_rArguments.m_Period, i_SamplePeriod, 1);
    }

    bool IsOpen() const { return m_pCSV ? m_pCSV->IsOpen() : m_pR1K->IsOpen(); }
    // Why the file is not open: FileNotOpen, or DiskFull when a full disk failed its creation.
    ZEL::IResult OpenFailure() const
    {
        ZEL::IResult const result = m_pCSV ? m_pCSV->Result() : m_pR1K->Result();
        return result == ZEL::Result::DiskFull ? result : ZEL::Result::FileNotOpen;
    }
    TUInt64 SampleCount() const { return m_SampleCount; }
    // A sample was refused: the file could not be written.
    bool Refused() const { return m_bRefused; }

    ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override
    {
        return m_pCSV ? m_pCSV->OutputFlags() : m_pR1K->OutputFlags();
    }
    bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample const& i_rSample) override
    {
        bool const bWritten = m_pCSV ? m_pCSV->WriteSample(i_rOutputs, i_rSample)
                                     : m_pR1K->WriteSample(i_rOutputs, i_rSample);
        m_SampleCount += bWritten ? 1 : 0;
        m_bRefused = m_bRefused || !bWritten;
        return bWritten;
    }
    // Closes the file: Ok, or the writer's first failure.
    ZEL::IResult Close()
    {
        if (m_pCSV)
            return m_pCSV->Close() ? ZEL::Result::Ok : m_pCSV->Result();
        if (m_pR1K->Close())
            return ZEL::Result::Ok;
        return m_pR1K->Result() ? ZEL::Result::FileIOFailure : m_pR1K->Result();
    }
    // The failure of a refused sample: the writer's own (a failed frame of the R1K writer).
    ZEL::IResult WriteFailure() const
    {
        ZEL::IResult const result = m_pCSV ? m_pCSV->Result() : m_pR1K->Result();
        return result ? ZEL::Result::FileIOFailure : result;
    }

private:
    std::unique_ptr<VCSVDataWriter> m_pCSV;
    std::unique_ptr<VR1KDataWriter> m_pR1K;
    TUInt64 m_SampleCount = 0;
    bool m_bRefused = false;
};

// The map's value at x (the map has at least two points).
double MapAt(TKestrixTimeMap const& i_rMap, double i_X)
{
    VPiecewiseLinearFunction<TKestrixTimeMap::const_iterator> function(i_rMap.begin(), i_rMap.end());
    function.MoveToNextValue(i_X);
    return function.Value();
}

} // namespace

ZEL::IResult ResampleDownload(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                              VDownloadArguments const& i_rArguments)
{
    ZEL::ITick<16000000> const earliestTick = i_rTransfer.EarliestStartTick();
    ZEL::ITick<16000000> const latestTick = i_rTransfer.LatestEndTick();
    if (!(earliestTick < latestTick))
        return ZEL::Result::NotFound; // no sample record came

    ZEL::IKestrixCaptureRecord const& record = i_rArguments.m_CaptureRecord;
    bool const bRange = !record.IsWholeSession();
    bool const bBeaconRange = bRange && record.m_RangeKind == ZEL::KESTRIX_RANGE_KIND_HARD_SYNC;
    auto const [startTick, endTick] = DownloadRangeTicks(record);
    double const earliest = earliestTick.ToSeconds();
    double const rangeStart = startTick.ToSeconds();
    // The sensor time at which the output starts, unless it lies before the earliest sample.
    double const anchor = bRange ? rangeStart : earliest;
    TKestrixTimeMap waypointMap;
    if (!bBeaconRange)
    {
        TDriftRatioWaypoints waypoints = i_rArguments.m_DriftRatioWaypoints;
        if (waypoints.empty())
            waypoints = {{0.0, 1.0}, {1.0, 1.0}};
        double const end = bRange ? endTick.ToSeconds() : latestTick.ToSeconds();
        BuildTimeMapFromDriftWaypoints(waypointMap, anchor, 0.0, (end - anchor) * waypoints.back().second, waypoints);
    }

    boost::filesystem::path const& path = i_rArguments.m_OutputPath;
    boost::system::error_code error;
    bool const bExisted = boost::filesystem::exists(boost::filesystem::symlink_status(path, error));
    bool bOpened = false;
    // Whatever stops the resampling, a failed output goes below.
    ZEL::IResult const result = ResultCatchingExceptions("Resampling a download", [&]() -> ZEL::IResult {
        VSessionCacheDataReader reader(i_rTransfer, std::move(waypointMap));
        ZEL::ITick<135000000> const samplePeriod = i_rTransfer.MergedOutputPeriod();
        VKestrixResample::TWriters writers;
        writers.push_back(std::make_unique<VOutputFile>(i_rArguments, reader.OutputFlags(), samplePeriod));
        VOutputFile& output = static_cast<VOutputFile&>(*writers.front());
        bOpened = output.IsOpen();
        if (!bOpened)
            return output.OpenFailure();
        ZEL::IResult written = ZEL::Result::Ok;
        VKestrixResample resample(reader, writers, reader.OutputFlags() & output.OutputFlags());
        TKestrixTimeMap const& map = resample.TimeMap();
        if (map.size() >= 2)
        {
            double const requested = bBeaconRange ? rangeStart : MapAt(map, anchor);
            resample.Resample(samplePeriod, std::max(requested, MapAt(map, earliest)));
            if (output.Refused())
                written = output.WriteFailure();
        }
        ZEL::IResult const closed = output.Close();
        if (written && !closed)
            written = closed;
        if (written && output.SampleCount() == 0)
            written = ZEL::Result::NotFound;
        return written;
    });
    // A failed output goes: a file this made, or a file it wrote into; never what stood there untouched.
    if (!result && (!bExisted || (bOpened && boost::filesystem::is_regular_file(
                                                 boost::filesystem::symlink_status(path, error)))))
        boost::filesystem::remove(path, error);
    return result;
}
} // namespace KestrixDownload
