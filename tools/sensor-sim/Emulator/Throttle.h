// A token bucket that holds streaming to a number of bytes per second. Single-threaded: the emulator's loop.
#pragma once

#include <chrono>
#include <cstdint>

namespace SensorSim
{
class VThrottle
{
public:
    using TClock = std::chrono::steady_clock;

    // 0 bytes per second: no limit. A new rate starts with an empty bucket at i_Now.
    void SetRate(std::uint64_t i_BytesPerSecond, TClock::time_point i_Now);

    // True when the next write may go now.
    bool Allows(TClock::time_point i_Now);

    // Counts bytes written; the bucket may go into debt by one write.
    void Spend(std::size_t i_Bytes);

    // Milliseconds until Allows becomes true (0 when it is).
    int WaitMilliseconds(TClock::time_point i_Now);

private:
    void Refill(TClock::time_point i_Now);

    std::uint64_t m_Rate = 0;
    double m_Tokens = 0;
    TClock::time_point m_Last{};
};
} // namespace SensorSim
