// The service object on private endpoints: READY first (requests that came earlier wait for it), dispatch and its
// log lines, EXIT (later requests dropped, the final EXIT message last).
#include "src/Quennet/Quennet.h"

#include "ZmqTestSupport.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace IMU
{
    namespace
    {
        using ZmqTest::Endpoints;
        using ZmqTest::ZmqPeer;

        std::vector<std::string> Request(std::string const& i_rJson)
        {
            return {ZmqMessageHandler::s_Topic, i_rJson};
        }

        std::string ResponseName(std::vector<std::string> const& i_rFrames)
        {
            if (i_rFrames.size() != 2 || i_rFrames[0] != ZmqMessageHandler::s_Topic)
                return "<bad message>";
            std::size_t const Start = i_rFrames[1].find("\"zmqResponse\":");
            if (Start == std::string::npos)
                return "<no name>";
            std::size_t const Open = i_rFrames[1].find('"', Start + 14);
            return i_rFrames[1].substr(Open + 1, i_rFrames[1].find('"', Open + 1) - Open - 1);
        }

        // Polls the condition until it holds; false after the hang guard.
        template <class Condition>
        bool WaitUntil(Condition i_Condition)
        {
            for (int Waited = 0; !i_Condition(); Waited += 10)
            {
                if (Waited > ZmqTest::s_HangGuardMs)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        }

        class QuennetTest : public ::testing::Test
        {
        protected:
            Quennet::Settings Settings() const
            {
                Quennet::Settings Settings;
                Settings.m_SubscribeEndpoint = m_Endpoints.m_Subscribe;
                Settings.m_PublishEndpoint = m_Endpoints.m_Publish;
                Settings.m_ReadyDelay = std::chrono::milliseconds(500);
                return Settings;
            }

            Endpoints const m_Endpoints = Endpoints::Unique();
            ZmqPeer m_Peer{m_Endpoints};
            std::shared_ptr<ZmqTest::LogRecorder> m_pLog = ZmqTest::LogRecorder::Install();
        };

        // A port another process holds: the service starts nothing, and its end sends nothing.
        TEST_F(QuennetTest, APublishPortInUseLeavesTheServiceClosed)
        {
            {
                ZmqTest::PortHolder const Holder;
                Quennet::Settings Held = Settings();
                Held.m_PublishEndpoint = Holder.Endpoint();
                {
                    Quennet Service(Held);
                    EXPECT_FALSE(Service.IsOpen());
                    EXPECT_FALSE(Service.IsRunning());
                }
                EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", ZEL::ILogCategorised::Error),
                          (std::vector<std::string>{"Cannot bind " + Holder.Endpoint() + ": Address already in use"}));
            }
            Quennet Open(Settings());
            EXPECT_TRUE(Open.IsOpen());
            EXPECT_EQ(ResponseName(m_Peer.ReceiveMessage()), "READY"); // the first message the peer ever got
        }

        TEST_F(QuennetTest, ReadyIsTheFirstMessageAndAnEarlierRequestIsServedAfterIt)
        {
            // The request goes out as soon as the service subscribes, before READY.
            std::thread Early([this] {
                m_Peer.WaitForSubscription(ZmqMessageHandler::s_Topic);
                m_Peer.Send(Request(R"({"zmqRequest": "DISK_FREE_SPACE", "directory": "/"})"));
            });
            Quennet Service(Settings());
            Early.join();
            EXPECT_TRUE(Service.IsRunning());
            EXPECT_EQ(ResponseName(m_Peer.ReceiveMessage()), "READY");
            std::vector<std::string> const Answer = m_Peer.ReceiveMessage();
            EXPECT_EQ(ResponseName(Answer), "DISK_SPACEINFO");
            ASSERT_EQ(Answer.size(), 2u);
            EXPECT_EQ(Answer[1].rfind("{\"zmqResponse\":\"DISK_SPACEINFO\",\"directory\":\"\\/\",\"percent_free\":", 0),
                      0u)
                << Answer[1];
        }

        TEST_F(QuennetTest, RequestsAreDispatchedByNameAndOthersAreLogged)
        {
            Quennet Service(Settings());
            ASSERT_EQ(ResponseName(m_Peer.ReceiveMessage()), "READY");
            for (char const* pJson :
                 {R"({"zmqRequest": "connect"})", R"({"serial_number": "1"})", R"({"zmqRequest": "GET_SESSIONS"})",
                  R"({"zmqRequest": "STOP_CAPTURE", "serial_number": "3"})",
                  R"({"zmqRequest": "DISK_FREE_SPACE", "directory": "relative"})"})
            {
                m_Peer.Send(Request(pJson));
            }
            // Requests are served in order: once this one is answered, the others have been handled. GET_SESSIONS
            // without sensors asks nobody; STOP_CAPTURE of a sensor not connected is answered through the callback.
            m_Peer.Send(Request(R"({"zmqRequest": "DISK_FREE_SPACE", "directory": "/tmp"})"));
            std::set<std::string> Names;
            Names.insert(ResponseName(m_Peer.ReceiveMessage()));
            Names.insert(ResponseName(m_Peer.ReceiveMessage()));
            EXPECT_EQ(Names, (std::set<std::string>{"DISK_SPACEINFO", "REBOOT_RESULT"}));
            EXPECT_EQ(m_pLog->Texts("Quennet", ZEL::ILogCategorised::Error),
                      (std::vector<std::string>{"Unexpected JSON topic: 'connect'",
                                                "No zmqRequest topic in JSON string."}));
        }

        // A request that lacks a field it cannot do without gets no answer and one Warn line naming it and the field.
        TEST_F(QuennetTest, ARequestWithoutARequiredFieldIsDroppedWithOneWarnLine)
        {
            Quennet Service(Settings());
            ASSERT_EQ(ResponseName(m_Peer.ReceiveMessage()), "READY");
            for (char const* pJson :
                 {R"({"zmqRequest": "EDIT_SESSION", "session_name": "s"})", R"({"zmqRequest": "GET_PREVIEW"})",
                  R"({"zmqRequest": "DELETE_RECORDINGS"})", R"({"zmqRequest": "REBOOT_SENSOR", "serial_number": "x"})",
                  R"({"zmqRequest": "STOP_CAPTURE"})", R"({"zmqRequest": "ENTER_BOOTLOADER", "serial_number": -1})",
                  R"({"zmqRequest": "DISK_FREE_SPACE"})"})
            {
                m_Peer.Send(Request(pJson));
            }
            // Served in order: the answer to this one comes after the others were handled, and is the only one.
            m_Peer.Send(Request(R"({"zmqRequest": "DISK_FREE_SPACE", "directory": "/tmp"})"));
            EXPECT_EQ(ResponseName(m_Peer.ReceiveMessage()), "DISK_SPACEINFO");
            EXPECT_EQ(m_pLog->Texts("Quennet", ZEL::ILogCategorised::Warn),
                      (std::vector<std::string>{
                          R"(EDIT_SESSION without "uuid": ignored)", R"(GET_PREVIEW without "uuid": ignored)",
                          R"(DELETE_RECORDINGS without "serial_number": ignored)",
                          R"(REBOOT_SENSOR without "serial_number": ignored)",
                          R"(STOP_CAPTURE without "serial_number": ignored)",
                          R"(ENTER_BOOTLOADER without "serial_number": ignored)",
                          R"(DISK_FREE_SPACE without "directory": ignored)"}));
        }

        // What a peer sends reaches the log escaped (and cut), whichever line carries it: the received line, an
        // unknown request name, a value that does not convert, an answer that echoes it, a request after EXIT.
        TEST_F(QuennetTest, NoLogLineCarriesAPeersTextRaw)
        {
            // As JSON string content: a line break, a terminal escape and a raw DEL byte, which JSON leaves as it is.
            std::string const Forged = "X\\nInfo:Quennet -> forged \\u001b[2J\x7f";
            struct Case
            {
                std::string m_Request;
                char const* m_pAnswer; // nullptr: none
                char const* m_pLine;   // how the line that carries the text starts
            };
            std::vector<Case> const Cases = {
                {R"({"zmqRequest": ")" + Forged + R"("})", nullptr, "Unexpected JSON topic: 'X\\n"},
                {R"({"zmqRequest": "GET_SESSIONS", "serial_number": ")" + Forged + R"("})", nullptr,
                 "Value for key 'serial_number' could not be translated"},
                {R"({"zmqRequest": "EDIT_SESSION", "uuid": ")" + Forged + R"("})", "EDIT_SESSION_RESULT",
                 "Sent "},
                {R"({"zmqRequest": "GET_PREVIEW", "uuid": ")" + Forged + R"("})", "PREVIEW_ERROR",
                 "Sent "},
                {R"({"zmqRequest": "DOWNLOAD", "uuid": ")" + Forged + R"("})", "DOWNLOAD_ERROR",
                 "Sent "},
            };
            {
                Quennet Service(Settings());
                ASSERT_EQ(ResponseName(m_Peer.ReceiveMessage()), "READY");
                for (Case const& rCase : Cases)
                {
                    m_Peer.Send(Request(rCase.m_Request));
                    if (rCase.m_pAnswer != nullptr)
                    {
                        EXPECT_EQ(ResponseName(m_Peer.ReceiveMessage()), rCase.m_pAnswer) << rCase.m_Request;
                    }
                }
                m_Peer.Send(Request(R"({"zmqRequest": "EXIT"})"));
                m_Peer.Send(Request(Cases[0].m_Request));
                ASSERT_TRUE(WaitUntil([&] {
                    std::vector<std::string> const Errors = m_pLog->Texts("Quennet", ZEL::ILogCategorised::Error);
                    return !Errors.empty() && Errors.back().rfind("Request 'X", 0) == 0;
                }));
            }
            std::vector<ZmqTest::LogRecorder::Record> const Records = m_pLog->Records();
            for (ZmqTest::LogRecorder::Record const& rRecord : Records)
            {
                bool const bRaw = std::any_of(rRecord.m_Text.begin(), rRecord.m_Text.end(), [](char i_Char) {
                    return static_cast<unsigned char>(i_Char) < 0x20 || i_Char == '\x7f';
                });
                EXPECT_FALSE(bRaw) << rRecord.m_Category << ": " << rRecord.m_Text;
            }
            auto const Logged = [&Records](std::string const& i_rStart, std::string const& i_rAlso) {
                return std::any_of(Records.begin(), Records.end(), [&](ZmqTest::LogRecorder::Record const& i_rRecord) {
                    return i_rRecord.m_Text.rfind(i_rStart, 0) == 0 &&
                           i_rRecord.m_Text.find(i_rAlso) != std::string::npos &&
                           i_rRecord.m_Text.find("forged") != std::string::npos;
                });
            };
            for (Case const& rCase : Cases)
            {
                EXPECT_TRUE(Logged(rCase.m_pLine, rCase.m_pAnswer != nullptr ? rCase.m_pAnswer : ""))
                    << rCase.m_Request;
            }
            EXPECT_TRUE(Logged("Request 'X\\nInfo:Quennet -> forged \\x1b[2J\\x7f' after EXIT: dropped", ""));
        }

        TEST_F(QuennetTest, ExitStopsServingAndTheFinalExitIsTheLastMessage)
        {
            {
                Quennet Service(Settings());
                ASSERT_EQ(ResponseName(m_Peer.ReceiveMessage()), "READY");
                m_Peer.Send(Request(R"({"zmqRequest": "EXIT"})"));
                m_Peer.Send(Request(R"({"zmqRequest": "DISK_FREE_SPACE", "directory": "/"})"));
                ASSERT_TRUE(WaitUntil([&] { return !Service.IsRunning(); }));
                // Let the later request arrive: it must be dropped, not answered.
                m_Peer.Send(Request(R"({"zmqRequest": "CONNECT"})"));
                ASSERT_TRUE(WaitUntil([&] {
                    return m_pLog->Texts("Quennet", ZEL::ILogCategorised::Error).size() >= 2;
                }));
            }
            std::vector<std::string> const Last = m_Peer.ReceiveMessage();
            ASSERT_EQ(Last.size(), 2u);
            EXPECT_EQ(Last[1], "{\"zmqResponse\": \"EXIT\", \"success\": \"true\"}");
            EXPECT_EQ(m_pLog->Texts("Quennet", ZEL::ILogCategorised::Error),
                      (std::vector<std::string>{"Request 'DISK_FREE_SPACE' after EXIT: dropped",
                                                "Request 'CONNECT' after EXIT: dropped"}));
        }

        // Records the log, and holds the thread that logs a line holding the trigger until released: a callback
        // stuck on its way out, as on a standard output nobody reads.
        class HoldingLog : public ZEL::ILogHandler
        {
        public:
            explicit HoldingLog(std::string i_Trigger) : m_Trigger(std::move(i_Trigger)) {}

            void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const*, ZEL::ILogCategorised::ELogLevel,
                     char const*, unsigned int) override
            {
                std::unique_lock<std::mutex> Lock(m_Mutex);
                m_Texts.emplace_back(i_pMessage != nullptr ? i_pMessage : "");
                m_Changed.notify_all();
                if (!m_bReleased && m_Texts.back().find(m_Trigger) != std::string::npos)
                {
                    m_bHolding = true;
                    m_Changed.notify_all();
                    m_Changed.wait(Lock, [this] { return m_bReleased; });
                }
            }
            void Flush() override {}
            void Close(char const*) override {}

            // Waits (with a hang guard) until a line holding the text was logged, or a thread is held.
            bool WaitFor(std::string const& i_rText)
            {
                std::unique_lock<std::mutex> Lock(m_Mutex);
                return m_Changed.wait_for(Lock, std::chrono::milliseconds(ZmqTest::s_HangGuardMs), [&] {
                    return std::any_of(m_Texts.begin(), m_Texts.end(), [&](std::string const& i_rLine) {
                        return i_rLine.find(i_rText) != std::string::npos;
                    });
                });
            }
            bool WaitHolding()
            {
                std::unique_lock<std::mutex> Lock(m_Mutex);
                return m_Changed.wait_for(Lock, std::chrono::milliseconds(ZmqTest::s_HangGuardMs),
                                          [this] { return m_bHolding; });
            }
            void Release()
            {
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                m_bReleased = true;
                m_Changed.notify_all();
            }

        private:
            std::string const m_Trigger;
            std::mutex m_Mutex;
            std::condition_variable m_Changed;
            std::vector<std::string> m_Texts;
            bool m_bHolding = false;
            bool m_bReleased = false;
        };

        // A callback still running when the callback postal service's stop runs out of time is waited for before
        // the service object lets go of what the callback uses: it ends, and its messages precede the final EXIT.
        TEST(QuennetShutdownTest, ACallbackRunningPastTheStopsTimeLimitEndsBeforeTheFinalExit)
        {
            KestrixUsbTest::VTestBus Bus;
            // The sensor's session tag ("Session 1") is no JSON: the storage-items callback logs that, holding
            // the session lock, before it publishes the session.
            KestrixUsbTest::VEmulator Sensor(Bus.Directory(), {"--serial", "101", "--sessions", "1"});
            Sensor.Start();
            auto const pLog = std::make_shared<HoldingLog>("TagToTree");
            ZEL::GlobalLog()->InstallLogSinkOnce(pLog);
            Endpoints const Ends = Endpoints::Unique();
            ZmqPeer Peer(Ends);
            Quennet::Settings Settings;
            Settings.m_SubscribeEndpoint = Ends.m_Subscribe;
            Settings.m_PublishEndpoint = Ends.m_Publish;
            Settings.m_ReadyDelay = std::chrono::milliseconds(500);
            Settings.m_ShutdownTimeout = std::chrono::milliseconds(200);
            std::vector<std::string> Names;
            auto const WaitForName = [&](std::string const& i_rName) {
                for (std::vector<std::string> Message = Peer.ReceiveMessage(); !Message.empty();
                     Message = Peer.ReceiveMessage())
                {
                    Names.push_back(ResponseName(Message));
                    if (Names.back() == i_rName)
                    {
                        return true;
                    }
                }
                return false;
            };
            std::optional<std::thread> Releaser;
            {
                Quennet Service(Settings);
                ASSERT_TRUE(WaitForName("READY"));
                Peer.Send(Request(R"({"zmqRequest": "CONNECT"})"));
                ASSERT_TRUE(WaitForName("NOTIFY_SENSOR_STATUS"));
                Peer.Send(Request(R"({"zmqRequest": "GET_SESSIONS"})"));
                ASSERT_TRUE(pLog->WaitHolding());
                // The service ends as after a stop signal while the callback is held; it goes on once the stop
                // of the callback postal service has run out of time.
                Releaser.emplace([&pLog] {
                    EXPECT_TRUE(pLog->WaitFor("CallbackPostalService did not stop within 200 ms"));
                    pLog->Release();
                });
            }
            Releaser->join();
            Names.clear();
            ASSERT_TRUE(WaitForName("EXIT"));
            ASSERT_GE(Names.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(Names.end() - 3, Names.end()),
                      (std::vector<std::string>{"ZARP_SESSION", "NOTIFY_SESSION_STATUS", "EXIT"}));
            ZEL::GlobalLog()->InstallLogSinkOnce({});
        }
    }
}
