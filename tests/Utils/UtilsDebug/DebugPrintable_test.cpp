/*
 * Checks how raw bytes become readable text, either with printable characters kept or with every
 * byte in hexadecimal, including null pointers, length zero and line wrapping.
 */
#include "Utils/UtilsDebug/DebugPrintable.h"

#include <gtest/gtest.h>

#include <string>

using UtilsDebug::DebugPrintable;
using UtilsDebug::DebugPrintableBinary;

TEST(DebugPrintable, PrintableBytesAsThemselvesOthersInHexadecimal)
{
    unsigned char const Bytes[] = {0x41, 0x0a, 0x42, 0x00, 0xff, 0x80, 0x7f, 0x20};
    // Here the hexadecimal has no leading zero, while the binary form pads to two digits.
    EXPECT_EQ(DebugPrintable(Bytes, 3), "A<0xa>B");
    EXPECT_EQ(DebugPrintableBinary(Bytes, 3), "<0x41><0x0a><0x42>");
    // Bytes above 127 are tested as unsigned values, never as negative ones.
    EXPECT_EQ(DebugPrintable(Bytes + 3, 5), "<0x0><0xff><0x80><0x7f> ");
    EXPECT_EQ(DebugPrintableBinary(Bytes + 3, 2), "<0x00><0xff>");
    EXPECT_EQ(DebugPrintable(nullptr, 3), "<NULL>");
    EXPECT_EQ(DebugPrintableBinary(nullptr, 3), "<NULL>");
    EXPECT_EQ(DebugPrintable(Bytes, 0), "");
}

TEST(DebugPrintable, WrapsOnceTheLineIsLongerThanTheWidth)
{
    std::string const Text = "abcdefghijklmnopqrst";
    // The break follows the character that exceeds the width: 9 > 8. In binary, two groups make
    // 12.
    EXPECT_EQ(DebugPrintable(Text.data(), Text.size(), 8), "abcdefghi\njklmnopqr\nst");
    EXPECT_EQ(DebugPrintableBinary(Text.data(), 4, 8), "<0x61><0x62>\n<0x63><0x64>\n");
    EXPECT_EQ(DebugPrintable(Text.data(), Text.size(), 0), Text);
}
