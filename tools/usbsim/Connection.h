// One context's socket connection to one simulated device: its HELLO, claims, OUT frames and the
// queues of IN data per endpoint. Open() runs without locks; everything else under the owning
// context's mutex. The socket stays open until the object is destroyed, so a copy of the shared
// pointer keeps Fd() valid for a poll() made without the mutex.
#pragma once

#include "tools/usbsim/FrameReader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace UsbSim
{
// What a device's HELLO says about it.
struct IDeviceIdentity
{
  std::uint16_t m_VendorId = 0;
  std::uint16_t m_ProductId = 0;
  std::uint16_t m_BcdDevice = 0;
  std::uint8_t m_Bus = 0;
  std::vector<std::uint8_t> m_Ports;
};

class VConnection
{
public:
  enum class EOpen
  {
    EOk,
    ERefused,  // nothing listens there (a stale socket) or it is busy; try again later
    EShort,    // no socket could be made (descriptors or memory ran out); try again later, o_rReason says why
    EFailed    // connected, but no valid HELLO in time; o_rReason says why
  };
  enum class EState
  {
    EAlive,
    EGone,      // the peer closed, or a socket error
    EMalformed  // the device wrote a malformed frame
  };

  // Connects to the socket at i_rPath and reads the device's HELLO (waits up to 1 second).
  static EOpen Open(const std::string& i_rPath, std::shared_ptr<VConnection>& o_rpConnection,
                    std::string& o_rReason);

  ~VConnection();
  VConnection(const VConnection&) = delete;
  VConnection& operator=(const VConnection&) = delete;

  int Fd() const { return m_Fd; }
  const IDeviceIdentity& Identity() const { return m_Identity; }
  EState State() const { return m_State; }

  // Writes what is queued and reads what the socket holds (within the read-ahead limit); returns the state.
  EState Service();
  // Ends the connection (the device left for this context): data queued for the device is dropped, IN packets
  // already received stay for the transfers in flight (not after a malformed frame).
  void Shutdown();

  bool WantsRead() const;
  bool WantsWrite() const { return m_State == EState::EAlive && m_TxStart < m_Tx.size(); }

  // Queues a frame for the device; Service() or Flush() writes it.
  void Queue(std::uint8_t i_Type, const std::uint8_t* i_pFields, std::size_t i_Count);
  void Flush();
  // Whether an OUT frame may be queued now (the device is reading).
  bool CanQueueOut() const;

  // Claims: BeginClaim() queues a CLAIM; the reply shows up in ClaimReply() once read. IN data of an earlier claim
  // never reaches the new one: what is queued is dropped, and so are IN frames read before the reply.
  void BeginClaim();
  std::optional<std::uint8_t> ClaimReply() const { return m_ClaimReply; }
  void EndClaim();
  // Sends RELEASE of interface 0 and drops the IN data queued for the claim it ends (nothing once the device left:
  // its last packets are for the transfers in flight).
  void Release();

  // IN packets of an endpoint (the device's writes cut into 64-byte packets, a ZLP as size 0).
  std::optional<std::size_t> NextPacketSize(std::uint8_t i_Endpoint) const;
  // Removes the next packet, copying it to o_pDestination when that is not null.
  void TakePacket(std::uint8_t i_Endpoint, std::uint8_t* o_pDestination);

private:
  struct IInWrite
  {
    std::vector<std::uint8_t> m_Data;
    std::size_t m_Offset = 0;
  };

  explicit VConnection(int i_Fd) : m_Fd(i_Fd) {}
  void Die(EState i_State);
  // Takes the frames the reader holds; false when one is malformed.
  bool TakeFrames();
  void DropIn();

  int m_Fd;
  EState m_State = EState::EAlive;
  IDeviceIdentity m_Identity;
  VFrameReader m_Reader;
  std::vector<std::uint8_t> m_ReadBuffer;
  std::vector<std::uint8_t> m_Tx;
  std::size_t m_TxStart = 0;
  std::map<std::uint8_t, std::deque<IInWrite>> m_In;
  std::size_t m_InBytes = 0;
  bool m_bClaimPending = false;
  std::optional<std::uint8_t> m_ClaimReply;
};
} // namespace UsbSim
