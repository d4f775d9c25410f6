// NotificationSystem::VDispatchThreadAdapterASIOService: makes a dispatch queue run its jobs on an
// asio io_context: each dispatch request of the queue becomes a handler posted to the io_context,
// which dispatches the queue up to the requested ticket on the io_context's thread.
// The adapter lives inside the queue's request callback. A handler that runs after the queue is gone
// does nothing; the queue's destruction waits for a dispatch running on the io_context's thread. The
// io_context must outlive the posts to the queue.
#pragma once

#include "Core/NotificationSystem/ZELDispatchLifetime.h"
#include "Core/NotificationSystem/ZELDispatchThreadHook.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace NotificationSystem
{
class VDispatchThreadAdapterASIOService : public std::enable_shared_from_this<VDispatchThreadAdapterASIOService>
{
public:
    // Binds the queue to the io_context: sets the queue's request callback, which keeps the adapter.
    static void BindAdapter(boost::asio::io_context& io_rService, ZEL::IDispatchThreadHook& io_rHook);

private:
    VDispatchThreadAdapterASIOService(boost::asio::io_context& io_rService, ZEL::IDispatchThreadHook& io_rHook);

    void RegisterRequestCallback();
    // On the posting thread: posts a dispatch of the ticket to the io_context.
    void RequestHandler(TUInt64 i_Ticket);
    // On the io_context's thread: dispatches the queue up to the ticket while it exists.
    void DispatchHandler(TUInt64 i_Ticket);

    boost::asio::io_context& m_rService;
    ZEL::IDispatchThreadHook& m_rHook;
    std::weak_ptr<ZEL::VDispatchLifetime> const m_pLifetime;
};
} // namespace NotificationSystem
