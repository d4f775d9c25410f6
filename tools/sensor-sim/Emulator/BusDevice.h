// The emulated sensor on the simulated bus (docs/usb-simulation.md): its listening socket, the hosts' connections,
// the claim of interface 0, and the protocol of the connection that holds the claim, whose writes go out as IN frames
// on endpoint 0x81. Single-threaded: the emulator's loop only.
#pragma once

#include "tools/sensor-sim/Emulator/BusFrames.h"
#include "tools/sensor-sim/Emulator/SensorProtocol.h"
#include "tools/sensor-sim/Emulator/Throttle.h"

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SensorSim
{
class VBusDevice
{
public:
    // i_SocketPath: the ".sock" path in the bus directory. Nothing happens before Plug.
    VBusDevice(std::string i_SocketPath, VSensorState& io_rState, std::uint32_t i_RebootGuard);
    ~VBusDevice();

    VBusDevice(VBusDevice const&) = delete;
    VBusDevice& operator=(VBusDevice const&) = delete;

    // Appears on the bus: binds a temporary name, listens and renames it to the socket path. False with o_rError
    // when the path is too long, another live device listens there, or a socket call fails.
    bool Plug(std::string& o_rError);

    // Leaves the bus: unlinks the socket, then closes every connection. Nothing when not plugged.
    void Unplug();

    bool Plugged() const { return m_ListenFd >= 0; }

    // Waits at most i_TimeoutMs for socket activity or a signal that i_pSignalMask leaves unblocked (ppoll), then
    // serves every ready connection. Returns a bus action once all the writes queued before it have been sent (or
    // their connection has gone); the caller carries it out.
    std::optional<EBusAction> Serve(int i_TimeoutMs, sigset_t const* i_pSignalMask);

    // Tells the host that holds the claim, if any, of a changed Bluetooth state (NOTIFY_BLE_STATUS).
    void ReportBluetooth();

private:
    struct IConnection
    {
        int m_Fd = -1;
        VHostFrameReader m_Reader;
        TFrameBytes m_Out;             // whole frames to send, from the one being sent on
        std::size_t m_FrameStart = 0;  // where in m_Out the frame being sent starts
        std::size_t m_OutOffset = 0;   // the bytes of m_Out sent
        bool m_Closed = false;
    };

    void Accept();
    void Read(IConnection& io_rConnection);
    void OnFrame(IConnection& io_rConnection, IHostFrame const& i_rFrame);
    void Queue(IConnection& io_rConnection, TFrameBytes const& i_rFrame);
    void Pump();
    void Flush(IConnection& io_rConnection);
    void DropUnsentIn(IConnection& io_rConnection);
    void DropClosed();
    std::size_t Backlog(IConnection const& i_rConnection) const;
    std::optional<EBusAction> ReadyAction();

    std::string m_SocketPath;
    VSensorState& m_rState;
    std::uint32_t m_RebootGuard;
    int m_ListenFd = -1;
    std::vector<std::unique_ptr<IConnection>> m_Connections;
    IConnection* m_pHolder = nullptr;              // the connection that claimed interface 0
    std::unique_ptr<VSensorProtocol> m_pProtocol;  // that connection's protocol
    std::optional<EBusAction> m_PendingAction;
    VThrottle m_Throttle;
};
} // namespace SensorSim
