// The analytics log, the application version and the trace stream.
#include "Core/DebugServices/AnalyticsLog.h"
#include "Core/DebugServices/ApplicationVersion.h"
#include "Core/DebugServices/TraceStream.h"

#include "AssertTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace DebugServices;

namespace
{
struct VSink : ZEL::ILogHandler
{
    void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
             ZEL::ILogCategorised::ELogLevel i_Level, char const*, unsigned int) override
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Lines.push_back(std::to_string(i_Level) + ":" + i_pCategory->Name() + ":" + i_pMessage);
    }
    void Flush() override {}
    void Close(char const*) override {}
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

// Standard error redirected into a temporary file while it lives.
class VCapturedStandardError
{
public:
    VCapturedStandardError() : m_pFile(std::tmpfile()), m_Saved(::dup(2)) { ::dup2(::fileno(m_pFile), 2); }
    ~VCapturedStandardError()
    {
        ::dup2(m_Saved, 2);
        ::close(m_Saved);
        std::fclose(m_pFile);
    }
    std::string Text() const
    {
        std::string Text;
        std::rewind(m_pFile);
        for (int Character; (Character = std::fgetc(m_pFile)) != EOF;)
            Text += static_cast<char>(Character);
        return Text;
    }

private:
    std::FILE* m_pFile;
    int m_Saved;
};

// An output stream whose text reaches standard error only when flushed (its destruction drops it). Once
// destroyed, a stand-in takes its place whose flush ends the process with status 3, so a flush after the
// destruction is seen instead of passing by chance.
class VDyingStream
{
public:
    static constexpr int s_TouchedAfterDestruction = 3;

    VDyingStream() : m_pHeld(new (m_Storage) VHeld(false)) {}
    ~VDyingStream()
    {
        m_pHeld->~VHeld();
        new (m_Storage) VHeld(true); // never destroyed
    }
    VDyingStream(VDyingStream const&) = delete;
    VDyingStream& operator=(VDyingStream const&) = delete;
    std::ostream& Stream() { return m_pHeld->m_Stream; }

private:
    struct VBuffer : std::streambuf
    {
        explicit VBuffer(bool i_bDestroyed) : m_bDestroyed(i_bDestroyed) { setp(m_Text, m_Text + sizeof(m_Text) - 1); }
        int sync() override
        {
            if (m_bDestroyed)
                std::_Exit(s_TouchedAfterDestruction);
            *pptr() = '\0';
            std::fputs(pbase(), stderr);
            setp(m_Text, m_Text + sizeof(m_Text) - 1);
            return 0;
        }
        bool const m_bDestroyed;
        char m_Text[256];
    };
    struct VHeld
    {
        explicit VHeld(bool i_bDestroyed) : m_Buffer(i_bDestroyed) {}
        VBuffer m_Buffer;
        std::ostream m_Stream{&m_Buffer};
    };
    alignas(VHeld) unsigned char m_Storage[sizeof(VHeld)];
    VHeld* const m_pHeld;
};
} // namespace

TEST(AnalyticsLog, HandsRecordsThatPassTheLevelToTheSinkAndWritesNothingItself)
{
    DebugServices::VAnalyticsLog* const pLog = ZEL::GlobalAnalytics();
    ASSERT_EQ(pLog, ZEL::GlobalAnalytics());
    ZEL::ILogCategorised::ICategory const& rCategory = pLog->Category("Analytics");
    pLog->SetLogLevel("Analytics", ZEL::ILogCategorised::Info);
    pLog->UseGlobalLogLevel("Analytics", false);

    ::testing::internal::CaptureStdout();
    pLog->LogWithCategory("without sink", rCategory, ZEL::ILogCategorised::Error, __FILE__, __LINE__);
    auto pSink = std::make_shared<VSink>();
    pLog->InstallLogSinkOnce(pSink);
    pLog->LogWithCategory("passes", rCategory, ZEL::ILogCategorised::Info, __FILE__, __LINE__);
    pLog->LogWithCategory("too detailed", rCategory, ZEL::ILogCategorised::Debug, __FILE__, __LINE__);
    pSink.reset(); // a sink that is gone receives nothing and nothing is printed instead
    pLog->LogWithCategory("after the sink", rCategory, ZEL::ILogCategorised::Error, __FILE__, __LINE__);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    auto pSecond = std::make_shared<VSink>();
    pLog->InstallLogSinkOnce(pSecond);
    pLog->LogWithCategory("second", rCategory, ZEL::ILogCategorised::Always, __FILE__, __LINE__);
    EXPECT_EQ(pSecond->m_Lines, std::vector<std::string>{"1:Analytics:second"});
    pLog->InstallLogSinkOnce({});
}

TEST(ApplicationVersion, SetOnceFromAnyThreadAndNotSetBefore)
{
    AssertTest::VRecordingHandler Checks;
    IAssertHandler* const pPrevious = SetAssertWarnHandler(&Checks);
    EXPECT_FALSE(IsApplicationVersionValid());
    ZEL::IApplicationVersion const& rNotSet = ApplicationVersion();
    EXPECT_EQ(rNotSet.m_Major, 0xFFFFFFFFu);
    EXPECT_EQ(rNotSet.m_BuildNumber, ~TUInt64(0));
    EXPECT_EQ(rNotSet.m_VersionText, "notset");
    EXPECT_EQ(rNotSet.m_Comment, "notset");
    ASSERT_EQ(Checks.m_Reports.size(), 1u);
    EXPECT_NE(Checks.m_Reports[0].find("s_pApplicationVersion != nullptr"), std::string::npos);
    SetAssertWarnHandler(pPrevious);

    EXPECT_FALSE(SetApplicationVersion(nullptr));
    static ZEL::IApplicationVersion Versions[4];
    std::atomic<int> Winners{0};
    std::vector<std::thread> Threads;
    for (int Index = 0; Index < 4; ++Index)
    {
        Versions[Index].m_Major = static_cast<TUInt32>(Index);
        Threads.emplace_back([&, Index]() { Winners += SetApplicationVersion(&Versions[Index]) ? 1 : 0; });
    }
    for (std::thread& rThread : Threads)
        rThread.join();
    EXPECT_EQ(Winners.load(), 1);
    EXPECT_TRUE(IsApplicationVersionValid());
    TUInt32 const Major = ApplicationVersion().m_Major;
    EXPECT_FALSE(SetApplicationVersion(&Versions[(Major + 1) % 4]));
    EXPECT_EQ(&ApplicationVersion(), &Versions[Major]); // the record itself, not a copy
}

TEST(TraceStream, TheDefaultStreamWritesTheBufferWhenItIsFullAndAtAFlush)
{
    VCapturedStandardError Captured;
    std::string const Text = std::string(512, 'a') + std::string(88, 'b');
    TraceStream() << Text.substr(0, 512);
    EXPECT_EQ(Captured.Text(), "");
    TraceStream() << Text.substr(512);
    EXPECT_EQ(Captured.Text(), std::string(512, 'a')); // the 513th character sent the first 512
    TraceStream() << std::flush;
    EXPECT_EQ(Captured.Text(), Text);
}

TEST(TraceStream, UnflushedTextReachesStandardErrorWhenTheProcessExits)
{
    EXPECT_EXIT(
        {
            TraceStream() << "trace text never flushed";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "trace text never flushed");
}

// A stream the application keeps, of static storage and destroyed at exit before the trace's own exit flush
// runs: while installed it is flushed at exit while it still lives; replaced or removed it is never touched
// again. So is one made after another kept stream was installed, and one installed again after another. Either
// way the process exits normally.
TEST(TraceStream, AStreamTheCallerKeepsIsFlushedAtExitOnlyWhileInstalledAndAlive)
{
    enum class EAtExit { Installed, Removed, Replaced, SwitchedToALaterOne, SwitchedBack };
    struct VCase
    {
        EAtExit m_AtExit;
        char const* m_pStandardError; // a regular expression
    };
    for (VCase const& rCase : {VCase{EAtExit::Installed, "^kept text$"}, VCase{EAtExit::Removed, "^default text$"},
                               VCase{EAtExit::Replaced, "^handed over text$"},
                               VCase{EAtExit::SwitchedToALaterOne, "^later text$"},
                               VCase{EAtExit::SwitchedBack, "^kept text again$"}})
    {
        EXPECT_EXIT(
            {
                static VDyingStream s_Kept; // made after the trace's exit flush was registered
                SetTraceStream(&s_Kept.Stream(), false);
                TraceStream() << "kept text";
                if (rCase.m_AtExit == EAtExit::Removed)
                {
                    SetTraceStream(nullptr, false);
                    TraceStream() << "default text";
                }
                else if (rCase.m_AtExit == EAtExit::Replaced)
                {
                    SetTraceStream(new std::ostream(std::cerr.rdbuf()), true);
                    TraceStream() << "handed over text";
                }
                else if (rCase.m_AtExit != EAtExit::Installed)
                {
                    static VDyingStream s_Later; // made after the exit flush registered for s_Kept
                    SetTraceStream(&s_Later.Stream(), false);
                    TraceStream() << "later text";
                    if (rCase.m_AtExit == EAtExit::SwitchedBack)
                    {
                        SetTraceStream(&s_Kept.Stream(), false);
                        TraceStream() << " again";
                    }
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), rCase.m_pStandardError)
            << static_cast<int>(rCase.m_AtExit);
    }
}

// Switching between streams the caller keeps registers the exit flush once per stream, the first time each is
// installed, however often they are switched.
TEST(TraceStream, SwitchingBetweenKeptStreamsRegistersTheExitFlushOncePerStream)
{
    static std::atomic<int> s_Registrations{0};
    s_Registrations = 0;
    Detail::TAtExit const pPrevious = Detail::SetTraceAtExit([](void (*i_pFlush)()) {
        ++s_Registrations;
        return std::atexit(i_pFlush);
    });
    std::ostringstream First, Second;
    for (int Switch = 0; Switch < 1000; ++Switch)
    {
        SetTraceStream(&First, false);
        SetTraceStream(&Second, false);
    }
    SetTraceStream(nullptr, false);
    Detail::SetTraceAtExit(pPrevious);
    EXPECT_LE(s_Registrations, 2) << "at most one for each stream (none for a stream installed before)";
}

TEST(TraceStream, InstalledStreamsAreOwnedOnlyWhenHandedOver)
{
    auto* pOwned = new std::ostringstream();
    SetTraceStream(pOwned, true);
    TraceStream() << "one";
    SetTraceStream(pOwned, true); // handed over again: still the same live stream
    TraceStream() << " two";
    EXPECT_EQ(pOwned->str(), "one two");
    SetTraceStream(pOwned, false); // the caller takes it back
    TraceStream() << " three";
    EXPECT_EQ(pOwned->str(), "one two three");
    std::ostringstream Borrowed;
    SetTraceStream(&Borrowed, false);
    delete pOwned; // not deleted by the stream: no double delete here
    TraceStream() << "borrowed";
    EXPECT_EQ(Borrowed.str(), "borrowed");
    SetTraceStream(nullptr, false); // the default again
    VCapturedStandardError Captured;
    TraceStream() << "default" << std::flush;
    EXPECT_EQ(Captured.Text(), "default");
}

TEST(TraceStream, StatementsOfSeveralThreadsNeverInterleave)
{
    std::ostringstream Collected;
    SetTraceStream(&Collected, false);
    std::vector<std::thread> Threads;
    for (int Thread = 0; Thread < 4; ++Thread)
    {
        Threads.emplace_back(
            [Thread]()
            {
                for (int Line = 0; Line < 200; ++Line)
                    TraceStream() << "thread " << Thread << " line " << Line << " end" << std::endl;
            });
    }
    for (std::thread& rThread : Threads)
        rThread.join();
    SetTraceStream(nullptr, false);
    std::istringstream Lines(Collected.str());
    std::regex const Whole("thread [0-3] line [0-9]+ end");
    int Count = 0;
    for (std::string Line; std::getline(Lines, Line); ++Count)
        EXPECT_TRUE(std::regex_match(Line, Whole)) << Line;
    EXPECT_EQ(Count, 800);
}
