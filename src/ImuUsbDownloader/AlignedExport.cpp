/*
 * Feeds one sensor's CSV and R1K files of every placed region from a single resampling pass.
 * Resample picks the period, gathers the sensor's writers in a VSensorFiles, runs the resampler
 * over them and closes them before it judges the outcome. A VSampleCounter among those writers
 * counts the instants and ends the pass once the last region is covered. WriteDescriptions has to
 * come after Resample has run for the sensors, because it reads the period, mode and m_bResampled
 * left in each AlignedSensor. The files belong to the shared OutputFileSet, and nothing here
 * commits them.
 */
#include "src/ImuUsbDownloader/AlignedExport.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "src/ImuUsbDownloader/DeviceDescriptionFile.h"
#include "src/ImuUsbDownloader/ImuCSVDataWriter.h"
#include "src/ImuUsbDownloader/ImuR1KDataWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace IMU
{
    namespace
    {
        using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;

        // Counts the samples resampled, up to the last instant a file keeps: it refuses that one (every writer still
        // gets it), which ends the resampling there rather than at the end of the sensor's data. A cancel ends it
        // within a poll's interval of instants.
        class VSampleCounter : public KestrixDownload::IKestrixDataWriter
        {
        public:
            VSampleCounter(TFlags i_Flags, KestrixDownload::VCancelPoll::TCancelled const& i_rCancelled)
                : m_Flags(i_Flags), m_Cancel(i_rCancelled)
            {
            }
            TFlags OutputFlags() const override { return m_Flags; }
            bool WriteSample(TFlags const&, KestrixDownload::VKestrixSample const&) override
            {
                // Counted before the test, so the refused instant is included: with 3 wanted,
                // three calls leave m_Count at 1, 2 and 3 and return true, true and false, and
                // Done() then holds. A cancel that stops the pass earlier leaves m_Count below
                // m_Wanted, so Done() is false.
                ++m_Count;
                return !m_Cancel.Stop() && m_Count < m_Wanted;
            }
            // Instants 0 to i_Count - 1 are wanted (at least).
            void Want(std::uint64_t i_Count) { m_Wanted = std::max(m_Wanted, i_Count); }
            std::uint64_t Count() const { return m_Count; }
            // Every instant wanted was resampled.
            bool Done() const { return m_Count >= m_Wanted; }

        private:
            TFlags const m_Flags;
            KestrixDownload::VCancelPoll m_Cancel;
            std::uint64_t m_Count = 0;
            // Raised by Want to the largest need of any region, never lowered. While it is 0 the
            // very first sample is refused and Done() already holds.
            std::uint64_t m_Wanted = 0;
        };

        // The files one sensor is resampled into at one period, each the sample writer of its region and a file of
        // the writer's set (which gives it its final name once every file is whole), and a sample counter that ends
        // the resampling after the last region's end.
        class VSensorFiles
        {
        public:
            VSensorFiles(OutputFileSet& io_rFiles, TFlags i_Flags, ZEL::ITick<135000000> i_Period,
                         KestrixDownload::VCancelPoll::TCancelled const& i_rCancelled)
                : m_rFiles(io_rFiles), m_Flags(i_Flags), m_Period(i_Period)
            {
                auto pCounter = std::make_unique<VSampleCounter>(i_Flags, i_rCancelled);
                // The raw pointer is taken before the move empties pCounter. Only ownership moves,
                // not the counter itself, so the pointer stays valid as long as m_Writers keeps
                // the counter.
                m_pCounter = pCounter.get();
                m_Writers.push_back(std::move(pCounter));
            }

            // A file that fails to open is not reported here: its writer is kept and OpenResult
            // asks for its Result() later, so a caller adds all the files first and checks once.
            void AddCsv(std::string const& i_rPath, AlignedRegion const& i_rRegion)
            {
                auto pWriter = std::make_unique<ImuCSVDataWriter>(m_rFiles, i_rPath, m_Flags, m_Period, i_rRegion);
                m_Csv.push_back(pWriter.get());
                m_Writers.push_back(std::move(pWriter));
                WantRegion(i_rRegion);
            }

            // One sample per frame. The R1K writer opens its file by path: the set's temporary, its descriptor
            // closed first. A file the set cannot create is the first failure of OpenResult.
            void AddR1K(std::string const& i_rPath, std::string const& i_rDeviceName, AlignedRegion const& i_rRegion)
            {
                OutputFileSet::File* pFile = nullptr;
                if (ZEL::IResult const Created = m_rFiles.Create(i_rPath, pFile); !Created)
                {
                    // A later failure does not overwrite the first. No writer is added for this
                    // path, so m_Created is the only trace of it.
                    if (m_Created)
                        m_Created = Created;
                    return;
                }
                pFile->CloseDescriptor();
                auto pWriter = std::make_unique<ImuR1KDataWriter>(pFile->TemporaryPath(), i_rDeviceName,
                                                                  s_R1KDeviceFamily, m_Flags, m_Period, m_Period, 1,
                                                                  i_rRegion);
                m_R1K.push_back(pWriter.get());
                m_Writers.push_back(std::move(pWriter));
                WantRegion(i_rRegion);
            }

            // A failed creation counts as a file. Without that test, a sensor whose only file
            // could not be created would look like one with nothing to write, and Resample would
            // return Ok.
            bool Any() const { return !m_Csv.empty() || !m_R1K.empty() || !m_Created; }
            KestrixDownload::VKestrixResample::TWriters& Writers() { return m_Writers; }
            std::uint64_t Samples() const { return m_pCounter->Count(); }
            // Every instant up to the last region's end was resampled.
            bool Done() const { return m_pCounter->Done(); }

            // Ok when every file was created and opened, else the first failure.
            ZEL::IResult OpenResult() const
            {
                // A creation failure is returned ahead of a CSV or R1K writer that did not open,
                // whichever happened first.
                if (!m_Created)
                    return m_Created;
                for (ImuCSVDataWriter const* pWriter : m_Csv)
                {
                    if (ZEL::IResult const Opened = pWriter->Result(); !Opened)
                        return Opened;
                }
                for (ImuR1KDataWriter const* pWriter : m_R1K)
                {
                    if (!pWriter->IsOpen())
                        return ZEL::Result::FileNotOpen;
                }
                return ZEL::Result::Ok;
            }

            // Closes every file: i_Result when it is a failure, else the first failure of a close.
            ZEL::IResult Close(ZEL::IResult i_Result)
            {
                // Both loops go on after a failure so that no writer is left unclosed, and the
                // test of i_Result lets only the first failure in. With Ok passed in, a CSV
                // failing with A and then an R1K failing with B give A.
                for (ImuCSVDataWriter* pWriter : m_Csv)
                {
                    if (ZEL::IResult const Closed = pWriter->Close(); !Closed && i_Result)
                        i_Result = Closed;
                }
                for (ImuR1KDataWriter* pWriter : m_R1K)
                {
                    if (ZEL::IResult const Closed = pWriter->CloseFile(); !Closed && i_Result)
                        i_Result = Closed;
                }
                return i_Result;
            }

        private:
            OutputFileSet& m_rFiles;

            // The instants up to the region's end (a spare one against rounding; the files cut their rows themselves).
            void WantRegion(AlignedRegion const& i_rRegion)
            {
                // An end of 10000 microseconds at a period of 5000 gives floor(2) + 2 = 4
                // instants: 0, 5000, 10000 and the spare 15000. The period must be above 0, which
                // Resample checks before it builds this object.
                double const Instants = std::floor(i_rRegion.m_EndMicrosecs / m_Period.ToMicroseconds()) + 2.0;
                // Converting a double outside the target's range is undefined in C++, hence both
                // guards: a negative count becomes 0, and one of 2^64 or more, infinity included,
                // becomes the largest count.
                m_pCounter->Want(Instants < 0x1p64 ? static_cast<std::uint64_t>(std::max(Instants, 0.0))
                                                   : std::numeric_limits<std::uint64_t>::max());
            }

            TFlags const m_Flags;
            ZEL::ITick<135000000> const m_Period;
            // Owns the counter and the file writers. The raw pointers below refer to the same
            // objects and are still used after the resampling, by Close, Samples and Done, so no
            // writer may be removed before then.
            KestrixDownload::VKestrixResample::TWriters m_Writers;
            VSampleCounter* m_pCounter = nullptr;
            std::vector<ImuCSVDataWriter*> m_Csv;
            std::vector<ImuR1KDataWriter*> m_R1K;
            // The first failure of creating an R1K file in the set.
            ZEL::IResult m_Created = ZEL::Result::Ok;
        };
    }

    AlignedExport::AlignedExport(AlignedOutputPlan const& i_rPlan, AlignedTimeLine const& i_rLine,
                                 Regions const& i_rRegions, OutputFileSet& io_rFiles,
                                 KestrixDownload::VCancelPoll::TCancelled i_Cancelled, std::string i_LogPrefix)
        : m_rPlan(i_rPlan),
          m_rLine(i_rLine),
          m_rRegions(i_rRegions),
          m_rFiles(io_rFiles),
          m_Cancelled(std::move(i_Cancelled)),
          m_LogPrefix(std::move(i_LogPrefix))
    {
    }

    ZEL::IResult AlignedExport::Resample(AlignedSensor& io_rSensor)
    {
        // The reader gets a poll of its own, apart from the counter's, so a cancel is noticed
        // while reading as well as while writing.
        KestrixDownload::VSessionCacheDataReader reader(*io_rSensor.m_pHandler, m_rLine.GivenMap(),
                                                        KestrixDownload::VCancelPoll(m_Cancelled));
        TFlags const Flags = reader.OutputFlags();
        // Period and mode are stored before anything can fail, so they may be filled in for a
        // sensor that ends up without usable files; only m_bResampled tells the two cases apart.
        io_rSensor.m_Period = m_rPlan.m_ConfiguredPeriod.Tick() > 0 ? m_rPlan.m_ConfiguredPeriod
                                                                      : io_rSensor.m_pHandler->MergedOutputPeriod();
        io_rSensor.m_Mode = io_rSensor.m_pHandler->LastAcquisitionMode();
        if (io_rSensor.m_Period.Tick() <= 0)
            return ZEL::Result::InvalidSettings;
        LOG_STREAM("AlignedDataWriter", Debug)
            << io_rSensor.m_ItemId << ": " << DebugServices::TextForLog(io_rSensor.m_SerialText) << ": Resample "
            << m_rLine.Earliest().ToSeconds() << " to " << m_rLine.Latest().ToSeconds()
            << " Rate: " << io_rSensor.m_Period.ToHz();

        VSensorFiles files(m_rFiles, Flags, io_rSensor.m_Period, m_Cancelled);
        std::string const DeviceName = std::string(s_DeviceNameRoot) + io_rSensor.m_SerialText;
        // One index serves m_rRegions and the plan's path tables, so they must list the regions in
        // the same order, and the tables need a row for m_Index.
        for (std::size_t region = 0; region < m_rRegions.size(); ++region)
        {
            if (!m_rRegions[region])
                continue;
            if (std::string const& rPath = m_rPlan.m_CsvPaths[io_rSensor.m_Index][region]; !rPath.empty())
                files.AddCsv(rPath, *m_rRegions[region]);
            if (std::string const& rPath = m_rPlan.m_R1KPaths[io_rSensor.m_Index][region]; !rPath.empty())
                files.AddR1K(rPath, DeviceName, *m_rRegions[region]);
        }
        // m_bResampled is not set here, so WriteDescriptions does not take a sensor without files
        // for a resampled one.
        if (!files.Any())
            return ZEL::Result::Ok;

        ZEL::IResult written = files.OpenResult();
        bool resampled = false;
        // One file that cannot be opened cancels the pass for all of the sensor's files, yet the
        // Close below still runs for those that did open.
        if (written)
        {
            KestrixDownload::VKestrixResample resample(reader, files.Writers(), Flags);
            // The counter ends a full pass by refusing a sample, so a false from the resampler may
            // just mean that every wanted instant was delivered; Done() settles that. When the
            // sensor's data ends before the region does, Done() is false and the resampler's own
            // result decides.
            resampled =
                resample.Resample(io_rSensor.m_Period, m_rLine.StartSeconds(io_rSensor.m_Index)) || files.Done();
        }
        // Every file is closed, and its outcome taken, before the resampling's result counts.
        written = files.Close(written);
        // Asked first, so a cancel outranks a write failure, which then goes unlogged. One that
        // turns true after the last sample still gives Canceled, and m_bResampled is not set.
        if (m_Cancelled())
            return ZEL::Result::Canceled;
        if (!written)
        {
            LOG_STREAM("AlignedDataWriter", Error)
                << m_LogPrefix << DebugServices::TextForLog(io_rSensor.m_SerialText)
                << ": writing its files failed: " << written.Description();
            return written;
        }
        // Tested before resampled, so a pass that failed without a single sample gives NotFound,
        // not FileIOFailure.
        if (files.Samples() == 0)
        {
            LOG_STREAM("AlignedDataWriter", Error)
                << m_LogPrefix << DebugServices::TextForLog(io_rSensor.m_SerialText) << ": no sample resampled";
            return ZEL::Result::NotFound;
        }
        if (!resampled)
            return ZEL::Result::FileIOFailure;
        io_rSensor.m_bResampled = true;
        return ZEL::Result::Ok;
    }

    ZEL::IResult AlignedExport::WriteDescriptions(std::vector<AlignedSensor> const& i_rSensors,
                                                  std::vector<std::uint32_t> const& i_rSerials)
    {
        if (m_rPlan.m_SystemPaths.empty())
            return ZEL::Result::Ok;
        AlignedSensor const* pFirstResampled = nullptr;
        for (AlignedSensor const& rSensor : i_rSensors)
        {
            if (pFirstResampled == nullptr && rSensor.m_bResampled)
                pFirstResampled = &rSensor;
        }
        // Having no resampled sensor is a failure only if some region was placed. With every
        // region outside the line no sensor had a file to write, so there is nothing to describe.
        if (pFirstResampled == nullptr)
            return std::any_of(m_rRegions.begin(), m_rRegions.end(), [](auto const& i_rRegion) { return i_rRegion; })
                       ? ZEL::IResult(ZEL::Result::NotFound)
                       : ZEL::IResult(ZEL::Result::Ok);
        std::vector<DeviceDescription> devices;
        for (std::uint32_t const Serial : i_rSerials)
        {
            AlignedSensor const* pSensor = pFirstResampled;
            std::string text;
            // Text and period are looked up separately: if serials 7 and 9 are listed and only 7
            // was resampled, 9 keeps its own text but gets 7's period and mode. The loop does not
            // stop at a match, so among entries with the same serial the last one gives the text
            // and the last resampled one the period and mode.
            for (AlignedSensor const& rSensor : i_rSensors)
            {
                if (rSensor.m_Serial != Serial)
                    continue;
                text = rSensor.m_SerialText;
                if (rSensor.m_bResampled)
                    pSensor = &rSensor;
            }
            // An empty text covers both a serial without an entry in i_rSensors and an entry whose
            // text is empty.
            devices.push_back({text.empty() ? DefaultSerialText(Serial) : text, pSensor->m_Period, pSensor->m_Mode});
        }
        // Each region gets the same device list. The first failure ends the loop, so later regions
        // get no description.
        for (std::size_t region = 0; region < m_rPlan.m_SystemPaths.size(); ++region)
        {
            if (!m_rRegions[region])
                continue;
            if (ZEL::IResult const Written =
                    WriteDeviceDescriptionFile(m_rFiles, m_rPlan.m_SystemPaths[region], devices);
                !Written)
                return Written;
        }
        return ZEL::Result::Ok;
    }
}
