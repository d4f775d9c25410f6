// Sends one command through a connection and hands its decoded reply to the
// caller: joins a command builder, a reply reader and the caller's completion.
// Any thread; the completion runs on the connection's callback service, or on
// the given service when there is no connection.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace KestrixCommon
{
namespace Detail
{
// Calls the completion at once when there is no service to post it to.
inline void PostOrCall(std::shared_ptr<ZEL::IPostalService> const& i_rpService, std::function<void()> i_Job)
{
    if (i_rpService)
    {
        i_rpService->Post(i_Job, nullptr);
    }
    else
    {
        i_Job();
    }
}
} // namespace Detail

// With a connection: builds the packet from the parameters and hands it to
// the connection's SendCommand; when the command completes, the reader
// fills a default record (the outcome is Failed when no command comes
// back) and the completion gets the outcome and the record. Without a
// connection nothing is built or sent: the completion is posted to
// i_rpService with NotConnected and a default record.
template <typename Connection, typename Reply, typename... BuilderParameters, typename... Parameters>
void SendCommand(std::shared_ptr<Connection> const& i_rpConnection, VPacket (*i_pBuilder)(BuilderParameters...),
                 ZEL::IResult (*i_pReader)(VCommand const&, Reply&),
                 std::type_identity_t<std::function<void(ZEL::IResult, Reply)>> const& i_rCompletion,
                 std::shared_ptr<ZEL::IPostalService> const& i_rpService, Parameters&&... i_rParameters)
{
    if (!i_rpConnection)
    {
        Detail::PostOrCall(i_rpService, [i_rCompletion]() {
            if (i_rCompletion)
            {
                i_rCompletion(ZEL::Result::NotConnected, Reply{});
            }
        });
        return;
    }
    i_rpConnection->SendCommand(i_pBuilder(std::forward<Parameters>(i_rParameters)...),
                                [i_pReader, i_rCompletion](std::shared_ptr<VCommand> const& i_rpCommand) {
                                    Reply Record{};
                                    ZEL::IResult Result = ZEL::Result::Failed;
                                    if (i_rpCommand)
                                    {
                                        Result = i_pReader(*i_rpCommand, Record);
                                    }
                                    if (i_rCompletion)
                                    {
                                        i_rCompletion(Result, std::move(Record));
                                    }
                                });
}

// The same for a command whose reply carries no record.
template <typename Connection, typename... BuilderParameters, typename... Parameters>
void SendCommand(std::shared_ptr<Connection> const& i_rpConnection, VPacket (*i_pBuilder)(BuilderParameters...),
                 ZEL::IResult (*i_pReader)(VCommand const&),
                 std::type_identity_t<std::function<void(ZEL::IResult)>> const& i_rCompletion,
                 std::shared_ptr<ZEL::IPostalService> const& i_rpService, Parameters&&... i_rParameters)
{
    if (!i_rpConnection)
    {
        Detail::PostOrCall(i_rpService, [i_rCompletion]() {
            if (i_rCompletion)
            {
                i_rCompletion(ZEL::Result::NotConnected);
            }
        });
        return;
    }
    i_rpConnection->SendCommand(i_pBuilder(std::forward<Parameters>(i_rParameters)...),
                                [i_pReader, i_rCompletion](std::shared_ptr<VCommand> const& i_rpCommand) {
                                    ZEL::IResult Result = ZEL::Result::Failed;
                                    if (i_rpCommand)
                                    {
                                        Result = i_pReader(*i_rpCommand);
                                    }
                                    if (i_rCompletion)
                                    {
                                        i_rCompletion(Result);
                                    }
                                });
}
} // namespace KestrixCommon
