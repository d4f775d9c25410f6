// UtilsThreading::VThreadGroup: a set of threads started by function that can all be joined at once. Thread-safe;
// a thread of the group may add threads to it or remove them, also while the group is being joined.
#pragma once

#include <boost/ptr_container/ptr_list.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstddef>
#include <functional>

namespace UtilsThreading
{
class VThreadGroup
{
public:
    VThreadGroup() = default;
    VThreadGroup(VThreadGroup const&) = delete;
    VThreadGroup& operator=(VThreadGroup const&) = delete;
    // Joins every thread as JoinAndRemoveAll does. Not from a thread of the group.
    ~VThreadGroup();

    // Starts a thread running the function and keeps it in the group, which owns it. The pointer stays valid
    // until the thread is removed or joined.
    boost::thread* Add(std::function<void()> const& i_rFunction);

    // Removes that thread (the same object Add returned) from the group and destroys the object, detaching a
    // thread still running; nothing when it is not in the group.
    void Remove(boost::thread const& i_rThread);

    // Joins and removes every thread, threads added meanwhile included, until the group is found empty. The
    // group's lock is not held during the joins. Not from a thread of the group.
    void JoinAndRemoveAll();

    // The number of threads in the group (those being joined are out of it already).
    std::size_t Size() const;

private:
    mutable boost::recursive_mutex m_Mutex;
    boost::ptr_list<boost::thread> m_Threads;
};
} // namespace UtilsThreading
