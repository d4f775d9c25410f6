// The cells of the CSV outputs (the per-sensor CSV writer and the time-aligned one): decimal values rounded by the
// outputs' one rounding rule and printed in fixed notation, times in seconds and unsigned integers, appended to a
// row being built. Pure functions: any thread.
//
// The rounding rule, to n decimals: multiply by 10^(n+1), cut toward zero, divide by 10, round half away from zero,
// divide by 10^n. Only the (n+1)-th decimal decides: to 3 decimals 2.06249 gives 2.062 and 2.0625 gives 2.063.
#pragma once

#include <cstdint>
#include <string>

namespace IMU
{
    // The most decimals a cell may have.
    inline constexpr unsigned CSV_MAXIMUM_DECIMALS = 9;

    // The rule evaluated in double.
    double RoundCsvCell(double i_Value, unsigned i_Decimals);

    // Appends the value rounded by the rule and printed with i_Decimals decimals (at most CSV_MAXIMUM_DECIMALS),
    // by integer scaling: the bytes equal those of printf's "%.*f" on RoundCsvCell(i_Value, i_Decimals), "-0.000"
    // included for a negative value that rounds to zero.
    void AppendCsvDecimal(std::string& io_rRow, double i_Value, unsigned i_Decimals);

    // Appends microseconds as seconds with 6 decimals, exactly.
    void AppendCsvSeconds(std::string& io_rRow, std::int64_t i_Microseconds);

    // Appends the value in decimal.
    void AppendCsvUnsigned(std::string& io_rRow, std::uint64_t i_Value);
}
