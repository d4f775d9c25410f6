// The fixed value that FACTORY_REBOOT carries before the reboot type; a sensor
// refuses the command without it. Constant data: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace KestrixCommon
{
inline constexpr ZEL::TUInt32 s_FactoryRebootGuard = 0xB007B007;
} // namespace KestrixCommon
