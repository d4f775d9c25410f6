// ZEL::ICallback: what subscribers see of a single-subscriber callback slot.
// Thread-safe in every implementation; only the owner, holding the concrete slot, can notify.
#pragma once

#include <functional>

namespace ZEL
{
template <class TSignature>
class ICallback
{
public:
    using TFunction = std::function<TSignature>;

    // Stores a copy of the function, replacing any function set before.
    virtual void Set(TFunction i_Function) = 0;
    // Drops the function; returns 1 when one was set, else 0.
    virtual unsigned Clear() = 0;
    // 1 when a function is set, else 0.
    virtual unsigned Count() const = 0;

    virtual ~ICallback() = default;
};
} // namespace ZEL
