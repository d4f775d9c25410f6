// The bus: watching the directory, connecting to new device sockets, noticing departures.
#include "tools/usbsim/Context.h"

#include "tools/usbsim/Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UsbSim
{
namespace
{
// The name needs something before the suffix: "a.sock" passes, ".sock" alone does not.
bool IsSocketName(const std::string& i_rName)
{
  static const std::string s_Suffix = ".sock";
  return i_rName.size() > s_Suffix.size() && i_rName.compare(i_rName.size() - s_Suffix.size(), s_Suffix.size(), s_Suffix) == 0;
}

// Name and inode together identify a socket: a file replaced under the same name but with another
// inode counts as a different device.
struct ISocketEntry
{
  std::string m_Name;
  ino_t m_Inode;
};

// The ".sock" sockets of the bus directory, by name: an empty list when the directory is gone, no list when it cannot
// be read (descriptors ran out, say; o_rError says why).
std::optional<std::vector<ISocketEntry>> ListSockets(const std::string& i_rDirectory, std::string& o_rError)
{
  std::vector<ISocketEntry> entries;
  DIR* pDirectory = ::opendir(i_rDirectory.c_str());
  // The two kinds of failure mean different things to Rescan(): an empty list makes every present
  // device leave, no list leaves them all in place.
  if (pDirectory == nullptr && errno != ENOENT && errno != ENOTDIR)
  {
    o_rError = std::strerror(errno);
    return std::nullopt;
  }
  if (pDirectory == nullptr)
    return entries;
  while (const dirent* pEntry = ::readdir(pDirectory))
  {
    std::string name = pEntry->d_name;
    struct stat status;
    if (IsSocketName(name) && ::lstat((i_rDirectory + "/" + name).c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
      entries.push_back(ISocketEntry{std::move(name), status.st_ino});
  }
  ::closedir(pDirectory);
  // readdir() gives no fixed order. Sorting settles the order in which new devices are connected,
  // get their addresses and win a contested location.
  std::sort(entries.begin(), entries.end(), [](const ISocketEntry& a, const ISocketEntry& b) { return a.m_Name < b.m_Name; });
  return entries;
}

// Bus 1 with ports 2 and 3 becomes "1:2:3".
std::string LocationText(const IDeviceIdentity& i_rIdentity)
{
  std::string text = std::to_string(i_rIdentity.m_Bus);
  for (std::uint8_t port : i_rIdentity.m_Ports)
  {
    text += ':';
    text += std::to_string(port);
  }
  return text;
}

// The whole port chain counts, so 1:2 and 1:2:3 are different places.
bool SameLocation(const IDeviceIdentity& i_rA, const IDeviceIdentity& i_rB)
{
  return i_rA.m_Bus == i_rB.m_Bus && i_rA.m_Ports == i_rB.m_Ports;
}
} // namespace

// Does nothing while a watch stands. If the directory does not exist yet the descriptor stays -1,
// and the next Rescan() tries again.
void VContext::WatchBus()
{
  if (m_InotifyFd < 0 || m_WatchDescriptor >= 0)
    return;
  m_WatchDescriptor = ::inotify_add_watch(m_InotifyFd, m_BusDirectory.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
}

// Empties the inotify queue and tells whether the sockets may have changed. It relies on the
// non-blocking descriptor: the loop ends when read() has nothing left and fails.
bool VContext::ReadBusChanges()
{
  bool changed = false;
  alignas(inotify_event) char buffer[8192];
  for (;;)
  {
    const ssize_t count = ::read(m_InotifyFd, buffer, sizeof(buffer));
    if (count <= 0)
      return changed;
    for (ssize_t offset = 0; offset < count;)
    {
      const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
      if (pEvent->mask & IN_IGNORED)
        m_WatchDescriptor = -1;  // the directory went away
      if ((pEvent->mask & (IN_Q_OVERFLOW | IN_IGNORED)) || (pEvent->len > 0 && IsSocketName(pEvent->name)))
        changed = true;
    }
  }
}

// Enter with m_Mutex held through io_rLock; it is held again on return but given up in between, so
// the caller must not rely on guarded state it read before. Departures are handled before
// arrivals, because DeviceGone() clears m_Refused and a socket turned away earlier can then be a
// candidate in this same pass.
bool VContext::Rescan(TLock& io_rLock)
{
  if (m_BusDirectory.empty())
    return true;
  io_rLock.unlock();
  std::lock_guard scanLock(m_ScanMutex);
  io_rLock.lock();
  // Watching before listing leaves no gap: a socket created in between shows up in the list, as an
  // event, or both.
  WatchBus();
  std::string error;
  const std::optional<std::vector<ISocketEntry>> listed = ListSockets(m_BusDirectory, error);
  if (!listed)
  {
    // Not an unplug: the devices stay as they were until a look at the bus succeeds.
    Warn("cannot read the bus directory %s: %s; looking again at the next listing or bus change",
         m_BusDirectory.c_str(), error.c_str());
    return false;
  }
  const std::vector<ISocketEntry>& entries = *listed;

  // Devices present: gone when their socket went or was replaced, or their connection ended.
  for (libusb_device* pDevice : std::vector<libusb_device*>(m_Present))
  {
    // The loop walks a copy because a departure erases from m_Present.
    const bool listed = std::any_of(entries.begin(), entries.end(), [pDevice](const ISocketEntry& e) {
      return e.m_Name == pDevice->m_SocketName && e.m_Inode == pDevice->m_Inode;
    });
    if (listed)
      ServiceDevice(*pDevice);
    else
      DeviceGone(*pDevice);
  }
  std::vector<ISocketEntry> candidates;
  for (const ISocketEntry& rEntry : entries)
  {
    const bool known = std::any_of(m_Present.begin(), m_Present.end(), [&rEntry](const libusb_device* pDevice) {
      return rEntry.m_Name == pDevice->m_SocketName && rEntry.m_Inode == pDevice->m_Inode;
    });
    if (!known && m_Refused.count({rEntry.m_Name, rEntry.m_Inode}) == 0 && m_Broken.count({rEntry.m_Name, rEntry.m_Inode}) == 0)
      candidates.push_back(rEntry);
  }
  if (candidates.empty())
    return true;

  // Each Open() may wait a second for its HELLO, so other threads get m_Mutex meanwhile;
  // m_ScanMutex still keeps a second scan from connecting to the same sockets.
  io_rLock.unlock();
  bool complete = true;
  std::vector<std::pair<ISocketEntry, std::shared_ptr<VConnection>>> opened;
  std::vector<ISocketEntry> failed;
  for (const ISocketEntry& rCandidate : candidates)
  {
    const std::string path = m_BusDirectory + "/" + rCandidate.m_Name;
    std::shared_ptr<VConnection> pConnection;
    std::string reason;
    switch (VConnection::Open(path, pConnection, reason))
    {
    case VConnection::EOpen::EOk: opened.emplace_back(rCandidate, std::move(pConnection)); break;
    case VConnection::EOpen::EFailed:
      Warn("ignoring device socket %s: %s", path.c_str(), reason.c_str());
      failed.push_back(rCandidate);
      break;
    case VConnection::EOpen::ERefused: break;  // a stale socket: skipped, tried again next time
    case VConnection::EOpen::EShort:
      Warn("cannot connect to device socket %s: %s; trying again at the next look", path.c_str(), reason.c_str());
      // The socket is not put into m_Refused, so the next look tries it; ListDevices() turns this
      // result into LIBUSB_ERROR_IO.
      complete = false;
      break;
    }
  }
  io_rLock.lock();
  for (const ISocketEntry& rEntry : failed)
    m_Refused.insert({rEntry.m_Name, rEntry.m_Inode});
  for (auto& [entry, pConnection] : opened)
  {
    const IDeviceIdentity& rIdentity = pConnection->Identity();
    // Devices added earlier in this loop count too: when a.sock and b.sock are both new and report
    // the same location, a.sock gets it and b.sock stays in m_Refused until some device leaves.
    const auto holder = std::find_if(m_Present.begin(), m_Present.end(), [&rIdentity](const libusb_device* pDevice) {
      return SameLocation(pDevice->m_Identity, rIdentity);
    });
    if (holder != m_Present.end())
    {
      Warn("refusing device socket %s/%s: its location %s is taken by %s", m_BusDirectory.c_str(), entry.m_Name.c_str(),
           LocationText(rIdentity).c_str(), (*holder)->m_SocketName.c_str());
      m_Refused.insert({entry.m_Name, entry.m_Inode});
      pConnection->Shutdown();
      continue;
    }
    AddDevice(std::move(entry.m_Name), entry.m_Inode, std::move(pConnection));
  }
  return complete;
}

void VContext::AddDevice(std::string i_Name, ino_t i_Inode, std::shared_ptr<VConnection> i_pConnection)
{
  // Addresses as a bus gives them: in order of arrival, 1 being the root hub's, from 127 back to 2.
  auto* pDevice = new libusb_device(*this, std::move(i_Name), i_Inode, std::move(i_pConnection), m_NextAddress);
  m_NextAddress = static_cast<std::uint8_t>(m_NextAddress == 127 ? 2 : m_NextAddress + 1);
  m_Present.push_back(pDevice);
  m_AllDevices.insert(pDevice);
  QueueHotplug(*pDevice, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
}

// May free the device through DeviceGone(), so a caller that uses it afterwards needs a reference
// of its own.
void VContext::ServiceDevice(libusb_device& io_rDevice)
{
  if (!io_rDevice.m_bGone && io_rDevice.m_pConnection->Service() != VConnection::EState::EAlive)
    DeviceGone(io_rDevice);
}

void VContext::DeviceGone(libusb_device& io_rDevice)
{
  if (io_rDevice.m_bGone)
    return;
  io_rDevice.m_bGone = true;
  // What the device wrote before it left (its socket file gone, or the connection ended) is read now: it still
  // reaches the transfers in flight, as a real device's last packets reach the transfers pending for them.
  io_rDevice.m_pConnection->Service();
  if (io_rDevice.m_pConnection->State() == VConnection::EState::EMalformed)
  {
    Warn("device socket %s wrote a malformed frame: a USB error, the device is dropped", io_rDevice.m_SocketName.c_str());
    m_Broken.insert({io_rDevice.m_SocketName, io_rDevice.m_Inode});
    // After a malformed frame the pending transfers get an error unless a status was forced
    // already; after a plain departure they are left without one, so they can still take the
    // remaining packets.
    for (libusb_transfer* pTransfer : m_InFlight)
    {
      ITransferState& rState = StateOf(*pTransfer);
      if (rState.m_pHandle != nullptr && &rState.m_pHandle->m_rDevice == &io_rDevice && !rState.m_ForcedStatus)
        rState.m_ForcedStatus = LIBUSB_TRANSFER_ERROR;
    }
  }
  io_rDevice.m_pConnection->Shutdown();
  m_Present.erase(std::find(m_Present.begin(), m_Present.end(), &io_rDevice));
  m_Refused.clear();
  QueueHotplug(io_rDevice, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  Wake();
  // Comes last, since this may delete the device; a queued DEVICE_LEFT message took its own
  // reference above.
  UnreferenceLocked(io_rDevice);
}

void VContext::QueueHotplug(libusb_device& io_rDevice, libusb_hotplug_event i_Event)
{
  const bool anyCallback = std::any_of(m_Callbacks.begin(), m_Callbacks.end(),
                                       [](const std::shared_ptr<IHotplugCallback>& p) { return !p->m_bDeregistered; });
  if (!anyCallback)
    return;
  ++io_rDevice.m_References;
  // m_NextHandle - 1 is the newest handle given out: with m_NextHandle at 4, callbacks 1 to 3 can
  // get the message and a later one does not.
  m_HotplugMessages.push_back(IHotplugMessage{&io_rDevice, i_Event, m_NextHandle - 1});
  Wake();
}
} // namespace UsbSim
