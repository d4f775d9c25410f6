// The stand-in's process-wide settings and counters: the event wait, its expiry count and hot-plug
// support (environment variables and control API). Thread-safe.
#pragma once

#include <atomic>
#include <chrono>

namespace UsbSim
{
class VSettings
{
public:
  static VSettings& Instance();

  // Reads USBSIM_EVENT_WAIT_MS and USBSIM_FAULTS, once per process; every other call does nothing.
  void LoadEnvironmentOnce();

  std::chrono::milliseconds EventWait() const { return std::chrono::milliseconds(m_EventWaitMs.load()); }
  void SetEventWait(unsigned i_Milliseconds) { m_EventWaitMs = i_Milliseconds; }

  void CountEventWaitExpiry() { ++m_EventWaitExpiries; }
  unsigned long long EventWaitExpiries() const { return m_EventWaitExpiries.load(); }
  void ResetEventWaitExpiries() { m_EventWaitExpiries = 0; }

  // The override when set (0 or 1), else USBSIM_HOTPLUG: hot-plug unless it is "0".
  bool HotplugSupported() const;
  void SetHotplug(int i_Supported) { m_HotplugOverride = i_Supported; }

private:
  std::atomic<unsigned> m_EventWaitMs{60000};
  std::atomic<unsigned long long> m_EventWaitExpiries{0};
  std::atomic<int> m_HotplugOverride{-1};
};
} // namespace UsbSim
