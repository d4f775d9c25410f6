// ZEL::IDispatchThreadHook: a queue of jobs that an outside party dispatches on a thread of its
// choosing, asked to through the queue's request callback. Thread-safe; Dispatch and DispatchAll
// run jobs on the calling thread.
#pragma once

#include "Core/NotificationSystem/ZELCallback.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <memory>

namespace ZEL
{
class VDispatchLifetime;

class IDispatchThreadHook
{
public:
    // The slot through which the queue asks to be dispatched up to a ticket; a dispatcher sets its
    // function here. The queue calls it on the posting thread, with no lock held.
    virtual ICallback<void(TUInt64)>& DispatchRequestCallback() = 0;
    // Runs the queued jobs up to the ticket, in order, on this thread; returns how many ran.
    virtual TUInt32 Dispatch(TUInt64 i_UpToTicket) = 0;
    // Dispatches until a pass runs no job; returns how many ran.
    virtual TUInt32 DispatchAll() = 0;
    // Tells a dispatcher that holds it weakly whether the queue still exists (VDispatchLifetime).
    virtual std::weak_ptr<VDispatchLifetime> Lifetime() = 0;

    virtual ~IDispatchThreadHook() = default;
};
} // namespace ZEL
