// IMU::AlignedDataWriter: the writer of a download's time-aligned outputs, aligned CSV files ("alignedcsv") and R1K
// files with a ".system" device description ("r1k"). While records arrive it only caches each item's records
// (CacheOnlyTransferSessionDataHandler); its post-processing maps every sensor onto one time line that starts at
// the sensors' common start (AlignedTimeLine), resamples every sensor to one rate and writes one file per output,
// sensor and region, and one description per region (AlignedExport, named by AlignedOutputPlan), all under
// temporary names (the base's Files()) until the job gives them their final names; a cancel stops every pass of
// the post-processing within a few thousand values read or rows written, and the caches and files go. One writer
// serves every sensor of a download and both aligned outputs.
// Threads: chunks, the closes and the post-processing run on the download job's service (ImuSessionDownloader);
// the cache handlers are touched nowhere else.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixDownload/CancelPoll.h"
#include "src/ImuUsbDownloader/AlignedOutputPlan.h"
#include "src/ImuUsbDownloader/CacheOnlyTransferSessionDataHandler.h"
#include "src/ImuUsbDownloader/ImuSessionDownloader.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IMU
{
    class AlignedTimeLine;
    struct AlignedSensor;

    class AlignedDataWriter : public ImuSessionDownloader
    {
    public:
        using OutputConfigs = AlignedOutputConfigs;
        using OutputPlan = AlignedOutputPlan;

        // The plan of the outputs for these sensors' serial texts (PlanAlignedOutputs).
        static ZEL::IResult PlanOutputs(OutputConfigs const& i_rConfigs, ImuSession const& i_rSession,
                                        std::vector<ROI> const& i_rRegions,
                                        std::vector<std::string> const& i_rSerialTexts, OutputPlan& o_rPlan)
        {
            return PlanAlignedOutputs(i_rConfigs, i_rSession, i_rRegions, i_rSerialTexts, o_rPlan);
        }

        // i_Earliest Max() with i_Latest Min(): the common range is computed from the cached records. Makes nothing
        // on disk: the output directory is made with the cache, when the first records arrive.
        AlignedDataWriter(PostalServicePtr i_pPostalService, SharedSession i_Session, ZEL::ITick<16000000> i_Earliest,
                          ZEL::ITick<16000000> i_Latest, OutputConfigs i_Configs, std::vector<std::uint32_t> i_Serials,
                          std::vector<ROI> i_Regions);
        // Removes the cache files and their directory.
        ~AlignedDataWriter() override;

        bool HasPostProcessingStep() const override { return true; }
        // Runs the alignment and sets the final status; on success publishes the session with its aligned range.
        // The cache files are removed afterwards, either way. A cancel ends it Cancelled, nothing written.
        void PostDownloadProcessing() override;
        // The first configuration's name for sensor "XXX" with the text "aligned".
        std::string OutputFilePath() const override;
        std::uint32_t GetMaxDownloadItems() const override { return 64; }
        // NotImplemented: nothing is opened ahead.
        ZEL::IResult InitOutputFile() override;
        // Caches the chunk's records in the item's cache files, but for records that lie outside the recording's
        // span as the session list gives it (more than a second), which are dropped with one Warn line: the
        // parser's failure for a record that does not parse, else the cache files' first failure
        // (CheckForFileErrors), else Ok.
        ZEL::IResult ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId) override;
        // Ends every cache handler (closing its files): Ok, or the first failure of a cache file.
        ZEL::IResult CloseOutputFile() override;
        // Drops the caches: their files go at once.
        void AbandonOutputFile() override;

        // Appends every path the writer will write for its registered items (FormAlignedOutputs), descriptions
        // included; false when a name cannot be formed. Paths that meet are appended too: the download's check
        // of all its paths names them.
        bool OutputPaths(std::vector<std::string>& o_rPaths) const override;
        // The common range on the sensor clock as given (Max() and Min(): computed from the records).
        ZEL::ITick<16000000> EarliestTick() const { return m_EarliestTick; }
        ZEL::ITick<16000000> LatestTick() const { return m_LatestTick; }

        // The alignment. The time line of the range (the full trial, a trim or a range of regions) is clipped to
        // where every sensor that delivered records has samples; every file of the range holds the rows of that
        // line within its region, the same instants for every sensor. A region lying wholly outside it gets no
        // file, with one Warn line. Ok, or InvalidValue (an empty range), NotFound (no records or no span of the
        // line for the full trial, a range outside the recordings, or a sensor that produced no sample),
        // InvalidFormat (a sensor's hard-sync beacons came at another rate than the sensors send them, logged
        // with the sensor and the rate), InvalidSettings (see PlanOutputs), InvalidPointer, FileNotFound (an item
        // without sample caches), FileNotOpen, DiskFull, FileIOFailure, or Canceled after a cancel. The files stay
        // under temporary names in Files().
        ZEL::IResult PostProcess();

    protected:
        // Ends the item's cache handler, so that its files close once its last chunk is cached.
        void ItemChunksHandled(std::uint64_t i_ItemId) override;
        // Whole chunks: the records before and after the range (on the sensor's clock) let every sensor fill its
        // regions, which lie on the first beacon sensor's clock; the sample writers cut the rows there.
        bool CutsChunksToRegion() const override { return false; }

    private:
        // The common range from the cached records of the registered items (AlignedTimeLine::ComputeRange),
        // published as the session's aligned range.
        void ComputeRange(AlignedTimeLine& io_rLine);
        // The files written go to the set, left whole for the job's commit; Canceled once a cancel stopped it.
        ZEL::IResult ExportAlignedData(OutputPlan const& i_rPlan, AlignedTimeLine& io_rLine, OutputFileSet& io_rFiles);
        // Every item's sensor, each added to the line. InvalidPointer, FileNotFound for an item without sample
        // caches, InvalidFormat for beacons at another rate, or Canceled once a cancel stopped the reading of a
        // sensor's caches (its beacons, its timing records).
        ZEL::IResult SurveySensors(std::vector<AlignedSensor>& o_rSensors, AlignedTimeLine& io_rLine);
        // The cancel as the post-processing's passes look at it (CancelRequested).
        KestrixDownload::VCancelPoll::TCancelled Cancelled() const;
        // Creates the directory of the cache files once: a temporary directory in the first configuration's
        // directory, whose unfinished leftovers of ended runs go first. FileNotOpen or DiskFull.
        ZEL::IResult MakeCacheDirectory();
        // Drops the cache handlers, whose files go, and the cache directory.
        void RemoveCaches();
        std::string LogPrefix() const;
        // Nothing of the range has data: for the full trial NotFound with the reason logged, for regions one
        // warning each and Ok (a region's other outputs go on).
        ZEL::IResult NothingToWrite(char const* i_pReason) const;
        // One Warn line: the region gets no aligned file.
        void WarnRegionOutside(ROI const& i_rRegion) const;

        OutputConfigs const m_OutputConfigs;
        std::vector<std::uint32_t> const m_SerialNumbers;
        std::vector<ROI> const m_Regions;
        // The range given (AlignedTimeLine).
        ZEL::ITick<16000000> const m_EarliestTick;
        ZEL::ITick<16000000> const m_LatestTick;
        // Where the cache files lie (empty until the first chunk).
        boost::filesystem::path m_CacheDirectory;
        // A record outside its recording's span was dropped (and said so).
        bool m_bDroppedOutsideSpan = false;
        // In ascending item id: the order they are resampled in.
        std::map<std::uint64_t, std::shared_ptr<CacheOnlyTransferSessionDataHandler>> m_CacheHandlers;
        // The session's aligned ranges, the computed common range filled in (published with the session).
        std::vector<ROIRange> m_AlignedRanges;
    };
}
