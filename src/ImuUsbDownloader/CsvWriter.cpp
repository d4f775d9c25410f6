/*
 * Turns decoded sensor samples into rows of CSV text, spread over files kept per download item and
 * sample type. ProcessSessionData decodes a chunk and passes its samples to WriteRows, which picks
 * the file through OpenFile, appends scaled cells to that file's pending text and leaves the
 * writing to FlushOutputFiles. OpenFile creates a file on first need, so an item without samples
 * of a type gets no file for it. CloseOutputFile and AbandonOutputFile both empty the file map and
 * set m_bClosed, after which no new file can be opened.
 */
#include "src/ImuUsbDownloader/CsvWriter.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "HardwareSupport/Olvarin/KestrixDownload/RotationConversion.h"
#include "src/ImuUsbDownloader/CsvCellFormat.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"

#include <boost/filesystem/path.hpp>

#include <array>

namespace IMU
{
    namespace
    {
        // Scales per raw unit and decimals of the value cells.
        constexpr double s_AccelerometerScale = 9.80665 / 2048.0; // m/s^2
        // A raw value of 164 gives 10 deg/s, printed as 10.000.
        constexpr double s_GyroscopeScale = 1.0 / 16.4;          // deg/s
        constexpr double s_MagnetometerScale = 0.15;              // microtesla
        constexpr double s_HighGScale = 0.47837317073;            // m/s^2
        // Multiplies the angle-axis cells only; quaternion cells are written unscaled.
        constexpr double s_DegreesPerRadian = 57.2958;
        constexpr unsigned s_ValueDecimals = 3;
        constexpr unsigned s_MagnetometerDecimals = 1;

        // The columns must match, in number and order, the cells WriteRows appends: 8 for low-g,
        // 15 with orientation, 5 for the other two. The text has no line break at its end because
        // BeginRow puts one before the row.
        char const* Heading(CsvWriter::SampleType i_Type)
        {
            switch (i_Type)
            {
            case CsvWriter::SampleType::LowG:
                return "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s,gx_deg/s,gy_deg/s,gz_deg/s";
            case CsvWriter::SampleType::Magnetometer:
                return "unix_timestamp_microsec,time_s,mx_microT,my_microT,mz_microT";
            case CsvWriter::SampleType::HighG:
                return "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s";
            case CsvWriter::SampleType::LowGWithOrientation:
                return "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s,gx_deg/s,gy_deg/s,gz_deg/s,x_deg,y_deg,"
                       "z_deg,qx,qy,qz,qr";
            }
            return "";
        }

        // A value cell: the product computed in double and stored as a float, then rounded.
        void AppendCell(std::string& io_rRow, double i_Product, unsigned i_Decimals)
        {
            // The comma goes before the value, so a row needs no special case for its last cell.
            // The float step can decide a digit: a raw magnetometer value of 3 gives 0.45, whose
            // nearest float lies just below it, so the second decimal is cut to 4 and the cell
            // reads 0.4.
            io_rRow += ',';
            AppendCsvDecimal(io_rRow, static_cast<double>(static_cast<float>(i_Product)), i_Decimals);
        }

        void AppendVector(std::string& io_rRow, ZEL::TKestrixRawVector16 const& i_rRaw, double i_Scale,
                          unsigned i_Decimals)
        {
            for (std::int16_t value : i_rRaw)
                AppendCell(io_rRow, static_cast<double>(value) * i_Scale, i_Decimals);
        }

        // A comma alone makes an empty cell, so i_Count has to be the number of columns left out
        // for the later ones to stay under their headings.
        void AppendEmptyCells(std::string& io_rRow, unsigned i_Count)
        {
            io_rRow.append(i_Count, ',');
        }

        // The orientation cells: the angle-axis vector in degrees, then the quaternion x, y, z, w.
        void AppendOrientation(std::string& io_rRow, ZEL::TKestrixRawVector32 const& i_rRaw)
        {
            // Both groups of cells come from this one converted quaternion: three for the
            // angle-axis vector and four for the quaternion, the 7 columns that low-g with
            // orientation adds.
            ZEL::TKestrixQuaternion const Quaternion = ZEL::KestrixConvertQuaternion(i_rRaw);
            std::array<float, 3> angleAxis{};
            KestrixDownload::RotationConversion<float>::angleaxis_from_quaternion(angleAxis, Quaternion);
            for (float value : angleAxis)
                AppendCell(io_rRow, static_cast<double>(value) * s_DegreesPerRadian, s_ValueDecimals);
            for (float value : Quaternion)
                AppendCell(io_rRow, static_cast<double>(value), s_ValueDecimals);
        }
    }

    // The two low-g types give the same text and so the same file name, which is why OpenFile
    // refuses to hold both for one item.
    std::string CsvWriter::SampleTypeString(SampleType i_Type)
    {
        switch (i_Type)
        {
        case SampleType::LowG:
        case SampleType::LowGWithOrientation:
            return "lowg";
        case SampleType::Magnetometer:
            return "mag";
        case SampleType::HighG:
            return "highg";
        }
        return "undefined";
    }

    CsvWriter::CsvWriter(PostalServicePtr i_pPostalService, SharedSession i_Session, DownloadConfig const& i_rDownloadConfig)
        : ImuSessionDownloader(std::move(i_pPostalService), std::move(i_Session), i_rDownloadConfig)
    {
    }

    CsvWriter::~CsvWriter()
    {
        // Inside a destructor the virtual call runs this class's version, even when the object was
        // of a derived class.
        AbandonOutputFile();
    }

    std::string CsvWriter::OutputFilePath() const
    {
        std::string name;
        if (!Config().Filename("XXX", "", "", "csv", name))
            return "";
        return (boost::filesystem::path(Config().OutputDirectory()) / name).string();
    }

    bool CsvWriter::OutputPaths(std::vector<std::string>& o_rPaths) const
    {
        std::string directory;
        if (!Config().OutputDirectory(directory))
            return false;
        for (auto const& rpItem : DownloadItems())
        {
            // Three paths are listed per item whether or not samples of the type will arrive, so
            // two items give six. On a failure the paths already appended stay in o_rPaths.
            for (SampleType const Type : {SampleType::LowG, SampleType::Magnetometer, SampleType::HighG})
            {
                std::string name;
                if (!CreateFilename(Type, rpItem->m_Label, rpItem->FullSerialNumber(), name))
                    return false;
                o_rPaths.push_back((boost::filesystem::path(directory) / name).string());
            }
        }
        return true;
    }

    ZEL::IResult CsvWriter::InitOutputFile()
    {
        return ZEL::Result::NotSupported;
    }

    bool CsvWriter::CreateFilename(SampleType i_Type, std::string const& i_rLabel, std::string const& i_rSerial,
                                   std::string& o_rName) const
    {
        return Config().Filename(i_rSerial, i_rLabel, SampleTypeString(i_Type), "csv", o_rName);
    }

    TextOutputFile* CsvWriter::OpenFile(SampleType i_Type, std::string const& i_rLabel, std::string const& i_rSerial,
                                        std::uint64_t i_ItemId, ZEL::IResult& o_rResult)
    {
        // Creates an empty inner map on the item's first use, so an entry here does not mean that
        // a file exists.
        auto& rItemFiles = m_OutputFiles[i_ItemId];
        if (auto const Found = rItemFiles.find(i_Type); Found != rItemFiles.end())
        {
            TextOutputFile& rFile = *Found->second;
            // The file's state is read again at each look-up, so once a file has failed, the next
            // row meant for it ends with that failure.
            o_rResult = rFile.Result();
            if (!o_rResult)
                LOG_STREAM("CsvWriter", Error)
                    << "Open file status FileIOFailure: " << DebugServices::TextForLog(rFile.Path());
            return o_rResult ? &rFile : nullptr;
        }
        std::string name;
        std::string directory;
        // Closing empties the map, so a sample arriving later finds no file above and gets here.
        // Without this check it would create a new file after the close.
        if (m_bClosed)
        {
            o_rResult = ZEL::Result::FileNotOpen;
            return nullptr;
        }
        // Both low-g kinds are named "lowg": an item holding both would have two files at one path.
        bool const bLowG = i_Type == SampleType::LowG || i_Type == SampleType::LowGWithOrientation;
        // Meaningful only for the low-g types. For the others it comes out as LowG, and the bLowG
        // test below keeps it from being used.
        SampleType const OtherLowG = i_Type == SampleType::LowG ? SampleType::LowGWithOrientation : SampleType::LowG;
        if (bLowG && rItemFiles.count(OtherLowG) != 0)
        {
            LOG_STREAM("CsvWriter", Error) << "Item " << i_ItemId << " of " << i_rSerial
                                           << " holds low-g samples with and without orientation, which cannot "
                                              "share its low-g file";
            o_rResult = ZEL::Result::InvalidFormat;
            return nullptr;
        }
        if (!CreateFilename(i_Type, i_rLabel, i_rSerial, name) || !Config().OutputDirectory(directory))
        {
            o_rResult = ZEL::Result::InvalidSettings;
            return nullptr;
        }
        CreateOutputDirectory();
        auto pFile = std::make_unique<TextOutputFile>(Files(), (boost::filesystem::path(directory) / name).string());
        // The failed file object is dropped without entering the map, so a later call for the same
        // type tries to create it again.
        if (!pFile->Result())
        {
            o_rResult = pFile->Result();
            return nullptr;
        }
        // The heading is only pending here and reaches the disk with the first flush, ahead of the
        // rows appended after it.
        pFile->Pending() = Heading(i_Type);
        // Taken before the move empties pFile. The file object itself stays where it is on the
        // heap, so the pointer holds until the map is cleared by a close or an abandon.
        TextOutputFile* const pOpened = pFile.get();
        rItemFiles.emplace(i_Type, std::move(pFile));
        SetStatus(ImuStatus::Active, ZEL::Result::Ok);
        o_rResult = ZEL::Result::Ok;
        return pOpened;
    }

    ZEL::IResult CsvWriter::InitOutputFile(SampleType i_Type, std::string const& i_rLabel, std::string const& i_rSerial,
                                           std::uint64_t i_ItemId)
    {
        ZEL::IResult result = ZEL::Result::Ok;
        // The returned pointer is not needed: OpenFile sets result on each of its paths.
        OpenFile(i_Type, i_rLabel, i_rSerial, i_ItemId, result);
        return result;
    }

    ZEL::IResult CsvWriter::ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId)
    {
        std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(i_ItemId);
        if (!pItem)
            return ZEL::Result::InvalidPointer;
        // Reused from chunk to chunk: a fresh buffer of a chunk's samples would cost its pages every time.
        m_Samples.clear();
        if (ZEL::IResult const Decoded = i_pData->GetSamples(m_Samples); !Decoded)
            return Decoded;
        // Built once for the chunk and handed to WriteRows, as neither it nor the label changes
        // between samples.
        std::string const Serial = pItem->FullSerialNumber();
        for (ImuSessionData::ISample const& rSample : m_Samples)
        {
            // A failure returns before the flush, so rows appended earlier in the chunk are left
            // in their files' pending text.
            if (ZEL::IResult const Result = WriteRows(rSample, i_ItemId, pItem->m_Label, Serial); !Result)
                return Result;
        }
        return FlushOutputFiles();
    }

    ZEL::IResult CsvWriter::WriteSample(ImuSessionData::ISample const& i_rSample, std::uint64_t i_ItemId)
    {
        std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(i_ItemId);
        if (!pItem)
            return ZEL::Result::InvalidPointer;
        // Does not flush: the rows stay pending until FlushOutputFiles runs, directly or at the
        // end of a later ProcessSessionData.
        return WriteRows(i_rSample, i_ItemId, pItem->m_Label, pItem->FullSerialNumber());
    }

    void CsvWriter::BeginRow(std::string& io_rRow, std::int64_t i_TimeMicrosecs) const
    {
        io_rRow += '\n';
        // The first cell is absolute, the second relative to the session: with m_DateTime
        // 5,000,000 and a time of 2,500,000 the row begins 7500000,2.500000.
        AppendCsvUnsigned(io_rRow, static_cast<std::uint64_t>(Session().m_SessionMetadata.m_DateTime + i_TimeMicrosecs));
        io_rRow += ',';
        AppendCsvSeconds(io_rRow, i_TimeMicrosecs);
    }

    ZEL::IResult CsvWriter::WriteRows(ImuSessionData::ISample const& i_rSample, std::uint64_t i_ItemId,
                                      std::string const& i_rLabel, std::string const& i_rSerial)
    {
        ZEL::IResult result = ZEL::Result::Ok;
        // Types 0 and 2 are low-g samples, 2 being the kind with orientation columns; type 1 is
        // high-g.
        switch (i_rSample.m_Type)
        {
        case 0:
        case 2:
        {
            bool const bOrientation = i_rSample.m_Type == 2;
            TextOutputFile* pFile = OpenFile(bOrientation ? SampleType::LowGWithOrientation : SampleType::LowG,
                                             i_rLabel, i_rSerial, i_ItemId, result);
            if (pFile == nullptr)
                return result;
            std::string& rRow = pFile->Pending();
            BeginRow(rRow, i_rSample.m_TimeMicrosecs);
            AppendVector(rRow, i_rSample.m_Accelerometer, s_AccelerometerScale, s_ValueDecimals);
            if (i_rSample.m_Gyroscope)
                AppendVector(rRow, *i_rSample.m_Gyroscope, s_GyroscopeScale, s_ValueDecimals);
            else
                AppendEmptyCells(rRow, 3);
            if (bOrientation)
            {
                // Only one quaternion is written: m_Quaternion9 wins when both are present, and
                // m_Quaternion6 is the fallback. The row does not show which was used.
                if (i_rSample.m_Quaternion9)
                    AppendOrientation(rRow, *i_rSample.m_Quaternion9);
                else if (i_rSample.m_Quaternion6)
                    AppendOrientation(rRow, *i_rSample.m_Quaternion6);
                else
                    AppendEmptyCells(rRow, 7);
            }
            // Magnetometer values arrive as part of a low-g sample but get a row of their own,
            // with the same time, in another file. The low-g row is already pending by then and
            // stays so if this file cannot be opened.
            if (i_rSample.m_Magnetometer)
            {
                TextOutputFile* pMagnetometer = OpenFile(SampleType::Magnetometer, i_rLabel, i_rSerial, i_ItemId, result);
                if (pMagnetometer == nullptr)
                    return result;
                BeginRow(pMagnetometer->Pending(), i_rSample.m_TimeMicrosecs);
                AppendVector(pMagnetometer->Pending(), *i_rSample.m_Magnetometer, s_MagnetometerScale,
                             s_MagnetometerDecimals);
            }
            return ZEL::Result::Ok;
        }
        case 1:
        {
            TextOutputFile* pFile = OpenFile(SampleType::HighG, i_rLabel, i_rSerial, i_ItemId, result);
            if (pFile == nullptr)
                return result;
            BeginRow(pFile->Pending(), i_rSample.m_TimeMicrosecs);
            // High-g samples use the same m_Accelerometer field as low-g ones but another scale: a
            // raw 1 is 0.478 m/s^2 here. Mixing up the two constants would still give
            // plausible-looking rows.
            AppendVector(pFile->Pending(), i_rSample.m_Accelerometer, s_HighGScale, s_ValueDecimals);
            return ZEL::Result::Ok;
        }
        // Other sample types are skipped and count as success, so they do not stop the rest of the
        // chunk.
        default:
            return ZEL::Result::Ok;
        }
    }

    ZEL::IResult CsvWriter::FlushOutputFiles()
    {
        ZEL::IResult first = ZEL::Result::Ok;
        for (auto& rItem : m_OutputFiles)
        {
            for (auto& rFile : rItem.second)
            {
                // The flush is called before first is looked at, so the remaining files are still
                // written after one fails, and later failures do not replace the first.
                if (ZEL::IResult const Result = rFile.second->Flush(); !Result && first)
                    first = Result;
            }
        }
        return first;
    }

    ZEL::IResult CsvWriter::CloseOutputFile()
    {
        // A second close, or a close after an abandon, does nothing and returns Ok. A failure is
        // therefore reported only by the call that did the closing, and the caller has to keep it.
        if (m_bClosed)
            return ZEL::Result::Ok;
        m_bClosed = true;
        ZEL::IResult first = ZEL::Result::Ok;
        for (auto& rItem : m_OutputFiles)
        {
            for (auto& rFile : rItem.second)
            {
                if (ZEL::IResult const Result = rFile.second->Close(); !Result && first)
                    first = Result;
            }
        }
        // The file objects go before DiscardAll runs, so none of them outlives the file it wrote.
        // Pointers handed out by OpenFile end here too.
        m_OutputFiles.clear();
        if (!first)
            Files().DiscardAll();
        return first;
    }

    void CsvWriter::AbandonOutputFile()
    {
        // Set first, so that a later CloseOutputFile returns at once and OpenFile refuses new
        // files. Unlike the close, this collects no result from the files: their content is being
        // thrown away.
        m_bClosed = true;
        m_OutputFiles.clear();
        Files().DiscardAll();
    }

    double CsvWriter::microsecToSeconds(std::uint64_t i_Microseconds)
    {
        // 1,500,000 gives 1.5. The time cells do not use this: BeginRow prints them from the
        // integer, which stays exact where a double above 2^53 would not.
        return static_cast<double>(i_Microseconds) / 1000000.0;
    }
}
