#include "tools/usbsim/Context.h"

#include "tools/usbsim/BulkTransfers.h"
#include "tools/usbsim/Diagnostics.h"
#include "tools/usbsim/Faults.h"
#include "tools/usbsim/Settings.h"
#include "tools/usbsim/UsbSimWire.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UsbSim
{
namespace
{
// The context whose callbacks the current thread is running (inside HandleEvents).
thread_local const VContext* tl_pHandlingContext = nullptr;

bool IsSocketName(const std::string& i_rName)
{
  static const std::string s_Suffix = ".sock";
  return i_rName.size() > s_Suffix.size() && i_rName.compare(i_rName.size() - s_Suffix.size(), s_Suffix.size(), s_Suffix) == 0;
}

struct ISocketEntry
{
  std::string m_Name;
  ino_t m_Inode;
};

// The ".sock" sockets of the bus directory, by name.
std::vector<ISocketEntry> ListSockets(const std::string& i_rDirectory)
{
  std::vector<ISocketEntry> entries;
  DIR* pDirectory = ::opendir(i_rDirectory.c_str());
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
  std::sort(entries.begin(), entries.end(), [](const ISocketEntry& a, const ISocketEntry& b) { return a.m_Name < b.m_Name; });
  return entries;
}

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

bool SameLocation(const IDeviceIdentity& i_rA, const IDeviceIdentity& i_rB)
{
  return i_rA.m_Bus == i_rB.m_Bus && i_rA.m_Ports == i_rB.m_Ports;
}
} // namespace

VContext::VContext(std::string i_BusDirectory) : m_BusDirectory(std::move(i_BusDirectory)) {}

VContext::~VContext()
{
  TLock lock(m_Mutex);
  if (!m_InFlight.empty())
    Warn("libusb_exit with %zu transfers still in flight", m_InFlight.size());
  if (!m_Handles.empty())
    Warn("libusb_exit: the application left %zu device handles open", m_Handles.size());
  for (IHotplugMessage& rMessage : m_HotplugMessages)
    UnreferenceLocked(*rMessage.m_pDevice);
  m_HotplugMessages.clear();
  const std::vector<libusb_device*> present = m_Present;
  m_Present.clear();
  for (libusb_device* pDevice : present)
  {
    pDevice->m_bGone = true;
    pDevice->m_pConnection->Shutdown();
    UnreferenceLocked(*pDevice);
  }
  if (!m_AllDevices.empty())
    Warn("libusb_exit: some libusb_devices were leaked");
  if (m_InotifyFd >= 0)
    ::close(m_InotifyFd);
  if (m_EventFd >= 0)
    ::close(m_EventFd);
}

libusb_context* VContext::Self()
{
  return static_cast<libusb_context*>(this);
}

int VContext::Start()
{
  m_EventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_EventFd < 0)
    return LIBUSB_ERROR_OTHER;
  if (!m_BusDirectory.empty())
  {
    m_InotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_InotifyFd < 0)
      return LIBUSB_ERROR_OTHER;
  }
  TLock lock(m_Mutex);
  Rescan(lock);
  return 0;
}

void VContext::Wake()
{
  if (tl_pHandlingContext == this)
    return;  // the event handler runs this thread: it sees the change before it waits again
  m_bWake = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_EventFd, &one, sizeof(one));
}

void VContext::Interrupt()
{
  TLock lock(m_Mutex);
  m_bWake = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_EventFd, &one, sizeof(one));
}

// ---- The bus -------------------------------------------------------------------------------------

void VContext::WatchBus()
{
  if (m_InotifyFd < 0 || m_WatchDescriptor >= 0)
    return;
  m_WatchDescriptor = ::inotify_add_watch(m_InotifyFd, m_BusDirectory.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
}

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

void VContext::Rescan(TLock& io_rLock)
{
  if (m_BusDirectory.empty())
    return;
  io_rLock.unlock();
  std::lock_guard scanLock(m_ScanMutex);
  io_rLock.lock();
  WatchBus();
  const std::vector<ISocketEntry> entries = ListSockets(m_BusDirectory);

  // Devices present: gone when their socket went or was replaced, or their connection ended.
  for (libusb_device* pDevice : std::vector<libusb_device*>(m_Present))
  {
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
    return;

  io_rLock.unlock();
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
    }
  }
  io_rLock.lock();
  for (const ISocketEntry& rEntry : failed)
    m_Refused.insert({rEntry.m_Name, rEntry.m_Inode});
  for (auto& [entry, pConnection] : opened)
  {
    const IDeviceIdentity& rIdentity = pConnection->Identity();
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
}

void VContext::AddDevice(std::string i_Name, ino_t i_Inode, std::shared_ptr<VConnection> i_pConnection)
{
  auto* pDevice = new libusb_device(*this, std::move(i_Name), i_Inode, std::move(i_pConnection));
  m_Present.push_back(pDevice);
  m_AllDevices.insert(pDevice);
  QueueHotplug(*pDevice, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
}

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
  if (io_rDevice.m_pConnection->State() == VConnection::EState::EMalformed)
  {
    Warn("device socket %s wrote a malformed frame: a USB error, the device is dropped", io_rDevice.m_SocketName.c_str());
    m_Broken.insert({io_rDevice.m_SocketName, io_rDevice.m_Inode});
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
  UnreferenceLocked(io_rDevice);
}

void VContext::QueueHotplug(libusb_device& io_rDevice, libusb_hotplug_event i_Event)
{
  const bool anyCallback = std::any_of(m_Callbacks.begin(), m_Callbacks.end(),
                                       [](const std::shared_ptr<IHotplugCallback>& p) { return !p->m_bDeregistered; });
  if (!anyCallback)
    return;
  ++io_rDevice.m_References;
  m_HotplugMessages.push_back(IHotplugMessage{&io_rDevice, i_Event, m_NextHandle - 1});
  Wake();
}

// ---- Devices and handles -------------------------------------------------------------------------

ssize_t VContext::ListDevices(libusb_device*** o_pppList)
{
  if (const std::optional<int> fault = VFaults::Instance().Strike(USBSIM_FAULT_LIST))
    return *fault;
  TLock lock(m_Mutex);
  Rescan(lock);
  auto** ppList = static_cast<libusb_device**>(std::calloc(m_Present.size() + 1, sizeof(libusb_device*)));
  if (ppList == nullptr)
    return LIBUSB_ERROR_NO_MEM;
  for (std::size_t i = 0; i < m_Present.size(); ++i)
  {
    ++m_Present[i]->m_References;
    ppList[i] = m_Present[i];
  }
  *o_pppList = ppList;
  return static_cast<ssize_t>(m_Present.size());
}

void VContext::Reference(libusb_device& io_rDevice)
{
  TLock lock(m_Mutex);
  ++io_rDevice.m_References;
}

void VContext::Unreference(libusb_device& io_rDevice)
{
  TLock lock(m_Mutex);
  UnreferenceLocked(io_rDevice);
}

void VContext::UnreferenceLocked(libusb_device& io_rDevice)
{
  if (--io_rDevice.m_References > 0)
    return;
  m_AllDevices.erase(&io_rDevice);
  delete &io_rDevice;
}

int VContext::Open(libusb_device& io_rDevice, libusb_device_handle** o_ppHandle)
{
  if (const std::optional<int> fault = VFaults::Instance().Strike(USBSIM_FAULT_OPEN))
    return *fault;
  TLock lock(m_Mutex);
  ServiceDevice(io_rDevice);
  if (io_rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  auto* pHandle = new libusb_device_handle(io_rDevice);
  ++io_rDevice.m_References;
  m_Handles.push_back(pHandle);
  *o_ppHandle = pHandle;
  Wake();
  return 0;
}

void VContext::Close(libusb_device_handle& io_rHandle)
{
  TLock lock(m_Mutex);
  bool orphaned = false;
  for (libusb_transfer* pTransfer : m_InFlight)
  {
    ITransferState& rState = StateOf(*pTransfer);
    if (rState.m_pHandle != &io_rHandle)
      continue;
    orphaned = true;
    rState.m_pHandle = nullptr;
    pTransfer->dev_handle = nullptr;
    if (!rState.m_ForcedStatus)
      rState.m_ForcedStatus = LIBUSB_TRANSFER_NO_DEVICE;
  }
  if (orphaned)
    Warn("libusb_close with transfers in flight: they complete with LIBUSB_TRANSFER_NO_DEVICE");
  libusb_device& rDevice = io_rHandle.m_rDevice;
  if (io_rHandle.m_bClaimed)
  {
    const std::uint8_t interfaceNumber = 0;
    rDevice.m_pConnection->Queue(UsbSimWire::s_Release, &interfaceNumber, 1);
    rDevice.m_pConnection->Flush();
  }
  if (rDevice.m_pClaimHolder == &io_rHandle)
    rDevice.m_pClaimHolder = nullptr;
  m_Handles.erase(std::find(m_Handles.begin(), m_Handles.end(), &io_rHandle));
  delete &io_rHandle;
  UnreferenceLocked(rDevice);
  Wake();
}

int VContext::Claim(libusb_device_handle& io_rHandle)
{
  if (const std::optional<int> fault = VFaults::Instance().Strike(USBSIM_FAULT_CLAIM))
    return *fault;
  TLock lock(m_Mutex);
  libusb_device& rDevice = io_rHandle.m_rDevice;
  ServiceDevice(rDevice);
  if (rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  if (io_rHandle.m_bClaimed)
    return 0;
  if (rDevice.m_pClaimHolder != nullptr)
    return LIBUSB_ERROR_BUSY;
  rDevice.m_pClaimHolder = &io_rHandle;
  const std::shared_ptr<VConnection> pConnection = rDevice.m_pConnection;
  pConnection->BeginClaim();
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(UsbSimWire::s_ReplyTimeoutMs);
  int result = 0;
  for (;;)
  {
    ServiceDevice(rDevice);
    if (rDevice.m_bGone)
    {
      result = LIBUSB_ERROR_NO_DEVICE;
      break;
    }
    if (const std::optional<std::uint8_t> reply = pConnection->ClaimReply())
    {
      result = *reply == UsbSimWire::s_ClaimGranted ? 0 : LIBUSB_ERROR_BUSY;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0)
    {
      result = LIBUSB_ERROR_IO;
      break;
    }
    // The event handler may read the reply first: look again at least every 5 ms.
    lock.unlock();
    pollfd descriptor{pConnection->Fd(), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count() + 1, 5)));
    lock.lock();
  }
  pConnection->EndClaim();
  if (result == 0)
    io_rHandle.m_bClaimed = true;
  else if (rDevice.m_pClaimHolder == &io_rHandle)
    rDevice.m_pClaimHolder = nullptr;
  return result;
}

int VContext::Release(libusb_device_handle& io_rHandle)
{
  TLock lock(m_Mutex);
  if (!io_rHandle.m_bClaimed)
    return LIBUSB_ERROR_NOT_FOUND;
  libusb_device& rDevice = io_rHandle.m_rDevice;
  io_rHandle.m_bClaimed = false;
  if (rDevice.m_pClaimHolder == &io_rHandle)
    rDevice.m_pClaimHolder = nullptr;
  if (rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  const std::uint8_t interfaceNumber = 0;
  rDevice.m_pConnection->Queue(UsbSimWire::s_Release, &interfaceNumber, 1);
  rDevice.m_pConnection->Flush();
  return 0;
}

// ---- Transfers -----------------------------------------------------------------------------------

int VContext::Submit(libusb_transfer& io_rTransfer)
{
  ITransferState& rState = StateOf(io_rTransfer);
  TLock lock(m_Mutex);
  if (rState.m_bInFlight)
    return LIBUSB_ERROR_BUSY;
  if (io_rTransfer.dev_handle->m_rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  VFaults& rFaults = VFaults::Instance();
  if (const std::optional<int> fault = rFaults.Strike(USBSIM_FAULT_SUBMIT, io_rTransfer.endpoint))
    return *fault;
  rState.m_bCancelRequested = false;
  rState.m_pHandle = io_rTransfer.dev_handle;
  rState.m_Deadline.reset();
  if (io_rTransfer.timeout != 0)
    rState.m_Deadline = TClock::now() + std::chrono::milliseconds(io_rTransfer.timeout);
  rState.m_ForcedStatus.reset();
  if (const std::optional<int> status = rFaults.Strike(USBSIM_FAULT_STATUS, io_rTransfer.endpoint))
    rState.m_ForcedStatus = static_cast<libusb_transfer_status>(*status);
  rState.m_PartialLimit = 0;
  if (io_rTransfer.endpoint & LIBUSB_ENDPOINT_IN)
    if (const std::optional<int> limit = rFaults.Strike(USBSIM_FAULT_PARTIAL, io_rTransfer.endpoint))
      rState.m_PartialLimit = static_cast<std::size_t>(*limit);
  rState.m_Received = 0;
  io_rTransfer.actual_length = 0;
  rState.m_pContext = this;
  rState.m_bInFlight = true;
  m_InFlight.push_back(&io_rTransfer);
  Wake();
  return 0;
}

int VContext::Cancel(libusb_transfer& io_rTransfer)
{
  ITransferState& rState = StateOf(io_rTransfer);
  TLock lock(m_Mutex);
  if (!rState.m_bInFlight || rState.m_bCancelRequested)
    return LIBUSB_ERROR_NOT_FOUND;
  rState.m_bCancelRequested = true;
  Wake();
  return 0;
}

// ---- Event handling ------------------------------------------------------------------------------

int VContext::HandleEvents(std::chrono::microseconds i_Timeout, int* i_pCompleted, bool i_bInternalWait)
{
  if (tl_pHandlingContext == this)
    return LIBUSB_ERROR_BUSY;
  const TClock::time_point deadline = TClock::now() + std::min<std::chrono::microseconds>(i_Timeout, std::chrono::hours(24 * 365));
  TLock lock(m_Mutex);
  if (m_bHandling)
  {
    // Another thread handles events: wait for the end of its round, as libusb's event waiters do.
    if (i_pCompleted != nullptr && *i_pCompleted)
      return 0;
    const std::uint64_t round = m_Round;
    if (!m_RoundDone.wait_until(lock, deadline, [&] { return m_Round != round; }) && i_bInternalWait)
      VSettings::Instance().CountEventWaitExpiry();
    return 0;
  }
  m_bHandling = true;
  tl_pHandlingContext = this;
  IWork work;
  bool expired = false;
  if (i_pCompleted == nullptr || !*i_pCompleted)
  {
    for (;;)
    {
      CollectWork(work);
      if (!work.Empty() || m_bWake)
        break;
      if (TClock::now() >= deadline)
      {
        expired = true;
        break;
      }
      WaitForIo(lock, std::min(deadline, NextTransferDeadline()));
    }
  }
  m_bWake = false;
  lock.unlock();
  RunWork(work);
  lock.lock();
  tl_pHandlingContext = nullptr;
  m_bHandling = false;
  ++m_Round;
  lock.unlock();
  m_RoundDone.notify_all();
  if (expired && i_bInternalWait)
    VSettings::Instance().CountEventWaitExpiry();
  return 0;
}

VContext::TClock::time_point VContext::NextTransferDeadline() const
{
  TClock::time_point next = TClock::time_point::max();
  for (libusb_transfer* pTransfer : m_InFlight)
  {
    const ITransferState& rState = StateOf(*pTransfer);
    if (rState.m_Deadline)
      next = std::min(next, *rState.m_Deadline);
  }
  return next;
}

void VContext::WaitForIo(TLock& io_rLock, TClock::time_point i_Until)
{
  std::vector<pollfd> descriptors{pollfd{m_EventFd, POLLIN, 0}};
  if (m_InotifyFd >= 0)
    descriptors.push_back(pollfd{m_InotifyFd, POLLIN, 0});
  const std::size_t firstConnection = descriptors.size();
  std::vector<std::shared_ptr<VConnection>> connections;
  for (libusb_device* pDevice : m_Present)
  {
    const std::shared_ptr<VConnection>& pConnection = pDevice->m_pConnection;
    const short events = static_cast<short>((pConnection->WantsRead() ? POLLIN : 0) | (pConnection->WantsWrite() ? POLLOUT : 0));
    descriptors.push_back(pollfd{pConnection->Fd(), events, 0});
    connections.push_back(pConnection);
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(i_Until - TClock::now()).count();
  const int timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));

  io_rLock.unlock();
  const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
  io_rLock.lock();
  if (ready <= 0)
    return;

  if (descriptors[0].revents)
  {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(m_EventFd, &count, sizeof(count));
  }
  const bool busChanged = m_InotifyFd >= 0 && descriptors[1].revents && ReadBusChanges();
  for (std::size_t i = 0; i < connections.size(); ++i)
  {
    const short revents = descriptors[firstConnection + i].revents;
    if (revents == 0)
      continue;
    VConnection& rConnection = *connections[i];
    rConnection.Service();
    if ((revents & (POLLHUP | POLLERR)) && !rConnection.WantsRead())
      rConnection.Shutdown();  // hung up while its read-ahead is full: the unplug wins
  }
  for (libusb_device* pDevice : std::vector<libusb_device*>(m_Present))
    if (pDevice->m_pConnection->State() != VConnection::EState::EAlive)
      DeviceGone(*pDevice);
  if (busChanged)
    Rescan(io_rLock);
}

void VContext::CollectWork(IWork& o_rWork)
{
  // What the devices wrote before this pass counts for it (and a device that left is noticed).
  for (libusb_device* pDevice : std::vector<libusb_device*>(m_Present))
    ServiceDevice(*pDevice);
  while (!m_HotplugMessages.empty())
  {
    o_rWork.m_Hotplug.push_back(m_HotplugMessages.front());
    m_HotplugMessages.pop_front();
  }
  const TClock::time_point now = TClock::now();
  std::set<std::pair<const VConnection*, std::uint8_t>> blocked;
  for (auto it = m_InFlight.begin(); it != m_InFlight.end();)
  {
    libusb_transfer* pTransfer = *it;
    ITransferState& rState = StateOf(*pTransfer);
    const std::optional<libusb_transfer_status> status = Progress(*pTransfer, rState, blocked, now);
    if (!status)
    {
      ++it;
      continue;
    }
    pTransfer->status = *status;
    pTransfer->actual_length = static_cast<int>(rState.m_Received);
    rState.m_bInFlight = false;
    o_rWork.m_Completions.push_back(ICompletion{pTransfer, pTransfer->flags});
    it = m_InFlight.erase(it);
  }
  for (libusb_device* pDevice : m_Present)
    pDevice->m_pConnection->Flush();
}

std::optional<libusb_transfer_status> VContext::Progress(libusb_transfer& io_rTransfer, ITransferState& io_rState,
                                                         std::set<std::pair<const VConnection*, std::uint8_t>>& io_rBlocked,
                                                         TClock::time_point i_Now)
{
  if (io_rState.m_bCancelRequested)
    return LIBUSB_TRANSFER_CANCELLED;
  if (io_rState.m_ForcedStatus)
    return *io_rState.m_ForcedStatus;
  libusb_device& rDevice = io_rState.m_pHandle->m_rDevice;
  if (rDevice.m_bGone)
    return LIBUSB_TRANSFER_NO_DEVICE;
  VConnection& rConnection = *rDevice.m_pConnection;
  const std::pair<const VConnection*, std::uint8_t> queue{&rConnection, io_rTransfer.endpoint};
  if (io_rBlocked.count(queue) == 0)
  {
    // Only the oldest transfer of an endpoint moves data.
    const std::optional<libusb_transfer_status> status = (io_rTransfer.endpoint & LIBUSB_ENDPOINT_IN)
                                                             ? ReceiveIn(rConnection, io_rTransfer, io_rState)
                                                             : SendOut(rConnection, io_rTransfer, io_rState);
    if (status)
      return status;
    io_rBlocked.insert(queue);
  }
  if (io_rState.m_Deadline && i_Now >= *io_rState.m_Deadline)
    return LIBUSB_TRANSFER_TIMED_OUT;
  return std::nullopt;
}

void VContext::RunWork(IWork& io_rWork)
{
  for (const IHotplugMessage& rMessage : io_rWork.m_Hotplug)
    Dispatch(rMessage);
  for (const ICompletion& rCompletion : io_rWork.m_Completions)
  {
    if (rCompletion.m_pTransfer->callback != nullptr)
      rCompletion.m_pTransfer->callback(rCompletion.m_pTransfer);
    if (rCompletion.m_Flags & LIBUSB_TRANSFER_FREE_TRANSFER)
      ReleaseTransfer(rCompletion.m_pTransfer);
  }
}

// ---- Hot-plug ------------------------------------------------------------------------------------

namespace
{
bool Matches(int i_Filter, int i_Value)
{
  return i_Filter == LIBUSB_HOTPLUG_MATCH_ANY || i_Filter == i_Value;
}
} // namespace

void VContext::Dispatch(const IHotplugMessage& i_rMessage)
{
  std::vector<std::shared_ptr<IHotplugCallback>> targets;
  {
    TLock lock(m_Mutex);
    const IDeviceIdentity& rIdentity = i_rMessage.m_pDevice->m_Identity;
    for (const std::shared_ptr<IHotplugCallback>& pCallback : m_Callbacks)
      if (pCallback->m_Handle <= i_rMessage.m_LastHandle && (pCallback->m_Events & i_rMessage.m_Event) &&
          Matches(pCallback->m_VendorId, rIdentity.m_VendorId) && Matches(pCallback->m_ProductId, rIdentity.m_ProductId) &&
          Matches(pCallback->m_DeviceClass, LIBUSB_CLASS_PER_INTERFACE))
        targets.push_back(pCallback);
  }
  for (const std::shared_ptr<IHotplugCallback>& pCallback : targets)
  {
    {
      TLock lock(m_Mutex);
      if (pCallback->m_bDeregistered)
        continue;
    }
    if (pCallback->m_pFunction(Self(), i_rMessage.m_pDevice, i_rMessage.m_Event, pCallback->m_pUserData) == 1)
    {
      TLock lock(m_Mutex);
      RemoveCallback(pCallback->m_Handle);
    }
  }
  TLock lock(m_Mutex);
  UnreferenceLocked(*i_rMessage.m_pDevice);
}

int VContext::RegisterHotplug(int i_Events, int i_Flags, int i_VendorId, int i_ProductId, int i_DeviceClass,
                              libusb_hotplug_callback_fn i_pFunction, void* i_pUserData,
                              libusb_hotplug_callback_handle* o_pHandle)
{
  const int allEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
  const auto idFits = [](int i_Id, int i_Max) { return i_Id == LIBUSB_HOTPLUG_MATCH_ANY || (i_Id >= 0 && i_Id <= i_Max); };
  if (i_Events == 0 || (i_Events & ~allEvents) != 0 || (i_Flags & ~LIBUSB_HOTPLUG_ENUMERATE) != 0 ||
      !idFits(i_VendorId, 0xFFFF) || !idFits(i_ProductId, 0xFFFF) || !idFits(i_DeviceClass, 0xFF) || i_pFunction == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  auto pCallback = std::make_shared<IHotplugCallback>(
      IHotplugCallback{0, i_Events, i_VendorId, i_ProductId, i_DeviceClass, i_pFunction, i_pUserData});
  std::vector<libusb_device*> present;
  {
    TLock lock(m_Mutex);
    const bool enumerate = (i_Flags & LIBUSB_HOTPLUG_ENUMERATE) && (i_Events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    if (enumerate)
      Rescan(lock);  // before the registration: what it finds is reported below, not again
    pCallback->m_Handle = m_NextHandle++;
    m_Callbacks.push_back(pCallback);
    if (enumerate)
    {
      for (libusb_device* pDevice : m_Present)
        if (Matches(i_VendorId, pDevice->m_Identity.m_VendorId) && Matches(i_ProductId, pDevice->m_Identity.m_ProductId) &&
            Matches(i_DeviceClass, LIBUSB_CLASS_PER_INTERFACE))
        {
          ++pDevice->m_References;
          present.push_back(pDevice);
        }
    }
  }
  // As libusb does, the devices already present are reported here, on the calling thread.
  for (libusb_device* pDevice : present)
  {
    bool deregistered;
    {
      TLock lock(m_Mutex);
      deregistered = pCallback->m_bDeregistered;
    }
    if (!deregistered && i_pFunction(Self(), pDevice, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, i_pUserData) == 1)
    {
      TLock lock(m_Mutex);
      RemoveCallback(pCallback->m_Handle);
    }
    Unreference(*pDevice);
  }
  if (o_pHandle != nullptr)
    *o_pHandle = pCallback->m_Handle;
  return 0;
}

void VContext::DeregisterHotplug(libusb_hotplug_callback_handle i_Handle)
{
  TLock lock(m_Mutex);
  RemoveCallback(i_Handle);
  Wake();
}

void VContext::RemoveCallback(libusb_hotplug_callback_handle i_Handle)
{
  const auto found = std::find_if(m_Callbacks.begin(), m_Callbacks.end(),
                                  [i_Handle](const std::shared_ptr<IHotplugCallback>& p) { return p->m_Handle == i_Handle; });
  if (found == m_Callbacks.end())
    return;
  (*found)->m_bDeregistered = true;
  m_Callbacks.erase(found);
}
} // namespace UsbSim
