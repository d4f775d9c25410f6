// The stand-in's process-wide fault rules (usbsim_inject_fault, USBSIM_FAULTS). Thread-safe.
#pragma once

#include "tools/usbsim/UsbSimControl.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace UsbSim
{
class VFaults
{
public:
  static VFaults& Instance();

  // Adds a rule (see usbsim_inject_fault); returns 0 or LIBUSB_ERROR_INVALID_PARAM.
  int Add(usbsim_fault_point i_Point, int i_Value, std::uint8_t i_Endpoint, unsigned i_After, unsigned i_Times);
  void Clear();

  // Counts one operation at i_Point (on i_Endpoint, 0 when it has none); returns the value of the first
  // rule that strikes it, if any.
  std::optional<int> Strike(usbsim_fault_point i_Point, std::uint8_t i_Endpoint = 0);

  // Adds the rules of a USBSIM_FAULTS text; items that cannot be read are reported and skipped.
  void AddFromText(const std::string& i_rText);

private:
  struct IRule
  {
    usbsim_fault_point m_Point;
    int m_Value;
    std::uint8_t m_Endpoint;
    unsigned m_After;
    unsigned m_Times;  // 0: unlimited
    unsigned m_Seen = 0;
    unsigned m_Struck = 0;
  };

  std::mutex m_Mutex;
  std::vector<IRule> m_Rules;
};
} // namespace UsbSim
