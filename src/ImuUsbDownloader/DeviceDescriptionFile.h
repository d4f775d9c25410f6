// The ".system" device description next to the aligned R1K files: an XML text that describes each sensor as a
// device of one family, its five outputs and their x, y and z components, so that the application opening the
// R1K files can name and show their sources. Pure functions and one file write: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include <string>
#include <vector>

namespace IMU
{
    // The source name of a sensor in R1K files and descriptions starts with this, followed by its serial text.
    inline constexpr char const* s_DeviceNameRoot = "Nexil:Kestrix:1.0.0:";
    // The source family written into R1K files.
    inline constexpr char const* s_R1KDeviceFamily = "Nexil:Kestrix:1.0.0";
    // The device family of the descriptions.
    inline constexpr char const* s_DeviceFamily = "Nexil Kestrix 1.0.0";

    // One sensor of a description, in file order.
    struct DeviceDescription
    {
        std::string m_SerialText;
        // Its output period: FramePeriod and SamplePeriod.
        ZEL::ITick<135000000> m_Period;
        // Its outputs' visibility.
        ZEL::IKestrixAcquisitionMode m_Mode;
    };

    // The serial text of a sensor without one: "TS-" and the serial, at least 5 digits.
    std::string DefaultSerialText(std::uint32_t i_Serial);

    // The whole document. Serial texts are escaped for XML attributes (&, <, > and "); nothing else changes.
    std::string DeviceDescriptionText(std::vector<DeviceDescription> const& i_rSensors);

    // Writes the document as a file of the set, whose commit gives it the path. Ok; InvalidSettings, FileNotOpen
    // or DiskFull when the file cannot be created (logged); DiskFull or FileIOFailure when the write or the close
    // fails.
    ZEL::IResult WriteDeviceDescriptionFile(OutputFileSet& io_rFiles, std::string const& i_rPath,
                                            std::vector<DeviceDescription> const& i_rSensors);
}
