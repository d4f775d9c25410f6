// Helpers of the download job tests: an emulated sensor on a private bus with the sensor link running, job services
// that record what jobs report, and the Python check of output files. Test thread only, but for the services.
#pragma once

#include "LinkTestSupport.h"

#include "CacheTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixJobServices.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace KestrixDownloadJobTest
{
constexpr std::uint32_t s_Serial = 12345;
constexpr int s_JobMilliseconds = 120000;
constexpr double s_HighGHz = 800.0; // the emulator's default high-g rate

// The low-g rate of a rate code, and the divisor of the magnetometer's rate with it.
inline double LowGHz(int i_Code)
{
    return 1125.0 / (i_Code + 1);
}
inline int MagnetometerDivisor(int i_Code)
{
    ZEL::IKestrixAcquisitionMode mode;
    mode.m_OutputRate = ZEL::EKestrixOutputRate(i_Code);
    return mode.CalculateMagnetometerRateDivisor();
}

// Records every progress report and the end of the jobs it serves.
class VRecordingServices : public KestrixDownload::IKestrixJobServices
{
public:
    void SetJobProgress(ZEL::TKestrixJobId, float i_Fraction) override
    {
        std::lock_guard lock(m_Mutex);
        m_Progress.push_back(i_Fraction);
    }
    void EndJob(ZEL::TKestrixJobId, ZEL::IResult i_Result) override
    {
        std::lock_guard lock(m_Mutex);
        m_Ends.push_back(i_Result);
        m_Condition.notify_all();
    }
    // Waits for the first end; its result, or none.
    std::optional<ZEL::IResult> WaitForEnd()
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Condition.wait_for(lock, std::chrono::milliseconds(s_JobMilliseconds), [&] { return !m_Ends.empty(); }))
            return std::nullopt;
        return m_Ends.front();
    }
    std::vector<float> Progress() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Progress;
    }
    std::size_t EndCount() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Ends.size();
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Condition;
    std::vector<float> m_Progress;
    std::vector<ZEL::IResult> m_Ends;
};

// One emulated sensor (serial s_Serial, one stored session) connected through the sensor link, and an output
// directory.
class VEmulatedSensor : public KestrixUsbTest::VLinkedEmulatorTest
{
protected:
    // Plugs the sensor in with the emulator's options and lists its session.
    void Plug(std::vector<std::string> const& i_rOptions)
    {
        std::vector<std::string> arguments{"--serial", std::to_string(s_Serial), "--sessions", "1"};
        arguments.insert(arguments.end(), i_rOptions.begin(), i_rOptions.end());
        PlugEmulator(arguments);
        std::vector<ZEL::IKestrixSessionInfo> const sessions = ListSessions();
        ASSERT_EQ(sessions.size(), 1u);
        m_Session = sessions.front();
    }

    KestrixUsbCacheTest::VCacheDirectory m_Output;
    ZEL::IKestrixSessionInfo m_Session;
};

// Runs a job made with (services, id 1, i_rArguments) to its end; its result, or NotSet when it did not end, with its
// summary in o_rSummary and the services' record in o_rpServices.
template <class TJob, class TArguments>
ZEL::IResult RunJob(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& i_rpSensor, TArguments const& i_rArguments,
                    std::string& o_rSummary, std::shared_ptr<VRecordingServices>& o_rpServices)
{
    o_rpServices = std::make_shared<VRecordingServices>();
    auto const pJob = ZEL::MakeShared<TJob>(o_rpServices, ZEL::TKestrixJobId(1), i_rArguments);
    pJob->Execute(i_rpSensor);
    std::optional<ZEL::IResult> const result = o_rpServices->WaitForEnd();
    EXPECT_TRUE(result.has_value()) << "the job did not end";
    o_rSummary = pJob->Summary();
    return result.value_or(ZEL::Result::NotSet);
}

// Runs download_check.py with the arguments; its exit status, with its output in o_rOutput.
inline int RunCheck(std::string const& i_rArguments, std::string& o_rOutput)
{
    std::string const command = std::string("/usr/bin/python3 ") + DOWNLOAD_CHECK_PATH + " " + i_rArguments + " 2>&1";
    FILE* pPipe = ::popen(command.c_str(), "r");
    if (pPipe == nullptr)
        return -1;
    char buffer[4096];
    while (std::size_t const count = std::fread(buffer, 1, sizeof(buffer), pPipe))
        o_rOutput.append(buffer, count);
    int const status = ::pclose(pPipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace KestrixDownloadJobTest
