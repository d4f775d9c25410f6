// The process-wide application version: set once, read from any thread.
#pragma once

#include "Core/DebugServices/ZELApplicationVersion.h"

namespace DebugServices
{
// Stores the pointer (not a copy: the record must outlive every use); false for a null pointer or when a
// version is set already (the first one stays).
bool SetApplicationVersion(ZEL::IApplicationVersion const* i_pVersion);
// The stored version; with none, a warning check and the not-set record.
ZEL::IApplicationVersion const& ApplicationVersion();
// Whether a version is stored.
bool IsApplicationVersionValid();
} // namespace DebugServices
