// IMU::CsvWriter: the output writer of type "csv": each chunk's samples, in the sensor's own time base and rate, go
// to one text file per download item and sample type (low-g, magnetometer, high-g, low-g with orientation). The
// files are written under temporary names (the base's Files()) and take their final names only when the whole
// download succeeds: a failed or cancelled writer leaves the files that stood at those paths as they were. Its
// files are touched only on the processing service (ImuSessionDownloader), so it has no lock of its own.
#pragma once

#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "src/ImuUsbDownloader/ImuSessionDownloader.h"
#include "src/ImuUsbDownloader/TextOutputFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IMU
{
    class CsvWriter : public ImuSessionDownloader
    {
    public:
        enum class SampleType : std::int32_t
        {
            LowG = 0,
            Magnetometer = 1,
            HighG = 2,
            LowGWithOrientation = 3,
        };
        // The {AXIS} text of a type's file names: "lowg", "mag", "highg", "lowg"; "undefined" for any other.
        static std::string SampleTypeString(SampleType i_Type);

        CsvWriter(PostalServicePtr i_pPostalService, SharedSession i_Session, DownloadConfig const& i_rDownloadConfig);
        // Discards the files not finished (AbandonOutputFile).
        ~CsvWriter() override;

        // One representative path: the name for sensor "XXX", no label and no axis; empty when it cannot be made.
        std::string OutputFilePath() const override;
        // Every item's files of the low-g, magnetometer and high-g types (the orientation type shares low-g's).
        bool OutputPaths(std::vector<std::string>& o_rPaths) const override;
        std::uint32_t GetMaxDownloadItems() const override { return 64; }
        // NotSupported: files are opened per item and type by the overload below.
        ZEL::IResult InitOutputFile() override;
        // Makes sure the item's file of the type is open, opening it with its heading line on first use (which
        // makes the writer Active). InvalidSettings when its name cannot be made or its path holds no regular
        // file, InvalidFormat for one low-g type when the item has a file of the other (both are "lowg"),
        // FileNotOpen when it cannot be created (or after the close), DiskFull, the file's failure once it failed.
        ZEL::IResult InitOutputFile(SampleType i_Type, std::string const& i_rLabel, std::string const& i_rSerial,
                                    std::uint64_t i_ItemId);
        // Writes every sample of the chunk and flushes the files; InvalidFormat for a record that does not parse
        // (nothing of the chunk is written then), else the first failure, or Ok.
        ZEL::IResult ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId) override;
        // Appends one sample's rows; InvalidPointer for an item the writer does not hold, InvalidFormat for a
        // low-g sample of the other kind (plain or with orientation) than the item's first: both kinds would share
        // one file.
        ZEL::IResult WriteSample(ImuSessionData::ISample const& i_rSample, std::uint64_t i_ItemId);
        // Writes every file's pending rows; the first failure.
        ZEL::IResult FlushOutputFiles();
        // Closes every file (once), leaving them whole under their temporary names for the job's commit; the
        // first failure of any of them, which discards them all.
        ZEL::IResult CloseOutputFile() override;
        // Closes and removes every file (once): nothing of the writer reaches a final path.
        void AbandonOutputFile() override;

        // The file name of the type for the label and serial text; false when the patterns cannot make one.
        virtual bool CreateFilename(SampleType i_Type, std::string const& i_rLabel, std::string const& i_rSerial,
                                    std::string& o_rName) const;

        static double microsecToSeconds(std::uint64_t i_Microseconds);

    private:
        ZEL::IResult WriteRows(ImuSessionData::ISample const& i_rSample, std::uint64_t i_ItemId,
                               std::string const& i_rLabel, std::string const& i_rSerial);
        TextOutputFile* OpenFile(SampleType i_Type, std::string const& i_rLabel, std::string const& i_rSerial,
                                 std::uint64_t i_ItemId, ZEL::IResult& o_rResult);
        // Starts a row: a line break, the timestamp and the time cells.
        void BeginRow(std::string& io_rRow, std::int64_t i_TimeMicrosecs) const;

        std::map<std::uint64_t, std::map<SampleType, std::unique_ptr<TextOutputFile>>> m_OutputFiles;
        bool m_bClosed = false;
        std::vector<ImuSessionData::ISample> m_Samples;
    };
}
