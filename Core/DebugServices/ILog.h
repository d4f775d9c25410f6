// The log interfaces: ZEL::ILog, ZEL::ILogCategorised with its categories and levels, and the optional sink
// ZEL::ILogHandler. Implementations are thread-safe (see DebugServices::VLog).
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace ZEL
{
class ILog
{
public:
    virtual ~ILog() = default;
    // A record without category: the message and a newline, no label, no level test.
    virtual void Log(char const* i_pMessage, char const* i_pFile, unsigned int i_Line) = 0;
    virtual void Close(char const* i_pText) = 0;
    virtual void Flush() = 0;
};

class ILogHandler;

class ILogCategorised : public ILog
{
public:
    // In order of verbosity; a record passes when its level is at most the category's actual level.
    enum ELogLevel : TInt32
    {
        Off = 0,
        Always = 1,
        Error = 2,
        Warn = 3,
        Info = 4,
        Default = 5,
        Debug = 6,
    };

    class ICategory
    {
    public:
        virtual char const* Name() const = 0;
        // Position in the order of creation: 0 for the first category.
        virtual TInt32 Index() const = 0;
        // The global level while the category follows it, otherwise its local level.
        virtual ELogLevel ActualLevel() const = 0;
        virtual ELogLevel LocalLevel() const = 0;
        virtual ~ICategory() = default;
    };

    // Replaces o_rNames with every category name in ascending order; returns their number.
    virtual TSize CategoryNames(std::vector<std::string>& o_rNames) const = 0;
    // Finds or adds the category; the reference stays valid for the life of the log.
    virtual ICategory const& Category(std::string const& i_rName) = 0;
    // The category, or null when there is none of that name; never adds.
    virtual ICategory const* HasCategory(std::string const& i_rName) const = 0;
    // Writes the record when it passes the category's level (see VLog).
    virtual void LogWithCategory(char const* i_pMessage, ICategory const& i_rCategory, ELogLevel i_Level,
                                 char const* i_pFile, unsigned int i_Line) = 0;
    virtual void SetGlobalLogLevel(ELogLevel i_Level) = 0;
    virtual ELogLevel GlobalLogLevel() const = 0;
    // Finds or adds the category and sets whether it follows the global level.
    virtual void UseGlobalLogLevel(std::string const& i_rName, bool i_bUse) = 0;
    // False when the category does not exist; never adds.
    virtual bool UsingGlobalLogLevel(std::string const& i_rName) const = 0;
    // Finds or adds the category and sets its local level (effective once it stops following the global one).
    virtual void SetLogLevel(std::string const& i_rName, ELogLevel i_Level) = 0;
    // Stores the category's local level and returns true; false (o_rLevel untouched) when there is none.
    virtual bool LogLevel(std::string const& i_rName, ELogLevel& o_rLevel) const = 0;
    // Replaces the held sink; records go to the sink instead of standard output while it lives.
    virtual void InstallLogSinkOnce(std::weak_ptr<ILogHandler> i_pSink) = 0;
};

// An optional log sink; it is called without the log's lock, from any logging thread.
class ILogHandler
{
public:
    virtual void Log(char const* i_pMessage, ILogCategorised::ICategory const* i_pCategory,
                     ILogCategorised::ELogLevel i_Level, char const* i_pFile, unsigned int i_Line) = 0;
    virtual void Flush() = 0;
    virtual void Close(char const* i_pText) = 0;
    virtual ~ILogHandler() = default;
};
} // namespace ZEL
