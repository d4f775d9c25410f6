// Crash-handler scopes: an application creates one to have crashes reported. This platform installs no
// crash handler: every constructor and destructor is empty. Any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace DebugServices
{
class VCrashHandler
{
public:
    using CompanyID = TUInt32;

    explicit VCrashHandler(CompanyID /*i_CompanyId*/) {}
    ~VCrashHandler() {}
    VCrashHandler(VCrashHandler const&) = delete;
    VCrashHandler& operator=(VCrashHandler const&) = delete;

    // Always 0 on this platform.
    CompanyID GetCompanyID() const { return 0; }
};

class VCrashHandlerImpl
{
public:
    VCrashHandlerImpl() {}
    VCrashHandlerImpl(TUInt32 /*i_CompanyId*/, bool /*i_bEnable*/) {}
    virtual ~VCrashHandlerImpl() {}
};

// Report crashes through the system's own reporter / on standard error / not at all.
class VCrashHandlerSystem
{
public:
    explicit VCrashHandlerSystem(TUInt32 /*i_CompanyId*/) {}
    ~VCrashHandlerSystem() {}
};

class VCrashHandlerStdErr
{
public:
    explicit VCrashHandlerStdErr(TUInt32 /*i_CompanyId*/) {}
    ~VCrashHandlerStdErr() {}
};

class VCrashHandlerQuiet
{
public:
    explicit VCrashHandlerQuiet(TUInt32 /*i_CompanyId*/) {}
    ~VCrashHandlerQuiet() {}
};
} // namespace DebugServices
