/*
 * Keeps a list of fault rules behind one mutex and decides for each counted operation whether a
 * rule replaces its result. Rules come from Add, either directly or through AddFromText, which
 * takes a text apart and passes each item on. Strike then advances the counters kept in the rules,
 * so the outcome depends on the order of rules and operations.
 */
#include "tools/usbsim/Faults.h"

#include "tools/usbsim/Diagnostics.h"
#include "tools/usbsim/ErrorTexts.h"

#include <cstdlib>
#include <libusb.h>

namespace UsbSim
{
namespace
{
// Return-code points take the negative libusb errors, -99 to -1, and the status point takes 0 to
// 6. Partial and stall need a positive value.
bool ValueFits(usbsim_fault_point i_Point, int i_Value)
{
  switch (i_Point)
  {
  case USBSIM_FAULT_INIT:
  case USBSIM_FAULT_LIST:
  case USBSIM_FAULT_OPEN:
  case USBSIM_FAULT_CLAIM:
  case USBSIM_FAULT_SUBMIT:
    return i_Value >= LIBUSB_ERROR_OTHER && i_Value < 0;
  case USBSIM_FAULT_STATUS:
    return i_Value >= LIBUSB_TRANSFER_COMPLETED && i_Value <= LIBUSB_TRANSFER_OVERFLOW;
  case USBSIM_FAULT_PARTIAL:
  case USBSIM_FAULT_STALL:
    return i_Value > 0;
  }
  return false;
}

bool MatchesEndpoint(usbsim_fault_point i_Point)
{
  return i_Point == USBSIM_FAULT_SUBMIT || i_Point == USBSIM_FAULT_STATUS || i_Point == USBSIM_FAULT_PARTIAL ||
         i_Point == USBSIM_FAULT_STALL;
}

std::optional<usbsim_fault_point> PointNamed(const std::string& i_rName)
{
  static const struct
  {
    const char* m_pName;
    usbsim_fault_point m_Point;
  } s_Points[] = {{"list", USBSIM_FAULT_LIST},     {"open", USBSIM_FAULT_OPEN},     {"claim", USBSIM_FAULT_CLAIM},
                  {"submit", USBSIM_FAULT_SUBMIT}, {"status", USBSIM_FAULT_STATUS}, {"partial", USBSIM_FAULT_PARTIAL},
                  {"init", USBSIM_FAULT_INIT},     {"stall", USBSIM_FAULT_STALL}};
  for (const auto& entry : s_Points)
    if (i_rName == entry.m_pName)
      return entry.m_Point;
  return std::nullopt;
}

// A number, or a libusb error or status name such as LIBUSB_ERROR_IO or LIBUSB_TRANSFER_STALL.
std::optional<long> NumberOrName(const std::string& i_rText)
{
  // strtol would read an empty text as 0 and report no leftover characters, so it is refused
  // first.
  if (i_rText.empty())
    return std::nullopt;
  for (int code = LIBUSB_ERROR_OTHER; code <= LIBUSB_TRANSFER_OVERFLOW; ++code)
    if (code != 0 && i_rText == ErrorName(code))
      return code;
  char* pEnd = nullptr;
  // Base 0 accepts 0x81 as 129, but also reads a leading zero as octal, so 010 is 8.
  const long value = std::strtol(i_rText.c_str(), &pEnd, 0);
  if (*pEnd != '\0')
    return std::nullopt;
  return value;
}

// Splits "head<separator>tail" at the last separator; the tail is empty when there is none.
std::string SplitOff(std::string& io_rText, char i_Separator)
{
  const std::size_t at = io_rText.rfind(i_Separator);
  if (at == std::string::npos)
    return {};
  std::string tail = io_rText.substr(at + 1);
  io_rText.resize(at);
  return tail;
}
} // namespace

VFaults& VFaults::Instance()
{
  static VFaults s_Faults;
  return s_Faults;
}

int VFaults::Add(usbsim_fault_point i_Point, int i_Value, std::uint8_t i_Endpoint, unsigned i_After,
                 unsigned i_Times)
{
  if (!ValueFits(i_Point, i_Value))
    return LIBUSB_ERROR_INVALID_PARAM;
  std::lock_guard lock(m_Mutex);
  // For points without an endpoint the given one is replaced by 0, which Strike takes as any.
  m_Rules.push_back(IRule{i_Point, i_Value, MatchesEndpoint(i_Point) ? i_Endpoint : std::uint8_t(0), i_After, i_Times});
  return 0;
}

void VFaults::Clear()
{
  std::lock_guard lock(m_Mutex);
  m_Rules.clear();
}

std::optional<int> VFaults::Strike(usbsim_fault_point i_Point, std::uint8_t i_Endpoint)
{
  std::lock_guard lock(m_Mutex);
  std::optional<int> value;
  for (IRule& rule : m_Rules)
  {
    if (rule.m_Point != i_Point || (rule.m_Endpoint != 0 && rule.m_Endpoint != i_Endpoint))
      continue;
    // Each matching rule counts the operation, even if an earlier rule has already struck. With
    // m_After 2 and m_Times 1, only the third operation is struck.
    ++rule.m_Seen;
    const bool strikes = rule.m_Seen > rule.m_After && (rule.m_Times == 0 || rule.m_Struck < rule.m_Times);
    // A rule that loses to an earlier one keeps its strike: of two rules with m_After 0 and
    // m_Times 1, the first strikes operation one and the second operation two.
    if (strikes && !value)
    {
      ++rule.m_Struck;
      value = rule.m_Value;
    }
  }
  return value;
}

void VFaults::AddFromText(const std::string& i_rText)
{
  // item: point[:endpoint]=value[@after][*times], items separated by commas.
  std::size_t start = 0;
  while (start <= i_rText.size())
  {
    std::size_t end = i_rText.find(',', start);
    if (end == std::string::npos)
      end = i_rText.size();
    std::string item = i_rText.substr(start, end - start);
    start = end + 1;
    if (item.empty())
      continue;
    const std::string original = item;
    // The parts are cut off from the end, so this order must mirror the syntax.
    // "status:0x81=4@2*3" gives times 3, after 2, value 4 and endpoint 0x81, and leaves "status".
    const std::string times = SplitOff(item, '*');
    const std::string after = SplitOff(item, '@');
    const std::string value = SplitOff(item, '=');
    const std::string endpoint = SplitOff(item, ':');
    const std::optional<usbsim_fault_point> point = PointNamed(item);
    const std::optional<long> number = NumberOrName(value);
    const std::optional<long> endpointNumber = endpoint.empty() ? std::optional<long>(0) : NumberOrName(endpoint);
    const std::optional<long> afterNumber = after.empty() ? std::optional<long>(0) : NumberOrName(after);
    // Without a count the rule strikes once; "*0" makes it unlimited.
    const std::optional<long> timesNumber = times.empty() ? std::optional<long>(1) : NumberOrName(times);
    const bool read = point && number && endpointNumber && afterNumber && timesNumber && *endpointNumber >= 0 &&
                      *endpointNumber <= 0xFF && *afterNumber >= 0 && *timesNumber >= 0 && *number >= -1000000 &&
                      *number <= 1000000;
    if (!read || Add(*point, static_cast<int>(*number), static_cast<std::uint8_t>(*endpointNumber),
                     static_cast<unsigned>(*afterNumber), static_cast<unsigned>(*timesNumber)) != 0)
      Warn("USBSIM_FAULTS: cannot read \"%s\"; skipped", original.c_str());
  }
}
} // namespace UsbSim
