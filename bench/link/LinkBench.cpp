// Throughput of the sensor link: one data transfer of a whole session, streamed unthrottled by the sensor emulator
// through the USB stand-in, the device connection, the transfer queue and a data handler that only counts. Reports
// MB/s and the CPU time the link's own threads (the USB event thread and the postal service) spend per MB, what
// share of one core they would need at full-speed USB (1,216 bytes per 1 ms frame), and how often each thread woke
// up per MB and what a wake-up cost. docs/sensor-link.md ("Measuring") shows how to see the functions behind it.
#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include "bench/EmulatedSensorBenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using BenchSupport::VSessionFinder;

constexpr double s_FullSpeedBytesPerSecond = 1216.0 * 1000.0;
constexpr char const* s_PostalServiceName = "DeviceManagerPostalService";

// What the scheduler counted so far for every thread of this process whose name starts with the prefix: the time
// on the CPU (ns) and the times the threads were put on it (about one per wake-up).
struct IThreadTimes
{
    std::uint64_t m_CpuNanoseconds = 0;
    std::uint64_t m_Runs = 0;
};
IThreadTimes ThreadTimes(std::string const& i_rPrefix)
{
    IThreadTimes total;
    DIR* pDirectory = ::opendir("/proc/self/task");
    if (pDirectory == nullptr)
        return total;
    while (dirent* pEntry = ::readdir(pDirectory))
    {
        if (pEntry->d_name[0] == '.')
            continue;
        std::string const Task = std::string("/proc/self/task/") + pEntry->d_name;
        std::string name;
        std::getline(std::ifstream(Task + "/comm"), name);
        if (name.rfind(i_rPrefix, 0) != 0)
            continue;
        std::uint64_t nanoseconds = 0, waitNanoseconds = 0, runs = 0;
        std::ifstream(Task + "/schedstat") >> nanoseconds >> waitNanoseconds >> runs;
        total.m_CpuNanoseconds += nanoseconds;
        total.m_Runs += runs;
    }
    ::closedir(pDirectory);
    return total;
}

// Counts what a data transfer delivers; runs on the postal service.
struct VCountingHandler : KestrixUsb::ITransferSessionDataHandler
{
    void SessionDataReply(ZEL::IKestrixSessionDataReply const&) override {}
    void SessionDataItem(ZEL::IKestrixRecordHeader const&, std::vector<std::byte> const&) override { ++m_Records; }
    void RawSessionDataItem(std::vector<std::byte> const& i_rPacket) override { m_Bytes += i_rPacket.size(); }
    void SessionDataEnd(ZEL::IResult i_Result) override { m_End.set_value(i_Result); }
    std::uint64_t m_Records = 0;
    std::uint64_t m_Bytes = 0;
    std::promise<ZEL::IResult> m_End;
};

// One emulated sensor with one long session on a private bus, found by a device manager.
class VLinkFixture
{
public:
    explicit VLinkFixture(int i_SessionSeconds)
    {
        m_EmulatorPid = BenchSupport::StartEmulator("/tmp/klbXXXXXX", 9, i_SessionSeconds, m_Directory);
        m_pPostal = std::make_shared<NotificationSystem::VAsioPostalService>(s_PostalServiceName);
        m_pManager = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(m_pPostal);
        auto const Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < Deadline)
        {
            std::vector<std::shared_ptr<KestrixUsb::VKestrixUsbDevice>> const Devices = m_pManager->Devices();
            if (!Devices.empty() && Devices[0]->Connected(nullptr, nullptr))
            {
                m_pDevice = Devices[0];
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!m_pDevice)
            return;
        auto pFinder = std::make_shared<VSessionFinder>();
        m_pDevice->TransferSessionList(pFinder);
        if (pFinder->m_End.get_future().get() && pFinder->m_Sessions.size() == 1)
            m_Session = pFinder->m_Sessions[0];
    }
    ~VLinkFixture()
    {
        m_pDevice.reset();
        m_pManager->Shutdown();
        m_pManager.reset();
        m_pPostal->Stop();
        BenchSupport::StopEmulator(m_EmulatorPid);
        ::rmdir(m_Directory.c_str());
    }

    bool Ready() const { return m_pDevice && m_Session.m_RecordCount > 0; }
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& Device() const { return m_pDevice; }
    ZEL::IKestrixSessionInfo const& Session() const { return m_Session; }

private:
    std::string m_Directory;
    pid_t m_EmulatorPid = 0;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal;
    std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> m_pManager;
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pDevice;
    ZEL::IKestrixSessionInfo m_Session;
};

void BM_SessionDataTransfer(benchmark::State& io_rState)
{
    VLinkFixture fixture(static_cast<int>(io_rState.range(0)));
    if (!fixture.Ready())
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    std::string const EventThread = KestrixUsb::Detail::VLibUsbCoreServices::s_EventThreadName;
    std::string const PostalThread = std::string(s_PostalServiceName).substr(0, 15);
    std::uint64_t bytes = 0, records = 0, eventNs = 0, postalNs = 0, eventRuns = 0, postalRuns = 0;
    double wallSeconds = 0;
    for (auto _ : io_rState)
    {
        auto pHandler = std::make_shared<VCountingHandler>();
        IThreadTimes const EventBefore = ThreadTimes(EventThread);
        IThreadTimes const PostalBefore = ThreadTimes(PostalThread);
        auto const Start = std::chrono::steady_clock::now();
        fixture.Device()->TransferSessionData(fixture.Session().m_SessionId, 0, fixture.Session().m_RecordCount,
                                              pHandler);
        ZEL::IResult const Result = pHandler->m_End.get_future().get();
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        IThreadTimes const EventAfter = ThreadTimes(EventThread);
        IThreadTimes const PostalAfter = ThreadTimes(PostalThread);
        eventNs += EventAfter.m_CpuNanoseconds - EventBefore.m_CpuNanoseconds;
        postalNs += PostalAfter.m_CpuNanoseconds - PostalBefore.m_CpuNanoseconds;
        eventRuns += EventAfter.m_Runs - EventBefore.m_Runs;
        postalRuns += PostalAfter.m_Runs - PostalBefore.m_Runs;
        if (!Result)
        {
            io_rState.SkipWithError(Result.Description());
            return;
        }
        bytes += pHandler->m_Bytes;
        records += pHandler->m_Records;
    }
    double const MegaBytes = double(bytes) / 1e6;
    double const LinkCpuMsPerMB = double(eventNs + postalNs) / 1e6 / MegaBytes;
    io_rState.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    io_rState.counters["MB_per_s"] = MegaBytes / wallSeconds;
    io_rState.counters["records"] = benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
    io_rState.counters["event_cpu_ms_per_MB"] = double(eventNs) / 1e6 / MegaBytes;
    io_rState.counters["postal_cpu_ms_per_MB"] = double(postalNs) / 1e6 / MegaBytes;
    io_rState.counters["link_cpu_ms_per_MB"] = LinkCpuMsPerMB;
    // Where the time goes: how often each thread was woken per MB and what one wake-up cost it (being scheduled,
    // one read of the stand-in's socket or one batch of posted jobs, and the work on what it brought).
    io_rState.counters["event_wakeups_per_MB"] = double(eventRuns) / MegaBytes;
    io_rState.counters["postal_wakeups_per_MB"] = double(postalRuns) / MegaBytes;
    io_rState.counters["event_us_per_wakeup"] = eventRuns != 0 ? double(eventNs) / 1e3 / double(eventRuns) : 0;
    io_rState.counters["postal_us_per_wakeup"] = postalRuns != 0 ? double(postalNs) / 1e3 / double(postalRuns) : 0;
    // The share of one core the link's threads need to keep up with full-speed USB (goal: 0.1 at most).
    io_rState.counters["cores_at_full_speed"] = LinkCpuMsPerMB / 1000.0 * s_FullSpeedBytesPerSecond / 1e6;
}
BENCHMARK(BM_SessionDataTransfer)->Arg(600)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace

BENCHMARK_MAIN();
