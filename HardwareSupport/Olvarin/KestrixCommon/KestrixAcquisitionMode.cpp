/*
 * Looks up the magnetometer divisor for the current output rate in a fixed table.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"

#include <array>
#include <cstddef>

namespace ZEL
{
std::uint8_t IKestrixAcquisitionMode::CalculateMagnetometerRateDivisor() const
{
    static constexpr std::array<std::uint8_t, 10> s_Divisors{9, 4, 3, 2, 1, 1, 1, 1, 1, 0};
    std::size_t const Code = static_cast<std::size_t>(m_OutputRate);
    // The bound is tested before indexing: code 2 gives 3, code 10 gives 0.
    return Code < s_Divisors.size() ? s_Divisors[Code] : 0;
}
} // namespace ZEL
