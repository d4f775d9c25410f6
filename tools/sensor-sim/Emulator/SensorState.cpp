/*
 * Keeps the sensor's sessions, settings and live status in memory and computes device info, status
 * and record layouts from them on request. Session ids are not stored: Status() and FindSession()
 * both derive them from the settings, the serial and a session's index, so the two must keep using
 * the same derivation. Recording is switched by the logging flag in m_Runtime, while m_Recording
 * holds the details a START_SESSION adds to it. Tag changes and deletions end in Save(), which
 * passes the complete session list to the state file writer.
 */
#include "tools/sensor-sim/Emulator/SensorState.h"

#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <algorithm>
#include <cstdio>

namespace SensorSim
{
namespace
{
constexpr std::size_t MAXIMUM_CACHED_LAYOUTS = 4;
} // namespace

// i_Settings is copied rather than moved, so it is still intact when SyncModeOf reads it as the
// last initializer.
VSensorState::VSensorState(ISensorIdentity i_Identity, ISessionSettings i_Settings, std::int32_t i_MaximumSessions,
                           std::vector<IStoredSession> i_Sessions, IRuntimeSettings i_Runtime,
                           std::string i_StatePath)
    : m_Identity(std::move(i_Identity)), m_Settings(i_Settings), m_MaximumSessions(i_MaximumSessions),
      m_Sessions(std::move(i_Sessions)), m_Runtime(std::move(i_Runtime)), m_StatePath(std::move(i_StatePath)),
      m_SyncMode(SyncModeOf(i_Settings))
{
    using IParameters = ZEL::IKestrixConnectionParameters;
    m_ConnectionParameters.m_MinimumInterval = IParameters::TInterval(24);
    m_ConnectionParameters.m_MaximumInterval = IParameters::TInterval(40);
    m_ConnectionParameters.m_SupervisionTimeout = IParameters::TSupervisionTimeout(400);
}

ZEL::IKestrixDeviceInfo VSensorState::DeviceInfo() const
{
    ZEL::IKestrixDeviceInfo info;
    info.m_DeviceAddress = m_Identity.m_DeviceAddress;
    info.m_HardwareRevision = m_Identity.m_HardwareRevision;
    info.m_FirmwareVersion = m_Identity.m_Firmware;
    info.m_AssemblySerialNumber = m_Identity.m_AssemblySerial;
    info.m_BoardSerialNumber = m_Identity.m_BoardSerial;
    info.m_SerialNumber = m_Identity.m_SerialText;
    return info;
}

ZEL::IKestrixDeviceStatus VSensorState::Status() const
{
    ZEL::IKestrixDeviceStatus status;
    ILiveStatus const& rLive = m_Runtime.m_Status;
    // Without a set percentage, storage counts two percent per stored session: 7 sessions give 14,
    // reported as 0.14, and from 50 sessions on it stays at 100.
    int const Storage = rLive.m_StoragePercent.value_or(std::min<int>(100, 2 * static_cast<int>(m_Sessions.size())));
    status.m_BatteryRemaining = static_cast<float>(rLive.m_BatteryPercent) / 100.0f;
    status.m_StorageUsed = static_cast<float>(Storage) / 100.0f;
    ZEL::IKestrixSessionStatus& rSession = status.m_Session;
    rSession.m_SyncMode = m_SyncMode;
    // Mode and position from the settings hold when idle and for logging without START_SESSION
    // details; m_Recording overrides them below.
    rSession.m_OperationMode.m_AcquisitionMode = AcquisitionModeOf(m_Settings);
    rSession.m_Position = ZEL::EKestrixDevicePosition(m_Settings.m_Position);
    if (rLive.m_Logging)
    {
        rSession.m_State = ZEL::EKestrixSessionState(1);
        if (m_Recording)
        {
            rSession.m_SessionId = m_Recording->m_Id;
            rSession.m_OperationMode = m_Recording->m_Mode;
            rSession.m_Position = ZEL::EKestrixDevicePosition(m_Recording->m_Position);
        }
        else
        {
            // One past the highest index, not the number of sessions: indices 0, 1 and 4 give 5,
            // and an empty list gives 0.
            std::uint32_t next = 0;
            for (IStoredSession const& rStored : m_Sessions)
            {
                next = std::max(next, rStored.m_Index + 1);
            }
            rSession.m_SessionId = SessionIdOf(SessionGroupOf(m_Settings, m_Identity.m_Serial), next);
        }
    }
    return status;
}

// The pointer leads into m_Sessions, so it must not be used after DeleteAllSessions().
IStoredSession* VSensorState::FindSession(ZEL::IKestrixUuid const& i_rId)
{
    auto const Found = std::find_if(m_Sessions.begin(), m_Sessions.end(), [&](IStoredSession const& i_rSession) {
        return SessionIdOf(SessionGroupOf(m_Settings, m_Identity.m_Serial), i_rSession.m_Index) == i_rId;
    });
    return Found == m_Sessions.end() ? nullptr : &*Found;
}

std::shared_ptr<VSessionLayout const> VSensorState::Layout(std::uint32_t i_Index)
{
    auto const Found = m_Layouts.find(i_Index);
    if (Found != m_Layouts.end())
    {
        return Found->second;
    }
    if (m_Layouts.size() >= MAXIMUM_CACHED_LAYOUTS)
    {
        // The map is ordered by index, so this drops the lowest index, not the oldest entry: with
        // 0 to 3 cached, asking for 7 drops 0. A stream still holding the shared pointer keeps its
        // layout alive.
        m_Layouts.erase(m_Layouts.begin());
    }
    auto pLayout = std::make_shared<VSessionLayout const>(m_Settings, m_Identity.m_Serial, i_Index);
    m_Layouts.emplace(i_Index, pLayout);
    return pLayout;
}

bool VSensorState::SetTag(IStoredSession& io_rSession, std::string i_Tag)
{
    io_rSession.m_Tag = std::move(i_Tag);
    return Save();
}

bool VSensorState::DeleteAllSessions()
{
    m_Sessions.clear();
    return Save();
}

void VSensorState::StartRecording(ZEL::IKestrixUuid const& i_rId, ZEL::IKestrixOperationMode const& i_rMode,
                                  std::uint8_t i_Position)
{
    m_Recording = IRecording{i_rId, i_rMode, i_Position};
    m_Runtime.m_Status.m_Logging = true;
}

void VSensorState::SetRuntime(IRuntimeSettings const& i_rRuntime)
{
    // Compared before m_Runtime is overwritten, or the change would go unseen. If logging stays
    // on, the START_SESSION id survives an update of other settings.
    if (i_rRuntime.m_Status.m_Logging != m_Runtime.m_Status.m_Logging)
    {
        m_Recording.reset();
    }
    m_Runtime = i_rRuntime;
}

void VSensorState::StopRecording()
{
    m_Recording.reset();
    m_Runtime.m_Status.m_Logging = false;
}

bool VSensorState::Save()
{
    std::string error;
    // An empty path counts as success and skips the write.
    if (m_StatePath.empty() || WriteStateFile(m_StatePath, m_Sessions, error))
    {
        return true;
    }
    std::fprintf(stderr, "sensor-sim: %s\n", error.c_str());
    return false;
}
} // namespace SensorSim
