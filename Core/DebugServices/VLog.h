// DebugServices::VLog: the categorised log writing one line per record to standard output.
// Thread-safe: the log mutex guards the category table and every line; the sink has a lock of its own.
#pragma once

#include "Core/DebugServices/ILog.h"

#include <atomic>
#include <map>
#include <mutex>

namespace DebugServices
{
class VLog : public ZEL::ILogCategorised
{
public:
    class VCategory : public ICategory
    {
    public:
        char const* Name() const override { return m_Name.c_str(); }
        TInt32 Index() const override { return m_Index; }
        ELogLevel ActualLevel() const override;
        ELogLevel LocalLevel() const override { return m_LocalLevel.load(std::memory_order_relaxed); }

    private:
        friend class VLog;
        std::string m_Name;
        TInt32 m_Index = -1;
        std::atomic<ELogLevel> m_LocalLevel{Default};
        std::atomic<bool> m_bUseGlobal{true};
    };

    VLog() = default;
    VLog(VLog const&) = delete;
    VLog& operator=(VLog const&) = delete;

    void Log(char const* i_pMessage, char const* i_pFile, unsigned int i_Line) override;
    void Close(char const* i_pText) override;
    void Flush() override;

    TSize CategoryNames(std::vector<std::string>& o_rNames) const override;
    ICategory const& Category(std::string const& i_rName) override;
    ICategory const* HasCategory(std::string const& i_rName) const override;
    void LogWithCategory(char const* i_pMessage, ICategory const& i_rCategory, ELogLevel i_Level, char const* i_pFile,
                         unsigned int i_Line) override;
    // The global level is one process-wide value shared by every log object; it starts at Default.
    void SetGlobalLogLevel(ELogLevel i_Level) override;
    ELogLevel GlobalLogLevel() const override;
    void UseGlobalLogLevel(std::string const& i_rName, bool i_bUse) override;
    bool UsingGlobalLogLevel(std::string const& i_rName) const override;
    void SetLogLevel(std::string const& i_rName, ELogLevel i_Level) override;
    bool LogLevel(std::string const& i_rName, ELogLevel& o_rLevel) const override;
    void InstallLogSinkOnce(std::weak_ptr<ZEL::ILogHandler> i_pSink) override;

    // The lines that standard output failed to take, counted over the process's life. A failed write never stops
    // the program (a process that logs ignores SIGPIPE, or a reader that has gone would end it).
    static TUInt64 FailedWrites();

    // The label written before the category name ("Warn:"), or null for Off and values outside 1 to 6.
    static char const* LevelLabel(ELogLevel i_Level);

protected:
    // The live sink, or null.
    std::shared_ptr<ZEL::ILogHandler> LiveSink() const;

private:
    VCategory& FindOrAdd(std::string const& i_rName); // log mutex held
    VCategory const* Find(std::string const& i_rName) const; // log mutex held
    std::shared_ptr<ZEL::ILogHandler> TakeSink();

    mutable std::mutex m_SinkMutex;
    std::weak_ptr<ZEL::ILogHandler> m_pSink;
    mutable std::mutex m_Mutex;
    std::map<std::string, VCategory> m_Categories;
};
} // namespace DebugServices
