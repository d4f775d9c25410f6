// The download side of IMU::ImuDownloadManager: a request's items, writers and job, the launch of the items,
// the start of each sensor's next item, and the job notifications passed on to the front end.
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "src/ImuUsbDownloader/AlignedSessionDownloaders.h"
#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/DownloadPlan.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ZarpSqliteWriter.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <set>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "DownloadManager";

        // One spelling per file: absolute, without "." and ".." components.
        std::string NormalPath(std::string const& i_rPath)
        {
            return boost::filesystem::absolute(boost::filesystem::path(i_rPath)).lexically_normal().string();
        }
    }

    void ImuDownloadManager::RefuseDownload(ZEL::IResult i_Result, std::string const& i_rUuid)
    {
        m_DownloadCallback(i_Result, ImuStatus::Failure, 0, i_rUuid, std::string());
    }

    void ImuDownloadManager::Download(ImuSession const& i_rSession, std::vector<DownloadConfig> i_Configs)
    {
        if (m_bShutdown)
        {
            return;
        }
        ImuSession Session = i_rSession;
        std::string const Uuid = Session.m_Uuid;
        std::erase_if(Session.m_Recordings, [this](RecordingMetadata const& i_rRecording) {
            return i_rRecording.m_Status != RecordingMetadata::RecordingStatus::Available ||
                   !FindDevice(i_rRecording.m_SerialNumber);
        });
        if (Session.m_Recordings.empty())
        {
            RefuseDownload(ZEL::Result::NotFound, Uuid);
            return;
        }
        bool bImu = false;
        for (DownloadConfig const& rConfig : i_Configs)
        {
            auto const Type = static_cast<DownloadOutputType>(rConfig.m_Type);
            bImu = bImu || Type == DownloadOutputType::Imu;
        }
        if (bImu)
        {
            ASSERT_WARN(Session.m_ExportFullTrial);
            Session.m_ExportFullTrial = true;
            if (Session.m_Recordings.size() > 2)
            {
                LOG_FORMAT(s_LogCategory, Warn,
                           "Cannot download item %1%: an imu output holds at most two recordings, not %2%", Uuid,
                           Session.m_Recordings.size());
                RefuseDownload(ZEL::Result::InvalidSettings, Uuid);
                return;
            }
        }

        std::vector<ItemPtr> Items;
        std::vector<ROIRange> Ranges;
        auto const Spec = [this, &Uuid](RecordingMetadata const& i_rRecording) {
            DevicePtr const pDevice = FindDevice(i_rRecording.m_SerialNumber);
            return pDevice ? pDevice->CreateRecordingSpec(Uuid, i_rRecording.m_SerialNumber) : RecordingSpec();
        };
        CreateDownloadItems(Session, Spec, Items, Ranges);
        if (Items.empty())
        {
            LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: No valid export options specified!", Uuid);
            RefuseDownload(ZEL::Result::InvalidSettings, Uuid);
            return;
        }

        std::vector<WriterPtr> Writers;
        std::vector<DownloadConfig> Notes;
        AlignedDataWriter::OutputConfigs Aligned;
        for (DownloadConfig const& rConfig : i_Configs)
        {
            AddWriters(Session, rConfig, Writers, Notes);
            // The time-aligned outputs: one configuration each, a later one replacing an earlier.
            if (rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::R1k))
                Aligned[EAlignedDataOutput::R1K] = rConfig;
            if (rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::AlignedCsv))
                Aligned[EAlignedDataOutput::AlignedCsv] = rConfig;
        }
        std::set<std::uint64_t> Registered;
        for (WriterPtr const& pWriter : Writers)
        {
            RegisterDownloadItems(Session, Items, *pWriter, Registered);
        }
        if (!Aligned.empty())
        {
            std::vector<std::uint32_t> Serials;
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
                Serials.push_back(rRecording.m_SerialNumber);
            // Region items of their own, reaching past the ranges: each sensor's records are looked up on its
            // own clock, the aligned writer's regions lie on one sensor's clock and cuts its rows there. The
            // other writers keep the items as planned.
            std::vector<ItemPtr> AlignedItems = Items;
            if (!Session.m_ExportFullTrial)
            {
                AlignedItems.clear();
                std::vector<ROIRange> AlignedRanges;
                CreateDownloadItems(Session, Spec, AlignedItems, AlignedRanges, true);
            }
            auto AlignedWriters = CreateAlignedSessionDownloaders(m_pCallbackPostalService, Session, Serials, Aligned, Ranges);
            for (std::size_t Index = 0; Index < AlignedWriters.size(); ++Index)
            {
                if (Session.m_ExportFullTrial)
                    RegisterDownloadItems(Session, AlignedItems, *AlignedWriters[Index], Registered);
                else
                    RegisterRangeItems(AlignedItems, Index, Session.m_Recordings.size(), *AlignedWriters[Index],
                                       Registered);
                Writers.push_back(std::move(AlignedWriters[Index]));
            }
            if (!Session.m_ExportFullTrial)
                Items.insert(Items.end(), AlignedItems.begin(), AlignedItems.end());
        }
        // An item no writer takes is not fetched.
        std::erase_if(Items, [&Registered](ItemPtr const& i_rpItem) { return Registered.count(i_rpItem->ID()) == 0; });

        std::vector<std::string> Paths;
        if (ZEL::IResult const Made = MakeOutputPaths(Writers, Notes, Paths); !Made)
        {
            LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: %2%", Uuid, Made.Description());
            RefuseDownload(Made, Uuid);
            return;
        }

        std::shared_ptr<ImuJob> pJob;
        {
            std::lock_guard<std::mutex> const Lock(m_JobsMutex);
            if (ZEL::IResult const Free = CheckPathsFree(Paths); !Free)
            {
                LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: an output is being written already", Uuid);
                RefuseDownload(Free, Uuid);
                return;
            }
            if (!Writers.empty())
            {
                pJob = ZEL::MakeShared<ImuJob>(++m_JobCounter, Writers, Items, m_pCallbackPostalService);
                pJob->StatusChangeCallback().AddPostal(
                    std::bind(&ImuDownloadManager::OnJobStatusChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                              std::placeholders::_2),
                    m_pCallbackPostalService);
                pJob->ProgressChangeCallback().AddPostal(
                    std::bind(&ImuDownloadManager::OnJobProgressChanged, ZEL::WeakCallback(this),
                              std::placeholders::_1, std::placeholders::_2),
                    m_pCallbackPostalService);
                pJob->JobCompleteCallback().AddPostal(
                    std::bind(&ImuDownloadManager::OnJobComplete, ZEL::WeakCallback(this), std::placeholders::_1),
                    m_pCallbackPostalService);
                pJob->SessionInfoChangeCallback().AddPostal(
                    std::bind(&ImuDownloadManager::OnJobSessionInfoChanged, ZEL::WeakCallback(this),
                              std::placeholders::_1),
                    m_pCallbackPostalService);
                m_Jobs.push_back(pJob);
                m_JobPaths[pJob->JobId()] = Paths;
            }
        }
        for (ItemPtr const& pItem : Items)
        {
            pItem->m_StatusChangedCallback.AddPostal(
                std::bind(&ImuDownloadManager::OnDownloadItemStatusChanged, ZEL::WeakCallback(this),
                          std::placeholders::_1, std::placeholders::_2),
                m_pCallbackPostalService);
        }
        for (DownloadConfig const& rConfig : Notes)
        {
            auto const pNotesWriter = ZEL::MakeShared<CsvWriter>(nullptr, Session, rConfig);
            if (ZEL::IResult const Written = pNotesWriter->WriteNotesTxt(); !Written)
            {
                LOG_FORMAT(s_LogCategory, Error, "Cannot write the notes of %1%: %2%", Uuid, Written.Description());
                RefuseDownload(Written, Uuid);
            }
        }
        if (!pJob)
        {
            LOG_FORMAT(s_LogCategory, Warn, "Cannot download item %1%: No valid output formats specified!", Uuid);
            RefuseDownload(ZEL::Result::InvalidFormat, Uuid);
            return;
        }
        LaunchItems(Session, Items);
    }

    void ImuDownloadManager::AddWriters(ImuSession const& i_rSession, DownloadConfig const& i_rConfig,
                                        std::vector<WriterPtr>& io_rWriters, std::vector<DownloadConfig>& io_rNotes) const
    {
        switch (static_cast<DownloadOutputType>(i_rConfig.m_Type))
        {
        case DownloadOutputType::Imu:
            io_rWriters.push_back(
                ZEL::MakeShared<ZarpSqliteWriter>(m_pCallbackPostalService, i_rSession, i_rConfig, m_Version));
            return;
        case DownloadOutputType::Csv:
            if (i_rSession.m_ExportFullTrial)
            {
                io_rWriters.push_back(ZEL::MakeShared<CsvWriter>(m_pCallbackPostalService, i_rSession, i_rConfig));
            }
            if (i_rSession.m_ExportByRegion)
            {
                for (ROI const& rRoi : i_rSession.m_ROIs)
                {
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
            // Time-aligned outputs: one writer takes them all (Download).
            return;
        case DownloadOutputType::Invalid:
            break;
        }
        LOG_FORMAT("ImuDownloadManager", Error, "Unsupported output format!");
    }

    ZEL::IResult ImuDownloadManager::MakeOutputPaths(std::vector<WriterPtr> const& i_rWriters,
                                                     std::vector<DownloadConfig> const& i_rNotes,
                                                     std::vector<std::string>& o_rPaths) const
    {
        std::vector<std::string> Paths;
        for (WriterPtr const& pWriter : i_rWriters)
        {
            if (!pWriter->OutputPaths(Paths))
            {
                return ZEL::Result::InvalidSettings;
            }
        }
        for (DownloadConfig const& rConfig : i_rNotes)
        {
            // A notes writer is the base's only use here: any writer type names the file the same way.
            std::string Path;
            if (!ZEL::MakeShared<CsvWriter>(nullptr, ImuSession(), rConfig)->NotesFilePath(Path))
            {
                return ZEL::Result::InvalidSettings;
            }
            Paths.push_back(Path);
        }
        std::set<std::string> Seen;
        for (std::string const& rPath : Paths)
        {
            std::string const Normal = NormalPath(rPath);
            if (!Seen.insert(Normal).second)
            {
                LOG_FORMAT(s_LogCategory, Warn, "Output file %1% is named twice", Normal);
                return ZEL::Result::InvalidSettings;
            }
            o_rPaths.push_back(Normal);
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult ImuDownloadManager::CheckPathsFree(std::vector<std::string> const& i_rPaths) const
    {
        for (auto const& rEntry : m_JobPaths)
        {
            for (std::string const& rPath : i_rPaths)
            {
                if (std::find(rEntry.second.begin(), rEntry.second.end(), rPath) != rEntry.second.end())
                {
                    return ZEL::Result::AlreadyInProgress;
                }
            }
        }
        return ZEL::Result::Ok;
    }

    void ImuDownloadManager::LaunchItems(ImuSession const& i_rSession, std::vector<ItemPtr> const& i_rItems)
    {
        std::string const& Uuid = i_rSession.m_Uuid;
        for (ItemPtr const& pItem : i_rItems)
        {
            std::uint32_t const Serial = pItem->GetSerialNumber();
            if (pItem->GetStatus() != ImuStatus::Pending)
            {
                // Started already by the sensor's previous item ending meanwhile.
                LOG_FORMAT(s_LogCategory, Debug, "Download item %1%(%2%) started before its launch", Uuid, Serial);
                continue;
            }
            if (DevicePtr const pDevice = ConnectedDevice(Serial))
            {
                LOG_FORMAT(s_LogCategory, Info, "Launching download item %1%(%2%-%3%)", Uuid, Serial, pItem->ID());
                // A busy device refuses: the item waits until the sensor's current work ends.
                pDevice->Download(pItem);
                continue;
            }
            LOG_FORMAT(s_LogCategory, Warn, "Cannot launch download item %1%(%2%): Not connected.", Uuid, Serial);
            // Only a Pending item is paused: the sensor's return may have started it since it was found away.
            pItem->ChangeStatus(ImuStatus::Pending, ImuStatus::Paused);
            RefuseDownload(ZEL::Result::NotConnected, Uuid);
            // A return whose next-item start looked for the sensor's items before the item was Paused: started here.
            StartNextJobForSensor(Serial);
        }
    }

    std::shared_ptr<ImuJob> ImuDownloadManager::FindJob(std::uint64_t i_JobId) const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        auto const Found = std::find_if(m_Jobs.begin(), m_Jobs.end(), [i_JobId](std::shared_ptr<ImuJob> const& i_rpJob) {
            return i_rpJob->JobId() == i_JobId;
        });
        return Found == m_Jobs.end() ? nullptr : *Found;
    }

    bool ImuDownloadManager::JobInfoFromId(std::uint64_t i_JobId, ZEL::IResult& o_rResult, ImuStatus& o_rStatus,
                                           std::uint32_t& o_rProgress, std::string& o_rUuid) const
    {
        std::vector<std::string> Paths;
        return JobInfoFromId(i_JobId, o_rResult, o_rStatus, o_rProgress, o_rUuid, Paths);
    }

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

    void ImuDownloadManager::FindDownloadItemsForSensor(std::uint32_t i_Serial, std::vector<ItemPtr>& o_rItems) const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        for (std::shared_ptr<ImuJob> const& pJob : m_Jobs)
        {
            pJob->FindDownloadItemsForSensor(i_Serial, o_rItems);
        }
    }

    std::size_t ImuDownloadManager::JobCount() const
    {
        std::lock_guard<std::mutex> const Lock(m_JobsMutex);
        return m_Jobs.size();
    }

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

    void ImuDownloadManager::OnTransferEnded(std::uint32_t i_Serial)
    {
        StartNextJobForSensor(i_Serial);
    }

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
    }

    void ImuDownloadManager::OnJobStatusChanged(std::uint64_t i_JobId, ImuStatus i_Status)
    {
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
        if (Status != ImuStatus::Success)
        {
            m_DownloadCallback(Result, i_Status, Progress, Uuid, std::string());
        }
    }

    void ImuDownloadManager::OnJobProgressChanged(std::uint64_t i_JobId, float i_Progress)
    {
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
        if (Status != ImuStatus::Success)
        {
            m_DownloadCallback(Result, Status, Progress, Uuid, std::string());
        }
    }

    void ImuDownloadManager::OnJobComplete(std::uint64_t i_JobId)
    {
        LOG_STREAM(s_LogCategory, Debug) << i_JobId << ": Job has completed.";
        ZEL::IResult Result = ZEL::Result::Ok;
        ImuStatus Status = static_cast<ImuStatus>(13);
        std::uint32_t Progress = 0;
        std::string Uuid;
        std::vector<std::string> Paths;
        if (JobInfoFromId(i_JobId, Result, Status, Progress, Uuid, Paths) && Status == ImuStatus::Success)
        {
            for (std::string const& rPath : Paths)
            {
                m_DownloadCallback(ZEL::Result::Ok, ImuStatus::Success, 100, Uuid, rPath);
            }
        }
        std::vector<std::shared_ptr<ImuJob>> Removed;
        {
            std::lock_guard<std::mutex> const Lock(m_JobsMutex);
            for (auto It = m_Jobs.begin(); It != m_Jobs.end();)
            {
                if ((*It)->JobId() == i_JobId)
                {
                    Removed.push_back(*It);
                    It = m_Jobs.erase(It);
                }
                else
                {
                    ++It;
                }
            }
            m_JobPaths.erase(i_JobId);
        }
        // Every writer ended: the job's service has nothing left but what it holds queued. Stopped here, so that
        // the job's end (wherever its last reference goes) never has to wait for its own thread.
        for (std::shared_ptr<ImuJob> const& pJob : Removed)
        {
            pJob->PostalService()->Stop();
            // An item that has not ended (a writer failed on its own, a disk full) feeds no writer any more: it is
            // cancelled (an ended one stays as it is) and its transfer stopped here, as its own Cancelled
            // notification would, which finds the job gone. The device's end of the transfer then starts the
            // sensor's next item.
            for (ItemPtr const& pItem : pJob->DownloadItems())
            {
                pItem->Cancel();
                if (DevicePtr const pDevice = FindDevice(pItem->GetSerialNumber()))
                {
                    pDevice->CancelDownload(pItem);
                }
            }
        }
    }

    void ImuDownloadManager::OnJobSessionInfoChanged(ImuSession const& i_rSession)
    {
        m_SessionInfoChangedCallback(i_rSession);
    }
}
