/*
 * Keeps a host-side picture of one sensor (link device pointer, status, last state, session list)
 * behind one recursive mutex, and turns asynchronous link requests into updates of it. A request
 * copies the link device pointer under the lock, releases the lock and then calls the link. Its
 * completion holds a weak pointer back, changes the stored data under the lock and fires a
 * notification from a copy after unlocking. The session list has to be filled first, by
 * ReadSessionList or SetDeviceItems, because tag reading, index look-up and recording specs work
 * from the stored list and do not ask the sensor for it.
 */
#include "src/ImuUsbDownloader/ImuDevice.h"

#include "Core/DebugServices/Assert.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "HardwareSupport/Olvarin/KestrixCommon/FactoryRebootGuard.h"
#include "src/ImuUsbDownloader/PreviewThinning.h"

#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace IMU
{
    std::shared_ptr<ImuDevice> ImuDevice::Create(UsbDevicePtr i_pUsbDevice)
    {
        // The constructor is private, so std::make_shared cannot reach it. The object starts
        // without a link device because SetUsbDevice needs shared_from_this, which works once a
        // shared_ptr owns the object. A null argument leaves a valid object with no link device.
        std::shared_ptr<ImuDevice> pDevice(new ImuDevice(nullptr));
        pDevice->SetUsbDevice(std::move(i_pUsbDevice));
        return pDevice;
    }

    ImuDevice::ImuDevice(UsbDevicePtr i_pUsbDevice) : m_pUsbDevice(std::move(i_pUsbDevice))
    {
    }

    ImuDevice::~ImuDevice()
    {
        // The link device is shared and may outlive this object, so the registration is taken back
        // here. No lock is needed, since the last owner is gone.
        if (m_pUsbDevice && m_pConnectionSubscription != nullptr)
        {
            m_pUsbDevice->ConnectionCallback().Remove(m_pConnectionSubscription);
        }
    }

    void ImuDevice::SetUsbDevice(UsbDevicePtr i_pUsbDevice)
    {
        // Declared outside the locked block so that, if this is the last reference, the earlier
        // link device is destroyed after the mutex is released.
        UsbDevicePtr pOld;
        void* pOldSubscription = nullptr;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            // Null is ignored, so a link device once set can be replaced but not cleared. The same
            // device passes through when it has no subscription yet.
            if (!i_pUsbDevice || (i_pUsbDevice == m_pUsbDevice && m_pConnectionSubscription != nullptr))
            {
                return;
            }
            // Pointer and handle change together under the lock, because a handle belongs to the
            // device that issued it. Until the new subscription is stored below, the handle is
            // null.
            pOld = std::exchange(m_pUsbDevice, i_pUsbDevice);
            pOldSubscription = std::exchange(m_pConnectionSubscription, nullptr);
        }
        if (pOld && pOldSubscription != nullptr)
        {
            pOld->ConnectionCallback().Remove(pOldSubscription);
        }
        // Subscribing happens without m_Mutex held. AddPostal is given the link device's own
        // callback service, so OnConnectionCallback runs there and not on the caller's thread.
        // shared_from_this throws when no shared_ptr owns the object, so this method must not be
        // called from the constructor.
        void* const pSubscription = i_pUsbDevice->ConnectionCallback().AddPostal(
            std::bind(&ImuDevice::OnConnectionCallback, ZEL::WeakCallback(shared_from_this()), std::placeholders::_1,
                      std::placeholders::_2),
            i_pUsbDevice->CallbackService());
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        m_pConnectionSubscription = pSubscription;
    }

    void ImuDevice::OnConnectionCallback(bool i_bConnected, KestrixUsb::TConnectionId)
    {
        m_ConnectionChanged(i_bConnected);
    }

    ImuDevice::UsbDevicePtr ImuDevice::UsbDevice() const
    {
        // The returned copy keeps the link device alive for the caller even if SetUsbDevice swaps
        // it meanwhile. Methods take one such copy and use it throughout, so their test and their
        // call concern the same device.
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        return m_pUsbDevice;
    }

    std::uint32_t ImuDevice::SerialNumber() const
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        // Needs a link device but no running connection, unlike the firmware text and the device
        // address below.
        return pUsbDevice ? pUsbDevice->NumericSerialNumber() : 0;
    }

    bool ImuDevice::IsConnected() const
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        return pUsbDevice && pUsbDevice->Connected(nullptr, nullptr);
    }

    std::string ImuDevice::FirmwareRevisionString() const
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        return pUsbDevice && pUsbDevice->Connected(nullptr, nullptr) ? pUsbDevice->FirmwareVersionString()
                                                                     : std::string();
    }

    std::uint64_t ImuDevice::DeviceAddress() const
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        return pUsbDevice && pUsbDevice->Connected(nullptr, nullptr) ? pUsbDevice->DeviceAddress() : 0;
    }

    ImuStatus ImuDevice::GetStatus() const
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        return m_Status;
    }

    void ImuDevice::SetStatus(ImuStatus i_Status)
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        m_Status = i_Status;
    }

    void ImuDevice::RetrieveDeviceState(bool i_bClear)
    {
        UsbDevicePtr pUsbDevice;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            if (i_bClear)
            {
                // Happens even without a link device: the state is then forgotten, no request goes
                // out and no notification fires.
                m_DeviceState.Clear();
            }
            pUsbDevice = m_pUsbDevice;
        }
        if (!pUsbDevice)
        {
            return;
        }
        // A weak pointer, so that an outstanding request does not keep this object alive; an
        // answer that comes after its destruction is dropped.
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        pUsbDevice->DeviceStatus([pWeakThis](ZEL::IResult i_Result, ZEL::IKestrixDeviceStatus const& i_rStatus) {
            if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
            {
                pThis->StatusAvailable(i_Result, i_rStatus);
            }
        });
    }

    void ImuDevice::StatusAvailable(ZEL::IResult i_Result, ZEL::IKestrixDeviceStatus const& i_rStatus)
    {
        if (!i_Result)
        {
            return;
        }
        ImuDeviceState State;
        bool bChanged = false;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            // The update and the copy share one critical section, so listeners get the state this
            // answer produced and not one a later answer has already changed.
            bChanged = m_DeviceState.UpdateCurrentState(i_rStatus);
            State = m_DeviceState;
        }
        if (bChanged && State.IsValid())
        {
            m_StateChanged(State);
        }
    }

    ImuDeviceState ImuDevice::DeviceState() const
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        return m_DeviceState;
    }

    std::vector<ImuDeviceSessionItem> ImuDevice::GetDeviceItems() const
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        return m_SessionItems;
    }

    void ImuDevice::SetDeviceItems(std::vector<ImuDeviceSessionItem> i_Items)
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        m_SessionItems = std::move(i_Items);
    }

    // A linear search in which the first match wins. The index is valid for the current list only:
    // a new session list, SetDeviceItems or a successful DeleteAll can make it stale.
    std::optional<std::size_t> ImuDevice::SessionIndex(ZEL::IKestrixUuid const& i_rUuid) const
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        for (std::size_t Index = 0; Index < m_SessionItems.size(); ++Index)
        {
            if (m_SessionItems[Index].m_SessionInfo.m_SessionId == i_rUuid)
            {
                return Index;
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> ImuDevice::SessionIndex(std::string const& i_rUuid) const
    {
        // Only the text the session list itself writes names a stored session: another letter case is another session.
        std::optional<ZEL::IKestrixUuid> const Uuid = ZEL::TryKestrixUuidFromString(i_rUuid);
        // Parsing and then formatting back compares the input with the one spelling the formatter
        // writes, so any other spelling the parser might accept yields no index.
        if (!Uuid || ZEL::KestrixUuidToString(*Uuid) != i_rUuid)
        {
            return std::nullopt;
        }
        return SessionIndex(*Uuid);
    }

    RecordingSpec ImuDevice::CreateRecordingSpec(ZEL::IKestrixUuid const& i_rUuid, std::uint32_t i_Serial) const
    {
        // The loop runs on a copy without the lock, so the index and all session fields in the
        // result come from one and the same list.
        std::vector<ImuDeviceSessionItem> const Items = GetDeviceItems();
        UsbDevicePtr const pUsbDevice = UsbDevice();
        ASSERT_WARN(pUsbDevice);
        for (std::size_t Index = 0; Index < Items.size(); ++Index)
        {
            ImuDeviceSessionItem const& rItem = Items[Index];
            if (rItem.m_SessionInfo.m_SessionId != i_rUuid)
            {
                continue;
            }
            RecordingSpec Spec;
            // The zero-based position in the list, so the third stored session gets 2.
            Spec.m_RecordingIndex = static_cast<std::int32_t>(Index);
            Spec.m_SerialNumber = i_Serial;
            // The number comes from the caller, the text from the link device. Without a link
            // device, a serial of 1234 gives the text "1234".
            Spec.m_SerialNumberString = pUsbDevice ? pUsbDevice->SerialNumberString() : std::to_string(i_Serial);
            Spec.m_StorageMode = rItem.m_StorageMode;
            Spec.m_Uuid = ZEL::KestrixUuidToString(i_rUuid);
            Spec.m_StartMicrosecs = rItem.StartMicrosecs();
            Spec.m_EndMicrosecs = rItem.EndMicrosecs();
            Spec.m_RecordCount = rItem.m_SessionInfo.m_RecordCount;
            Spec.m_SessionValue = rItem.m_SessionInfo.m_TrailingValue;
            Spec.m_Tag = rItem.m_Tag;
            Spec.m_TimeFormat = rItem.m_SessionInfo.m_TimeFormat;
            return Spec;
        }
        return RecordingSpec();
    }

    RecordingSpec ImuDevice::CreateRecordingSpec(std::string const& i_rUuid, std::uint32_t i_Serial) const
    {
        // There is no round-trip check here, unlike in the text form of SessionIndex: any text
        // that parses is accepted, and the result carries the formatter's spelling of it.
        std::optional<ZEL::IKestrixUuid> const Uuid = ZEL::TryKestrixUuidFromString(i_rUuid);
        return Uuid ? CreateRecordingSpec(*Uuid, i_Serial) : RecordingSpec();
    }

    void ImuDevice::ReadSessionList()
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        ASSERT_WARN(pUsbDevice);
        if (!pUsbDevice)
        {
            // Fires on the calling thread before this method returns, so a listener must be ready
            // for it during the call.
            m_SessionListAvailable(ZEL::IResult(ZEL::Result::NotConnected));
            return;
        }
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        KestrixUsb::VTransferSessionListHandler::StartTransfer(
            *pUsbDevice,
            [pWeakThis](std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpHandler) {
                if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
                {
                    pThis->UsbSessionInfoAvailable(i_rpHandler);
                }
            },
            nullptr);
    }

    void ImuDevice::UsbSessionInfoAvailable(std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpHandler)
    {
        std::int32_t SessionCount = 0;
        // The end is stored before this runs, so the wait returns at once.
        if (!i_rpHandler->TransferInfo(SessionCount, std::numeric_limits<std::uint32_t>::max()))
        {
            m_SessionListAvailable(ZEL::IResult(ZEL::Result::Failed));
            return;
        }
        std::vector<ZEL::IKestrixSessionInfo> const Infos = i_rpHandler->TransferredItems();
        std::int32_t const MaximumSessionCount = i_rpHandler->MaximumSessionCount();
        ImuDeviceState State;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            // The maximum arrives with the session list and not with a status answer, yet it is
            // kept in the same state object, which is why a list can also lead to a state
            // notification.
            m_DeviceState.SetMaximumSessionCount(MaximumSessionCount);
            State = m_DeviceState;
            m_SessionItems.clear();
            m_SessionItems.reserve(Infos.size());
            for (ZEL::IKestrixSessionInfo const& rInfo : Infos)
            {
                ImuDeviceSessionItem Item;
                Item.m_SessionInfo = rInfo;
                m_SessionItems.push_back(std::move(Item));
            }
        }
        // Sent after the list is replaced and the lock released, so a listener that calls
        // GetDeviceItems finds the new sessions. Their tags are empty until ReadSessionTags is run
        // again.
        m_SessionListAvailable(ZEL::IResult(ZEL::Result::Ok));
        if (State.IsValid())
        {
            m_StateChanged(State);
        }
    }

    void ImuDevice::ReadSessionTags()
    {
        bool const bConnected = IsConnected();
        std::vector<ImuDeviceSessionItem> const Items = GetDeviceItems();
        // With no stored sessions nothing is asked and no notification fires, connected or not, so
        // a caller must not wait for one.
        if (Items.empty())
        {
            return;
        }
        UsbDevicePtr const pUsbDevice = UsbDevice();
        if (!bConnected || !pUsbDevice)
        {
            m_SessionTagRead(ZEL::IResult(ZEL::Result::NotConnected), Items.front().m_SessionInfo.m_SessionId,
                             SerialNumber());
            return;
        }
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        for (ImuDeviceSessionItem const& rItem : Items)
        {
            // Copied because rItem refers to the local list, which may be gone when the answer
            // arrives. Each session gets its own request: three sessions mean three requests, each
            // with its own answer.
            ZEL::IKestrixUuid const Uuid = rItem.m_SessionInfo.m_SessionId;
            pUsbDevice->SessionTag(Uuid, [pWeakThis, Uuid](ZEL::IResult i_Result, std::string const& i_rTag) {
                if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
                {
                    pThis->OnSessionTag(i_Result, i_rTag, Uuid);
                }
            });
        }
    }

    void ImuDevice::OnSessionTag(ZEL::IResult i_Result, std::string const& i_rTag, ZEL::IKestrixUuid const& i_rUuid)
    {
        if (i_Result == ZEL::Result::Ok)
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            // Matched by uuid and not by index, because the list may have been replaced or emptied
            // since the request. If the session is gone the tag is dropped, but the notification
            // below still fires.
            for (ImuDeviceSessionItem& rItem : m_SessionItems)
            {
                if (rItem.m_SessionInfo.m_SessionId == i_rUuid)
                {
                    rItem.m_Tag = i_rTag;
                    break;
                }
            }
        }
        m_SessionTagRead(i_Result, i_rUuid, SerialNumber());
    }

    void ImuDevice::DeleteAll(Completion const& i_rCompletion)
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        if (!pUsbDevice)
        {
            i_rCompletion(ZEL::Result::NotConnected);
            return;
        }
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        pUsbDevice->DeleteAllSessions([pWeakThis, i_rCompletion](ZEL::IResult i_Result) {
            // A failed delete leaves the stored sessions as they are. The lock ends with this
            // block, before pThis is released and before the completion runs, so the completion
            // can call back into this object and sees the emptied list.
            if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock(); pThis && i_Result)
            {
                std::lock_guard<std::recursive_mutex> const Lock(pThis->m_Mutex);
                pThis->m_SessionItems.clear();
            }
            // Outside the test above, so the requester gets its answer even when this object no
            // longer exists.
            i_rCompletion(i_Result);
        });
    }

    void ImuDevice::Reboot(Completion const& i_rCompletion)
    {
        RebootInto(ZEL::EKestrixRebootType::EApplication, i_rCompletion);
    }

    void ImuDevice::EnterBootloader(Completion const& i_rCompletion)
    {
        RebootInto(ZEL::EKestrixRebootType::EBootloader, i_rCompletion);
    }

    void ImuDevice::RebootInto(ZEL::EKestrixRebootType i_Type, Completion const& i_rCompletion)
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        if (!pUsbDevice || !pUsbDevice->Connected(nullptr, nullptr))
        {
            i_rCompletion(ZEL::Result::NotConnected);
            return;
        }
        // The completion goes straight to the link without a weak pointer, since the answer
        // changes nothing stored here.
        pUsbDevice->FactoryReboot(KestrixCommon::s_FactoryRebootGuard, i_Type, i_rCompletion);
    }

    void ImuDevice::GetPreviewData(ZEL::IKestrixUuid const& i_rUuid, boost::filesystem::path const& i_rCacheDirectory)
    {
        UsbDevicePtr const pUsbDevice = UsbDevice();
        if (!pUsbDevice)
        {
            // An empty list and not a null pointer, so listeners can read the samples without a
            // null test.
            m_PreviewAvailable(ZEL::IResult(ZEL::Result::NotConnected), i_rUuid, SerialNumber(),
                               std::make_shared<std::vector<ImuPreviewSample>>());
            return;
        }
        // Paused for, or Preview set, in the same critical section as the test: a download launched meanwhile
        // either runs already (and is paused) or finds the device in Preview.
        if (ClaimForPreview(pUsbDevice, i_rUuid, i_rCacheDirectory))
        {
            return;
        }
        // Reached when no download had to be paused: the status is already Preview and the
        // transfer starts now. In the other case the claim has kept the preview for the end of the
        // download.
        MakePreviewHandler(pUsbDevice, i_rUuid, i_rCacheDirectory, true);
    }

    // Builds the same callbacks for both cases. With i_bStart the transfer begins at once on the
    // given device; without it the handler is only set up, to be started once the paused download
    // has ended.
    std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> ImuDevice::MakePreviewHandler(
        UsbDevicePtr const& i_pUsbDevice, ZEL::IKestrixUuid const& i_rUuid,
        boost::filesystem::path const& i_rCacheDirectory, bool i_bStart)
    {
        // The serial number in the name keeps sensors that share one cache directory from using
        // the same file.
        boost::filesystem::path const CachePath =
            i_rCacheDirectory / (ZEL::KestrixUuidToString(i_rUuid) + "-" +
                                 std::to_string(i_pUsbDevice->NumericSerialNumber()) + ".preview.bin");
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        auto Completion = [pWeakThis](std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler) {
            if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
            {
                pThis->OnPreviewComplete(i_rpHandler);
                return;
            }
            // With the device gone OnPreviewComplete cannot run, so the cache file is deleted here
            // or it would stay on disk.
            i_rpHandler->RemovePreviewCache();
        };
        auto Progress = [pWeakThis](std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler) {
            if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
            {
                pThis->OnPreviewProgress(i_rpHandler);
            }
        };
        if (i_bStart)
        {
            return KestrixUsb::VTransferSessionPreviewHandler::StartTransfer(*i_pUsbDevice, i_rUuid, CachePath,
                                                                            Completion, Progress);
        }
        return KestrixUsb::VTransferSessionPreviewHandler::SetupTransfer(i_rUuid, CachePath, Completion, Progress);
    }

    void ImuDevice::OnPreviewProgress(std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler)
    {
        // For example, 250 records received of 1000 announced are reported as 0.25.
        float const Fraction = TransferFraction(i_rpHandler->TransferredItemCount(), i_rpHandler->TotalItemCount());
        m_PreviewProgress(i_rpHandler->TransferSessionUuid(), SerialNumber(), Fraction);
    }

    void ImuDevice::OnPreviewComplete(std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler)
    {
        // Starts as a failure, so a preview counts as successful only if Complete stores a
        // success.
        ZEL::IResult Result = ZEL::Result::Failed;
        // The end is stored before this runs, so the wait returns at once.
        i_rpHandler->Complete(Result, std::numeric_limits<std::uint32_t>::max());
        auto const pSamples = std::make_shared<std::vector<ImuPreviewSample>>();
        std::uint32_t const Serial = SerialNumber();
        if (Result)
        {
            // Any result that tests as success is reported as plain Ok. That holds even if the
            // cache cannot be opened, and the listener then gets Ok with no samples.
            Result = ZEL::Result::Ok;
            // Lives in this block only, so the reader is destroyed before the cache file is
            // removed below; some platforms refuse to delete a file that is still open.
            KestrixUsb::VTransferCacheReader Reader = i_rpHandler->PreviewCacheReader();
            if (Reader.IsOpen())
            {
                *pSamples = ThinPreviewSamples(
                    i_rpHandler->CacheSampleCount(),
                    [&Reader](ZEL::IKestrixPreviewSample& o_rSample) { return Reader.ReadValue(o_rSample); }, Serial,
                    ZEL::KestrixUuidToString(i_rpHandler->TransferSessionUuid()));
            }
        }
        // Gone before anyone hears of the preview.
        i_rpHandler->RemovePreviewCache();
        m_PreviewAvailable(Result, i_rpHandler->TransferSessionUuid(), Serial, pSamples);
    }
}
