// The sensor's firmware version (major.minor.patch) and its text forms.
// Plain value type; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace ZEL
{
struct IKestrixFirmwareVersion
{
    std::uint8_t m_Major = 0;
    std::uint8_t m_Minor = 0;
    std::uint8_t m_Patch = 0;
};

// Lexicographic order on (major, minor, patch).
bool operator<(IKestrixFirmwareVersion const& i_rLeft, IKestrixFirmwareVersion const& i_rRight);
bool operator>(IKestrixFirmwareVersion const& i_rLeft, IKestrixFirmwareVersion const& i_rRight);
bool operator!=(IKestrixFirmwareVersion const& i_rLeft, IKestrixFirmwareVersion const& i_rRight);

// The oldest and newest firmware regarded as supported, both inclusive.
inline constexpr IKestrixFirmwareVersion KESTRIX_MINIMUM_FIRMWARE_VERSION{9, 0, 0};
inline constexpr IKestrixFirmwareVersion KESTRIX_MAXIMUM_FIRMWARE_VERSION{10, 255, 255};

// True when the version lies inside that window, both ends included.
bool IsKestrixFirmwareVersionSupported(IKestrixFirmwareVersion const& i_rVersion);

// Writes the three numbers in decimal joined by ".", e.g. 10.2.3.
std::ostream& operator<<(std::ostream& o_rStream, IKestrixFirmwareVersion const& i_rVersion);

// The version in a firmware text of the form major.minor.patch-suffix; each
// number is 0 to 255 with at least one leading digit (characters after the
// digits of a field are ignored). No value when a dot, the "-" after the
// second dot, or a number is missing or out of range; never throws.
std::optional<IKestrixFirmwareVersion> KestrixFirmwareVersionFromString(std::string_view i_Text);
} // namespace ZEL
