// Received text made safe for one log line: what a peer sends must not forge
// log lines, drive a terminal or flood the log. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace DebugServices
{
// Bytes of a received text that a log line shows.
inline constexpr std::size_t s_MaxLoggedTextBytes = 1024;

// The text with each control character (below 0x20, 0x7F and the C1
// controls U+0080 to U+009F) and each byte that is not part of well-formed
// UTF-8 escaped as \n, \r, \t or \xHH; other characters as they are. A
// text longer than i_MaxBytes is cut there (back to the start of a UTF-8
// sequence cut in two) and followed by " ... (N bytes)" with its full length.
std::string TextForLog(std::string_view i_Text, std::size_t i_MaxBytes = s_MaxLoggedTextBytes);
} // namespace DebugServices
