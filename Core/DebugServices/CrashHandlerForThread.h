// DebugServices::VCrashHandlerForThread: the scope object a thread function creates first and destroys last
// to install a per-thread crash handler. This platform installs none: it does nothing. Calling thread only.
#pragma once

namespace DebugServices
{
class VCrashHandlerForThread
{
public:
    VCrashHandlerForThread() {}
    ~VCrashHandlerForThread() {}
    VCrashHandlerForThread(VCrashHandlerForThread const&) = delete;
    VCrashHandlerForThread& operator=(VCrashHandlerForThread const&) = delete;
};
} // namespace DebugServices
