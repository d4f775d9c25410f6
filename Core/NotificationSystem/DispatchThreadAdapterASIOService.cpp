/*
 * Each ticket travels from the hook's request callback through RequestHandler to a posted
 * DispatchHandler, which enters the hook's lifetime before it dispatches. Closures holding shared
 * pointers to the adapter keep it alive along the way.
 */
#include "Core/NotificationSystem/DispatchThreadAdapterASIOService.h"

#include <boost/asio/post.hpp>

namespace NotificationSystem
{
void VDispatchThreadAdapterASIOService::BindAdapter(boost::asio::io_context& io_rService,
                                                    ZEL::IDispatchThreadHook& io_rHook)
{
    // Registration is a separate step because shared_from_this works only once a shared_ptr owns
    // the object, which is not yet so in the constructor.
    std::shared_ptr<VDispatchThreadAdapterASIOService>(new VDispatchThreadAdapterASIOService(io_rService, io_rHook))
        ->RegisterRequestCallback();
}

VDispatchThreadAdapterASIOService::VDispatchThreadAdapterASIOService(boost::asio::io_context& io_rService,
                                                                     ZEL::IDispatchThreadHook& io_rHook)
    : m_rService(io_rService), m_rHook(io_rHook), m_pLifetime(io_rHook.Lifetime())
{
}

void VDispatchThreadAdapterASIOService::RegisterRequestCallback()
{
    m_rHook.DispatchRequestCallback().Set(
        [pThis = shared_from_this()](TUInt64 i_Ticket) { pThis->RequestHandler(i_Ticket); });
}

void VDispatchThreadAdapterASIOService::RequestHandler(TUInt64 i_Ticket)
{
    boost::asio::post(m_rService, [pThis = shared_from_this(), i_Ticket] { pThis->DispatchHandler(i_Ticket); });
}

void VDispatchThreadAdapterASIOService::DispatchHandler(TUInt64 i_Ticket)
{
    std::shared_ptr<ZEL::VDispatchLifetime> const pLifetime = m_pLifetime.lock();
    // The hook is held by plain reference, so it may be touched only after Enter succeeds.
    if (!pLifetime || !pLifetime->Enter())
        return;
    struct VLeave
    {
        ZEL::VDispatchLifetime& m_rLifetime;
        // Leaving in a destructor balances Enter even when a job's exception passes out of
        // Dispatch.
        ~VLeave() { m_rLifetime.Leave(); }
    } const Leave{*pLifetime};
    m_rHook.Dispatch(i_Ticket);
}
} // namespace NotificationSystem
