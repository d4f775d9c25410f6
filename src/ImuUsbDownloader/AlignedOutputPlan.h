// IMU::AlignedOutputPlan: every file the aligned outputs of a download write, by sensor and region, known before the
// first is written, and how those files are named: the aligned CSV files, the R1K files and one ".system" description
// per region. Plain values and pure computations (MakeRegionDirectories creates directories): any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "src/ImuUsbDownloader/DownloadConfig.h"
#include "src/ImuUsbDownloader/ImuRoi.h"
#include "src/ImuUsbDownloader/ImuSession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace IMU
{
    // Which aligned output a configuration is for.
    enum class EAlignedDataOutput : std::int32_t
    {
        AlignedCsv = 1, // output type 5, "alignedcsv"
        R1K = 2,        // output type 3, "r1k"
    };

    // In ascending order of output: with both, the aligned CSV configuration is the first.
    using AlignedOutputConfigs = std::map<EAlignedDataOutput, DownloadConfig>;

    struct AlignedOutputPlan
    {
        // The regions exported: the full trial (an unset region) first when it is exported, then the session's
        // regions when it exports by region.
        std::vector<ROI> m_Regions;
        // Per sensor (in the order of the serial texts given) and region: the aligned CSV and R1K paths, empty
        // without that output.
        std::vector<std::vector<std::string>> m_CsvPaths;
        std::vector<std::vector<std::string>> m_R1KPaths;
        // Per region: the description's path; none without an R1K output.
        std::vector<std::string> m_SystemPaths;
        // The output period when a rate is configured; 0 keeps each sensor's own.
        ZEL::ITick<135000000> m_ConfiguredPeriod;

        // Every path above.
        std::vector<std::string> Paths() const;
    };

    // The plan of the outputs for these sensors' serial texts. InvalidSettings when there is no configuration, a
    // rate whose period is below one tick, a name or directory that cannot be formed, or two equal paths.
    ZEL::IResult PlanAlignedOutputs(AlignedOutputConfigs const& i_rConfigs, ImuSession const& i_rSession,
                                    std::vector<ROI> const& i_rRegions, std::vector<std::string> const& i_rSerialTexts,
                                    AlignedOutputPlan& o_rPlan);
    // PlanAlignedOutputs without its last rule, that the paths are distinct: for a caller that checks every path
    // of a download together and names the ones that meet.
    ZEL::IResult FormAlignedOutputs(AlignedOutputConfigs const& i_rConfigs, ImuSession const& i_rSession,
                                    std::vector<ROI> const& i_rRegions, std::vector<std::string> const& i_rSerialTexts,
                                    AlignedOutputPlan& o_rPlan);

    // Creates every configuration's output directory of every region of the plan, files or not: a directory that
    // cannot be made shows when a file in it does not open.
    void MakeRegionDirectories(AlignedOutputConfigs const& i_rConfigs, AlignedOutputPlan const& i_rPlan);

    // The configuration's path for sensor "XXX" with the text "aligned" (the writer's main output); empty when no
    // name can be formed.
    std::string AlignedMainOutputPath(DownloadConfig const& i_rConfig);
}
