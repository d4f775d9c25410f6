// Helpers of the download tests: emulated sessions as raw NOTIFY_SESSION_DATA packets cut into chunks, items made
// from them, the recorded signal values to compare with, a scratch directory and a file-size limit.
#pragma once

#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "tests/Utils/UtilsFileSystem/FileSizeLimit.h"
#include "tools/sensor-sim/Codec/DevicePackets.h"
#include "tools/sensor-sim/Emulator/SessionLayout.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"
#include "tools/sensor-sim/Emulator/SignalModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace IMU::DownloadTest
{
    using TPacket = std::vector<std::byte>;

    // One emulated session of one sensor and its records as whole packets.
    struct VEmulatedSession
    {
        VEmulatedSession(SensorSim::ISessionSettings const& i_rSettings, std::uint32_t i_Serial,
                         KestrixCommon::TMessageId i_MessageId = KestrixCommon::TMessageId(7))
            : m_Layout(i_rSettings, i_Serial, 0)
        {
            for (std::size_t i = 0; i < m_Layout.Records().size(); ++i)
            {
                m_Packets.push_back(SensorSim::MakeNotification(KestrixCommon::EMessageType::NOTIFY_SESSION_DATA,
                                                                i_MessageId,
                                                                SensorSim::RecordNotificationPayload(m_Layout, i))
                                        .Data());
            }
        }

        // The recording as the sensor lists it.
        RecordingSpec Spec() const
        {
            RecordingSpec spec;
            spec.m_SerialNumber = m_Layout.Serial();
            spec.m_SerialNumberString = std::to_string(m_Layout.Serial());
            spec.m_Uuid = ZEL::KestrixUuidToString(SensorSim::SessionIdOf(m_Layout.Serial(), 0));
            spec.m_RecordCount = static_cast<std::int32_t>(m_Packets.size());
            spec.m_StartMicrosecs = m_Layout.StartTick() / 16;
            spec.m_EndMicrosecs = m_Layout.EndTick() / 16;
            return spec;
        }

        // Records [i_First, i_End) in chunks of at most 64.
        std::vector<std::shared_ptr<ImuSessionData>> Chunks(std::size_t i_First, std::size_t i_End) const
        {
            std::vector<std::shared_ptr<ImuSessionData>> chunks;
            for (std::size_t i = i_First; i < i_End; ++i)
            {
                if (chunks.empty() || chunks.back()->m_Records.size() == 64)
                    chunks.push_back(std::make_shared<ImuSessionData>());
                chunks.back()->m_Records.push_back(m_Packets[i]);
            }
            return chunks;
        }
        std::vector<std::shared_ptr<ImuSessionData>> Chunks() const { return Chunks(0, m_Packets.size()); }

        // The raw value the emulator recorded for an axis of an output at sample k of a stream.
        std::int64_t Recorded(SensorSim::ESignalOutput i_Output, unsigned i_Axis, SensorSim::ERecordKind i_Stream,
                              std::uint64_t i_Sample) const
        {
            double const Seconds =
                SensorSim::TrueSecondsOfTick(m_Layout.SampleTick(i_Stream, i_Sample), m_Layout.Settings().m_DriftPpm);
            return SensorSim::RecordedValue(m_Layout.Serial(), i_Output, i_Axis, Seconds);
        }

        SensorSim::VSessionLayout m_Layout;
        std::vector<TPacket> m_Packets;
    };

    // Settings of the generated sessions the tests use.
    inline SensorSim::ISessionSettings LowGSettings(double i_Seconds = 2)
    {
        SensorSim::ISessionSettings settings;
        settings.m_Seconds = i_Seconds;
        settings.m_HighG = false;
        return settings;
    }
    inline SensorSim::ISessionSettings HighGSettings(double i_Seconds = 2)
    {
        SensorSim::ISessionSettings settings;
        settings.m_Seconds = i_Seconds;
        settings.m_Accelerometer = settings.m_Gyroscope = settings.m_Magnetometer = false;
        return settings;
    }
    inline SensorSim::ISessionSettings QuaternionSettings(bool i_bCompass, double i_Seconds = 2)
    {
        SensorSim::ISessionSettings settings;
        settings.m_Seconds = i_Seconds;
        settings.m_HighG = false;
        settings.m_Magnetometer = i_bCompass;
        settings.m_QuaternionRate = 100;
        return settings;
    }

    // A fresh directory under /tmp, removed with everything in it.
    class VScratchDirectory
    {
    public:
        VScratchDirectory()
        {
            char pattern[] = "/tmp/imuwXXXXXX";
            char const* pDirectory = ::mkdtemp(pattern);
            EXPECT_NE(pDirectory, nullptr);
            m_Path = pDirectory != nullptr ? pDirectory : "/tmp/imuw-missing";
        }
        ~VScratchDirectory()
        {
            std::error_code error;
            std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
            std::filesystem::remove_all(m_Path, error);
        }
        VScratchDirectory(VScratchDirectory const&) = delete;
        VScratchDirectory& operator=(VScratchDirectory const&) = delete;

        std::filesystem::path const& Path() const { return m_Path; }
        // The names of the directory's entries, sorted.
        std::vector<std::string> Entries(std::filesystem::path const& i_rSub = {}) const
        {
            std::vector<std::string> names;
            std::error_code error;
            for (auto const& rEntry : std::filesystem::directory_iterator(m_Path / i_rSub, error))
                names.push_back(rEntry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }

    private:
        std::filesystem::path m_Path;
    };

    // The whole file as bytes (empty when it cannot be read).
    inline std::string ReadFile(std::filesystem::path const& i_rPath)
    {
        std::ifstream file(i_rPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // A file-size limit: a write past it fails with EFBIG, which the writers report as a full disk.
    using UtilsFileSystemTest::VFileSizeLimit;
}

#include "Core/NotificationSystem/AsioPostalService.h"
#include "src/ImuUsbDownloader/ImuSessionDownloader.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace IMU::DownloadTest
{
    // The two postal services a download's writers run on, and a writer's published statuses and progress.
    class VWriterHarness
    {
    public:
        struct IStatus
        {
            ImuStatus m_Status;
            ZEL::IResult m_Result;
            bool operator==(IStatus const&) const = default;
        };

        VWriterHarness() = default;
        ~VWriterHarness()
        {
            m_pProcessing->Stop();
            m_pCallback->Stop();
        }
        VWriterHarness(VWriterHarness const&) = delete;
        VWriterHarness& operator=(VWriterHarness const&) = delete;

        // Follows the writer's notifications (on the notifying thread). A writer that succeeds has its files
        // committed at once, as its job would.
        void Attach(ImuSessionDownloader& io_rWriter)
        {
            io_rWriter.SessionStatusChangeCallback().AddDirect([this, &io_rWriter](std::int32_t, ImuStatus i_Status,
                                                                                    ZEL::IResult i_Result) {
                if (i_Status == ImuStatus::Success)
                {
                    EXPECT_EQ(io_rWriter.Files().CommitAll(), ZEL::Result::Ok);
                }
                std::lock_guard lock(m_Mutex);
                m_Statuses.push_back({i_Status, i_Result});
                m_Changed.notify_all();
            });
            io_rWriter.SessionProgressChangeCallback().AddDirect([this](std::int32_t, float i_Fraction) {
                std::lock_guard lock(m_Mutex);
                m_Progress.push_back(i_Fraction);
            });
        }

        // Runs every job posted so far on both services (twice over, so that jobs the one posts to the other ran).
        void Drain()
        {
            for (int round = 0; round < 3; ++round)
            {
                for (auto const& rpService : {m_pCallback, m_pProcessing})
                {
                    std::promise<void> done;
                    rpService->Post([&done] { done.set_value(); }, nullptr);
                    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
                }
            }
        }

        // Waits until a final status (Success, Failure, Cancelled, Processing) was published; the statuses.
        std::vector<IStatus> WaitForEnd()
        {
            std::unique_lock lock(m_Mutex);
            m_Changed.wait_for(lock, std::chrono::seconds(30), [this] {
                for (IStatus const& rStatus : m_Statuses)
                {
                    if (ImuDownloadItem::IsFinal(rStatus.m_Status) || rStatus.m_Status == ImuStatus::Processing)
                        return true;
                }
                return false;
            });
            lock.unlock();
            Drain();
            return Statuses();
        }

        std::vector<IStatus> Statuses() const
        {
            std::lock_guard lock(m_Mutex);
            return m_Statuses;
        }
        std::vector<float> Progress() const
        {
            std::lock_guard lock(m_Mutex);
            return m_Progress;
        }

        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pCallback =
            std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService");
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pProcessing =
            std::make_shared<NotificationSystem::VAsioPostalService>("ImuJob 1");

    private:
        mutable std::mutex m_Mutex;
        std::condition_variable m_Changed;
        std::vector<IStatus> m_Statuses;
        std::vector<float> m_Progress;
    };

    // Plays a sensor for an item: Active, each chunk posted, then the end status.
    inline void PlayItem(ImuDownloadItem& io_rItem, std::vector<std::shared_ptr<ImuSessionData>> const& i_rChunks,
                         ImuStatus i_End = ImuStatus::Success, ZEL::IResult i_Result = ZEL::Result::Ok)
    {
        io_rItem.SetStatus(ImuStatus::Active);
        for (auto const& rpChunk : i_rChunks)
            io_rItem.PostSessionData(rpChunk);
        io_rItem.SetStatus(i_End, i_Result);
    }

    inline std::ostream& operator<<(std::ostream& io_rStream, VWriterHarness::IStatus const& i_rStatus)
    {
        return io_rStream << ImuStatusToString(i_rStatus.m_Status) << "/" << i_rStatus.m_Result.Description();
    }
}
