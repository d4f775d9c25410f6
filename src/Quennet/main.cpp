// The program's entry: the version option, or the service until an EXIT request or a stop signal (status 0), or
// status 1 when the service cannot take its ports.
#include "Core/DebugHandlers/AssertHandlerToStream.h"
#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/Quennet/CommandLine.h"
#include "src/Quennet/ProcessSignals.h"
#include "src/Quennet/Quennet.h"
#include "src/Quennet/ServiceMessages.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char* argv[])
{
    // Before anything is written: standard output may be a pipe whose reader has gone, or a file at its size limit.
    IMU::IgnoreFailingWriteSignals();
    std::vector<std::string> const Arguments(argv + 1, argv + argc);
    IMU::CommandLine const Options = IMU::ParseCommandLine(Arguments, std::cout);
    if (Options.m_bVersion)
    {
        std::cout << IMU::s_ServiceVersion << "\n";
        return 0;
    }
    IMU::CatchStopSignals();
    IMU::RaiseDescriptorLimit();
    std::cout.flush();
    IMU::ApplyLogLevels(Options, *ZEL::GlobalLog());

    // Kept for the life of the process: checks may fail on any thread until the very end.
    static VAssertHandlerToStream* const s_pWarnHandler = new VAssertHandlerToStream(std::cout, true, false);
    static VAssertHandlerToStream* const s_pFailHandler = new VAssertHandlerToStream(std::cout, true, false);
    DebugServices::SetAssertWarnHandler(s_pWarnHandler);
    DebugServices::SetAssertFailHandler(s_pFailHandler);

    {
        IMU::Quennet Service;
        if (!Service.IsOpen())
        {
            // Another process holds a port (the log said which): not a crash, nothing to dump.
            return 1;
        }
        while (Service.IsRunning() && IMU::StopSignal() == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (int const Signal = IMU::StopSignal(); Signal != 0)
        {
            // The same shutdown as after EXIT: the service object's destruction.
            LOG_FORMAT("Quennet", Info, "Signal %1%: shutting down", Signal);
        }
    }
    // A download whose job did not end within the shutdown's wait still runs: what it wrote goes, and it can give
    // no file its final name.
    if (std::size_t const Removed = UtilsFileSystem::RemoveMadeTemporaries(); Removed != 0)
    {
        LOG_FORMAT("Quennet", Warn, "Removed %1% unfinished files of downloads still running", Removed);
    }
    return 0;
}
