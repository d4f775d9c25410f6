// The stand-in's libusb_context: one view of the simulated bus (the sockets in USBSIM_DIR), its
// devices, handles, transfers in flight and hot-plug callbacks, and libusb's event handling.
// Thread-safe: every operation takes the context mutex; callbacks run only inside HandleEvents (and
// in RegisterHotplug for LIBUSB_HOTPLUG_ENUMERATE), on the calling thread, with no lock held.
#pragma once

#include "tools/usbsim/Device.h"
#include "tools/usbsim/TransferState.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <libusb.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

namespace UsbSim
{
class VContext
{
public:
  // i_BusDirectory: USBSIM_DIR; empty for a bus without devices.
  explicit VContext(std::string i_BusDirectory);
  // libusb_exit: warns about what the application left behind (leaking it, as libusb does).
  ~VContext();
  VContext(const VContext&) = delete;
  VContext& operator=(const VContext&) = delete;

  // Second stage of libusb_init: the wake-up and bus-watch descriptors and the first look at the bus.
  // Returns 0 or LIBUSB_ERROR_OTHER.
  int Start();

  // libusb_get_device_list: a malloc'ed, null-terminated array, one reference per device; returns
  // the count or a LIBUSB_ERROR code.
  ssize_t ListDevices(libusb_device*** o_pppList);
  void Reference(libusb_device& io_rDevice);
  void Unreference(libusb_device& io_rDevice);

  // libusb_open / libusb_close / libusb_claim_interface(0) / libusb_release_interface(0).
  int Open(libusb_device& io_rDevice, libusb_device_handle** o_ppHandle);
  void Close(libusb_device_handle& io_rHandle);
  int Claim(libusb_device_handle& io_rHandle);
  int Release(libusb_device_handle& io_rHandle);

  // libusb_submit_transfer (after the checks that need no context) and libusb_cancel_transfer.
  int Submit(libusb_transfer& io_rTransfer);
  int Cancel(libusb_transfer& io_rTransfer);

  // libusb_handle_events_timeout_completed; i_bInternalWait marks the forms that wait for libusb's
  // own event wait, whose expiries are counted. Returns 0 or LIBUSB_ERROR_BUSY when called from a
  // callback of this context.
  int HandleEvents(std::chrono::microseconds i_Timeout, int* i_pCompleted, bool i_bInternalWait);
  void Interrupt();

  int RegisterHotplug(int i_Events, int i_Flags, int i_VendorId, int i_ProductId, int i_DeviceClass,
                      libusb_hotplug_callback_fn i_pFunction, void* i_pUserData,
                      libusb_hotplug_callback_handle* o_pHandle);
  void DeregisterHotplug(libusb_hotplug_callback_handle i_Handle);

private:
  using TClock = std::chrono::steady_clock;
  using TLock = std::unique_lock<std::mutex>;

  struct IHotplugCallback
  {
    libusb_hotplug_callback_handle m_Handle;
    int m_Events;
    int m_VendorId;
    int m_ProductId;
    int m_DeviceClass;
    libusb_hotplug_callback_fn m_pFunction;
    void* m_pUserData;
    bool m_bDeregistered = false;
  };
  struct IHotplugMessage
  {
    libusb_device* m_pDevice;  // holds a reference
    libusb_hotplug_event m_Event;
    libusb_hotplug_callback_handle m_LastHandle;  // callbacks registered later do not get it
  };
  struct ICompletion
  {
    libusb_transfer* m_pTransfer;
    std::uint8_t m_Flags;  // read before the callback, which may free the transfer
  };
  struct IWork
  {
    std::deque<IHotplugMessage> m_Hotplug;
    std::vector<ICompletion> m_Completions;
    bool Empty() const { return m_Hotplug.empty() && m_Completions.empty(); }
  };

  libusb_context* Self();
  void Wake();
  // Looks at the bus: devices gone, devices new. False when the look could not be finished for a lack of
  // descriptors (what it could not see is looked at again next time).
  bool Rescan(TLock& io_rLock);
  void WatchBus();
  bool ReadBusChanges();
  void AddDevice(std::string i_Name, ino_t i_Inode, std::shared_ptr<VConnection> i_pConnection);
  void ServiceDevice(libusb_device& io_rDevice);
  void DeviceGone(libusb_device& io_rDevice);
  void UnreferenceLocked(libusb_device& io_rDevice);
  void QueueHotplug(libusb_device& io_rDevice, libusb_hotplug_event i_Event);
  void WaitForIo(TLock& io_rLock, TClock::time_point i_Until);
  TClock::time_point NextTransferDeadline() const;
  void CollectWork(IWork& o_rWork);
  std::optional<libusb_transfer_status> Progress(libusb_transfer& io_rTransfer, ITransferState& io_rState,
                                                 std::set<std::pair<const VConnection*, std::uint8_t>>& io_rBlocked,
                                                 TClock::time_point i_Now);
  void RunWork(IWork& io_rWork);
  void Dispatch(const IHotplugMessage& i_rMessage);
  void RemoveCallback(libusb_hotplug_callback_handle i_Handle);

  const std::string m_BusDirectory;
  int m_EventFd = -1;
  int m_InotifyFd = -1;
  std::mutex m_ScanMutex;  // one look at the bus at a time; taken before m_Mutex, never inside it
  std::mutex m_Mutex;
  std::condition_variable m_RoundDone;

  // Guarded by m_Mutex.
  int m_WatchDescriptor = -1;
  std::vector<libusb_device*> m_Present;  // listing order; each holds the context's reference
  std::set<libusb_device*> m_AllDevices;
  std::set<std::pair<std::string, ino_t>> m_Refused;  // sockets not to try again until a device leaves
  std::set<std::pair<std::string, ino_t>> m_Broken;   // sockets that wrote a malformed frame: never again
  std::vector<libusb_device_handle*> m_Handles;
  std::vector<libusb_transfer*> m_InFlight;  // submission order
  std::vector<std::shared_ptr<IHotplugCallback>> m_Callbacks;
  libusb_hotplug_callback_handle m_NextHandle = 1;
  std::deque<IHotplugMessage> m_HotplugMessages;
  bool m_bWake = false;
  bool m_bHandling = false;
  std::uint64_t m_Round = 0;
  std::uint8_t m_NextAddress = 2;
};
} // namespace UsbSim

struct libusb_context final : UsbSim::VContext
{
  using VContext::VContext;
};
