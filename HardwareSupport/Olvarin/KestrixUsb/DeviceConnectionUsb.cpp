/*
 * Runs one USB connection as a chain of libusb callbacks. A single receive is pending at a time;
 * its bytes are framed into packets, which are published as notifications or matched to the one
 * command in flight, and then the next receive starts. Commands wait in a queue until the start-up
 * drain is over and the command before them has been answered, has timed out or has ended. A
 * shutdown cancels the transfers, and the device is closed once the last holder of its handle lets
 * go. One mutex guards this state, apart from the framing, which stays on the event thread.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/DeviceConnectionUsb.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"

#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>

#include <atomic>
#include <chrono>

namespace KestrixUsb::Detail
{
namespace
{
// Bit 7 of a USB endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x01
// is endpoint 1 towards the device.
constexpr unsigned char s_ReceiveEndpoint = 0x81;
constexpr unsigned char s_SendEndpoint = 0x01;
// Must not be 0: libusb takes 0 as no time-out, so the drain would never end on a silent bus, and
// ReceiveCompleted tells a drain receive by its non-zero time-out.
constexpr unsigned s_DrainTimeoutMs = 1;
constexpr std::size_t s_MaxPacketSize = 64;

// Shared by all connections, whose mutexes do not exclude each other, hence atomic. It is
// incremented before use, so the first connection gets 1 and 0 stays the invalid id.
std::atomic<TUInt32> s_ConnectionIdGenerator{0};

// The sensor's result code of an error response: the bytes read (4), or 0 when the payload is too short.
std::size_t ReadResultCode(ZEL::ISpan<std::byte const> i_Payload, KestrixCommon::EResultCode& o_rCode)
{
    if (i_Payload.size() < sizeof(TUInt32))
        return 0;
    TUInt32 value = 0;
    // The least significant byte comes first: the bytes 05 01 00 00 give 0x05 + (0x01 << 8) = 261.
    // Assembling by shifts does not depend on the host's byte order or on the payload's alignment.
    for (std::size_t i = 0; i < sizeof(TUInt32); ++i)
        value |= std::to_integer<TUInt32>(i_Payload.data()[i]) << (8 * i);
    o_rCode = static_cast<KestrixCommon::EResultCode>(value);
    return sizeof(TUInt32);
}
} // namespace

// The initialisers after the first read m_pCoreServices, because the parameter has been moved from
// by then. This relies on m_pCoreServices being declared before the members built from it.
VDeviceConnectionUsb::VDeviceConnectionUsb(std::shared_ptr<VLibUsbCoreServices> i_pCoreServices)
    : m_pCoreServices(std::move(i_pCoreServices)), m_pCallbackService(m_pCoreServices->CallbackService()),
      m_ReceiveBuffer(s_ReceiveBufferSize), m_CommandTimer(m_pCoreServices->CallbackService()->Service()),
      m_NotificationPublisher(m_pCallbackService), m_ShutdownPublisher(nullptr)
{
}

VDeviceConnectionUsb::~VDeviceConnectionUsb() = default;

ZEL::IResult VDeviceConnectionUsb::Start(std::shared_ptr<VLibUsbDevice> const& i_rpDevice, IOpenFailure* o_pFailure)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_State != EConnectionState::ENotStarted)
        return ZEL::Result::AlreadyInProgress;
    libusb_device_handle* pHandle = nullptr;
    if (m_pCoreServices->OpenDevice(i_rpDevice, pHandle, o_pFailure) != 0)
        return ZEL::Result::Failed;
    m_ConnectionId = TConnectionId(++s_ConnectionIdGenerator);
    m_pLibUsbDevice = i_rpDevice;
    // The handle's last holder posts the closing of the device; until then the handle holds the connection.
    std::shared_ptr<VDeviceConnectionUsb> pSelf = Shared<VDeviceConnectionUsb>();
    // This makes a cycle: the connection owns the handle, whose deleter owns the connection.
    // ShutdownLocked breaks it by resetting the member, so a started connection is not destroyed
    // before it has been shut down, even when its users drop it.
    m_pLibUsbDeviceHandle = std::shared_ptr<libusb_device_handle>(pHandle, [pSelf](libusb_device_handle* i_pHandle) {
        pSelf->m_pCallbackService->Post([pSelf, i_pHandle]() { pSelf->CloseDevice(i_pHandle); }, nullptr);
    });
    // Set before BeginReceive, which shuts the connection down if the transfer is refused; setting
    // it afterwards would overwrite that state. Start still returns Ok in that case, and the
    // failure arrives through the shutdown notification.
    m_State = EConnectionState::ERunning;
    BeginReceive();
    EnsureHandleLifetime();
    return ZEL::Result::Ok;
}

void VDeviceConnectionUsb::Shutdown(ZEL::IResult i_Result)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    // The mutex is not recursive, so code that already holds it calls ShutdownLocked directly and
    // never this method.
    ShutdownLocked(i_Result);
}

EConnectionState VDeviceConnectionUsb::State() const
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    return m_State;
}

std::shared_ptr<VLibUsbDevice> VDeviceConnectionUsb::LibUsbDevice() const
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    return m_pLibUsbDevice;
}

TConnectionId VDeviceConnectionUsb::ConnectionId() const
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    return m_ConnectionId;
}

std::shared_ptr<KestrixCommon::VCommand> VDeviceConnectionUsb::SendCommand(KestrixCommon::VPacket&& i_rCommandPacket,
                                                                           TCompletion const& i_rCompletion)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    // clang-format off
    bool const bIdSet = VERIFY_WARN(i_rCommandPacket.SetMessageId( m_MessageIdGenerator.MakeMessageId() ));
    // clang-format on
    auto pCommand = ZEL::MakeShared<KestrixCommon::VCommandCompletable>(std::move(i_rCommandPacket), i_rCompletion);
    // Both branches lead to a completion, so the caller hears of a refused command in the same way
    // as of a sent one. BeginSending does nothing while another command is in flight; the new one
    // then waits in the queue.
    if (bIdSet && m_State == EConnectionState::ERunning)
    {
        m_SendQueue.push_back(pCommand);
        BeginSending();
    }
    else
    {
        bool const bNotShutDown = m_State == EConnectionState::ENotStarted || m_State == EConnectionState::ERunning;
        CompleteCommand(pCommand, bNotShutDown ? ZEL::Result::Failed : ZEL::Result::ShuttingDown, nullptr);
    }
    return pCommand;
}

void LIBUSB_CALL VDeviceConnectionUsb::OnReceiveCompleted(libusb_transfer* i_pTransfer)
{
    static_cast<VDeviceConnectionUsb*>(i_pTransfer->user_data)->ReceiveCompleted(i_pTransfer);
}

void LIBUSB_CALL VDeviceConnectionUsb::OnSendCompleted(libusb_transfer* i_pTransfer)
{
    static_cast<VDeviceConnectionUsb*>(i_pTransfer->user_data)->SendCompleted(i_pTransfer);
}

void VDeviceConnectionUsb::ReceiveCompleted(libusb_transfer* i_pTransfer)
{
    // Framing happens on this (the event) thread, outside the lock.
    ZEL::IResult outcome = ZEL::Result::Ok;
    bool bDrainEnded = false;
    auto const* pBytes = reinterpret_cast<std::byte const*>(i_pTransfer->buffer);
    std::size_t const Count = i_pTransfer->actual_length > 0 ? static_cast<std::size_t>(i_pTransfer->actual_length) : 0;
    bool const bDrainReceive = i_pTransfer->timeout != 0;
    if (i_pTransfer->status == LIBUSB_TRANSFER_COMPLETED)
    {
        // A completed receive without bytes is no error: nothing is framed and the next receive
        // starts. The check for an empty list works because the list is cleared at the end of each
        // callback.
        if (Count != 0 && m_Framer.FrameData(pBytes, Count, m_FramedPackets) && m_FramedPackets.empty())
        {
            // A packet never spans two receives without completing one (the buffer holds the largest packet
            // whole), so these bytes can never become one: a garbled answer, dropped. The connection goes on, and
            // a command that waited for it times out.
            LOG_FORMAT("KestrixUSB", Error, "LIBUSB transfer did not contain a full packet");
            m_Framer.Clear();
        }
    }
    else if (i_pTransfer->status == LIBUSB_TRANSFER_TIMED_OUT && bDrainReceive)
    {
        // The start-up drain is over. A time-out may end a transfer inside a packet: its rest comes next.
        if (Count != 0)
            m_Framer.FrameData(pBytes, Count, m_FramedPackets);
        bDrainEnded = true;
    }
    else if (i_pTransfer->status == LIBUSB_TRANSFER_CANCELLED)
    {
        LOG_FORMAT("KestrixUSB", Debug, "LIBUSB transfer cancelled.");
        // When ShutdownLocked itself cancelled the transfer, the state has already moved on, so
        // this outcome is ignored below and the result of the first shutdown stands.
        outcome = ZEL::Result::NetworkFailure;
    }
    else
    {
        LOG_FORMAT("KestrixUSB", Debug, "LIBUSB transfer failed with error code: %1% - %2%", int(i_pTransfer->status),
                   libusb_error_name(i_pTransfer->status));
        outcome = ZEL::Result::NetworkFailure;
    }

    std::shared_ptr<libusb_device_handle> pHold;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        ASSERT_WARN(m_pPendingReceive == i_pTransfer);
        // Cleared before anything below can shut the connection down, since ShutdownLocked would
        // otherwise cancel a transfer that has just been freed.
        m_pPendingReceive = nullptr;
        libusb_free_transfer(i_pTransfer);
        for (auto const& rpPacket : m_FramedPackets)
            ProcessPacket(rpPacket);
        // The drained packets are processed before the first command goes out. A reply left over
        // from earlier use thus finds no command in flight and is dropped, where it might
        // otherwise match the new command's message id.
        if (bDrainEnded)
        {
            m_bStartupDrainOver = true;
            BeginSending();
        }
        if (!outcome)
            ShutdownLocked(outcome);
        // Tested last, as both the failed outcome and a refused send in BeginSending may have
        // ended the running state. The lifetime check must follow it: between two receives nothing
        // may be pending, and the handle's hold would be given up too early.
        if (m_State == EConnectionState::ERunning)
            BeginReceive();
        pHold = EnsureHandleLifetime();
    }
    m_FramedPackets.clear();
    ReleaseOnCallbackService(std::move(pHold));
}

void VDeviceConnectionUsb::SendCompleted(libusb_transfer* i_pTransfer)
{
    std::shared_ptr<KestrixCommon::VCommandCompletable> pCommand; // the bytes' owner, released outside the lock
    std::shared_ptr<libusb_device_handle> pHold;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        ASSERT_WARN(m_PendingSends.front() == i_pTransfer);
        for (auto it = m_PendingSends.begin(); it != m_PendingSends.end(); ++it)
        {
            if (*it == i_pTransfer)
            {
                // Taken out of the entry so that erasing it does not release the command under the
                // lock. The entry of a zero-length packet has no command, and both steps below
                // then do nothing.
                pCommand = std::move(it->m_pCommand);
                // Whole: every byte taken by the sensor, not merely a send that returned without an error.
                if (pCommand && i_pTransfer->status == LIBUSB_TRANSFER_COMPLETED &&
                    i_pTransfer->actual_length == i_pTransfer->length)
                    pCommand->MarkRequestWritten();
                // Comes after MarkRequestWritten, so that a command ended by a shutdown completes
                // with its written mark already settled.
                if (pCommand && it->m_ShutdownOutcome)
                    CompleteCommand(pCommand, *it->m_ShutdownOutcome, nullptr);
                m_PendingSends.erase(it);
                break;
            }
        }
        libusb_free_transfer(i_pTransfer);
        pHold = EnsureHandleLifetime();
    }
    pCommand.reset();
    ReleaseOnCallbackService(std::move(pHold));
}

void VDeviceConnectionUsb::ReleaseOnCallbackService(std::shared_ptr<libusb_device_handle>&& io_rpHold)
{
    if (!io_rpHold)
        return;
    // The event loop is held here: the job may run, and end the connection, before post returns.
    std::shared_ptr<boost::asio::io_context> const pLoop = m_pCoreServices->CallbackService()->ServicePointer();
    // The job has no body: destroying its capture is the work. post, unlike dispatch, never runs
    // the job inside this call.
    boost::asio::post(*pLoop, [pHold = std::move(io_rpHold)]() {});
}

void VDeviceConnectionUsb::BeginReceive()
{
    libusb_transfer* pTransfer = libusb_alloc_transfer(0);
    if (pTransfer == nullptr)
    {
        ShutdownLocked(ZEL::Result::NetworkFailure);
        return;
    }
    // One buffer serves all receives, because a new one starts only after the previous callback
    // has framed its bytes. While the drain lasts, each receive gets the short time-out; the first
    // one that runs into it ends the drain.
    libusb_fill_bulk_transfer(pTransfer, m_pLibUsbDeviceHandle.get(), s_ReceiveEndpoint, m_ReceiveBuffer.data(),
                              static_cast<int>(m_ReceiveBuffer.size()), &VDeviceConnectionUsb::OnReceiveCompleted, this,
                              m_bStartupDrainOver ? 0 : s_DrainTimeoutMs);
    if (!Submit(pTransfer))
    {
        ShutdownLocked(ZEL::Result::NetworkFailure);
        return;
    }
    // The callback may already be running on the event thread, but it reads this member only under
    // the mutex, which is held here, so it finds the value set.
    m_pPendingReceive = pTransfer;
}

void VDeviceConnectionUsb::BeginSending()
{
    // Callers need not check anything first. A new command, the end of the drain, a reply and a
    // time-out each call this, and whichever comes when all conditions hold starts the next
    // command.
    if (m_State != EConnectionState::ERunning || !m_bStartupDrainOver || m_pCommandInFlight || m_SendQueue.empty())
        return;
    m_pCommandInFlight = std::move(m_SendQueue.front());
    m_SendQueue.pop_front();
    m_CommandTimer.expires_after(std::chrono::seconds(s_CommandTimeoutSeconds));
    // The handler keeps the connection and the command alive until it has run, which it also does
    // after a cancel, then with operation_aborted.
    m_CommandTimer.async_wait([pSelf = Shared<VDeviceConnectionUsb>(),
                               pCommand = m_pCommandInFlight](boost::system::error_code const& i_rError) {
        if (i_rError != boost::asio::error::operation_aborted)
            pSelf->OnCommandTimeout(pCommand);
    });
    std::vector<std::byte> const& rBytes = m_pCommandInFlight->Command().Data();
    // The send holds the command, and with it these bytes, until its own callback has run.
    for (bool const bZeroLength : {false, true})
    {
        // A bulk transfer ends with a packet shorter than the maximum. 70 bytes go as 64 + 6 and
        // end by themselves; 128 bytes go as 64 + 64, and only an added zero-length packet shows
        // the end.
        if (bZeroLength && rBytes.size() % s_MaxPacketSize != 0)
            break;
        libusb_transfer* pTransfer = libusb_alloc_transfer(0);
        if (pTransfer == nullptr)
        {
            ShutdownLocked(ZEL::Result::NetworkFailure);
            return;
        }
        auto* pBuffer = bZeroLength ? nullptr : reinterpret_cast<unsigned char*>(const_cast<std::byte*>(rBytes.data()));
        libusb_fill_bulk_transfer(pTransfer, m_pLibUsbDeviceHandle.get(), s_SendEndpoint, pBuffer,
                                  bZeroLength ? 0 : static_cast<int>(rBytes.size()),
                                  &VDeviceConnectionUsb::OnSendCompleted, this, 0);
        m_PendingSends.push_back(IPendingSend{pTransfer, bZeroLength ? nullptr : m_pCommandInFlight, std::nullopt});
        if (!Submit(pTransfer))
        {
            // Submit has already freed the transfer, so its entry must go before ShutdownLocked
            // cancels the pending sends. If the zero-length packet was refused, the command's own
            // send is still pending, and the command completes when that returns.
            m_PendingSends.pop_back();
            ShutdownLocked(ZEL::Result::NetworkFailure);
            return;
        }
    }
    // A send is pending here, so this takes or keeps the hold and there is no returned hold to
    // pass on.
    EnsureHandleLifetime();
}

bool VDeviceConnectionUsb::Submit(libusb_transfer* i_pTransfer)
{
    if (libusb_submit_transfer(i_pTransfer) == 0)
        return true;
    libusb_free_transfer(i_pTransfer);
    return false;
}

void VDeviceConnectionUsb::ProcessPacket(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket)
{
    KestrixCommon::EMessageType const Type = i_rpPacket->MessageType();
    if (KestrixCommon::IsNotifyMessage(Type))
    {
        m_NotificationPublisher(i_rpPacket);
        return;
    }
    KestrixCommon::TMessageId const Id = i_rpPacket->MessageId();
    // Ids are compared only with the command in flight. A reply that comes after its command timed
    // out, or during the drain, ends here and leaves the current command and its timer alone.
    if (!m_pCommandInFlight || Id != m_pCommandInFlight->Command().MessageId())
    {
        LOG_FORMAT("KestrixUSB", Error, "Received unexpected reply : MessageType = %1%, MessageId = %2%", Type, Id);
        return;
    }
    ZEL::IResult outcome = ZEL::Result::Ok;
    if (Type == KestrixCommon::EMessageType::ERROR_RESPONSE)
    {
        KestrixCommon::EResultCode code = KestrixCommon::EResultCode::Success;
        std::size_t const BytesRead = ReadResultCode(i_rpPacket->Payload(), code);
        if (VERIFY_WARN(BytesRead != 0))
        {
            LOG_FORMAT("KestrixUSB", Error, "Received error response : ResultCode = %1%, MessageId = %2%",
                       ZEL::Enum::ValueToName(code, "Unknown"), Id);
            outcome = KestrixCommon::ResultCodeToResult(code);
        }
        else
        {
            LOG_FORMAT("KestrixUSB", Error, "Received truncated error response : MessageId = %1%.", Id);
            outcome = ZEL::Result::Failed;
        }
    }
    // The slot has to be empty before BeginSending, which returns at once while a command is in
    // flight. An error response frees it just as a success does, and the completion receives the
    // reply packet in both cases.
    std::shared_ptr<KestrixCommon::VCommandCompletable> pCommand = std::move(m_pCommandInFlight);
    m_pCommandInFlight.reset();
    m_CommandTimer.cancel();
    CompleteCommand(pCommand, outcome, i_rpPacket);
    BeginSending();
}

void VDeviceConnectionUsb::CompleteCommand(std::shared_ptr<KestrixCommon::VCommandCompletable> const& i_rpCommand,
                                           ZEL::IResult i_Result,
                                           std::shared_ptr<KestrixCommon::VPacket> const& i_rpReply)
{
    i_rpCommand->Complete(i_Result, i_rpReply, m_pCallbackService);
}

std::shared_ptr<libusb_device_handle> VDeviceConnectionUsb::EnsureHandleLifetime()
{
    // The transfers carry only the raw handle, so this second owner keeps the device open after
    // ShutdownLocked has dropped the first. If a receive and two sends are pending at a shutdown,
    // the first two callbacks get null and the third gets the hold. Moving it out empties the
    // member, so it is handed over once.
    if (m_pPendingReceive == nullptr && m_PendingSends.empty())
        return std::move(m_pLibUsbDeviceHandleDuringTransfers);
    if (!m_pLibUsbDeviceHandleDuringTransfers)
    {
        m_pLibUsbDeviceHandleDuringTransfers = m_pLibUsbDeviceHandle;
        ASSERT_WARN(m_pLibUsbDeviceHandleDuringTransfers);
    }
    return nullptr;
}

void VDeviceConnectionUsb::ShutdownLocked(ZEL::IResult i_Result)
{
    // Later calls stop here, among them those made by the callbacks of the transfers cancelled
    // below. A connection shut down before Start has no handle to close: it stays in EShuttingDown
    // and can no longer be started.
    if (m_State == EConnectionState::EShuttingDown || m_State == EConnectionState::EClosed)
        return;
    m_State = EConnectionState::EShuttingDown;
    m_ShutdownResult = i_Result;
    // Cancelling only asks for the end of a transfer. Each one still returns through its callback,
    // which frees it and removes its entry, so the entries stay in place here.
    for (IPendingSend const& rSend : m_PendingSends)
        libusb_cancel_transfer(rSend.m_pTransfer);
    if (m_pPendingReceive != nullptr)
        libusb_cancel_transfer(m_pPendingReceive);
    // A command that was cut off must not report success: a shutdown with Ok gives its commands
    // ShuttingDown, while one with NetworkFailure gives them NetworkFailure.
    ZEL::IResult const Outcome = i_Result ? ZEL::Result::ShuttingDown : i_Result;
    if (m_pCommandInFlight)
    {
        // A command whose packet is still on its way completes when its send returns, written or not.
        auto Send = m_PendingSends.begin();
        while (Send != m_PendingSends.end() && Send->m_pCommand != m_pCommandInFlight)
            ++Send;
        if (Send != m_PendingSends.end())
            Send->m_ShutdownOutcome = Outcome;
        else
            CompleteCommand(m_pCommandInFlight, Outcome, nullptr);
    }
    m_pCommandInFlight.reset();
    for (auto const& rpCommand : m_SendQueue)
        CompleteCommand(rpCommand, Outcome, nullptr);
    m_SendQueue.clear();
    m_CommandTimer.cancel();
    // With no transfer pending this is the handle's last holder, and the close job is posted now.
    m_pLibUsbDeviceHandle.reset();
}

// Cancelling the timer cannot call back a handler that is already queued. If command A is answered
// at that moment and B is sent, A's handler finds B in flight and returns, and B keeps its full
// time.
void VDeviceConnectionUsb::OnCommandTimeout(std::shared_ptr<KestrixCommon::VCommandCompletable> const& i_rpCommand)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_pCommandInFlight != i_rpCommand)
        return; // answered, or ended by a shutdown
    // The sensor is still on the bus (a departure fails the receive): only this command is given up. A late
    // reply then matches no command and is dropped.
    LOG_FORMAT("KestrixUSB", Error, "Command timed out : MessageType = %1%, MessageId = %2%",
               i_rpCommand->Command().MessageType(), i_rpCommand->Command().MessageId());
    m_pCommandInFlight.reset();
    CompleteCommand(i_rpCommand, ZEL::Result::TimedOut, nullptr);
    BeginSending();
}

void VDeviceConnectionUsb::CloseDevice(libusb_device_handle* i_pHandle)
{
    // Runs as a posted job without the mutex, after the last owner of the handle has gone, so no
    // transfer uses the device any more.
    m_pCoreServices->CloseDevice(i_pHandle);
    ZEL::IResult result = ZEL::Result::Failed;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_State = EConnectionState::EClosed;
        result = m_ShutdownResult;
    }
    // Published after the state is EClosed and the mutex is released: a subscriber called on this
    // thread may ask for State, which would deadlock if the mutex were still held.
    m_ShutdownPublisher(result);
}
} // namespace KestrixUsb::Detail
