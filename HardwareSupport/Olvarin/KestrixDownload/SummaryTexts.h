// The texts of sizes and durations in the sensor jobs' one-line summaries. Plain functions: any thread.
#pragma once

#include "Core/TypesInterface/ZELTick.h"

#include <cstdio>
#include <string>

namespace KestrixDownload
{
// A byte count with two decimals in the largest binary unit in which it is below 1024 (at most TiB; the
// two decimals may round up to "1024.00"): "0.00 B", "1023.00 B", "1.50 KiB", "4.77 MiB", "1024.00 TiB".
std::string FormatSize(unsigned long long i_Bytes);

// A duration as "hh:mm:ss.mmm", rounded to whole milliseconds before it is split, so that a value just below
// a minute reads "00:01:00.000", never "00:00:60.000". Hours grow past two digits as needed; a negative
// duration is the text of its magnitude after a '-'.
template <ZEL::TUInt32 Rate>
std::string FormatDurationImpl(ZEL::ITick<Rate> i_Duration)
{
    static_assert(Rate >= 1000, "the milliseconds of the longest duration must fit in 64 bits");
    long long const ticks = i_Duration.Tick();
    unsigned __int128 const magnitude =
        ticks < 0 ? static_cast<unsigned __int128>(-(ticks + 1)) + 1 : static_cast<unsigned __int128>(ticks);
    auto const milliseconds =
        static_cast<unsigned long long>((magnitude * 1000u + Rate / 2) / Rate);
    unsigned long long const hours = milliseconds / 3600000u;
    unsigned long long const minutes = milliseconds / 60000u % 60u;
    unsigned long long const seconds = milliseconds / 1000u % 60u;
    unsigned long long const fraction = milliseconds % 1000u;
    char text[256];
    std::snprintf(text, sizeof(text), "%s%02llu:%02llu:%02llu.%03llu", ticks < 0 ? "-" : "", hours, minutes,
                  seconds, fraction);
    return text;
}

// The duration text of 135 MHz sensor ticks.
std::string FormatDuration(ZEL::ITick<135000000> i_Duration);
} // namespace KestrixDownload
