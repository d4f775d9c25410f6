/*
 * Formats a warning into a 512-byte buffer, which cuts longer text, and prints it as one line.
 */
#include "tools/usbsim/Diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace UsbSim
{
void Warn(const char* i_pFormat, ...)
{
  char text[512];
  va_list arguments;
  va_start(arguments, i_pFormat);
  std::vsnprintf(text, sizeof(text), i_pFormat, arguments);
  va_end(arguments);
  std::fprintf(stderr, "usbsim: %s\n", text);
}
} // namespace UsbSim
