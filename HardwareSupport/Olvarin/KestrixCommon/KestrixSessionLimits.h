// Limits of what the system sends in session commands. Constant data: any
// thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace ZEL
{
// The longest session tag or note text sent; longer texts are cut.
inline constexpr std::uint16_t KESTRIX_MAXIMUM_SESSION_TAG_SIZE = 4012;

// The longest session duration sent; longer durations are capped.
inline constexpr std::chrono::seconds KESTRIX_MAXIMUM_SESSION_TIMEOUT{65535};
} // namespace ZEL
