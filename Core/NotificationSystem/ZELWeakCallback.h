// Weak callbacks: member-function callbacks that hold their target weakly. A call on a target
// that is gone throws ZEL::VDeregisterWeakCallbackException instead of calling anything;
// WeakCallbackSafeCall turns that signal into false. Thread-safe: no state but a weak pointer.
//
//   holder.Add(std::bind(&VSubscriber::OnEvent, ZEL::WeakCallback(this), std::placeholders::_1));
//
// ZEL::WeakCallback(this) needs the object to be owned already: call it in
// SecondStageConstructor() or later, never in a constructor (it throws std::bad_weak_ptr there).
#pragma once

#include "Core/TypesInterface/ZELShared.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace ZEL
{
// The signal that a weak callback's target is gone. Thrown by value, caught by reference.
class VDeregisterWeakCallbackException : public std::exception
{
};

namespace weak_callback_detail
{
// The target as a strong reference, which keeps it alive for the whole call.
// Throws VDeregisterWeakCallbackException when the target is gone.
template <class T>
std::shared_ptr<T> LockOrThrow(std::weak_ptr<T> const& i_rpTarget)
{
    std::shared_ptr<T> pTarget = i_rpTarget.lock();
    if (!pTarget)
        throw VDeregisterWeakCallbackException();
    return pTarget;
}
} // namespace weak_callback_detail

// The weak locker of T: a bind expression that std::bind evaluates anew at every call.
template <class T>
struct GetWeakCallbackType
{
    using type = decltype(std::bind(&weak_callback_detail::LockOrThrow<T>, std::declval<std::weak_ptr<T>>()));
};

// The weak locker of a shared object; an empty pointer gives a locker that is dead from the start.
template <class T>
typename GetWeakCallbackType<T>::type WeakCallback(std::shared_ptr<T> const& i_rpTarget)
{
    return std::bind(&weak_callback_detail::LockOrThrow<T>, std::weak_ptr<T>(i_rpTarget));
}

// The weak locker of a shared object reached by raw pointer (usually this).
// Throws std::bad_weak_ptr while the object has no owner (constructor, destructor).
template <class T>
typename GetWeakCallbackType<T>::type WeakCallback(T* i_pTarget)
{
    return WeakCallback<T>(ZEL::Shared(i_pTarget));
}

// Calls the callable with the arguments: true when it returned, false when it signalled that its
// target is gone. Every other exception passes through unchanged.
template <class F, class... TArgs>
bool WeakCallbackSafeCall(F&& i_rCallable, TArgs const&... i_rArgs)
{
    try
    {
        std::forward<F>(i_rCallable)(i_rArgs...);
        return true;
    }
    catch (VDeregisterWeakCallbackException const&)
    {
        return false;
    }
}
} // namespace ZEL
