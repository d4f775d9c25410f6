// Printable dumps of byte buffers for debugging. Stateless: any thread.
#pragma once

#include <cstddef>
#include <string>

namespace UtilsDebug
{
// Each byte that isprint accepts as itself, any other as "<0x" and its lower-case hexadecimal without
// leading zeros and ">"; a null buffer gives "<NULL>". With a wrap width other than 0, a line feed follows
// each byte after which the text since the last line feed is longer than the width.
std::string DebugPrintable(void const* i_pBuffer, std::size_t i_Length, int i_WrapWidth = 0);

// Every byte as "<0x%02x>"; otherwise as DebugPrintable.
std::string DebugPrintableBinary(void const* i_pBuffer, std::size_t i_Length, int i_WrapWidth = 0);
} // namespace UtilsDebug
