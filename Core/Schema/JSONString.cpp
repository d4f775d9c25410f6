/*
 * Copies the text in runs of unescaped bytes and breaks a run only at a byte that needs an escape.
 * RunStart marks the first byte not yet written.
 */
#include "Core/Schema/JSONString.h"

namespace ZEL
{
namespace IO
{
namespace Detail
{
void AppendJSONString(std::string& io_rText, char const* i_pText, std::size_t i_Length, bool i_bShortControlEscapes)
{
    static char const s_Hex[] = "0123456789abcdef";
    io_rText.push_back('"');
    std::size_t RunStart = 0;
    for (std::size_t i = 0; i < i_Length; ++i)
    {
        // Unsigned, so that bytes above 127 do not compare as negative and get escaped as control
        // characters.
        unsigned char const Byte = static_cast<unsigned char>(i_pText[i]);
        if (Byte >= 0x20 && Byte != '"' && Byte != '\\')
        {
            continue;
        }
        io_rText.append(i_pText + RunStart, i - RunStart);
        RunStart = i + 1;
        switch (Byte)
        {
        case '"': io_rText.append("\\\""); break;
        case '\\': io_rText.append("\\\\"); break;
        case '\t': io_rText.append("\\t"); break;
        case '\n': io_rText.append("\\n"); break;
        case '\r': io_rText.append("\\r"); break;
        case '\b':
            if (i_bShortControlEscapes)
            {
                io_rText.append("\\b");
                break;
            }
            [[fallthrough]];
        case '\f':
            if (i_bShortControlEscapes && Byte == '\f')
            {
                io_rText.append("\\f");
                break;
            }
            [[fallthrough]];
        default:
            io_rText.append("\\u00");
            io_rText.push_back(s_Hex[Byte >> 4]);
            io_rText.push_back(s_Hex[Byte & 0xF]);
            break;
        }
    }
    io_rText.append(i_pText + RunStart, i_Length - RunStart);
    io_rText.push_back('"');
}
} // namespace Detail
} // namespace IO
} // namespace ZEL
