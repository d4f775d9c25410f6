/*
 * Presents one sensor to its callers and forwards their work to whichever connection is current.
 * Commands pair a marshaller with a reply reader and go straight to the connection; transfers take
 * an id from one counter and go through a queue. SetConnection installs a connection and wires its
 * notifications to the device and the queue; ClearConnection, or a replacement, stops the
 * transfers and announces the loss. A closed connection stays stored, marked by m_bConnectionLost.
 * m_Mutex guards this state and is not recursive, so code that holds it must not call a method
 * that locks it.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/SendCommand.h"
#include "HardwareSupport/Olvarin/KestrixUsb/DeviceConnectionUsb.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferQueue.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionData.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionList.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionPreview.h"

#include <boost/thread/locks.hpp>

#include <limits>
#include <optional>

namespace KestrixUsb
{
using namespace KestrixCommon;
using std::placeholders::_1;
using std::placeholders::_2;

namespace
{
using TLock = boost::lock_guard<boost::mutex>;
} // namespace

// Characters other than digits are skipped and do not end the number, so digits on both sides of a
// separator join: "AB12-034" gives 12034. The text "0" gives the number 0, which differs from the
// empty result for a text without digits.
std::optional<TUInt32> NumericSerialNumberFromText(std::string_view i_Text)
{
    TUInt64 number = 0;
    bool bDigits = false;
    for (char const Character : i_Text)
    {
        if (Character >= '0' && Character <= '9')
        {
            number = number * 10u + static_cast<TUInt64>(Character - '0');
            // Checking after each digit keeps the value within 32 bits before the next
            // multiplication, so the 64-bit arithmetic cannot overflow: the largest intermediate
            // value is 4294967295 * 10 + 9 = 42949672959. The text 4294967295 is accepted,
            // 4294967296 is refused.
            if (number > std::numeric_limits<TUInt32>::max())
                return std::nullopt;
            bDigits = true;
        }
    }
    if (!bDigits)
        return std::nullopt;
    return static_cast<TUInt32>(number);
}

// The parameter is moved into m_pCallbackService, so the later initializers read the member
// instead. This relies on its being declared before them, as members are initialized in
// declaration order.
VKestrixUsbDevice::VKestrixUsbDevice(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService)
    : m_pCallbackService(std::move(i_pCallbackService)), m_FirmwareChangedNotification(nullptr),
      m_ConnectionNotification(m_pCallbackService), m_BluetoothChangedNotification(m_pCallbackService),
      m_pTransferQueue(ZEL::MakeShared<Detail::VTransferQueue>(m_pCallbackService))
{
}

VKestrixUsbDevice::~VKestrixUsbDevice() = default;

bool VKestrixUsbDevice::Connected(TConnectionId* o_pId, ZEL::IKestrixDeviceInfo* o_pInfo) const
{
    if (o_pId != nullptr)
        o_pId->Clear();
    // This copy keeps the connection alive after the lock is released, so its id and state are
    // read without m_Mutex held.
    std::shared_ptr<Detail::VDeviceConnectionUsb> pConnection;
    {
        TLock lock(m_Mutex);
        if (!m_pConnection)
            return false;
        pConnection = m_pConnection;
        if (o_pInfo != nullptr)
            *o_pInfo = m_DeviceInfo;
    }
    if (o_pId != nullptr)
        *o_pId = pConnection->ConnectionId();
    // A stored connection may already have closed, so both outputs can be filled while the result
    // is false.
    return pConnection->State() == Detail::EConnectionState::ERunning;
}

TUInt64 VKestrixUsbDevice::DeviceAddress() const
{
    TLock lock(m_Mutex);
    return m_DeviceInfo.m_DeviceAddress;
}

std::string VKestrixUsbDevice::SerialNumberString() const
{
    TLock lock(m_Mutex);
    return m_DeviceInfo.m_SerialNumber;
}

TInt32 VKestrixUsbDevice::AssemblySerialNumber() const
{
    TLock lock(m_Mutex);
    return m_DeviceInfo.m_AssemblySerialNumber;
}

TInt32 VKestrixUsbDevice::BoardSerialNumber() const
{
    TLock lock(m_Mutex);
    return m_DeviceInfo.m_BoardSerialNumber;
}

TInt32 VKestrixUsbDevice::HardwareRevision() const
{
    TLock lock(m_Mutex);
    return m_DeviceInfo.m_HardwareRevision;
}

// Comes from the last firmware text that could be parsed, so it can lag behind
// FirmwareVersionString() when a newer text could not.
ZEL::IKestrixFirmwareVersion VKestrixUsbDevice::FirmwareVersion() const
{
    TLock lock(m_Mutex);
    return m_FirmwareVersion;
}

std::string VKestrixUsbDevice::FirmwareVersionString() const
{
    TLock lock(m_Mutex);
    return m_DeviceInfo.m_FirmwareVersion;
}

ZEL::IKestrixBluetoothInfo VKestrixUsbDevice::BluetoothInfo() const
{
    TLock lock(m_Mutex);
    return m_BluetoothInfo;
}

// Gives the commands below their own share of the connection, so they send without holding
// m_Mutex. Null until the first SetConnection; closing a connection does not reset it.
std::shared_ptr<Detail::VDeviceConnectionUsb> VKestrixUsbDevice::CurrentConnection() const
{
    TLock lock(m_Mutex);
    return m_pConnection;
}

void VKestrixUsbDevice::DeviceStatus(TReplyCompletion<ZEL::IKestrixDeviceStatus> const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalDeviceStatusCommand, &MarshalDeviceStatusReply, i_rCompletion,
                m_pCallbackService);
}

// Leaves the stored Bluetooth state alone; that follows when the sensor reports its status.
void VKestrixUsbDevice::BluetoothEnable(bool i_bEnable, TCompletion const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalBluetoothEnableCommand, &MarshalBluetoothEnableReply, i_rCompletion,
                m_pCallbackService, i_bEnable);
}

void VKestrixUsbDevice::SetSessionTag(ZEL::IKestrixUuid const& i_rSessionId, std::string_view i_Tag,
                                      TCompletion const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalSetSessionTagCommand, &MarshalSetSessionTagReply, i_rCompletion,
                m_pCallbackService, i_rSessionId, i_Tag);
}

void VKestrixUsbDevice::SessionTag(ZEL::IKestrixUuid const& i_rSessionId,
                                   TReplyCompletion<std::string> const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalGetSessionTagCommand, &MarshalGetSessionTagReply, i_rCompletion,
                m_pCallbackService, i_rSessionId);
}

void VKestrixUsbDevice::FindSessionRecordRange(
    ZEL::IKestrixUuid const& i_rSessionId, ZEL::ITick<16000000> i_Start, ZEL::ITick<16000000> i_End,
    TReplyCompletion<ZEL::IKestrixSessionRecordRangeReply> const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalFindSessionRecordCommand, &MarshalFindSessionRecordReply, i_rCompletion,
                m_pCallbackService, i_rSessionId, i_Start, i_End);
}

void VKestrixUsbDevice::FindLegacySessionRecordRange(
    ZEL::IKestrixUuid const& i_rSessionId, TInt64 i_Start, TInt64 i_End,
    TReplyCompletion<ZEL::IKestrixSessionRecordRangeReply> const& i_rCompletion)
{
    // Differs from FindSessionRecordRange in the command alone: the same reader handles both
    // replies, so a change to it affects both.
    SendCommand(CurrentConnection(), &MarshalLegacyFindSessionRecordCommand, &MarshalFindSessionRecordReply,
                i_rCompletion, m_pCallbackService, i_rSessionId, i_Start, i_End);
}

void VKestrixUsbDevice::FindSessionSyncRecordRange(
    ZEL::IKestrixUuid const& i_rSessionId, TInt32 i_FirstFrame, TInt32 i_EndFrame,
    TReplyCompletion<ZEL::IKestrixSessionRecordRangeReply> const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalFindSessionSyncRecordRangeCommand, &MarshalFindSessionSyncRecordRangeReply,
                i_rCompletion, m_pCallbackService, i_rSessionId, i_FirstFrame, i_EndFrame);
}

void VKestrixUsbDevice::DeleteAllSessions(TCompletion const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalDeleteAllSessionsCommand, &MarshalDeleteAllSessionsReply, i_rCompletion,
                m_pCallbackService);
}

// The stored device info keeps the earlier number even after a success; AssemblySerialNumber() can
// change when SetConnection next brings a device info.
void VKestrixUsbDevice::FactorySetAssemblySerialNumber(TUInt32 i_First, TUInt32 i_Second,
                                                       TCompletion const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalFactorySetAssemblySerialNumberCommand,
                &MarshalFactorySetAssemblySerialNumberReply, i_rCompletion, m_pCallbackService, i_First, i_Second);
}

void VKestrixUsbDevice::FactoryEnterShipMode(TUInt32 i_Value, TCompletion const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalFactoryEnterShipModeCommand, &MarshalFactoryEnterShipModeReply,
                i_rCompletion, m_pCallbackService, i_Value);
}

void VKestrixUsbDevice::FactoryReboot(TUInt32 i_Guard, ZEL::EKestrixRebootType i_Type, TCompletion const& i_rCompletion)
{
    SendCommand(CurrentConnection(), &MarshalFactoryRebootCommand, &MarshalFactoryRebootReply, i_rCompletion,
                m_pCallbackService, i_Guard, i_Type);
}

// Takes the id, the connection and the place in the queue under one lock, so transfers are queued
// in the order of their ids and SetConnection cannot swap the connection in between.
TTransferId VKestrixUsbDevice::StartTransfer(
    std::function<std::shared_ptr<Detail::ITransfer>(TConnectionId, TTransferId)> const& i_rMake,
    std::function<void()> const& i_rEndNotConnected, VPacket&& i_rPacket)
{
    TLock lock(m_Mutex);
    TTransferId const Id = ++m_TransferIdCounter;
    if (!m_pConnection)
    {
        // Posted because the lock is held here: a handler called directly would deadlock as soon
        // as it used a locking method of the device. The id is used up all the same.
        m_pCallbackService->Post(i_rEndNotConnected, nullptr);
        return Id;
    }
    m_pTransferQueue->AddTransfer(i_rMake(m_pConnection->ConnectionId(), Id), m_pConnection, std::move(i_rPacket));
    return Id;
}

TTransferId VKestrixUsbDevice::TransferSessionList(std::shared_ptr<ITransferSessionListHandler> const& i_rpHandler)
{
    // The first lambda may capture by reference because StartTransfer calls it before returning.
    // The second runs after this method has returned, so it holds its own share of the handler.
    return StartTransfer(
        [&](TConnectionId i_ConnectionId, TTransferId i_TransferId) {
            return std::make_shared<Detail::VTransferSessionList>(m_pCallbackService, i_ConnectionId, i_TransferId,
                                                                  i_rpHandler);
        },
        [i_rpHandler]() { i_rpHandler->SessionListEnd(ZEL::Result::NotConnected); },
        MarshalTransferSessionListCommand());
}

TTransferId VKestrixUsbDevice::TransferSessionPreview(
    ZEL::IKestrixUuid const& i_rSessionId, std::shared_ptr<ITransferSessionPreviewHandler> const& i_rpHandler)
{
    return StartTransfer(
        [&](TConnectionId i_ConnectionId, TTransferId i_TransferId) {
            return std::make_shared<Detail::VTransferSessionPreview>(m_pCallbackService, i_ConnectionId, i_TransferId,
                                                                     i_rpHandler, i_rSessionId);
        },
        [i_rpHandler]() { i_rpHandler->SessionPreviewEnd(ZEL::Result::NotConnected); },
        MarshalTransferSessionPreviewCommand(i_rSessionId));
}

TTransferId VKestrixUsbDevice::TransferSessionData(ZEL::IKestrixUuid const& i_rSessionId, TInt32 i_FirstRecord,
                                                   TInt32 i_EndRecord,
                                                   std::shared_ptr<ITransferSessionDataHandler> const& i_rpHandler)
{
    // The record range goes into the command alone; the transfer object gets the session id and
    // learns from the reply how many items to expect.
    return StartTransfer(
        [&](TConnectionId i_ConnectionId, TTransferId i_TransferId) {
            return std::make_shared<Detail::VTransferSessionData>(m_pCallbackService, i_ConnectionId, i_TransferId,
                                                                  i_rpHandler, i_rSessionId);
        },
        [i_rpHandler]() { i_rpHandler->SessionDataEnd(ZEL::Result::NotConnected); },
        MarshalTransferSessionDataCommand(i_rSessionId, i_FirstRecord, i_EndRecord));
}

void VKestrixUsbDevice::CancelTransfer(TTransferId i_TransferId, TCompletion const& i_rCompletion)
{
    {
        TLock lock(m_Mutex);
        if (m_pConnection)
        {
            TConnectionId const ConnectionId = m_pConnection->ConnectionId();
            // A waiting transfer's command has not been sent yet, so taking it out of the queue is
            // enough. Otherwise the sensor has to agree first, and the transfer goes on until its
            // reply.
            if (m_pTransferQueue->CancelWaitingTransfer(ConnectionId, i_TransferId))
            {
                m_pCallbackService->Post([i_rCompletion]() { i_rCompletion(ZEL::Result::Ok); }, nullptr);
                return;
            }
            // The reply handler holds the queue and not the device, so it does not depend on the
            // device still existing when the reply comes.
            m_pConnection->SendCommand(MarshalCancelTransferCommand(),
                                       std::bind(&CancelTransferHandlerWrapper, m_pTransferQueue, ConnectionId,
                                                 i_TransferId, i_rCompletion, _1));
            return;
        }
    }
    m_pCallbackService->Post([i_rCompletion]() { i_rCompletion(ZEL::Result::NotConnected); }, nullptr);
}

void CancelTransferHandlerWrapper(std::shared_ptr<Detail::VTransferQueue> const& i_rpQueue,
                                  TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                  VKestrixUsbDevice::TCompletion const& i_rCompletion,
                                  std::shared_ptr<VCommand> const& i_rpCommand)
{
    // A null command means that none came back. That counts as Failed and, like a failure from the
    // reader, leaves the transfer alone.
    ZEL::IResult const Result = i_rpCommand ? MarshalCancelTransferReply(*i_rpCommand) : ZEL::Result::Failed;
    // Stopping comes before the completion, so the queue has already been told when the caller
    // hears of the success.
    if (Result)
        i_rpQueue->StopPendingTransfer(i_ConnectionId, i_TransferId, ZEL::Result::Canceled);
    if (i_rCompletion)
        i_rCompletion(Result);
}

void VKestrixUsbDevice::SetConnection(std::shared_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
                                      ZEL::IKestrixDeviceInfo i_DeviceInfo)
{
    // Held to the end, so a locking caller sees the identity and the connection change as one
    // step. The callbacks added below lock m_Mutex themselves, so they must run as posted jobs and
    // not inside this call.
    TLock lock(m_Mutex);
    // Going on with the same connection would subscribe to its packets twice and announce it
    // again.
    if (i_rpConnection == m_pConnection)
        return;
    // Must run before m_pConnection changes, because LoseConnection reads the old id from it. A
    // connection already reported by ClearConnection is skipped, so its loss is not announced
    // twice.
    if (m_pConnection && !m_bConnectionLost)
        LoseConnection();

    bool bVersionChanged = false;
    // A text that cannot be parsed leaves the stored version as it was. The text is compared
    // separately, so an unreadable one that differs from the stored text still counts as a
    // firmware change.
    if (std::optional<ZEL::IKestrixFirmwareVersion> const Version =
            ZEL::KestrixFirmwareVersionFromString(i_DeviceInfo.m_FirmwareVersion);
        Version && *Version != m_FirmwareVersion)
    {
        m_FirmwareVersion = *Version;
        bVersionChanged = true;
    }
    // Has to be compared before the move below overwrites the stored text.
    bool const bTextChanged = i_DeviceInfo.m_FirmwareVersion != m_DeviceInfo.m_FirmwareVersion;
    m_DeviceInfo = std::move(i_DeviceInfo);
    std::optional<TUInt32> const Number = NumericSerialNumberFromText(m_DeviceInfo.m_SerialNumber);
    m_NumericSerialNumber = Number.value_or(0);
    // Tells a serial number that really is 0 from the 0 stored when there is none.
    m_bHasNumericSerialNumber = Number.has_value();

    TConnectionId const ConnectionId = i_rpConnection->ConnectionId();
    m_pConnection = i_rpConnection;
    // The subscriptions hold the device, the queue and the connection weakly.
    std::weak_ptr<Detail::VDeviceConnectionUsb> const pWeakConnection = i_rpConnection;
    // Subscribed before the status is requested, so a change reported while that request is under
    // way is not missed.
    i_rpConnection->NotificationPacketCallback().AddPostal(
        std::bind(&VKestrixUsbDevice::OnNotificationPacket, ZEL::WeakCallback(this), pWeakConnection, _1),
        m_pCallbackService);
    KestrixCommon::SendCommand(
        i_rpConnection, &MarshalGetBleStatusCommand, &MarshalGetBleStatusReply,
        std::bind(&VKestrixUsbDevice::OnBleInfoReply, ZEL::WeakCallback(this), pWeakConnection, _1, _2),
        m_pCallbackService);
    // The connection id is bound in, so the queue is told which connection each packet came from.
    i_rpConnection->NotificationPacketCallback().AddPostal(
        std::bind(&Detail::VTransferQueue::OnNotificationPacket, ZEL::WeakCallback(m_pTransferQueue), ConnectionId, _1),
        m_pCallbackService);
    // When B replaces a live A, listeners are given (false, A) from LoseConnection first and
    // (true, B) here.
    m_ConnectionNotification(true, ConnectionId);
    m_bConnectionLost = false;
    if (bVersionChanged || bTextChanged)
        m_FirmwareChangedNotification();
}

void VKestrixUsbDevice::ClearConnection(std::shared_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection)
{
    TLock lock(m_Mutex);
    // A close can arrive late: if B has replaced A, A no longer matches and B stays untouched. A
    // second close of the same connection stops at the flag.
    if (i_rpConnection != m_pConnection || m_bConnectionLost)
        return;
    LoseConnection();
}

// Needs a stored connection and leaves it in place, so Connected() can still give its id; the flag
// keeps SetConnection and ClearConnection from handling the same loss again.
void VKestrixUsbDevice::LoseConnection()
{
    TConnectionId const ConnectionId = m_pConnection->ConnectionId();
    m_pTransferQueue->StopAllTransfers(ConnectionId, ZEL::Result::NotConnected);
    m_ConnectionNotification(false, ConnectionId);
    m_bConnectionLost = true;
}

void VKestrixUsbDevice::OnNotificationPacket(std::weak_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
                                             std::shared_ptr<VPacket> const& i_rpPacket)
{
    // Tested before locking, since the packets of running transfers arrive here too and need
    // nothing from the device.
    if (i_rpPacket->MessageType() != EMessageType::NOTIFY_BLE_STATUS)
        return;
    TLock lock(m_Mutex);
    // Drops packets posted before the connection was replaced. Without the null test, an expired
    // weak pointer would compare equal to an empty m_pConnection.
    if (!m_pConnection || m_pConnection != i_rpConnection.lock())
        return;
    ZEL::IKestrixBluetoothInfo info;
    if (MarshalBleStatusNotify(*i_rpPacket, info))
        UpdateBluetoothInfo(info);
}

void VKestrixUsbDevice::OnBleInfoReply(std::weak_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
                                       ZEL::IResult i_Result, ZEL::IKestrixBluetoothInfo const& i_rInfo)
{
    // A failed request keeps the last known Bluetooth state.
    if (!i_Result)
        return;
    TLock lock(m_Mutex);
    if (m_pConnection && m_pConnection == i_rpConnection.lock())
        UpdateBluetoothInfo(i_rInfo);
}

void VKestrixUsbDevice::UpdateBluetoothInfo(ZEL::IKestrixBluetoothInfo const& i_rInfo)
{
    // The status reply and the notifications both end here, so the same state arriving by both
    // ways is announced once. A first report equal to the default-constructed state is not
    // announced.
    if (!(i_rInfo != m_BluetoothInfo))
        return;
    m_BluetoothInfo = i_rInfo;
    m_BluetoothChangedNotification();
}
} // namespace KestrixUsb
