// The process-wide categorised log and its two call-site forms, LOG_FORMAT and LOG_STREAM.
// Any thread may log at any time.
//
//   LOG_FORMAT("CsvWriter", Warn, "cannot write %1%: %2%", path, result.Description());
//   LOG_STREAM("KestrixUSB", Debug) << "transfer " << id << " cancelled";
//
// The designator is a category name or a ZEL::ILogCategorised::ICategory const&; each call site looks it up
// once. The level is an ELogLevel: a bare enumerator name (Warn), a qualified one or a variable. Both forms
// test the level first: a record that does not pass evaluates none of its arguments and formats nothing.
#pragma once

#include "Core/DebugServices/ILog.h"

#include <boost/format.hpp>

#include <ostream>
#include <string>
#include <string_view>

namespace ZEL
{
// The process-wide log: created during static initialisation (or on first use) and never destroyed, so
// threads may still log while the process exits.
ILogCategorised* GlobalLog();

// GlobalLog()->LogWithCategory with the same arguments.
void WriteGlobalLog(char const* i_pMessage, ILogCategorised::ICategory const& i_rCategory,
                    ILogCategorised::ELogLevel i_Level, char const* i_pFile, unsigned int i_Line);
void WriteGlobalLog(std::string const& i_rMessage, ILogCategorised::ICategory const& i_rCategory,
                    ILogCategorised::ELogLevel i_Level, char const* i_pFile, unsigned int i_Line);
} // namespace ZEL

namespace LoggingDetail
{
using ZEL::ILogCategorised;

// The category of that name, created on first use.
ILogCategorised::ICategory const& LookupCategory(std::string const& i_rName);
inline ILogCategorised::ICategory const& LookupCategory(ILogCategorised::ICategory const& i_rCategory)
{
    return i_rCategory;
}

// The calling thread's log stream, configured for one record (text pending under another category is
// emitted first). Everything written until the next flush becomes one record.
std::ostream& GlobalLogStream(ILogCategorised::ICategory const* i_pCategory, ILogCategorised::ELogLevel i_Level,
                              char const* i_pFile, unsigned int i_Line);

// Holds the thread's log stream for one streamed statement; its destruction flushes the record.
class VLogStreamObject
{
public:
    explicit VLogStreamObject(std::ostream& i_rStream) : m_rStream(i_rStream) {}
    VLogStreamObject(VLogStreamObject const&) = delete;
    VLogStreamObject& operator=(VLogStreamObject const&) = delete;
    ~VLogStreamObject() noexcept;
    std::ostream& Stream() { return m_rStream; }

private:
    std::ostream& m_rStream;
};

// One record of a call site: its category and level, tested before any text is built.
struct VSiteRecord
{
    ILogCategorised::ICategory const& m_rCategory;
    ILogCategorised::ELogLevel m_Level;
    bool m_bPending = true;

    bool Passes() const { return m_rCategory.ActualLevel() >= m_Level; }
    // True exactly once, and only when the record passes (drives LOG_STREAM's single pass).
    bool TakeOnce()
    {
        bool const bTake = m_bPending && Passes();
        m_bPending = false;
        return bTake;
    }
};

// The text of the pattern (char const* or std::string) filled with the arguments by boost::format: a
// malformed pattern throws, a missing argument leaves its placeholder empty, a surplus argument is ignored.
template <class Pattern, class... Args>
std::string FormatText(Pattern const& i_rPattern, Args const&... i_rArgs)
{
    boost::format format(i_rPattern);
    format.exceptions(boost::io::no_error_bits);
    static_cast<void>((format % ... % i_rArgs));
    return format.str();
}

// Writes the record with the formatted text, or, when formatting throws anything, the text
// "Cannot Format Log Message \"<pattern>\"" at Error under the same category, file and line.
void WriteFormatFailure(std::string_view i_Pattern, ILogCategorised::ICategory const& i_rCategory, char const* i_pFile,
                        unsigned int i_Line);

template <class Pattern, class... Args>
void FormatAndWrite(VSiteRecord const& i_rRecord, char const* i_pFile, unsigned int i_Line, Pattern const& i_rPattern,
                    Args const&... i_rArgs)
{
    std::string text;
    try
    {
        text = FormatText(i_rPattern, i_rArgs...);
    }
    catch (...)
    {
        WriteFormatFailure(std::string_view(i_rPattern), i_rRecord.m_rCategory, i_pFile, i_Line);
        return;
    }
    ZEL::WriteGlobalLog(text, i_rRecord.m_rCategory, i_rRecord.m_Level, i_pFile, i_Line);
}
} // namespace LoggingDetail

// The call site's category, looked up on its first run and kept in a function-local static of this site.
#define LOGGING_DETAIL_SITE_CATEGORY(designator)                                                                       \
    ([&]() -> ::ZEL::ILogCategorised::ICategory const& {                                                               \
        static ::ZEL::ILogCategorised::ICategory const& s_rZelLogCategory = ::LoggingDetail::LookupCategory(designator); \
        return s_rZelLogCategory;                                                                                      \
    }())

namespace LoggingDetail::LevelNames
{
// The levels by their bare names, for call sites (see LOGGING_DETAIL_LEVEL).
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Off = ILogCategorised::Off;
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Always = ILogCategorised::Always;
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Error = ILogCategorised::Error;
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Warn = ILogCategorised::Warn;
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Info = ILogCategorised::Info;
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Default = ILogCategorised::Default;
[[maybe_unused]] inline constexpr ILogCategorised::ELogLevel Debug = ILogCategorised::Debug;
} // namespace LoggingDetail::LevelNames

// The record's level; the levels may be named bare (Warn), qualified or by a variable.
#define LOGGING_DETAIL_LEVEL(level)                                                                                    \
    ([&]() -> ::ZEL::ILogCategorised::ELogLevel {                                                                      \
        using ::LoggingDetail::LevelNames::Off, ::LoggingDetail::LevelNames::Always,                                   \
            ::LoggingDetail::LevelNames::Error, ::LoggingDetail::LevelNames::Warn, ::LoggingDetail::LevelNames::Info,  \
            ::LoggingDetail::LevelNames::Default, ::LoggingDetail::LevelNames::Debug;                                  \
        return (level);                                                                                                \
    }())

#define LOG_FORMAT(designator, level, ...)                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        ::LoggingDetail::VSiteRecord const zelLogRecord_{LOGGING_DETAIL_SITE_CATEGORY(designator),                     \
                                                          LOGGING_DETAIL_LEVEL(level)};                                \
        if (zelLogRecord_.Passes())                                                                                    \
            ::LoggingDetail::FormatAndWrite(zelLogRecord_, __FILE__, __LINE__, __VA_ARGS__);                           \
    } while (false)

#define LOG_STREAM(designator, level)                                                                                  \
    for (::LoggingDetail::VSiteRecord zelLogRecord_{LOGGING_DETAIL_SITE_CATEGORY(designator),                          \
                                                    LOGGING_DETAIL_LEVEL(level)};                                      \
         zelLogRecord_.TakeOnce();)                                                                                    \
    ::LoggingDetail::VLogStreamObject(::LoggingDetail::GlobalLogStream(&zelLogRecord_.m_rCategory,                     \
                                                                       zelLogRecord_.m_Level, __FILE__, __LINE__))     \
        .Stream()
