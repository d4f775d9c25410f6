/*
 * Presents the simulated sensor as a USB device on a Unix stream socket and serves several hosts
 * from one poll loop. Plug opens the socket; the caller then calls Serve repeatedly, which reads
 * host frames, passes the claim holder's OUT data to a VSensorProtocol and sends the protocol's
 * writes back as IN frames. One connection at a time holds the interface, and the protocol object
 * lives only as long as that claim. Output is buffered per connection, with streaming held back by
 * backlog, throttle and a budget per call. Bus actions go to the caller once the holder's output
 * is sent.
 */
#include "tools/sensor-sim/Emulator/BusDevice.h"

#include "tools/usbsim/UsbSimWire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SensorSim
{
namespace
{
constexpr std::uint8_t SENSOR_INTERFACE = 0;
constexpr std::uint8_t SENSOR_OUT_ENDPOINT = 0x01;
// Bit 7 of a USB endpoint address marks the IN direction, hence 0x81 beside 0x01.
constexpr std::uint8_t SENSOR_IN_ENDPOINT = 0x81;
constexpr std::size_t STREAM_BACKLOG_BYTES = 64 * 1024; // stream no further ahead of the socket than this
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t PUMP_BUDGET_BYTES = 256 * 1024; // streamed per call, so that commands are read in between

bool MakeAddress(std::string const& i_rPath, sockaddr_un& o_rAddress)
{
    o_rAddress = sockaddr_un();
    o_rAddress.sun_family = AF_UNIX;
    // The terminating NUL has to fit too, so a path exactly as long as sun_path is refused.
    if (i_rPath.size() >= sizeof(o_rAddress.sun_path))
    {
        return false;
    }
    std::memcpy(o_rAddress.sun_path, i_rPath.c_str(), i_rPath.size() + 1);
    return true;
}

// True when a device accepts connections at the path.
bool SomeoneListens(sockaddr_un const& i_rAddress)
{
    int const Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
    {
        return false;
    }
    // A socket file without a listener refuses the connection and a missing path fails as well, so
    // both count as free. The listening device sees this probe as a host that leaves at once.
    bool const Live = connect(Fd, reinterpret_cast<sockaddr const*>(&i_rAddress), sizeof(i_rAddress)) == 0;
    close(Fd);
    return Live;
}

// Reads errno, so it has to be called before any clean-up that could overwrite it.
std::string SystemError(char const* i_pWhat, std::string const& i_rPath)
{
    return std::string(i_pWhat) + " " + i_rPath + ": " + std::strerror(errno);
}
} // namespace

// Opens nothing yet. The state is held by reference and has to outlive the device.
VBusDevice::VBusDevice(std::string i_SocketPath, VSensorState& io_rState, std::uint32_t i_RebootGuard)
    : m_SocketPath(std::move(i_SocketPath)), m_rState(io_rState), m_RebootGuard(i_RebootGuard)
{
}

VBusDevice::~VBusDevice()
{
    Unplug();
}

bool VBusDevice::Plug(std::string& o_rError)
{
    // The socket is bound under a temporary name and renamed once it listens, so a host that finds
    // m_SocketPath can connect at once. Both names have to fit into an address, which is why both
    // are checked first.
    std::string const Temporary = m_SocketPath + ".tmp";
    sockaddr_un address;
    sockaddr_un temporaryAddress;
    if (!MakeAddress(m_SocketPath, address) || !MakeAddress(Temporary, temporaryAddress))
    {
        o_rError = "socket path too long (at most 103 bytes with \".tmp\"): " + m_SocketPath;
        return false;
    }
    // Has to precede the unlink below, which would otherwise take the path away from a running
    // device.
    if (SomeoneListens(address))
    {
        o_rError = "another device listens at " + m_SocketPath;
        return false;
    }
    unlink(m_SocketPath.c_str()); // a stale socket of an earlier run
    unlink(Temporary.c_str());
    int const Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0)
    {
        o_rError = SystemError("socket for", m_SocketPath);
        return false;
    }
    if (bind(Fd, reinterpret_cast<sockaddr const*>(&temporaryAddress), sizeof(temporaryAddress)) != 0 ||
        listen(Fd, 16) != 0 || rename(Temporary.c_str(), m_SocketPath.c_str()) != 0)
    {
        o_rError = SystemError("cannot listen at", m_SocketPath);
        close(Fd);
        unlink(Temporary.c_str());
        return false;
    }
    m_ListenFd = Fd;
    m_Throttle.SetRate(m_rState.Runtime().m_ThrottleBytesPerSecond, VThrottle::TClock::now());
    return true;
}

// Does nothing when not plugged, so the destructor can call it after an explicit Unplug. Output
// not yet sent and a pending action are discarded.
void VBusDevice::Unplug()
{
    if (m_ListenFd < 0)
    {
        return;
    }
    unlink(m_SocketPath.c_str());
    close(m_ListenFd);
    m_ListenFd = -1;
    for (std::unique_ptr<IConnection> const& pConnection : m_Connections)
    {
        close(pConnection->m_Fd);
    }
    m_Connections.clear();
    // The holder pointed into m_Connections, which has just been emptied.
    m_pHolder = nullptr;
    m_pProtocol.reset();
    m_PendingAction.reset();
}

// Runs one turn: send what is due, wait, handle the ready sockets, send again. It gives an action
// at most once, and none after a time-out or a signal. i_TimeoutMs must not be negative, since
// ppoll rejects a negative time.
std::optional<EBusAction> VBusDevice::Serve(int i_TimeoutMs, sigset_t const* i_pSignalMask)
{
    m_Throttle.SetRate(m_rState.Runtime().m_ThrottleBytesPerSecond, VThrottle::TClock::now());
    Pump();
    if (std::optional<EBusAction> const Action = ReadyAction())
    {
        return Action;
    }
    std::vector<pollfd> fds;
    if (m_ListenFd >= 0)
    {
        fds.push_back({m_ListenFd, POLLIN, 0});
    }
    for (std::unique_ptr<IConnection> const& pConnection : m_Connections)
    {
        // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always writable
        // and would end every wait at once.
        short const Events = static_cast<short>(POLLIN | (Backlog(*pConnection) != 0 ? POLLOUT : 0));
        fds.push_back({pConnection->m_Fd, Events, 0});
    }
    int timeout = i_TimeoutMs;
    // While streaming, the wait ends when the throttle next allows data. With a full backlog the
    // throttle does not matter, and POLLOUT wakes the loop instead.
    if (m_pProtocol && m_pProtocol->Streaming() && m_pHolder != nullptr && Backlog(*m_pHolder) < STREAM_BACKLOG_BYTES)
    {
        timeout = std::min(timeout, m_Throttle.WaitMilliseconds(VThrottle::TClock::now()));
    }
    // 1500 ms become 1 s and 500000000 ns. ppoll swaps in the caller's mask only for the wait, so
    // a signal blocked outside cannot slip in between the caller's check and the wait.
    timespec const Timeout{timeout / 1000, (timeout % 1000) * 1000000L};
    if (ppoll(fds.data(), fds.size(), &Timeout, i_pSignalMask) <= 0)
    {
        return std::nullopt; // a time-out, or a signal for the caller
    }
    std::size_t index = 0;
    // index moves on only when the listening socket has an entry, which keeps fds[index] in step
    // with m_Connections[i] below.
    if (m_ListenFd >= 0 && (fds[index++].revents & POLLIN) != 0)
    {
        Accept();
    }
    // Connections accepted just now have no entry in fds and are served at the next call.
    for (std::size_t i = 0; index < fds.size(); ++i, ++index)
    {
        // Hang-ups and errors also go to Read, which takes any data still waiting before recv
        // reports the end.
        if ((fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            Read(*m_Connections[i]);
        }
        if ((fds[index].revents & POLLOUT) != 0)
        {
            Flush(*m_Connections[i]); // any connection's backlog, the holder's or not
        }
    }
    // Answers to commands just read leave in this same call. Closed connections are removed only
    // now, because removal inside the loop would shift the indices.
    Pump();
    DropClosed();
    return ReadyAction();
}

void VBusDevice::Accept()
{
    for (;;)
    {
        int const Fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (Fd < 0)
        {
            return; // EAGAIN, or a connection that went away before it was accepted
        }
        // Held by pointer so that its address, which m_pHolder may keep, stays the same when the
        // vector grows or is compacted.
        auto pConnection = std::make_unique<IConnection>();
        pConnection->m_Fd = Fd;
        // HELLO is queued before the connection is served, so it is the first frame a host
        // receives.
        Queue(*pConnection, HelloFrame(m_rState.Identity()));
        m_Connections.push_back(std::move(pConnection));
    }
}

// Drains the socket until it would block. A frame may span several recv calls; the connection's
// own reader keeps the incomplete part. Closing is only marked here, and DropClosed does it later.
void VBusDevice::Read(IConnection& io_rConnection)
{
    std::vector<std::uint8_t> buffer(READ_CHUNK);
    while (!io_rConnection.m_Closed)
    {
        ssize_t const Count = recv(io_rConnection.m_Fd, buffer.data(), buffer.size(), 0);
        // Returning on EINTR loses nothing, as ppoll reports the unread data again.
        if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            return;
        }
        if (Count <= 0)
        {
            io_rConnection.m_Closed = true; // the host closed the connection, or it failed
            return;
        }
        io_rConnection.m_Reader.Append(buffer.data(), static_cast<std::size_t>(Count));
        IHostFrame frame;
        VHostFrameReader::EResult result;
        while ((result = io_rConnection.m_Reader.Next(frame)) == VHostFrameReader::EResult::EFrame)
        {
            OnFrame(io_rConnection, frame);
        }
        if (result == VHostFrameReader::EResult::EMalformed)
        {
            std::fprintf(stderr, "sensor-sim: malformed frame from a host; closing its connection\n");
            io_rConnection.m_Closed = true;
        }
    }
}

void VBusDevice::OnFrame(IConnection& io_rConnection, IHostFrame const& i_rFrame)
{
    bool const IsHolder = m_pHolder == &io_rConnection;
    switch (i_rFrame.m_Type)
    {
    case UsbSimWire::s_Claim:
    {
        // The holder may claim again and is granted, but keeps its protocol and exchange; another
        // connection is refused until the holder releases or closes.
        bool const Granted = i_rFrame.m_Address == SENSOR_INTERFACE && (m_pHolder == nullptr || IsHolder);
        if (Granted && !IsHolder)
        {
            m_pHolder = &io_rConnection;
            m_pProtocol = std::make_unique<VSensorProtocol>(m_rState, m_RebootGuard);
        }
        Queue(io_rConnection, ClaimReplyFrame(i_rFrame.m_Address, Granted));
        break;
    }
    case UsbSimWire::s_Release:
        if (IsHolder && i_rFrame.m_Address == SENSOR_INTERFACE)
        {
            // A new claim starts afresh: nothing of this host's exchange is sent to the next one, even on this
            // connection.
            m_pHolder = nullptr;
            m_pProtocol.reset();
            DropUnsentIn(io_rConnection);
        }
        break;
    case UsbSimWire::s_Out:
        // Data from a connection without the claim is ignored. The holder test also guarantees
        // m_pProtocol, since the two are set and cleared together.
        if (IsHolder && i_rFrame.m_Address == SENSOR_OUT_ENDPOINT)
        {
            m_pProtocol->OnHostData(i_rFrame.m_Data.data(), i_rFrame.m_Data.size());
        }
        break;
    default:
        break;
    }
}

// Has no effect without a claim holder; otherwise Pump sends what the protocol queued without
// waiting for the next Serve.
void VBusDevice::ReportBluetooth()
{
    if (m_pProtocol && m_pHolder != nullptr)
    {
        m_pProtocol->ReportBluetooth();
        Pump();
    }
}

// Tries to send at once; what the socket does not take stays in m_Out until Serve sees POLLOUT.
void VBusDevice::Queue(IConnection& io_rConnection, TFrameBytes const& i_rFrame)
{
    io_rConnection.m_Out.insert(io_rConnection.m_Out.end(), i_rFrame.begin(), i_rFrame.end());
    Flush(io_rConnection);
}

// Moves the protocol's writes to the holder and asks for more stream data while the limits allow.
// Writes already pending are sent even when the throttle is used up; only StreamNext waits for it.
void VBusDevice::Pump()
{
    std::size_t pumped = 0;
    for (bool more = true; more && m_pProtocol && m_pHolder != nullptr;)
    {
        std::deque<TBytes>& rWrites = m_pProtocol->PendingWrites();
        for (TBytes const& rWrite : rWrites)
        {
            TFrameBytes const Frame = InFrame(SENSOR_IN_ENDPOINT, rWrite.data(), rWrite.size());
            m_pHolder->m_Out.insert(m_pHolder->m_Out.end(), Frame.begin(), Frame.end());
            // Only the payload counts against the rate and the budget, not the bytes InFrame adds.
            m_Throttle.Spend(rWrite.size());
            pumped += rWrite.size();
        }
        rWrites.clear();
        if (std::optional<EBusAction> const Action = m_pProtocol->TakeBusAction())
        {
            // Kept in the device, not the protocol, so that it survives the end of the claim. It
            // also stops further streaming, which lets the backlog run empty.
            m_PendingAction = Action;
        }
        Flush(*m_pHolder);
        more = !m_PendingAction && m_pProtocol->Streaming() && Backlog(*m_pHolder) < STREAM_BACKLOG_BYTES &&
               pumped < PUMP_BUDGET_BYTES && m_Throttle.Allows(VThrottle::TClock::now());
        if (more)
        {
            m_pProtocol->StreamNext();
        }
    }
}

// Sends what the socket takes, then moves m_FrameStart to the first frame not completely sent.
// With three 10-byte frames and 25 bytes sent, it becomes 20; that is over half of 30, so 20 bytes
// are erased, leaving offset 5 and start 0.
void VBusDevice::Flush(IConnection& io_rConnection)
{
    while (!io_rConnection.m_Closed && Backlog(io_rConnection) != 0)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would by
        // default end the process.
        ssize_t const Count = send(io_rConnection.m_Fd, io_rConnection.m_Out.data() + io_rConnection.m_OutOffset,
                                   Backlog(io_rConnection), MSG_NOSIGNAL);
        if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            break;
        }
        if (Count <= 0)
        {
            io_rConnection.m_Closed = true;
            break;
        }
        io_rConnection.m_OutOffset += static_cast<std::size_t>(Count);
    }
    TFrameBytes& rOut = io_rConnection.m_Out;
    std::size_t& rFrameStart = io_rConnection.m_FrameStart;
    // The first test keeps FrameSizeAt from reading past the end once everything has been sent.
    while (rFrameStart < io_rConnection.m_OutOffset &&
           rFrameStart + FrameSizeAt(rOut.data() + rFrameStart) <= io_rConnection.m_OutOffset)
    {
        rFrameStart += FrameSizeAt(rOut.data() + rFrameStart);
    }
    if (io_rConnection.m_OutOffset == rOut.size())
    {
        rOut.clear();
        rFrameStart = 0;
        io_rConnection.m_OutOffset = 0;
    }
    else if (rFrameStart > rOut.size() / 2)
    {
        // m_Out keeps starting at a frame, so that the frames not yet begun can be told apart.
        rOut.erase(rOut.begin(), rOut.begin() + static_cast<std::ptrdiff_t>(rFrameStart));
        io_rConnection.m_OutOffset -= rFrameStart;
        rFrameStart = 0;
    }
}

void VBusDevice::DropUnsentIn(IConnection& io_rConnection)
{
    // A frame partly sent is finished, so that the host still cuts whole frames; the IN frames after it are dropped,
    // the other frames (HELLO, CLAIM_REPLY) kept in order.
    TFrameBytes& rOut = io_rConnection.m_Out;
    std::size_t next = io_rConnection.m_FrameStart;
    if (io_rConnection.m_OutOffset > next)
    {
        next += FrameSizeAt(rOut.data() + next);
    }
    // kept is where the next surviving frame goes and next is the frame being examined. kept never
    // overtakes next, but the ranges can overlap, hence memmove.
    std::size_t kept = next;
    while (next < rOut.size())
    {
        std::size_t const Size = FrameSizeAt(rOut.data() + next);
        // The type byte comes directly after a frame's length field.
        if (rOut[next + UsbSimWire::s_LengthFieldSize] != UsbSimWire::s_In)
        {
            std::memmove(rOut.data() + kept, rOut.data() + next, Size);
            kept += Size;
        }
        next += Size;
    }
    rOut.resize(kept);
}

void VBusDevice::DropClosed()
{
    // The predicate also closes the descriptor and ends the claim; remove_if applies it exactly
    // once per element, so no descriptor is closed twice.
    auto const Closed = [&](std::unique_ptr<IConnection> const& i_rpConnection) {
        if (!i_rpConnection->m_Closed)
        {
            return false;
        }
        close(i_rpConnection->m_Fd);
        if (m_pHolder == i_rpConnection.get())
        {
            m_pHolder = nullptr; // the claim ends with its connection; a pending action still happens
            m_pProtocol.reset();
        }
        return true;
    };
    m_Connections.erase(std::remove_if(m_Connections.begin(), m_Connections.end(), Closed), m_Connections.end());
}

// The bytes queued but not yet taken by the socket: 30 in m_Out with 12 sent leave 18.
std::size_t VBusDevice::Backlog(IConnection const& i_rConnection) const
{
    return i_rConnection.m_Out.size() - i_rConnection.m_OutOffset;
}

// Holds the action back until the holder's output has gone to the socket, so that an answer queued
// before it is not lost. Without a holder it is due at once. Clearing it here makes sure it is
// reported only once.
std::optional<EBusAction> VBusDevice::ReadyAction()
{
    if (!m_PendingAction || (m_pHolder != nullptr && Backlog(*m_pHolder) != 0))
    {
        return std::nullopt;
    }
    std::optional<EBusAction> const Action = m_PendingAction;
    m_PendingAction.reset();
    return Action;
}
} // namespace SensorSim
