// Shared objects: ZEL::VShared, the base of long-lived objects created only by ZEL::MakeShared in two stages
// (constructor, then SecondStageConstructor() once owned), with PreDestructor() before destruction.
// ZEL::Shared / ZEL::Weak turn a raw pointer to such an object into a shared / weak pointer. Any thread.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace ZEL
{
class VShared : public std::enable_shared_from_this<VShared>
{
public:
    // Runs once the object is owned by its shared pointer: the place to hand out pointers to itself.
    virtual void SecondStageConstructor() {}
    // Runs first when the last owner is gone, while the object is still whole (but no longer owned).
    virtual void PreDestructor() {}
    // Overridden only by MakeSharedDetail::VSharedFinal: every class derived from VShared stays abstract, so
    // it can only be created through ZEL::MakeShared.
    virtual void ErrorInstancesOfThisClassMustBeCreatedUsing_MakeShared() const = 0;
    virtual ~VShared() = default;

    // A pointer sharing the object's ownership, cast to T (empty when the object is not a T). Throws
    // std::bad_weak_ptr while the object has no owner (in constructors, PreDestructor and destructors).
    template <class T>
    std::shared_ptr<T> Shared()
    {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }
    template <class T>
    std::shared_ptr<T const> Shared() const
    {
        return std::dynamic_pointer_cast<T const>(shared_from_this());
    }
};
} // namespace ZEL

namespace MakeSharedDetail
{
// The creation proxy; it does nothing.
struct VNoProxy
{
    template <class Pointer>
    static void Apply(Pointer&)
    {
    }
};

// The most-derived class of every shared object of class T.
template <class T>
class VSharedFinal final : public T
{
    static_assert(std::is_base_of_v<ZEL::VShared, T>, "shared objects derive from ZEL::VShared");

public:
    template <class... Args>
    explicit VSharedFinal(Args&&... i_rArgs) : T(std::forward<Args>(i_rArgs)...)
    {
    }
    ~VSharedFinal() override { this->PreDestructor(); }

    void ErrorInstancesOfThisClassMustBeCreatedUsing_MakeShared() const override {}

    // Constructs (a throwing constructor releases the storage and nothing else runs), places the object in
    // its owning pointer, runs the second stage (if it throws, the object is destroyed, PreDestructor
    // included) and returns the owner. Exceptions reach the caller.
    template <class... Args>
    static std::shared_ptr<T> Create(Args&&... i_rArgs)
    {
        std::shared_ptr<VSharedFinal> pOwner(new VSharedFinal(std::forward<Args>(i_rArgs)...));
        static_cast<ZEL::VShared&>(*pOwner).SecondStageConstructor();
        VNoProxy::Apply(pOwner);
        return pOwner;
    }
};
} // namespace MakeSharedDetail

namespace ZEL
{
// A new, fully constructed shared object of class T whose second stage has run.
template <class T, class... Args>
std::shared_ptr<T> MakeShared(Args&&... i_rArgs)
{
    return MakeSharedDetail::VSharedFinal<T>::Create(std::forward<Args>(i_rArgs)...);
}

// For a raw pointer to an owned shared object: a shared pointer of the pointer's own type (empty for a null
// pointer). Throws std::bad_weak_ptr when the object has no owner.
template <class T>
std::shared_ptr<T> Shared(T* i_p)
{
    using TBase = std::conditional_t<std::is_const_v<T>, VShared const, VShared>;
    if (i_p == nullptr)
        return {};
    return std::dynamic_pointer_cast<T>(static_cast<TBase*>(i_p)->shared_from_this());
}

// The weak form of Shared; same contract.
template <class T>
std::weak_ptr<T> Weak(T* i_p)
{
    return std::weak_ptr<T>(Shared(i_p));
}
} // namespace ZEL
