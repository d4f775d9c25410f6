// The text readers of the framework on arbitrary text: the epoch timer's FromString, the text-to-number
// casts and the debug CSV entry reader. Nothing may crash; a failed conversion must leave its target
// unchanged, and whatever converts must write back to a text that reads back the same.
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "Utils/UtilsDebug/CSVEntry.h"
#include "Utils/UtilsTiming/EpochTimer.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>

namespace
{
void Check(bool i_bCondition)
{
    if (!i_bCondition)
        std::abort();
}

void EpochTexts(std::string const& i_rText)
{
    for (bool bDateRequired : {true, false})
    {
        TUInt64 Ms = 12345;
        if (!UtilsTiming::EpochTimer::FromString(Ms, i_rText, bDateRequired))
        {
            Check(Ms == 12345);
            continue;
        }
        // The full text, with its suffix, names exactly this instant.
        std::string const Text = UtilsTiming::EpochTimer::ToString(Ms, true, true, true);
        TUInt64 Again = 0;
        Check(UtilsTiming::EpochTimer::FromString(Again, Text, true));
        Check(Again == Ms);
    }
}

template <class T>
void NumberText(std::string const& i_rText)
{
    T Value = 77;
    if (!ZEL::LexicalCast(i_rText, Value))
    {
        Check(Value == 77);
        return;
    }
    std::string const Text = std::to_string(Value);
    T Again = 0;
    Check(ZEL::LexicalCast(Text, Again));
    Check(Again == Value);
}

template <class T>
void CsvLines(std::string const& i_rText)
{
    std::istringstream In(i_rText);
    T Value{};
    std::size_t Lines = 0;
    while (UtilsDebug::CSV::ReadEntry(Value, In))
        ++Lines;
    std::size_t Newlines = 0;
    for (char c : i_rText)
        Newlines += c == '\n';
    Check(Lines <= Newlines + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
    static bool const s_bZone = [] {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        return true;
    }();
    (void)s_bZone;
    std::string const Text(reinterpret_cast<char const*>(i_pData), i_Size);
    EpochTexts(Text);
    NumberText<TInt16>(Text);
    NumberText<TInt32>(Text);
    NumberText<TUInt32>(Text);
    NumberText<TInt64>(Text);
    CsvLines<ZEL::IKestrixHardSyncTimeEntry>(Text);
    CsvLines<std::pair<TUInt32, UtilsDebug::CSV::TTick>>(Text);
    return 0;
}
