#include "Utils/UtilsThreading/ThreadedFunction.h"

#include "Core/DebugServices/CrashHandlerForThread.h"
#include "Utils/UtilsThreading/UnhandledException.h"

#include <utility>

namespace UtilsThreading
{
namespace
{
char const* const s_pKind = "threaded function";

// Runs one of the functions; an interruption ends it silently, an exception is logged.
void RunStage(std::function<void()> const& i_rFunction, std::string const& i_rName)
{
    RunLoggingExceptions(s_pKind, i_rName, [&] {
        try
        {
            i_rFunction();
        }
        catch (boost::thread_interrupted const&)
        {
        }
    });
}
} // namespace

VThreadedFunction::VThreadedFunction(std::string const& i_rName, std::function<void()> i_Function,
                                     std::function<void()> i_EndFunction, std::function<void()> i_StartFunction)
    : m_Name(i_rName), m_Function(std::move(i_Function)), m_EndFunction(std::move(i_EndFunction)),
      m_StartFunction(std::move(i_StartFunction)), m_Thread([this] { ThreadBody(); })
{
}

VThreadedFunction::~VThreadedFunction()
{
    // Interrupted whether or not it has begun yet: a thread that has not reached its function would
    // otherwise run it whole while this waits.
    m_Thread.interrupt();
    if (m_Thread.joinable())
        m_Thread.join();
}

void VThreadedFunction::Interrupt()
{
    m_Thread.interrupt();
}

void VThreadedFunction::Join()
{
    if (m_Thread.joinable())
        m_Thread.join();
}

void VThreadedFunction::ThreadBody()
{
    DebugServices::VCrashHandlerForThread crashHandler;
    m_Running = true;
    RunStage(
        [this] {
            if (m_StartFunction)
                m_StartFunction();
            if (m_Function)
                m_Function();
        },
        m_Name);
    if (m_EndFunction)
    {
        // An interruption still pending (requested while the function ran past no interruption point) or
        // requested meanwhile must not cut the end function short.
        boost::this_thread::disable_interruption const wholeEnd;
        RunStage(m_EndFunction, m_Name);
    }
    m_Running = false;
}
} // namespace UtilsThreading
