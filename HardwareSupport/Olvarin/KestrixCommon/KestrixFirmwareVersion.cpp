/*
 * Parses, compares and prints three-part firmware versions. The comparisons share one tuple view
 * of the fields, so ordering, inequality and the support window agree on field precedence. Parsing
 * first locates two dots and a dash, then converts the three fields between them, and yields no
 * value if any of this fails.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixFirmwareVersion.h"

#include <charconv>
#include <system_error>
#include <tuple>

namespace ZEL
{
namespace
{
// The tuple refers to the argument's fields rather than copying them, so it must not outlive the
// version passed in.
auto Tie(IKestrixFirmwareVersion const& i_rVersion)
{
    return std::tie(i_rVersion.m_Major, i_rVersion.m_Minor, i_rVersion.m_Patch);
}

// Leading decimal digits of the field as an 8-bit number.
std::optional<std::uint8_t> ParseField(std::string_view i_Field)
{
    std::uint8_t Value = 0;
    // The 8-bit target does the range check: "300" fails as out of range and an empty field fails
    // for lack of digits, while "3b" gives 3.
    std::from_chars_result const Result = std::from_chars(i_Field.data(), i_Field.data() + i_Field.size(), Value);
    if (Result.ec != std::errc())
    {
        return std::nullopt;
    }
    return Value;
}
} // namespace

bool operator<(IKestrixFirmwareVersion const& i_rLeft, IKestrixFirmwareVersion const& i_rRight)
{
    return Tie(i_rLeft) < Tie(i_rRight);
}

bool operator>(IKestrixFirmwareVersion const& i_rLeft, IKestrixFirmwareVersion const& i_rRight)
{
    return Tie(i_rLeft) > Tie(i_rRight);
}

bool IsKestrixFirmwareVersionSupported(IKestrixFirmwareVersion const& i_rVersion)
{
    // With these bounds 9.0.0 and 10.7.1 pass, while 8.255.255 and 11.0.0 do not.
    return !(i_rVersion < KESTRIX_MINIMUM_FIRMWARE_VERSION) && !(i_rVersion > KESTRIX_MAXIMUM_FIRMWARE_VERSION);
}

bool operator!=(IKestrixFirmwareVersion const& i_rLeft, IKestrixFirmwareVersion const& i_rRight)
{
    return Tie(i_rLeft) != Tie(i_rRight);
}

std::ostream& operator<<(std::ostream& o_rStream, IKestrixFirmwareVersion const& i_rVersion)
{
    // Without the casts the 8-bit fields would be printed as characters.
    return o_rStream << unsigned(i_rVersion.m_Major) << '.' << unsigned(i_rVersion.m_Minor) << '.'
                     << unsigned(i_rVersion.m_Patch);
}

std::optional<IKestrixFirmwareVersion> KestrixFirmwareVersionFromString(std::string_view i_Text)
{
    std::size_t const FirstDot = i_Text.find('.');
    if (FirstDot == std::string_view::npos)
    {
        return std::nullopt;
    }
    std::size_t const SecondDot = i_Text.find('.', FirstDot + 1);
    if (SecondDot == std::string_view::npos)
    {
        return std::nullopt;
    }
    // Searched only after the second dot, so the patch field ends at the first dash there:
    // "10.2.3-4-g5" gives 10.2.3, and "10.2.3" is refused.
    std::size_t const Dash = i_Text.find('-', SecondDot + 1);
    if (Dash == std::string_view::npos)
    {
        return std::nullopt;
    }
    std::optional<std::uint8_t> const Major = ParseField(i_Text.substr(0, FirstDot));
    std::optional<std::uint8_t> const Minor = ParseField(i_Text.substr(FirstDot + 1, SecondDot - FirstDot - 1));
    std::optional<std::uint8_t> const Patch = ParseField(i_Text.substr(SecondDot + 1, Dash - SecondDot - 1));
    if (!Major || !Minor || !Patch)
    {
        return std::nullopt;
    }
    return IKestrixFirmwareVersion{*Major, *Minor, *Patch};
}
} // namespace ZEL
