// Everything the emulated sensor knows that outlives one USB claim: identity, recording settings, stored sessions
// (kept in the state file when there is one), live status, Bluetooth and sync state, faults. Single-threaded: the
// emulator's loop only.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixBluetoothInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixConnectionParameters.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "tools/sensor-sim/Emulator/RuntimeSettings.h"
#include "tools/sensor-sim/Emulator/SensorIdentity.h"
#include "tools/sensor-sim/Emulator/SessionLayout.h"
#include "tools/sensor-sim/Emulator/StoredSessions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SensorSim
{
class VSensorState
{
public:
    // i_rStatePath empty: no state file, the sessions live as long as the process.
    VSensorState(ISensorIdentity i_Identity, ISessionSettings i_Settings, std::int32_t i_MaximumSessions,
                 std::vector<IStoredSession> i_Sessions, IRuntimeSettings i_Runtime, std::string i_StatePath);

    ISensorIdentity const& Identity() const { return m_Identity; }
    ISessionSettings const& Settings() const { return m_Settings; }
    std::int32_t MaximumSessions() const { return m_MaximumSessions; }
    IRuntimeSettings& Runtime() { return m_Runtime; }
    IRuntimeSettings const& Runtime() const { return m_Runtime; }

    // Replaces the live settings (the control file); a change of the logging state drops the details of a session
    // started by START_SESSION.
    void SetRuntime(IRuntimeSettings const& i_rRuntime);

    ZEL::IKestrixDeviceInfo DeviceInfo() const;
    ZEL::IKestrixDeviceStatus Status() const;

    std::vector<IStoredSession> const& Sessions() const { return m_Sessions; }

    // The stored session with this id, or null.
    IStoredSession* FindSession(ZEL::IKestrixUuid const& i_rId);

    // The record layout of a stored session's index (built on first use and kept).
    std::shared_ptr<VSessionLayout const> Layout(std::uint32_t i_Index);

    // Change the stored sessions and save them; false when the state file could not be written (the change stays in
    // memory).
    bool SetTag(IStoredSession& io_rSession, std::string i_Tag);
    bool DeleteAllSessions();

    // Recording: START_SESSION gives the id and mode; the control file's logging=1 records with the settings' mode
    // under the id of the next session index.
    void StartRecording(ZEL::IKestrixUuid const& i_rId, ZEL::IKestrixOperationMode const& i_rMode,
                        std::uint8_t i_Position);
    void StopRecording();

    // The Bluetooth status: switched on as the live status says (the command line, BLUETOOTH_ENABLE or the control
    // file), never active.
    ZEL::IKestrixBluetoothInfo Bluetooth() const { return {m_Runtime.m_Status.m_Bluetooth, false}; }
    ZEL::EKestrixSyncMode& SyncMode() { return m_SyncMode; }
    ZEL::IKestrixConnectionParameters& ConnectionParameters() { return m_ConnectionParameters; }

    // Records streamed (data and preview) since the start, for the vanish fault.
    std::uint64_t& StreamedRecords() { return m_StreamedRecords; }

private:
    bool Save();

    struct IRecording
    {
        ZEL::IKestrixUuid m_Id{};
        ZEL::IKestrixOperationMode m_Mode;
        std::uint8_t m_Position = 0;
    };

    ISensorIdentity m_Identity;
    ISessionSettings m_Settings;
    std::int32_t m_MaximumSessions;
    std::vector<IStoredSession> m_Sessions;
    IRuntimeSettings m_Runtime;
    std::string m_StatePath;
    std::optional<IRecording> m_Recording; // the details START_SESSION gave, while m_Runtime says logging
    ZEL::EKestrixSyncMode m_SyncMode;
    ZEL::IKestrixConnectionParameters m_ConnectionParameters;
    std::uint64_t m_StreamedRecords = 0;
    std::map<std::uint32_t, std::shared_ptr<VSessionLayout const>> m_Layouts;
};
} // namespace SensorSim
