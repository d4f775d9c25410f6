// ZEL::ICallbackHelper: keeps the registrations its owner made on other objects' callback lists, so that
// they can be removed all at once or list by list. Not thread-safe: its owner guards it. Every list must
// outlive the registrations the helper holds on it.
#pragma once

#include "Core/NotificationSystem/ZELMultiCallbackPostal.h"

#include <deque>
#include <functional>

namespace ZEL
{
class ICallbackHelper
{
public:
    ICallbackHelper() = default;
    ICallbackHelper(ICallbackHelper const&) = delete;
    ICallbackHelper& operator=(ICallbackHelper const&) = delete;
    // Removes every registration still held.
    ~ICallbackHelper() { RemoveAll(); }

    // Registers the function on the list, to be called on the notifying thread, and keeps its remover.
    template <class TSignature>
    void AddDirect(IMultiCallbackPostal<TSignature>& io_rList, std::function<TSignature> const& i_rFunction)
    {
        void* const pHandle = io_rList.AddDirect(i_rFunction);
        m_Removers.push_back([&io_rList, pHandle]() { io_rList.Remove(pHandle); });
        m_Sources.push_back(&io_rList);
    }

    // Removes every registration, in the order they were made.
    void RemoveAll()
    {
        std::deque<std::function<void()>> Removers;
        Removers.swap(m_Removers);
        m_Sources.clear();
        for (std::function<void()>& rRemover : Removers)
            rRemover();
    }

    // Removes, in order, the registrations made on that list and keeps the others in their order.
    void RemoveAllForSpecific(void const* i_pList)
    {
        std::deque<std::function<void()>> Kept;
        std::deque<void const*> KeptSources;
        std::deque<std::function<void()>> Removed;
        for (std::size_t Index = 0; Index < m_Removers.size(); ++Index)
        {
            if (m_Sources[Index] == i_pList)
            {
                Removed.push_back(std::move(m_Removers[Index]));
            }
            else
            {
                Kept.push_back(std::move(m_Removers[Index]));
                KeptSources.push_back(m_Sources[Index]);
            }
        }
        m_Removers.swap(Kept);
        m_Sources.swap(KeptSources);
        for (std::function<void()>& rRemover : Removed)
            rRemover();
    }

private:
    std::deque<std::function<void()>> m_Removers;
    std::deque<void const*> m_Sources; // the list of each remover, by address
};
} // namespace ZEL
