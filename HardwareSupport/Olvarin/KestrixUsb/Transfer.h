// KestrixUsb::Detail::ITransfer: one transfer of a sensor device (a command whose reply announces the items that
// the sensor then streams as notifications), as its transfer queue drives it. Called only under the queue's lock;
// every handler call it makes is posted to its postal service.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"

#include <functional>
#include <memory>

namespace KestrixUsb::Detail
{
class ITransfer
{
public:
    ITransfer(std::shared_ptr<ZEL::IPostalService> i_pPostalService, TConnectionId i_ConnectionId,
              TTransferId i_TransferId);
    ITransfer(ITransfer const&) = delete;
    ITransfer& operator=(ITransfer const&) = delete;
    virtual ~ITransfer();

    // The command's reply has been accepted (the command succeeded). True when the transfer is over: its
    // handler's end call has been posted.
    virtual bool OnCommandReply(std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand) = 0;
    // One notification of the transfer's command. True when the transfer is over.
    virtual bool OnNotifyPacket(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket) = 0;
    // Ends the transfer with the failure: posts the handler's end call and returns true.
    virtual bool OnFailure(ZEL::IResult i_Result) = 0;

    TConnectionId ConnectionId() const { return m_ConnectionId; }
    TTransferId TransferId() const { return m_TransferId; }
    // The completed command, empty until its reply has been accepted.
    std::shared_ptr<KestrixCommon::VCommand> const& TransferCommand() const { return m_pTransferCommand; }

protected:
    // Runs the job later on the transfer's postal service.
    void Post(std::function<void()> const& i_rJob) const;

    std::shared_ptr<KestrixCommon::VCommand> m_pTransferCommand;

private:
    std::shared_ptr<ZEL::IPostalService> const m_pPostalService;
    TConnectionId const m_ConnectionId;
    TTransferId const m_TransferId;
};
} // namespace KestrixUsb::Detail
