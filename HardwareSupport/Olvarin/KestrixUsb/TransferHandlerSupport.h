// What the session list, preview and data handlers share: the rule of their end result, the waits on their reply
// and end under the handler's own mutex and condition variable, and the call of their callbacks. Any thread, as
// each states.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace KestrixUsb::Detail
{
// The result a handler keeps at the end of its transfer: a failed transfer keeps its own failure; a success
// becomes i_FileResult when writing the handler's files failed, else Failed when no reply came (i_Announced
// empty) or fewer items arrived than the reply announced (more keep the success).
inline ZEL::IResult TransferEndResult(ZEL::IResult i_Transfer, ZEL::IResult i_FileResult,
                                      std::optional<TInt64> i_Announced, TInt64 i_Received)
{
    if (!i_Transfer)
    {
        return i_Transfer;
    }
    if (!i_FileResult)
    {
        return i_FileResult;
    }
    return i_Announced && i_Received >= *i_Announced ? i_Transfer : ZEL::Result::Failed;
}

// Waits on i_rCondition with io_rLock (the handler's mutex, held) until i_rEndResult is set or i_Milliseconds
// pass: true with the end result, false on time-out.
inline bool WaitForEnd(std::unique_lock<std::mutex>& io_rLock, std::condition_variable& i_rCondition,
                       std::optional<ZEL::IResult> const& i_rEndResult, ZEL::IResult& o_rResult, TUInt32 i_Milliseconds)
{
    if (!i_rCondition.wait_for(io_rLock, std::chrono::milliseconds(i_Milliseconds),
                               [&i_rEndResult] { return i_rEndResult.has_value(); }))
    {
        return false;
    }
    o_rResult = *i_rEndResult;
    return true;
}

// Waits in the same way until the reply or the end result is there, for at most i_Milliseconds (without limit
// when empty); the reply, or null when the transfer ended without one or the time passed.
template <typename TReply>
TReply const* WaitForReply(std::unique_lock<std::mutex>& io_rLock, std::condition_variable& i_rCondition,
                           std::optional<TReply> const& i_rReply, std::optional<ZEL::IResult> const& i_rEndResult,
                           std::optional<TUInt32> i_Milliseconds)
{
    auto const Arrived = [&i_rReply, &i_rEndResult] { return i_rReply.has_value() || i_rEndResult.has_value(); };
    if (i_Milliseconds)
    {
        i_rCondition.wait_for(io_rLock, std::chrono::milliseconds(*i_Milliseconds), Arrived);
    }
    else
    {
        i_rCondition.wait(io_rLock, Arrived);
    }
    return i_rReply ? &*i_rReply : nullptr;
}

// Calls the callback, unless it is empty, with a shared pointer to the handler. Call it with no lock of the
// handler held.
template <typename THandler>
void CallBack(std::function<void(std::shared_ptr<THandler> const&)> const& i_rCallback, THandler& io_rHandler)
{
    if (i_rCallback)
    {
        i_rCallback(ZEL::Shared(&io_rHandler));
    }
}
} // namespace KestrixUsb::Detail
