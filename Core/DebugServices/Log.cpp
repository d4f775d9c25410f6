/*
 * Turns messages into whole lines on standard output, or hands them to a sink while one is alive.
 * Text arrives by direct calls or from a per-thread stream whose buffer sends its content on sync;
 * both routes meet in VLog, where a record with a category must pass that category's level. One
 * mutex guards the categories and the output, another the sink, while level tests read atomics
 * without a lock. The global log is made before main and never destroyed.
 */
#include "Core/DebugServices/Log.h"

#include "Core/DebugServices/LogStream.h"
#include "Core/DebugServices/VLog.h"

#include <cstdio>
#include <memory>

namespace DebugServices
{
namespace
{
// The process-wide global level, shared by every log object.
std::atomic<ZEL::ILogCategorised::ELogLevel> s_GlobalLevel{ZEL::ILogCategorised::Default};

// Lines that standard output did not take.
std::atomic<TUInt64> s_FailedWrites{0};

// Writes one whole line to standard output and flushes it (caller holds the log mutex). A failed write (a reader
// that has gone, a full disk) is counted and its error cleared, so the next line is tried afresh.
void WriteLine(std::string const& i_rLine)
{
    // Output may be buffered, so a full disk can show up only at the flush; both results are
    // needed. The flush stands first in the condition below so that it also runs after a short
    // write.
    bool const bWritten = std::fwrite(i_rLine.data(), 1, i_rLine.size(), stdout) == i_rLine.size();
    if (std::fflush(stdout) != 0 || !bWritten)
    {
        s_FailedWrites.fetch_add(1, std::memory_order_relaxed);
        std::clearerr(stdout);
    }
}
} // namespace

VLog::ELogLevel VLog::VCategory::ActualLevel() const
{
    // Relaxed loads suffice because a level guards no other data; a record racing with a level
    // change may be judged by either value.
    return m_bUseGlobal.load(std::memory_order_relaxed) ? s_GlobalLevel.load(std::memory_order_relaxed)
                                                        : m_LocalLevel.load(std::memory_order_relaxed);
}

TUInt64 VLog::FailedWrites()
{
    return s_FailedWrites.load(std::memory_order_relaxed);
}

char const* VLog::LevelLabel(ELogLevel i_Level)
{
    switch (i_Level)
    {
    case Always: return "Always:";
    case Error: return "Error:";
    case Warn: return "Warn:";
    case Info: return "Info:";
    case Default: return "Default:";
    case Debug: return "Debug:";
    // Off is 0 and so passes every level test; the null label is what makes LogWithCategory drop
    // such a record on its way to standard output.
    case Off: break;
    }
    return nullptr;
}

// Promotes the weak pointer under the sink mutex and releases the mutex on return. Callers then
// use the sink unlocked, so a sink that logs in turn does not deadlock, and their shared pointer
// keeps it alive during the call.
std::shared_ptr<ZEL::ILogHandler> VLog::LiveSink() const
{
    std::lock_guard<std::mutex> lock(m_SinkMutex);
    return m_pSink.lock();
}

// Reads and empties the slot under one lock, so of two racing callers only one gets the sink.
// Later records find no sink until another is installed.
std::shared_ptr<ZEL::ILogHandler> VLog::TakeSink()
{
    std::lock_guard<std::mutex> lock(m_SinkMutex);
    std::shared_ptr<ZEL::ILogHandler> pSink = m_pSink.lock();
    m_pSink.reset();
    return pSink;
}

void VLog::InstallLogSinkOnce(std::weak_ptr<ZEL::ILogHandler> i_pSink)
{
    std::lock_guard<std::mutex> lock(m_SinkMutex);
    m_pSink = std::move(i_pSink);
}

void VLog::Log(char const* i_pMessage, char const* i_pFile, unsigned int i_Line)
{
    if (std::shared_ptr<ZEL::ILogHandler> pSink = LiveSink())
    {
        // The sink gets a null category here, which tells it that the record has none; it also
        // receives null messages, which standard output skips.
        pSink->Log(i_pMessage, nullptr, Default, i_pFile, i_Line);
        return;
    }
    if (i_pMessage == nullptr)
        return;
    std::string line(i_pMessage);
    line += '\n';
    // The line is composed before locking, so the mutex is held only for the write and lines of
    // different threads do not mix.
    std::lock_guard<std::mutex> lock(m_Mutex);
    WriteLine(line);
}

void VLog::LogWithCategory(char const* i_pMessage, ICategory const& i_rCategory, ELogLevel i_Level,
                           char const* i_pFile, unsigned int i_Line)
{
    // A category at Warn (3) lets Error (2) through and drops Info (4); one at Off (0) drops even
    // Always (1).
    if (i_rCategory.ActualLevel() < i_Level)
        return;
    if (std::shared_ptr<ZEL::ILogHandler> pSink = LiveSink())
    {
        pSink->Log(i_pMessage, &i_rCategory, i_Level, i_pFile, i_Line);
        return;
    }
    char const* const pLabel = LevelLabel(i_Level);
    if (i_pMessage == nullptr || pLabel == nullptr)
        return;
    // A warning "disk full" under "Asserts" becomes "Warn:Asserts -> disk full".
    std::string line(pLabel);
    line += i_rCategory.Name(); // a category's name never changes once it exists
    line += " -> ";
    line += i_pMessage;
    line += '\n';
    std::lock_guard<std::mutex> lock(m_Mutex);
    WriteLine(line);
}

// Standard output needs nothing here, because WriteLine flushes after each line; only a live sink
// is flushed, and it is detached by the same call.
void VLog::Flush()
{
    if (std::shared_ptr<ZEL::ILogHandler> pSink = TakeSink())
        pSink->Flush();
}

void VLog::Close(char const* i_pText)
{
    if (std::shared_ptr<ZEL::ILogHandler> pSink = TakeSink())
        pSink->Close(i_pText);
}

// The caller must hold m_Mutex, as the lookup may insert.
VLog::VCategory& VLog::FindOrAdd(std::string const& i_rName)
{
    VCategory& rCategory = m_Categories[i_rName];
    // An index of -1 marks an entry that the lookup has just created. The size already includes
    // it, hence the minus one: the first category makes the size 1 and gets index 0.
    if (rCategory.m_Index == -1)
    {
        rCategory.m_Name = i_rName;
        rCategory.m_Index = static_cast<TInt32>(m_Categories.size() - 1);
    }
    return rCategory;
}

VLog::VCategory const* VLog::Find(std::string const& i_rName) const
{
    auto const it = m_Categories.find(i_rName);
    return it != m_Categories.end() ? &it->second : nullptr;
}

TSize VLog::CategoryNames(std::vector<std::string>& o_rNames) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    o_rNames.clear();
    for (auto const& rEntry : m_Categories)
        o_rNames.push_back(rEntry.first);
    return o_rNames.size();
}

VLog::ICategory const& VLog::Category(std::string const& i_rName)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FindOrAdd(i_rName);
}

VLog::ICategory const* VLog::HasCategory(std::string const& i_rName) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Find(i_rName);
}

void VLog::SetGlobalLogLevel(ELogLevel i_Level)
{
    // The level is shared by all log objects, so setting it through one also changes what the
    // others let through.
    s_GlobalLevel.store(i_Level, std::memory_order_relaxed);
}

VLog::ELogLevel VLog::GlobalLogLevel() const
{
    return s_GlobalLevel.load(std::memory_order_relaxed);
}

void VLog::UseGlobalLogLevel(std::string const& i_rName, bool i_bUse)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    FindOrAdd(i_rName).m_bUseGlobal.store(i_bUse, std::memory_order_relaxed);
}

bool VLog::UsingGlobalLogLevel(std::string const& i_rName) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    VCategory const* const pCategory = Find(i_rName);
    // An unknown name gives the same false as a category on its local level; HasCategory tells
    // them apart.
    return pCategory != nullptr && pCategory->m_bUseGlobal.load(std::memory_order_relaxed);
}

void VLog::SetLogLevel(std::string const& i_rName, ELogLevel i_Level)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    FindOrAdd(i_rName).m_LocalLevel.store(i_Level, std::memory_order_relaxed);
}

bool VLog::LogLevel(std::string const& i_rName, ELogLevel& o_rLevel) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    VCategory const* const pCategory = Find(i_rName);
    if (pCategory == nullptr)
        return false;
    o_rLevel = pCategory->m_LocalLevel.load(std::memory_order_relaxed);
    return true;
}

// Sends the buffered text as one record, with the category deciding between the levelled and the
// plain call. An empty buffer sends nothing, so a statement that has already flushed does not add
// an empty record when it ends.
template <class Char>
int VLogStringBuf<Char>::sync()
{
    std::basic_string<Char> const text = this->str();
    if (text.empty())
        return 0;
    // Emptied before the log call, so that text is not sent again by a later sync if the call
    // throws.
    this->str(std::basic_string<Char>());
    if (m_pCategory != nullptr)
        ZEL::GlobalLog()->LogWithCategory(text.c_str(), *m_pCategory, m_Level, m_pFile, m_Line);
    else
        ZEL::GlobalLog()->Log(text.c_str(), m_pFile, m_Line);
    return 0;
}

// The template members are defined in this source file, so the char versions are instantiated here
// for other files to link against.
template class VLogStringBuf<char>;
template class VLogStream<char>;
} // namespace DebugServices

namespace ZEL
{
ILogCategorised* GlobalLog()
{
    // Deliberately never destroyed: threads may log while static objects are being destroyed at exit.
    static ILogCategorised* const s_pLog = new DebugServices::VLog();
    return s_pLog;
}

namespace
{
// Creates the log during static initialisation, before main runs.
[[maybe_unused]] ILogCategorised* const s_pLogAtStart = GlobalLog();
} // namespace

void WriteGlobalLog(char const* i_pMessage, ILogCategorised::ICategory const& i_rCategory,
                    ILogCategorised::ELogLevel i_Level, char const* i_pFile, unsigned int i_Line)
{
    GlobalLog()->LogWithCategory(i_pMessage, i_rCategory, i_Level, i_pFile, i_Line);
}

void WriteGlobalLog(std::string const& i_rMessage, ILogCategorised::ICategory const& i_rCategory,
                    ILogCategorised::ELogLevel i_Level, char const* i_pFile, unsigned int i_Line)
{
    // Passing a C string cuts the message at its first embedded null character.
    WriteGlobalLog(i_rMessage.c_str(), i_rCategory, i_Level, i_pFile, i_Line);
}
} // namespace ZEL

namespace LoggingDetail
{
ILogCategorised::ICategory const& LookupCategory(std::string const& i_rName)
{
    // The log is never destroyed, so callers may keep the reference in a static and skip later
    // lookups.
    return ZEL::GlobalLog()->Category(i_rName);
}

std::ostream& GlobalLogStream(ILogCategorised::ICategory const* i_pCategory, ILogCategorised::ELogLevel i_Level,
                              char const* i_pFile, unsigned int i_Line)
{
    // One stream per thread, created on its first streamed record and destroyed when the thread ends.
    thread_local std::unique_ptr<DebugServices::VLogStream<char>> t_pStream;
    if (!t_pStream)
        t_pStream = std::make_unique<DebugServices::VLogStream<char>>();
    return t_pStream->Configure(i_pCategory, i_Level, i_pFile, i_Line);
}

VLogStreamObject::~VLogStreamObject() noexcept
{
    // An exception leaving this noexcept destructor would end the process, so a failure while
    // sending loses the record instead.
    try
    {
        // Straight to the buffer: flush() does nothing once the statement has set an error state (a null
        // char const*, say), and the text composed so far must still become the record.
        m_rStream.rdbuf()->pubsync();
    }
    catch (...)
    {
    }
}

// Reports a pattern that could not be formatted, under the record's own category but at Error. The
// text is joined by hand, so the bad pattern is not parsed again.
void WriteFormatFailure(std::string_view i_Pattern, ILogCategorised::ICategory const& i_rCategory, char const* i_pFile,
                        unsigned int i_Line)
{
    std::string text = "Cannot Format Log Message \"";
    text += i_Pattern;
    text += '"';
    ZEL::WriteGlobalLog(text, i_rCategory, ILogCategorised::Error, i_pFile, i_Line);
}
} // namespace LoggingDetail
