// ZEL::IPostalService: runs posted jobs later on a thread of its own. Thread-safe.
#pragma once

#include <functional>

namespace ZEL
{
class IPostalService
{
public:
    // Queues a copy of the job and returns at once; the job never runs on the caller's thread.
    // The name (may be null, not owned) travels with the job for diagnostics only.
    virtual void Post(std::function<void()> const& i_rJob, char const* i_pName) = 0;

    virtual ~IPostalService() = default;
};
} // namespace ZEL
