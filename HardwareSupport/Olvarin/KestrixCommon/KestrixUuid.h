// A sensor session's 16-byte identifier and its text form (lower-case
// 8-4-4-4-12 hexadecimal). Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace ZEL
{
// The raw 16 bytes of a session identifier, carried on the wire as stored.
using IKestrixUuid = std::array<unsigned char, 16>;
static_assert(sizeof(IKestrixUuid) == 16, "copied in and out of packets as its memory image");

// The 36-character lower-case text of the identifier; never fails.
std::string KestrixUuidToString(IKestrixUuid const& i_rUuid);

// Parses a session identifier text: 32 hexadecimal digits of either case,
// with or without the four dashes, optionally in braces. Throws
// std::runtime_error for any other text: callers that parse text from
// outside use TryKestrixUuidFromString instead.
IKestrixUuid KestrixUuidFromString(std::string const& i_rText);

// The non-throwing form of KestrixUuidFromString: no value for a text it refuses.
std::optional<IKestrixUuid> TryKestrixUuidFromString(std::string const& i_rText);
} // namespace ZEL
