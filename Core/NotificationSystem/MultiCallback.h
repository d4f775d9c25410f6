// NotificationSystem::VMultiCallback: a callback list that calls its registrations, in
// registration order, on the notifying thread, and drops those whose weak target is gone.
// Thread-safe; no callback runs and no stored function is destroyed under the list's lock, so a
// callback may register, remove or notify on the same list.
#pragma once

#include "Core/NotificationSystem/ZELMultiCallback.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace NotificationSystem
{
template <class TSignature>
class VMultiCallback : public ZEL::IMultiCallback<TSignature>
{
public:
    using typename ZEL::IMultiCallback<TSignature>::TFunction;
    using TEntry = std::shared_ptr<TFunction>;

    VMultiCallback() = default;
    VMultiCallback(VMultiCallback const&) = delete;
    VMultiCallback& operator=(VMultiCallback const&) = delete;
    // Releases the registrations without calling them. No notification may be running on the list.
    ~VMultiCallback() override = default;

    void* Add(TFunction const& i_rFunction) override
    {
        TEntry pEntry = std::make_shared<TFunction>(i_rFunction);
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Entries.push_back(pEntry);
        m_bEmpty = false;
        return pEntry.get();
    }

    unsigned Remove(void* i_pHandle) override { return Extract(i_pHandle) ? 1 : 0; }

    unsigned Clear() override { return static_cast<unsigned>(ExtractAll().size()); }

    unsigned Count() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return static_cast<unsigned>(m_Entries.size());
    }

    // Whether the list holds no registration; read without the lock.
    bool Empty() const { return m_bEmpty; }

    // Takes the registration of the handle out of the list and hands it to the caller, who
    // destroys it after releasing any lock of its own; null when the list does not hold it.
    TEntry Extract(void* i_pHandle)
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return LockedExtract(i_pHandle);
    }

    // Takes every registration out of the list and hands them to the caller, in order.
    std::vector<TEntry> ExtractAll()
    {
        std::vector<TEntry> entries;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        entries.swap(m_Entries);
        m_bEmpty = true;
        return entries;
    }

    // Calls every registration with the arguments, on this thread, with no lock held; drops those
    // whose target is gone. Returns true when at least one callback ran. Any other exception a
    // callback throws leaves at once: later callbacks are not called and nothing is dropped.
    template <class... TArgs>
    bool operator()(TArgs const&... i_rArgs)
    {
        std::vector<TEntry> entries;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            entries = m_Entries;
        }
        bool bCalled = false;
        std::vector<void*> dead;
        for (TEntry const& pEntry : entries)
        {
            if (ZEL::WeakCallbackSafeCall(*pEntry, i_rArgs...))
                bCalled = true;
            else
                dead.push_back(pEntry.get());
        }
        if (!dead.empty())
        {
            // The local copy still owns the dead functions, so none is destroyed under the lock.
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            for (void* pHandle : dead)
                LockedExtract(pHandle);
        }
        return bCalled;
    }

private:
    TEntry LockedExtract(void* i_pHandle)
    {
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
        {
            if (it->get() == i_pHandle)
            {
                TEntry pEntry = std::move(*it);
                m_Entries.erase(it);
                m_bEmpty = m_Entries.empty();
                return pEntry;
            }
        }
        return nullptr;
    }

    mutable boost::mutex m_Mutex;
    std::vector<TEntry> m_Entries;
    std::atomic<bool> m_bEmpty{true};
};
} // namespace NotificationSystem
