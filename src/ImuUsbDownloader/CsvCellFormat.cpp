#include "src/ImuUsbDownloader/CsvCellFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace IMU
{
    namespace
    {
        constexpr std::array<std::uint64_t, CSV_MAXIMUM_DECIMALS + 2> s_PowersOfTen{
            1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
            1000000000ULL, 10000000000ULL};
        // Above this the scaled value leaves the exact range of the integer path.
        constexpr double s_LargestScaled = 9.0e15;

        // Appends the magnitude of a fixed-point value, i_Decimals of its digits after the point.
        void AppendFixed(std::string& io_rRow, bool i_bNegative, std::uint64_t i_Scaled, unsigned i_Decimals)
        {
            char buffer[48];
            char* pEnd = buffer + sizeof(buffer);
            char* p = pEnd;
            for (unsigned i = 0; i < i_Decimals; ++i)
            {
                *--p = static_cast<char>('0' + i_Scaled % 10);
                i_Scaled /= 10;
            }
            if (i_Decimals != 0)
                *--p = '.';
            do
            {
                *--p = static_cast<char>('0' + i_Scaled % 10);
                i_Scaled /= 10;
            } while (i_Scaled != 0);
            if (i_bNegative)
                *--p = '-';
            io_rRow.append(p, pEnd);
        }
    }

    double RoundCsvCell(double i_Value, unsigned i_Decimals)
    {
        double const Scale = static_cast<double>(s_PowersOfTen[i_Decimals]);
        return std::round(std::trunc(i_Value * Scale * 10.0) / 10.0) / Scale;
    }

    void AppendCsvDecimal(std::string& io_rRow, double i_Value, unsigned i_Decimals)
    {
        if (i_Decimals > CSV_MAXIMUM_DECIMALS)
            i_Decimals = CSV_MAXIMUM_DECIMALS;
        double const Scaled = std::trunc(i_Value * static_cast<double>(s_PowersOfTen[i_Decimals + 1]));
        if (!(std::fabs(Scaled) < s_LargestScaled))
        {
            // Infinite, not a number or beyond the exact integers: the rule in double, printed by the library.
            char buffer[512];
            int const Length =
                std::snprintf(buffer, sizeof(buffer), "%.*f", static_cast<int>(i_Decimals), RoundCsvCell(i_Value, i_Decimals));
            io_rRow.append(buffer, Length > 0 ? std::min<std::size_t>(std::size_t(Length), sizeof(buffer) - 1) : 0);
            return;
        }
        // Round half away from zero on the last digit of the cut value.
        std::uint64_t const Magnitude = static_cast<std::uint64_t>(std::fabs(Scaled));
        AppendFixed(io_rRow, std::signbit(i_Value), (Magnitude + 5) / 10, i_Decimals);
    }

    void AppendCsvSeconds(std::string& io_rRow, std::int64_t i_Microseconds)
    {
        bool const bNegative = i_Microseconds < 0;
        std::uint64_t const Magnitude =
            bNegative ? 0 - static_cast<std::uint64_t>(i_Microseconds) : static_cast<std::uint64_t>(i_Microseconds);
        AppendFixed(io_rRow, bNegative, Magnitude, 6);
    }

    void AppendCsvUnsigned(std::string& io_rRow, std::uint64_t i_Value)
    {
        AppendFixed(io_rRow, false, i_Value, 0);
    }
}
