// Watchdogs: a VWatchdog calls its function when it has not been re-armed within its time-out. Every watchdog of a
// VWatchdogService runs its timer, and its function, on the service's one thread. Both classes are thread-safe;
// a watchdog function may re-arm, cancel or destroy watchdogs, its own included, and may destroy the service.
//
//   VWatchdogService service;
//   VWatchdog watchdog(service, 100, [] { ... });   // then BeginWatch(100, ...) again within each 100 ms
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace UtilsThreading
{
class VWatchdogService
{
public:
    class VImpl;

    // Starts the service's thread.
    VWatchdogService();
    VWatchdogService(VWatchdogService const&) = delete;
    VWatchdogService& operator=(VWatchdogService const&) = delete;
    // Shuts the service down.
    ~VWatchdogService();

    // Shuts every registered watchdog down (no function of theirs runs any more) and ends the thread: waits for
    // it, or, called from a watchdog function, stops the event loop and lets the thread end by itself.
    // Watchdogs made afterwards never arm. A second call does nothing.
    void Shutdown();

    std::shared_ptr<VImpl> const& Impl() const { return m_pImpl; }

private:
    std::shared_ptr<VImpl> const m_pImpl;
};

class VWatchdog
{
public:
    // Registers with the service; made after the service shut down, the watchdog is shut down too.
    explicit VWatchdog(VWatchdogService& i_rService);
    // The same, then BeginWatch.
    VWatchdog(VWatchdogService& i_rService, TUInt32 i_Milliseconds, std::function<void()> const& i_rFunction);
    VWatchdog(VWatchdog const&) = delete;
    VWatchdog& operator=(VWatchdog const&) = delete;
    // Cancels the watch and leaves the service. When the function is running on the service's thread meanwhile,
    // waits for it to return (unless called from it), so no function of this watchdog runs afterwards.
    ~VWatchdog();

    // Arms (or re-arms) the watchdog: the function runs on the service's thread once that many milliseconds
    // pass without another BeginWatch, CancelWatch or Shutdown. An exception escaping the function is logged at
    // Error under "System". Nothing once shut down.
    void BeginWatch(TUInt32 i_Milliseconds, std::function<void()> const& i_rFunction);
    // Ends the current arming without calling its function.
    void CancelWatch();
    // Ends the current arming; later BeginWatch calls do nothing.
    void Shutdown();

private:
    struct VArming; // what the watchdog shares with its timer's handlers

    std::shared_ptr<VWatchdogService::VImpl> const m_pService;
    std::shared_ptr<VArming> const m_pArming;
    boost::asio::steady_timer m_Timer; // used only under the arming's mutex
    static_assert(decltype(m_Timer)::clock_type::is_steady,
                  "A step of the wall clock must not fire a watchdog early or hold it back.");
};
} // namespace UtilsThreading
