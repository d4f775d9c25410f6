// Helpers of the sensor link's tests: a private simulated bus per test, the log and check captures, waiting,
// literal sensor packets, recording transfer handlers and the sensor emulator as a child process.
#pragma once

#include "ScriptedSensor.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionPreviewHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"
#include "tools/usbsim/UsbSimControl.h"

// The emulator process helper of the emulator's own tests, started on the program the build passes here.
#ifndef SENSOR_SIM_EXECUTABLE
#define SENSOR_SIM_EXECUTABLE SENSOR_SIM_PATH
#endif
#include "tests/tools/sensor-sim/EmulatorProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace KestrixUsbTest
{
// Polls the condition every 10 ms until it holds or the time limit passes; returns its last value.
inline bool WaitUntil(std::function<bool()> const& i_rCondition,
                      std::chrono::milliseconds i_Limit = std::chrono::seconds(10))
{
    auto const Deadline = std::chrono::steady_clock::now() + i_Limit;
    while (!i_rCondition())
    {
        if (std::chrono::steady_clock::now() >= Deadline)
            return i_rCondition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The number of threads of this process with the given name.
inline int ThreadsNamed(std::string const& i_rName)
{
    int count = 0;
    DIR* pDirectory = ::opendir("/proc/self/task");
    if (pDirectory == nullptr)
        return -1;
    while (dirent* pEntry = ::readdir(pDirectory))
    {
        if (pEntry->d_name[0] == '.')
            continue;
        std::ifstream file(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string name;
        std::getline(file, name);
        if (name == i_rName)
            ++count;
    }
    ::closedir(pDirectory);
    return count;
}

// A private bus directory under /tmp for one test (USBSIM_DIR points at it while the bus lives), and
// the stand-in's process-wide settings back at their defaults.
class VTestBus
{
public:
    explicit VTestBus(bool i_bHotPlug = true)
    {
        char pattern[] = "/tmp/klXXXXXX";
        char const* pDirectory = ::mkdtemp(pattern);
        EXPECT_NE(nullptr, pDirectory);
        m_Directory = pDirectory != nullptr ? pDirectory : "";
        ::setenv("USBSIM_DIR", m_Directory.c_str(), 1);
        usbsim_clear_faults();
        usbsim_set_hotplug(i_bHotPlug ? 1 : 0);
    }
    ~VTestBus()
    {
        usbsim_clear_faults();
        usbsim_set_hotplug(-1);
        ::unsetenv("USBSIM_DIR");
        if (DIR* pDirectory = ::opendir(m_Directory.c_str()))
        {
            while (dirent* pEntry = ::readdir(pDirectory))
            {
                if (pEntry->d_name[0] != '.')
                    ::unlink((m_Directory + "/" + pEntry->d_name).c_str());
            }
            ::closedir(pDirectory);
        }
        ::rmdir(m_Directory.c_str());
    }
    VTestBus(VTestBus const&) = delete;
    VTestBus& operator=(VTestBus const&) = delete;

    std::string const& Directory() const { return m_Directory; }

private:
    std::string m_Directory;
};

// Records the log lines of one category (its level set to Debug while the capture lives).
class VLogCapture : public ZEL::ILogHandler
{
public:
    struct ILine
    {
        std::string m_Category;
        ZEL::ILogCategorised::ELogLevel m_Level;
        std::string m_Text;
    };

    static std::shared_ptr<VLogCapture> Install(std::string const& i_rCategory = "KestrixUSB")
    {
        auto pCapture = std::make_shared<VLogCapture>();
        ZEL::GlobalLog()->SetLogLevel(i_rCategory, ZEL::ILogCategorised::Debug);
        ZEL::GlobalLog()->UseGlobalLogLevel(i_rCategory, false);
        ZEL::GlobalLog()->InstallLogSinkOnce(pCapture);
        return pCapture;
    }

    void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
             ZEL::ILogCategorised::ELogLevel i_Level, char const*, unsigned int) override
    {
        std::lock_guard lock(m_Mutex);
        m_Lines.push_back(
            ILine{i_pCategory != nullptr ? i_pCategory->Name() : "", i_Level, i_pMessage != nullptr ? i_pMessage : ""});
    }
    void Flush() override {}
    void Close(char const*) override {}

    std::vector<ILine> Lines() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Lines;
    }
    // Whether a line of the category with exactly this level and text was written.
    bool Has(ZEL::ILogCategorised::ELogLevel i_Level, std::string const& i_rText,
             std::string const& i_rCategory = "KestrixUSB") const
    {
        std::lock_guard lock(m_Mutex);
        for (ILine const& rLine : m_Lines)
        {
            if (rLine.m_Category == i_rCategory && rLine.m_Level == i_Level && rLine.m_Text == i_rText)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<ILine> m_Lines;
};

// Records failed checks while it lives.
class VAssertCapture : public IAssertHandler
{
public:
    VAssertCapture() { m_pPrevious = DebugServices::SetAssertWarnHandler(this); }
    ~VAssertCapture() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
    VAssertCapture(VAssertCapture const&) = delete;
    VAssertCapture& operator=(VAssertCapture const&) = delete;

    void HandleAssert(char const* i_pMessage, char const*, int) override
    {
        std::lock_guard lock(m_Mutex);
        m_Messages.emplace_back(i_pMessage);
    }
    bool Has(std::string const& i_rMessage) const
    {
        std::lock_guard lock(m_Mutex);
        for (std::string const& rMessage : m_Messages)
        {
            if (rMessage == i_rMessage)
                return true;
        }
        return false;
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Messages;
    }

private:
    IAssertHandler* m_pPrevious = nullptr;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Messages;
};

// The postal service the link's tests run the sensor link on.
inline std::shared_ptr<NotificationSystem::VAsioPostalService> MakePostalService()
{
    return std::make_shared<NotificationSystem::VAsioPostalService>("LinkTestPostal");
}

// Literal packets of the sensor protocol: a 4-byte header (type, message id, u16 payload length) and the payload.
inline TBytes PacketBytes(std::uint8_t i_Type, std::uint8_t i_Id, TBytes const& i_rPayload = {})
{
    TBytes bytes{i_Type, i_Id, std::uint8_t(i_rPayload.size()), std::uint8_t(i_rPayload.size() >> 8)};
    bytes.reserve(4 + i_rPayload.size());
    for (std::uint8_t const Byte : i_rPayload) // g++ 12 misreads a copy into the sized vector here
        bytes.push_back(Byte);
    return bytes;
}
inline void AppendLe(TBytes& io_rBytes, std::uint64_t i_Value, std::size_t i_Width)
{
    for (std::size_t i = 0; i < i_Width; ++i)
        io_rBytes.push_back(i < 8 ? std::uint8_t(i_Value >> (8 * i)) : 0);
}
inline void AppendText(TBytes& io_rBytes, std::string const& i_rText, std::size_t i_Width)
{
    for (std::size_t i = 0; i < i_Width; ++i)
        io_rBytes.push_back(i < i_rText.size() ? std::uint8_t(i_rText[i]) : 0);
}
// GET_DEVICE_INFO_RESULT's 72-byte payload: u64 address, i32 hardware revision, char[40] firmware, i32 assembly
// serial, i32 board serial, char[12] serial text.
inline TBytes DeviceInfoPayload(std::int32_t i_BoardSerial, std::string const& i_rSerialText,
                                std::string const& i_rFirmware = "10.2.3-test")
{
    TBytes payload;
    AppendLe(payload, 0x0000A1B2C3D4E5F6ull, 8);
    AppendLe(payload, 3, 4);
    AppendText(payload, i_rFirmware, 40);
    AppendLe(payload, 7000 + std::uint32_t(i_BoardSerial), 4);
    AppendLe(payload, std::uint32_t(i_BoardSerial), 4);
    AppendText(payload, i_rSerialText, 12);
    return payload;
}
// A 60-byte record header (record type 21, i.e. low-g samples) and i_SampleBytes bytes of samples.
inline TBytes RecordPayload(std::uint16_t i_SampleCount, std::size_t i_SampleBytes, std::int64_t i_StartTick)
{
    TBytes payload(16, 0xAB);            // session id
    AppendLe(payload, 0, 4);             // ignored
    AppendLe(payload, 0, 4);             // acquisition word
    AppendLe(payload, 0, 4);             // sync word
    payload.push_back(21);               // record type
    payload.push_back(0);                // position
    AppendLe(payload, i_SampleCount, 2); // samples
    AppendLe(payload, std::uint64_t(i_StartTick), 8);
    AppendLe(payload, std::uint64_t(i_StartTick + 1000), 8);
    AppendLe(payload, 0, 4 + 2 + 4);     // ignored
    AppendLe(payload, i_SampleBytes, 2); // payload bytes after the header
    for (std::size_t i = 0; i < i_SampleBytes; ++i)
        payload.push_back(std::uint8_t(i));
    return payload;
}

// NOTIFY_SESSION_LIST's 55-byte payload: one stored session with its record count at offset 44.
inline TBytes SessionInfoPayload(std::int32_t i_RecordCount)
{
    TBytes payload;
    AppendLe(payload, 1, 4);                 // header value
    for (int i = 0; i < 16; ++i)
        payload.push_back(0xCD); // session id (g++ 12 misreads an insert here)
    AppendLe(payload, 0, 4 + 4);             // acquisition word, ignored
    AppendLe(payload, 1000, 8);              // start tick
    AppendLe(payload, 2000, 8);              // end tick
    AppendLe(payload, std::uint32_t(i_RecordCount), 4);
    AppendLe(payload, 0, 4); // trailing value
    payload.push_back(0);    // position
    payload.push_back(0);    // sync mode
    payload.push_back(0);    // time format: ticks
    return payload;
}

// The message type and id of a command's OUT frame.
inline std::uint8_t TypeOf(TBytes const& i_rPacket)
{
    return i_rPacket.at(0);
}
inline std::uint8_t IdOf(TBytes const& i_rPacket)
{
    return i_rPacket.at(1);
}

// What a transfer handler was called with, in order, as text: "reply 3", "item", "raw 100", "end 0x80000022".
class VCallLog
{
public:
    void Add(std::string i_Call)
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(i_Call));
        m_Changed.notify_all();
    }
    void End(ZEL::IResult i_Result)
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(EndText(i_Result));
        m_Ends.push_back(i_Result);
        m_Changed.notify_all();
    }
    static std::string EndText(ZEL::IResult i_Result) { return std::string("end ") + i_Result.Description(); }
    // Waits (at most i_Limit) for the end call; its result, or none.
    std::optional<ZEL::IResult> WaitEnd(std::chrono::milliseconds i_Limit = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Changed.wait_for(lock, i_Limit, [&] { return !m_Ends.empty(); }))
            return std::nullopt;
        return m_Ends.front();
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }
    std::size_t EndCount() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Ends.size();
    }

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<std::string> m_Calls;
    std::vector<ZEL::IResult> m_Ends;
};

struct VListRecorder : KestrixUsb::ITransferSessionListHandler, VCallLog
{
    void SessionListReply(ZEL::IKestrixSessionListReply const& i_rReply) override
    {
        Add("reply " + std::to_string(i_rReply.m_SessionCount));
    }
    void SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo) override
    {
        Add("item " + std::to_string(i_rInfo.m_RecordCount));
    }
    void SessionListEnd(ZEL::IResult i_Result) override { End(i_Result); }
};

struct VPreviewRecorder : KestrixUsb::ITransferSessionPreviewHandler, VCallLog
{
    void SessionPreviewReply(ZEL::IKestrixSessionPreviewReply const& i_rReply) override
    {
        Add("reply " + std::to_string(i_rReply.m_RecordCount));
    }
    void SessionPreviewItem(ZEL::IKestrixRecordHeader const&, std::vector<std::byte> const& i_rSamples) override
    {
        Add("item " + std::to_string(i_rSamples.size()));
    }
    void SessionPreviewEnd(ZEL::IResult i_Result) override { End(i_Result); }
};

struct VDataRecorder : KestrixUsb::ITransferSessionDataHandler, VCallLog
{
    void SessionDataReply(ZEL::IKestrixSessionDataReply const& i_rReply) override
    {
        m_SessionId = i_rReply.m_SessionId;
        Add("reply " + std::to_string(i_rReply.m_RecordCount));
    }
    void SessionDataItem(ZEL::IKestrixRecordHeader const&, std::vector<std::byte> const& i_rSamples) override
    {
        Add("item " + std::to_string(i_rSamples.size()));
    }
    void RawSessionDataItem(std::vector<std::byte> const& i_rPacket) override
    {
        Add("raw " + std::to_string(i_rPacket.size()));
    }
    void SessionDataEnd(ZEL::IResult i_Result) override { End(i_Result); }

    ZEL::IKestrixUuid m_SessionId{}; // the callback service's thread only
};

// The sensor emulator (build/bin/sensor-sim) as a child process on the given bus. It dies with the test process,
// so a crashed test leaves no emulator behind holding the test runner's output open.
class VEmulator
{
public:
    VEmulator(std::string i_Directory, std::vector<std::string> i_Arguments)
        : m_Directory(std::move(i_Directory)), m_Arguments(std::move(i_Arguments))
    {
    }
    ~VEmulator() { Stop(); }
    VEmulator(VEmulator const&) = delete;
    VEmulator& operator=(VEmulator const&) = delete;

    // Starts it and waits until its socket is on the bus.
    void Start()
    {
        std::vector<std::string> arguments{"--dir", m_Directory};
        arguments.insert(arguments.end(), m_Arguments.begin(), m_Arguments.end());
        std::size_t const SocketsBefore = SocketCount();
        m_Process.emplace(arguments);
        ASSERT_TRUE(m_Process->Started());
        ASSERT_TRUE(WaitUntil([&] { return SocketCount() > SocketsBefore; })) << "the emulator did not appear";
    }
    // SIGTERM: it removes its socket and exits 0 (an unplug). Returns the exit status (-1 when it did not exit
    // within 10 seconds; it is then killed).
    int Stop()
    {
        if (!m_Process)
            return 0;
        m_Process->Signal(SIGTERM);
        return WaitExit();
    }
    // Sends it a signal (SIGUSR1 applies its control file).
    void Signal(int i_Signal)
    {
        if (m_Process)
            m_Process->Signal(i_Signal);
    }
    // Waits (at most 10 seconds) for it to leave by itself (a vanish fault); its exit status.
    int WaitExit()
    {
        int const Status = m_Process ? m_Process->ExitStatus() : 0;
        m_Process.reset();
        return Status;
    }

private:
    std::size_t SocketCount() const
    {
        std::size_t count = 0;
        if (DIR* pDirectory = ::opendir(m_Directory.c_str()))
        {
            while (dirent* pEntry = ::readdir(pDirectory))
            {
                std::string const Name = pEntry->d_name;
                if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".sock") == 0)
                    ++count;
            }
            ::closedir(pDirectory);
        }
        return count;
    }

    std::string const m_Directory;
    std::vector<std::string> m_Arguments;
    std::optional<SensorSimTest::VEmulatorProcess> m_Process; // killed when it is destroyed still running
};

// A test with one emulated sensor on a private bus, connected through the sensor link's device manager on a postal
// service of the test's own; the manager is shut down and the sensor seen to leave at the end.
class VLinkedEmulatorTest : public ::testing::Test
{
protected:
    // Starts the emulator with the arguments and waits until the manager has connected it (m_pDevice).
    void PlugEmulator(std::vector<std::string> const& i_rArguments)
    {
        m_pEmulator = std::make_unique<VEmulator>(m_Bus.Directory(), i_rArguments);
        m_pEmulator->Start();
        ConnectSensor();
    }
    // Makes the manager and waits until it has connected the sensor on the bus (m_pDevice).
    void ConnectSensor()
    {
        m_pManager = ZEL::MakeShared<KestrixUsb::VKestrixUsbDeviceManager>(
            std::static_pointer_cast<ZEL::IAsioPostalService>(m_pPostal));
        ASSERT_TRUE(WaitUntil([this] {
            std::vector<std::shared_ptr<KestrixUsb::VKestrixUsbDevice>> const Devices = m_pManager->Devices();
            return !Devices.empty() && Devices.front()->Connected(nullptr, nullptr);
        }));
        m_pDevice = m_pManager->Devices().front();
    }
    // The sessions stored on the sensor, through the link's list handler.
    std::vector<ZEL::IKestrixSessionInfo> ListSessions() const
    {
        auto const pList = KestrixUsb::VTransferSessionListHandler::StartTransfer(*m_pDevice, nullptr, nullptr);
        ZEL::IResult Result = ZEL::Result::NotSet;
        EXPECT_TRUE(pList->Complete(Result, 30000));
        EXPECT_EQ(Result, ZEL::Result::Ok);
        return pList->TransferredItems();
    }
    void TearDown() override
    {
        if (m_pManager != nullptr)
        {
            m_pManager->Shutdown();
            WaitUntil([this] { return !m_pDevice->Connected(nullptr, nullptr); });
        }
        m_pDevice.reset();
        m_pManager.reset();
        m_pPostal->Stop();
    }

    VTestBus m_Bus;
    std::unique_ptr<VEmulator> m_pEmulator;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = MakePostalService();
    std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> m_pManager;
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pDevice;
};
} // namespace KestrixUsbTest
