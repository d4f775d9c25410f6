// The job manager's test fixture: a private simulated bus with sensor emulators, the USB device manager on one
// postal service and the job manager on another, a recorder of every progress report and completion, and the
// checks every test ends with (each job reported once, nothing outliving the managers).
#pragma once

#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJobManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"

#include <atomic>
#include <future>
#include <iostream>
#include <sstream>
#include <map>

namespace KestrixJobTest
{
using KestrixUsbTest::VEmulator;
using KestrixUsbTest::WaitUntil;
using TJobId = ZEL::TKestrixJobId;

// "SN" and the serial with at least 6 digits, as the emulator reports it.
inline std::string SerialText(std::uint32_t i_Serial)
{
    std::string digits = std::to_string(i_Serial);
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    return std::string("SN").append(digits);
}

struct ICompletion
{
    TJobId m_JobId;
    ZEL::IResult m_Result;
    std::string m_Summary;
};

// Every completion and progress report the plain subscribers received (on the job manager's postal service),
// and every progress report of a direct subscriber.
class VJobRecorder
{
public:
    void OnComplete(TJobId i_JobId, ZEL::IResult i_Result, std::string const& i_rSummary)
    {
        std::lock_guard lock(m_Mutex);
        if (m_bInsideQueueing)
            m_bReportedInsideQueueing = true;
        m_Completions.push_back(ICompletion{i_JobId, i_Result, i_rSummary});
        m_Events.emplace_back('c', i_JobId);
        m_Changed.notify_all();
    }
    void OnProgress(TJobId i_JobId, float i_Fraction)
    {
        std::lock_guard lock(m_Mutex);
        m_Progress[i_JobId].push_back(i_Fraction);
        m_Changed.notify_all();
    }
    void OnEveryProgress(TJobId i_JobId, float i_Fraction)
    {
        std::lock_guard lock(m_Mutex);
        m_EveryProgress[i_JobId].push_back(i_Fraction);
        m_Events.emplace_back('p', i_JobId);
        m_Changed.notify_all();
    }
    void SetInsideQueueing(bool i_bInside)
    {
        std::lock_guard lock(m_Mutex);
        m_bInsideQueueing = i_bInside;
    }

    // Waits (at most 60 seconds) for the job's completion.
    std::optional<ICompletion> WaitCompletion(TJobId i_JobId)
    {
        std::unique_lock lock(m_Mutex);
        std::optional<ICompletion> found;
        m_Changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (ICompletion const& rCompletion : m_Completions)
            {
                if (rCompletion.m_JobId == i_JobId)
                    found = rCompletion;
            }
            return found.has_value();
        });
        return found;
    }
    // Waits (at most 60 seconds) until the condition on the recorder holds, checked under its lock.
    bool WaitFor(std::function<bool()> const& i_rCondition)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(60), i_rCondition);
    }
    std::vector<ICompletion> Completions() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Completions;
    }
    std::size_t CompletionCount(TJobId i_JobId) const
    {
        std::lock_guard lock(m_Mutex);
        return std::size_t(std::count_if(m_Completions.begin(), m_Completions.end(),
                                         [&](ICompletion const& rCompletion) { return rCompletion.m_JobId == i_JobId; }));
    }
    std::vector<float> Progress(TJobId i_JobId) const
    {
        std::lock_guard lock(m_Mutex);
        auto const it = m_Progress.find(i_JobId);
        return it == m_Progress.end() ? std::vector<float>{} : it->second;
    }
    std::vector<float> EveryProgress(TJobId i_JobId) const
    {
        std::lock_guard lock(m_Mutex);
        auto const it = m_EveryProgress.find(i_JobId);
        return it == m_EveryProgress.end() ? std::vector<float>{} : it->second;
    }
    // Every completion ('c') and every progress report ('p') in the order received.
    std::vector<std::pair<char, TJobId>> Events() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Events;
    }
    bool ReportedInsideQueueing() const
    {
        std::lock_guard lock(m_Mutex);
        return m_bReportedInsideQueueing;
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<ICompletion> m_Completions;
    std::map<TJobId, std::vector<float>> m_Progress;
    std::map<TJobId, std::vector<float>> m_EveryProgress;
    std::vector<std::pair<char, TJobId>> m_Events;
    bool m_bInsideQueueing = false;
    bool m_bReportedInsideQueueing = false;
};

// Holds a postal service's thread with a job of the test's own until released.
class VPostalHold
{
public:
    explicit VPostalHold(ZEL::IPostalService& io_rPostal)
    {
        // The held job owns what it signals and waits on: a short hold may be gone before the job has seen its
        // release, or has even returned from telling it entered.
        auto pEntered = std::make_shared<std::promise<void>>();
        std::future<void> const Entered = pEntered->get_future();
        io_rPostal.Post(
            [pEntered, Released = m_Release.get_future().share()] {
                pEntered->set_value();
                Released.wait();
            },
            nullptr);
        Entered.wait();
    }
    ~VPostalHold() { Release(); }
    VPostalHold(VPostalHold const&) = delete;
    VPostalHold& operator=(VPostalHold const&) = delete;

    void Release()
    {
        if (!m_bReleased)
            m_Release.set_value();
        m_bReleased = true;
    }

private:
    std::promise<void> m_Release;
    bool m_bReleased = false;
};

class JobManagerTest : public ::testing::Test
{
protected:
    JobManagerTest()
        : m_pLog(KestrixUsbTest::VLogCapture::Install("KestrixDownload")),
          m_pUsbPostal(std::make_shared<NotificationSystem::VAsioPostalService>("JobTestUsb")),
          m_pJobPostal(std::make_shared<NotificationSystem::VAsioPostalService>("JobTestJobs")),
          m_pStandardOutput(std::cout.rdbuf(m_JobOutput.rdbuf()))
    {
    }

    // Every test ends by shutting both managers down: no job is reported twice, or from inside its queueing
    // call, and neither manager (nor a job holding one) outlives the test.
    ~JobManagerTest() override
    {
        bool bClean = true;
        if (m_pJobs)
            m_pJobs->Shutdown();
        if (m_pDevices)
        {
            m_pDevices->Shutdown();
            for (auto const& rpDevice : m_pDevices->Devices())
                EXPECT_TRUE(WaitUntil([&] { return !rpDevice->Connected(nullptr, nullptr); }));
            Drain();
            std::weak_ptr<KestrixDownload::VKestrixJobManager> const pWeakJobs = m_pJobs;
            std::weak_ptr<KestrixUsb::VKestrixUsbDeviceManager> const pWeakDevices = m_pDevices;
            m_pJobs.reset();
            m_pDevices.reset();
            bClean = WaitUntil([&] { return pWeakJobs.expired() && pWeakDevices.expired(); });
            EXPECT_TRUE(bClean) << "a manager was never freed";
        }
        std::map<TJobId, int> counts;
        for (ICompletion const& rCompletion : m_Recorder.Completions())
            EXPECT_EQ(++counts[rCompletion.m_JobId], 1) << "job " << rCompletion.m_JobId.Get() << " reported twice";
        EXPECT_FALSE(m_Recorder.ReportedInsideQueueing());
        m_Emulators.clear();
        if (bClean)
        {
            m_pJobPostal->Stop();
            m_pUsbPostal->Stop();
        }
        else
        {
            new std::shared_ptr<NotificationSystem::VAsioPostalService>(m_pJobPostal); // they would never stop
            new std::shared_ptr<NotificationSystem::VAsioPostalService>(m_pUsbPostal);
        }
        std::cout.rdbuf(m_pStandardOutput);
    }

    // An emulator of the serial on the test's bus with its own state file, started.
    VEmulator& Emulator(std::uint32_t i_Serial, std::vector<std::string> i_Arguments = {})
    {
        std::string const Serial = std::to_string(i_Serial);
        i_Arguments.insert(i_Arguments.begin(), {"--serial", Serial, "--state", m_Bus.Directory() + "/state" + Serial});
        m_Emulators.push_back(std::make_unique<VEmulator>(m_Bus.Directory(), std::move(i_Arguments)));
        m_Emulators.back()->Start();
        return *m_Emulators.back();
    }

    void MakeManagers()
    {
        MakeDeviceManager();
        MakeJobManager();
    }
    void MakeDeviceManager() { m_pDevices = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(m_pUsbPostal); }
    // The job manager's first discovery pass waits on its held postal service until the subscriptions below are
    // in: a connected-devices-changed notification sent before them would reach nobody.
    void MakeJobManager()
    {
        VPostalHold const Hold(*m_pJobPostal);
        m_pJobs = ZEL::MakeShared<KestrixDownload::VKestrixJobManager>(m_pDevices, m_pJobPostal);
        using namespace std::placeholders;
        m_pJobs->JobCompleteCallback().Add(std::bind(&VJobRecorder::OnComplete, &m_Recorder, _1, _2, _3));
        m_pJobs->JobProgressCallback().Add(std::bind(&VJobRecorder::OnProgress, &m_Recorder, _1, _2));
        m_pJobs->JobProgressCallback().AddDirect(std::bind(&VJobRecorder::OnEveryProgress, &m_Recorder, _1, _2));
        m_pJobs->ConnectedDevicesChangedCallback().Add([this] { ++m_ConnectedChanges; });
    }

    std::vector<std::string> ConnectedIds() const
    {
        std::vector<std::string> ids{"stale"};
        EXPECT_EQ(m_pJobs->ConnectedDeviceIds(ids), ZEL::Result::Ok);
        return ids;
    }
    // Waits until the job manager lists the sensor as usable.
    bool WaitUsable(std::uint32_t i_Serial) const
    {
        std::string const Serial = SerialText(i_Serial);
        return WaitUntil([&] {
            auto const ids = ConnectedIds();
            return std::find(ids.begin(), ids.end(), Serial) != ids.end();
        }, std::chrono::seconds(20));
    }
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> Device(std::uint32_t i_Serial) const
    {
        for (auto const& rpDevice : m_pDevices->Devices())
        {
            if (rpDevice->SerialNumberString() == SerialText(i_Serial))
                return rpDevice;
        }
        return nullptr;
    }

    // Runs the queueing call on the job manager's postal service, as a subscriber would, and returns its result:
    // a completion posted by the call cannot run before the call has returned, and the recorder flags one that
    // runs inside it.
    ZEL::IResult Queue(std::function<ZEL::IResult()> const& i_rCall)
    {
        std::promise<ZEL::IResult> result;
        m_pJobPostal->Post(
            [&] {
                m_Recorder.SetInsideQueueing(true);
                ZEL::IResult const Queued = i_rCall();
                m_Recorder.SetInsideQueueing(false);
                result.set_value(Queued);
            },
            nullptr);
        return result.get_future().get();
    }
    TJobId NextId() { return TJobId(++m_LastId); }
    // What the jobs wrote to std::cout so far; read it once the writing jobs have been reported.
    std::string JobOutput() const { return m_JobOutput.str(); }

    // Waits until every job posted so far on the job manager's postal service has run.
    void Drain()
    {
        std::promise<void> drained;
        m_pJobPostal->Post([&] { drained.set_value(); }, nullptr);
        drained.get_future().wait();
    }

    // The sessions stored on a sensor, read with a list transfer of the link itself.
    std::vector<ZEL::IKestrixSessionInfo> StoredSessions(std::uint32_t i_Serial) const
    {
        auto const pList = KestrixUsb::VTransferSessionListHandler::StartTransfer(*Device(i_Serial), nullptr, nullptr);
        ZEL::IResult result = ZEL::Result::NotSet;
        EXPECT_TRUE(pList->Complete(result, 30000));
        EXPECT_EQ(result, ZEL::Result::Ok);
        return pList->TransferredItems();
    }

    KestrixUsbTest::VTestBus m_Bus;
    std::shared_ptr<KestrixUsbTest::VLogCapture> m_pLog;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pUsbPostal;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pJobPostal;
    std::vector<std::unique_ptr<VEmulator>> m_Emulators;
    std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> m_pDevices;
    std::shared_ptr<KestrixDownload::VKestrixJobManager> m_pJobs;
    VJobRecorder m_Recorder;
    std::atomic<int> m_ConnectedChanges{0};
    // std::cout writes here while the test runs (the test's own output goes to the standard output itself).
    std::ostringstream m_JobOutput;
    std::streambuf* const m_pStandardOutput;
    unsigned long long m_LastId = 0;
};
} // namespace KestrixJobTest
