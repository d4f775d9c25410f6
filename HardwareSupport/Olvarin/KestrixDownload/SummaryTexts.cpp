#include "HardwareSupport/Olvarin/KestrixDownload/SummaryTexts.h"

namespace KestrixDownload
{
std::string FormatSize(unsigned long long i_Bytes)
{
    static char const* const s_Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(i_Bytes);
    std::size_t unit = 0;
    if (i_Bytes >= 1024u)
    {
        // The count in units of the previous step, kept below 1 MiB so that the value shown stays below 1024.
        unsigned long long scaled = i_Bytes;
        unit = 1;
        while (unit < 4 && scaled >= 1048576u)
        {
            scaled /= 1024u;
            ++unit;
        }
        value = static_cast<double>(scaled) / 1024.0;
    }
    char text[256];
    std::snprintf(text, sizeof(text), "%.2f %s", value, s_Units[unit]);
    return text;
}

std::string FormatDuration(ZEL::ITick<135000000> i_Duration)
{
    return FormatDurationImpl(i_Duration);
}
} // namespace KestrixDownload
