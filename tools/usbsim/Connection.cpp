/*
 * Speaks the simulator's frame protocol with one device over a non-blocking Unix stream socket.
 * Open() connects, waits for the HELLO and hands out a connection whose identity is already
 * parsed. From then on Service() moves the data: it sends what Queue() put into m_Tx and reads the
 * socket into m_Reader, and TakeFrames() sorts the frames into the per-endpoint queues or the
 * claim reply. NextPacketSize() and TakePacket() cut those queues into USB packets. After Die()
 * nothing more is sent or read.
 */
#include "tools/usbsim/Connection.h"

#include "tools/usbsim/UsbSimWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace UsbSim
{
namespace
{
constexpr std::size_t s_ReadAheadLimit = 1048576;  // IN data buffered ahead of the transfers
constexpr std::size_t s_TxLimit = 65536;           // OUT data queued before OUT transfers wait
constexpr std::size_t s_ReadChunk = 65536;

std::optional<IDeviceIdentity> ParseHello(const IFrame& i_rFrame, std::string& o_rReason)
{
  const std::vector<std::uint8_t>& f = i_rFrame.m_Fields;
  if (i_rFrame.m_Type != UsbSimWire::s_Hello)
  {
    o_rReason = "the first frame is not a HELLO";
    return std::nullopt;
  }
  // The wire's body length counts one byte more than m_Fields holds, hence the + 1. This check
  // must come before the fixed fields are read.
  if (f.size() + 1 < UsbSimWire::s_HelloFixedBodyLength)
  {
    o_rReason = "HELLO too short";
    return std::nullopt;
  }
  if (f[0] != UsbSimWire::s_Version)
  {
    o_rReason = "HELLO of wire format version " + std::to_string(f[0]);
    return std::nullopt;
  }
  IDeviceIdentity identity;
  // Two-byte values are little-endian: f[1] = 0x34 and f[2] = 0x12 give 0x1234.
  identity.m_VendorId = static_cast<std::uint16_t>(f[1] | f[2] << 8);
  identity.m_ProductId = static_cast<std::uint16_t>(f[3] | f[4] << 8);
  identity.m_BcdDevice = static_cast<std::uint16_t>(f[5] | f[6] << 8);
  identity.m_Bus = f[7];
  const std::size_t portCount = f[8];
  if (portCount < 1 || portCount > UsbSimWire::s_MaxPorts ||
      f.size() + 1 != UsbSimWire::s_HelloFixedBodyLength + portCount)
  {
    o_rReason = "HELLO with a bad port count or length";
    return std::nullopt;
  }
  identity.m_Ports.assign(f.begin() + 9, f.end());
  if (identity.m_Bus == 0 || std::count(identity.m_Ports.begin(), identity.m_Ports.end(), 0) != 0)
  {
    o_rReason = "HELLO with bus or port number 0";
    return std::nullopt;
  }
  return identity;
}
} // namespace

VConnection::EOpen VConnection::Open(const std::string& i_rPath, std::shared_ptr<VConnection>& o_rpConnection,
                                     std::string& o_rReason)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (i_rPath.size() >= sizeof(address.sun_path))
  {
    o_rReason = "socket path longer than 107 bytes";
    return EOpen::EFailed;
  }
  std::memcpy(address.sun_path, i_rPath.c_str(), i_rPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
  {
    const bool bShort = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    o_rReason = std::string("socket() failed: ") + std::strerror(errno);
    return bShort ? EOpen::EShort : EOpen::EFailed;
  }
  // The object owns fd from here, so each return below closes it through the destructor.
  std::shared_ptr<VConnection> connection(new VConnection(fd));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return EOpen::ERefused;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(UsbSimWire::s_ReplyTimeoutMs);
  IFrame frame;
  for (;;)
  {
    const VFrameReader::EResult result = connection->m_Reader.Next(frame);
    if (result == VFrameReader::EResult::EFrame)
      break;
    if (result == VFrameReader::EResult::EMalformed)
    {
      o_rReason = "malformed first frame";
      return EOpen::EFailed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
    {
      o_rReason = "no HELLO within 1 second";
      return EOpen::EFailed;
    }
    // The cast above cut off the fraction, so one is added: with 12.7 ms left the wait is 13 ms
    // and does not end before the deadline.
    pollfd descriptor{fd, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
    {
      o_rReason = std::string("poll() failed: ") + std::strerror(errno);
      return EOpen::EFailed;
    }
    std::uint8_t buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
    {
      o_rReason = "closed before its HELLO";
      return EOpen::EFailed;
    }
    if (count > 0)
      connection->m_Reader.Append(buffer, static_cast<std::size_t>(count));
  }
  std::optional<IDeviceIdentity> identity = ParseHello(frame, o_rReason);
  if (!identity)
    return EOpen::EFailed;
  connection->m_Identity = std::move(*identity);
  // The read that brought the HELLO may have brought later frames too; they are taken now, since
  // no new socket data would announce them.
  if (!connection->TakeFrames())
  {
    o_rReason = "malformed frame after its HELLO";
    return EOpen::EFailed;
  }
  o_rpConnection = std::move(connection);
  return EOpen::EOk;
}

VConnection::~VConnection()
{
  ::close(m_Fd);
}

// The first cause of death stays: a later Shutdown() does not turn EMalformed into EGone. The
// descriptor is shut down but not closed, so a poll() on it in another thread wakes up.
void VConnection::Die(EState i_State)
{
  if (m_State != EState::EAlive)
    return;
  m_State = i_State;
  ::shutdown(m_Fd, SHUT_RDWR);
  m_Tx.clear();
  m_TxStart = 0;
  if (i_State == EState::EMalformed)
    DropIn();
}

void VConnection::Shutdown()
{
  Die(EState::EGone);
}

// While a claim is pending the limit does not hold, because the reply may sit behind IN data that
// has to be read and dropped first.
bool VConnection::WantsRead() const
{
  return m_State == EState::EAlive && (m_bClaimPending || m_Reader.Buffered() + m_InBytes < s_ReadAheadLimit);
}

// Tests what is pending before the new frame, so a frame queued at 65535 bytes still goes in
// whole.
bool VConnection::CanQueueOut() const
{
  return m_State == EState::EAlive && m_Tx.size() - m_TxStart < s_TxLimit;
}

void VConnection::Queue(std::uint8_t i_Type, const std::uint8_t* i_pFields, std::size_t i_Count)
{
  if (m_State != EState::EAlive)
    return;
  if (m_TxStart == m_Tx.size())
  {
    m_Tx.clear();
    m_TxStart = 0;
  }
  const std::vector<std::uint8_t> frame = EncodeFrame(i_Type, i_pFields, i_Count);
  m_Tx.insert(m_Tx.end(), frame.begin(), frame.end());
}

void VConnection::Flush()
{
  while (WantsWrite())
  {
    // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that could end
    // the process.
    const ssize_t count = ::send(m_Fd, m_Tx.data() + m_TxStart, m_Tx.size() - m_TxStart, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0)
      m_TxStart += static_cast<std::size_t>(count);
    else if (count < 0 && errno == EINTR)
      continue;
    else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    else
      Die(EState::EGone);
  }
  if (m_TxStart == m_Tx.size())
  {
    m_Tx.clear();
    m_TxStart = 0;
  }
}

VConnection::EState VConnection::Service()
{
  Flush();
  while (WantsRead())
  {
    m_ReadBuffer.resize(s_ReadChunk);
    const ssize_t count = ::recv(m_Fd, m_ReadBuffer.data(), m_ReadBuffer.size(), MSG_DONTWAIT);
    if (count > 0)
    {
      m_Reader.Append(m_ReadBuffer.data(), static_cast<std::size_t>(count));
      if (!TakeFrames())
        Die(EState::EMalformed);
    }
    else if (count < 0 && errno == EINTR)
      continue;
    else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    else
      Die(EState::EGone);
  }
  return m_State;
}

bool VConnection::TakeFrames()
{
  IFrame frame;
  for (;;)
  {
    const VFrameReader::EResult result = m_Reader.Next(frame);
    if (result == VFrameReader::EResult::ENeedMore)
      return true;
    if (result == VFrameReader::EResult::EMalformed)
      return false;
    const std::vector<std::uint8_t>& f = frame.m_Fields;
    if (frame.m_Type == UsbSimWire::s_In)
    {
      // The endpoint byte must be an IN address with number 1 to 15: 0x81 passes, 0x80 and 0x91 do
      // not. A frame with nothing after that byte is a ZLP and is queued as an empty write.
      if (f.empty() || (f[0] & 0xF0) != 0x80 || (f[0] & 0x0F) == 0)
        return false;
      if (m_bClaimPending && !m_ClaimReply)
        continue;  // written for an earlier claim
      m_InBytes += f.size() - 1;
      m_In[f[0]].push_back(IInWrite{std::vector<std::uint8_t>(f.begin() + 1, f.end()), 0});
    }
    else if (frame.m_Type == UsbSimWire::s_ClaimReply)
    {
      if (f.size() != 2 || f[1] > UsbSimWire::s_ClaimBusy)
        return false;
      // A reply that comes when no claim waits, for example after Claim() timed out, is ignored.
      // Once the reply is stored, IN frames behind it in the stream are kept, even before
      // EndClaim().
      if (m_bClaimPending)
        m_ClaimReply = f[1];
    }
    else
      return false;
  }
}

void VConnection::BeginClaim()
{
  const std::uint8_t interfaceNumber = 0;
  // Must be set before the next read, or IN frames of an earlier claim would be queued and the
  // reply ignored.
  m_bClaimPending = true;
  m_ClaimReply.reset();
  DropIn();
  Queue(UsbSimWire::s_Claim, &interfaceNumber, 1);
  Flush();
}

void VConnection::Release()
{
  if (m_State != EState::EAlive)
    return;
  const std::uint8_t interfaceNumber = 0;
  Queue(UsbSimWire::s_Release, &interfaceNumber, 1);
  Flush();
  DropIn();
}

void VConnection::DropIn()
{
  m_In.clear();
  m_InBytes = 0;
}

void VConnection::EndClaim()
{
  m_bClaimPending = false;
  m_ClaimReply.reset();
}

// None means that no packet is there, 0 that a ZLP is. A write of 150 bytes gives 64, 64 and 22;
// one of 128 gives 64, 64 and no ZLP after them.
std::optional<std::size_t> VConnection::NextPacketSize(std::uint8_t i_Endpoint) const
{
  const auto found = m_In.find(i_Endpoint);
  if (found == m_In.end() || found->second.empty())
    return std::nullopt;
  const IInWrite& write = found->second.front();
  return std::min(UsbSimWire::s_MaxPacketSize, write.m_Data.size() - write.m_Offset);
}

// o_pDestination must have room for NextPacketSize() bytes; null throws the packet away.
void VConnection::TakePacket(std::uint8_t i_Endpoint, std::uint8_t* o_pDestination)
{
  const auto found = m_In.find(i_Endpoint);
  if (found == m_In.end() || found->second.empty())
    return;
  std::deque<IInWrite>& writes = found->second;
  IInWrite& write = writes.front();
  const std::size_t size = std::min(UsbSimWire::s_MaxPacketSize, write.m_Data.size() - write.m_Offset);
  if (o_pDestination != nullptr && size > 0)
    std::memcpy(o_pDestination, write.m_Data.data() + write.m_Offset, size);
  write.m_Offset += size;
  m_InBytes -= size;
  // An empty write matches at once, so a ZLP is taken in one call.
  if (write.m_Offset == write.m_Data.size())
    writes.pop_front();
}
} // namespace UsbSim
