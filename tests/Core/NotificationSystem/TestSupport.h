// Helpers of the notification tests: a shared subscriber that records its calls, and a postal
// service that queues jobs until the test runs them. Subscriber: any thread; manual postal
// service: thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "Core/TypesInterface/ZELShared.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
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
