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

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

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

extern char** environ;

namespace
{
constexpr std::uint32_t s_Serial = 12345;
constexpr int s_Jobs = 1000;

template <class Condition>
bool WaitUntil(Condition i_Condition)
{
    auto const Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!i_Condition())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One emulated sensor with one short session on a private bus, and the link and job manager on it, for the whole
// program.
class VBench
{
public:
    VBench()
    {
        char pattern[] = "/tmp/qjbXXXXXX";
        m_Directory = ::mkdtemp(pattern);
        ::setenv("USBSIM_DIR", m_Directory.c_str(), 1);
        std::vector<std::string> arguments{SENSOR_SIM_PATH, "--dir", m_Directory, "--serial", std::to_string(s_Serial),
                                           "--sessions", "1", "--seconds", "2"};
        std::vector<char*> argv;
        for (std::string& rArgument : arguments)
            argv.push_back(rArgument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_Pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_Pid = 0;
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
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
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
    io_rState.counters["per_command_us"] =
        benchmark::Counter(double(s_Jobs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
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

// Argument 0: the job manager on a postal service of its own; 1: on the USB side's postal service, so a job's start
// and its sensor's results run on one thread.
void BM_TagJobs(benchmark::State& io_rState)
{
    VBench& rBench = Bench();
    if (!rBench.m_pDevice)
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    auto pJobs = ZEL::MakeShared<KestrixDownload::VKestrixJobManager>(
        rBench.m_pDevices, io_rState.range(0) == 0 ? rBench.m_pJobPostal : rBench.m_pUsbPostal);
    std::vector<std::string> ids;
    if (!WaitUntil([&] { return pJobs->ConnectedDeviceIds(ids) && !ids.empty(); }))
        io_rState.SkipWithError("the job manager found no sensor");
    std::atomic<VRound*> pRound{nullptr};
    pJobs->JobCompleteCallback().Add([&](ZEL::TKestrixJobId, ZEL::IResult i_Result, std::string const& i_rSummary) {
        pRound.load()->Done(i_Result && !i_rSummary.empty());
    });
    unsigned long long nextId = 0;
    for (auto _ : io_rState)
    {
        VRound round;
        pRound = &round;
        for (int i = 0; i < s_Jobs; ++i)
        {
            if (!pJobs->SessionTag(ZEL::TKestrixJobId(++nextId), rBench.m_Serial, rBench.m_Session))
                io_rState.SkipWithError("a job was refused");
        }
        if (!round.Wait())
            io_rState.SkipWithError("a tag job failed");
    }
    pJobs->Shutdown();
    // Every completion has been delivered: the last one ended the round.
    pJobs->JobCompleteCallback().Clear();
    io_rState.counters["per_job_us"] =
        benchmark::Counter(double(s_Jobs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

BENCHMARK(BM_TagCommandsOneAfterTheOther)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_TagJobs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_TagCommandsAllAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
} // namespace

BENCHMARK_MAIN();
