// KestrixUsb::Detail::VTransferQueue: the transfers of one sensor device in the order they were started. Only the
// front transfer is active: its command is sent when it reaches the front, and the queue routes that command's
// reply and notifications to it, ends it after one second without items, and stops transfers on request or when
// their connection is lost. Thread-safe; lock order: device, then queue, then connection (docs/sensor-link.md).
#pragma once

#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "HardwareSupport/Olvarin/KestrixUsb/DeviceConnectionUsb.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"
#include "HardwareSupport/Olvarin/KestrixUsb/Transfer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>

#include <deque>
#include <memory>
#include <optional>

namespace KestrixUsb::Detail
{
class VTransferQueue : public ZEL::VShared
{
public:
    // The active transfer ends with TimedOut when this long passes without one of its items.
    static constexpr int s_ProgressTimeoutSeconds = 1;

    explicit VTransferQueue(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService);
    VTransferQueue(VTransferQueue const&) = delete;
    VTransferQueue& operator=(VTransferQueue const&) = delete;
    ~VTransferQueue() override;

    // Appends the transfer with its command packet, to be sent on the connection (held weakly) when the
    // transfer reaches the front; the reply then completes OnTransferCommandReply. A transfer whose connection
    // is gone by then ends with NotConnected.
    void AddTransfer(std::shared_ptr<ITransfer> const& i_rpTransfer,
                     std::shared_ptr<VDeviceConnectionUsb> const& i_rpConnection,
                     KestrixCommon::VPacket&& i_rCommandPacket);

    // The completion of every transfer's command (the callback service).
    void OnTransferCommandReply(TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand);
    // Every notification packet of the connection (the callback service).
    void OnNotificationPacket(TConnectionId i_ConnectionId, std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket);

    // Stops the active transfer if it is the one named: Ok (it ends with i_Result, Canceled for a success);
    // Failed for an empty queue, NotConnected when the active transfer is of another connection, Canceled
    // when it is another transfer (nothing is stopped then).
    ZEL::IResult StopPendingTransfer(TConnectionId i_ConnectionId, TTransferId i_TransferId, ZEL::IResult i_Result);
    // Ends, in order, every transfer of the connection at the front of the queue with i_Result (Canceled for a
    // success); stops at the first transfer of another connection, which then becomes active.
    void StopAllTransfers(TConnectionId i_ConnectionId, ZEL::IResult i_Result);
    // Ends the named transfer with Canceled if it waits behind the active one (its command not yet sent) and
    // returns true; false, changing nothing, for any other transfer.
    bool CancelWaitingTransfer(TConnectionId i_ConnectionId, TTransferId i_TransferId);

private:
    struct IEntry
    {
        std::shared_ptr<ITransfer> m_pTransfer;
        std::weak_ptr<VDeviceConnectionUsb> m_pConnection;
        std::optional<KestrixCommon::VPacket> m_CommandPacket; // until sent
    };

    // With m_Mutex held.
    void CompleteActiveTransfer(ZEL::IResult i_Outcome);
    void SendFrontCommand();
    void ArmProgressTimer(std::weak_ptr<ITransfer> const& i_rpTransfer, TUInt64 i_CountAtArming);
    void OnProgressCheck(boost::system::error_code const& i_rError, std::weak_ptr<ITransfer> const& i_rpTransfer,
                         TUInt64 i_CountAtArming);

    boost::mutex m_Mutex;
    std::deque<IEntry> m_Transfers; // front = active
    boost::asio::steady_timer m_ProgressTimer;
    static_assert(decltype(m_ProgressTimer)::clock_type::is_steady,
                  "A step of the wall clock must neither end transfers nor stall them.");
    TUInt64 m_ProgressCount = 0;
};
} // namespace KestrixUsb::Detail
