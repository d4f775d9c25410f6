// Scripted exchanges between libusb calls (on the stand-in) and test devices: the steps, and the
// player that runs them. The test thread runs the steps; a wake-up step adds one thread that sits in
// libusb_handle_events while the test thread acts.
#pragma once

#include "TestDevice.h"

#include "tools/usbsim/UsbSimControl.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <libusb.h>
#include <map>
#include <memory>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace UsbSimTest
{
constexpr int s_DefaultContext = -1;  // the context slot that stands for libusb's NULL default context

enum class EStep
{
  EPlug, EUnplug, EKill,            // device d
  EInit, EExit,                     // context c
  EList,                            // context c lists m_Devices, in that order (or fails with m_Expect)
                                    // at the addresses m_Addresses, when given
  ECapability,                      // libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == m_Expect
  ESetHotplug,                      // usbsim_set_hotplug(m_Value)
  ERegister,                        // hot-plug callback k on context c for vendor m_Value, flags m_Flags
  EDeregister,                      // callback k
  EHotplug,                         // handle events until callback k saw m_Events (since the last check)
  EOpen, EClaim, ERelease, EClose,  // handle h (EOpen: of device d on context c)
  ESubmitIn,                        // transfer t on handle h: m_Value bytes, m_Timeout ms, m_Flags
  ESubmitOut,                       // transfer t on handle h: m_Bytes, m_Flags
  EPoke,                            // overwrite transfer t's buffer with m_Bytes
  ECancel,                          // transfer t
  EComplete,                        // handle events until transfer t completed: status m_Value, data m_Bytes
  EDeviceIn,                        // device d writes m_Bytes on endpoint 0x81 (empty: a ZLP)
  EDeviceRaw,                       // device d writes the bytes m_Bytes as they are
  EDeviceOut,                       // device d received exactly the OUT frames m_Frames so far
  EDeviceBytes,                     // device d received exactly the bytes m_Bytes so far
  EFault,                           // usbsim_inject_fault(m_Value, m_Expect, m_Endpoint, m_After, 1)
  EWake,                            // libusb_handle_events(c) in a thread returns after m_pAction
  EInterrupt                        // libusb_interrupt_event_handler(c)
};

enum ETransferOption : unsigned
{
  EFreeInCallback = 1  // the callback frees its transfer
};

struct IHotplugEvent
{
  int m_Device;
  bool m_bArrived;
  bool operator==(const IHotplugEvent&) const = default;
};

struct IStep
{
  EStep m_Kind;
  int m_Context = 0;
  int m_Device = 0;
  int m_Handle = 0;
  int m_Transfer = 0;
  int m_Callback = 0;
  int m_Value = 0;
  int m_Expect = 0;  // the libusb result expected
  unsigned m_Timeout = 0;
  unsigned m_After = 0;
  std::uint8_t m_Flags = 0;
  std::uint8_t m_Endpoint = 0;
  unsigned m_Options = 0;
  TBytes m_Bytes = {};
  std::vector<int> m_Devices = {};
  std::vector<int> m_Addresses = {};  // EList: the listed devices' addresses, when given
  std::vector<IHotplugEvent> m_Events = {};
  std::vector<IOutFrame> m_Frames = {};
  std::shared_ptr<IStep> m_pAction = {};
};

inline std::ostream& operator<<(std::ostream& o_rStream, const IHotplugEvent& i_rEvent)
{
  return o_rStream << "{device " << i_rEvent.m_Device << (i_rEvent.m_bArrived ? " arrived}" : " left}");
}
inline std::ostream& operator<<(std::ostream& o_rStream, const IOutFrame& i_rFrame)
{
  o_rStream << "{OUT " << int(i_rFrame.m_Endpoint) << ":";
  const std::size_t shown = std::min<std::size_t>(i_rFrame.m_Data.size(), 32);
  for (std::size_t i = 0; i < shown; ++i)
    o_rStream << " " << int(i_rFrame.m_Data[i]);
  if (shown < i_rFrame.m_Data.size())
    o_rStream << " ... (" << i_rFrame.m_Data.size() << " bytes)";
  return o_rStream << "}";
}

// Runs the steps of one exchange; owns the devices, contexts, handles and transfers it makes and
// releases them at destruction (pending transfers cancelled and completed first).
class VExchangePlayer
{
public:
  VExchangePlayer(const std::string& i_rDirectory, const std::vector<IDeviceConfig>& i_rDevices)
  {
    for (const IDeviceConfig& rConfig : i_rDevices)
      m_Devices.push_back(std::make_unique<VTestDevice>(i_rDirectory, rConfig));
  }

  ~VExchangePlayer()
  {
    for (auto& [index, pRecord] : m_Transfers)
      if (pRecord->m_bSubmitted && libusb_cancel_transfer(pRecord->m_pTransfer) == 0)
        HandleEventsUntil(pRecord->m_Context, [&rRecord = *pRecord] { return !rRecord.m_bSubmitted; });
    for (auto& [index, pRecord] : m_Transfers)
      if (!pRecord->m_bFreed && !pRecord->m_bSubmitted)
        libusb_free_transfer(pRecord->m_pTransfer);
    for (auto& [index, pHandle] : m_Handles)
      libusb_close(pHandle);
    for (auto& [slot, rContext] : m_Contexts)
    {
      for (auto& [device, pDevice] : rContext.m_Devices)
        libusb_unref_device(pDevice);
      libusb_exit(rContext.m_pContext);
    }
  }

  // Runs one step. Callbacks may run only in the steps that handle events (and in an ENUMERATE registration):
  // one that runs inside any other libusb call of this thread fails the test.
  void Run(const IStep& i_rStep)
  {
    const EStep kind = i_rStep.m_Kind;
    const bool mayCallBack = kind == EStep::EHotplug || kind == EStep::EComplete || kind == EStep::EWake || kind == EStep::ERegister;
    const bool wasForbidden = tl_bCallbacksForbidden;
    tl_bCallbacksForbidden = !mayCallBack;
    RunStep(i_rStep);
    tl_bCallbacksForbidden = wasForbidden;
  }

private:
  // Set while this thread is in a libusb call that must not run callbacks.
  static inline thread_local bool tl_bCallbacksForbidden = false;

  void RunStep(const IStep& i_rStep)
  {
    switch (i_rStep.m_Kind)
    {
    case EStep::EPlug: m_Devices.at(i_rStep.m_Device)->Plug(); break;
    case EStep::EUnplug: m_Devices.at(i_rStep.m_Device)->Unplug(); break;
    case EStep::EKill: m_Devices.at(i_rStep.m_Device)->Kill(); break;
    case EStep::EInit:
    {
      libusb_context* pContext = nullptr;
      EXPECT_EQ(0, libusb_init(i_rStep.m_Context == s_DefaultContext ? nullptr : &pContext));
      m_Contexts[i_rStep.m_Context].m_pContext = pContext;
      break;
    }
    case EStep::EExit:
    {
      IContextRecord& rContext = m_Contexts.at(i_rStep.m_Context);
      for (auto& [device, pDevice] : rContext.m_Devices)
        libusb_unref_device(pDevice);
      libusb_exit(rContext.m_pContext);
      m_Contexts.erase(i_rStep.m_Context);
      break;
    }
    case EStep::EList: List(i_rStep); break;
    case EStep::ECapability: EXPECT_EQ(i_rStep.m_Expect, libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)); break;
    case EStep::ESetHotplug: usbsim_set_hotplug(i_rStep.m_Value); break;
    case EStep::ERegister:
    {
      auto pRecord = std::make_unique<ICallbackRecord>(ICallbackRecord{this, i_rStep.m_Context});
      EXPECT_EQ(i_rStep.m_Expect, libusb_hotplug_register_callback(
                                      Context(i_rStep.m_Context),
                                      LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, i_rStep.m_Flags,
                                      i_rStep.m_Value, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug,
                                      pRecord.get(), &pRecord->m_Handle));
      m_Callbacks[i_rStep.m_Callback] = std::move(pRecord);
      break;
    }
    case EStep::EDeregister:
    {
      ICallbackRecord& rRecord = *m_Callbacks.at(i_rStep.m_Callback);
      libusb_hotplug_deregister_callback(Context(rRecord.m_Context), rRecord.m_Handle);
      break;
    }
    case EStep::EHotplug:
    {
      ICallbackRecord& rRecord = *m_Callbacks.at(i_rStep.m_Callback);
      HandleEventsUntil(rRecord.m_Context, [&] { return rRecord.m_Events.size() >= i_rStep.m_Events.size(); });
      EXPECT_EQ(i_rStep.m_Events, rRecord.m_Events);
      rRecord.m_Events.clear();
      break;
    }
    case EStep::EOpen:
    {
      libusb_device* pDevice = FindDevice(i_rStep.m_Context, i_rStep.m_Device);
      ASSERT_NE(nullptr, pDevice) << "device " << i_rStep.m_Device << " was never listed";
      libusb_device_handle* pHandle = nullptr;
      EXPECT_EQ(i_rStep.m_Expect, libusb_open(pDevice, &pHandle));
      if (pHandle != nullptr)
      {
        m_Handles[i_rStep.m_Handle] = pHandle;
        m_HandleContexts[i_rStep.m_Handle] = i_rStep.m_Context;
      }
      break;
    }
    case EStep::EClaim: EXPECT_EQ(i_rStep.m_Expect, libusb_claim_interface(m_Handles.at(i_rStep.m_Handle), 0)); break;
    case EStep::ERelease: EXPECT_EQ(i_rStep.m_Expect, libusb_release_interface(m_Handles.at(i_rStep.m_Handle), 0)); break;
    case EStep::EClose:
      libusb_close(m_Handles.at(i_rStep.m_Handle));
      m_Handles.erase(i_rStep.m_Handle);
      break;
    case EStep::ESubmitIn:
    case EStep::ESubmitOut: Submit(i_rStep); break;
    case EStep::EPoke:
      std::copy(i_rStep.m_Bytes.begin(), i_rStep.m_Bytes.end(), Transfer(i_rStep.m_Transfer).m_pTransfer->buffer);
      break;
    case EStep::ECancel: EXPECT_EQ(i_rStep.m_Expect, libusb_cancel_transfer(Transfer(i_rStep.m_Transfer).m_pTransfer)); break;
    case EStep::EComplete:
    {
      ITransferRecord& rRecord = Transfer(i_rStep.m_Transfer);
      HandleEventsUntil(rRecord.m_Context, [&] { return rRecord.m_Completions > 0; });
      EXPECT_EQ(1, rRecord.m_Completions);
      EXPECT_EQ(i_rStep.m_Value, rRecord.m_Status) << libusb_error_name(rRecord.m_Status);
      EXPECT_EQ(i_rStep.m_Bytes, rRecord.m_Received);
      break;
    }
    case EStep::EDeviceIn: m_Devices.at(i_rStep.m_Device)->WriteIn(i_rStep.m_Bytes); break;
    case EStep::EDeviceRaw: m_Devices.at(i_rStep.m_Device)->WriteRaw(i_rStep.m_Bytes); break;
    case EStep::EDeviceOut:
    {
      // Events are handled meanwhile, as the host's event thread would: a frame larger than the socket's buffer
      // leaves the host in several writes.
      VTestDevice& rDevice = *m_Devices.at(i_rStep.m_Device);
      const std::size_t count = i_rStep.m_Frames.size();
      HandleEventsUntil(i_rStep.m_Context, [&] { return rDevice.WaitOut(count, std::chrono::milliseconds(0)).size() >= count; });
      EXPECT_EQ(i_rStep.m_Frames, rDevice.WaitOut(count));
      break;
    }
    case EStep::EDeviceBytes: EXPECT_EQ(i_rStep.m_Bytes, m_Devices.at(i_rStep.m_Device)->WaitRaw(i_rStep.m_Bytes.size())); break;
    case EStep::EFault:
      EXPECT_EQ(0, usbsim_inject_fault(static_cast<usbsim_fault_point>(i_rStep.m_Value), i_rStep.m_Expect,
                                       i_rStep.m_Endpoint, i_rStep.m_After, 1));
      break;
    case EStep::EWake: Wake(i_rStep); break;
    case EStep::EInterrupt: libusb_interrupt_event_handler(Context(i_rStep.m_Context)); break;
    }
  }

  struct ITransferRecord
  {
    libusb_transfer* m_pTransfer = nullptr;
    int m_Context = 0;
    TBytes m_Buffer;
    unsigned m_Options = 0;
    bool m_bSubmitted = false;  // in flight
    bool m_bFreed = false;      // freed by the callback or by the library
    int m_Completions = 0;      // callbacks since the last submission
    libusb_transfer_status m_Status = LIBUSB_TRANSFER_COMPLETED;
    TBytes m_Received;  // the buffer's first actual_length bytes, at completion
  };
  struct IContextRecord
  {
    libusb_context* m_pContext = nullptr;
    std::map<int, libusb_device*> m_Devices;  // device index: a record with a reference of ours
  };
  struct ICallbackRecord
  {
    VExchangePlayer* m_pPlayer;
    int m_Context;
    libusb_hotplug_callback_handle m_Handle = 0;
    std::vector<IHotplugEvent> m_Events = {};
  };

  static void LIBUSB_CALL OnTransfer(libusb_transfer* i_pTransfer)
  {
    auto& rRecord = *static_cast<ITransferRecord*>(i_pTransfer->user_data);
    EXPECT_FALSE(tl_bCallbacksForbidden) << "a transfer callback ran outside libusb_handle_events*";
    EXPECT_TRUE(rRecord.m_bSubmitted) << "a transfer completed twice";
    ++rRecord.m_Completions;
    rRecord.m_bSubmitted = false;
    rRecord.m_Status = i_pTransfer->status;
    rRecord.m_Received.assign(i_pTransfer->buffer, i_pTransfer->buffer + i_pTransfer->actual_length);
    if (i_pTransfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER)
      rRecord.m_bFreed = true;
    else if (rRecord.m_Options & EFreeInCallback)
    {
      libusb_free_transfer(i_pTransfer);
      rRecord.m_bFreed = true;
    }
  }

  // Records the event with the device's index, found from its descriptor and place: so the record
  // must still be readable when the device has left.
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* i_pDevice, libusb_hotplug_event i_Event, void* i_pUser)
  {
    auto& rRecord = *static_cast<ICallbackRecord*>(i_pUser);
    EXPECT_FALSE(tl_bCallbacksForbidden) << "a hot-plug callback ran outside libusb_handle_events*";
    rRecord.m_Events.push_back(IHotplugEvent{rRecord.m_pPlayer->DeviceIndexOf(i_pDevice), i_Event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED});
    return 0;
  }

  libusb_context* Context(int i_Slot) { return m_Contexts.at(i_Slot).m_pContext; }

  int DeviceIndexOf(libusb_device* i_pDevice) const
  {
    libusb_device_descriptor descriptor;
    EXPECT_EQ(0, libusb_get_device_descriptor(i_pDevice, &descriptor));
    std::uint8_t ports[7];
    const int portCount = libusb_get_port_numbers(i_pDevice, ports, 7);
    for (std::size_t i = 0; i < m_Devices.size(); ++i)
    {
      const IDeviceConfig& rConfig = m_Devices[i]->Config();
      if (descriptor.idVendor == rConfig.m_VendorId && descriptor.idProduct == rConfig.m_ProductId &&
          descriptor.bcdDevice == rConfig.m_BcdDevice && libusb_get_bus_number(i_pDevice) == rConfig.m_Bus &&
          portCount > 0 && TBytes(ports, ports + portCount) == rConfig.m_Ports)
        return static_cast<int>(i);
    }
    return -1;
  }

  void List(const IStep& i_rStep)
  {
    libusb_device** ppList = nullptr;
    const ssize_t count = libusb_get_device_list(Context(i_rStep.m_Context), &ppList);
    if (i_rStep.m_Expect != 0)
    {
      EXPECT_EQ(i_rStep.m_Expect, count);
      return;
    }
    ASSERT_GE(count, 0);
    ASSERT_EQ(nullptr, ppList[count]);
    std::vector<int> listed;
    std::vector<int> addresses;
    IContextRecord& rContext = m_Contexts.at(i_rStep.m_Context);
    for (ssize_t i = 0; i < count; ++i)
    {
      const int index = DeviceIndexOf(ppList[i]);
      listed.push_back(index);
      addresses.push_back(libusb_get_device_address(ppList[i]));
      if (index >= 0 && rContext.m_Devices.count(index) == 0)
        rContext.m_Devices[index] = libusb_ref_device(ppList[i]);
    }
    libusb_free_device_list(ppList, 1);
    EXPECT_EQ(i_rStep.m_Devices, listed);
    if (!i_rStep.m_Addresses.empty())
    {
      EXPECT_EQ(i_rStep.m_Addresses, addresses);
    }
  }

  libusb_device* FindDevice(int i_Context, int i_Device)
  {
    IContextRecord& rContext = m_Contexts.at(i_Context);
    if (rContext.m_Devices.count(i_Device) == 0)
    {
      libusb_device** ppList = nullptr;
      const ssize_t count = libusb_get_device_list(rContext.m_pContext, &ppList);
      for (ssize_t i = 0; i < count; ++i)
        if (const int index = DeviceIndexOf(ppList[i]); index >= 0 && rContext.m_Devices.count(index) == 0)
          rContext.m_Devices[index] = libusb_ref_device(ppList[i]);
      libusb_free_device_list(ppList, 1);
    }
    const auto found = rContext.m_Devices.find(i_Device);
    return found == rContext.m_Devices.end() ? nullptr : found->second;
  }

  ITransferRecord& Transfer(int i_Index)
  {
    std::unique_ptr<ITransferRecord>& rpRecord = m_Transfers[i_Index];
    if (!rpRecord)
    {
      rpRecord = std::make_unique<ITransferRecord>();
      rpRecord->m_pTransfer = libusb_alloc_transfer(0);
    }
    return *rpRecord;
  }

  void Submit(const IStep& i_rStep)
  {
    ITransferRecord& rRecord = Transfer(i_rStep.m_Transfer);
    if (!rRecord.m_bSubmitted)  // a transfer in flight is submitted again as it is
    {
      const bool in = i_rStep.m_Kind == EStep::ESubmitIn;
      const int length = in ? i_rStep.m_Value : static_cast<int>(i_rStep.m_Bytes.size());
      unsigned char* pBuffer = nullptr;
      if (i_rStep.m_Flags & LIBUSB_TRANSFER_FREE_BUFFER)
        pBuffer = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
      else
      {
        rRecord.m_Buffer.assign(static_cast<std::size_t>(length), 0xEE);
        pBuffer = rRecord.m_Buffer.data();
      }
      if (!in)
        std::copy(i_rStep.m_Bytes.begin(), i_rStep.m_Bytes.end(), pBuffer);
      libusb_fill_bulk_transfer(rRecord.m_pTransfer, m_Handles.at(i_rStep.m_Handle), in ? 0x81 : 0x01, pBuffer, length,
                                OnTransfer, &rRecord, i_rStep.m_Timeout);
      rRecord.m_pTransfer->flags = i_rStep.m_Flags;
      rRecord.m_Options = i_rStep.m_Options;
      rRecord.m_Context = m_HandleContexts.at(i_rStep.m_Handle);
      rRecord.m_Completions = 0;
    }
    // Marked before the call: with an event thread running, the callback may come before it returns.
    const bool wasSubmitted = rRecord.m_bSubmitted;
    rRecord.m_bSubmitted = true;
    const int result = libusb_submit_transfer(rRecord.m_pTransfer);
    EXPECT_EQ(i_rStep.m_Expect, result) << libusb_error_name(result);
    if (result != 0)
      rRecord.m_bSubmitted = wasSubmitted;
  }

  void HandleEventsUntil(int i_Context, const std::function<bool()>& i_rDone)
  {
    for (int round = 0; round < 50 && !i_rDone(); ++round)
    {
      timeval timeout{0, 100000};
      ASSERT_EQ(0, libusb_handle_events_timeout_completed(Context(i_Context), &timeout, nullptr));
    }
    ASSERT_TRUE(i_rDone()) << "nothing happened within 5 seconds";
  }

  // Whether thread i_Thread sleeps in poll(), as the event handler does when it has nothing to do (seen in
  // /proc/self/task/<id>/syscall, which names the system call a sleeping thread is in).
  static bool InPoll(pid_t i_Thread)
  {
    std::ifstream file("/proc/self/task/" + std::to_string(i_Thread) + "/syscall");
    long number = -1;
    if (!(file >> number))
      return false;
#ifdef SYS_poll
    if (number == SYS_poll)
      return true;
#endif
    return number == SYS_ppoll;
  }

  // Polls i_rDone every millisecond for at most 5 seconds; returns its last answer.
  static bool WithinFiveSeconds(const std::function<bool()>& i_rDone)
  {
    for (int i = 0; i < 5000 && !i_rDone(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return i_rDone();
  }

  // The action runs once another thread sleeps in libusb_handle_events (in poll()); that call must return promptly
  // after the action (within 5 seconds, half of its event wait) and not as an expiry of that wait.
  void Wake(const IStep& i_rStep)
  {
    libusb_context* pContext = Context(i_rStep.m_Context);
    timeval none{0, 0};
    ASSERT_EQ(0, libusb_handle_events_timeout(pContext, &none));  // takes earlier wake-ups
    usbsim_set_event_wait_ms(10000);
    usbsim_reset_event_wait_expiries();
    int result = 1;
    std::atomic<pid_t> handlerThread{0};
    std::atomic<bool> returned{false};
    std::thread handler([&] {
      handlerThread = ::gettid();
      result = libusb_handle_events(pContext);
      returned = true;
    });
    EXPECT_TRUE(WithinFiveSeconds([&] { return returned || (handlerThread != 0 && InPoll(handlerThread)); }));
    EXPECT_FALSE(returned) << "libusb_handle_events returned before the action";
    Run(*i_rStep.m_pAction);
    EXPECT_TRUE(WithinFiveSeconds([&] { return returned.load(); })) << "libusb_handle_events did not wake up";
    handler.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(0u, usbsim_event_wait_expiries()) << "handle_events waited for its whole wait";
  }

  std::vector<std::unique_ptr<VTestDevice>> m_Devices;
  std::map<int, IContextRecord> m_Contexts;
  std::map<int, libusb_device_handle*> m_Handles;
  std::map<int, int> m_HandleContexts;
  std::map<int, std::unique_ptr<ITransferRecord>> m_Transfers;
  std::map<int, std::unique_ptr<ICallbackRecord>> m_Callbacks;
};
} // namespace UsbSimTest
