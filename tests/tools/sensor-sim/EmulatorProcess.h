// Runs the sensor-sim program for a test: starts it with arguments, sends it signals, waits for its socket and its
// exit (every wait bounded, so that a fault cannot hang the run). The program is killed when the test ends, and also
// when the thread that started it dies (a crashed or killed test leaves no emulator behind).
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace SensorSimTest
{
// The program under test; the build passes its path.
inline char const* EmulatorPath()
{
    return SENSOR_SIM_EXECUTABLE;
}

inline bool WaitFor(auto const& i_rCondition, std::chrono::milliseconds i_Limit = std::chrono::seconds(10))
{
    auto const Deadline = std::chrono::steady_clock::now() + i_Limit;
    while (!i_rCondition())
    {
        if (std::chrono::steady_clock::now() > Deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class VEmulatorProcess
{
public:
    explicit VEmulatorProcess(std::vector<std::string> const& i_rArguments)
    {
        std::vector<std::string> arguments{EmulatorPath()};
        arguments.insert(arguments.end(), i_rArguments.begin(), i_rArguments.end());
        std::vector<char*> argv;
        for (std::string& rArgument : arguments)
        {
            argv.push_back(rArgument.data());
        }
        argv.push_back(nullptr);
        pid_t const Parent = getpid();
        m_Pid = fork();
        if (m_Pid == 0)
        {
            // Only async-signal-safe calls until exec.
            int const Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != Parent || Null < 0 ||
                dup2(Null, STDOUT_FILENO) < 0)
            {
                _exit(127);
            }
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
    }
    ~VEmulatorProcess()
    {
        if (Running())
        {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    VEmulatorProcess(VEmulatorProcess const&) = delete;
    VEmulatorProcess& operator=(VEmulatorProcess const&) = delete;

    bool Started() const { return m_Pid > 0; }
    void Signal(int i_Signal) const { kill(m_Pid, i_Signal); }

    // The processor time the running program has used so far (user and system; 0 when it cannot be read).
    std::chrono::milliseconds CpuTime() const
    {
        std::ifstream file("/proc/" + std::to_string(m_Pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
        std::string field;
        long long ticks = 0;
        // After "pid (name)": field 3 is the state, 14 and 15 the user and system times in clock ticks.
        for (int i = 3; i <= 15 && fields >> field; ++i)
        {
            ticks += i >= 14 ? std::stoll(field) : 0;
        }
        return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
    }

    // The exit status once the process has ended (-1 when it did not end in time or was killed by a signal).
    int ExitStatus()
    {
        if (m_Status < 0 && m_Pid > 0)
        {
            int status = 0;
            bool const Ended = WaitFor([&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; });
            m_Status = Ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (Ended)
            {
                m_Ended = true;
            }
        }
        return m_Status;
    }

private:
    bool Running() const { return m_Pid > 0 && !m_Ended; }

    pid_t m_Pid = -1;
    int m_Status = -1;
    bool m_Ended = false;
};

inline bool WaitForFile(std::string const& i_rPath, bool i_Present)
{
    return WaitFor([&] { return std::filesystem::exists(i_rPath) == i_Present; });
}
} // namespace SensorSimTest
