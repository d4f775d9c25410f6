// Text replacement used to fill file-name patterns. Stateless: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace UtilsFileSystem
{
// Replaces the first occurrence of i_Pattern in io_rText by i_Replacement; false when there is none
// (an empty pattern never occurs).
bool ReplaceOnce(std::string& io_rText, std::string_view i_Pattern, std::string_view i_Replacement);

// Replaces every occurrence of i_Pattern, left to right, and returns how many were replaced. The search
// resumes after each inserted value, so a value that contains the pattern is inserted once and the
// replacement ends. An empty pattern replaces nothing.
std::size_t Replace(std::string& io_rText, std::string_view i_Pattern, std::string_view i_Replacement);
} // namespace UtilsFileSystem
