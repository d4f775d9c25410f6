/*
 * Writes one downloaded session into an SQLite database. The first statement opens a temporary
 * file of the writer's file set; InitOutputFile then creates the tables and fills in the metadata,
 * ProcessSessionData adds each block of records in a transaction, and CloseOutputFile adds a last
 * event row and closes the connection. On success the file stays in the set for its commit, while
 * a failed close or AbandonOutputFile discards it. m_bInitialised and m_bClosed keep this order:
 * set up once, and no writing after the close.
 */
#include "src/ImuUsbDownloader/ZarpSqliteWriter.h"

#include "Core/DebugServices/Log.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <boost/filesystem/path.hpp>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace IMU
{
    namespace
    {
        // The UNIQUE on recording_meta_data.rec_id lets records refer to it, as SQLite wants the
        // parent column of a foreign key to be unique; it also makes a second metadata row with
        // the same id fail.
        char const* const s_CreateTables[] = {
            "CREATE TABLE imu_file_info (id INTEGER PRIMARY KEY, creation_time TEXT NOT NULL, os_info TEXT NOT NULL, "
            "event TEXT NOT NULL, status TEXT, message TEXT, zarp_desktop_version TEXT, zarp_desktop_backend_version "
            "TEXT, algo_version TEXT, imu_file_version TEXT NOT NULL DEFAULT '6.0.1')",
            "CREATE TABLE athlete_session_data (id INTEGER PRIMARY KEY, session_uuid TEXT NOT NULL, player_id INTEGER "
            "NOT NULL, team_id INTEGER NOT NULL, datetime TEXT NOT NULL, tz_code TEXT, ios_device TEXT, video_captured "
            "TEXT, capture_mode TEXT)",
            "CREATE TABLE recording_meta_data (id INTEGER PRIMARY KEY, rec_id INTEGER NOT NULL UNIQUE, sensor_sn TEXT "
            "NOT NULL, recording_number INTEGER NOT NULL, sensor_location TEXT NOT NULL, num_axes INTEGER NOT "
            "NULL,trim_start INTEGER, trim_end INTEGER, initial_battery_pct INTEGER, initial_disk_pct INTEGER, "
            "firmware_version TEXT)",
            "CREATE TABLE footnotes (id INTEGER PRIMARY KEY, footnote_label_id INTEGER NOT NULL, start_time FLOAT NOT "
            "NULL, end_time FLOAT NOT NULL)",
            "CREATE TABLE records (id INTEGER PRIMARY KEY, rec_id INTEGER NOT NULL, record BLOB NOT NULL, start_time "
            "REAL NOT NULL, record_type INTEGER NOT NULL, FOREIGN KEY (rec_id) REFERENCES recording_meta_data(rec_id))",
        };
        char const* const s_OsInfo = "Mac OSX";
        char const* const s_DesktopVersion = "TODO";
        // Written explicitly with each event row, so the column default in s_CreateTables does not
        // come into play there; keep the two equal.
        char const* const s_FileVersion = "6.0.1";
        char const* const s_Success = "SUCCESS";

        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the
        // result of std::to_string may be passed. An empty string is stored as empty text, not as
        // NULL. Parameter indexes start at 1.
        bool BindText(sqlite3_stmt* i_pStatement, int i_Index, std::string const& i_rText)
        {
            return sqlite3_bind_text(i_pStatement, i_Index, i_rText.data(), static_cast<int>(i_rText.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
        }
        bool BindInteger(sqlite3_stmt* i_pStatement, int i_Index, std::int64_t i_Value)
        {
            return sqlite3_bind_int64(i_pStatement, i_Index, i_Value) == SQLITE_OK;
        }
        // A float as the statement texts printed it: six significant digits.
        bool BindFloat(sqlite3_stmt* i_pStatement, int i_Index, float i_Value)
        {
            // Widening 0.1f directly would store 0.10000000149; going through the text stores 0.1.
            // The price is precision in larger values: 1234.567 becomes 1234.57.
            char text[32];
            std::snprintf(text, sizeof(text), "%g", static_cast<double>(i_Value));
            return sqlite3_bind_double(i_pStatement, i_Index, std::strtod(text, nullptr)) == SQLITE_OK;
        }

        // The axes a storage mode records: 9 - 3 x mode for modes 0 to 2, else 0.
        std::int64_t AxesOfStorageMode(EDataStorageMode i_Mode)
        {
            // Modes 0, 1 and 2 give 9, 6 and 3.
            return i_Mode <= 2 ? 9 - 3 * static_cast<std::int64_t>(i_Mode) : 0;
        }
    }

    ZarpSqliteWriter::ZarpSqliteWriter(PostalServicePtr i_pPostalService, SharedSession i_Session,
                                       DownloadConfig const& i_rDownloadConfig, std::string i_Version)
        : ImuSessionDownloader(std::move(i_pPostalService), std::move(i_Session), i_rDownloadConfig),
          m_Version(std::move(i_Version))
    {
        std::string name;
        std::string directory;
        // If the configuration yields no name or no directory, the path stays empty, and
        // InitOutputFile and OpenOutputFile answer InvalidSettings instead of the constructor
        // failing.
        if (Config().Filename("", "", "", "imu", name) && Config().OutputDirectory(directory))
            m_OutputFilePath = (boost::filesystem::path(directory) / name).string();
    }

    ZarpSqliteWriter::~ZarpSqliteWriter()
    {
        // Covers a writer destroyed without CloseOutputFile, whose connection and side files would
        // otherwise remain.
        AbandonOutputFile();
    }

    // Must run while the connection is still open, because the cause of an I/O error is asked of
    // it; without a connection such an error becomes a plain FileIOFailure.
    ZEL::IResult ZarpSqliteWriter::Failure(int i_SqliteCode) const
    {
        // Extended result codes carry the primary code in their low byte: SQLITE_IOERR_WRITE is
        // 778, and 778 & 0xFF is 10, SQLITE_IOERR.
        int const Primary = i_SqliteCode & 0xFF;
        if (Primary == SQLITE_FULL)
            return ZEL::Result::DiskFull;
        // A failed write of the file keeps its cause only as the file's last error number (EFBIG past the
        // file-size limit).
        int lastErrno = 0;
        if (Primary == SQLITE_IOERR && m_pDatabase != nullptr &&
            sqlite3_file_control(m_pDatabase, "main", SQLITE_FCNTL_LAST_ERRNO, &lastErrno) == SQLITE_OK)
            return FileFailureFromErrno(lastErrno);
        return ZEL::Result::FileIOFailure;
    }

    ZEL::IResult ZarpSqliteWriter::OpenOutputFile()
    {
        // A second open would overwrite the handle and lose the first connection.
        if (m_pDatabase != nullptr)
            return ZEL::Result::AlreadyPresent;
        if (m_bClosed)
            return ZEL::Result::FileNotOpen;
        if (m_OutputFilePath.empty())
            return ZEL::Result::InvalidSettings;
        CreateOutputDirectory();
        // A new file of its own beside the final path: an older file there stays as it is until the commit.
        OutputFileSet::File* pFile = nullptr;
        if (ZEL::IResult const Created = Files().Create(m_OutputFilePath, pFile); !Created)
        {
            LOG_FORMAT("SQLite3", Error, "Failed opening file: %1% - %2%", SQLITE_CANTOPEN, Created.Description());
            return Created;
        }
        // SQLite opens the file by its name.
        pFile->CloseDescriptor();
        // Kept beyond this call because RemoveSideFiles derives the names of SQLite's extra files
        // from it.
        m_TemporaryPath = pFile->TemporaryPath();
        // Without SQLITE_OPEN_CREATE SQLite opens only the file the set has just made, and fails
        // if that has gone rather than making one the set did not create. An empty file counts as
        // an empty database.
        int const Opened = sqlite3_open_v2(m_TemporaryPath.c_str(), &m_pDatabase, SQLITE_OPEN_READWRITE, nullptr);
        if (Opened != SQLITE_OK)
        {
            LOG_FORMAT("SQLite3", Error, "Failed opening file: %1% - %2%", Opened,
                       m_pDatabase != nullptr ? sqlite3_errmsg(m_pDatabase) : "out of memory");
            // SQLite usually hands out a handle even when opening fails, and it has to be closed;
            // closing a null one does nothing. The message above is read first, as it belongs to
            // the handle.
            sqlite3_close(m_pDatabase);
            m_pDatabase = nullptr;
            RemoveTemporaryFiles();
            return ZEL::Result::FileNotOpen;
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult ZarpSqliteWriter::ExecuteQuery(std::string const& i_rText)
    {
        // No binder: for texts without parameters.
        return ExecuteStatement(i_rText, nullptr);
    }

    // Runs one statement from preparation to finalisation and opens the file when there is no
    // connection yet, so callers need no separate open. The binder runs before this returns, which
    // is why the lambdas may capture locals by reference.
    ZEL::IResult ZarpSqliteWriter::ExecuteStatement(std::string const& i_rText, Binder const& i_rBind)
    {
        if (m_pDatabase == nullptr)
        {
            if (ZEL::IResult const Opened = OpenOutputFile(); !Opened)
                return Opened;
        }
        sqlite3_stmt* pStatement = nullptr;
        // Only the first statement of the text is compiled and the rest would be ignored, so each
        // text must hold a single statement.
        int code = sqlite3_prepare_v2(m_pDatabase, i_rText.c_str(), -1, &pStatement, nullptr);
        // A binder reports only true or false; the reason for a failure comes from the connection.
        if (code == SQLITE_OK && i_rBind && !i_rBind(pStatement))
            code = sqlite3_errcode(m_pDatabase);
        if (code == SQLITE_OK)
        {
            code = sqlite3_step(pStatement);
            while (code == SQLITE_ROW)
                code = sqlite3_step(pStatement);
            if (code == SQLITE_DONE)
                code = SQLITE_OK;
        }
        // Copied before finalising, because later SQLite calls may replace the connection's
        // message.
        std::string const Message = code != SQLITE_OK ? sqlite3_errmsg(m_pDatabase) : "";
        // Also reached when preparing failed; the pointer is null then and finalising it does
        // nothing.
        sqlite3_finalize(pStatement);
        if (code == SQLITE_OK)
            return ZEL::Result::Ok;
        LOG_FORMAT("ZarpSqliteWriter", Error, "SQL Error: %1%\nQuery:%2%", Message, i_rText);
        return Failure(code);
    }

    ZEL::IResult ZarpSqliteWriter::CreateTables()
    {
        for (char const* pCreate : s_CreateTables)
        {
            // Stops at the first failure, so the caller learns of the table that could not be
            // made.
            if (ZEL::IResult const Result = ExecuteQuery(pCreate); !Result)
                return Result;
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult ZarpSqliteWriter::PopulateImuFileInfoTable(std::string const& i_rEvent, std::string const& i_rStatus,
                                                            std::string const& i_rMessage)
    {
        // The creation time is SQLite's datetime('now'), which is UTC text to the second. The
        // algo_version column is not listed and stays NULL.
        return ExecuteStatement(
            "INSERT INTO imu_file_info  (creation_time,os_info,event,status,message,zarp_desktop_version,"
            "zarp_desktop_backend_version,imu_file_version) VALUES (datetime('now'),?1,?2,?3,?4,?5,?6,?7)",
            [&](sqlite3_stmt* i_pStatement) {
                return BindText(i_pStatement, 1, s_OsInfo) && BindText(i_pStatement, 2, i_rEvent) &&
                       BindText(i_pStatement, 3, i_rStatus) && BindText(i_pStatement, 4, i_rMessage) &&
                       BindText(i_pStatement, 5, s_DesktopVersion) && BindText(i_pStatement, 6, m_Version) &&
                       BindText(i_pStatement, 7, s_FileVersion);
            });
    }

    // Writes one row per download item, joining what the item knows with the session's entry for
    // the same sensor, found by serial number. If several entries share a serial number, the first
    // one supplies the label, battery, disk space and firmware.
    ZEL::IResult ZarpSqliteWriter::PopulateRecordingMetaDataTable(std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems)
    {
        for (auto const& rpItem : i_rItems)
        {
            std::vector<RecordingMetadata> const& rRecordings = Session().m_Recordings;
            auto const Found = std::find_if(rRecordings.begin(), rRecordings.end(), [&](RecordingMetadata const& rRecording) {
                return rRecording.m_SerialNumber == rpItem->GetSerialNumber();
            });
            // An item whose sensor has no entry in the session gets no row, and this is not
            // reported as an error.
            if (Found == rRecordings.end())
                continue;
            RecordingSpec const Spec = rpItem->GetRecSpec();
            ZEL::IResult const Result = ExecuteStatement(
                "INSERT INTO recording_meta_data (rec_id,sensor_sn,recording_number,sensor_location,num_axes,trim_start,"
                "trim_end,initial_battery_pct,initial_disk_pct,firmware_version) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                [&](sqlite3_stmt* i_pStatement) {
                    // The item's ID becomes rec_id, the same column PopulateRecordTable fills from
                    // its i_ItemId; the records join this row only if the caller passes that ID
                    // there.
                    return BindInteger(i_pStatement, 1, static_cast<std::int64_t>(rpItem->ID())) &&
                           BindText(i_pStatement, 2, std::to_string(Spec.m_SerialNumber)) &&
                           BindInteger(i_pStatement, 3, Spec.m_RecordingIndex) &&
                           BindText(i_pStatement, 4, Found->m_Label) &&
                           BindInteger(i_pStatement, 5, AxesOfStorageMode(Spec.m_StorageMode)) &&
                           BindInteger(i_pStatement, 6, rpItem->m_StartMicrosecs) &&
                           BindInteger(i_pStatement, 7, rpItem->m_EndMicrosecs) &&
                           BindInteger(i_pStatement, 8, Found->m_InitialBattery) &&
                           BindInteger(i_pStatement, 9, Found->m_InitialDiskSpace) &&
                           BindText(i_pStatement, 10, Found->m_FirmwareVersion);
                });
            if (!Result)
                return Result;
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult ZarpSqliteWriter::PopulateSessionMetadataTable(SessionMetadata const& i_rMetadata, std::string const& i_rUuid)
    {
        return ExecuteStatement(
            "INSERT INTO athlete_session_data (session_uuid,player_id,team_id,datetime,tz_code,ios_device,"
            "video_captured,capture_mode) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
            [&](sqlite3_stmt* i_pStatement) {
                // The chain stops at the first parameter that cannot be bound, so the error code
                // ExecuteStatement then reads belongs to that one.
                return BindText(i_pStatement, 1, i_rUuid) && BindInteger(i_pStatement, 2, i_rMetadata.m_AthleteId) &&
                       BindInteger(i_pStatement, 3, i_rMetadata.m_TeamId) &&
                       BindText(i_pStatement, 4, i_rMetadata.m_DateTimeText) &&
                       BindText(i_pStatement, 5, i_rMetadata.m_TzCode) &&
                       BindText(i_pStatement, 6, i_rMetadata.m_IosDevice) &&
                       BindText(i_pStatement, 7, i_rMetadata.m_Video) &&
                       BindText(i_pStatement, 8, i_rMetadata.m_CaptureMode);
            });
    }

    ZEL::IResult ZarpSqliteWriter::PopulateFootnotesTable(std::vector<Footnote> const& i_rFootnotes)
    {
        // With no footnotes nothing is inserted and the result is Ok, so InitOutputFile still adds
        // its WRITE_FOOTNOTES event.
        for (Footnote const& rFootnote : i_rFootnotes)
        {
            ZEL::IResult const Result = ExecuteStatement(
                "INSERT INTO footnotes (start_time,end_time,footnote_label_id) VALUES (?1,?2,?3)",
                [&](sqlite3_stmt* i_pStatement) {
                    return BindFloat(i_pStatement, 1, rFootnote.m_StartTime) &&
                           BindFloat(i_pStatement, 2, rFootnote.m_EndTime) &&
                           BindInteger(i_pStatement, 3, rFootnote.m_LabelId);
                });
            if (!Result)
                return Result;
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult ZarpSqliteWriter::InitOutputFile()
    {
        // Both ProcessSessionData and CloseOutputFile come through here, so a session closed
        // without any data still gets its tables and metadata, and a second call inserts nothing
        // twice.
        if (m_bInitialised)
            return ZEL::Result::Ok;
        if (m_OutputFilePath.empty())
            return ZEL::Result::InvalidSettings;
        // Each step only after the one before succeeded: an event says SUCCESS only of what was written.
        ZEL::IResult result = CreateTables();
        // Holds result by reference: after the first failure the remaining steps are skipped and
        // that failure is what gets returned.
        auto const Then = [&result](auto const& i_rStep) {
            if (result)
                result = i_rStep();
        };
        Then([&] { return PopulateImuFileInfoTable("INITIALISE", s_Success, ""); });
        Then([&] { return PopulateRecordingMetaDataTable(DownloadItems()); });
        Then([&] { return PopulateImuFileInfoTable("WRITE_RECORDING_METADATA", s_Success, ""); });
        Then([&] { return PopulateSessionMetadataTable(Session().m_SessionMetadata, GetUuid()); });
        Then([&] { return PopulateImuFileInfoTable("WRITE_ATHLETE_SESSION_DATA", s_Success, ""); });
        Then([&] { return PopulateFootnotesTable(Session().m_Footnotes); });
        Then([&] { return PopulateImuFileInfoTable("WRITE_FOOTNOTES", s_Success, ""); });
        // SQLite does not change synchronous or the journal mode inside a transaction, so both
        // have to be set before ProcessSessionData issues its first BEGIN. From here on SQLite no
        // longer waits for the disk, and the rollback journal stays in memory instead of in a file
        // beside the database.
        Then([&] { return ExecuteQuery("PRAGMA synchronous = OFF"); });
        Then([&] { return ExecuteQuery("PRAGMA journal_mode = MEMORY"); });
        m_bInitialised = static_cast<bool>(result);
        return result;
    }

    ZEL::IResult ZarpSqliteWriter::PopulateRecordTable(std::vector<std::byte> const& i_rRecord, std::uint64_t i_ItemId)
    {
        // Prepared at the first record and reused for the later ones, which saves compiling the
        // text for each row; CloseConnection finalises it. The connection must already be open,
        // which ProcessSessionData ensures through InitOutputFile.
        if (m_pRecordStatement == nullptr)
        {
            int const Prepared = sqlite3_prepare_v2(
                m_pDatabase, "INSERT INTO records (rec_id, record, record_type, start_time) VALUES (?1, ?2, ?3, ?4)", -1,
                &m_pRecordStatement, nullptr);
            if (Prepared != SQLITE_OK)
            {
                LOG_FORMAT("ZarpSqliteWriter", Error, "Prepared SQL Error (PopulateRecordTable):  %1% - %2%", Prepared,
                           sqlite3_errstr(Prepared));
                return Failure(Prepared);
            }
        }
        ZEL::IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        // Parsed for the header fields that fill the columns; the decoded samples are not stored,
        // since the blob takes the raw bytes. A record that does not parse ends the call before
        // anything is bound.
        if (ZEL::IResult const Parsed = ImuSessionData::ParseRecord(i_rRecord, header, samples); !Parsed)
        {
            LOG_FORMAT("ZarpSqliteWriter", Error, "MarshalTransferSessionDataNotify ERROR! (PopulateRecordTable): %1%",
                       Parsed.Description());
            return ZEL::Result::InvalidFormat;
        }
        // The blob leaves out the packet header: a record of s_HeaderSize + 100 bytes is stored as
        // 100 bytes.
        std::size_t const PayloadSize = i_rRecord.size() - KestrixCommon::VPacket::s_HeaderSize;
        sqlite3_stmt* const pStatement = m_pRecordStatement;
        int code = sqlite3_bind_int64(pStatement, 1, static_cast<sqlite3_int64>(i_ItemId));
        if (code == SQLITE_OK)
            code = sqlite3_bind_blob(pStatement, 2, i_rRecord.data() + KestrixCommon::VPacket::s_HeaderSize,
                                     static_cast<int>(PayloadSize), SQLITE_TRANSIENT);
        if (code == SQLITE_OK)
            code = sqlite3_bind_int(pStatement, 3, static_cast<int>(header.m_RecordType));
        // The start tick is stored as seconds, in a REAL column.
        if (code == SQLITE_OK)
            code = sqlite3_bind_double(pStatement, 4, header.m_StartTick.ToSeconds());
        if (code == SQLITE_OK)
            code = sqlite3_step(pStatement);
        // Makes the statement ready for the next record, after a failure too. Old bindings survive
        // a reset, but each call binds all four parameters again. The outcome was already taken
        // from the step, so the return value is not needed.
        sqlite3_reset(pStatement);
        // SQLITE_DONE comes only from a completed step, so this one test catches failures of
        // binding and of inserting alike.
        if (code != SQLITE_DONE)
        {
            LOG_FORMAT("ZarpSqliteWriter", Error, "Prepared SQL Error (PopulateRecordTable):  %1% - %2%", code,
                       sqlite3_errstr(code));
            return Failure(code);
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult ZarpSqliteWriter::ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId)
    {
        // After a close or an abandon the data is refused, so no new file is started for it.
        if (m_bClosed)
            return ZEL::Result::FileNotOpen;
        if (!m_bInitialised)
        {
            if (ZEL::IResult const Result = InitOutputFile(); !Result)
                return Result;
        }
        // One transaction for the whole block: otherwise SQLite would commit each record's INSERT
        // on its own, which is far slower.
        if (ZEL::IResult const Begun = ExecuteQuery("BEGIN"); !Begun)
            return Begun;
        for (auto const& rRecord : i_pData->m_Records)
        {
            if (ZEL::IResult const Result = PopulateRecordTable(rRecord, i_ItemId); !Result)
                return Result;
        }
        // The records of the block become part of the database only here, and a failing COMMIT is
        // the result of the whole call.
        return ExecuteQuery("COMMIT");
    }

    // Does nothing without a connection, so CloseOutputFile, AbandonOutputFile and the destructor
    // may call it one after another.
    ZEL::IResult ZarpSqliteWriter::CloseConnection()
    {
        if (m_pDatabase == nullptr)
            return ZEL::Result::Ok;
        // Has to come before sqlite3_close, which answers SQLITE_BUSY while a statement is still
        // prepared. The pointer is null if no record was written, which finalising accepts.
        sqlite3_finalize(m_pRecordStatement);
        m_pRecordStatement = nullptr;
        LOG_STREAM("ZarpSqliteWriter", Info) << "Closing file";
        int const Closed = sqlite3_close(m_pDatabase);
        if (Closed != SQLITE_OK)
        {
            LOG_STREAM("ZarpSqliteWriter", Error) << "Error closing SQLite db, error code: " << Closed << " - "
                                                  << sqlite3_errmsg(m_pDatabase);
            // After a refused close the handle is still valid, hence the message can be read
            // above. The v2 form then gives it up in any case, and SQLite frees it once the last
            // statement is finalised.
            sqlite3_close_v2(m_pDatabase);
            m_pDatabase = nullptr;
            return ZEL::Result::FileIOFailure;
        }
        m_pDatabase = nullptr;
        return ZEL::Result::Ok;
    }

    // Ends the file in order: set it up if that has not happened, add the closing event, close the
    // connection, and only then discard the file on failure. A further call returns Ok without
    // repeating any of it.
    ZEL::IResult ZarpSqliteWriter::CloseOutputFile()
    {
        if (m_bClosed)
            return ZEL::Result::Ok;
        ZEL::IResult result = InitOutputFile();
        if (result)
            result = PopulateImuFileInfoTable("CLOSE_FILE", "CLOSE_FILE", "");
        // Runs whatever the steps before gave, so the connection is gone before the set discards
        // or commits the file.
        ZEL::IResult const Closed = CloseConnection();
        m_bClosed = true;
        // An earlier failure takes precedence over one from closing.
        if (result)
            result = Closed;
        if (!result)
            Files().DiscardAll();
        RemoveSideFiles();
        return result;
    }

    // Gives the file up without a closing event, even if everything written so far succeeded. With
    // m_bClosed set, a later ProcessSessionData answers FileNotOpen and a later CloseOutputFile
    // returns Ok without doing anything.
    void ZarpSqliteWriter::AbandonOutputFile()
    {
        CloseConnection();
        m_bClosed = true;
        RemoveTemporaryFiles();
    }

    // Also used when opening fails; m_bClosed is still false then, so the next statement tries to
    // open a new file.
    void ZarpSqliteWriter::RemoveTemporaryFiles()
    {
        Files().DiscardAll();
        RemoveSideFiles();
    }

    void ZarpSqliteWriter::RemoveSideFiles()
    {
        // With an empty path the loop would remove files named "-journal", "-wal" and "-shm" from
        // the current directory.
        if (m_TemporaryPath.empty())
            return;
        // SQLite names these files after the database plus a suffix and makes them itself, outside
        // the set. They are often absent, so the result of unlink is ignored.
        for (char const* pSuffix : {"-journal", "-wal", "-shm"})
            ::unlink((m_TemporaryPath + pSuffix).c_str());
        // Cleared so that a repeated call does nothing.
        m_TemporaryPath.clear();
    }
}
