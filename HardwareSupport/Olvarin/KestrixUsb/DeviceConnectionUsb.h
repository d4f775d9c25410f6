// KestrixUsb::Detail::VDeviceConnectionUsb: one open bulk connection to one sensor. Frames what arrives into
// packets, sends commands one at a time, matches replies by message id, publishes notifications, times commands
// out and shuts down on the first failure of the USB link. Used once. Thread-safe; docs/sensor-link.md has its
// threads and locks.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/MessageId.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PacketFramer.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>

#include <libusb.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace KestrixUsb::Detail
{
enum class EConnectionState
{
    ENotStarted = 0,
    ERunning = 1,
    EShuttingDown = 2,
    EClosed = 3,
};

class VDeviceConnectionUsb : public ZEL::VShared
{
public:
    using TNotificationSignature = void(std::shared_ptr<KestrixCommon::VPacket> const&);
    using TShutdownSignature = void(ZEL::IResult);
    using TCompletion = KestrixCommon::VCommand::TCompletion;

    // Room for the largest packet the 16-bit length allows, rounded up to whole 64-byte USB packets.
    static constexpr std::size_t s_ReceiveBufferSize = 65600;
    // A command without its reply for this long completes with TimedOut, and the next command is sent: a sensor
    // that does not answer is still on the bus.
    static constexpr int s_CommandTimeoutSeconds = 5;

    explicit VDeviceConnectionUsb(std::shared_ptr<VLibUsbCoreServices> i_pCoreServices);
    VDeviceConnectionUsb(VDeviceConnectionUsb const&) = delete;
    VDeviceConnectionUsb& operator=(VDeviceConnectionUsb const&) = delete;
    ~VDeviceConnectionUsb() override;

    // Opens the device (interface 0 claimed) and starts receiving. Ok; AlreadyInProgress when started or shut
    // down before; Failed when the device cannot be opened (the connection stays not started; o_pFailure, when
    // given, says why).
    ZEL::IResult Start(std::shared_ptr<VLibUsbDevice> const& i_rpDevice, IOpenFailure* o_pFailure = nullptr);

    // Cancels every transfer, completes the pending commands (ShuttingDown for a success, else i_Result) and
    // closes the device once libusb has returned every transfer; the shutdown notification then reports
    // i_Result. Only the first shutdown counts.
    void Shutdown(ZEL::IResult i_Result);

    EConnectionState State() const;
    std::shared_ptr<VLibUsbDevice> LibUsbDevice() const;
    // Invalid (0) until the connection has started.
    TConnectionId ConnectionId() const;

    // Numbers the packet with the next message id and queues the command. The completion is always posted to
    // the callback service, with the command: its result is the reply's (Ok, or the sensor's error response
    // mapped), TimedOut, the failure that shut the connection down, ShuttingDown, or Failed when the
    // connection is not running or the id could not be set. Returns the command.
    std::shared_ptr<KestrixCommon::VCommand> SendCommand(KestrixCommon::VPacket&& i_rCommandPacket,
                                                         TCompletion const& i_rCompletion);

    // Every notification packet received, published under the connection's lock; by default each subscriber
    // is called on the callback service.
    ZEL::IMultiCallbackPostal<TNotificationSignature>& NotificationPacketCallback() const
    {
        return m_NotificationPublisher;
    }
    // Fires once per started connection, after its device has been closed, with the first shutdown's result;
    // subscribers added with Add are called on the callback service's thread that closed the device.
    ZEL::IMultiCallbackPostal<TShutdownSignature>& ShutdownCallback() const { return m_ShutdownPublisher; }

private:
    // A send transfer and what owns its bytes until its callback has run.
    struct IPendingSend
    {
        libusb_transfer* m_pTransfer;
        std::shared_ptr<KestrixCommon::VCommandCompletable> m_pCommand; // empty for a zero-length packet
        // Set when the connection shut down while this was the command in flight: the command completes with it
        // once the send has returned, when it is known whether the packet went out.
        std::optional<ZEL::IResult> m_ShutdownOutcome;
        friend bool operator==(IPendingSend const& i_rSend, libusb_transfer const* i_pTransfer)
        {
            return i_rSend.m_pTransfer == i_pTransfer;
        }
    };

    // The transfer callbacks take no reference to the connection: the handle's hold during transfers keeps it
    // alive while they run.
    static void LIBUSB_CALL OnReceiveCompleted(libusb_transfer* i_pTransfer);
    static void LIBUSB_CALL OnSendCompleted(libusb_transfer* i_pTransfer);
    void ReceiveCompleted(libusb_transfer* i_pTransfer);
    void SendCompleted(libusb_transfer* i_pTransfer);
    // Releases the handle's hold during transfers on the callback service: moved into the posted job, so that no
    // copy of it stays on this thread. The handle's last release, the close job it posts and the connection's own
    // end then never happen on the event thread. The connection must not be touched after this call. Does
    // nothing for an empty hold.
    void ReleaseOnCallbackService(std::shared_ptr<libusb_device_handle>&& io_rpHold);

    // Everything below runs with m_Mutex held.
    void BeginReceive();
    void BeginSending();
    // Submits the transfer; a refused one never completes, so it is released here and false returned (the
    // caller then shuts the connection down with NetworkFailure).
    bool Submit(libusb_transfer* i_pTransfer);
    void ProcessPacket(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket);
    void CompleteCommand(std::shared_ptr<KestrixCommon::VCommandCompletable> const& i_rpCommand, ZEL::IResult i_Result,
                         std::shared_ptr<KestrixCommon::VPacket> const& i_rpReply);
    // Holds the device handle while a transfer is pending. Once none is pending any more, gives that hold up to
    // the caller, which releases it outside the lock (ReleaseOnCallbackService on the event thread).
    std::shared_ptr<libusb_device_handle> EnsureHandleLifetime();
    void ShutdownLocked(ZEL::IResult i_Result);
    void OnCommandTimeout(std::shared_ptr<KestrixCommon::VCommandCompletable> const& i_rpCommand);
    void CloseDevice(libusb_device_handle* i_pHandle);

    mutable boost::mutex m_Mutex;
    EConnectionState m_State = EConnectionState::ENotStarted;
    bool m_bStartupDrainOver = false;
    KestrixCommon::VMessageIdGenerator m_MessageIdGenerator;
    std::shared_ptr<VLibUsbCoreServices> const m_pCoreServices;
    std::shared_ptr<ZEL::IPostalService> const m_pCallbackService;
    std::vector<unsigned char> m_ReceiveBuffer;
    TConnectionId m_ConnectionId;
    std::shared_ptr<VLibUsbDevice> m_pLibUsbDevice;
    std::shared_ptr<libusb_device_handle> m_pLibUsbDeviceHandle;
    std::shared_ptr<libusb_device_handle> m_pLibUsbDeviceHandleDuringTransfers;
    ZEL::IResult m_ShutdownResult = ZEL::Result::Failed;
    std::deque<IPendingSend> m_PendingSends;
    std::shared_ptr<KestrixCommon::VCommandCompletable> m_pCommandInFlight;
    boost::asio::steady_timer m_CommandTimer;
    static_assert(decltype(m_CommandTimer)::clock_type::is_steady,
                  "A step of the wall clock must neither time commands out nor hold them back.");
    std::deque<std::shared_ptr<KestrixCommon::VCommandCompletable>> m_SendQueue;
    libusb_transfer* m_pPendingReceive = nullptr;
    // Event thread only, outside the mutex.
    KestrixCommon::VPacketFramer m_Framer;
    std::vector<std::shared_ptr<KestrixCommon::VPacket>> m_FramedPackets;
    mutable NotificationSystem::VMultiCallbackPostal<TNotificationSignature> m_NotificationPublisher;
    mutable NotificationSystem::VMultiCallbackPostal<TShutdownSignature> m_ShutdownPublisher;
};
} // namespace KestrixUsb::Detail
