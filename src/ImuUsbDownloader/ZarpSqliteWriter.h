// IMU::ZarpSqliteWriter: the output writer of type "imu": one SQLite session file holding the session's metadata,
// its recordings and footnotes, and every raw record of at most two download items as the sensor sent it. The file
// is written under a temporary name in the output directory (the base's Files()) and takes its final name only when
// the whole download succeeds; a failed, cancelled or unfinished writer removes it, leaving any older file at the
// path untouched.
// Its file is touched only on the processing service (ImuSessionDownloader), so it has no lock of its own.
#pragma once

#include "src/ImuUsbDownloader/ImuSessionDownloader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace IMU
{
    class ZarpSqliteWriter : public ImuSessionDownloader
    {
    public:
        ZarpSqliteWriter(PostalServicePtr i_pPostalService, SharedSession i_Session,
                         DownloadConfig const& i_rDownloadConfig, std::string i_Version);
        // An unfinished file is removed.
        ~ZarpSqliteWriter() override;

        // The final path of the session file (empty when the configuration cannot name it).
        std::string OutputFilePath() const override { return m_OutputFilePath; }
        std::uint32_t GetMaxDownloadItems() const override { return 2; }
        // Creates the tables and writes the events, recordings, session and footnotes, then sets the pragmas; the
        // first failure (InvalidSettings for a name that cannot be made, FileNotOpen, DiskFull, FileIOFailure).
        ZEL::IResult InitOutputFile() override;
        // Stores the chunk's records in one transaction; InvalidFormat for a record that does not parse, else the
        // first failure, or Ok.
        ZEL::IResult ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId) override;
        // Writes the close event and closes the file, which stays whole under its temporary name for the job's
        // commit. A file never initialised is initialised first, so a download without records still has its
        // session file. Ok, or the first failure (the file then removed); does nothing once closed.
        ZEL::IResult CloseOutputFile() override;
        // Closes the file and removes it.
        void AbandonOutputFile() override;

    private:
        using Binder = std::function<bool(sqlite3_stmt*)>;

        ZEL::IResult OpenOutputFile();
        ZEL::IResult ExecuteQuery(std::string const& i_rText);
        // Prepares, binds (the binder returns false when a bind failed), runs and finalizes one statement.
        ZEL::IResult ExecuteStatement(std::string const& i_rText, Binder const& i_rBind);
        ZEL::IResult CreateTables();
        ZEL::IResult PopulateImuFileInfoTable(std::string const& i_rEvent, std::string const& i_rStatus,
                                              std::string const& i_rMessage);
        ZEL::IResult PopulateRecordingMetaDataTable(std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems);
        ZEL::IResult PopulateSessionMetadataTable(SessionMetadata const& i_rMetadata, std::string const& i_rUuid);
        ZEL::IResult PopulateFootnotesTable(std::vector<Footnote> const& i_rFootnotes);
        ZEL::IResult PopulateRecordTable(std::vector<std::byte> const& i_rRecord, std::uint64_t i_ItemId);
        // The result of a failed SQLite call: DiskFull for a full disk (or a file at its size limit), else
        // FileIOFailure.
        ZEL::IResult Failure(int i_SqliteCode) const;
        // Finalizes the statement and closes the connection; FileIOFailure when the close fails.
        ZEL::IResult CloseConnection();
        // Removes the file not committed and the files SQLite made beside it.
        void RemoveTemporaryFiles();
        // Removes the files SQLite made beside the file.
        void RemoveSideFiles();

        std::string m_OutputFilePath;
        // The session file's temporary name until the commit.
        std::string m_TemporaryPath;
        sqlite3* m_pDatabase = nullptr;
        bool m_bInitialised = false;
        // Once closed (finished or abandoned) the writer never opens a file again.
        bool m_bClosed = false;
        sqlite3_stmt* m_pRecordStatement = nullptr;
        std::string const m_Version;
    };
}
