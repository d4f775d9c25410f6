// Warnings of the stand-in, printed to standard error as "usbsim: <text>". Thread-safe.
#pragma once

namespace UsbSim
{
// printf-style; the line ends with a newline.
void Warn(const char* i_pFormat, ...) __attribute__((format(printf, 1, 2)));
} // namespace UsbSim
