// IMU::ImuCSVDataWriter: a sink of resampled samples that writes one sensor's aligned CSV file: a heading, then
// one row per sample of its region, timed from the region's start at the output period. Cells follow the CSV
// outputs' rounding rule (CsvCellFormat.h). Every write, flush and close is checked; the first failure is kept.
// One thread at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataWriter.h"
#include "src/ImuUsbDownloader/AlignedRegion.h"
#include "src/ImuUsbDownloader/TextOutputFile.h"

#include <cstdint>
#include <string>

namespace IMU
{
    class ImuCSVDataWriter : public KestrixDownload::IKestrixDataWriter
    {
    public:
        // One value cell of a row: the value and its decimals.
        struct ICell
        {
            double m_Value = 0.0;
            unsigned m_Decimals = 0;
        };
        // The most value cells a row has.
        static constexpr std::size_t MAXIMUM_CELLS = 19;

        // Creates the file as a file of the set (whose commit gives it the path) and puts its heading: "time_s"
        // and the columns of the flags.
        ImuCSVDataWriter(OutputFileSet& io_rFiles, std::string const& i_rPath,
                         ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags, ZEL::ITick<135000000> i_OutputPeriod,
                         AlignedRegion i_Region);

        ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override { return m_OutputFlags; }
        // Appends the sample's row when it lies in the region; false once the file failed.
        bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs,
                         KestrixDownload::VKestrixSample const& i_rSample) override;
        // Writes what is pending and closes the file (once): Ok, InvalidSettings, FileNotOpen, DiskFull or
        // FileIOFailure.
        ZEL::IResult Close();
        ZEL::IResult Result() const { return m_File.Result(); }

        // The value cells of a sample's row, in column order (after the time); their number.
        static std::size_t RowCells(ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags,
                                    KestrixDownload::VKestrixSample const& i_rSample, ICell* o_pCells);
        // The heading line of the flags, without its line break.
        static std::string Heading(ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags);
        // Row k's time in whole microseconds, by the rounding rule to 6 decimals of k x period seconds,
        // computed exactly in integers.
        static std::int64_t RowMicroseconds(std::uint64_t i_Row, ZEL::ITick<135000000> i_Period);

    private:
        TextOutputFile m_File;
        ZEL::IBitFlags<ZEL::EKestrixOutput> const m_OutputFlags;
        ZEL::ITick<135000000> const m_OutputPeriod;
        AlignedRegion const m_Region;
        std::uint64_t m_SampleCounter = 0;
        std::uint64_t m_RowCounter = 0;
    };
}
