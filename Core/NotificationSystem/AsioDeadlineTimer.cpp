/*
 * Delays one function call with a steady timer whose pending handler governs the object's
 * lifetime. The two factories differ only in the flag they pass, which selects a handler that owns
 * the timer or one that merely observes it. Either handler ends in Fire.
 */
#include "Core/NotificationSystem/AsioDeadlineTimer.h"

#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <chrono>
#include <utility>

namespace NotificationSystem
{
void VAsioDeadlineTimer::AsyncWait(std::shared_ptr<ZEL::IAsioPostalService> const& i_rpService,
                                   std::function<void()> i_Function, TUInt32 i_Milliseconds)
{
    ZEL::MakeShared<VAsioDeadlineTimer>(i_rpService, std::move(i_Function), i_Milliseconds, false);
}

std::shared_ptr<VAsioDeadlineTimer>
VAsioDeadlineTimer::AsyncWaitOrCancel(std::shared_ptr<ZEL::IAsioPostalService> const& i_rpService,
                                      std::function<void()> i_Function, TUInt32 i_Milliseconds)
{
    return ZEL::MakeShared<VAsioDeadlineTimer>(i_rpService, std::move(i_Function), i_Milliseconds, true);
}

// The service must not be null. m_pService is declared before m_Timer, so it is destroyed after it
// and the timer's destructor still finds its event loop.
VAsioDeadlineTimer::VAsioDeadlineTimer(std::shared_ptr<ZEL::IAsioPostalService> const& i_rpService,
                                       std::function<void()> i_Function, TUInt32 i_Milliseconds, bool i_bCancellable)
    : m_pService(i_bCancellable ? i_rpService->ServicePointer() : nullptr), m_Timer(i_rpService->Service()),
      m_Function(std::move(i_Function)), m_Milliseconds(i_Milliseconds), m_bCancellable(i_bCancellable)
{
}

void VAsioDeadlineTimer::SecondStageConstructor()
{
    m_Timer.expires_after(std::chrono::milliseconds(m_Milliseconds));
    if (m_bCancellable)
    {
        // The error code is ignored: only whether the owner still holds the timer decides.
        std::weak_ptr<VAsioDeadlineTimer> const pWeak = Shared<VAsioDeadlineTimer>();
        // Releasing the last owner destroys m_Timer, which completes this handler early with an
        // abort code; the lock then fails.
        m_Timer.async_wait([pWeak](boost::system::error_code const&) {
            // The locked pointer keeps m_Function alive during the call, even if the owner lets go
            // meanwhile.
            if (std::shared_ptr<VAsioDeadlineTimer> const pThis = pWeak.lock())
                pThis->Fire();
        });
    }
    else
    {
        // AsyncWait discards its pointer, so this captured one alone keeps the timer alive until
        // the handler has run.
        m_Timer.async_wait([pThis = Shared<VAsioDeadlineTimer>()](boost::system::error_code const&) { pThis->Fire(); });
    }
}

void VAsioDeadlineTimer::Fire()
{
    ZEL::WeakCallbackSafeCall(m_Function);
}
} // namespace NotificationSystem
