// KestrixUsb::VKestrixUsbDevice: one sensor as the rest of the system sees it, for the whole run and across any
// number of USB connections: its identity, its commands, its transfers and the notifications of its connection,
// firmware and Bluetooth state. Every operation returns at once; results arrive on the callback service.
// Thread-safe; SetConnection and ClearConnection are the device manager's, on the callback service.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixBluetoothInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixFirmwareVersion.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionPreviewHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KestrixUsb
{
namespace Detail
{
class VDeviceConnectionUsb;
class VTransferQueue;
class ITransfer;
} // namespace Detail

class VKestrixUsbDevice : public ZEL::VShared
{
public:
    using TCompletion = std::function<void(ZEL::IResult)>;
    template <class Reply>
    using TReplyCompletion = std::function<void(ZEL::IResult, Reply)>;
    using TConnectionSignature = void(bool, TConnectionId);
    using TChangeSignature = void();

    explicit VKestrixUsbDevice(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService);
    VKestrixUsbDevice(VKestrixUsbDevice const&) = delete;
    VKestrixUsbDevice& operator=(VKestrixUsbDevice const&) = delete;
    ~VKestrixUsbDevice() override;

    // Identity and state; each copy is taken under the device's lock.
    std::shared_ptr<ZEL::IAsioPostalService> CallbackService() const { return m_pCallbackService; }
    // True when the current connection runs. o_pId (cleared first) and o_pInfo, each optional, receive the id of
    // the current connection, live or closed, and the stored device info; untouched without a connection.
    bool Connected(TConnectionId* o_pId, ZEL::IKestrixDeviceInfo* o_pInfo) const;
    TUInt64 DeviceAddress() const;
    std::string SerialNumberString() const;
    // The decimal digits of the serial number text read as one number; 0 when the text has no digits or they do
    // not fit 32 bits (HasNumericSerialNumber() is then false: such a number names no sensor). No lock.
    TUInt32 NumericSerialNumber() const { return m_NumericSerialNumber.load(); }
    bool HasNumericSerialNumber() const { return m_bHasNumericSerialNumber.load(); }
    TInt32 AssemblySerialNumber() const;
    TInt32 BoardSerialNumber() const;
    TInt32 HardwareRevision() const;
    ZEL::IKestrixFirmwareVersion FirmwareVersion() const;
    std::string FirmwareVersionString() const;
    ZEL::IKestrixBluetoothInfo BluetoothInfo() const;

    // (false, id) when a live connection is replaced or closed, (true, id) when one is set; by default called on
    // the callback service.
    ZEL::IMultiCallbackPostal<TConnectionSignature>& ConnectionCallback() const { return m_ConnectionNotification; }
    // After a connection is set whose firmware text or version differs from the stored one. No default postal
    // service: a registration through Add runs under the device's lock and must not call the device.
    ZEL::IMultiCallbackPostal<TChangeSignature>& FirmwareVersionChangedCallback() const
    {
        return m_FirmwareChangedNotification;
    }
    // When the sensor reports another Bluetooth state; by default called on the callback service.
    ZEL::IMultiCallbackPostal<TChangeSignature>& BluetoothInfoChangedCallback() const
    {
        return m_BluetoothChangedNotification;
    }

    // Commands. Each completion runs once, on the callback service: with the reader's result and record, Failed
    // when no command came back, or NotConnected and a default record when the device never had a connection
    // (a closed connection answers ShuttingDown).
    void DeviceStatus(TReplyCompletion<ZEL::IKestrixDeviceStatus> const& i_rCompletion);
    void BluetoothEnable(bool i_bEnable, TCompletion const& i_rCompletion);
    void SetSessionTag(ZEL::IKestrixUuid const& i_rSessionId, std::string_view i_Tag, TCompletion const& i_rCompletion);
    void SessionTag(ZEL::IKestrixUuid const& i_rSessionId, TReplyCompletion<std::string> const& i_rCompletion);
    void FindSessionRecordRange(ZEL::IKestrixUuid const& i_rSessionId, ZEL::ITick<16000000> i_Start,
                                ZEL::ITick<16000000> i_End,
                                TReplyCompletion<ZEL::IKestrixSessionRecordRangeReply> const& i_rCompletion);
    // For sessions of the older firmware: start and end in microseconds.
    void FindLegacySessionRecordRange(ZEL::IKestrixUuid const& i_rSessionId, TInt64 i_Start, TInt64 i_End,
                                      TReplyCompletion<ZEL::IKestrixSessionRecordRangeReply> const& i_rCompletion);
    void FindSessionSyncRecordRange(ZEL::IKestrixUuid const& i_rSessionId, TInt32 i_FirstFrame, TInt32 i_EndFrame,
                                    TReplyCompletion<ZEL::IKestrixSessionRecordRangeReply> const& i_rCompletion);
    void DeleteAllSessions(TCompletion const& i_rCompletion);
    void FactorySetAssemblySerialNumber(TUInt32 i_First, TUInt32 i_Second, TCompletion const& i_rCompletion);
    void FactoryEnterShipMode(TUInt32 i_Value, TCompletion const& i_rCompletion);
    // i_Guard is the protocol's fixed guard value, passed unchanged.
    void FactoryReboot(TUInt32 i_Guard, ZEL::EKestrixRebootType i_Type, TCompletion const& i_rCompletion);

    // Transfers: each returns its new transfer id at once (1 for a device's first). The handler's calls follow
    // on the callback service (ITransferSessionDataHandler.h); without a connection only its end call, with
    // NotConnected. A transfer's command is sent when the transfers started before it on this device have ended.
    TTransferId TransferSessionList(std::shared_ptr<ITransferSessionListHandler> const& i_rpHandler);
    TTransferId TransferSessionPreview(ZEL::IKestrixUuid const& i_rSessionId,
                                       std::shared_ptr<ITransferSessionPreviewHandler> const& i_rpHandler);
    TTransferId TransferSessionData(ZEL::IKestrixUuid const& i_rSessionId, TInt32 i_FirstRecord, TInt32 i_EndRecord,
                                    std::shared_ptr<ITransferSessionDataHandler> const& i_rpHandler);

    // Cancels the transfer. While it waits behind another transfer it ends at once with Canceled and the
    // completion gets Ok. Otherwise CANCEL_TRANSFER is sent; on the sensor's success the transfer, if it is the
    // active one, ends with Canceled; the completion gets the reply's result (NotConnected without a connection).
    void CancelTransfer(TTransferId i_TransferId, TCompletion const& i_rCompletion);

    // The device manager's, on the callback service. The connection that has just answered GET_DEVICE_INFO,
    // and that answer: it becomes the current connection (a live one it replaces is reported lost first).
    void SetConnection(std::shared_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
                       ZEL::IKestrixDeviceInfo i_DeviceInfo);
    // The connection that has closed; ignored unless it is the current one.
    void ClearConnection(std::shared_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection);

private:
    std::shared_ptr<Detail::VDeviceConnectionUsb> CurrentConnection() const;
    TTransferId StartTransfer(
        std::function<std::shared_ptr<Detail::ITransfer>(TConnectionId, TTransferId)> const& i_rMake,
        std::function<void()> const& i_rEndNotConnected, KestrixCommon::VPacket&& i_rPacket);
    // With m_Mutex held: stops the current connection's transfers and reports it lost.
    void LoseConnection();
    void OnNotificationPacket(std::weak_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
                              std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket);
    void OnBleInfoReply(std::weak_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection, ZEL::IResult i_Result,
                        ZEL::IKestrixBluetoothInfo const& i_rInfo);
    // With m_Mutex held: stores the state and notifies when it differs.
    void UpdateBluetoothInfo(ZEL::IKestrixBluetoothInfo const& i_rInfo);

    mutable boost::mutex m_Mutex;
    std::shared_ptr<ZEL::IAsioPostalService> const m_pCallbackService;
    std::shared_ptr<Detail::VDeviceConnectionUsb> m_pConnection;
    ZEL::IKestrixFirmwareVersion m_FirmwareVersion;
    ZEL::IKestrixDeviceInfo m_DeviceInfo;
    std::atomic<TUInt32> m_NumericSerialNumber{0};
    std::atomic<bool> m_bHasNumericSerialNumber{false};
    mutable NotificationSystem::VMultiCallbackPostal<TChangeSignature> m_FirmwareChangedNotification;
    bool m_bConnectionLost = true;
    mutable NotificationSystem::VMultiCallbackPostal<TConnectionSignature> m_ConnectionNotification;
    ZEL::IKestrixBluetoothInfo m_BluetoothInfo;
    mutable NotificationSystem::VMultiCallbackPostal<TChangeSignature> m_BluetoothChangedNotification;
    std::shared_ptr<Detail::VTransferQueue> const m_pTransferQueue;
    TTransferId m_TransferIdCounter;
};

// The completion of CancelTransfer's command (the callback service): on the sensor's success stops the transfer
// if it is the queue's active one, then calls the caller's completion with the reply's result.
void CancelTransferHandlerWrapper(std::shared_ptr<Detail::VTransferQueue> const& i_rpQueue,
                                  TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                  VKestrixUsbDevice::TCompletion const& i_rCompletion,
                                  std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand);

// The decimal digits of a serial number text read as one number, or none when the text has no digits or they do
// not fit 32 bits (see VKestrixUsbDevice::NumericSerialNumber).
std::optional<TUInt32> NumericSerialNumberFromText(std::string_view i_Text);
} // namespace KestrixUsb
