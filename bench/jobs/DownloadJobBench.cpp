// The cost of a download job: a 30-minute session recorded at the emulator's fastest rates (low-g 1125 Hz with the
// magnetometer, high-g 3200 Hz, 25 Hz beacons), streamed unthrottled through the USB stand-in. The baseline is the
// sensor link's transfer of the session into its cache files alone (VTransferSessionDataHandler::StartTransfer);
// the jobs add the resampling at 1125 Hz on the beacon line and the writing of one CSV or R1K file, on the thread
// that delivers the transfer's end. All run in one program against one emulated sensor, one after the other; the
// goal is a job within 1.5 times the bare transfer. Reported besides the wall time: the seconds from the last
// progress report (every record in) to the job's end, which is the resampling and writing, the output's size and
// the peak resident size of each run.
#include "../SessionBenchSupport.h"
#include "bench/EmulatedSensorBenchSupport.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"

#include <benchmark/benchmark.h>

#include <future>
#include <limits>
#include <mutex>

namespace
{
using BenchSupport::TClock;
using KestrixDownload::EDownloadOutputType;

constexpr int s_SessionSeconds = 1800;

// One emulated sensor with one 30-minute session at the fastest rates, connected through the sensor link, for the
// whole program.
class VLinkedEmulator
{
public:
    VLinkedEmulator()
    {
        m_EmulatorPid = BenchSupport::StartEmulator(
            "/tmp/qdjXXXXXX", BenchSupport::s_Serial, s_SessionSeconds, m_Directory,
            {"--rate", "0", "--highg-rate", "0", "--hard-sync", "--beacon-rate", "25"});
        m_pManager = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(m_pPostal);
        BenchSupport::WaitUntil([&] {
            std::vector<std::shared_ptr<KestrixUsb::VKestrixUsbDevice>> const devices = m_pManager->Devices();
            if (!devices.empty() && devices[0]->Connected(nullptr, nullptr))
                m_pDevice = devices[0];
            return m_pDevice != nullptr;
        });
        if (!m_pDevice)
            return;
        auto const pFinder = std::make_shared<BenchSupport::VSessionFinder>();
        m_pDevice->TransferSessionList(pFinder);
        if (pFinder->m_End.get_future().get() && pFinder->m_Sessions.size() == 1)
            m_Session = pFinder->m_Sessions[0];
    }
    ~VLinkedEmulator()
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
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal =
        std::make_shared<NotificationSystem::VAsioPostalService>("DeviceManagerPostalService");
    std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> m_pManager;
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pDevice;
    ZEL::IKestrixSessionInfo m_Session;
};

VLinkedEmulator& Sensor()
{
    static VLinkedEmulator s_Sensor;
    return s_Sensor;
}

// The job's reports: the time of its last progress report and its end.
class VTimingServices : public KestrixDownload::IKestrixJobServices
{
public:
    void SetJobProgress(ZEL::TKestrixJobId, float) override
    {
        std::lock_guard lock(m_Mutex);
        m_LastProgress = TClock::now();
    }
    void EndJob(ZEL::TKestrixJobId, ZEL::IResult i_Result) override
    {
        std::lock_guard lock(m_Mutex);
        m_End.set_value(i_Result);
        m_Ended = TClock::now();
    }
    ZEL::IResult Wait() { return m_End.get_future().get(); }
    // From the last progress report to the end.
    double ProcessingSeconds()
    {
        std::lock_guard lock(m_Mutex);
        return std::chrono::duration<double>(m_Ended - m_LastProgress).count();
    }

private:
    std::mutex m_Mutex;
    std::promise<ZEL::IResult> m_End;
    TClock::time_point m_LastProgress;
    TClock::time_point m_Ended;
};

// The baseline: the session transferred into its cache files, nothing read back.
void BM_BareTransfer(benchmark::State& io_rState)
{
    VLinkedEmulator& sensor = Sensor();
    if (!sensor.Ready())
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    BenchSupport::VBenchDirectory directory;
    bool const bReset = BenchSupport::ResetPeakRss();
    std::uint64_t bytes = 0;
    for (auto _ : io_rState)
    {
        std::promise<ZEL::IResult> done;
        auto const pHandler = KestrixUsb::VTransferSessionDataHandler::StartTransfer(
            *sensor.Device(), sensor.Session().m_SessionId, 0, std::numeric_limits<TInt32>::max(), directory.Path(),
            "bare",
            [&done](std::shared_ptr<KestrixUsb::VTransferSessionDataHandler> const& i_rpHandler) {
                ZEL::IResult result = ZEL::Result::Failed;
                i_rpHandler->Complete(result, std::numeric_limits<std::uint32_t>::max());
                done.set_value(result);
            },
            [](std::shared_ptr<KestrixUsb::VTransferSessionDataHandler> const&) {});
        if (!done.get_future().get())
        {
            io_rState.SkipWithError("the transfer failed");
            break;
        }
        bytes = pHandler->TransferSizeInBytes();
        pHandler->RemoveOutputCache();
    }
    io_rState.counters["transfer_MB"] = static_cast<double>(bytes) / 1e6;
    io_rState.counters["PeakRSS_MiB"] = BenchSupport::PeakRssMiB(bReset);
}

// The download job of the whole session into one file of the type.
void BM_DownloadJob(benchmark::State& io_rState, EDownloadOutputType i_Type)
{
    VLinkedEmulator& sensor = Sensor();
    if (!sensor.Ready())
    {
        io_rState.SkipWithError("the emulated sensor was not found");
        return;
    }
    BenchSupport::VBenchDirectory directory;
    KestrixDownload::VDownloadArguments arguments;
    arguments.m_CaptureRecord.m_SerialNumber = "SN012345";
    arguments.m_CaptureRecord.m_Session = sensor.Session().m_SessionId;
    arguments.m_OutputPath = directory.Path() / (i_Type == EDownloadOutputType::ECSV ? "out.csv" : "out.r1k");
    arguments.m_OutputType = i_Type;
    bool const bReset = BenchSupport::ResetPeakRss();
    double processing = 0.0;
    std::uintmax_t size = 0;
    for (auto _ : io_rState)
    {
        auto const pServices = std::make_shared<VTimingServices>();
        auto const pJob = ZEL::MakeShared<KestrixDownload::VDownloadJob>(pServices, ZEL::TKestrixJobId(1), arguments);
        pJob->Execute(sensor.Device());
        if (!pServices->Wait())
        {
            io_rState.SkipWithError(pJob->Summary().c_str());
            break;
        }
        processing = pServices->ProcessingSeconds();
        size = boost::filesystem::file_size(arguments.m_OutputPath);
    }
    io_rState.counters["resample_write_s"] = processing;
    io_rState.counters["output_MB"] = static_cast<double>(size) / 1e6;
    io_rState.counters["PeakRSS_MiB"] = BenchSupport::PeakRssMiB(bReset);
}

BENCHMARK(BM_BareTransfer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadJob, CSV, EDownloadOutputType::ECSV)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadJob, R1K, EDownloadOutputType::ER1K)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
