#include "Utils/UtilsThreading/ThreadTask.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VThreadTask;

// A task that records its stages; its loop runs a set number of passes, or until stopped when that is negative,
// and a named stage throws.
class VRecordingTask : public VThreadTask
{
public:
    explicit VRecordingTask(int i_Passes, std::string i_Throwing = "") : m_Passes(i_Passes), m_Throwing(i_Throwing)
    {
    }
    ~VRecordingTask() override { StopThread(true); }

    VTexts m_Stages;
    std::thread::id m_StopRequestThread;
    std::string m_ThreadName;
    VGate m_Finished; // opened by the first finish

protected:
    void ThreadInitialise() override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        m_ThreadName = name;
        Stage("initialise");
    }
    bool ThreadLoop() override
    {
        Stage("loop");
        if (m_Passes < 0)
        {
            m_FirstPass.CountDown();
            std::this_thread::yield();
            return true;
        }
        return --m_Passes > 0;
    }
    void ThreadFinish() override
    {
        Stage("finish");
        if (!m_bFinishedOnce.exchange(true))
            m_Finished.Open();
    }
    void OnStopThreadRequested() override
    {
        m_StopRequestThread = std::this_thread::get_id();
        m_Stages.Add("stop requested");
    }

public:
    VLatch m_FirstPass{1};

private:
    void Stage(std::string const& i_rStage)
    {
        if (m_Stages.Get().empty() || m_Stages.Get().back() != i_rStage)
            m_Stages.Add(i_rStage);
        if (i_rStage == m_Throwing)
            throw std::runtime_error(i_rStage + " failed");
    }

    int m_Passes;
    std::string const m_Throwing;
    std::atomic<bool> m_bFinishedOnce{false};
};

TEST(ThreadTask, LoopEndingByItselfRunsEachStageAndWaitStopsTheTask)
{
    VRecordingTask task(3);
    EXPECT_TRUE(task.StartThread("Task with a long name"));
    task.m_Finished.Wait();
    EXPECT_EQ(task.ThreadTaskState(), VThreadTask::ERunning) << "ended by itself: nobody waited yet";
    task.WaitForThread();
    EXPECT_EQ(task.ThreadTaskState(), VThreadTask::EStopped);
    EXPECT_EQ(task.m_Stages.Get(), (TStrings{"initialise", "loop", "finish"}));
    EXPECT_EQ(task.m_ThreadName, "Task with a lon");
    task.WaitForThread(); // stopped: returns at once
}

TEST(ThreadTask, StopIsCooperativeAndTheTaskCanStartAgain)
{
    VRecordingTask task(-1);
    EXPECT_TRUE(task.StartThread("Looping"));
    EXPECT_FALSE(task.StartThread("Second")) << "already running";
    task.m_FirstPass.Wait();
    task.StopThread(false);
    EXPECT_EQ(task.m_StopRequestThread, std::this_thread::get_id());
    EXPECT_TRUE(task.StopThreadRequested());
    task.WaitForThread();
    EXPECT_FALSE(task.StopThreadRequested());
    // The stop request is recorded by this thread while the task's thread may loop once more or finish.
    TStrings stages = task.m_Stages.Get();
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(TStrings(stages.begin(), stages.begin() + 2), (TStrings{"initialise", "loop"}));
    stages.erase(std::remove(stages.begin(), stages.end(), "stop requested"), stages.end());
    EXPECT_EQ(stages.back(), "finish");
    EXPECT_EQ(task.m_Stages.Get().size(), stages.size() + 1) << "one stop request";

    VRecordingTask again(1);
    EXPECT_TRUE(again.StartThread("Once"));
    again.StopThread(true);
    EXPECT_EQ(again.ThreadTaskState(), VThreadTask::EStopped);
    EXPECT_TRUE(again.StartThread("Twice")) << "a stopped task starts again";
    again.StopThread(true);
}

// An exception escaping a stage is logged; the loop ends there and the finish stage still runs.
TEST(ThreadTask, ExceptionInAStageEndsTheLoopAndStillFinishes)
{
    struct VCase
    {
        char const* m_pThrowing;
        TStrings m_Stages;
    };
    for (VCase const& rCase : {VCase{"initialise", {"initialise", "finish"}},
                               VCase{"loop", {"initialise", "loop", "finish"}},
                               VCase{"finish", {"initialise", "loop", "finish"}}})
    {
        VSystemLogRecorder log;
        VRecordingTask task(5, rCase.m_pThrowing);
        task.StartThread("Thrower");
        task.WaitForThread();
        EXPECT_EQ(task.m_Stages.Get(), rCase.m_Stages) << rCase.m_pThrowing;
        EXPECT_EQ(log.Lines(), TStrings{"2 Unhandled exception in thread task 'Thrower': " +
                                        std::string(rCase.m_pThrowing) + " failed"});
    }
}

// A task destroyed while its thread has not been waited for reports it, then joins the thread instead of
// leaving it to run on a freed object.
TEST(ThreadTask, DestroyedWhileRunningWarnsAndJoins)
{
    VCheckRecorder checks;
    std::atomic<bool> bEnded{false};
    {
        struct VUnwaitedTask : VThreadTask
        {
            explicit VUnwaitedTask(std::atomic<bool>& o_rEnded) : m_rEnded(o_rEnded) {}
            void ThreadFinish() override
            {
                VThreadEndMarker::MarkEnd(m_rEnded);
                m_Finished.Open();
            }
            std::atomic<bool>& m_rEnded;
            VGate m_Finished;
        } task(bEnded);
        task.StartThread("Unwaited");
        task.m_Finished.Wait();
    }
    EXPECT_TRUE(bEnded) << "the thread has ended when the task is gone";
    EXPECT_EQ(checks.Checks(), TStrings{"EStopped == m_ThreadTaskState"});
}
} // namespace
