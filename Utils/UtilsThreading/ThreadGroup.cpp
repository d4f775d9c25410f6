/*
 * Keeps the started threads in an owning list under a recursive mutex and joins them in rounds,
 * each moving the whole list into a local one and joining outside the lock, so threads still
 * running can call Add or Remove.
 */
#include "Utils/UtilsThreading/ThreadGroup.h"

#include <boost/thread/locks.hpp>

#include <memory>

namespace UtilsThreading
{
VThreadGroup::~VThreadGroup()
{
    JoinAndRemoveAll();
}

boost::thread* VThreadGroup::Add(std::function<void()> const& i_rFunction)
{
    // Held across the start, so a new thread that removes itself at once waits until it is in the
    // list.
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    auto pThread = std::make_unique<boost::thread>(i_rFunction);
    boost::thread* const pAdded = pThread.get();
    m_Threads.push_back(pThread.release());
    return pAdded;
}

void VThreadGroup::Remove(boost::thread const& i_rThread)
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    for (auto it = m_Threads.begin(); it != m_Threads.end(); ++it)
    {
        // Threads moved out for joining are not found here, so their objects outlive the join.
        if (&*it == &i_rThread)
        {
            m_Threads.erase(it);
            return;
        }
    }
}

void VThreadGroup::JoinAndRemoveAll()
{
    for (;;)
    {
        boost::ptr_list<boost::thread> threads;
        {
            boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
            if (m_Threads.empty())
                return;
            threads.transfer(threads.end(), m_Threads);
        }
        for (boost::thread& rThread : threads)
        {
            if (rThread.joinable())
                rThread.join();
        }
    }
}

std::size_t VThreadGroup::Size() const
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    return m_Threads.size();
}
} // namespace UtilsThreading
