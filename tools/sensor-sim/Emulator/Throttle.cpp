/*
 * Earns tokens with elapsed time and spends them on written bytes; a write may go while the
 * balance is positive. Callers ask Allows, write, then report the size to Spend.
 */
#include "tools/sensor-sim/Emulator/Throttle.h"

#include <algorithm>
#include <cmath>

namespace SensorSim
{
namespace
{
constexpr double BURST_SECONDS = 0.02; // the bucket holds at most 20 ms worth of bytes
} // namespace

void VThrottle::SetRate(std::uint64_t i_BytesPerSecond, TClock::time_point i_Now)
{
    if (i_BytesPerSecond != m_Rate)
    {
        m_Rate = i_BytesPerSecond;
        m_Tokens = 0;
        m_Last = i_Now;
    }
}

void VThrottle::Refill(TClock::time_point i_Now)
{
    double const Seconds = std::chrono::duration<double>(i_Now - m_Last).count();
    m_Last = i_Now;
    // The cap stops an idle period from building up a long burst: at 1000000 bytes per second it
    // is 20000.
    m_Tokens = std::min(m_Tokens + Seconds * static_cast<double>(m_Rate), static_cast<double>(m_Rate) * BURST_SECONDS);
}

bool VThrottle::Allows(TClock::time_point i_Now)
{
    if (m_Rate == 0)
    {
        return true;
    }
    Refill(i_Now);
    return m_Tokens > 0;
}

void VThrottle::Spend(std::size_t i_Bytes)
{
    if (m_Rate != 0)
    {
        m_Tokens -= static_cast<double>(i_Bytes);
    }
}

int VThrottle::WaitMilliseconds(TClock::time_point i_Now)
{
    if (Allows(i_Now))
    {
        return 0;
    }
    // A debt of 45536 bytes at 1000000 per second gives 1 + 46 = 47 ms. The extra 1 matters at a
    // balance of exactly 0, which Allows still refuses.
    return 1 + static_cast<int>(std::ceil(-m_Tokens * 1000.0 / static_cast<double>(m_Rate)));
}
} // namespace SensorSim
