// NotificationSystem::VCallback: a single-subscriber callback slot that calls its function on the
// notifying thread and drops it when its weak target is gone.
// Thread-safe; no callback runs and no stored function is destroyed under the slot's lock.
#pragma once

#include "Core/NotificationSystem/ZELCallback.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace NotificationSystem
{
template <class TSignature>
class VCallback : public ZEL::ICallback<TSignature>
{
public:
    using typename ZEL::ICallback<TSignature>::TFunction;
    using TEntry = std::shared_ptr<TFunction>;

    VCallback() = default;
    VCallback(VCallback const&) = delete;
    VCallback& operator=(VCallback const&) = delete;
    ~VCallback() override = default;

    void Set(TFunction i_Function) override { Exchange(std::make_shared<TFunction>(std::move(i_Function))); }

    unsigned Clear() override { return Exchange(nullptr) ? 1 : 0; }

    unsigned Count() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return m_pFunction ? 1 : 0;
    }

    // Whether no function is set; read without the lock.
    bool Empty() const { return m_bEmpty; }

    // Stores the function (null: none) and hands the one it replaces to the caller, who destroys
    // it after releasing any lock of its own.
    TEntry Exchange(TEntry i_pFunction)
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        std::swap(m_pFunction, i_pFunction);
        m_bEmpty = !m_pFunction;
        return i_pFunction;
    }

    // Calls the function with the arguments, on this thread, with no lock held. Returns true when
    // it ran; false when none is set or its target is gone (the function is then dropped unless
    // another was set meanwhile). Any other exception the callback throws passes through.
    template <class... TArgs>
    bool operator()(TArgs const&... i_rArgs)
    {
        TEntry pFunction;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            pFunction = m_pFunction;
        }
        if (!pFunction)
            return false;
        if (ZEL::WeakCallbackSafeCall(*pFunction, i_rArgs...))
            return true;
        // pFunction still owns the dead function, so it is not destroyed under the lock.
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (m_pFunction == pFunction)
        {
            m_pFunction.reset();
            m_bEmpty = true;
        }
        return false;
    }

private:
    mutable boost::mutex m_Mutex;
    TEntry m_pFunction;
    std::atomic<bool> m_bEmpty{true};
};
} // namespace NotificationSystem
