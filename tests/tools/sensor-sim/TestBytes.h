// Helpers of the emulator's tests: literal byte fixtures written as hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace SensorSimTest
{
// "0a 1b2c" -> {0x0a, 0x1b, 0x2c}; spaces and '|' separate nothing.
inline std::vector<std::byte> Hex(std::string_view i_Text)
{
    std::vector<std::byte> bytes;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting, because
    // 0 is a valid digit.
    int high = -1;
    for (char const C : i_Text)
    {
        // Only lowercase a-f count as letters; 'A' to 'F' give -1 and are skipped like spaces.
        int const Digit = C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
        if (Digit < 0)
        {
            // A waiting digit survives the skip, so "1 2" gives 0x12.
            continue;
        }
        if (high < 0)
        {
            high = Digit;
        }
        else
        {
            bytes.push_back(static_cast<std::byte>(high * 16 + Digit));
            high = -1;
        }
    }
    // An unpaired last digit is dropped: "0a1" gives {0x0a}.
    return bytes;
}

inline std::vector<std::uint8_t> HexU8(std::string_view i_Text)
{
    std::vector<std::uint8_t> bytes;
    for (std::byte const B : Hex(i_Text))
    {
        bytes.push_back(static_cast<std::uint8_t>(B));
    }
    return bytes;
}

// Joins the parts in order; empty parts add nothing.
inline std::vector<std::byte> Concat(std::vector<std::vector<std::byte>> const& i_rParts)
{
    std::vector<std::byte> bytes;
    for (auto const& rPart : i_rParts)
    {
        bytes.insert(bytes.end(), rPart.begin(), rPart.end());
    }
    return bytes;
}
} // namespace SensorSimTest
