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
        DeviceAddedCallback().AddPostal(
            std::bind(&ImuKestrixUsbDeviceManager::OnDeviceAdded, ZEL::WeakCallback(this)), m_pPostalService);
        KestrixUsb::VKestrixUsbDeviceManager::SecondStageConstructor();
    }

    ImuKestrixUsbDeviceManager::DevicePtr ImuKestrixUsbDeviceManager::FindDevice(std::uint32_t i_Serial) const
    {
        for (DevicePtr const& pDevice : Devices())
        {
            if (pDevice && pDevice->HasNumericSerialNumber() && pDevice->NumericSerialNumber() == i_Serial)
            {
                return pDevice;
            }
        }
        return nullptr;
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
            std::string const Serial = pDevice->SerialNumberString();
            if (!m_AnnouncedSerials.insert(Serial).second)
            {
                continue;
            }
            if (!pDevice->HasNumericSerialNumber())
            {
                // Its number would be 0 or wrapped, and collide with another sensor's.
                LOG_FORMAT("DownloadManager", Warn, "Serial number '%1%' has no digits or too many: sensor not announced",
                           DebugServices::TextForLog(Serial));
                continue;
            }
            LOG_FORMAT("DownloadManager", Debug, "%1%: OnDeviceAdded", Serial);
            m_DeviceConnectionStatusChanged(pDevice->NumericSerialNumber());
        }
    }
}
