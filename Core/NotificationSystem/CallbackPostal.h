// NotificationSystem::VCallbackPostal: a single-subscriber slot whose call runs on the postal
// service the subscriber chose, on the slot's default one, or on the notifying thread.
// Thread-safe. No callback runs, and nothing it owned is released, under the slot's lock.
#pragma once

#include "Core/NotificationSystem/CallableSharedPtr.h"
#include "Core/NotificationSystem/Callback.h"
#include "Core/NotificationSystem/ZELCallbackPostal.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace NotificationSystem
{
template <class TSignature>
class VCallbackPostal : public ZEL::ICallbackPostal<TSignature>
{
public:
    using typename ZEL::ICallbackPostal<TSignature>::TFunction;
    using TPostalService = std::shared_ptr<ZEL::IPostalService>;

    // The default postal service is where Set delivers; null makes Set register direct.
    explicit VCallbackPostal(TPostalService i_pDefaultPostalService)
        : m_pDefaultPostalService(std::move(i_pDefaultPostalService))
    {
    }
    VCallbackPostal(VCallbackPostal const&) = delete;
    VCallbackPostal& operator=(VCallbackPostal const&) = delete;
    // Calls already posted still run the function the inner slot holds when they run.
    ~VCallbackPostal() override = default;

    void Set(TFunction i_Function) override { Register(std::move(i_Function), m_pDefaultPostalService); }
    void SetPostal(TFunction i_Function, TPostalService i_pPostalService) override
    {
        Register(std::move(i_Function), std::move(i_pPostalService));
    }
    void SetDirect(TFunction i_Function) override { Register(std::move(i_Function), nullptr); }

    // Drops the registration; posted calls still queued then call nothing. Returns 1 or 0.
    unsigned Clear() override
    {
        TPostalService pOldPostalService;
        std::shared_ptr<TInner> pOldInner;
        typename TInner::TEntry pOldFunction;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        pOldPostalService = std::move(m_pPostalService);
        m_pPostalService = nullptr;
        pOldInner = std::move(m_pInner);
        m_pInner = nullptr;
        if (pOldInner)
            pOldFunction = pOldInner->Exchange(nullptr);
        m_bEmpty = true;
        return pOldFunction ? 1 : 0;
    }

    unsigned Count() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return m_pInner ? m_pInner->Count() : 0;
    }

    // Notifies: posts one call with copies of the arguments to the registration's postal service
    // and returns true, or for a direct registration calls it now and returns whether it ran.
    // Returns false when nothing is set or the target was found gone. An exception other than the
    // dead-target signal thrown by a direct callback passes through.
    template <class... TArgs>
    bool operator()(TArgs const&... i_rArgs)
    {
        if (m_bEmpty)
            return false;
        std::shared_ptr<TInner> pInner;
        TPostalService pPostalService;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            if (!m_pInner)
                return false;
            if (m_pInner->Empty())
            {
                pInner = std::move(m_pInner); // released after the lock
                m_pInner = nullptr;
                m_bEmpty = true;
                return false;
            }
            pInner = m_pInner;
            pPostalService = m_pPostalService;
        }
        if (pPostalService)
        {
            pPostalService->Post(MakePostedCall<TSignature>(std::move(pInner), i_rArgs...), nullptr);
            return true;
        }
        return (*pInner)(i_rArgs...);
    }

private:
    using TInner = VCallback<TSignature>;

    void Register(TFunction i_Function, TPostalService i_pPostalService)
    {
        typename TInner::TEntry pNewFunction = std::make_shared<TFunction>(std::move(i_Function));
        typename TInner::TEntry pOldFunction;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        std::swap(m_pPostalService, i_pPostalService); // the old one is released after the lock
        if (!m_pInner)
            m_pInner = std::make_shared<TInner>();
        pOldFunction = m_pInner->Exchange(std::move(pNewFunction));
        m_bEmpty = false;
    }

    mutable boost::mutex m_Mutex;
    TPostalService const m_pDefaultPostalService;
    TPostalService m_pPostalService;
    std::shared_ptr<TInner> m_pInner;
    std::atomic<bool> m_bEmpty{true};
};
} // namespace NotificationSystem
