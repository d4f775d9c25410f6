// ZEL::IMultiCallback: what subscribers see of a callback list (any number of registrations).
// Thread-safe in every implementation; only the owner, holding the concrete list, can notify.
#pragma once

#include <functional>

namespace ZEL
{
template <class TSignature>
class IMultiCallback
{
public:
    using TFunction = std::function<TSignature>;

    // Registers a copy of the function; returns its handle, valid until the registration leaves
    // the list (removed, cleared, or dropped because its target is gone).
    virtual void* Add(TFunction const& i_rFunction) = 0;
    // Removes the registration of the handle; returns 1, or 0 when the list does not hold it.
    virtual unsigned Remove(void* i_pHandle) = 0;
    // Drops every registration; returns how many there were.
    virtual unsigned Clear() = 0;
    // The number of registrations held, including those whose target is gone but not yet dropped.
    virtual unsigned Count() const = 0;

    virtual ~IMultiCallback() = default;
};
} // namespace ZEL
