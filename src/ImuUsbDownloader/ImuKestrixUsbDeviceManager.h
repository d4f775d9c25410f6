// IMU::ImuKestrixUsbDeviceManager: the sensor link's device manager as
// download management uses it: announces each sensor number once, when the
// first device object with it appears. Runs on the postal service it is
// given; FindDevice may be called from any thread.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace IMU
{
    class ImuKestrixUsbDeviceManager : public KestrixUsb::VKestrixUsbDeviceManager
    {
    public:
        using DevicePtr = std::shared_ptr<KestrixUsb::VKestrixUsbDevice>;

        // Only ZEL::MakeShared calls it; i_pPostalService runs all the work.
        explicit ImuKestrixUsbDeviceManager(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);

        // Subscribes OnDeviceAdded (weakly, on the postal service) to the
        // device-added notification, then starts discovery.
        void SecondStageConstructor() override;

        // The device object announced with that serial number, or none.
        virtual DevicePtr FindDevice(std::uint32_t i_Serial) const;
        // Fires (serial) once per serial number, the first time a device
        // object with it appears; later arrivals show on the device object's
        // connection notification.
        virtual ZEL::IMultiCallbackPostal<void(std::uint32_t)>& DeviceConnectionStatusChangedCallback() const;

        // The device-added notification: announces each new device object
        // whose serial text reads as a number no other announced one has. A
        // text without a 32-bit number (no digits, or too many) is logged
        // once at Warn and never announced; one whose number an announced
        // sensor has is logged at Warn, naming both texts, each time it is
        // plugged in, and never announced. Postal service only.
        void OnDeviceAdded();

    private:
        // Logs that the device's serial number is another announced sensor's.
        void LogSerialTaken(DevicePtr const& i_pDevice, DevicePtr const& i_pAnnounced) const;
        // The connection notification of a device left unannounced for its number: each arrival is logged.
        void OnUnannouncedConnection(std::weak_ptr<KestrixUsb::VKestrixUsbDevice> const& i_pDevice,
                                     DevicePtr const& i_pAnnounced, bool i_bConnected) const;

        std::shared_ptr<ZEL::IAsioPostalService> const m_pPostalService;
        std::set<DevicePtr> m_SeenDevices; // postal service only
        mutable std::mutex m_AnnouncedMutex;
        std::map<std::uint32_t, DevicePtr> m_Announced; // m_AnnouncedMutex
        mutable NotificationSystem::VMultiCallbackPostal<void(std::uint32_t)> m_DeviceConnectionStatusChanged{nullptr};
    };
}
