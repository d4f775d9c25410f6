// A tiny simulated USB device for the stand-in's tests. It listens on <directory>/<name>, speaks the
// wire format of docs/usb-simulation.md (encoded here from the document, independently of the
// stand-in), arbitrates claims between its connections and records what hosts send. Its own thread
// serves the sockets; the test thread calls the public operations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace UsbSimTest
{
using TBytes = std::vector<std::uint8_t>;

struct IDeviceConfig
{
  std::string m_Name = {};  // socket file name, ending in ".sock"
  std::uint16_t m_VendorId = 0x3156;
  std::uint16_t m_ProductId = 0x0001;
  std::uint16_t m_BcdDevice = 0x0102;
  std::uint8_t m_Bus = 1;
  TBytes m_Ports{1};
  TBytes m_RawHello = {};  // when not empty, sent instead of the HELLO built from the fields above
};

// One OUT frame as the device received it.
struct IOutFrame
{
  std::uint8_t m_Endpoint;
  TBytes m_Data;
  bool operator==(const IOutFrame&) const = default;
};

inline TBytes Frame(std::uint8_t i_Type, const TBytes& i_rFields)
{
  const std::uint32_t length = static_cast<std::uint32_t>(i_rFields.size() + 1);
  TBytes frame(5 + i_rFields.size());
  for (std::size_t i = 0; i < 4; ++i)
    frame[i] = std::uint8_t(length >> (8 * i));
  frame[4] = i_Type;
  std::copy(i_rFields.begin(), i_rFields.end(), frame.begin() + 5);
  return frame;
}

inline TBytes HelloOf(const IDeviceConfig& i_rConfig)
{
  if (!i_rConfig.m_RawHello.empty())
    return i_rConfig.m_RawHello;
  TBytes fields{1,
                std::uint8_t(i_rConfig.m_VendorId),
                std::uint8_t(i_rConfig.m_VendorId >> 8),
                std::uint8_t(i_rConfig.m_ProductId),
                std::uint8_t(i_rConfig.m_ProductId >> 8),
                std::uint8_t(i_rConfig.m_BcdDevice),
                std::uint8_t(i_rConfig.m_BcdDevice >> 8),
                i_rConfig.m_Bus,
                std::uint8_t(i_rConfig.m_Ports.size())};
  fields.insert(fields.end(), i_rConfig.m_Ports.begin(), i_rConfig.m_Ports.end());
  return Frame(0x01, fields);
}

class VTestDevice
{
public:
  VTestDevice(std::string i_Directory, IDeviceConfig i_Config)
      : m_Directory(std::move(i_Directory)), m_Config(std::move(i_Config))
  {
  }
  ~VTestDevice() { Stop(true); }
  VTestDevice(const VTestDevice&) = delete;
  VTestDevice& operator=(const VTestDevice&) = delete;

  const IDeviceConfig& Config() const { return m_Config; }
  std::string Path() const { return m_Directory + "/" + m_Config.m_Name; }

  // Appears on the bus: bound under a temporary name, listening, then renamed to its ".sock" name.
  void Plug()
  {
    const std::string temporary = Path() + ".tmp";
    m_ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", temporary.c_str());
    ASSERT_EQ(0, ::bind(m_ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) << temporary;
    ASSERT_EQ(0, ::listen(m_ListenFd, 8));
    ASSERT_EQ(0, ::rename(temporary.c_str(), Path().c_str()));
    ASSERT_EQ(0, ::pipe(m_StopPipe));
    m_Thread = std::thread([this] { Serve(); });
  }

  // Leaves the bus: socket file removed, then every connection closed.
  void Unplug() { Stop(true); }
  // Dies without cleaning up: the socket file stays behind and refuses connections.
  void Kill() { Stop(false); }

  // Writes an IN frame (one write of the device) to the connection holding the claim.
  void WriteIn(const TBytes& i_rData, std::uint8_t i_Endpoint = 0x81)
  {
    TBytes fields{i_Endpoint};
    fields.insert(fields.end(), i_rData.begin(), i_rData.end());
    WriteRaw(Frame(0x21, fields));
  }

  // Writes bytes as they are to the connection holding the claim.
  void WriteRaw(const TBytes& i_rBytes)
  {
    std::lock_guard lock(m_Mutex);
    ASSERT_GE(m_Holder, 0) << "no connection holds the claim of " << m_Config.m_Name;
    SendAll(m_Holder, i_rBytes);
  }

  // Waits (at most i_Limit) until the device received at least i_Count OUT frames; returns them all.
  std::vector<IOutFrame> WaitOut(std::size_t i_Count, std::chrono::milliseconds i_Limit = std::chrono::seconds(5))
  {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait_for(lock, i_Limit, [&] { return m_Out.size() >= i_Count; });
    return m_Out;
  }

  // Waits (at most 5 seconds) until the device received at least i_Count bytes; returns them all.
  TBytes WaitRaw(std::size_t i_Count)
  {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Raw.size() >= i_Count; });
    return m_Raw;
  }

private:
  struct IConnection
  {
    TBytes m_Bytes;
  };

  void Stop(bool i_bRemoveSocket)
  {
    if (!m_Thread.joinable())
      return;
    if (i_bRemoveSocket)
      ::unlink(Path().c_str());
    const char stop = 's';
    [[maybe_unused]] const ssize_t written = ::write(m_StopPipe[1], &stop, 1);
    m_Thread.join();
    for (auto& [fd, connection] : m_Connections)
      ::close(fd);
    m_Connections.clear();
    m_Holder = -1;
    ::close(m_ListenFd);
    ::close(m_StopPipe[0]);
    ::close(m_StopPipe[1]);
  }

  static void SendAll(int i_Fd, const TBytes& i_rBytes)
  {
    std::size_t sent = 0;
    while (sent < i_rBytes.size())
    {
      const ssize_t count = ::send(i_Fd, i_rBytes.data() + sent, i_rBytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0)
        return;  // the host went away
      sent += static_cast<std::size_t>(count);
    }
  }

  void Serve()
  {
    for (;;)
    {
      std::vector<pollfd> descriptors{{m_StopPipe[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}};
      {
        std::lock_guard lock(m_Mutex);
        for (const auto& [fd, connection] : m_Connections)
          descriptors.push_back(pollfd{fd, POLLIN, 0});
      }
      if (::poll(descriptors.data(), descriptors.size(), -1) < 0)
        continue;
      if (descriptors[0].revents)
        return;
      std::lock_guard lock(m_Mutex);
      if (descriptors[1].revents)
      {
        const int fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
        {
          m_Connections[fd] = IConnection{};
          SendAll(fd, HelloOf(m_Config));
        }
      }
      for (std::size_t i = 2; i < descriptors.size(); ++i)
        if (descriptors[i].revents)
          Read(descriptors[i].fd);
      m_Changed.notify_all();
    }
  }

  // Under m_Mutex.
  void Read(int i_Fd)
  {
    std::uint8_t buffer[65536];
    const ssize_t count = ::recv(i_Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count <= 0)
    {
      ::close(i_Fd);
      m_Connections.erase(i_Fd);
      if (m_Holder == i_Fd)
        m_Holder = -1;
      return;
    }
    m_Raw.insert(m_Raw.end(), buffer, buffer + count);
    TBytes& rBytes = m_Connections[i_Fd].m_Bytes;
    rBytes.insert(rBytes.end(), buffer, buffer + count);
    for (;;)
    {
      if (rBytes.size() < 4)
        return;
      const std::uint32_t length = rBytes[0] | rBytes[1] << 8 | rBytes[2] << 16 | std::uint32_t(rBytes[3]) << 24;
      if (rBytes.size() < 4 + length)
        return;
      const TBytes body(rBytes.begin() + 4, rBytes.begin() + 4 + length);
      rBytes.erase(rBytes.begin(), rBytes.begin() + 4 + length);
      Handle(i_Fd, body);
    }
  }

  void Handle(int i_Fd, const TBytes& i_rBody)
  {
    switch (i_rBody.at(0))
    {
    case 0x10:  // CLAIM
    {
      const bool granted = m_Holder < 0 || m_Holder == i_Fd;
      if (granted)
        m_Holder = i_Fd;
      SendAll(i_Fd, Frame(0x11, {i_rBody.at(1), std::uint8_t(granted ? 0 : 1)}));
      break;
    }
    case 0x12:  // RELEASE
      if (m_Holder == i_Fd)
        m_Holder = -1;
      break;
    case 0x20:  // OUT
      m_Out.push_back(IOutFrame{i_rBody.at(1), TBytes(i_rBody.begin() + 2, i_rBody.end())});
      break;
    default: ADD_FAILURE() << "the host sent frame type " << int(i_rBody[0]);
    }
  }

  const std::string m_Directory;
  const IDeviceConfig m_Config;
  int m_ListenFd = -1;
  int m_StopPipe[2] = {-1, -1};
  std::thread m_Thread;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::map<int, IConnection> m_Connections;  // m_Mutex
  int m_Holder = -1;                         // m_Mutex: the connection holding interface 0
  std::vector<IOutFrame> m_Out;              // m_Mutex
  TBytes m_Raw;                              // m_Mutex: every byte received, in order
};
} // namespace UsbSimTest
