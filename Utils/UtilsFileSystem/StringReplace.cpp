/*
 * One helper replaces a single match and moves the search position on; ReplaceOnce calls it once,
 * Replace until it finds nothing.
 */
#include "Utils/UtilsFileSystem/StringReplace.h"

namespace UtilsFileSystem
{
namespace
{
// Replaces the first occurrence at or after io_rFrom and moves io_rFrom past the inserted value.
bool ReplaceFrom(std::string& io_rText, std::string_view i_Pattern, std::string_view i_Replacement,
                 std::size_t& io_rFrom)
{
    // find matches an empty pattern at every position, so without this test the loop in Replace
    // would not end.
    if (i_Pattern.empty())
    {
        return false;
    }
    std::size_t const Position = io_rText.find(i_Pattern, io_rFrom);
    if (Position == std::string::npos)
    {
        return false;
    }
    io_rText.replace(Position, i_Pattern.size(), i_Replacement);
    // Replacing "a" by "aa" in "aba": From goes 0, 2, 5, giving "aabaa" and a count of 2.
    io_rFrom = Position + i_Replacement.size();
    return true;
}
} // namespace

bool ReplaceOnce(std::string& io_rText, std::string_view i_Pattern, std::string_view i_Replacement)
{
    std::size_t From = 0;
    return ReplaceFrom(io_rText, i_Pattern, i_Replacement, From);
}

std::size_t Replace(std::string& io_rText, std::string_view i_Pattern, std::string_view i_Replacement)
{
    std::size_t Count = 0;
    std::size_t From = 0;
    while (ReplaceFrom(io_rText, i_Pattern, i_Replacement, From))
    {
        ++Count;
    }
    return Count;
}
} // namespace UtilsFileSystem
