// ZEL::IKestrixConnectionParameters: Bluetooth Low Energy connection
// parameters in the units of the Bluetooth Core Specification. A plain value:
// no synchronisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace ZEL
{
struct IKestrixConnectionParameters
{
    using TInterval = std::chrono::duration<std::uint16_t, std::ratio<1, 800>>;   // counts of 1.25 ms
    using TSupervisionTimeout = std::chrono::duration<std::uint16_t, std::centi>; // counts of 10 ms

    TInterval m_MinimumInterval{0};
    TInterval m_MaximumInterval{0};
    std::uint16_t m_PeripheralLatency = 0; // neither filled nor sent by this system
    TSupervisionTimeout m_SupervisionTimeout{0};
};
} // namespace ZEL
