// IMU::AlignedExport: the files of one aligned export, once its time line is placed: each sensor resampled once,
// from the line's start, into its files of every region placed on the line (aligned CSV and R1K), then one ".system"
// description per region. Every file is a file of the writer's set, left under its temporary name for the job's
// commit. Used on the aligned writer's post-processing (the download job's service); the cancel it is given may
// turn true on any thread and is looked at every few thousand values read and rows written (VCancelPoll).
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "HardwareSupport/Olvarin/KestrixDownload/CancelPoll.h"
#include "src/ImuUsbDownloader/AlignedOutputPlan.h"
#include "src/ImuUsbDownloader/AlignedRegion.h"
#include "src/ImuUsbDownloader/AlignedTimeLine.h"
#include "src/ImuUsbDownloader/CacheOnlyTransferSessionDataHandler.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace IMU
{
    // One sensor of an aligned export: its cache, and what it was resampled at.
    struct AlignedSensor
    {
        std::uint64_t m_ItemId = 0;
        std::shared_ptr<CacheOnlyTransferSessionDataHandler> m_pHandler;
        std::uint32_t m_Serial = 0;
        std::string m_SerialText;
        // The sensor's index in the plan and on the time line.
        std::size_t m_Index = 0;
        bool m_bResampled = false;
        ZEL::ITick<135000000> m_Period;
        ZEL::IKestrixAcquisitionMode m_Mode;
    };

    class AlignedExport
    {
    public:
        // Per region of the plan (in its order), the part of the line its files keep (AlignedTimeLine::PlaceRegion);
        // nothing for a region that lies wholly outside the line, which gets no file.
        using Regions = std::vector<std::optional<AlignedRegion>>;

        // Holds the other arguments by reference: they must outlive the export. i_LogPrefix starts its log lines.
        AlignedExport(AlignedOutputPlan const& i_rPlan, AlignedTimeLine const& i_rLine, Regions const& i_rRegions,
                      OutputFileSet& io_rFiles, KestrixDownload::VCancelPoll::TCancelled i_Cancelled,
                      std::string i_LogPrefix);

        // Resamples the sensor, through its cache read with the line's given map, at the plan's period (its own
        // merged period without one) into its files of every region placed, up to the last region's end; fills
        // in its period and mode, and m_bResampled on success. Ok (also when it has no file to write),
        // InvalidSettings (no period), the first failure to create, open, write or close one of its files (logged),
        // NotFound (no sample resampled, logged), FileIOFailure (the resampling stopped short), or Canceled once
        // the cancel is seen (every file closed first).
        ZEL::IResult Resample(AlignedSensor& io_rSensor);
        // One description per region placed, naming each sensor of i_rSerials (the download's list) by its serial
        // text (DefaultSerialText when it has none) with its own period and mode, or the first resampled sensor's
        // when it was not resampled. Ok (also without an R1K output), NotFound (no sensor resampled while a region
        // is placed), or the failure of writing a description.
        ZEL::IResult WriteDescriptions(std::vector<AlignedSensor> const& i_rSensors,
                                       std::vector<std::uint32_t> const& i_rSerials);

    private:
        AlignedOutputPlan const& m_rPlan;
        AlignedTimeLine const& m_rLine;
        Regions const& m_rRegions;
        OutputFileSet& m_rFiles;
        KestrixDownload::VCancelPoll::TCancelled const m_Cancelled;
        std::string const m_LogPrefix;
    };
}
