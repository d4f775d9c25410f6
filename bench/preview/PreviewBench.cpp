// The cost of a preview: the download manager's GetPreview of a 60-minute session (90,000 cached samples), from the
// request to the preview callback with the 990 thinned points, against the sensor link's preview transfer of the
// same session into its cache file alone. Both run in one program against one emulated sensor, one after the other;
// the goal is a manager preview within 1.5 times the bare transfer (reading the cache back, thinning, sorting and
// the progress reports stay small).
#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "bench/EmulatedSensorBenchSupport.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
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
using BenchSupport::VSessionFinder;
using BenchSupport::WaitUntil;

constexpr std::uint32_t s_Serial = 9;
constexpr int s_SessionSeconds = 3600;

// One emulated sensor with one 60-minute session on a private bus, for the whole program.
class VEmulatedSensor
{
public:
    VEmulatedSensor()
    {
        m_Pid = BenchSupport::StartEmulator("/tmp/qpbXXXXXX", s_Serial, s_SessionSeconds, m_Directory);
    }
    ~VEmulatedSensor()
    {
        BenchSupport::StopEmulator(m_Pid);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_Directory, ignored);
    }
    std::string const& Directory() const { return m_Directory; }

private:
    std::string m_Directory;
    pid_t m_Pid = 0;
};

VEmulatedSensor& Sensor()
{
    static VEmulatedSensor s_Sensor;
    return s_Sensor;
}

// The baseline: the link's preview transfer into its cache file, nothing read back.
void BM_LinkPreviewTransfer(benchmark::State& io_rState)
{
    Sensor();
    auto const pPostal = std::make_shared<NotificationSystem::VAsioPostalService>("DeviceManagerPostalService");
    auto pManager = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(pPostal);
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> pDevice;
    WaitUntil([&] {
        std::vector<std::shared_ptr<KestrixUsb::VKestrixUsbDevice>> const Devices = pManager->Devices();
        if (!Devices.empty() && Devices[0]->Connected(nullptr, nullptr))
            pDevice = Devices[0];
        return pDevice != nullptr;
    });
    auto const pFinder = std::make_shared<VSessionFinder>();
    if (pDevice)
        pDevice->TransferSessionList(pFinder);
    if (!pDevice || !pFinder->m_End.get_future().get() || pFinder->m_Sessions.size() != 1)
    {
        io_rState.SkipWithError("the emulated sensor was not found");
    }
    else
    {
        boost::filesystem::path const Cache = boost::filesystem::path(Sensor().Directory()) / "link.preview.bin";
        // One transfer; the samples cached, 0 on failure.
        auto const Transfer = [&]() -> std::uint32_t {
            std::promise<ZEL::IResult> Done;
            auto pHandler = KestrixUsb::VTransferSessionPreviewHandler::StartTransfer(
                *pDevice, pFinder->m_Sessions[0].m_SessionId, Cache,
                [&Done](std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpHandler) {
                    ZEL::IResult Result = ZEL::Result::Failed;
                    i_rpHandler->Complete(Result, std::numeric_limits<std::uint32_t>::max());
                    Done.set_value(Result);
                },
                [](std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const&) {});
            ZEL::IResult const Result = Done.get_future().get();
            std::uint32_t const Samples = Result ? pHandler->CacheSampleCount() : 0;
            pHandler->RemovePreviewCache();
            return Samples;
        };
        // The emulator builds the session's layout at its first preview: not part of either measurement.
        Transfer();
        std::uint32_t samples = 0;
        for (auto _ : io_rState)
        {
            samples = Transfer();
            if (samples == 0)
            {
                io_rState.SkipWithError("the preview transfer failed");
                break;
            }
        }
        io_rState.counters["cached_samples"] = double(samples);
    }
    pDevice.reset();
    pManager->Shutdown();
    pManager.reset();
    pPostal->Stop();
}

// The download manager's whole preview: transfer, progress reports, reading the cache back, thinning and sorting.
void BM_ManagerPreview(benchmark::State& io_rState)
{
    Sensor();
    auto pManager = ZEL::MakeShared<IMU::ImuDownloadManager>("bench");
    std::promise<std::size_t>* pDone = nullptr;
    std::mutex Mutex;
    std::uint64_t progressReports = 0;
    pManager->RegisterPreviewCallback(
        [&](ZEL::IResult i_Result, std::uint32_t, std::string, IMU::ImuDownloadManager::PreviewSamples i_pSamples) {
            std::lock_guard<std::mutex> const Lock(Mutex);
            pDone->set_value(i_Result && i_pSamples ? i_pSamples->size() : 0);
        });
    pManager->RegisterDownloadCallback(
        [&](ZEL::IResult, IMU::ImuStatus, std::uint32_t, std::string, std::string) {
            std::lock_guard<std::mutex> const Lock(Mutex);
            ++progressReports;
        });
    pManager->Connect();
    std::shared_ptr<IMU::ImuDevice> pDevice;
    WaitUntil([&] {
        pDevice = pManager->FindDevice(s_Serial);
        return pDevice && pDevice->IsConnected();
    });
    if (pDevice)
    {
        pDevice->ReadSessionList();
        WaitUntil([&] { return !pDevice->GetDeviceItems().empty(); });
    }
    if (!pDevice || pDevice->GetDeviceItems().size() != 1)
    {
        io_rState.SkipWithError("the emulated sensor was not found");
    }
    else
    {
        std::size_t points = 0;
        std::string const Uuid = ZEL::KestrixUuidToString(pDevice->GetDeviceItems()[0].m_SessionInfo.m_SessionId);
        for (auto _ : io_rState)
        {
            std::promise<std::size_t> Done;
            {
                std::lock_guard<std::mutex> const Lock(Mutex);
                pDone = &Done;
            }
            pManager->GetPreview(s_Serial, 0, Uuid);
            points = Done.get_future().get();
            if (points == 0)
            {
                io_rState.SkipWithError("the preview failed");
                break;
            }
        }
        std::lock_guard<std::mutex> const Lock(Mutex);
        io_rState.counters["points"] = double(points);
        io_rState.counters["progress_reports"] =
            benchmark::Counter(double(progressReports), benchmark::Counter::kAvgIterations);
    }
    pDevice.reset();
    pManager->Shutdown();
    pManager->StopPostalServices();
}

BENCHMARK(BM_LinkPreviewTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ManagerPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
} // namespace

BENCHMARK_MAIN();
