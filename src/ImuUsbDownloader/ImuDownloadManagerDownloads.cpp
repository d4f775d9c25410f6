// The download side of IMU::ImuDownloadManager: a request's items, writers and job, the launch of the items,
// the start of each sensor's next item, and the job notifications passed on to the front end.
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "src/ImuUsbDownloader/AlignedSessionDownloaders.h"
#include "src/ImuUsbDownloader/CanonicalPath.h"
#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/DownloadPlan.h"
#include "src/ImuUsbDownloader/DownloadRequest.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/NotesText.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"
#include "src/ImuUsbDownloader/ZarpSqliteWriter.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "DownloadManager";

        // True when the sensor of every item that has not ended is away (and one has not ended): such a job can do
        // nothing until a sensor returns.
        bool WaitsForAbsentSensors(std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems,
                                   std::set<std::uint32_t> const& i_rPresent)
        {
            // Stays false for a list with no unended item. A job whose items have ended but whose
            // completion is still to be handled therefore does not count as waiting, and it keeps
            // its place among the running jobs.
            bool bUnended = false;
            for (std::shared_ptr<ImuDownloadItem> const& pItem : i_rItems)
            {
                if (ImuDownloadItem::IsFinal(pItem->GetStatus()))
                    continue;
                // One unended item with its sensor present settles the answer, as the job can
                // still make progress. With items of sensors 5 and 7 both Pending and only 7
                // present, the result is false; once 7's item has ended, only 5's is left and the
                // result becomes true.
                if (i_rPresent.count(pItem->GetSerialNumber()) != 0)
                    return false;
                bUnended = true;
            }
            return bUnended;
        }

        // A path as a message quotes it.
        std::string QuotedPath(std::string const& i_rPath)
        {
            constexpr std::size_t s_MaxQuotedPath = 256;
            return QuotedForMessage(i_rPath, s_MaxQuotedPath);
        }

        // Makes an output's description fit the start of a sentence: "output 2 ..." becomes
        // "Output 2 ...". Takes its text by value, so the stored description keeps its small
        // letter for use in mid-sentence.
        std::string Capitalised(std::string i_Text)
        {
            // An empty text has no first character to change. The cast to unsigned char is needed
            // because std::toupper has undefined behaviour for negative values, which a plain char
            // can hold for bytes outside ASCII.
            if (!i_Text.empty())
                i_Text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(i_Text[0])));
            return i_Text;
        }

        // Compares as integers because a configuration carries its type as a number, which may
        // match none of the enumerators; the enumerator is cast to the number rather than the
        // other way round.
        bool HasOutput(std::vector<DownloadConfig> const& i_rConfigs, DownloadOutputType i_Type)
        {
            return std::any_of(i_rConfigs.begin(), i_rConfigs.end(), [i_Type](DownloadConfig const& i_rConfig) {
                return i_rConfig.m_Type == static_cast<std::int32_t>(i_Type);
            });
        }
    }

    // Reports a request that gets no running job: Failure, progress 0 and an empty output path,
    // with the reason in the result. The uuid is what ties the report to the request, since no job
    // number is passed on.
    void ImuDownloadManager::RefuseDownload(ZEL::IResult i_Result, std::string const& i_rUuid)
    {
        m_DownloadCallback(i_Result, ImuStatus::Failure, 0, i_rUuid, std::string());
    }

    // Copies the request and posts the set-up to the download service, so the caller gets no
    // result here: acceptance, refusal and progress arrive through m_DownloadCallback. A request
    // made after the shutdown has begun is dropped without a report.
    void ImuDownloadManager::Download(ImuSession const& i_rSession, std::vector<DownloadConfig> i_Configs)
    {
        if (m_bShutdown)
        {
            return;
        }
        // Session and configurations are held by shared pointers, so copying the posted function
        // copies pointers and not the session's lists. The session is not const because the set-up
        // moves it out.
        auto const pSession = std::make_shared<ImuSession>(i_rSession);
        auto const pConfigs = std::make_shared<std::vector<DownloadConfig> const>(std::move(i_Configs));
        // The posted function holds a weak reference, so a set-up still queued does not keep the
        // manager alive; if the manager has gone by the time it runs, nothing happens.
        std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
        m_pDownloadPostalService->Post(
            [pWeakThis, pSession, pConfigs]() {
                if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
                {
                    // The move leaves the shared session emptied, so the posted function can do
                    // its work once only.
                    pThis->SetUpDownload(std::move(*pSession), *pConfigs);
                }
            },
            "ImuDownloadManager::Download");
    }

    // Takes a request through its steps in a fixed order: prepare, reserve the output paths, write
    // the notes, queue the job, start what can start. A failure after the reservation must pass
    // through the release below, or the paths would stay taken and later requests for them would
    // be refused.
    void ImuDownloadManager::SetUpDownload(ImuSession i_Session, std::vector<DownloadConfig> const& i_rConfigs)
    {
        if (m_bShutdown)
        {
            return;
        }
        // Copied before the session is moved into the preparation, as the refusals and log lines
        // below still need it.
        std::string const Uuid = i_Session.m_Uuid;
        std::string Problem;
        PlannedDownload Plan;
        std::vector<std::string> Paths;
        if (ZEL::IResult const Prepared =
                PrepareDownload(std::move(i_Session), i_rConfigs, ItemNumbers::Service(), Problem, Plan, Paths);
            !Prepared)
        {
            // Some refusals bring no explanation, such as a session with no downloadable recording
            // left; then nothing is logged here and the result alone tells the reason.
            if (!Problem.empty())
            {
                LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: %2%", DebugServices::TextForLog(Uuid),
                           DebugServices::TextForLog(Problem));
            }
            RefuseDownload(Prepared, Uuid);
            return;
        }
        SharedSession const& Session = Plan.m_Session;
        // Stays 0 when the plan has no writers, as nothing is reserved then.
        std::uint64_t JobId = 0;
        // Reserved before the notes are written, so that a notes file is not written over a path
        // that a listed or waiting job holds.
        if (ZEL::IResult const Reserved = ReservePaths(Plan, Paths, JobId); !Reserved)
        {
            LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: an output is being written already", Uuid);
            RefuseDownload(Reserved, Uuid);
            return;
        }
        // The notes first, before anything else of the download: a notes file that cannot be written refuses it.
        ZEL::IResult Result = WriteNotes(Session, Plan.m_Notes);
        if (Result && Plan.m_Writers.empty())
        {
            LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: No valid output formats specified!", Uuid);
            Result = ZEL::Result::InvalidFormat;
        }
        // Queued only when the notes are written and there is a writer. The waiting job gets its
        // own copies of the writer and item pointers, which outlive the plan.
        if (Result)
        {
            Result = QueueJob(WaitingJob{JobId, Uuid, Plan.m_Writers, Plan.m_Items});
        }
        if (!Result)
        {
            {
                // ReleaseJobPaths expects the caller to hold this lock. It is let go before the
                // refusal is reported, so the callback does not run under it.
                std::lock_guard<std::mutex> const Lock(m_JobsMutex);
                ReleaseJobPaths(JobId);
            }
            RefuseDownload(Result, Uuid);
            return;
        }
        StartWaitingJobs();
    }

    // Narrows the session to the recordings whose status is Available and whose sensor is known
    // and still holds the session, and returns their specs by serial number. The session is
    // changed in place, so what follows works on the kept recordings alone.
    std::map<std::uint32_t, RecordingSpec> ImuDownloadManager::KeepDownloadableRecordings(ImuSession& io_rSession) const
    {
        std::map<std::uint32_t, RecordingSpec> Specs;
        std::vector<RecordingMetadata> Kept;
        for (RecordingMetadata& rRecording : io_rSession.m_Recordings)
        {
            DevicePtr const pDevice = FindDevice(rRecording.m_SerialNumber);
            if (rRecording.m_Status != RecordingMetadata::RecordingStatus::Available || !pDevice)
            {
                continue;
            }
            RecordingSpec Spec = pDevice->CreateRecordingSpec(io_rSession.m_Uuid, rRecording.m_SerialNumber);
            // An empty uuid in the spec marks that the sensor has no such session. The recording
            // is left out and the rest go on, so a request for three sensors can continue with
            // two.
            if (Spec.m_Uuid.empty())
            {
                LOG_FORMAT(s_LogCategory, Warn, "Download %1%: sensor %2% no longer holds the session",
                           io_rSession.m_Uuid, rRecording.m_SerialNumber);
                continue;
            }
            // The span of the sensor's own session list: the ranges are checked and clipped against it.
            rRecording.m_Start = Spec.m_StartMicrosecs;
            rRecording.m_End = Spec.m_EndMicrosecs;
            // The spec is stored before the recording is moved away in the next step, since its
            // serial number is the key.
            Specs[rRecording.m_SerialNumber] = std::move(Spec);
            Kept.push_back(std::move(rRecording));
        }
        io_rSession.m_Recordings = std::move(Kept);
        return Specs;
    }

    // A rehearsal of the download: runs the same preparation on a copy of the session and throws
    // the plan away. It reserves no path and writes no notes, so a request that passes can still
    // be refused later, for instance because a running job holds one of its files.
    ZEL::IResult ImuDownloadManager::CheckDownload(ImuSession const& i_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                                   std::string& o_rProblem) const
    {
        // Numbers of its own, so that a check uses up none of the numbers that
        // ItemNumbers::Service() gives to real downloads.
        ItemNumbers CheckNumbers;
        PlannedDownload Plan;
        std::vector<std::string> Paths;
        return PrepareDownload(i_rSession, i_rConfigs, CheckNumbers, o_rProblem, Plan, Paths);
    }

    // Shared by the check and the real download, so both refuse for the same reasons. Steps build
    // on each other: the recordings are checked and clipped, the session is then fixed and shared,
    // items and writers are planned from it, and the paths are asked of those writers. On failure
    // the plan and the paths may be partly filled and must not be used.
    ZEL::IResult ImuDownloadManager::PrepareDownload(ImuSession i_Session, std::vector<DownloadConfig> const& i_rConfigs,
                                                     ItemNumbers& io_rNumbers, std::string& o_rProblem,
                                                     PlannedDownload& o_rPlan,
                                                     std::vector<std::string>& o_rPaths) const
    {
        std::map<std::uint32_t, RecordingSpec> Specs;
        if (ZEL::IResult const Checked = CheckRecordings(i_Session, i_rConfigs, o_rProblem, Specs); !Checked)
        {
            return Checked;
        }
        // Must come before the session is shared: items and writers alike read this flag from the
        // shared copy, and a csv output in the same request then covers the full trial too.
        if (HasOutput(i_rConfigs, DownloadOutputType::Imu))
        {
            // A session file holds whole (trimmed) recordings, whatever the request asked.
            i_Session.m_ExportFullTrial = true;
        }
        // One copy of the checked session, shared by every writer.
        o_rPlan.m_Session = SharedSession(std::move(i_Session));
        // Looks up the specs gathered by the check. std::map::at throws for a serial number
        // without an entry, so the planning may ask only for recordings that
        // KeepDownloadableRecordings kept.
        auto const Spec = [&Specs](RecordingMetadata const& i_rRecording) {
            return Specs.at(i_rRecording.m_SerialNumber);
        };
        if (ZEL::IResult const Planned =
                PlanDownload(o_rPlan.m_Session, i_rConfigs, Spec, io_rNumbers, o_rPlan, o_rProblem);
            !Planned)
        {
            return Planned;
        }
        return MakeOutputPaths(o_rPlan, o_rPaths, o_rProblem);
    }

    // Fills the specs first, because the check and clip use the start and end that this step
    // copies from the sensors into the session. The session comes back reduced and clipped.
    ZEL::IResult ImuDownloadManager::CheckRecordings(ImuSession& io_rSession,
                                                     std::vector<DownloadConfig> const& i_rConfigs,
                                                     std::string& o_rProblem,
                                                     std::map<std::uint32_t, RecordingSpec>& o_rSpecs) const
    {
        o_rSpecs = KeepDownloadableRecordings(io_rSession);
        if (ZEL::IResult const Checked = CheckAndClipDownload(io_rSession, i_rConfigs, o_rProblem); !Checked)
        {
            return Checked;
        }
        // Looked at after the configurations were checked, so a faulty request is told of its
        // fault even if no sensor is left to download from. No problem text is set here.
        if (io_rSession.m_Recordings.empty())
        {
            return ZEL::Result::NotFound;
        }
        // Counts what is left after the filtering: a session of three recordings with one sensor
        // unknown has two left and passes, while three downloadable ones are refused.
        if (HasOutput(i_rConfigs, DownloadOutputType::Imu) && io_rSession.m_Recordings.size() > 2)
        {
            o_rProblem = "An imu output holds at most two recordings, not " +
                         std::to_string(io_rSession.m_Recordings.size()) + ".";
            return ZEL::Result::InvalidSettings;
        }
        return ZEL::Result::Ok;
    }

    // Turns the checked session into items (what is fetched from the sensors) and writers (what
    // the items feed). The ordinary writers are created and given their items first, the
    // time-aligned ones after them, and items that no writer registered are dropped at the end.
    ZEL::IResult ImuDownloadManager::PlanDownload(SharedSession const& i_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                                  RecordingSpecFunction const& i_rSpec, ItemNumbers& io_rNumbers,
                                                  PlannedDownload& o_rPlan, std::string& o_rProblem) const
    {
        ImuSession const& rSession = *i_rSession;
        std::vector<ROIRange> Ranges;
        CreateDownloadItems(rSession, i_rSpec, io_rNumbers, o_rPlan.m_Items, Ranges);
        if (o_rPlan.m_Items.empty())
        {
            // The two texts tell apart why there are no items: regions were asked for but none are
            // there, or neither kind of export was asked for.
            o_rProblem = rSession.m_ExportByRegion ? "Nothing to download: exportByRegion is set but the session has "
                                                     "no regions, and exportFullTrial is not set."
                                                   : "Nothing to download: neither exportFullTrial nor exportByRegion "
                                                     "is set.";
            return ZEL::Result::InvalidSettings;
        }
        AlignedDataWriter::OutputConfigs Aligned;
        std::string AlignedOutputs;
        for (std::size_t Index = 0; Index < i_rConfigs.size(); ++Index)
        {
            // An earlier time-aligned output of a type that a later one repeats is not written.
            if (!OutputCounts(i_rConfigs, Index))
                continue;
            DownloadConfig const& rConfig = i_rConfigs[Index];
            // Describes the output by its place in the request counted from 1, so the second
            // configuration is "output 2" in the messages. Skipped outputs keep their number, as
            // the index runs over the whole request.
            std::string const Output = "output " + std::to_string(Index + 1) + " (\"" +
                                       OutputTypeText(static_cast<DownloadOutputType>(rConfig.m_Type)) + "\")";
            AddWriters(i_rSession, rConfig, o_rPlan.m_Writers, o_rPlan.m_Notes);
            // Keeps the descriptions parallel to the writers: resize fills just the new places
            // with this output's text. If a csv output adds three writers to one already there,
            // places 1 to 3 get its text and place 0 keeps the earlier one. A notes or
            // time-aligned output adds no writer here and leaves the list as it is.
            o_rPlan.m_WriterOutputs.resize(o_rPlan.m_Writers.size(), Output);
            o_rPlan.m_NoteOutputs.resize(o_rPlan.m_Notes.size(), Output);
            // The time-aligned outputs: one configuration of each type.
            if (rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::R1k))
                Aligned[EAlignedDataOutput::R1K] = rConfig;
            if (rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::AlignedCsv))
                Aligned[EAlignedDataOutput::AlignedCsv] = rConfig;
            if (rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::R1k) ||
                rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::AlignedCsv))
                AlignedOutputs = Output;
        }
        // The numbers of the items that some writer has taken. It is filled by the ordinary and
        // the time-aligned registration and decides below which items are worth fetching.
        std::set<std::uint64_t> Registered;
        // Runs before the time-aligned writers join the list, since those take their items by
        // rules of their own in AddAlignedWriters.
        for (WriterPtr const& pWriter : o_rPlan.m_Writers)
        {
            RegisterDownloadItems(rSession, o_rPlan.m_Items, *pWriter, Registered);
        }
        if (!Aligned.empty())
        {
            AddAlignedWriters(rSession, i_rSpec, io_rNumbers, Aligned, Ranges, o_rPlan, Registered);
            // The time-aligned writers write both outputs: named after the later one.
            o_rPlan.m_WriterOutputs.resize(o_rPlan.m_Writers.size(), AlignedOutputs);
        }
        // An item no writer takes is not fetched.
        std::erase_if(o_rPlan.m_Items,
                      [&Registered](ItemPtr const& i_rpItem) { return Registered.count(i_rpItem->ID()) == 0; });
        return ZEL::Result::Ok;
    }

    // Creates the time-aligned writers and chooses their items: for a full trial the plan's own
    // items or a separate set, for regions a separate set per range. Items made here are added to
    // the plan, as otherwise they would be registered with a writer but not fetched.
    void ImuDownloadManager::AddAlignedWriters(ImuSession const& i_rSession, RecordingSpecFunction const& i_rSpec,
                                               ItemNumbers& io_rNumbers,
                                               AlignedDataWriter::OutputConfigs const& i_rAligned,
                                               std::vector<ROIRange> const& i_rRanges, PlannedDownload& io_rPlan,
                                               std::set<std::uint64_t>& io_rRegistered) const
    {
        // Follows the order of the session's recordings, so the serial numbers passed on line up
        // with them.
        std::vector<std::uint32_t> Serials;
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
            Serials.push_back(rRecording.m_SerialNumber);
        auto AlignedWriters =
            CreateAlignedSessionDownloaders(m_pCallbackPostalService, i_rSession, Serials, i_rAligned, i_rRanges);
        std::vector<ItemPtr> TrialItems;
        // Separate items are made only if AlignedItemsOfTheirOwn asks for them; otherwise
        // TrialItems stays empty and the writers below share the items that the ordinary writers
        // use.
        if (i_rSession.m_ExportFullTrial && AlignedItemsOfTheirOwn(i_rSession))
        {
            // The call needs somewhere to put its ranges, but the writers were already created
            // from i_rRanges, so these are discarded.
            std::vector<ROIRange> Unused;
            CreateDownloadItems(i_rSession, i_rSpec, io_rNumbers, TrialItems, Unused, true);
        }
        for (std::size_t Index = 0; Index < AlignedWriters.size(); ++Index)
        {
            // The full trial takes precedence if both kinds of export are set. Without it, the
            // loop pairs writer and range by index, so the writers must come in the order of
            // i_rRanges and be no more than those.
            if (i_rSession.m_ExportFullTrial)
            {
                // A trimmed trial's items of their own reach past the trims as region items do (below).
                RegisterDownloadItems(i_rSession, TrialItems.empty() ? io_rPlan.m_Items : TrialItems,
                                      *AlignedWriters[Index], io_rRegistered);
            }
            else
            {
                // Region items of their own, reaching past the range: each sensor's records are looked up on its
                // own clock, the aligned writer's regions lie on one sensor's clock and it cuts its rows there.
                // Each range's writer takes only its own range's items: two writers never share one.
                for (ItemPtr const& pItem : CreateRangeItems(i_rSession, i_rSpec, io_rNumbers, i_rRanges[Index], true))
                {
                    AlignedWriters[Index]->RegisterDownloadItem(pItem);
                    io_rRegistered.insert(pItem->ID());
                    io_rPlan.m_Items.push_back(pItem);
                }
            }
            // Moved into the plan after its items are registered; from here on the entry in
            // AlignedWriters must not be used.
            io_rPlan.m_Writers.push_back(std::move(AlignedWriters[Index]));
        }
        // Appended after the loop, because the loop reads the plan's items when there are no
        // separate ones. If TrialItems is empty this adds nothing.
        io_rPlan.m_Items.insert(io_rPlan.m_Items.end(), TrialItems.begin(), TrialItems.end());
    }

    // Adds what one configuration needs to the lists and may add nothing. The caller finds the new
    // entries by comparing the list's size, so entries must be appended at the end and existing
    // ones left in place.
    void ImuDownloadManager::AddWriters(SharedSession const& i_rSession, DownloadConfig const& i_rConfig,
                                        std::vector<WriterPtr>& io_rWriters, std::vector<DownloadConfig>& io_rNotes) const
    {
        switch (static_cast<DownloadOutputType>(i_rConfig.m_Type))
        {
        case DownloadOutputType::Imu:
            io_rWriters.push_back(
                ZEL::MakeShared<ZarpSqliteWriter>(m_pCallbackPostalService, i_rSession, i_rConfig, m_Version));
            return;
        case DownloadOutputType::Csv:
            // The two tests are independent: with both exports set and two regions, one csv output
            // gives three writers, one for the trial and one for each region.
            if (i_rSession->m_ExportFullTrial)
            {
                io_rWriters.push_back(ZEL::MakeShared<CsvWriter>(m_pCallbackPostalService, i_rSession, i_rConfig));
            }
            if (i_rSession->m_ExportByRegion)
            {
                for (ROI const& rRoi : i_rSession->m_ROIs)
                {
                    // Each region's writer gets its own copy of the configuration with its region
                    // filled in. The files of one output must then differ by their patterns, which
                    // MakeOutputPaths checks.
                    DownloadConfig RegionConfig = i_rConfig;
                    RegionConfig.m_ROI = rRoi;
                    io_rWriters.push_back(
                        ZEL::MakeShared<CsvWriter>(m_pCallbackPostalService, i_rSession, RegionConfig));
                }
            }
            return;
        case DownloadOutputType::Notes:
            io_rNotes.push_back(i_rConfig);
            return;
        case DownloadOutputType::R1k:
        case DownloadOutputType::AlignedCsv:
            // Time-aligned outputs: one writer takes them all (AddAlignedWriters).
            return;
        case DownloadOutputType::Invalid:
            break;
        }
        // Reached for Invalid and for a number that matches no case. Nothing is added and the
        // error is only logged, so the other outputs of the request go on.
        LOG_FORMAT("ImuDownloadManager", Error, "Unsupported output format!");
    }

    // Collects the paths of writers and notes, resolves them, and refuses the request at the first
    // one that cannot be used. The resulting list holds resolved paths, all different, which is
    // the form in which ReservePaths compares them between jobs.
    ZEL::IResult ImuDownloadManager::MakeOutputPaths(PlannedDownload const& i_rPlan, std::vector<std::string>& o_rPaths,
                                                     std::string& o_rProblem) const
    {
        // Each path with the request's output that writes it.
        std::vector<std::pair<std::string, std::string const*>> Paths;
        for (std::size_t Index = 0; Index < i_rPlan.m_Writers.size(); ++Index)
        {
            std::vector<std::string> WriterPaths;
            if (!i_rPlan.m_Writers[Index]->OutputPaths(WriterPaths))
            {
                o_rProblem = "A file name of " + i_rPlan.m_WriterOutputs[Index] + " cannot be made from its patterns " +
                             "and the session's labels (a brace left, no name, or one leaving its directory).";
                return ZEL::Result::InvalidSettings;
            }
            // One writer may name several files. Each keeps a pointer to its description inside
            // the plan, so the plan's description lists must not change while Paths is in use.
            for (std::string& rPath : WriterPaths)
                Paths.emplace_back(std::move(rPath), &i_rPlan.m_WriterOutputs[Index]);
        }
        // Notes join the same list as the writers' files, so a notes file and a data file with the
        // same name are caught as well.
        for (std::size_t Index = 0; Index < i_rPlan.m_Notes.size(); ++Index)
        {
            std::string Path;
            if (!i_rPlan.m_Notes[Index].NotesFilePath(Path))
            {
                o_rProblem = "The file name of " + i_rPlan.m_NoteOutputs[Index] + " cannot be made from its pattern.";
                return ZEL::Result::InvalidSettings;
            }
            Paths.emplace_back(std::move(Path), &i_rPlan.m_NoteOutputs[Index]);
        }
        // The names compared are those the file system is given: every link of the directories resolved.
        std::map<std::string, std::string const*> Seen;
        for (auto& [rPath, pOutput] : Paths)
        {
            std::string Canonical;
            if (!CanonicalPath(rPath, Canonical))
            {
                o_rProblem = "The output file " + QuotedPath(rPath) + " lies below more than " +
                             std::to_string(s_MaxSymbolicLinks) + " symbolic links or its path is too long.";
                return ZEL::Result::InvalidSettings;
            }
            if (std::string const Why = UnholdablePath(Canonical); !Why.empty())
            {
                o_rProblem = "The output file " + QuotedPath(Canonical) + " " + Why;
                return ZEL::Result::InvalidSettings;
            }
            // Tested on the resolved path's last part, so a link in the directories does not hide
            // the name that the file would really get.
            if (UtilsFileSystem::IsReservedName(std::filesystem::path(Canonical).filename().string()))
            {
                o_rProblem = "The output file " + QuotedPath(Canonical) +
                             " is named as the service names its unfinished files (\".quennet-\" and a token), "
                             "which are removed once their writer has gone.";
                return ZEL::Result::InvalidSettings;
            }
            // A path already present is not replaced: Found then points to the earlier output and
            // pOutput is the later one, which gives the message both names in request order within
            // writers or notes.
            if (auto const [Found, bNew] = Seen.emplace(Canonical, pOutput); !bNew)
            {
                // Compares the descriptions' text, which contains the output's number. Two files
                // of output 2 give the "twice" message, while outputs 1 and 3 naming one file are
                // told that both name it, even if their type is the same.
                o_rProblem = *Found->second == *pOutput
                                 ? Capitalised(*pOutput) + " names the file " + QuotedPath(Canonical) +
                                       " twice: its patterns need a token that tells its files apart."
                                 : Capitalised(*Found->second) + " and " + *pOutput + " both name the file " +
                                       QuotedPath(Canonical) + ".";
                return ZEL::Result::InvalidSettings;
            }
            // A directory, a pipe or a device where a file is to go refuses the whole download up front.
            if (ZEL::IResult const Usable = CheckOutputPath(Canonical); !Usable)
            {
                o_rProblem = "The output file " + QuotedPath(Canonical) + " exists and is neither a regular file nor "
                             "a symbolic link.";
                return Usable;
            }
            o_rPaths.push_back(std::move(Canonical));
        }
        return ZEL::Result::Ok;
    }

    // Takes the paths for a new job, or none of them. Checking and taking happen under one lock,
    // so of two requests for the same file just one succeeds. A path stays taken while its job
    // waits and runs, until ReleaseJobPaths.
    ZEL::IResult ImuDownloadManager::ReservePaths(PlannedDownload const& i_rPlan,
                                                  std::vector<std::string> const& i_rPaths, std::uint64_t& o_rJobId)
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        // A full pass before anything is stored, so a clash on the last path leaves no entries
        // behind that would need undoing.
        for (std::string const& rPath : i_rPaths)
        {
            if (m_PathJobs.count(rPath) != 0)
            {
                return ZEL::Result::AlreadyInProgress;
            }
        }
        o_rJobId = 0;
        // A plan with no writers becomes no job, so its paths are checked against the other jobs
        // but not recorded; nobody would release them.
        if (!i_rPlan.m_Writers.empty())
        {
            o_rJobId = ++m_JobCounter;
            // Kept in both directions: from job to paths for the release, and from path to job for
            // the clash test. The two maps must be changed together.
            m_JobPaths[o_rJobId] = i_rPaths;
            for (std::string const& rPath : i_rPaths)
            {
                m_PathJobs.emplace(rPath, o_rJobId);
            }
        }
        return ZEL::Result::Ok;
    }

    // Adds the job at the end of the waiting list without starting it. The shutdown flag is read
    // under the same lock that guards the list. On refusal the caller still has to release the
    // job's paths.
    ZEL::IResult ImuDownloadManager::QueueJob(WaitingJob i_Job)
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        if (m_bShutdown)
        {
            return ZEL::Result::Canceled; // the shutdown has taken the jobs to cancel already
        }
        m_WaitingJobs.push_back(std::move(i_Job));
        return ZEL::Result::Ok;
    }

    // Undoes ReservePaths for one job. The caller must hold m_JobsMutex; it is not taken here, as
    // callers already hold it for their own changes. A job number without an entry is ignored,
    // which covers the 0 of a plan with no writers and a second release.
    void ImuDownloadManager::ReleaseJobPaths(std::uint64_t i_JobId)
    {
        auto const Found = m_JobPaths.find(i_JobId);
        if (Found == m_JobPaths.end())
        {
            return;
        }
        for (std::string const& rPath : Found->second)
        {
            m_PathJobs.erase(rPath);
        }
        // Erased last, since the loop above reads the path list through this entry.
        m_JobPaths.erase(Found);
    }

    // Writes the notes files one after another under a lock of their own, so the jobs' lock is not
    // held during file output. The first failure ends the loop and is returned; files written
    // before it are not removed here. An empty list gives Ok.
    ZEL::IResult ImuDownloadManager::WriteNotes(SharedSession const& i_rSession,
                                                std::vector<DownloadConfig> const& i_rNotes)
    {
        std::lock_guard<std::mutex> const Lock(m_NotesMutex);
        if (m_bShutdown)
        {
            return ZEL::Result::Canceled;
        }
        for (DownloadConfig const& rConfig : i_rNotes)
        {
            if (ZEL::IResult const Written = WriteNotesFile(rConfig, *i_rSession); !Written)
            {
                LOG_FORMAT(s_LogCategory, Error, "Cannot write the notes of %1%: %2%", i_rSession->m_Uuid,
                           Written.Description());
                return Written;
            }
        }
        return ZEL::Result::Ok;
    }

    // Copies the device list under its lock and asks the devices afterwards, so IsConnected is not
    // called with m_DevicesMutex held. The result is a view of one moment and a sensor may come or
    // go right after it.
    std::set<std::uint32_t> ImuDownloadManager::ConnectedSerials() const
    {
        std::vector<std::pair<std::uint32_t, DevicePtr>> Devices;
        {
            std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
            Devices.assign(m_Devices.begin(), m_Devices.end());
        }
        std::set<std::uint32_t> Serials;
        for (auto const& rEntry : Devices)
        {
            if (rEntry.second->IsConnected())
                Serials.insert(rEntry.first);
        }
        return Serials;
    }

    // Picks the first waiting job that may start, or end() if there is none. The caller must hold
    // m_JobsMutex and use the iterator before the waiting list changes.
    std::deque<ImuDownloadManager::WaitingJob>::iterator
    ImuDownloadManager::NextJobToStart(std::set<std::uint32_t> const& i_rPresent)
    {
        // Jobs held up by absent sensors give up their place. With a limit of 2 and three listed
        // jobs, one of them waiting for an absent sensor, Running is 2 and nothing starts; if a
        // second one loses its last needed sensor, Running is 1 and another job may start.
        std::size_t const Running = static_cast<std::size_t>(
            std::count_if(m_Jobs.begin(), m_Jobs.end(), [&i_rPresent](std::shared_ptr<ImuJob> const& i_rpJob) {
                return !WaitsForAbsentSensors(i_rpJob->DownloadItems(), i_rPresent);
            }));
        if (Running >= m_Limits.m_MaxRunningJobs)
        {
            return m_WaitingJobs.end();
        }
        // Only with every sensor here: a job started without one could not take the place it needs.
        auto const Present = [&i_rPresent](ItemPtr const& i_rpItem) {
            return i_rPresent.count(i_rpItem->GetSerialNumber()) != 0;
        };
        // Searches in the order of the requests but passes over jobs with a missing sensor, so a
        // later job can overtake an earlier one that cannot run yet.
        return std::find_if(m_WaitingJobs.begin(), m_WaitingJobs.end(), [&Present](WaitingJob const& i_rWaiting) {
            return std::all_of(i_rWaiting.m_Items.begin(), i_rWaiting.m_Items.end(), Present);
        });
    }

    // Starts waiting jobs one per pass until none can start: the limit is reached, a sensor is
    // missing or the list is empty. It is called after a job is queued, after an item ends and
    // after a job completes, the points at which a place may have become free.
    void ImuDownloadManager::StartWaitingJobs()
    {
        for (;;)
        {
            // Taken before the jobs' lock: the jobs are counted, and the next one chosen, by the same view.
            std::set<std::uint32_t> const Present = ConnectedSerials();
            std::shared_ptr<ImuJob> pJob;
            WaitingJob Waiting;
            {
                // Held from the choice until the job is listed, so that the job is not seen
                // missing from both lists and two callers cannot start the same job or exceed the
                // limit together.
                std::lock_guard<std::mutex> const Lock(m_JobsMutex);
                if (m_bShutdown)
                {
                    return; // looked at under the lock: the shutdown cancels every job listed when it takes it
                }
                auto const Next = NextJobToStart(Present);
                if (Next == m_WaitingJobs.end())
                {
                    // Told under the lock, so before any report of the job's own once it starts.
                    for (WaitingJob& rWaiting : m_WaitingJobs)
                    {
                        // std::exchange sets the flag and returns its old value, so a job is
                        // reported as waiting once, however often this point is reached before it
                        // starts.
                        if (!std::exchange(rWaiting.m_bToldToWait, true))
                            m_DownloadCallback(ZEL::Result::Ok, ImuStatus::Active, 0, rWaiting.m_Uuid, std::string());
                    }
                    return;
                }
                // Moved out before the erase, which destroys the entry and invalidates the
                // iterator.
                Waiting = std::move(*Next);
                m_WaitingJobs.erase(Next);
                pJob = ZEL::MakeShared<ImuJob>(Waiting.m_JobId, Waiting.m_Writers, Waiting.m_Items,
                                               m_pCallbackPostalService);
                // Subscribed before it starts: its start may end it at once.
                SubscribeJob(*pJob);
                // Listed only after a successful start. On failure the paths are released under
                // the same lock, and the empty pointer carries the failure out to the report
                // below.
                if (pJob->Start(m_Limits.m_JobThreads))
                {
                    m_Jobs.push_back(pJob);
                }
                else
                {
                    ReleaseJobPaths(Waiting.m_JobId);
                    pJob.reset();
                }
            }
            // Reported after the lock is released. The loop then goes on, so one job that could
            // not start does not hold up those behind it.
            if (!pJob)
            {
                LOG_FORMAT(s_LogCategory, Error, "Cannot download item %1%: the job's thread could not start",
                           Waiting.m_Uuid);
                RefuseDownload(ZEL::Result::AllocationFailure, Waiting.m_Uuid);
                continue;
            }
            LOG_FORMAT(s_LogCategory, Debug, "Download %1%: job %2% starts", Waiting.m_Uuid, Waiting.m_JobId);
            // Done once the job is listed, because OnDownloadItemStatusChanged finds an item
            // through the listed jobs, and before the launch, so that the changes caused by the
            // launch are passed on.
            for (ItemPtr const& pItem : Waiting.m_Items)
            {
                pItem->m_StatusChangedCallback.AddPostal(
                    std::bind(&ImuDownloadManager::OnDownloadItemStatusChanged, ZEL::WeakCallback(this),
                              std::placeholders::_1, std::placeholders::_2),
                    m_pCallbackPostalService);
            }
            LaunchItems(Waiting.m_Uuid, Waiting.m_Items);
        }
    }

    // Connects the job's four notifications to this manager by way of the callback service. Three
    // of them carry the job's number, which their handlers look up again, so they must cope with a
    // job that has left the list meanwhile.
    void ImuDownloadManager::SubscribeJob(ImuJob& io_rJob)
    {
        io_rJob.StatusChangeCallback().AddPostal(std::bind(&ImuDownloadManager::OnJobStatusChanged,
                                                           ZEL::WeakCallback(this), std::placeholders::_1,
                                                           std::placeholders::_2),
                                                 m_pCallbackPostalService);
        io_rJob.ProgressChangeCallback().AddPostal(std::bind(&ImuDownloadManager::OnJobProgressChanged,
                                                             ZEL::WeakCallback(this), std::placeholders::_1,
                                                             std::placeholders::_2),
                                                   m_pCallbackPostalService);
        io_rJob.JobCompleteCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnJobComplete, ZEL::WeakCallback(this), std::placeholders::_1),
            m_pCallbackPostalService);
        io_rJob.SessionInfoChangeCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnJobSessionInfoChanged, ZEL::WeakCallback(this), std::placeholders::_1),
            m_pCallbackPostalService);
    }

    // Offers each Pending item to its sensor once. If a job has two items for one sensor, the
    // first occupies it and the second is refused and stays Pending, until StartNextJobForSensor
    // picks it up at the end of the transfer.
    void ImuDownloadManager::LaunchItems(std::string const& i_rUuid, std::vector<ItemPtr> const& i_rItems)
    {
        for (ItemPtr const& pItem : i_rItems)
        {
            std::uint32_t const Serial = pItem->GetSerialNumber();
            if (pItem->GetStatus() != ImuStatus::Pending)
            {
                // Started already by the sensor's previous item ending meanwhile.
                LOG_FORMAT(s_LogCategory, Debug, "Download item %1%(%2%) started before its launch", i_rUuid, Serial);
                continue;
            }
            if (DevicePtr const pDevice = ConnectedDevice(Serial))
            {
                LOG_FORMAT(s_LogCategory, Info, "Launching download item %1%(%2%-%3%)", i_rUuid, Serial, pItem->ID());
                // A busy device refuses: the item waits until the sensor's current work ends.
                pDevice->Download(pItem);
                continue;
            }
            // Gone since the job was chosen to start: the item waits, Pending, for the sensor's return, which
            // starts it (the job is listed already, so the return finds it).
            LOG_FORMAT(s_LogCategory, Warn, "Cannot launch download item %1%(%2%): Not connected.", i_rUuid, Serial);
        }
    }

    // Searches the started jobs only; a waiting job is not found. The returned pointer keeps the
    // job alive after the lock is released, even if it is removed from the list meanwhile.
    std::shared_ptr<ImuJob> ImuDownloadManager::FindJob(std::uint64_t i_JobId) const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        auto const Found = std::find_if(m_Jobs.begin(), m_Jobs.end(), [i_JobId](std::shared_ptr<ImuJob> const& i_rpJob) {
            return i_rpJob->JobId() == i_JobId;
        });
        return Found == m_Jobs.end() ? nullptr : *Found;
    }

    // For callers that do not need the output paths, which are fetched and dropped.
    bool ImuDownloadManager::JobInfoFromId(std::uint64_t i_JobId, ZEL::IResult& o_rResult, ImuStatus& o_rStatus,
                                           std::uint32_t& o_rProgress, std::string& o_rUuid) const
    {
        std::vector<std::string> Paths;
        return JobInfoFromId(i_JobId, o_rResult, o_rStatus, o_rProgress, o_rUuid, Paths);
    }

    // Returns false and leaves the outputs untouched if the job is not listed. The values are read
    // one by one after the jobs' lock is released, so a job that is changing can give a status and
    // a progress from slightly different moments.
    bool ImuDownloadManager::JobInfoFromId(std::uint64_t i_JobId, ZEL::IResult& o_rResult, ImuStatus& o_rStatus,
                                           std::uint32_t& o_rProgress, std::string& o_rUuid,
                                           std::vector<std::string>& o_rPaths) const
    {
        std::shared_ptr<ImuJob> const pJob = FindJob(i_JobId);
        if (!pJob)
        {
            return false;
        }
        o_rResult = pJob->GetResult();
        o_rStatus = pJob->GetStatus();
        o_rProgress = pJob->GetProgress();
        o_rUuid = pJob->GetUuid();
        pJob->OutputFilePath(o_rPaths);
        return true;
    }

    // Asks the listed jobs in turn and returns the first match, or null. The jobs are asked while
    // m_JobsMutex is held, so code inside a job must not wait for that lock while holding
    // something this lookup needs.
    std::shared_ptr<ImuDownloadItem> ImuDownloadManager::DownloadItem(std::uint64_t i_ItemId) const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        for (std::shared_ptr<ImuJob> const& pJob : m_Jobs)
        {
            if (ItemPtr pItem = pJob->DownloadItem(i_ItemId))
            {
                return pItem;
            }
        }
        return nullptr;
    }

    // Appends to the list without clearing it, job by job in the order in which the jobs were
    // started. StartNextJobForSensor relies on this order to serve the oldest job first.
    void ImuDownloadManager::FindDownloadItemsForSensor(std::uint32_t i_Serial, std::vector<ItemPtr>& o_rItems) const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        for (std::shared_ptr<ImuJob> const& pJob : m_Jobs)
        {
            pJob->FindDownloadItemsForSensor(i_Serial, o_rItems);
        }
    }

    // Counts both lists under one lock. As a job moves from one to the other within a single hold
    // of it, the job is not counted twice or missed.
    std::size_t ImuDownloadManager::JobCount() const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        return m_Jobs.size() + m_WaitingJobs.size();
    }

    // Gives a free sensor its next item. Without a connection nothing is done and the items keep
    // their status for a later call.
    void ImuDownloadManager::StartNextJobForSensor(std::uint32_t i_Serial)
    {
        if (m_bShutdown)
        {
            return;
        }
        DevicePtr const pDevice = ConnectedDevice(i_Serial);
        if (!pDevice)
        {
            return;
        }
        std::vector<ItemPtr> Items;
        FindDownloadItemsForSensor(i_Serial, Items);
        // Interrupted work goes first, across jobs: if the first job has a Pending item and the
        // second a Paused one for this sensor, the Paused one is taken. Within one status the
        // earliest job wins.
        for (ImuStatus const Wanted : {ImuStatus::Paused, ImuStatus::Pending})
        {
            auto const Found = std::find_if(Items.begin(), Items.end(), [Wanted](ItemPtr const& i_rpItem) {
                return i_rpItem->GetStatus() == Wanted;
            });
            if (Found != Items.end())
            {
                pDevice->Download(*Found);
                return;
            }
        }
    }

    // The sensor is free again at this point, which makes it the moment to hand over an item that
    // was refused while the sensor was busy.
    void ImuDownloadManager::OnTransferEnded(std::uint32_t i_Serial)
    {
        StartNextJobForSensor(i_Serial);
    }

    // Reacts to an item's change by number, looking the item up among the listed jobs. Cancelling
    // stops the transfer at the sensor; a final status also makes another look at the waiting jobs
    // worthwhile.
    void ImuDownloadManager::OnDownloadItemStatusChanged(std::uint64_t i_ItemId, ImuStatus i_Status)
    {
        ItemPtr const pItem = DownloadItem(i_ItemId);
        if (!pItem)
        {
            // A Cancelled item's job may have completed and stopped its transfer already (OnJobComplete).
            LOG_STREAM(s_LogCategory, i_Status == ImuStatus::Cancelled ? Debug : Warn)
                << i_ItemId << ": DownloadItem not found when trying to set its status to ("
                << ImuStatusToString(i_Status) << ")";
            return;
        }
        if (i_Status == ImuStatus::Cancelled)
        {
            // Its transfer stops; the device's end of it starts the sensor's next item.
            if (DevicePtr const pDevice = FindDevice(pItem->GetSerialNumber()))
            {
                pDevice->CancelDownload(pItem);
            }
        }
        if (ImuDownloadItem::IsFinal(i_Status))
        {
            // Its job may now wait only for sensors that are away, leaving its place.
            StartWaitingJobs();
        }
    }

    // Passes a job's interim status to the front end, with result, progress and uuid read from the
    // job. The end is left to OnJobComplete, which also supplies the output paths.
    void ImuDownloadManager::OnJobStatusChanged(std::uint64_t i_JobId, ImuStatus i_Status)
    {
        if (m_bShutdown)
        {
            return;
        }
        ZEL::IResult Result = ZEL::Result::Ok;
        ImuStatus Status = static_cast<ImuStatus>(13);
        std::uint32_t Progress = 0;
        std::string Uuid;
        if (!JobInfoFromId(i_JobId, Result, Status, Progress, Uuid))
        {
            LOG_STREAM(s_LogCategory, Error) << i_JobId << ": Received status change (" << ImuStatusToString(i_Status)
                                             << ") for unknown Job";
            return;
        }
        LOG_STREAM(s_LogCategory, Debug) << i_JobId << ": Job status change (" << ImuStatusToString(i_Status) << ")";
        // The end is the completion's to publish, once (OnJobComplete).
        if (!ImuDownloadItem::IsFinal(i_Status) && !ImuDownloadItem::IsFinal(Status))
        {
            m_DownloadCallback(Result, i_Status, Progress, Uuid, std::string());
        }
    }

    // The progress published is the job's current one, read through JobInfoFromId; the value that
    // came with the notification appears only in the log line for an unknown job.
    void ImuDownloadManager::OnJobProgressChanged(std::uint64_t i_JobId, float i_Progress)
    {
        if (m_bShutdown)
        {
            return;
        }
        ZEL::IResult Result = ZEL::Result::Ok;
        ImuStatus Status = static_cast<ImuStatus>(13);
        std::uint32_t Progress = 0;
        std::string Uuid;
        if (!JobInfoFromId(i_JobId, Result, Status, Progress, Uuid))
        {
            LOG_STREAM(s_LogCategory, Error) << i_JobId << ": Received progress update (" << i_Progress
                                             << ") for unknown Job";
            return;
        }
        // A late notification can find the job already ended; it is dropped so that it does not
        // compete with the report of the end.
        if (!ImuDownloadItem::IsFinal(Status))
        {
            m_DownloadCallback(Result, Status, Progress, Uuid, std::string());
        }
    }

    // Winds a finished job up in a fixed order: publish the end, stop its service, cancel what is
    // left of its items, remove it and free its paths, then start waiting jobs. The local pointer
    // keeps the job alive throughout, also after it has left the list.
    void ImuDownloadManager::OnJobComplete(std::uint64_t i_JobId)
    {
        LOG_STREAM(s_LogCategory, Debug) << i_JobId << ": Job has completed.";
        if (m_bShutdown)
        {
            return; // the shutdown publishes the end, when it came before the cancel
        }
        std::shared_ptr<ImuJob> const pJob = FindJob(i_JobId);
        if (!pJob)
        {
            return;
        }
        // The job completes once: its end is published here, one DOWNLOAD_COMPLETE per output path or one failure.
        PublishEnd(*pJob);
        // Every writer ended: the job's service has nothing left but what it holds queued. Stopped here, so that
        // the job's end (wherever its last reference goes) never has to wait for its own thread, and while the job
        // still counts among the running ones, so that no more job threads run than the limit allows. Nothing on
        // that thread waits for this service or for the jobs' lock.
        LOG_STREAM(s_LogCategory, Debug) << i_JobId << ": the job's thread stops";
        pJob->PostalService()->Stop();
        // An item that has not ended (its job failed or was cancelled before it was fetched) feeds no writer: it is
        // cancelled (an ended one stays as it is) and its transfer stopped here, as its own Cancelled notification
        // would, which finds the job gone. The device's end of the transfer then starts the sensor's next item.
        for (ItemPtr const& pItem : pJob->DownloadItems())
        {
            // Cancelled before the device is told, so the item is no longer Pending or Paused and
            // StartNextJobForSensor, which can still find it in the listed job, does not start it
            // again.
            pItem->Cancel();
            if (DevicePtr const pDevice = FindDevice(pItem->GetSerialNumber()))
            {
                pDevice->CancelDownload(pItem);
            }
        }
        {
            // Removal and release share one hold of the lock, so a job that is no longer listed
            // holds no paths. The next step needs the lock free, as StartWaitingJobs takes it
            // itself.
            std::lock_guard<std::mutex> const Lock(m_JobsMutex);
            m_Jobs.erase(std::remove(m_Jobs.begin(), m_Jobs.end(), pJob), m_Jobs.end());
            ReleaseJobPaths(i_JobId);
        }
        StartWaitingJobs();
    }

    // A success is told once per output file at 100 percent, so a job with three files gives three
    // reports that differ in their path. Another end gives a single report with the job's result,
    // the progress it had reached and no path.
    void ImuDownloadManager::PublishEnd(ImuJob const& i_rJob)
    {
        std::string const Uuid = i_rJob.GetUuid();
        ImuStatus const Status = i_rJob.GetStatus();
        if (Status != ImuStatus::Success)
        {
            m_DownloadCallback(i_rJob.GetResult(), Status, i_rJob.GetProgress(), Uuid, std::string());
            return;
        }
        std::vector<std::string> Paths;
        i_rJob.OutputFilePath(Paths);
        for (std::string const& rPath : Paths)
        {
            m_DownloadCallback(ZEL::Result::Ok, ImuStatus::Success, 100, Uuid, rPath);
        }
    }

    // Forwards the changed session as it is. It needs no lookup of the job, so it also works after
    // the job has left the list.
    void ImuDownloadManager::OnJobSessionInfoChanged(ImuSession const& i_rSession)
    {
        m_SessionInfoChangedCallback(i_rSession);
    }
}
