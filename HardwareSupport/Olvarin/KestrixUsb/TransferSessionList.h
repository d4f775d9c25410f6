// KestrixUsb::Detail::VTransferSessionList: the session-list transfer (GET_SESSION_LIST, items
// NOTIFY_SESSION_LIST) delivering to an ITransferSessionListHandler. Called only under the transfer queue's lock.
#pragma once

#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ItemTransfer.h"

#include <memory>

namespace KestrixUsb::Detail
{
class VTransferSessionList final : public VItemTransfer
{
public:
    VTransferSessionList(std::shared_ptr<ZEL::IPostalService> i_pPostalService, TConnectionId i_ConnectionId,
                         TTransferId i_TransferId, std::shared_ptr<ITransferSessionListHandler> i_pHandler);

private:
    ZEL::IResult ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount) override;
    ZEL::IResult ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                          KestrixCommon::TMessageId i_Id) override;
    void PostEnd(ZEL::IResult i_Result) override;

    std::shared_ptr<ITransferSessionListHandler> const m_pHandler;
};
} // namespace KestrixUsb::Detail
