// Helpers of the threading tests: recorders of failed checks and of the "System" log, a gate that holds a
// thread until opened, the names the kernel shows for the process's threads, a wait until a thread blocks, a
// call that fails its test as a deadlock when it does not return in time, a hold on a thread wherever it is, a
// scope in which no thread can start, and a marker of a thread's end. Recorders, gates and markers: any thread.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsThreading/ThreadUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ThreadingTest
{
using TStrings = std::vector<std::string>;

// A thread-safe list of texts.
class VTexts
{
public:
    void Add(std::string const& i_rText)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Texts.push_back(i_rText);
    }
    TStrings Get() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts;
    }

private:
    mutable std::mutex m_Mutex;
    TStrings m_Texts;
};

// Records the conditions of failed checks, warning and failing ones, while it lives; both handlers return.
class VCheckRecorder : public IAssertHandler
{
public:
    VCheckRecorder()
        : m_pPreviousWarn(DebugServices::SetAssertWarnHandler(this)),
          m_pPreviousFail(DebugServices::SetAssertFailHandler(this))
    {
    }
    ~VCheckRecorder() override
    {
        DebugServices::SetAssertWarnHandler(m_pPreviousWarn);
        DebugServices::SetAssertFailHandler(m_pPreviousFail);
    }
    void HandleAssert(char const* i_pMessage, char const*, int) override { m_Checks.Add(i_pMessage); }
    TStrings Checks() const { return m_Checks.Get(); }

private:
    IAssertHandler* m_pPreviousWarn;
    IAssertHandler* m_pPreviousFail;
    VTexts m_Checks;
};

// Records "<level> <text>" of every "System" record while it lives.
class VSystemLogRecorder
{
public:
    VSystemLogRecorder() : m_pSink(std::make_shared<VSink>()) { ZEL::GlobalLog()->InstallLogSinkOnce(m_pSink); }
    ~VSystemLogRecorder() { ZEL::GlobalLog()->InstallLogSinkOnce({}); }
    VSystemLogRecorder(VSystemLogRecorder const&) = delete;
    VSystemLogRecorder& operator=(VSystemLogRecorder const&) = delete;
    TStrings Lines() const { return m_pSink->m_Lines.Get(); }

private:
    struct VSink : ZEL::ILogHandler
    {
        void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
                 ZEL::ILogCategorised::ELogLevel i_Level, char const*, unsigned int) override
        {
            if (i_pCategory != nullptr && std::string(i_pCategory->Name()) == "System" && i_pMessage != nullptr)
                m_Lines.Add(std::to_string(static_cast<int>(i_Level)) + " " + i_pMessage);
        }
        void Flush() override {}
        void Close(char const*) override {}
        VTexts m_Lines;
    };
    std::shared_ptr<VSink> m_pSink;
};

// Holds the threads that wait on it until the test opens it.
class VGate
{
public:
    // Waits on a copy of the future, so the gate may be destroyed while a waiter is returning.
    void Wait() const
    {
        std::shared_future<void> const future = m_Future;
        future.wait();
    }
    void Open() { m_Promise.set_value(); }

private:
    std::promise<void> m_Promise;
    std::shared_future<void> m_Future = m_Promise.get_future().share();
};

// Counts down to zero and lets waiters through then.
class VLatch
{
public:
    explicit VLatch(int i_Count) : m_Count(i_Count) {}
    void CountDown()
    {
        if (m_Count.fetch_sub(1) == 1)
            m_Promise.set_value();
    }
    void Wait() const
    {
        std::shared_future<void> const future = m_Future;
        future.wait();
    }

private:
    std::atomic<int> m_Count;
    std::promise<void> m_Promise;
    std::shared_future<void> m_Future = m_Promise.get_future().share();
};

// Holds threads inside a task until released: each runs Task(), which signals and waits at the gate. The
// tasks share the gate, so the hold may go before a released task has returned.
class VHold
{
public:
    explicit VHold(int i_Threads = 1) : m_pState(std::make_shared<VState>(i_Threads)) {}
    std::function<void()> Task()
    {
        return [pState = m_pState] {
            pState->m_Started.CountDown();
            pState->m_Gate.Wait();
        };
    }
    void WaitUntilHeld() const { m_pState->m_Started.Wait(); }
    void Release() { m_pState->m_Gate.Open(); }

private:
    struct VState
    {
        explicit VState(int i_Threads) : m_Started(i_Threads) {}
        VLatch m_Started;
        VGate m_Gate;
    };
    std::shared_ptr<VState> m_pState;
};

// The kernel's names of the process's threads (/proc/self/task/*/comm).
inline TStrings ThreadNames()
{
    TStrings names;
    DIR* pDirectory = opendir("/proc/self/task");
    if (pDirectory == nullptr)
        return names;
    while (dirent const* pEntry = readdir(pDirectory))
    {
        if (pEntry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    closedir(pDirectory);
    return names;
}

// The scheduler state letter of a thread of this process ('R' running, 'S' sleeping...), '?' when gone.
inline char ThreadState(TInt64 i_ThreadId)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(i_ThreadId) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '?';
    std::size_t const end = line.rfind(')'); // the name may hold spaces and parentheses
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// Returns once the thread sleeps in the kernel (blocked on a lock, a condition or a join) and stays asleep over
// several looks, so that a brief wait on some internal lock on its way is not taken for it; or once the thread
// has ended, so that a call that was expected to block but returned fails its test instead of hanging it.
inline void WaitUntilBlocked(TInt64 i_ThreadId)
{
    for (int asleep = 0; asleep < 5;)
    {
        char const state = ThreadState(i_ThreadId);
        if (state == '?' || state == 'Z' || state == 'X')
            return;
        asleep = state == 'S' ? asleep + 1 : 0;
        std::this_thread::yield();
    }
}

// Returns once the thread has left the kernel's list of running tasks (a joined thread may take a moment after
// the join to be gone).
inline void WaitUntilGone(TInt64 i_ThreadId)
{
    for (char state = ThreadState(i_ThreadId); state != '?' && state != 'Z' && state != 'X';
         state = ThreadState(i_ThreadId))
        std::this_thread::yield();
}

// Runs a function on a thread of its own and hands over its kernel id once it runs.
class VBlockingCall
{
public:
    template <class Function>
    explicit VBlockingCall(Function i_Function)
        : m_Thread([this, i_Function] {
              m_Id.set_value(UtilsThreading::ThreadId());
              i_Function();
              m_bReturned = true;
          })
    {
    }
    ~VBlockingCall() { Join(); }
    // Waits until the call has blocked in the kernel.
    void WaitUntilBlocked() { ThreadingTest::WaitUntilBlocked(m_IdFuture.get()); }
    bool Returned() const { return m_bReturned; }
    void Join()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }

private:
    std::promise<TInt64> m_Id;
    std::shared_future<TInt64> m_IdFuture = m_Id.get_future().share();
    std::atomic<bool> m_bReturned{false};
    std::thread m_Thread;
};

// Runs the call on a thread of its own and returns once it has returned (passing on what it throws). A call that
// has not returned within a few seconds is taken for the deadlock named: the test fails with that name, and the
// test program ends at once, since the threads stuck in the deadlock could never be joined. Test thread only.
inline void ExpectNoDeadlock(char const* i_pDeadlock, std::function<void()> i_Call)
{
    constexpr std::chrono::seconds s_Deadline{5};
    std::packaged_task<void()> Call(std::move(i_Call));
    std::future<void> Returned = Call.get_future();
    std::thread Caller(std::move(Call));
    if (Returned.wait_for(s_Deadline) != std::future_status::ready)
    {
        ADD_FAILURE() << "Deadlock: " << i_pDeadlock << " (no return within " << s_Deadline.count() << " s)";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
    Caller.join();
    Returned.get();
}

// Holds a thread of this process wherever it is, in a signal handler, from its construction (which returns once
// the thread is held) until Release or its destruction. A thread held while it waits on a condition does not
// return from the wait, even when notified, until released. One at a time; test thread only.
class VThreadFreeze
{
public:
    explicit VThreadFreeze(TInt64 i_ThreadId)
    {
        if (s_Held[0] < 0) // made once and kept: a released thread may still be reading
        {
            EXPECT_TRUE(::pipe(s_Held) == 0 && ::pipe(s_Released) == 0);
        }
        struct sigaction Action = {};
        Action.sa_handler = &Hold;
        Action.sa_flags = SA_RESTART;
        EXPECT_EQ(::sigaction(SIGUSR2, &Action, &m_Previous), 0);
        m_bHeld = ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(i_ThreadId), SIGUSR2) == 0;
        EXPECT_TRUE(m_bHeld);
        char Byte = 0;
        while (m_bHeld && ::read(s_Held[0], &Byte, 1) < 0 && errno == EINTR)
        {
        }
    }
    ~VThreadFreeze()
    {
        Release();
        ::sigaction(SIGUSR2, &m_Previous, nullptr); // a handler still running goes on
    }
    VThreadFreeze(VThreadFreeze const&) = delete;
    VThreadFreeze& operator=(VThreadFreeze const&) = delete;
    void Release()
    {
        if (m_bHeld)
        {
            EXPECT_EQ(::write(s_Released[1], "r", 1), 1);
        }
        m_bHeld = false;
    }

private:
    // Async-signal-safe: it only writes and reads the pipes.
    static void Hold(int)
    {
        int const SavedErrorNumber = errno;
        char Byte = 'h';
        if (::write(s_Held[1], &Byte, 1) == 1)
            while (::read(s_Released[0], &Byte, 1) < 0 && errno == EINTR)
            {
            }
        errno = SavedErrorNumber;
    }

    static inline int s_Held[2] = {-1, -1};
    static inline int s_Released[2] = {-1, -1};
    struct sigaction m_Previous = {};
    bool m_bHeld = false;
};

// While it lives, no new thread can be started: the default stack size of new threads is one that no thread
// gets. Test thread only.
class VThreadStartFailure
{
public:
    VThreadStartFailure()
    {
        EXPECT_EQ(pthread_getattr_default_np(&m_Original), 0);
        EXPECT_EQ(pthread_attr_init(&m_Huge), 0);
        EXPECT_EQ(pthread_attr_setstacksize(&m_Huge, std::size_t(1) << 50), 0);
        EXPECT_EQ(pthread_setattr_default_np(&m_Huge), 0);
    }
    ~VThreadStartFailure()
    {
        pthread_setattr_default_np(&m_Original);
        pthread_attr_destroy(&m_Huge);
        pthread_attr_destroy(&m_Original);
    }
    VThreadStartFailure(VThreadStartFailure const&) = delete;
    VThreadStartFailure& operator=(VThreadStartFailure const&) = delete;

private:
    pthread_attr_t m_Original;
    pthread_attr_t m_Huge;
};

// Created on a thread (MarkEnd), it raises the flag when that thread ends.
class VThreadEndMarker
{
public:
    static void MarkEnd(std::atomic<bool>& o_rEnded) { s_Marker.m_pEnded = &o_rEnded; }
    ~VThreadEndMarker()
    {
        if (m_pEnded != nullptr)
            *m_pEnded = true;
    }

private:
    static thread_local VThreadEndMarker s_Marker;
    std::atomic<bool>* m_pEnded = nullptr;
};
inline thread_local VThreadEndMarker VThreadEndMarker::s_Marker;
} // namespace ThreadingTest
