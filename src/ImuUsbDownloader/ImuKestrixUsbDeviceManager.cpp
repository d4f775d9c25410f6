/*
 * Turns the base manager's device-added notification into one announcement per sensor number. Each
 * pass walks the devices the base manager lists, drops those seen before, and finds the rest
 * either announced, without a usable number, or with a number already taken. The map of announced
 * devices is the shared state: passes on the postal service fill it, and FindDevice reads it under
 * the mutex. Nothing here removes an entry, so a number stays with the first device object that
 * had it.
 */
#include "src/ImuUsbDownloader/ImuKestrixUsbDeviceManager.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <functional>
#include <utility>

namespace IMU
{
    ImuKestrixUsbDeviceManager::ImuKestrixUsbDeviceManager(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
        : KestrixUsb::VKestrixUsbDeviceManager(i_pPostalService), m_pPostalService(std::move(i_pPostalService))
    {
    }

    void ImuKestrixUsbDeviceManager::SecondStageConstructor()
    {
        // The subscription comes before the base stage: a device found earlier would stay
        // unannounced until another arrival started a pass.
        DeviceAddedCallback().AddPostal(
            std::bind(&ImuKestrixUsbDeviceManager::OnDeviceAdded, ZEL::WeakCallback(this)), m_pPostalService);
        KestrixUsb::VKestrixUsbDeviceManager::SecondStageConstructor();
    }

    ImuKestrixUsbDeviceManager::DevicePtr ImuKestrixUsbDeviceManager::FindDevice(std::uint32_t i_Serial) const
    {
        std::lock_guard<std::mutex> const Lock(m_AnnouncedMutex);
        auto const It = m_Announced.find(i_Serial);
        return It == m_Announced.end() ? nullptr : It->second;
    }

    ZEL::IMultiCallbackPostal<void(std::uint32_t)>&
    ImuKestrixUsbDeviceManager::DeviceConnectionStatusChangedCallback() const
    {
        return m_DeviceConnectionStatusChanged;
    }

    void ImuKestrixUsbDeviceManager::OnDeviceAdded()
    {
        for (DevicePtr const& pDevice : Devices())
        {
            // Marked as seen before any check, so each device object is judged once, whatever the
            // outcome. The set shares ownership, so the address of a seen object cannot be reused
            // by a new one.
            if (!m_SeenDevices.insert(pDevice).second)
            {
                continue;
            }
            std::string const Serial = pDevice->SerialNumberString();
            if (!pDevice->HasNumericSerialNumber())
            {
                // Its number would be 0 or wrapped, and collide with another sensor's.
                LOG_FORMAT("DownloadManager", Warn, "Serial number '%1%' has no digits or too many: sensor not announced",
                           DebugServices::TextForLog(Serial));
                continue;
            }
            std::uint32_t const Number = pDevice->NumericSerialNumber();
            // FindDevice takes and releases the mutex itself, so it must not be called under the
            // lock below. Only this pass inserts, so the answer still holds at the insertion.
            if (DevicePtr const pAnnounced = FindDevice(Number))
            {
                // Requests name sensors by number: this one stays unannounced, and says so each time it arrives.
                LogSerialTaken(pDevice, pAnnounced);
                // The device is bound weakly because its own notification stores the callback; a
                // shared pointer there would make the device keep itself alive.
                pDevice->ConnectionCallback().AddPostal(
                    std::bind(&ImuKestrixUsbDeviceManager::OnUnannouncedConnection, ZEL::WeakCallback(this),
                              std::weak_ptr<KestrixUsb::VKestrixUsbDevice>(pDevice), pAnnounced,
                              std::placeholders::_1),
                    m_pPostalService);
                continue;
            }
            {
                // The block frees the mutex before the notification fires, so a handler can call
                // FindDevice and already gets this device.
                std::lock_guard<std::mutex> const Lock(m_AnnouncedMutex);
                m_Announced.emplace(Number, pDevice);
            }
            LOG_FORMAT("DownloadManager", Debug, "%1%: OnDeviceAdded", DebugServices::TextForLog(Serial));
            m_DeviceConnectionStatusChanged(Number);
        }
    }

    void ImuKestrixUsbDeviceManager::OnUnannouncedConnection(
        std::weak_ptr<KestrixUsb::VKestrixUsbDevice> const& i_pDevice, DevicePtr const& i_pAnnounced,
        bool i_bConnected) const
    {
        if (DevicePtr const pDevice = i_pDevice.lock(); pDevice && i_bConnected)
        {
            LogSerialTaken(pDevice, i_pAnnounced);
        }
    }

    void ImuKestrixUsbDeviceManager::LogSerialTaken(DevicePtr const& i_pDevice, DevicePtr const& i_pAnnounced) const
    {
        LOG_FORMAT("DownloadManager", Warn,
                   "Serial number '%1%' has the number %2% of sensor '%3%': sensor not announced",
                   DebugServices::TextForLog(i_pDevice->SerialNumberString()), i_pDevice->NumericSerialNumber(),
                   DebugServices::TextForLog(i_pAnnounced->SerialNumberString()));
    }
}
