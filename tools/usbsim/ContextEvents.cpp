// Event handling: waking, waiting for the devices and time-outs, completing transfers, running callbacks.
#include "tools/usbsim/Context.h"

#include "tools/usbsim/BulkTransfers.h"
#include "tools/usbsim/Settings.h"

#include <algorithm>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace UsbSim
{
namespace
{
// The HandleEvents calls the current thread is inside, innermost first: a callback of one context may handle the
// events of another.
struct IHandlingFrame
{
  const VContext* m_pContext;
  const IHandlingFrame* m_pOuter;
};
// The chain's frames are locals of HandleEvents, one per nested call, so tl_pHandling must be set
// back before that call returns.
thread_local const IHandlingFrame* tl_pHandling = nullptr;

bool HandlingOnThisThread(const VContext* i_pContext)
{
  for (const IHandlingFrame* pFrame = tl_pHandling; pFrame != nullptr; pFrame = pFrame->m_pOuter)
    if (pFrame->m_pContext == i_pContext)
      return true;
  return false;
}
} // namespace

// The caller holds m_Mutex, as DeregisterHotplug does, because m_bWake is changed here without
// taking it. The flag ends the loop in HandleEvents, and the eventfd write ends a poll already
// under way.
void VContext::Wake()
{
  if (HandlingOnThisThread(this))
    return;  // the event handler runs this thread: it sees the change before it waits again
  m_bWake = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_EventFd, &one, sizeof(one));
}

// Unlike Wake, this takes m_Mutex itself and also acts when called from a callback. HandleEvents
// clears m_bWake before it runs callbacks, so the flag then stays set and the next HandleEvents
// call returns without waiting.
void VContext::Interrupt()
{
  TLock lock(m_Mutex);
  m_bWake = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_EventFd, &one, sizeof(one));
}

// One thread at a time runs a round: collect work under the mutex, wait while there is none, then
// run the callbacks without it. The other threads only wait for that round to end and return 0, so
// a caller waiting for its own transfer has to call again until it has completed.
int VContext::HandleEvents(std::chrono::microseconds i_Timeout, int* i_pCompleted, bool i_bInternalWait)
{
  // A nested call for the same context would otherwise wait for the end of a round that cannot end
  // before the call returns.
  if (HandlingOnThisThread(this))
    return LIBUSB_ERROR_BUSY;
  // The cap of one year keeps a huge time-out from overflowing the addition to the clock's current
  // time.
  const TClock::time_point deadline = TClock::now() + std::min<std::chrono::microseconds>(i_Timeout, std::chrono::hours(24 * 365));
  TLock lock(m_Mutex);
  if (m_bHandling)
  {
    // Another thread handles events: wait for the end of its round, as libusb's event waiters do.
    if (i_pCompleted != nullptr && *i_pCompleted)
      return 0;
    const std::uint64_t round = m_Round;
    // The round number, not m_bHandling, is compared: a new round may start before this thread
    // wakes up, and the flag would then read true again.
    if (!m_RoundDone.wait_until(lock, deadline, [&] { return m_Round != round; }) && i_bInternalWait)
      VSettings::Instance().CountEventWaitExpiry();
    return 0;
  }
  m_bHandling = true;
  const IHandlingFrame frame{this, tl_pHandling};
  tl_pHandling = &frame;
  IWork work;
  bool expired = false;
  if (i_pCompleted == nullptr || !*i_pCompleted)
  {
    for (;;)
    {
      // Work is collected before the deadline is checked, so a time-out of 0 still makes one full
      // pass over devices and transfers.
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
  // Cleared before the callbacks run, so that a wake-up raised while they run is kept for the next
  // round.
  m_bWake = false;
  // Callbacks run without the mutex: Dispatch locks it itself, and callbacks may call back into
  // this context. m_bHandling stays true meanwhile, which keeps other threads from starting a
  // round.
  lock.unlock();
  RunWork(work);
  lock.lock();
  tl_pHandling = frame.m_pOuter;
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
    // The end of a stall counts as a deadline too, since no descriptor becomes ready when it
    // passes and the held-back data would wait for some other event.
    if (rState.m_StallEnd)
      next = std::min(next, *rState.m_StallEnd);
  }
  return next;
}

// Gives up the mutex during poll and holds it again on return. It may return early or with nothing
// done, so the caller checks for work and time again after each call.
void VContext::WaitForIo(TLock& io_rLock, TClock::time_point i_Until)
{
  std::vector<pollfd> descriptors{pollfd{m_EventFd, POLLIN, 0}};
  if (m_InotifyFd >= 0)
    descriptors.push_back(pollfd{m_InotifyFd, POLLIN, 0});
  const std::size_t firstConnection = descriptors.size();
  // The shared pointers keep the connections alive while the mutex is released, and their order
  // matches the descriptors from firstConnection on, even if m_Present changes meanwhile.
  std::vector<std::shared_ptr<VConnection>> connections;
  for (libusb_device* pDevice : m_Present)
  {
    const std::shared_ptr<VConnection>& pConnection = pDevice->m_pConnection;
    const short events = static_cast<short>((pConnection->WantsRead() ? POLLIN : 0) | (pConnection->WantsWrite() ? POLLOUT : 0));
    descriptors.push_back(pollfd{pConnection->Fd(), events, 0});
    connections.push_back(pConnection);
  }
  // Rounding up avoids a busy loop just before the deadline: 0.3 ms left becomes 1, not 0. The
  // clamp matters for long waits, as a year is about 31.5 billion ms and INT_MAX about 2.1
  // billion; poll then returns early and the caller waits again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(i_Until - TClock::now()).count();
  const int timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));

  io_rLock.unlock();
  const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
  io_rLock.lock();
  if (ready <= 0)
    return;

  // Left unread, the eventfd would stay readable and make each later poll return at once.
  if (descriptors[0].revents)
  {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(m_EventFd, &count, sizeof(count));
  }
  // Entry 1 is the inotify descriptor only if there is one; otherwise it belongs to the first
  // connection, hence the test of m_InotifyFd first.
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
  // Holds the endpoints, per connection, that may move no more data in this pass. It starts empty
  // each time, so the oldest transfer gets the first turn again.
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
    // The flags are copied because the callback may free the transfer, after which RunWork must
    // not read it.
    o_rWork.m_Completions.push_back(ICompletion{pTransfer, pTransfer->flags});
    it = m_InFlight.erase(it);
  }
  for (libusb_device* pDevice : m_Present)
    pDevice->m_pConnection->Flush();
}

// Returns the final status, or nothing while the transfer stays in flight. A cancellation comes
// before a forced status, and both before any data moves. A transfer that completes leaves its
// endpoint unblocked, so the next one in the queue can move data in the same pass.
std::optional<libusb_transfer_status> VContext::Progress(libusb_transfer& io_rTransfer, ITransferState& io_rState,
                                                         std::set<std::pair<const VConnection*, std::uint8_t>>& io_rBlocked,
                                                         TClock::time_point i_Now)
{
  if (io_rState.m_bCancelRequested)
    return LIBUSB_TRANSFER_CANCELLED;
  if (io_rState.m_ForcedStatus)
    return *io_rState.m_ForcedStatus;
  libusb_device& rDevice = io_rState.m_pHandle->m_rDevice;
  VConnection& rConnection = *rDevice.m_pConnection;
  const std::pair<const VConnection*, std::uint8_t> queue{&rConnection, io_rTransfer.endpoint};
  if (rDevice.m_bGone)
  {
    // The IN packets received before the device left still complete the transfers in flight, oldest first.
    if ((io_rTransfer.endpoint & LIBUSB_ENDPOINT_IN) && io_rBlocked.count(queue) == 0)
      if (const std::optional<libusb_transfer_status> status = ReceiveIn(rConnection, io_rTransfer, io_rState))
        return status;
    io_rBlocked.insert(queue);
    return LIBUSB_TRANSFER_NO_DEVICE;
  }
  if (io_rState.m_StallEnd)
  {
    // A stalled transfer holds its endpoint's data back; its own time-out, when due within the stall, ends it.
    if (io_rState.m_Deadline && *io_rState.m_Deadline <= *io_rState.m_StallEnd && i_Now >= *io_rState.m_Deadline)
      return LIBUSB_TRANSFER_TIMED_OUT;
    if (i_Now < *io_rState.m_StallEnd)
    {
      io_rBlocked.insert(queue);
      return std::nullopt;
    }
    io_rState.m_StallEnd.reset();
  }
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
  // Checked after the data, so a transfer whose data is there completes even if its deadline has
  // passed.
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

} // namespace UsbSim
