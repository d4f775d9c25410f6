// The identifiers of the sensor link: USB connection ids (process-wide) and transfer ids (per sensor device).
// Plain values: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypedId.h"

#include <cstdint>

namespace KestrixUsb
{
// One started connection; 0 is invalid (a connection that never started).
using TConnectionId = ZEL::ITypedId<std::uint32_t, ZEL::IKestrixUsbConnectionIdTag>;
// One transfer of a sensor device; 0 is invalid, the first transfer of a device is 1.
using TTransferId = ZEL::ITypedId<std::uint32_t, ZEL::IKestrixTransferIdTag>;
} // namespace KestrixUsb
