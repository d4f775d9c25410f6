// IMU::ImuDevice: one sensor as download management sees it, around the
// sensor link's device object: its activity status, last reported state,
// stored sessions, and notifications built from the link's completions.
// Thread-safe: called from the request thread and the device-manager postal
// service; notifications fire with no lock held, on the thread that causes them.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"
#include "src/ImuUsbDownloader/ImuDeviceSessionItem.h"
#include "src/ImuUsbDownloader/ImuDeviceState.h"
#include "src/ImuUsbDownloader/ImuPreviewSample.h"
#include "src/ImuUsbDownloader/ImuStatus.h"
#include "src/ImuUsbDownloader/RecordingSpec.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace IMU
{
    class ImuDownloadItem;
    class ImuTransferSessionDataHandler;
    struct ImuSessionData;

    class ImuDevice : public std::enable_shared_from_this<ImuDevice>
    {
    public:
        using UsbDevicePtr = std::shared_ptr<KestrixUsb::VKestrixUsbDevice>;
        using StateChangedSignature = void(ImuDeviceState);
        using ConnectionChangedSignature = void(bool);
        using SessionListSignature = void(ZEL::IResult);
        using SessionTagSignature = void(ZEL::IResult, ZEL::IKestrixUuid, std::uint32_t);
        using PreviewProgressSignature = void(ZEL::IKestrixUuid, std::uint32_t, float);
        using PreviewSignature = void(ZEL::IResult, ZEL::IKestrixUuid, std::uint32_t,
                                      std::shared_ptr<std::vector<ImuPreviewSample>>);
        using Completion = std::function<void(ZEL::IResult)>;
        using TransferEndedSignature = void(std::uint32_t);
        using ItemPtr = std::shared_ptr<ImuDownloadItem>;
        using DataHandlerPtr = std::shared_ptr<ImuTransferSessionDataHandler>;

        // The device object of a sensor, subscribed (weakly) to the link
        // device's connection notification. The only way to make one.
        static std::shared_ptr<ImuDevice> Create(UsbDevicePtr i_pUsbDevice);

        ImuDevice(ImuDevice const&) = delete;
        ImuDevice& operator=(ImuDevice const&) = delete;
        ~ImuDevice();

        // Makes the link device the current one. The same device again
        // changes nothing; another one drops the subscription to the earlier
        // device and subscribes (weakly) to the new one, so each link device
        // is followed by exactly one subscription.
        void SetUsbDevice(UsbDevicePtr i_pUsbDevice);
        // The link device's connection notification: passes the connected
        // flag on through ConnectionStatusChangedCallback.
        void OnConnectionCallback(bool i_bConnected, KestrixUsb::TConnectionId i_ConnectionId);

        // The link device's serial number; 0 without one.
        std::uint32_t SerialNumber() const;
        // True when the link device has a running connection.
        bool IsConnected() const;
        // The firmware text and Bluetooth address while connected; empty and 0 otherwise.
        std::string FirmwareRevisionString() const;
        std::uint64_t DeviceAddress() const;

        ImuStatus GetStatus() const;
        // Stores the status; notifies nobody.
        void SetStatus(ImuStatus i_Status);

        // Asks the sensor for its status; the answer arrives in StatusAvailable
        // on the link device's callback service. With i_bClear the stored
        // state is forgotten first, so the answer is reported even when unchanged.
        void RetrieveDeviceState(bool i_bClear);
        // A status answer: a failure changes nothing; a success is stored and,
        // when the state changed, DeviceStateChangedCallback fires with a copy.
        void StatusAvailable(ZEL::IResult i_Result, ZEL::IKestrixDeviceStatus const& i_rStatus);
        // A copy of the last known state.
        ImuDeviceState DeviceState() const;

        // A copy of the stored sessions in the order of the sensor's list.
        std::vector<ImuDeviceSessionItem> GetDeviceItems() const;
        // Replaces the stored sessions (as a received session list does).
        void SetDeviceItems(std::vector<ImuDeviceSessionItem> i_Items);
        // The position of the stored session with that uuid in the sensor's
        // list, or none when the sensor does not hold it; the text form takes
        // the uuid's text exactly as the session list writes it.
        std::optional<std::size_t> SessionIndex(ZEL::IKestrixUuid const& i_rUuid) const;
        std::optional<std::size_t> SessionIndex(std::string const& i_rUuid) const;
        // The description of the stored session with that uuid (the default
        // description when there is none); the serial number text falls back
        // to the decimal serial without a link device.
        RecordingSpec CreateRecordingSpec(ZEL::IKestrixUuid const& i_rUuid, std::uint32_t i_Serial) const;
        // The same for a uuid text; a text that is no uuid gives the default description.
        RecordingSpec CreateRecordingSpec(std::string const& i_rUuid, std::uint32_t i_Serial) const;

        // Starts a session-list transfer; its end arrives in UsbSessionInfoAvailable.
        // Without a link device SessionListAvailableCallback fires NotConnected at once.
        void ReadSessionList();
        // A session list's end: without a list reply SessionListAvailableCallback
        // fires Failed and the stored sessions stay; otherwise they are replaced
        // (tags empty), the maximum session count stored, and
        // SessionListAvailableCallback fires Ok, then DeviceStateChangedCallback
        // (when a status is known).
        void UsbSessionInfoAvailable(std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpHandler);
        // Asks the sensor for each stored session's tag; each answer arrives in
        // OnSessionTag. Not connected with stored sessions: SessionTagReadCallback
        // fires NotConnected once, for the first session.
        void ReadSessionTags();
        // A tag answer: Ok stores the tag on the session; SessionTagReadCallback fires in every case.
        void OnSessionTag(ZEL::IResult i_Result, std::string const& i_rTag, ZEL::IKestrixUuid const& i_rUuid);

        // Deletes every stored session on the sensor; a success also empties the
        // stored sessions before the completion runs (on the link's callback service).
        void DeleteAll(Completion const& i_rCompletion);
        // Restarts the sensor into its application / its bootloader; not
        // connected: the completion runs at once with NotConnected.
        void Reboot(Completion const& i_rCompletion);
        void EnterBootloader(Completion const& i_rCompletion);

        // Downloads (ImuDeviceDownload.cpp). The device runs one item at a
        // time: its transfer slot is taken from the claim in Download to the
        // end of the item's transfer, through the record-range look-up.
        //
        // Claims the device for the item (the item's status checked, status
        // Active, slot taken, all under the lock), makes the item Active, then looks its record range
        // up (an item with a time range whose range is not known yet) or
        // starts its transfer, resuming after the last record received. Ok;
        // AlreadyInProgress when the slot is taken; NotAvailable when the
        // status is not Idle; NotPermitted for an item that ended or runs.
        ZEL::IResult Download(ItemPtr const& i_rpItem);
        // Stops the item's look-up or transfer when it is the one running;
        // the item keeps the status it was given (Cancelled). Otherwise nothing.
        void CancelDownload(ItemPtr const& i_rpItem);
        // Asks the sensor to stop the running transfer; the completion gets
        // the link's answer, or FileNotOpen at once when no transfer runs.
        // The item then ends Failure (a cancel without a reason).
        void CancelTransfer(Completion const& i_rCompletion);
        // True while an item holds the transfer slot.
        bool IsDownloading() const;
        // Fired with the serial once an item's look-up or transfer ended and
        // the slot is free again (whatever the item's status), on the link
        // device's callback service.
        ZEL::IMultiCallbackPostal<TransferEndedSignature>& TransferEndedCallback() { return m_TransferEnded; }

        // Starts the preview of a stored session and sets the status to
        // Preview; while a download runs the download is paused first (status
        // Pausing; the item ends Paused) and the preview starts when its
        // transfer has ended; the cache file is "<uuid text>-<serial>.preview.bin" in
        // i_rCacheDirectory. Progress fires PreviewProgressCallback (the
        // fraction of the announced records received, 0 while none are
        // announced); the end deletes the cache file and fires
        // PreviewAvailableCallback once: Ok with the samples thinned to at most
        // about a thousand (none for an empty or unreadable cache), or the
        // failure with none. Both on the link device's callback service;
        // without a link device the end fires NotConnected at once.
        void GetPreviewData(ZEL::IKestrixUuid const& i_rUuid, boost::filesystem::path const& i_rCacheDirectory);
        void OnPreviewProgress(std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler);
        void OnPreviewComplete(std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler);

        // Notifications; each calls a plain subscription on the notifying
        // thread and a postal one on its postal service.
        ZEL::IMultiCallbackPostal<StateChangedSignature>& DeviceStateChangedCallback() { return m_StateChanged; }
        ZEL::IMultiCallbackPostal<ConnectionChangedSignature>& ConnectionStatusChangedCallback()
        {
            return m_ConnectionChanged;
        }
        ZEL::IMultiCallbackPostal<SessionListSignature>& SessionListAvailableCallback() { return m_SessionListAvailable; }
        ZEL::IMultiCallbackPostal<SessionTagSignature>& SessionTagReadCallback() { return m_SessionTagRead; }
        ZEL::IMultiCallbackPostal<PreviewProgressSignature>& PreviewProgressCallback() { return m_PreviewProgress; }
        ZEL::IMultiCallbackPostal<PreviewSignature>& PreviewAvailableCallback() { return m_PreviewAvailable; }

    private:
        explicit ImuDevice(UsbDevicePtr i_pUsbDevice);

        // Why the running item is being stopped.
        enum class StopReason
        {
            None,
            Pause,  // for a preview: the item ends Paused
            Cancel, // the item was cancelled: it stays Cancelled
        };

        UsbDevicePtr UsbDevice() const;
        void LookUpRecordRange(UsbDevicePtr const& i_pUsbDevice, ItemPtr const& i_pItem);
        void OnRecordRange(ItemPtr const& i_pItem, ZEL::IResult i_Result,
                           ZEL::IKestrixSessionRecordRangeReply const& i_rReply);
        void SessionDataTransfer(ItemPtr const& i_pItem);
        void SessionDataTransferItem(DataHandlerPtr const& i_pHandler, std::shared_ptr<ImuSessionData> const& i_pData);
        void SessionDataTransferComplete(DataHandlerPtr const& i_pHandler);
        // Looks the item's record range up, or starts its transfer once the range is known.
        void StartItemTransfer(UsbDevicePtr const& i_pUsbDevice, ItemPtr const& i_pItem);
        // The end of the item's look-up or transfer (i_TransferId; invalid for a look-up). A transient link failure
        // while the sensor stays resumes the item at once, as ImuDownloadItem::ResumeAfterLinkFailure decides: it
        // keeps the slot, and the transfer the host gave up is stopped on the sensor first. Otherwise frees the
        // slot, sets the device status, then the item's, starts a pending preview and fires TransferEndedCallback.
        void EndTransfer(ItemPtr const& i_pItem, ZEL::IResult i_Result, KestrixUsb::TTransferId i_TransferId);
        // While a download runs: sets Pausing, keeps the preview to start
        // when the transfer has ended and stops the transfer; true then.
        // Otherwise sets Preview (the caller starts the preview); false. The
        // test and either change are one critical section.
        bool ClaimForPreview(UsbDevicePtr const& i_pUsbDevice, ZEL::IKestrixUuid const& i_rUuid,
                             boost::filesystem::path const& i_rCacheDirectory);
        std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> MakePreviewHandler(
            UsbDevicePtr const& i_pUsbDevice, ZEL::IKestrixUuid const& i_rUuid,
            boost::filesystem::path const& i_rCacheDirectory, bool i_bStart);
        void RebootInto(ZEL::EKestrixRebootType i_Type, Completion const& i_rCompletion);

        ImuDeviceState m_DeviceState;
        UsbDevicePtr m_pUsbDevice;
        // The registration on m_pUsbDevice's connection notification.
        void* m_pConnectionSubscription = nullptr;
        ImuStatus m_Status = ImuStatus::Idle;
        mutable std::recursive_mutex m_Mutex;
        NotificationSystem::VMultiCallbackPostal<StateChangedSignature> m_StateChanged{nullptr};
        NotificationSystem::VMultiCallbackPostal<ConnectionChangedSignature> m_ConnectionChanged{nullptr};
        std::vector<ImuDeviceSessionItem> m_SessionItems;
        NotificationSystem::VMultiCallbackPostal<SessionListSignature> m_SessionListAvailable{nullptr};
        NotificationSystem::VMultiCallbackPostal<SessionTagSignature> m_SessionTagRead{nullptr};
        NotificationSystem::VMultiCallbackPostal<PreviewProgressSignature> m_PreviewProgress{nullptr};
        NotificationSystem::VMultiCallbackPostal<PreviewSignature> m_PreviewAvailable{nullptr};
        // The download slot; guarded by m_Mutex.
        ItemPtr m_pTransferItem;
        DataHandlerPtr m_pTransferSessionDataHandler;
        StopReason m_StopReason = StopReason::None;
        // A preview waiting for the paused download's transfer to end.
        std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> m_pPendingPreviewHandler;
        NotificationSystem::VMultiCallbackPostal<TransferEndedSignature> m_TransferEnded{nullptr};
    };
}
