// Helpers of the notification tests: a shared subscriber that records its calls, a fixture that
// makes subscribers and recording callbacks, a callback whose destruction calls back, and a postal
// service that queues jobs until the test runs them. Subscriber: any thread; manual postal
// service: thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "Core/TypesInterface/ZELShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NotificationTest
{
// A thread-safe record of calls, as texts such as "a:1".
class VCallLog
{
public:
    void Add(std::string const& i_rEntry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(i_rEntry);
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Entries;
};

// A shared object whose member functions are registered as weak callbacks. A call on a destroyed
// subscriber is what the address and thread sanitizer runs catch.
class VSubscriber : public ZEL::VShared
{
public:
    VSubscriber(VCallLog& i_rLog, std::string i_Tag) : m_rLog(i_rLog), m_Tag(std::move(i_Tag)) {}

    void OnValue(int i_Value) { Record(std::to_string(i_Value)); }
    void OnText(std::string i_Text) { Record(i_Text); }
    void OnNothing() { Record("-"); }

    // A weak callback of OnValue.
    std::function<void(int)> ValueCallback()
    {
        return std::bind(&VSubscriber::OnValue, ZEL::WeakCallback(this), std::placeholders::_1);
    }
    std::function<void(std::string)> TextCallback()
    {
        return std::bind(&VSubscriber::OnText, ZEL::WeakCallback(this), std::placeholders::_1);
    }

private:
    void Record(std::string const& i_rValue) { m_rLog.Add(m_Tag + ":" + i_rValue); }

    VCallLog& m_rLog;
    std::string const m_Tag;
};

// A fixture with one call log: weakly bound subscribers and plain callbacks that record into it.
class VRecordingTest : public ::testing::Test
{
protected:
    std::shared_ptr<VSubscriber> Subscriber(std::string const& i_rTag)
    {
        return ZEL::MakeShared<VSubscriber>(m_Log, i_rTag);
    }
    std::function<void(int)> Recorder(std::string const& i_rTag)
    {
        return [this, i_rTag](int i_Value) { m_Log.Add(i_rTag + ":" + std::to_string(i_Value)); };
    }

    VCallLog m_Log;
};

// Runs a function when destroyed: bound into a callback, it calls back into the holder when the
// stored function is destroyed, which would deadlock under the holder's lock.
struct VReentrantOnDestruction
{
    std::function<void()> m_OnDestroy;
    ~VReentrantOnDestruction()
    {
        if (m_OnDestroy)
            m_OnDestroy();
    }
};

// A callback that does nothing and runs i_OnDestroy when its last copy is destroyed.
inline std::function<void(int)> ReentrantCallback(std::function<void()> i_OnDestroy)
{
    auto pGuard = std::make_shared<VReentrantOnDestruction>();
    pGuard->m_OnDestroy = std::move(i_OnDestroy);
    return [pGuard](int) {};
}

// The thread that runs the service's jobs (of a service with one thread).
inline std::thread::id ThreadOf(ZEL::IPostalService& i_rService)
{
    std::promise<std::thread::id> Id;
    i_rService.Post([&Id] { Id.set_value(std::this_thread::get_id()); }, nullptr);
    return Id.get_future().get();
}

// Waits until every job posted to the service before this call has run.
inline void Drain(ZEL::IPostalService& i_rService)
{
    std::promise<void> done;
    i_rService.Post([&done] { done.set_value(); }, nullptr);
    done.get_future().wait();
}

// A postal service whose jobs run only when the test calls RunAll, on the test's thread.
class VManualPostalService : public ZEL::IPostalService
{
public:
    void Post(std::function<void()> const& i_rJob, char const*) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Jobs.push_back(i_rJob);
    }
    size_t Pending() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Jobs.size();
    }
    // Runs the jobs queued so far, in order, skipping those whose weak target is gone; returns
    // how many ran.
    size_t RunAll()
    {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            jobs.swap(m_Jobs);
        }
        for (auto const& rJob : jobs)
            ZEL::WeakCallbackSafeCall(rJob);
        return jobs.size();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::function<void()>> m_Jobs;
};
} // namespace NotificationTest
