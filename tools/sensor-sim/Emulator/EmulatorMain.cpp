/*
 * Runs the emulator as one loop around the bus device: look at the signal flags, bring a rebooting
 * sensor back when its time has come, then wait in Serve. Signal handlers only set flags, and the
 * loop does the work they ask for. The sensor state is shared by the loop, which changes its
 * runtime settings, and the device, which holds a reference to it. A bus action returned by Serve
 * takes the device off the bus, then either starts the reboot delay or ends the process.
 */
#include "tools/sensor-sim/Emulator/EmulatorMain.h"

#include "tools/sensor-sim/Emulator/BusDevice.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace SensorSim
{
namespace
{
volatile std::sig_atomic_t s_Terminate = 0;
volatile std::sig_atomic_t s_ReloadControl = 0;

void OnTerminate(int)
{
    s_Terminate = 1;
}

void OnReload(int)
{
    s_ReloadControl = 1;
}

// Blocks the emulator's signals outside ppoll and returns the mask that ppoll waits with.
sigset_t InstallSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnReload;
    sigaction(SIGUSR1, &action, nullptr);
    // Writing to a connection whose peer has gone then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocking closes the gap between testing the flags and waiting: a signal that arrives in
    // between stays pending and interrupts the next ppoll, rather than going unnoticed until the
    // timeout.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGUSR1);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    // Removed explicitly because the mask inherited from the parent process may already block
    // them.
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGUSR1);
    return waiting;
}

bool LoadSessions(IEmulatorOptions const& i_rOptions, std::vector<IStoredSession>& o_rSessions)
{
    std::string error;
    std::optional<std::vector<IStoredSession>> stored;
    if (!i_rOptions.m_StatePath.empty())
    {
        stored = ReadStateFile(i_rOptions.m_StatePath, error);
    }
    if (!error.empty())
    {
        std::fprintf(stderr, "sensor-sim: %s\n", error.c_str());
        return false;
    }
    // No error and no sessions means a fresh sensor: the defaults below are used and, given a
    // state path, written at once.
    if (stored)
    {
        o_rSessions = std::move(*stored);
        return true;
    }
    o_rSessions = DefaultSessions(i_rOptions.m_SessionCount, i_rOptions.m_Tag);
    if (!i_rOptions.m_StatePath.empty() && !WriteStateFile(i_rOptions.m_StatePath, o_rSessions, error))
    {
        std::fprintf(stderr, "sensor-sim: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Applies the control file; a change of the Bluetooth state is reported to the host as the sensor would.
void ReloadControl(std::string const& i_rPath, VSensorState& io_rState, VBusDevice& io_rDevice)
{
    std::ifstream file(i_rPath);
    if (!file)
    {
        std::fprintf(stderr, "sensor-sim: cannot read the control file %s\n", i_rPath.c_str());
        return;
    }
    std::stringstream text;
    text << file.rdbuf();
    // Edits a copy. ApplyControlText stops at the first bad line but keeps the lines before it, so
    // those still take effect below.
    IRuntimeSettings runtime = io_rState.Runtime();
    std::string const Error = ApplyControlText(text.str(), runtime);
    if (!Error.empty())
    {
        std::fprintf(stderr, "sensor-sim: %s\n", Error.c_str());
    }
    // Compared before SetRuntime, which overwrites the old value; the report follows it, so that
    // the state already holds the new one.
    bool const BluetoothChanged = runtime.m_Status.m_Bluetooth != io_rState.Runtime().m_Status.m_Bluetooth;
    io_rState.SetRuntime(runtime);
    if (BluetoothChanged)
    {
        io_rDevice.ReportBluetooth();
    }
    std::printf("sensor-sim: control file applied\n");
    std::fflush(stdout);
}
} // namespace

std::string SocketPathOf(IEmulatorOptions const& i_rOptions)
{
    return i_rOptions.m_Directory + "/sensor-" + std::to_string(i_rOptions.m_Identity.m_Serial) + ".sock";
}

int RunEmulator(IEmulatorOptions const& i_rOptions, std::uint32_t i_RebootGuard)
{
    std::vector<IStoredSession> sessions;
    if (!LoadSessions(i_rOptions, sessions))
    {
        return 2;
    }
    // Declared before the device, which keeps a reference to it, and therefore destroyed after it.
    VSensorState state(i_rOptions.m_Identity, i_rOptions.m_Settings, i_rOptions.m_MaximumSessions,
                       std::move(sessions), i_rOptions.m_Runtime, i_rOptions.m_StatePath);
    sigset_t const Waiting = InstallSignals();
    VBusDevice device(SocketPathOf(i_rOptions), state, i_RebootGuard);
    std::string error;
    if (!device.Plug(error))
    {
        std::fprintf(stderr, "sensor-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("sensor-sim: sensor %s plugged in at %s\n", i_rOptions.m_Identity.m_SerialText.c_str(),
                SocketPathOf(i_rOptions).c_str());
    std::fflush(stdout);
    using TClock = std::chrono::steady_clock;
    std::optional<TClock::time_point> returnAt; // while rebooting
    for (;;)
    {
        if (s_Terminate != 0)
        {
            device.Unplug();
            std::printf("sensor-sim: unplugged\n");
            return 0;
        }
        if (s_ReloadControl != 0)
        {
            s_ReloadControl = 0;
            if (!i_rOptions.m_ControlPath.empty())
            {
                ReloadControl(i_rOptions.m_ControlPath, state, device);
            }
        }
        int timeout = 1000;
        if (returnAt)
        {
            // Recomputed on each pass, since a signal can end the wait early: 400 ms into a 1000
            // ms reboot, about 600 ms remain. A remainder under one millisecond truncates to 0 and
            // counts as due.
            auto const Left = std::chrono::duration_cast<std::chrono::milliseconds>(*returnAt - TClock::now()).count();
            if (Left <= 0)
            {
                returnAt.reset();
                if (!device.Plug(error))
                {
                    std::fprintf(stderr, "sensor-sim: %s\n", error.c_str());
                    return 1;
                }
                std::printf("sensor-sim: rebooted\n");
                std::fflush(stdout);
                continue;
            }
            timeout = static_cast<int>(Left);
        }
        // Also called while off the bus, where it serves as the wait that signals can interrupt.
        std::optional<EBusAction> const Action = device.Serve(timeout, &Waiting);
        if (!Action)
        {
            continue;
        }
        device.Unplug();
        if (*Action == EBusAction::EReboot)
        {
            returnAt = TClock::now() + std::chrono::milliseconds(REBOOT_OFF_BUS_MILLISECONDS);
            continue;
        }
        std::printf("sensor-sim: %s\n", *Action == EBusAction::EBootloader ? "entered the bootloader" : "vanished");
        return 0;
    }
}
} // namespace SensorSim
