// A minimal host of the simulated bus for the emulator's tests: connects to a device socket, sends host frames and
// cuts the device's frames. Single-threaded.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace SensorSimTest
{
struct IDeviceFrame
{
    std::uint8_t m_Type = 0;
    std::vector<std::uint8_t> m_Fields; // after the type byte
};

class VBusClient
{
public:
    explicit VBusClient(std::string const& i_rSocketPath)
    {
        m_Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, i_rSocketPath.c_str(), sizeof(address.sun_path) - 1);
        m_Connected = connect(m_Fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0;
    }
    ~VBusClient() { Close(); }
    VBusClient(VBusClient const&) = delete;
    VBusClient& operator=(VBusClient const&) = delete;

    bool Connected() const { return m_Connected; }
    void Close()
    {
        if (m_Fd >= 0)
        {
            close(m_Fd);
            m_Fd = -1;
        }
    }

    void SendFrame(std::uint8_t i_Type, std::vector<std::uint8_t> const& i_rFields)
    {
        std::uint32_t const Length = static_cast<std::uint32_t>(i_rFields.size() + 1);
        std::vector<std::uint8_t> frame{std::uint8_t(Length), std::uint8_t(Length >> 8), std::uint8_t(Length >> 16),
                                        std::uint8_t(Length >> 24), i_Type};
        frame.insert(frame.end(), i_rFields.begin(), i_rFields.end());
        SendRaw(frame);
    }
    void SendRaw(std::vector<std::uint8_t> const& i_rBytes)
    {
        std::size_t sent = 0;
        while (sent < i_rBytes.size())
        {
            ssize_t const Count = send(m_Fd, i_rBytes.data() + sent, i_rBytes.size() - sent, MSG_NOSIGNAL);
            if (Count <= 0)
            {
                return;
            }
            sent += static_cast<std::size_t>(Count);
        }
    }
    void Claim() { SendFrame(0x10, {0}); }
    void Release() { SendFrame(0x12, {0}); }
    // A bulk OUT transfer on endpoint 0x01 carrying the packet.
    void SendPacket(KestrixCommon::VPacket const& i_rPacket)
    {
        std::vector<std::uint8_t> fields{0x01};
        for (std::byte const B : i_rPacket.Data())
        {
            fields.push_back(static_cast<std::uint8_t>(B));
        }
        SendFrame(0x20, fields);
    }

    // Reads what has arrived without waiting; false once the device closed the connection.
    bool Poll()
    {
        std::uint8_t buffer[65536];
        for (;;)
        {
            ssize_t const Count = recv(m_Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (Count > 0)
            {
                m_Buffer.insert(m_Buffer.end(), buffer, buffer + Count);
                continue;
            }
            if (Count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            {
                m_Open = false;
            }
            return m_Open;
        }
    }

    // The next whole frame received, if any.
    std::optional<IDeviceFrame> NextFrame()
    {
        if (m_Buffer.size() < 4)
        {
            return std::nullopt;
        }
        std::uint32_t const Length = std::uint32_t(m_Buffer[0]) | std::uint32_t(m_Buffer[1]) << 8 |
                                     std::uint32_t(m_Buffer[2]) << 16 | std::uint32_t(m_Buffer[3]) << 24;
        if (m_Buffer.size() < 4 + Length)
        {
            return std::nullopt;
        }
        IDeviceFrame frame{m_Buffer[4], std::vector<std::uint8_t>(m_Buffer.begin() + 5, m_Buffer.begin() + 4 + Length)};
        m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + 4 + Length);
        return frame;
    }

    bool Open() const { return m_Open; }

    // The bytes the device has sent that this client has not read from its socket yet.
    std::size_t Unread() const
    {
        int count = 0;
        return ioctl(m_Fd, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
    }

private:
    int m_Fd = -1;
    bool m_Connected = false;
    bool m_Open = true;
    std::vector<std::uint8_t> m_Buffer;
};

// The packet carried by an IN frame on endpoint 0x81.
inline KestrixCommon::VPacket InPacket(IDeviceFrame const& i_rFrame)
{
    std::vector<std::byte> bytes;
    for (std::size_t i = 1; i < i_rFrame.m_Fields.size(); ++i)
    {
        bytes.push_back(static_cast<std::byte>(i_rFrame.m_Fields[i]));
    }
    return KestrixCommon::VPacket(std::move(bytes));
}
} // namespace SensorSimTest
