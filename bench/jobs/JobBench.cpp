// The job manager's overhead per job: 1,000 session-tag jobs queued at once on one emulated sensor, run one after
// the other by its queue, from the first queueing call to the last completion, against the same 1,000 SessionTag
// commands sent straight to the sensor's device object, each from the previous one's completion (the order the
// queue runs them in). Also shown: the 1,000 commands sent at once. The goal: the jobs within 1.2 times the
// commands one after the other; the difference is the postal hops, the lock and the notifications of each job.
#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJobManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"

#include "bench/EmulatedSensorBenchSupport.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using BenchSupport::WaitUntil;

constexpr std::uint32_t s_Serial = 12345;
constexpr int s_Jobs = 1000;

// One emulated sensor with one short session on a private bus, and the link and job manager on it, for the whole
// program.
class VBench
{
public:
    VBench()
    {
        m_Pid = BenchSupport::StartEmulator("/tmp/qjbXXXXXX", s_Serial, 2, m_Directory);
        m_pDevices = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(m_pUsbPostal);
        if (!WaitUntil([this] {
                std::vector<std::shared_ptr<KestrixUsb::VKestrixUsbDevice>> const Devices = m_pDevices->Devices();
                return !Devices.empty() && Devices.front()->Connected(nullptr, nullptr);
            }))
            return;
        m_pDevice = m_pDevices->Devices().front();
        m_Serial = m_pDevice->SerialNumberString();
        auto const pList = KestrixUsb::VTransferSessionListHandler::StartTransfer(*m_pDevice, nullptr, nullptr);
        ZEL::IResult result = ZEL::Result::Failed;
        if (pList->Complete(result, 30000) && result && pList->TransferredItemCount() == 1)
            m_Session = pList->TransferredItems().front().m_SessionId;
        else
            m_pDevice.reset();
    }
    ~VBench()
    {
        m_pDevices->Shutdown();
        m_pDevice.reset();
        m_pDevices.reset();
        BenchSupport::StopEmulator(m_Pid);
        m_pJobPostal->Stop();
        m_pUsbPostal->Stop();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_Directory, ignored);
    }

    std::string m_Directory;
    pid_t m_Pid = 0;
    std::shared_ptr<NotificationSystem::VAsioPostalService> const m_pUsbPostal =
        std::make_shared<NotificationSystem::VAsioPostalService>("BenchUsb");
    std::shared_ptr<NotificationSystem::VAsioPostalService> const m_pJobPostal =
        std::make_shared<NotificationSystem::VAsioPostalService>("BenchJobs");
    std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> m_pDevices;
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pDevice;
    std::string m_Serial;
    ZEL::IKestrixUuid m_Session{};
};

VBench& Bench()
{
    static VBench s_Bench;
    return s_Bench;
}

// Counts the completions of one round and tells when all have come, and whether every one succeeded.
class VRound
{
public:
    void Done(bool i_bOk)
    {
        std::lock_guard lock(m_Mutex);
        m_bFailed = m_bFailed || !i_bOk;
        if (++m_Count == s_Jobs)
            m_All.notify_all();
    }
    bool Wait()
    {
        std::unique_lock lock(m_Mutex);
        m_All.wait(lock, [this] { return m_Count == s_Jobs; });
        return !m_bFailed;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_All;
    int m_Count = 0;
    bool m_bFailed = false;
};

// Sends the tag command, and from its completion the next, until s_Jobs have completed.
void SendChained(KestrixUsb::VKestrixUsbDevice& io_rDevice, ZEL::IKestrixUuid const& i_rSession, VRound& io_rRound,
                 int i_Left)
{
    io_rDevice.SessionTag(i_rSession, [&io_rDevice, &i_rSession, &io_rRound, i_Left](ZEL::IResult i_Result,
                                                                                      std::string const&) {
        io_rRound.Done(bool(i_Result));
        if (i_Left > 1)
            SendChained(io_rDevice, i_rSession, io_rRound, i_Left - 1);
    });
}

// The time per command or job of a round, in microseconds.
void SetPerItemCounter(benchmark::State& io_rState, char const* i_pName)
{
    io_rState.counters[i_pName] =
        benchmark::Counter(double(s_Jobs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

void BM_TagCommandsOneAfterTheOther(benchmark::State& io_rState)
{
    VBench& rBench = Bench();
    if (!rBench.m_pDevice)
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    for (auto _ : io_rState)
    {
        VRound round;
        SendChained(*rBench.m_pDevice, rBench.m_Session, round, s_Jobs);
        if (!round.Wait())
            io_rState.SkipWithError("a tag command failed");
    }
    SetPerItemCounter(io_rState, "per_command_us");
}

void BM_TagCommandsAllAtOnce(benchmark::State& io_rState)
{
    VBench& rBench = Bench();
    if (!rBench.m_pDevice)
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    for (auto _ : io_rState)
    {
        VRound round;
        for (int i = 0; i < s_Jobs; ++i)
            rBench.m_pDevice->SessionTag(rBench.m_Session,
                                         [&round](ZEL::IResult i_Result, std::string const&) { round.Done(bool(i_Result)); });
        if (!round.Wait())
            io_rState.SkipWithError("a tag command failed");
    }
}

// A job manager on the bench's sensor: argument 0 puts it on a postal service of its own, 1 on the USB side's, so a
// job's start and its sensor's results run on one thread.
class VJobRunner
{
public:
    VJobRunner(VBench& io_rBench, bool i_bSharedPostal)
        : m_rBench(io_rBench),
          m_pJobs(ZEL::MakeShared<KestrixDownload::VKestrixJobManager>(
              io_rBench.m_pDevices, i_bSharedPostal ? io_rBench.m_pUsbPostal : io_rBench.m_pJobPostal))
    {
        std::vector<std::string> ids;
        m_bFound = WaitUntil([&] { return m_pJobs->ConnectedDeviceIds(ids) && !ids.empty(); });
        m_pJobs->JobCompleteCallback().Add([this](ZEL::TKestrixJobId, ZEL::IResult i_Result,
                                                  std::string const& i_rSummary) {
            m_pRound.load()->Done(i_Result && !i_rSummary.empty());
        });
    }
    ~VJobRunner()
    {
        m_pJobs->Shutdown();
        m_pJobs->JobCompleteCallback().Clear();
    }
    bool Found() const { return m_bFound; }

    // Queues the jobs at once and waits for every completion; false when one was refused or failed.
    bool Round()
    {
        VRound round;
        m_pRound = &round;
        bool bQueued = true;
        for (int i = 0; i < s_Jobs; ++i)
            bQueued = m_pJobs->SessionTag(ZEL::TKestrixJobId(++m_LastId), m_rBench.m_Serial, m_rBench.m_Session) &&
                      bQueued;
        return round.Wait() && bQueued;
    }

private:
    VBench& m_rBench;
    std::shared_ptr<KestrixDownload::VKestrixJobManager> const m_pJobs;
    bool m_bFound = false;
    std::atomic<VRound*> m_pRound{nullptr};
    unsigned long long m_LastId = 0;
};

void BM_TagJobs(benchmark::State& io_rState)
{
    VBench& rBench = Bench();
    VJobRunner runner(rBench, io_rState.range(0) != 0);
    if (!rBench.m_pDevice || !runner.Found())
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    for (auto _ : io_rState)
    {
        if (!runner.Round())
            io_rState.SkipWithError("a tag job failed");
    }
    SetPerItemCounter(io_rState, "per_job_us");
}

// The two one after the other in each iteration, in turns first, so that a machine whose load drifts weighs on both
// alike: the median of the rounds' time ratios (jobs / commands), and each side's median round time.
void BM_TagJobsAgainstCommands(benchmark::State& io_rState)
{
    VBench& rBench = Bench();
    VJobRunner runner(rBench, io_rState.range(0) != 0);
    if (!rBench.m_pDevice || !runner.Found())
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    using TClock = std::chrono::steady_clock;
    std::vector<double> commands;
    std::vector<double> jobs;
    std::vector<double> ratios;
    bool bJobsFirst = false;
    for (auto _ : io_rState)
    {
        // Each side takes the first place in every other pair.
        bJobsFirst = !bJobsFirst;
        double commandMs = 0.0;
        double jobMs = 0.0;
        bool bOk = true;
        auto const Time = [&](auto i_Round, double& o_rMs) {
            TClock::time_point const Start = TClock::now();
            bOk = i_Round() && bOk;
            o_rMs = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
        };
        auto const Commands = [&] {
            VRound round;
            SendChained(*rBench.m_pDevice, rBench.m_Session, round, s_Jobs);
            return round.Wait();
        };
        auto const Jobs = [&] { return runner.Round(); };
        if (bJobsFirst)
        {
            Time(Jobs, jobMs);
            Time(Commands, commandMs);
        }
        else
        {
            Time(Commands, commandMs);
            Time(Jobs, jobMs);
        }
        if (!bOk)
            io_rState.SkipWithError("a tag command or job failed");
        commands.push_back(commandMs);
        jobs.push_back(jobMs);
        ratios.push_back(jobMs / commandMs);
    }
    auto const Median = [](std::vector<double> i_Values) {
        std::sort(i_Values.begin(), i_Values.end());
        return i_Values.empty() ? 0.0 : i_Values[i_Values.size() / 2];
    };
    io_rState.counters["ratio_median"] = Median(ratios);
    io_rState.counters["commands_ms_median"] = Median(commands);
    io_rState.counters["jobs_ms_median"] = Median(jobs);
}

BENCHMARK(BM_TagCommandsOneAfterTheOther)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_TagJobs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_TagJobsAgainstCommands)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_TagCommandsAllAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
} // namespace

BENCHMARK_MAIN();
