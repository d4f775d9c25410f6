// IMU::ImuKestrixUsbDeviceManager: the sensor link's device manager as
// download management uses it: announces each sensor serial once, when its
// device object first appears. Runs on the postal service it is given.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"

#include <cstdint>
#include <memory>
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

        // The first device object of Devices() with that serial number (a
        // valid one), or none.
        virtual DevicePtr FindDevice(std::uint32_t i_Serial) const;
        // Fires (serial) once per serial number, the first time its device
        // object appears; later arrivals show on the device object's
        // connection notification.
        virtual ZEL::IMultiCallbackPostal<void(std::uint32_t)>& DeviceConnectionStatusChangedCallback() const;

        // The device-added notification: announces each serial not announced
        // yet. A serial text without a 32-bit number (no digits, or too many)
        // is logged once at Warn and never announced. Postal service only.
        void OnDeviceAdded();

    private:
        std::shared_ptr<ZEL::IAsioPostalService> const m_pPostalService;
        std::set<std::string> m_AnnouncedSerials;
        mutable NotificationSystem::VMultiCallbackPostal<void(std::uint32_t)> m_DeviceConnectionStatusChanged{nullptr};
    };
}
