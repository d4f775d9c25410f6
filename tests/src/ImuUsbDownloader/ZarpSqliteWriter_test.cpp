// The SQLite session file read back through the SQLite library: tables, events, metadata rows with awkward texts,
// every record as sent; and the failures that must end the writer, leaving no partial file and any older file
// untouched.
#include "DownloadTestSupport.h"

#include "src/ImuUsbDownloader/ZarpSqliteWriter.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <variant>

namespace IMU
{
    namespace
    {
        using DownloadTest::PlayItem;
        using DownloadTest::VEmulatedSession;
        using DownloadTest::VFileSizeLimit;
        using DownloadTest::VScratchDirectory;
        using DownloadTest::VWriterHarness;
        using KestrixUsbTest::VLogCapture;
        using IStatus = VWriterHarness::IStatus;

        // One value read back, by its storage class.
        using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::byte>>;
        using Rows = std::vector<std::vector<Value>>;

        // Runs one SQL statement on a finished session file and returns each row as a list of
        // typed values. Errors are recorded with EXPECT rather than thrown or asserted, so the
        // function carries on and returns an empty result when the statement cannot be prepared.
        // The caller's own comparison then fails as well, next to the SQL text printed here.
        Rows Query(std::filesystem::path const& i_rFile, std::string const& i_rSql)
        {
            sqlite3* pDatabase = nullptr;
            // Opened read-only and without the create flag, so a missing session file fails here.
            // With the default flags SQLite would make an empty database in its place.
            EXPECT_EQ(sqlite3_open_v2(i_rFile.c_str(), &pDatabase, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* pStatement = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(pDatabase, i_rSql.c_str(), -1, &pStatement, nullptr), SQLITE_OK) << i_rSql;
            Rows rows;
            // The statement stays null when preparing failed, and the loop is then skipped. Any
            // step result other than a row ends the loop, so an error half way shows up as missing
            // rows.
            while (pStatement != nullptr && sqlite3_step(pStatement) == SQLITE_ROW)
            {
                std::vector<Value>& rRow = rows.emplace_back();
                for (int column = 0; column < sqlite3_column_count(pStatement); ++column)
                {
                    // The storage class of the value itself picks the variant alternative, not the
                    // declared type of the column. Variants compare their alternative first, so an
                    // integer 1 and a real 1.0 are unequal, and a test also checks how a value was
                    // stored.
                    switch (sqlite3_column_type(pStatement, column))
                    {
                    case SQLITE_INTEGER:
                        rRow.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(pStatement, column)));
                        break;
                    case SQLITE_FLOAT:
                        rRow.emplace_back(sqlite3_column_double(pStatement, column));
                        break;
                    case SQLITE_TEXT:
                        // The length comes from SQLite's byte count and not from a terminating
                        // zero. An empty text becomes an empty string, which stays distinct from a
                        // NULL column.
                        rRow.emplace_back(std::string(reinterpret_cast<char const*>(sqlite3_column_text(pStatement, column)),
                                                      static_cast<std::size_t>(sqlite3_column_bytes(pStatement, column))));
                        break;
                    case SQLITE_BLOB:
                    {
                        auto const* pBytes = static_cast<std::byte const*>(sqlite3_column_blob(pStatement, column));
                        // The bytes are copied because SQLite's pointer is valid only until the
                        // next step or the finalize. An empty blob may give a null pointer with a
                        // count of zero, which makes an empty vector.
                        rRow.emplace_back(std::vector<std::byte>(pBytes, pBytes + sqlite3_column_bytes(pStatement, column)));
                        break;
                    }
                    default:
                        // NULL ends up here. It still takes a place in the row, so the indexes of
                        // the later columns stay right.
                        rRow.emplace_back(nullptr);
                    }
                }
            }
            // The statement must be finalized before the close, since sqlite3_close refuses a
            // connection that still has open statements. Both calls accept null, so the failed
            // paths above need no branch of their own.
            sqlite3_finalize(pStatement);
            sqlite3_close(pDatabase);
            return rows;
        }

        // Holds both kinds of quote, a percent sign with a format code, a semicolon, a line break
        // and a comment mark. Pasted into SQL without escaping it would end the literal early, and
        // used as a format string it would be altered. It must come back byte for byte.
        std::string const s_Awkward = "it's \"quoted\", 100% %s;\nDROP TABLE records; --";

        // Builds session metadata with exactly one recording, tied to a sensor by its serial
        // number. A test chooses through the serial which emulated sensor has recording metadata:
        // with 5101, a second sensor 5102 has none.
        ImuSession AwkwardSession(std::uint32_t i_Serial)
        {
            ImuSession session;
            session.m_Uuid = "0000a1b2-5e55-0000-0000-00000000beef";
            SessionMetadata& rMetadata = session.m_SessionMetadata;
            // A negative id shows that the sign survives the way into the file and back.
            rMetadata.m_AthleteId = -42;
            rMetadata.m_TeamId = 7;
            rMetadata.m_DateTimeText = "2024-05-01T10:00:00Z";
            rMetadata.m_TzCode = "Europe/London";
            rMetadata.m_IosDevice = s_Awkward;
            // Set to an empty text on purpose: it is expected back as an empty text, not as NULL.
            rMetadata.m_Video = "";
            rMetadata.m_CaptureMode = "mode \"a\"";
            // The initial disk level is not assigned here, and the test of the full file expects
            // it to read back as -1.
            RecordingMetadata recording;
            recording.m_SerialNumber = i_Serial;
            recording.m_Label = s_Awkward;
            recording.m_InitialBattery = 87;
            recording.m_FirmwareVersion = "6.1.2";
            session.m_Recordings = {recording};
            // The times are chosen to show rounding to six significant digits: 12.3456789 becomes
            // 12.3457, and 100000.5 loses its fraction. The label -1 checks the sign again.
            session.m_Footnotes = {Footnote{12.3456789f, 1.5f, 3}, Footnote{0.0f, 100000.5f, -1}};
            return session;
        }

        // Makes a configuration for the session file type. The {EXT} placeholder in the pattern
        // turns into the file extension, so the default pattern gives session.imu.
        DownloadConfig ImuConfig(std::filesystem::path const& i_rDirectory, std::string const& i_rPattern = "session.{EXT}")
        {
            DownloadConfig config;
            config.m_Type = static_cast<std::int32_t>(DownloadOutputType::Imu);
            config.m_Directory = i_rDirectory.string();
            config.m_FilenamePattern = i_rPattern;
            return config;
        }

        // Sends two sensors through one writer and then reads every table back. The items are
        // played one after the other, so all records of the first come before those of the second,
        // and the index arithmetic at the end relies on that.
        TEST(ZarpSqliteWriter, TheSessionFileHoldsTheTablesMetadataAndEveryRecord)
        {
            VScratchDirectory scratch;
            VEmulatedSession const First(SensorSim::ISessionSettings{}, 5101);
            VEmulatedSession const Second(DownloadTest::QuaternionSettings(true), 5102); // no recording metadata
            VWriterHarness harness;
            auto const pWriter = ZEL::MakeShared<ZarpSqliteWriter>(harness.m_pCallback, AwkwardSession(5101),
                                                                   ImuConfig(scratch.Path() / "imu"), "v3.3.1");
            // The final path is already known right after construction, before any item is
            // registered or any data arrives.
            EXPECT_EQ(pWriter->OutputFilePath(), (scratch.Path() / "imu" / "session.imu").string());
            harness.Attach(*pWriter);
            // The two numbers reappear below as trim_start and trim_end of this item's recording
            // row. The second item is made without them.
            auto const pFirst = ZEL::MakeShared<ImuDownloadItem>(First.Spec(), 1000, 2000000000);
            auto const pSecond = ZEL::MakeShared<ImuDownloadItem>(Second.Spec());
            // Both items are registered before the processing thread, and before any data is
            // posted. The other tests here keep the same order.
            pWriter->RegisterDownloadItem(pFirst);
            pWriter->RegisterDownloadItem(pSecond);
            pWriter->RegisterProcessingThread(harness.m_pProcessing);
            PlayItem(*pFirst, First.Chunks());
            PlayItem(*pSecond, Second.Chunks());
            // The file may be read only after this wait. The last status published must be the
            // success, and until then the writer may still be at work.
            EXPECT_EQ(harness.WaitForEnd().back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            EXPECT_EQ(scratch.Entries("imu"), std::vector<std::string>{"session.imu"}) << "no temporary file is left";
            std::filesystem::path const File = pWriter->OutputFilePath();

            // SQLite keeps the text of each CREATE statement, so this compares the exact wording,
            // spacing included, and not just the columns. The missing space before trim_start is
            // therefore part of the expectation. Ordering by rowid also checks the order in which
            // the tables were created.
            Rows const Tables = Query(File, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
            Rows const Created{
                {std::string("CREATE TABLE imu_file_info (id INTEGER PRIMARY KEY, creation_time TEXT NOT NULL, os_info TEXT "
                             "NOT NULL, event TEXT NOT NULL, status TEXT, message TEXT, zarp_desktop_version TEXT, "
                             "zarp_desktop_backend_version TEXT, algo_version TEXT, imu_file_version TEXT NOT NULL "
                             "DEFAULT '6.0.1')")},
                {std::string("CREATE TABLE athlete_session_data (id INTEGER PRIMARY KEY, session_uuid TEXT NOT NULL, "
                             "player_id INTEGER NOT NULL, team_id INTEGER NOT NULL, datetime TEXT NOT NULL, tz_code TEXT, "
                             "ios_device TEXT, video_captured TEXT, capture_mode TEXT)")},
                {std::string("CREATE TABLE recording_meta_data (id INTEGER PRIMARY KEY, rec_id INTEGER NOT NULL UNIQUE, "
                             "sensor_sn TEXT NOT NULL, recording_number INTEGER NOT NULL, sensor_location TEXT NOT NULL, "
                             "num_axes INTEGER NOT NULL,trim_start INTEGER, trim_end INTEGER, initial_battery_pct INTEGER, "
                             "initial_disk_pct INTEGER, firmware_version TEXT)")},
                {std::string("CREATE TABLE footnotes (id INTEGER PRIMARY KEY, footnote_label_id INTEGER NOT NULL, "
                             "start_time FLOAT NOT NULL, end_time FLOAT NOT NULL)")},
                {std::string("CREATE TABLE records (id INTEGER PRIMARY KEY, rec_id INTEGER NOT NULL, record BLOB NOT NULL, "
                             "start_time REAL NOT NULL, record_type INTEGER NOT NULL, FOREIGN KEY (rec_id) REFERENCES "
                             "recording_meta_data(rec_id))")},
            };
            EXPECT_EQ(Tables, Created);

            // The id is left out of the columns and used only for ordering, so the rows show the
            // sequence in which the writer logged its steps.
            Rows const Events = Query(File, "SELECT creation_time, os_info, event, status, message, zarp_desktop_version, "
                                            "zarp_desktop_backend_version, algo_version, imu_file_version FROM "
                                            "imu_file_info ORDER BY id");
            // Records add no event of their own, so the number of rows does not depend on how much
            // data was downloaded. A download without records is expected to give the same five.
            std::vector<std::string> const Names{"INITIALISE", "WRITE_RECORDING_METADATA", "WRITE_ATHLETE_SESSION_DATA",
                                                 "WRITE_FOOTNOTES", "CLOSE_FILE"};
            // An assertion and not an expectation, because the loop indexes the rows by the number
            // of names.
            ASSERT_EQ(Events.size(), Names.size());
            for (std::size_t i = 0; i < Names.size(); ++i)
            {
                // The time depends on the clock, so only its form is checked. The match covers the
                // whole text, so a fraction of a second or a zone suffix would fail. A value that
                // is not text makes std::get throw, which also fails the test.
                EXPECT_TRUE(std::regex_match(std::get<std::string>(Events[i][0]),
                                             std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
                EXPECT_EQ(Events[i][1], Value(std::string("Mac OSX")));
                EXPECT_EQ(Events[i][2], Value(Names[i]));
                // The last row repeats its event name as its status. With five names, indexes 0 to
                // 3 expect SUCCESS and index 4 expects CLOSE_FILE.
                EXPECT_EQ(Events[i][3], Value(std::string(i + 1 == Names.size() ? "CLOSE_FILE" : "SUCCESS")));
                EXPECT_EQ(Events[i][4], Value(std::string()));
                EXPECT_EQ(Events[i][5], Value(std::string("TODO")));
                EXPECT_EQ(Events[i][6], Value(std::string("v3.3.1")));
                // The algorithm version is NULL while the message above is an empty text. The
                // variant keeps the two apart, so swapping one for the other fails.
                EXPECT_EQ(Events[i][7], Value(nullptr));
                EXPECT_EQ(Events[i][8], Value(std::string("6.0.1")));
            }

            // One recording row: the second sensor has no recording metadata in the session.
            EXPECT_EQ(Query(File, "SELECT rec_id, sensor_sn, recording_number, sensor_location, num_axes, trim_start, "
                                  "trim_end, initial_battery_pct, initial_disk_pct, firmware_version FROM recording_meta_data"),
                      (Rows{{std::int64_t(pFirst->ID()), std::string("5101"), std::int64_t(0), s_Awkward, std::int64_t(9),
                             std::int64_t(1000), std::int64_t(2000000000), std::int64_t(87), std::int64_t(-1),
                             std::string("6.1.2")}}));
            // The athlete id is stored in the player_id column. The empty video text and the
            // quotes in the capture mode must both come through unchanged.
            EXPECT_EQ(Query(File, "SELECT session_uuid, player_id, team_id, datetime, tz_code, ios_device, video_captured, "
                                  "capture_mode FROM athlete_session_data"),
                      (Rows{{std::string("0000a1b2-5e55-0000-0000-00000000beef"), std::int64_t(-42), std::int64_t(7),
                             std::string("2024-05-01T10:00:00Z"), std::string("Europe/London"), s_Awkward, std::string(),
                             std::string("mode \"a\"")}}));
            // The expected values are the doubles nearest to the rounded decimals. The float
            // 12.3456789 widened without rounding would not equal 12.3457, so this fails if the
            // times are stored unrounded. 100000.5 lies exactly half way and goes to the even
            // neighbour, 100000.
            EXPECT_EQ(Query(File, "SELECT start_time, end_time, footnote_label_id FROM footnotes ORDER BY id"),
                      (Rows{{12.3457, 1.5, std::int64_t(3)}, {0.0, 100000.0, std::int64_t(-1)}}))
                << "floats to six significant digits";

            // The second item's records carry a rec_id without a row in recording_meta_data,
            // although the table declares a foreign key. By default SQLite does not enforce such
            // keys, so these records are kept.
            Rows const Records = Query(File, "SELECT rec_id, record, record_type, start_time FROM records ORDER BY id");
            // Must hold before the loop, which turns each row number into a packet index and would
            // otherwise run past the end of the packets.
            ASSERT_EQ(Records.size(), First.m_Packets.size() + Second.m_Packets.size());
            for (std::size_t i = 0; i < Records.size(); ++i)
            {
                bool const bFirst = i < First.m_Packets.size();
                VEmulatedSession const& rSession = bFirst ? First : Second;
                // Rows past the first session's packets count from zero again in the second. If
                // the first had 10 packets, row 12 would be packet 2 of the second.
                std::size_t const Index = bFirst ? i : i - First.m_Packets.size();
                DownloadTest::TPacket const& rPacket = rSession.m_Packets[Index];
                // The expected header comes from the emulated layout and not from the stored
                // bytes, so type and start time are checked against an independent source.
                ZEL::IKestrixRecordHeader const Header =
                    SensorSim::RecordHeaderOf(rSession.m_Layout, rSession.m_Layout.Records()[Index]);
                EXPECT_EQ(Records[i][0], Value(std::int64_t((bFirst ? pFirst : pSecond)->ID())));
                // The stored blob is the packet without its first four bytes. The row number is
                // printed because a difference between two blobs is hard to place.
                EXPECT_EQ(Records[i][1], Value(std::vector<std::byte>(rPacket.begin() + 4, rPacket.end()))) << i;
                EXPECT_EQ(Records[i][2], Value(std::int64_t(Header.m_RecordType)));
                // Start ticks are divided by 16 million, so tick 8000000 is stored as 0.5. The
                // comparison is exact: unlike the footnote times, these values must keep the full
                // precision of a double.
                EXPECT_EQ(Records[i][3], Value(static_cast<double>(Header.m_StartTick.Tick()) / 16e6));
            }
        }

        // Runs a download of one item into a writer of the configuration; returns the statuses published.
        std::vector<IStatus> Download(DownloadConfig const& i_rConfig, VEmulatedSession const& i_rSession,
                                      std::vector<std::shared_ptr<ImuSessionData>> const& i_rChunks,
                                      std::function<void()> const& i_rBeforeEnd = nullptr,
                                      ImuStatus i_End = ImuStatus::Success)
        {
            VWriterHarness harness;
            auto const pWriter = ZEL::MakeShared<ZarpSqliteWriter>(harness.m_pCallback, AwkwardSession(5201), i_rConfig,
                                                                   "v3.3.1");
            harness.Attach(*pWriter);
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(i_rSession.Spec());
            pWriter->RegisterDownloadItem(pItem);
            pWriter->RegisterProcessingThread(harness.m_pProcessing);
            // The item is made active before its chunks are posted, and its final status is set
            // only after them.
            pItem->SetStatus(ImuStatus::Active);
            for (auto const& rpChunk : i_rChunks)
                pItem->PostSessionData(rpChunk);
            // Waits until the posted chunks are handled, so the hook below runs in a settled
            // state: the data has been dealt with but the item has not ended.
            harness.Drain();
            if (i_rBeforeEnd)
                i_rBeforeEnd();
            // Only a failed item carries an error of its own. A cancelled one ends with Ok, and
            // the case table expects the writer to publish exactly that pair.
            pItem->SetStatus(i_End, i_End == ImuStatus::Failure ? ZEL::Result::TimedOut : ZEL::Result::Ok);
            return harness.WaitForEnd();
        }

        // Plays the same session once for each fault and checks two things: the status that ends
        // the writer, and what is left in the directory. Each case has its own scratch directory,
        // so nothing carries over from one to the next.
        TEST(ZarpSqliteWriter, FailuresEndTheWriterRemoveTheNewFileAndKeepAnOlderOne)
        {
            VEmulatedSession const Session(SensorSim::ISessionSettings{}, 5201);
            enum class EFault { None, BadRecord, Brace, DirectoryIsAFile, FullAtCreation, FullInAChunk, PathIsADirectory, FailedItem, CancelledItem };
            // A case names the fault to set up and the final status and result the writer must
            // publish for it.
            struct VCase
            {
                char const* m_pName;
                EFault m_Fault;
                ImuStatus m_Status;
                ZEL::IResult m_Result;
            } const cases[] = {
                {"a record that does not parse", EFault::BadRecord, ImuStatus::Failure, ZEL::Result::InvalidFormat},
                {"a name keeping a brace", EFault::Brace, ImuStatus::Failure, ZEL::Result::InvalidSettings},
                {"an output directory that is a file", EFault::DirectoryIsAFile, ImuStatus::Failure, ZEL::Result::FileNotOpen},
                {"a full disk at table creation", EFault::FullAtCreation, ImuStatus::Failure, ZEL::Result::DiskFull},
                {"a full disk in a chunk", EFault::FullInAChunk, ImuStatus::Failure, ZEL::Result::DiskFull},
                {"a final path that is a directory", EFault::PathIsADirectory, ImuStatus::Failure, ZEL::Result::InvalidSettings},
                {"a failed item", EFault::FailedItem, ImuStatus::Failure, ZEL::Result::TimedOut},
                {"a cancelled item", EFault::CancelledItem, ImuStatus::Cancelled, ZEL::Result::Ok},
                {"no fault: the older file is replaced", EFault::None, ImuStatus::Success, ZEL::Result::Ok},
            };
            for (VCase const& rCase : cases)
            {
                SCOPED_TRACE(rCase.m_pName);
                VScratchDirectory scratch;
                std::filesystem::path const Directory = scratch.Path() / "imu";
                std::filesystem::path const File = Directory / "session.imu";
                std::string const Older = "an older session file";
                // Here a plain file stands where the output directory should be, so there can be
                // no older session file inside it.
                if (rCase.m_Fault == EFault::DirectoryIsAFile)
                {
                    std::ofstream(Directory) << Older;
                }
                else
                {
                    std::filesystem::create_directory(Directory);
                    // In this case the older entry at the final path is a directory, which a
                    // finished file cannot replace. In the other cases it is a text file whose
                    // content shows later whether it was touched.
                    if (rCase.m_Fault == EFault::PathIsADirectory)
                        std::filesystem::create_directory(File);
                    else
                        std::ofstream(File) << Older;
                }
                auto chunks = Session.Chunks();
                // Gives one record a length of 40 bytes, so that it no longer parses. The records
                // before it are intact, so the fault appears after the writer has started on the
                // chunk. The first chunk must hold at least six records.
                if (rCase.m_Fault == EFault::BadRecord)
                    chunks.front()->m_Records[5].resize(40);
                // Empty unless the case needs a full disk. It is declared outside the branches so
                // that the limit lasts through the whole download.
                std::optional<VFileSizeLimit> limit;
                // 1000 bytes is less than the text of the CREATE statements alone, so the failure
                // comes before any metadata row can be stored.
                if (rCase.m_Fault == EFault::FullAtCreation)
                    limit.emplace(1000);
                if (rCase.m_Fault == EFault::FullInAChunk)
                    limit.emplace(48 * 1024); // the metadata fits, the records do not
                // Only two cases end the item itself badly. In the others the item reports
                // success, so a failure published by the writer must come from its own fault.
                ImuStatus const End = rCase.m_Fault == EFault::FailedItem      ? ImuStatus::Failure
                                      : rCase.m_Fault == EFault::CancelledItem ? ImuStatus::Cancelled
                                                                               : ImuStatus::Success;
                // {BAD} is not replaced, so the resulting name still holds a brace and is refused
                // as an invalid setting.
                std::vector<IStatus> const Statuses =
                    Download(ImuConfig(Directory, rCase.m_Fault == EFault::Brace ? "{BAD}.{EXT}" : "session.{EXT}"), Session,
                             chunks, nullptr, End);
                // Lifted before the checks, so that the limit covers the download alone.
                limit.reset();
                IStatus const Last = Statuses.back();
                EXPECT_EQ(Last.m_Status, rCase.m_Status);
                EXPECT_EQ(Last.m_Result, rCase.m_Result) << Last.m_Result.Description();
                // Every status before the last must be a non-final one. A writer that reported
                // failure and then also passed on the item's success would be caught here.
                for (std::size_t i = 0; i + 1 < Statuses.size(); ++i)
                    EXPECT_FALSE(ImuDownloadItem::IsFinal(Statuses[i].m_Status)) << "one end only";

                if (rCase.m_Fault == EFault::DirectoryIsAFile)
                {
                    // The blocking file must be the only entry left. The case stops here because
                    // there is no directory to list and no session file to read.
                    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"imu"});
                    continue;
                }
                // Holds for success and failure alike: either the older entry or its replacement
                // is there, and no temporary file beside it.
                EXPECT_EQ(scratch.Entries("imu"), std::vector<std::string>{"session.imu"}) << "nothing else is left";
                if (rCase.m_Fault == EFault::PathIsADirectory)
                    continue;
                std::ifstream file(File);
                std::string const Content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                // On success the path must now be a database with one row for each packet. The
                // older text is not a database, so the query would fail if the file had not been
                // replaced.
                if (rCase.m_Fault == EFault::None)
                    EXPECT_EQ(Query(File, "SELECT count(*) FROM records"), (Rows{{std::int64_t(Session.m_Packets.size())}}));
                else
                    EXPECT_EQ(Content, Older);
            }
        }

        // A chunk whose transaction cannot begin (SQLite's heap may not grow for the BEGIN) fails the writer mid
        // download: the new file goes, the older one stays.
        TEST(ZarpSqliteWriter, AChunkWhoseTransactionCannotBeginFailsTheWriter)
        {
            // Installed before the writer exists, so that its messages under this category are
            // captured from the start.
            std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("ZarpSqliteWriter");
            VScratchDirectory scratch;
            std::filesystem::path const File = scratch.Path() / "session.imu";
            std::ofstream(File) << "an older session file";
            VEmulatedSession const Session(SensorSim::ISessionSettings{}, 5201);
            std::vector<std::shared_ptr<ImuSessionData>> const Chunks = Session.Chunks();
            // The first chunk has to be stored normally and the second has to fail, so one chunk
            // would not be enough.
            ASSERT_GE(Chunks.size(), 2u);
            VWriterHarness harness;
            auto const pWriter = ZEL::MakeShared<ZarpSqliteWriter>(harness.m_pCallback, AwkwardSession(5201),
                                                                   ImuConfig(scratch.Path()), "v3.3.1");
            harness.Attach(*pWriter);
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Session.Spec());
            pWriter->RegisterDownloadItem(pItem);
            pWriter->RegisterProcessingThread(harness.m_pProcessing);
            pItem->SetStatus(ImuStatus::Active);
            pItem->PostSessionData(Chunks[0]);
            harness.Drain();
            // Shows that the writer was healthy after the first chunk. Without this check, an
            // earlier failure could pass for the one provoked below.
            ASSERT_EQ(harness.Statuses().back(), (IStatus{ImuStatus::Active, ZEL::Result::Ok}));
            // Sets the limit to what SQLite uses at this moment, so the next allocation that needs
            // more memory fails. The drain above matters: with the writer still busy, the measured
            // amount would be arbitrary.
            sqlite3_hard_heap_limit64(sqlite3_memory_used());
            pItem->PostSessionData(Chunks[1]);
            harness.Drain();
            // Zero removes the limit. It applies to the whole process, so leaving it in place
            // would break SQLite in every later test. No assertion stands between setting and
            // removing it that could return early.
            sqlite3_hard_heap_limit64(0);
            EXPECT_EQ(harness.Statuses().back(), (IStatus{ImuStatus::Failure, ZEL::Result::FileIOFailure}));
            // The logged query proves that the BEGIN itself failed, and not an insert inside a
            // transaction that had been opened.
            EXPECT_TRUE(
                pLog->Has(ZEL::ILogCategorised::Error, "SQL Error: out of memory\nQuery:BEGIN", "ZarpSqliteWriter"));
            // The item now ends well, but the writer has already failed. The later success must
            // not replace the published failure.
            pItem->SetStatus(ImuStatus::Success);
            harness.Drain();
            EXPECT_EQ(harness.Statuses().back().m_Status, ImuStatus::Failure);
            // One entry means that the new, partly written file is gone. The comparison below
            // shows that the remaining one is the older file.
            EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"session.imu"});
            std::ifstream file(File);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
                      "an older session file");
        }

        // The item becomes active and ends with success without a single chunk. The tables, the
        // metadata and the event rows must not depend on data arriving.
        TEST(ZarpSqliteWriter, ADownloadWithoutRecordsStillWritesItsSessionFile)
        {
            VScratchDirectory scratch;
            VEmulatedSession const Session(SensorSim::ISessionSettings{}, 5201);
            std::vector<IStatus> const Statuses = Download(ImuConfig(scratch.Path()), Session, {});
            EXPECT_EQ(Statuses.back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            std::filesystem::path const File = scratch.Path() / "session.imu";
            EXPECT_EQ(Query(File, "SELECT count(*) FROM records"), (Rows{{std::int64_t(0)}}));
            // The same five events as in a full download, the closing one included.
            EXPECT_EQ(Query(File, "SELECT count(*) FROM imu_file_info"), (Rows{{std::int64_t(5)}}));
        }
    }
}
