// NotificationSystem::VMultiCallbackPostal: a subscriber list whose every registration runs on the
// postal service its subscriber chose, on the list's default one, or on the notifying thread.
// Thread-safe. No callback runs, and nothing the list owned is released, under the list's lock.
#pragma once

#include "Core/NotificationSystem/CallableSharedPtr.h"
#include "Core/NotificationSystem/MultiCallback.h"
#include "Core/NotificationSystem/ZELMultiCallbackPostal.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace NotificationSystem
{
// The registrations of the list, one sub-list per postal service (null: direct), and everything
// but the notification itself.
template <class TSignature, template <class> class TInterface>
class VMultiCallbackPostalBase : public TInterface<TSignature>
{
public:
    using typename TInterface<TSignature>::TFunction;
    using TPostalService = std::shared_ptr<ZEL::IPostalService>;

    // The default postal service is where Add delivers; null makes Add register direct.
    explicit VMultiCallbackPostalBase(TPostalService i_pDefaultPostalService)
        : m_pDefaultPostalService(std::move(i_pDefaultPostalService))
    {
    }
    VMultiCallbackPostalBase(VMultiCallbackPostalBase const&) = delete;
    VMultiCallbackPostalBase& operator=(VMultiCallbackPostalBase const&) = delete;
    // Calls already posted still run the registrations their sub-lists hold when they run.
    ~VMultiCallbackPostalBase() override = default;

    void* Add(TFunction const& i_rFunction) override { return Register(i_rFunction, m_pDefaultPostalService); }
    void* AddPostal(TFunction const& i_rFunction, TPostalService i_pPostalService) override
    {
        return Register(i_rFunction, std::move(i_pPostalService));
    }
    void* AddDirect(TFunction const& i_rFunction) override { return Register(i_rFunction, nullptr); }

    // Removes the registration of the handle, and drops every sub-list left without registrations
    // (a posted call still queued for a dropped sub-list calls nothing). Returns 1 or 0.
    unsigned Remove(void* i_pHandle) override
    {
        typename TSubList::TEntry pRemoved;
        TMap dropped;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        for (auto it = m_SubLists.begin(); it != m_SubLists.end();)
        {
            if (!pRemoved)
                pRemoved = it->second->Extract(i_pHandle);
            if (it->second->Count() == 0)
                dropped.insert(m_SubLists.extract(it++));
            else
                ++it;
        }
        m_bEmpty = m_SubLists.empty();
        return pRemoved ? 1 : 0;
    }

    // Drops every registration; posted calls still queued then call nothing. Returns their number.
    unsigned Clear() override
    {
        std::vector<typename TSubList::TEntry> cleared;
        TMap dropped;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        for (auto& entry : m_SubLists)
        {
            std::vector<typename TSubList::TEntry> entries = entry.second->ExtractAll();
            cleared.insert(cleared.end(), std::make_move_iterator(entries.begin()),
                           std::make_move_iterator(entries.end()));
        }
        dropped.swap(m_SubLists);
        m_bEmpty = true;
        return static_cast<unsigned>(cleared.size());
    }

    unsigned Count() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        unsigned count = 0;
        for (auto const& entry : m_SubLists)
            count += entry.second->Count();
        return count;
    }

protected:
    using TSubList = VMultiCallback<TSignature>;

    // Calls the direct registrations with the arguments on this thread, then posts one call with
    // copies of the arguments to each other postal service, in the order of their addresses.
    // Returns true when a direct callback ran or a call was posted. An exception other than the
    // dead-target signal thrown by a direct callback passes through, and nothing is posted.
    template <class... TArgs>
    bool Notify(TArgs const&... i_rArgs)
    {
        if (m_bEmpty)
            return false;
        std::vector<std::pair<TPostalService, std::shared_ptr<TSubList>>> targets;
        TMap dropped;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            targets.reserve(m_SubLists.size());
            for (auto it = m_SubLists.begin(); it != m_SubLists.end();)
            {
                if (it->second->Empty())
                {
                    dropped.insert(m_SubLists.extract(it++)); // released after the lock
                    m_bEmpty = m_SubLists.empty();
                }
                else
                {
                    targets.emplace_back(it->first, it->second);
                    ++it;
                }
            }
        }
        bool bDelivered = false;
        for (auto& target : targets)
        {
            if (target.first)
            {
                target.first->Post(MakePostedCall<TSignature>(target.second, i_rArgs...), nullptr);
                bDelivered = true;
            }
            else if ((*target.second)(i_rArgs...))
            {
                bDelivered = true;
            }
        }
        return bDelivered;
    }

private:
    using TMap = std::map<TPostalService, std::shared_ptr<TSubList>>;

    void* Register(TFunction const& i_rFunction, TPostalService i_pPostalService)
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        auto it = m_SubLists.find(i_pPostalService);
        if (it == m_SubLists.end())
            it = m_SubLists.emplace(std::move(i_pPostalService), std::make_shared<TSubList>()).first;
        m_bEmpty = false;
        return it->second->Add(i_rFunction);
    }

    mutable boost::mutex m_Mutex;
    TPostalService const m_pDefaultPostalService;
    TMap m_SubLists;
    std::atomic<bool> m_bEmpty{true};
};

template <class TSignature>
class VMultiCallbackPostal : public VMultiCallbackPostalBase<TSignature, ZEL::IMultiCallbackPostal>
{
public:
    using typename VMultiCallbackPostalBase<TSignature, ZEL::IMultiCallbackPostal>::TPostalService;

    explicit VMultiCallbackPostal(TPostalService i_pDefaultPostalService)
        : VMultiCallbackPostalBase<TSignature, ZEL::IMultiCallbackPostal>(std::move(i_pDefaultPostalService))
    {
    }

    // Notifies every registration; see VMultiCallbackPostalBase::Notify.
    template <class... TArgs>
    bool operator()(TArgs const&... i_rArgs)
    {
        return this->Notify(i_rArgs...);
    }
};
} // namespace NotificationSystem
