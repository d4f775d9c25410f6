// NotificationSystem::VAsioDeadlineTimer: runs a function once, a number of milliseconds from now, on
// an asio postal service's thread: unconditionally (AsyncWait), or only while its owner still holds
// the timer (AsyncWaitOrCancel). The delay is measured on the steady clock, so a step of the wall
// clock neither fires nor delays it. Create and release from any thread; the function runs on the
// postal service's thread.
#pragma once

#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELShared.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace NotificationSystem
{
class VAsioDeadlineTimer : public ZEL::VShared
{
public:
    // Runs the function once after the delay, whatever the caller does (a function whose weak target
    // is gone is skipped). A timer still waiting when the event loop is destroyed never fires.
    static void AsyncWait(std::shared_ptr<ZEL::IAsioPostalService> const& i_rpService, std::function<void()> i_Function,
                          TUInt32 i_Milliseconds);

    // Runs the function once after the delay if the caller still holds the returned timer then;
    // releasing the last pointer before cancels it. The timer keeps the event loop alive, so it may
    // be released after the postal service is gone.
    static std::shared_ptr<VAsioDeadlineTimer> AsyncWaitOrCancel(std::shared_ptr<ZEL::IAsioPostalService> const& i_rpService,
                                                                 std::function<void()> i_Function,
                                                                 TUInt32 i_Milliseconds);

protected:
    // Creates the timer on the service's event loop; nothing starts before SecondStageConstructor.
    VAsioDeadlineTimer(std::shared_ptr<ZEL::IAsioPostalService> const& i_rpService, std::function<void()> i_Function,
                       TUInt32 i_Milliseconds, bool i_bCancellable);

    // Starts the wait.
    void SecondStageConstructor() override;

private:
    // On the service's thread, at the deadline.
    void Fire();

    // Only a cancellable timer holds the event loop: a non-cancellable one is held by its own pending
    // handler inside the event loop, which outlives it anyway (holding it would make a cycle).
    std::shared_ptr<boost::asio::io_context> const m_pService;
    boost::asio::steady_timer m_Timer;
    std::function<void()> const m_Function;
    TUInt32 const m_Milliseconds;
    bool const m_bCancellable;
};
} // namespace NotificationSystem
