// Helpers of the benchmarks that drive the sensor emulator over the USB stand-in: starting and stopping the
// emulator process on a private bus directory, waiting on a condition, and a session-list handler that keeps the
// sessions listed. The including target defines SENSOR_SIM_PATH. One thread, except where a handler says.
#pragma once

#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace BenchSupport
{
// Makes a private bus directory from i_pPattern (a mkdtemp pattern) into o_rDirectory, points the USB stand-in at it
// (USBSIM_DIR) and starts the emulator there with one session of i_Seconds and the further options. The emulator's
// process id, 0 when it could not be started.
inline pid_t StartEmulator(char const* i_pPattern, std::uint32_t i_Serial, int i_Seconds, std::string& o_rDirectory,
                           std::vector<std::string> const& i_rOptions = {})
{
    std::string pattern = i_pPattern;
    char const* pDirectory = ::mkdtemp(pattern.data());
    o_rDirectory = pDirectory != nullptr ? pDirectory : "";
    ::setenv("USBSIM_DIR", o_rDirectory.c_str(), 1);
    std::vector<std::string> arguments{SENSOR_SIM_PATH, "--dir",     o_rDirectory, "--serial",
                                       std::to_string(i_Serial), "--sessions", "1", "--seconds",
                                       std::to_string(i_Seconds)};
    arguments.insert(arguments.end(), i_rOptions.begin(), i_rOptions.end());
    std::vector<char*> argv;
    for (std::string& rArgument : arguments)
        argv.push_back(rArgument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    return pid;
}

// Stops an emulator StartEmulator started (nothing for 0) and waits for it.
inline void StopEmulator(pid_t i_Pid)
{
    if (i_Pid > 0)
    {
        ::kill(i_Pid, SIGTERM);
        ::waitpid(i_Pid, nullptr, 0);
    }
}

// Polls i_Condition every 10 ms for up to 30 s; whether it came true.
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

// Keeps the sessions a session-list transfer lists and gives its result through m_End (called on the link's
// postal service).
struct VSessionFinder : KestrixUsb::ITransferSessionListHandler
{
    void SessionListReply(ZEL::IKestrixSessionListReply const&) override {}
    void SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo) override { m_Sessions.push_back(i_rInfo); }
    void SessionListEnd(ZEL::IResult i_Result) override { m_End.set_value(i_Result); }
    std::vector<ZEL::IKestrixSessionInfo> m_Sessions;
    std::promise<ZEL::IResult> m_End;
};
} // namespace BenchSupport
