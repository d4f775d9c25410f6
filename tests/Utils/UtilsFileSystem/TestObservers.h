// Test observers: a warning-check handler that records each failed check, and a log sink that records
// each log line; both are installed for their lifetime and restore the previous state after.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UtilsFileSystemTest
{
class VRecordingAssertHandler : public IAssertHandler
{
public:
    VRecordingAssertHandler() : m_pPrevious(DebugServices::SetAssertWarnHandler(this)) {}
    ~VRecordingAssertHandler() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }

    void HandleAssert(char const* i_pMessage, char const* /*i_pFile*/, int /*i_Line*/) override
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Messages.emplace_back(i_pMessage);
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_Messages;
    }

private:
    IAssertHandler* m_pPrevious;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Messages;
};

// Records "<level>:<category> -> <text>" for every record that passes its category's level.
class VLogRecorder
{
public:
    VLogRecorder() : m_pSink(std::make_shared<VSink>()) { ZEL::GlobalLog()->InstallLogSinkOnce(m_pSink); }
    ~VLogRecorder() { ZEL::GlobalLog()->InstallLogSinkOnce({}); }
    VLogRecorder(VLogRecorder const&) = delete;
    VLogRecorder& operator=(VLogRecorder const&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> const Lock(m_pSink->m_Mutex);
        return m_pSink->m_Lines;
    }

private:
    struct VSink : ZEL::ILogHandler
    {
        void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
                 ZEL::ILogCategorised::ELogLevel i_Level, char const* /*i_pFile*/, unsigned int /*i_Line*/) override
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            m_Lines.push_back(std::to_string(static_cast<int>(i_Level)) + ":" +
                              (i_pCategory != nullptr ? i_pCategory->Name() : "") + " -> " +
                              (i_pMessage != nullptr ? i_pMessage : ""));
        }
        void Flush() override {}
        void Close(char const* /*i_pText*/) override {}

        std::mutex m_Mutex;
        std::vector<std::string> m_Lines;
    };
    std::shared_ptr<VSink> m_pSink;
};

// Lets the "System" category pass Debug records while it lives.
class VSystemDebugLevel
{
public:
    VSystemDebugLevel()
    {
        ZEL::GlobalLog()->SetLogLevel("System", ZEL::ILogCategorised::Debug);
        ZEL::GlobalLog()->UseGlobalLogLevel("System", false);
    }
    ~VSystemDebugLevel() { ZEL::GlobalLog()->UseGlobalLogLevel("System", true); }
};
} // namespace UtilsFileSystemTest
