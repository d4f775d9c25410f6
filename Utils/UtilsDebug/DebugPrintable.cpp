/*
 * Turns raw bytes into readable text with one loop shared by two public functions that differ only
 * in how a single byte is formatted. Dump handles the null buffer, the iteration and the wrapping,
 * and calls a formatter that adds to the text it is building. A formatter must only append, since
 * Dump measures the current line by that text's growth.
 */
#include "Utils/UtilsDebug/DebugPrintable.h"

#include <cctype>
#include <cstdio>

namespace UtilsDebug
{
namespace
{
// Appends each byte as i_Format makes it, wrapping as DebugPrintable describes.
template <class TFormat>
std::string Dump(void const* i_pBuffer, std::size_t i_Length, int i_WrapWidth, TFormat i_Format)
{
    if (i_pBuffer == nullptr)
    {
        return "<NULL>";
    }
    unsigned char const* const pBytes = static_cast<unsigned char const*>(i_pBuffer);
    std::string Text;
    std::size_t LineStart = 0;
    for (std::size_t Index = 0; Index < i_Length; ++Index)
    {
        i_Format(Text, pBytes[Index]);
        // Tested after the byte is appended, so a byte's text is never split but a line can exceed
        // the width: at width 8, six-character hex bytes reach 6, then 12, so each line holds two.
        if (i_WrapWidth > 0 && Text.size() - LineStart > static_cast<std::size_t>(i_WrapWidth))
        {
            Text += '\n';
            LineStart = Text.size();
        }
    }
    return Text;
}

void AppendHex(std::string& io_rText, char const* i_pFormat, unsigned char i_Byte)
{
    // The longest text is six characters plus the terminator, as for byte 255.
    char Hex[8];
    int const Length = std::snprintf(Hex, sizeof(Hex), i_pFormat, static_cast<unsigned>(i_Byte));
    io_rText.append(Hex, static_cast<std::size_t>(Length));
}
} // namespace

std::string DebugPrintable(void const* i_pBuffer, std::size_t i_Length, int i_WrapWidth)
{
    return Dump(i_pBuffer, i_Length, i_WrapWidth,
                [](std::string& io_rText, unsigned char i_Byte)
                {
                    if (std::isprint(i_Byte) != 0)
                    {
                        io_rText += static_cast<char>(i_Byte);
                    }
                    else
                    {
                        AppendHex(io_rText, "<0x%x>", i_Byte);
                    }
                });
}

std::string DebugPrintableBinary(void const* i_pBuffer, std::size_t i_Length, int i_WrapWidth)
{
    return Dump(i_pBuffer, i_Length, i_WrapWidth,
                [](std::string& io_rText, unsigned char i_Byte) { AppendHex(io_rText, "<0x%02x>", i_Byte); });
}
} // namespace UtilsDebug
