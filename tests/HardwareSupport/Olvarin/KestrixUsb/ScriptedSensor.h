// A sensor scripted by the test, on the simulated bus: it speaks the wire format of docs/usb-simulation.md
// (encoded here from that page), grants interface 0 to its first claimer, records every OUT frame and answers
// each OUT data frame with the IN writes its responder returns. Its own thread serves the socket; the test's
// threads call the public operations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace KestrixUsbTest
{
using TBytes = std::vector<std::uint8_t>;

struct ISensorPlace
{
    std::string m_Name = "sensor.sock";
    std::uint16_t m_VendorId = 0x3156;
    std::uint16_t m_ProductId = 0x0001;
    std::uint16_t m_BcdDevice = 0x0102;
    std::uint8_t m_Bus = 1;
    TBytes m_Ports{1};
};

class VScriptedSensor
{
public:
    // Given one OUT data frame (endpoint 0x01), the IN writes to answer with, in order (an empty write is a
    // zero-length packet).
    using TResponder = std::function<std::vector<TBytes>(TBytes const& i_rOut)>;

    VScriptedSensor(std::string i_Directory, ISensorPlace i_Place)
        : m_Directory(std::move(i_Directory)), m_Place(std::move(i_Place))
    {
    }
    ~VScriptedSensor() { Unplug(); }
    VScriptedSensor(VScriptedSensor const&) = delete;
    VScriptedSensor& operator=(VScriptedSensor const&) = delete;

    void SetResponder(TResponder i_Responder)
    {
        std::lock_guard lock(m_Mutex);
        m_Responder = std::move(i_Responder);
    }
    // IN writes sent right after the claim is granted, in the same burst as the reply to the claim.
    void SetWritesOnClaim(std::vector<TBytes> i_Writes)
    {
        std::lock_guard lock(m_Mutex);
        m_WritesOnClaim = std::move(i_Writes);
    }
    // While paused the sensor reads nothing from its socket (a sensor that does not take OUT data).
    void PauseReading(bool i_bPaused)
    {
        {
            std::lock_guard lock(m_Mutex);
            m_bReadingPaused = i_bPaused;
        }
        Poke();
    }

    std::string Path() const { return m_Directory + "/" + m_Place.m_Name; }

    // Appears on the bus (bound under a temporary name, listening, renamed).
    void Plug()
    {
        std::string const Temporary = Path() + ".tmp";
        m_ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", Temporary.c_str());
        ::unlink(Temporary.c_str());
        ASSERT_EQ(0, ::bind(m_ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) << Temporary;
        ASSERT_EQ(0, ::listen(m_ListenFd, 8));
        ASSERT_EQ(0, ::pipe(m_WakePipe));
        m_bStop = false;
        m_Thread = std::thread([this] { Serve(); });
        ASSERT_EQ(0, ::rename(Temporary.c_str(), Path().c_str()));
    }

    // Leaves the bus: the socket file removed, then every connection closed.
    void Unplug()
    {
        if (!m_Thread.joinable())
            return;
        ::unlink(Path().c_str());
        {
            std::lock_guard lock(m_Mutex);
            m_bStop = true;
        }
        Poke();
        m_Thread.join();
        for (auto& rEntry : m_Connections)
            ::close(rEntry.first);
        m_Connections.clear();
        m_Holder = -1;
        ::close(m_ListenFd);
        ::close(m_WakePipe[0]);
        ::close(m_WakePipe[1]);
    }

    // One IN write to the claim holder (empty: a zero-length packet).
    void WriteIn(TBytes const& i_rData)
    {
        std::lock_guard lock(m_Mutex);
        WriteInLocked(i_rData);
    }

    // The OUT frames on endpoint 0x01 so far (a zero-length packet is an empty frame).
    std::vector<TBytes> OutFrames() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Out;
    }
    // Waits (at most 10 seconds) for at least i_Count OUT frames; returns them all.
    std::vector<TBytes> WaitOut(std::size_t i_Count) const
    {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Out.size() >= i_Count; });
        return m_Out;
    }
    // Waits (at most 10 seconds) until some connection holds the claim.
    bool WaitClaimed() const
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Holder >= 0; });
    }
    // The number of claims granted so far (one per opening of the device).
    int ClaimCount() const
    {
        std::lock_guard lock(m_Mutex);
        return m_ClaimCount;
    }

    static TBytes Frame(std::uint8_t i_Type, TBytes const& i_rFields)
    {
        std::uint32_t const Length = static_cast<std::uint32_t>(i_rFields.size() + 1);
        // Sized once and filled in place: g++ 12 misreads an insert after a braced initialiser
        // as out of bounds (-Warray-bounds).
        TBytes frame(5 + i_rFields.size());
        frame[0] = std::uint8_t(Length);
        frame[1] = std::uint8_t(Length >> 8);
        frame[2] = std::uint8_t(Length >> 16);
        frame[3] = std::uint8_t(Length >> 24);
        frame[4] = i_Type;
        std::copy(i_rFields.begin(), i_rFields.end(), frame.begin() + 5);
        return frame;
    }

private:
    void Poke()
    {
        char const Byte = 'w';
        [[maybe_unused]] ssize_t const Written = ::write(m_WakePipe[1], &Byte, 1);
    }

    TBytes Hello() const
    {
        TBytes fields{1,
                      std::uint8_t(m_Place.m_VendorId),
                      std::uint8_t(m_Place.m_VendorId >> 8),
                      std::uint8_t(m_Place.m_ProductId),
                      std::uint8_t(m_Place.m_ProductId >> 8),
                      std::uint8_t(m_Place.m_BcdDevice),
                      std::uint8_t(m_Place.m_BcdDevice >> 8),
                      m_Place.m_Bus,
                      std::uint8_t(m_Place.m_Ports.size())};
        fields.insert(fields.end(), m_Place.m_Ports.begin(), m_Place.m_Ports.end());
        return Frame(0x01, fields);
    }

    static void SendAll(int i_Fd, TBytes const& i_rBytes)
    {
        std::size_t sent = 0;
        while (sent < i_rBytes.size())
        {
            ssize_t const Count = ::send(i_Fd, i_rBytes.data() + sent, i_rBytes.size() - sent, MSG_NOSIGNAL);
            if (Count <= 0)
                return; // the host went away
            sent += static_cast<std::size_t>(Count);
        }
    }

    // With m_Mutex held.
    void WriteInLocked(TBytes const& i_rData)
    {
        if (m_Holder < 0)
            return;
        TBytes fields{0x81};
        fields.insert(fields.end(), i_rData.begin(), i_rData.end());
        SendAll(m_Holder, Frame(0x21, fields));
    }

    void Serve()
    {
        for (;;)
        {
            std::vector<pollfd> descriptors{{m_WakePipe[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}};
            {
                std::lock_guard lock(m_Mutex);
                if (m_bStop)
                    return;
                if (!m_bReadingPaused)
                {
                    for (auto const& rEntry : m_Connections)
                        descriptors.push_back(pollfd{rEntry.first, POLLIN, 0});
                }
            }
            if (::poll(descriptors.data(), descriptors.size(), -1) < 0)
                continue;
            if (descriptors[0].revents != 0)
            {
                char buffer[64];
                [[maybe_unused]] ssize_t const Read = ::read(m_WakePipe[0], buffer, sizeof(buffer));
            }
            std::lock_guard lock(m_Mutex);
            if (descriptors[1].revents != 0)
            {
                int const Fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (Fd >= 0)
                {
                    m_Connections[Fd] = TBytes{};
                    SendAll(Fd, Hello());
                }
            }
            for (std::size_t i = 2; i < descriptors.size(); ++i)
            {
                if (descriptors[i].revents != 0)
                    Read(descriptors[i].fd);
            }
            m_Changed.notify_all();
        }
    }

    // With m_Mutex held.
    void Read(int i_Fd)
    {
        std::uint8_t buffer[65536];
        ssize_t const Count = ::recv(i_Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (Count <= 0)
        {
            ::close(i_Fd);
            m_Connections.erase(i_Fd);
            if (m_Holder == i_Fd)
                m_Holder = -1;
            return;
        }
        TBytes& rBytes = m_Connections[i_Fd];
        rBytes.insert(rBytes.end(), buffer, buffer + Count);
        for (;;)
        {
            if (rBytes.size() < 4)
                return;
            std::uint32_t const Length = rBytes[0] | rBytes[1] << 8 | rBytes[2] << 16 | std::uint32_t(rBytes[3]) << 24;
            if (rBytes.size() < 4 + Length)
                return;
            TBytes const Body(rBytes.begin() + 4, rBytes.begin() + 4 + Length);
            rBytes.erase(rBytes.begin(), rBytes.begin() + 4 + Length);
            Handle(i_Fd, Body);
        }
    }

    // With m_Mutex held.
    void Handle(int i_Fd, TBytes const& i_rBody)
    {
        switch (i_rBody.at(0))
        {
        case 0x10: { // CLAIM
            bool const bGranted = m_Holder < 0 || m_Holder == i_Fd;
            SendAll(i_Fd, Frame(0x11, {i_rBody.at(1), std::uint8_t(bGranted ? 0 : 1)}));
            if (bGranted && m_Holder != i_Fd)
            {
                m_Holder = i_Fd;
                ++m_ClaimCount;
                for (TBytes const& rWrite : m_WritesOnClaim)
                    WriteInLocked(rWrite);
            }
            break;
        }
        case 0x12: // RELEASE
            if (m_Holder == i_Fd)
                m_Holder = -1;
            break;
        case 0x20: { // OUT
            if (i_Fd != m_Holder || i_rBody.at(1) != 0x01)
                break;
            TBytes const Data(i_rBody.begin() + 2, i_rBody.end());
            m_Out.push_back(Data);
            if (!Data.empty() && m_Responder)
            {
                for (TBytes const& rWrite : m_Responder(Data))
                    WriteInLocked(rWrite);
            }
            break;
        }
        default:
            ADD_FAILURE() << "the host sent frame type " << int(i_rBody[0]);
        }
    }

    std::string const m_Directory;
    ISensorPlace const m_Place;
    int m_ListenFd = -1;
    int m_WakePipe[2] = {-1, -1};
    std::thread m_Thread;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    bool m_bStop = false;                // m_Mutex
    bool m_bReadingPaused = false;       // m_Mutex
    std::map<int, TBytes> m_Connections; // m_Mutex: bytes received and not yet framed, per connection
    int m_Holder = -1;                   // m_Mutex: the connection holding interface 0
    int m_ClaimCount = 0;                // m_Mutex
    std::vector<TBytes> m_Out;           // m_Mutex
    TResponder m_Responder;              // m_Mutex
    std::vector<TBytes> m_WritesOnClaim; // m_Mutex
};
} // namespace KestrixUsbTest
