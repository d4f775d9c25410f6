/*
 * Holds one process-wide settings object whose environment values are read in a single guarded
 * pass, except the hot-plug variable, which is looked up on each query without an override.
 */
#include "tools/usbsim/Settings.h"

#include "tools/usbsim/Diagnostics.h"
#include "tools/usbsim/Faults.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace UsbSim
{
VSettings& VSettings::Instance()
{
  static VSettings s_Settings;
  return s_Settings;
}

void VSettings::LoadEnvironmentOnce()
{
  static std::once_flag s_Once;
  std::call_once(s_Once, [this] {
    if (const char* pWait = std::getenv("USBSIM_EVENT_WAIT_MS"); pWait != nullptr && *pWait != '\0')
    {
      char* pEnd = nullptr;
      const unsigned long value = std::strtoul(pWait, &pEnd, 10);
      // The whole text must be a number that fits 32 bits: "250" is taken, "250ms" stops at the m
      // and is refused.
      if (*pEnd == '\0' && value <= 0xFFFFFFFFul)
        m_EventWaitMs = static_cast<unsigned>(value);
      else
        Warn("USBSIM_EVENT_WAIT_MS: cannot read \"%s\"; the wait stays %u ms", pWait, m_EventWaitMs.load());
    }
    if (const char* pFaults = std::getenv("USBSIM_FAULTS"); pFaults != nullptr)
      VFaults::Instance().AddFromText(pFaults);
  });
}

bool VSettings::HotplugSupported() const
{
  // Loaded once, so the test and the returned value agree even if SetHotplug runs in between.
  const int override = m_HotplugOverride.load();
  if (override >= 0)
    return override != 0;
  const char* pHotplug = std::getenv("USBSIM_HOTPLUG");
  return pHotplug == nullptr || std::strcmp(pHotplug, "0") != 0;
}
} // namespace UsbSim
