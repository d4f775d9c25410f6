// Well-formed UTF-8: the one check of it, shared by the writers of log lines, regression metrics and JSON text.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace DebugServices
{
// The length (1 to 4) of the well-formed UTF-8 character that starts the text, or 0 when none does (the text is
// empty, cut short, or starts with a byte that begins no character, an overlong form, a surrogate or a code
// point above U+10FFFF). Any ASCII byte, control characters included, is a character of length 1.
std::size_t Utf8CharacterLength(std::string_view i_Text);

// The length of the text's head of at most i_MaxBytes that ends between two characters: all of a shorter text,
// else i_MaxBytes moved back before a character that the cut would split (up to three continuation bytes).
std::size_t Utf8PrefixLength(std::string_view i_Text, std::size_t i_MaxBytes);
} // namespace DebugServices
