/*
 * Builds parts of capture names by filling %token% patterns, and checks or repairs text meant for
 * such a part. The main part takes a name and the date fields of a millisecond time, the device
 * part a number cut from the device name and a user name. Both convert their input first and
 * return false with the output untouched when that fails.
 */
#include "Utils/UtilsFileSystem/CaptureNames.h"

#include "Core/TypesInterface/ZELLexicalCast.h"
#include "Utils/UtilsFileSystem/StringReplace.h"
#include "Utils/UtilsTiming/EpochTimer.h"

#include <boost/regex.hpp>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace UtilsFileSystem
{
namespace
{
using TTokens = std::initializer_list<std::pair<std::string_view, std::string>>;

// The pattern with each token replaced by its value, token after token in the order listed, each in the whole
// text as it stands then: a value inserted is searched for the tokens listed after its own, never for its own.
std::string Fill(std::string const& i_rPattern, TTokens i_Tokens)
{
    std::string Text = i_rPattern;
    // The listed order matters: a name "Run%Y%" put in for %Name% has its own %Y% replaced by the
    // year afterwards.
    for (auto const& [Token, rValue] : i_Tokens)
    {
        Replace(Text, Token, rValue);
    }
    return Text;
}
} // namespace

bool ValidCaptureNamePart(std::string const& i_rPart)
{
    // An empty part matches too. The characters refused here must stay the same as those
    // FixCaptureNamePart replaces, or a repaired part could still be refused.
    static boost::regex const s_Valid("^[^|*?\\\\/:<>$\"]*$", boost::regex::perl);
    return boost::regex_match(i_rPart, s_Valid);
}

std::string FixCaptureNamePart(std::string const& i_rPart)
{
    // Each forbidden character becomes one underscore, so "a:b?c" gives "a_b_c" and different
    // inputs can end up equal.
    static boost::regex const s_Forbidden("[|*?\\\\/:<>$\"]", boost::regex::perl);
    return boost::regex_replace(i_rPart, s_Forbidden, "_");
}

std::string MakePaddedNumberString(TUInt32 i_Value, std::size_t i_Width)
{
    std::string Text = std::to_string(i_Value);
    // Pads but never cuts: 7 at width 2 gives "07", 12345 at width 4 stays whole. The test also
    // keeps the unsigned subtraction from wrapping.
    if (Text.size() < i_Width)
    {
        Text.insert(0, i_Width - Text.size(), '0');
    }
    return Text;
}

bool CompleteMainPart(std::string const& i_rName, TUInt64 i_Milliseconds, std::string const& i_rPattern,
                      std::string& o_rOut)
{
    TUInt32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0, Daylight = 0;
    if (!UtilsTiming::EpochTimer::ToParts(i_Milliseconds, Year, Month, Day, Hour, Minute, Second, Millisecond,
                                          Daylight))
    {
        return false;
    }
    o_rOut = Fill(i_rPattern, {{"%Name%", i_rName},
                               {"%Y%", MakePaddedNumberString(Year, 4)},
                               {"%M%", MakePaddedNumberString(Month, 2)},
                               {"%D%", MakePaddedNumberString(Day, 2)},
                               {"%h%", MakePaddedNumberString(Hour, 2)},
                               {"%m%", MakePaddedNumberString(Minute, 2)},
                               {"%s%", MakePaddedNumberString(Second, 2)}});
    return true;
}

bool CompleteDevicePart(std::string const& i_rDeviceName, std::string const& i_rUserName,
                        std::string const& i_rPattern, std::string& o_rOut)
{
    std::size_t const Colon = i_rDeviceName.find(':');
    TUInt32 Number = 0;
    std::string Id;
    // The id is rebuilt from the parsed number, so text after the first colon that is not a number
    // fails here.
    if (Colon == std::string::npos || !ZEL::LexicalCast(i_rDeviceName.substr(Colon + 1), Number) ||
        !ZEL::LexicalCast(Number, Id))
    {
        return false;
    }
    // The dot appears only between two non-empty texts: "%UserName%%UserNameIdSeparator%%id%"
    // gives "anna.12", or just "12" without a user name.
    std::string const Separator = !i_rUserName.empty() && !Id.empty() ? "." : "";
    o_rOut = Fill(i_rPattern, {{"%id%", Id}, {"%UserName%", i_rUserName}, {"%UserNameIdSeparator%", Separator}});
    return true;
}
} // namespace UtilsFileSystem
