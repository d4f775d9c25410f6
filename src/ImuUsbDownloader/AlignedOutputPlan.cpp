/*
 * Works out the paths of an aligned download before any file is opened, so that unusable names and
 * clashes show up early. FormAlignedOutputs lists the regions, then fills tables indexed by sensor
 * and region, passing each configuration, limited to one region at a time, through
 * DownloadConfig's naming. PlanAlignedOutputs adds the check for equal paths on the flat list from
 * Paths(). MakeRegionDirectories needs a plan already formed, since it takes the regions from it.
 */
#include "src/ImuUsbDownloader/AlignedOutputPlan.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace IMU
{
    namespace
    {
        // Normalizing is purely textual and lets PlanAlignedOutputs compare paths as strings:
        // "out/./a.csv" and "out/run/../a.csv" both become "out/a.csv". Links on disk are not
        // resolved.
        std::string JoinedPath(std::string const& i_rDirectory, std::string const& i_rName)
        {
            return (std::filesystem::path(i_rDirectory) / i_rName).lexically_normal().string();
        }

        // The configuration limited to the region (the full trial for an unset one).
        DownloadConfig ForRegion(DownloadConfig const& i_rConfig, ROI const& i_rRegion)
        {
            DownloadConfig copy = i_rConfig;
            copy.m_ROI = i_rRegion;
            return copy;
        }

        // The base name of an R1K output (no token is filled: a pattern with tokens cannot form one).
        bool R1KBaseName(DownloadConfig const& i_rConfig, std::string& o_rDirectory, std::string& o_rBase)
        {
            return i_rConfig.OutputDirectory(o_rDirectory) && i_rConfig.Filename(o_rBase);
        }

        // "<base>.<serial text>.imu", the serial text under the file names' rules for token values.
        bool R1KFileName(DownloadConfig const& i_rConfig, std::string const& i_rBase, std::string const& i_rSerialText,
                         std::string& o_rName)
        {
            // Both patterns are set on the copy, so the name comes out the same way for the full
            // trial and for a region. Base "walk" gives the pattern "walk.{SENSOR}.imu", and
            // serial text "A12" then gives "walk.A12.imu".
            DownloadConfig named = i_rConfig;
            named.m_FilenamePattern = named.m_RoiFilenamePattern = i_rBase + ".{SENSOR}.imu";
            return named.Filename(DownloadConfig::TokenMap{{"{SENSOR}", i_rSerialText}}, o_rName);
        }
    }

    std::vector<std::string> AlignedOutputPlan::Paths() const
    {
        std::vector<std::string> paths = m_SystemPaths;
        for (auto const* pPerSensor : {&m_CsvPaths, &m_R1KPaths})
        {
            for (auto const& rRegions : *pPerSensor)
            {
                for (std::string const& rPath : rRegions)
                {
                    // An empty entry means the sensor has no such output; kept, several of them
                    // would count as equal paths.
                    if (!rPath.empty())
                        paths.push_back(rPath);
                }
            }
        }
        return paths;
    }

    ZEL::IResult PlanAlignedOutputs(AlignedOutputConfigs const& i_rConfigs, ImuSession const& i_rSession,
                                    std::vector<ROI> const& i_rRegions, std::vector<std::string> const& i_rSerialTexts,
                                    AlignedOutputPlan& o_rPlan)
    {
        if (ZEL::IResult const Formed = FormAlignedOutputs(i_rConfigs, i_rSession, i_rRegions, i_rSerialTexts, o_rPlan);
            !Formed)
            return Formed;
        std::vector<std::string> const Paths = o_rPlan.Paths();
        // A set drops duplicates, so a smaller size means a clash: two sensors with the same
        // serial text give one CSV path twice, 2 paths against 1 in the set. The plan stays filled
        // in even then.
        if (std::set<std::string>(Paths.begin(), Paths.end()).size() != Paths.size())
            return ZEL::Result::InvalidSettings;
        return ZEL::Result::Ok;
    }

    ZEL::IResult FormAlignedOutputs(AlignedOutputConfigs const& i_rConfigs, ImuSession const& i_rSession,
                                    std::vector<ROI> const& i_rRegions, std::vector<std::string> const& i_rSerialTexts,
                                    AlignedOutputPlan& o_rPlan)
    {
        // Clears whatever a reused plan held. A failure further down leaves it partly filled, so
        // it is usable only after Ok.
        o_rPlan = AlignedOutputPlan();
        if (i_rConfigs.empty())
            return ZEL::Result::InvalidSettings;
        // Only the first configuration's rate is read and applies to both outputs. At 0 or below,
        // the configured period keeps its default.
        std::int32_t const Rate = i_rConfigs.begin()->second.m_OutputRate;
        if (Rate > 0)
        {
            o_rPlan.m_ConfiguredPeriod = ZEL::ITick<135000000>::TickFromHz(Rate);
            if (o_rPlan.m_ConfiguredPeriod.Tick() <= 0)
                return ZEL::Result::InvalidSettings;
        }
        // With neither export chosen the plan has no regions and no paths, and the result is still
        // Ok.
        if (i_rSession.m_ExportFullTrial)
            o_rPlan.m_Regions.push_back(ROI());
        if (i_rSession.m_ExportByRegion)
            o_rPlan.m_Regions.insert(o_rPlan.m_Regions.end(), i_rRegions.begin(), i_rRegions.end());

        std::size_t const SensorCount = i_rSerialTexts.size();
        std::size_t const RegionCount = o_rPlan.m_Regions.size();
        // Sized up front so that any [sensor][region] can be read even for an output that is not
        // configured: 2 sensors and 3 regions give 6 empty strings per table.
        o_rPlan.m_CsvPaths.assign(SensorCount, std::vector<std::string>(RegionCount));
        o_rPlan.m_R1KPaths.assign(SensorCount, std::vector<std::string>(RegionCount));
        for (std::size_t region = 0; region < RegionCount; ++region)
        {
            if (auto const Csv = i_rConfigs.find(EAlignedDataOutput::AlignedCsv); Csv != i_rConfigs.end())
            {
                DownloadConfig const Config = ForRegion(Csv->second, o_rPlan.m_Regions[region]);
                std::string directory;
                if (!Config.OutputDirectory(directory))
                    return ZEL::Result::InvalidSettings;
                for (std::size_t sensor = 0; sensor < SensorCount; ++sensor)
                {
                    std::string name;
                    if (!Config.Filename(i_rSerialTexts[sensor], name))
                        return ZEL::Result::InvalidSettings;
                    o_rPlan.m_CsvPaths[sensor][region] = JoinedPath(directory, name);
                }
            }
            if (auto const R1K = i_rConfigs.find(EAlignedDataOutput::R1K); R1K != i_rConfigs.end())
            {
                // Directory and base depend on the region but not on the sensor, so they are
                // formed once here and shared by the sensors' files and the description.
                DownloadConfig const Config = ForRegion(R1K->second, o_rPlan.m_Regions[region]);
                std::string directory;
                std::string base;
                if (!R1KBaseName(Config, directory, base))
                    return ZEL::Result::InvalidSettings;
                for (std::size_t sensor = 0; sensor < SensorCount; ++sensor)
                {
                    std::string name;
                    if (!R1KFileName(Config, base, i_rSerialTexts[sensor], name))
                        return ZEL::Result::InvalidSettings;
                    o_rPlan.m_R1KPaths[sensor][region] = JoinedPath(directory, name);
                }
                // Outside the sensor loop and pushed once per region, which keeps the index in
                // m_SystemPaths equal to the region's.
                o_rPlan.m_SystemPaths.push_back(JoinedPath(directory, base + ".system"));
            }
        }
        return ZEL::Result::Ok;
    }

    void MakeRegionDirectories(AlignedOutputConfigs const& i_rConfigs, AlignedOutputPlan const& i_rPlan)
    {
        for (auto const& rEntry : i_rConfigs)
        {
            for (ROI const& rRegion : i_rPlan.m_Regions)
            {
                std::error_code ignored;
                // The overload with an error code does not throw on a file system error, so one
                // bad directory does not keep the others from being made.
                std::filesystem::create_directories(ForRegion(rEntry.second, rRegion).OutputDirectory(), ignored);
            }
        }
    }

    std::string AlignedMainOutputPath(DownloadConfig const& i_rConfig)
    {
        std::string name;
        // The configuration is used with its own region, not limited to one of a plan's.
        if (!i_rConfig.Filename("XXX", "", "", "aligned", name))
            return "";
        return JoinedPath(i_rConfig.OutputDirectory(), name);
    }
}
