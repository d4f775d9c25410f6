// KestrixUsb::Detail::VTransferSessionData: the session-data transfer (GET_SESSION_DATA, items NOTIFY_SESSION_DATA) of
// one session, delivering to an ITransferSessionDataHandler. Called only under the transfer queue's lock.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ItemTransfer.h"

#include <memory>

namespace KestrixUsb::Detail
{
class VTransferSessionData final : public VItemTransfer
{
public:
    VTransferSessionData(std::shared_ptr<ZEL::IPostalService> i_pPostalService, TConnectionId i_ConnectionId,
                         TTransferId i_TransferId, std::shared_ptr<ITransferSessionDataHandler> i_pHandler,
                         ZEL::IKestrixUuid const& i_rSessionId);

private:
    ZEL::IResult ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount) override;
    ZEL::IResult ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                          KestrixCommon::TMessageId i_Id) override;
    void PostEnd(ZEL::IResult i_Result) override;

    std::shared_ptr<ITransferSessionDataHandler> const m_pHandler;
    ZEL::IKestrixUuid const m_SessionId;
};
} // namespace KestrixUsb::Detail
