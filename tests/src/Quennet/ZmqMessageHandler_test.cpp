// The message transport over real ZeroMQ sockets with a stand-in for the
// desktop application: framing, topics, whole-frame receive, bad input,
// sending, the start order and a clean stop.
#include "src/Quennet/ZmqMessageHandler.h"

#include "src/Quennet/JsonText.h"

#include "Core/DebugHandlers/AssertHandlerToStream.h"
#include "Core/DebugServices/Assert.h"
#include "ZmqTestSupport.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace IMU
{
    namespace
    {
        using boost::property_tree::ptree;
        using ZmqTest::Endpoints;
        using ZmqTest::ZmqPeer;
        using Level = ZEL::ILogCategorised::ELogLevel;

        ptree Tree(std::initializer_list<std::pair<char const*, char const*>> i_Members)
        {
            ptree Result;
            for (auto const& Member : i_Members)
            {
                Result.put(Member.first, Member.second);
            }
            return Result;
        }

        // A handler subscribed to "IMUZARP" and started in the order the
        // service uses, with a peer that has seen its subscription.
        class ZmqMessageHandlerTest : public ::testing::Test
        {
        protected:
            void SetUp() override { StartHandler(Endpoints::Unique()); }
            void TearDown() override
            {
                m_pHandler.reset();
                ZEL::GlobalLog()->InstallLogSinkOnce({});
            }

            void StartHandler(Endpoints const& i_rEndpoints)
            {
                m_Endpoints = i_rEndpoints;
                m_pPeer = std::make_unique<ZmqPeer>(i_rEndpoints);
                m_pHandler = std::make_unique<ZmqMessageHandler>(i_rEndpoints.m_Subscribe, i_rEndpoints.m_Publish);
                m_pHandler->SetOnReceiveJsonCallback([this](JsonDocument i_Request) { OnReceive(std::move(i_Request.m_Tree)); });
                m_pHandler->AddRecvFilter(ZmqMessageHandler::s_Topic);
                m_pHandler->Start();
                m_pPeer->WaitForSubscription(ZmqMessageHandler::s_Topic);
            }

            virtual void OnReceive(ptree i_Tree) { m_Received.Push(std::move(i_Tree)); }

            // Sends a request, then a marker, and returns every tree delivered up
            // to the marker (exclusive): what the request produced, in order.
            std::vector<ptree> Deliveries(std::vector<std::vector<std::string>> const& i_rMessages)
            {
                for (auto const& Message : i_rMessages)
                {
                    m_pPeer->Send(Message);
                }
                m_pPeer->Send({"IMUZARP", "{\"marker\":\"end\"}"});
                std::vector<ptree> Trees;
                for (;;)
                {
                    auto Next = m_Received.Pop();
                    if (!Next)
                    {
                        ADD_FAILURE() << "the marker never arrived";
                        return Trees;
                    }
                    if (Next->get("marker", "") == "end")
                    {
                        return Trees;
                    }
                    Trees.push_back(std::move(*Next));
                }
            }

            // Makes the handler's PUB socket know the peer's subscription.
            void HandshakeOutgoing()
            {
                m_pPeer->Handshake([this](int i_Probe) { m_pHandler->SendPtree(Tree({{"probe", std::to_string(i_Probe).c_str()}})); });
            }

            std::shared_ptr<ZmqTest::LogRecorder> m_pLog = ZmqTest::LogRecorder::Install();
            Endpoints m_Endpoints;
            std::unique_ptr<ZmqPeer> m_pPeer;
            std::unique_ptr<ZmqMessageHandler> m_pHandler;
            ZmqTest::ReceivedTrees m_Received;
        };

        TEST_F(ZmqMessageHandlerTest, RequestFramesAreJoinedAndOnlyTheWholeTopicMatches)
        {
            std::vector<ptree> const Trees = Deliveries({
                {"IMUZARP", "{\"zmqRequest\":", "\"CONNECT\"}"},   // JSON over two frames
                {"IMUZARPX", "{\"zmqRequest\":\"GET_SESSIONS\"}"}, // subscribed by prefix, but not the topic
                {"OTHER", "{\"zmqRequest\":\"EXIT\"}"},            // not subscribed
                {"IMUZARP", "{\"serial_number\":12,\"n\":\"12\",\"list\":[1,\"a\"],\"o\":{\"k\":true}}"},
            });
            ASSERT_EQ(Trees.size(), 2u);
            EXPECT_EQ(Trees[0].get<std::string>("zmqRequest"), "CONNECT");
            // Numbers and strings alike become the node's text; arrays have children with empty keys.
            EXPECT_EQ(Trees[1].get<std::string>("serial_number"), "12");
            EXPECT_EQ(Trees[1].get<std::string>("n"), "12");
            EXPECT_EQ(Trees[1].get_child("list").size(), 2u);
            EXPECT_EQ(Trees[1].get_child("list").front().first, "");
            EXPECT_EQ(Trees[1].get<std::string>("o.k"), "true");
            EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", Level::Info).front(),
                      "Received message: {\"zmqRequest\":\"CONNECT\"}");
            EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", Level::Error),
                      std::vector<std::string>{"Dropped a message of 29 bytes under the topic 'IMUZARPX'"});
        }

        TEST_F(ZmqMessageHandlerTest, AMessageOfTooManyValuesIsDroppedBeforeParsing)
        {
            auto const Values = [](std::size_t i_Count) {
                std::string Text = "{\"zmqRequest\":\"EDIT_SESSION\",\"list\":[";
                for (std::size_t Index = 3; Index < i_Count; ++Index)
                {
                    Text += Index == 3 ? "0" : ",0";
                }
                return Text + "]}";
            };
            std::string const Refused = Values(s_MaxJsonValues + 1);
            std::string const Accepted = Values(s_MaxJsonValues);
            std::vector<ptree> const Trees = Deliveries({{"IMUZARP", Refused}, {"IMUZARP", Accepted}});
            ASSERT_EQ(Trees.size(), 1u);
            EXPECT_EQ(Trees[0].get_child("list").size(), s_MaxJsonValues - 3);
            // One Error line with the size and the bound, not the body; the accepted one is logged cut.
            EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", Level::Error),
                      std::vector<std::string>{"Dropped a message of " + std::to_string(Refused.size()) +
                                               " bytes: more than the 16384 JSON values accepted"});
            std::vector<std::string> const Received = m_pLog->Texts("ZmqMessageHandler", Level::Info);
            ASSERT_EQ(Received.size(), 2u); // the request and the marker
            EXPECT_EQ(Received[0], "Received message: " + Accepted.substr(0, 1024) + " ... (" +
                                       std::to_string(Accepted.size()) + " bytes)");
        }

        TEST_F(ZmqMessageHandlerTest, ALoggedRequestCannotForgeLinesOrDriveTheTerminal)
        {
            std::vector<ptree> const Trees =
                Deliveries({{"IMUZARP", "{\"zmqRequest\":\"X\"}\nInfo:Quennet -> forged\x1b[2J"},
                            {"IMUZARP\n\x1b", "{}"}});
            EXPECT_TRUE(Trees.empty());
            EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", Level::Info).front(),
                      "Received message: {\"zmqRequest\":\"X\"}\\nInfo:Quennet -> forged\\x1b[2J");
            EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", Level::Error),
                      std::vector<std::string>{"Dropped a message of 2 bytes under the topic 'IMUZARP\\n\\x1b'"});
        }

        TEST_F(ZmqMessageHandlerTest, AFrameOverTheBoundDropsTheConnectionWhichIsMadeAgain)
        {
            // libzmq refuses the frame before taking it and drops the connection; the handler connects again,
            // and the request after it is answered.
            std::string const Frame(JsonMessageAssembler::s_MaxTextBytes + 1, ' ');
            m_pPeer->ReportRepeatedSubscriptions();
            m_pPeer->Send({"IMUZARP", Frame});
            m_pPeer->WaitForSubscription(ZmqMessageHandler::s_Topic);
            std::vector<ptree> const Trees = Deliveries({{"IMUZARP", "{\"n\":\"1\"}"}});
            ASSERT_EQ(Trees.size(), 1u);
            EXPECT_EQ(Trees[0].get<std::string>("n"), "1");
            std::vector<std::string> const Warnings = m_pLog->Texts("ZmqMessageHandler", Level::Warn);
            ASSERT_EQ(Warnings.size(), 1u);
            EXPECT_NE(Warnings[0].find("dropped"), std::string::npos) << Warnings[0];
        }

        // A frame over the bound right after whole messages (a multipart one over the message bound, a small one
        // of three frames) drops the connection while they wait to be read: the handler serves or drops them,
        // never aborts, and is reached again on its new connection.
        TEST_F(ZmqMessageHandlerTest, AFrameOverTheBoundAfterWholeMessagesNeverEndsTheHandler)
        {
            std::size_t const Bound = JsonMessageAssembler::s_MaxTextBytes;
            std::string const Over(Bound + 1, ' ');
            std::vector<std::vector<std::string>> const Before = {
                {"IMUZARP", std::string(Bound * 6 / 10, ' '), std::string(Bound * 6 / 10, ' ')},
                {"IMUZARP", "{\"n\":", "\"0\"}"}};
            m_pPeer->ReportRepeatedSubscriptions();
            for (int Round = 0; Round < 6; ++Round)
            {
                m_pPeer->Send(Before[Round % 2]);
                m_pPeer->Send({"IMUZARP", Over});
                m_pPeer->WaitForSubscription(ZmqMessageHandler::s_Topic);
                std::vector<ptree> const Trees = Deliveries({{"IMUZARP", "{\"n\":\"1\"}"}});
                ASSERT_FALSE(Trees.empty());
                EXPECT_EQ(Trees.back().get<std::string>("n"), "1");
            }
        }

        // A subscriber that speaks the protocol over a plain socket on an ipc endpoint, so that it can send what
        // no libzmq socket would: the end of a subscription it never made.
        class RawSubscriber
        {
        public:
            explicit RawSubscriber(std::string const& i_rEndpoint)
            {
                std::string const Path = i_rEndpoint.substr(std::strlen("ipc://"));
                sockaddr_un Address{};
                Address.sun_family = AF_UNIX;
                EXPECT_LT(Path.size(), sizeof Address.sun_path);
                std::memcpy(Address.sun_path, Path.data(), std::min(Path.size(), sizeof Address.sun_path - 1));
                m_Socket = socket(AF_UNIX, SOCK_STREAM, 0);
                timeval const Guard = {ZmqTest::s_HangGuardMs / 1000, 0};
                setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &Guard, sizeof Guard);
                EXPECT_EQ(connect(m_Socket, reinterpret_cast<sockaddr const*>(&Address), sizeof Address), 0);
                // The greeting (version 3.0, no security) and the READY command of a SUB socket.
                std::string const Greeting = "\xff" + std::string(8, '\0') + "\x7f\x03" + std::string(1, '\0') +
                                             "NULL" + std::string(16 + 1 + 31, '\0');
                std::string const Ready = std::string("\x05READY\x0bSocket-Type") + std::string(3, '\0') + "\x03SUB";
                // libzmq takes the command only after the greetings were exchanged: what comes with the greeting
                // in one read ends the connection.
                Send(Greeting);
                Receive(Greeting.size());
                Send("\x04" + std::string(1, static_cast<char>(Ready.size())) + Ready);
                std::string const Command = Receive(2);
                Receive(Command.size() == 2 ? static_cast<unsigned char>(Command[1]) : 0);
            }
            ~RawSubscriber() { close(m_Socket); }
            RawSubscriber(RawSubscriber const&) = delete;
            RawSubscriber& operator=(RawSubscriber const&) = delete;

            void Subscribe(std::string const& i_rTopic) { SendMessage('\x01' + i_rTopic); }
            void Unsubscribe(std::string const& i_rTopic) { SendMessage('\0' + i_rTopic); }

            // Whether the handler's side has ended the connection, without waiting.
            bool HasEnded()
            {
                char Byte = 0;
                ssize_t const Received = recv(m_Socket, &Byte, 1, MSG_DONTWAIT | MSG_PEEK);
                return Received == 0 || (Received < 0 && errno == ECONNRESET);
            }

            // Waits until the handler's side ends the connection; false when it did not.
            bool WaitForEnd()
            {
                char Buffer[4096];
                for (;;)
                {
                    ssize_t const Received = recv(m_Socket, Buffer, sizeof Buffer, 0);
                    if (Received == 0 || (Received < 0 && errno != EINTR))
                    {
                        return Received == 0 || errno == ECONNRESET;
                    }
                }
            }

        private:
            // What the handler's side sent next, i_Size bytes unless the connection ended first.
            std::string Receive(std::size_t i_Size)
            {
                std::string Received(i_Size, '\0');
                std::size_t Have = 0;
                while (Have < i_Size)
                {
                    ssize_t const Count = recv(m_Socket, Received.data() + Have, i_Size - Have, 0);
                    if (Count <= 0 && !(Count < 0 && errno == EINTR))
                    {
                        ADD_FAILURE() << "the handler's side sent " << Have << " of " << i_Size << " bytes";
                        break;
                    }
                    Have += Count > 0 ? static_cast<std::size_t>(Count) : 0;
                }
                Received.resize(Have);
                return Received;
            }
            void SendMessage(std::string const& i_rBody)
            {
                ASSERT_LT(i_rBody.size(), 256u);
                Send(std::string(1, '\0') + static_cast<char>(i_rBody.size()) + i_rBody);
            }
            // Once the connection has ended, what is left is not sent.
            void Send(std::string const& i_rBytes) { send(m_Socket, i_rBytes.data(), i_rBytes.size(), MSG_NOSIGNAL); }

            int m_Socket = -1;
        };

        // Topics that can match nothing the handler sends cost libzmq memory while a connection holds them: a
        // connection that asks for more than the bound of them is dropped; a subscriber that behaves (prefixes of
        // the topic, however often they come and go) never counts and is never touched.
        TEST_F(ZmqMessageHandlerTest, AConnectionAskingForTooManyOtherTopicsIsDroppedAlone)
        {
            m_pHandler->SetSendFilter(ZmqMessageHandler::s_Topic);
            HandshakeOutgoing();
            std::vector<std::string> const Ready = {"IMUZARP", "{\"zmqResponse\":\"READY\"}\n"};
            int const Bound = ZmqMessageHandler::s_MaxOtherSubscriptions;

            // A subscriber that comes and goes with prefixes of the topic, many times (a libzmq SUB drops the
            // changes past its send queue's 1000 that are not yet out).
            void* const pContext = zmq_ctx_new();
            void* const pLoyal = zmq_socket(pContext, ZMQ_SUB);
            int const Zero = 0;
            zmq_setsockopt(pLoyal, ZMQ_LINGER, &Zero, sizeof Zero);
            ASSERT_EQ(zmq_connect(pLoyal, m_Endpoints.m_Publish.c_str()), 0);
            for (int Round = 0; Round < 128; ++Round)
            {
                for (char const* pTopic : {"", "IMU", "IMUZARP"})
                {
                    ASSERT_EQ(zmq_setsockopt(pLoyal, ZMQ_SUBSCRIBE, pTopic, std::strlen(pTopic)), 0);
                    ASSERT_EQ(zmq_setsockopt(pLoyal, ZMQ_UNSUBSCRIBE, pTopic, std::strlen(pTopic)), 0);
                }
            }
            ASSERT_EQ(zmq_setsockopt(pLoyal, ZMQ_SUBSCRIBE, "IMUZARP", 7), 0);
            // Once a message reaches it, the handler has been given every subscription before its last; the next
            // send takes what is left of them.
            zmq_pollitem_t Loyal = {pLoyal, 0, ZMQ_POLLIN, 0};
            for (int Probe = 0; zmq_poll(&Loyal, 1, 20) <= 0; ++Probe)
            {
                ASSERT_LT(Probe * 20, ZmqTest::s_HangGuardMs) << "the loyal subscriber never received";
                m_pHandler->SendPtree(Tree({{"probe", "loyal"}}));
            }
            m_pHandler->SendPtree(Tree({{"probe", "last"}}));
            EXPECT_TRUE(m_pLog->Texts("ZmqMessageHandler", Level::Warn).empty());
            zmq_close(pLoyal);
            zmq_ctx_term(pContext);
            HandshakeOutgoing(); // reads the probes

            // A connection that asks for more than the bound of topics that match nothing, also when it ends each
            // itself, is dropped alone: the subscriber that behaves keeps its connection and every message.
            int Topic = 0;
            for (bool const bEnds : {false, true})
            {
                RawSubscriber Greedy(m_Endpoints.m_Publish);
                for (int Each = 0; Each <= Bound; ++Each)
                {
                    std::string const Name = "topic-" + std::to_string(++Topic);
                    Greedy.Subscribe(Name);
                    if (bEnds)
                    {
                        Greedy.Unsubscribe(Name);
                    }
                }
                EXPECT_TRUE(Greedy.WaitForEnd()) << bEnds;
                m_pHandler->SendPtree(Tree({{"zmqResponse", "READY"}}));
                EXPECT_EQ(m_pPeer->ReceiveMessage(), Ready) << bEnds;
            }
            // Many connections each under its bound, holding more than the bound of all: those holding most go
            // until the rest hold no more; the subscriber that behaves stays.
            int const HeldBound = ZmqMessageHandler::s_MaxOtherSubscriptionsHeld;
            std::vector<std::unique_ptr<RawSubscriber>> Many;
            for (int Connection = 0; Connection * Bound <= HeldBound; ++Connection)
            {
                Many.push_back(std::make_unique<RawSubscriber>(m_Endpoints.m_Publish));
                for (int Each = 0; Each < Bound - Connection % 2; ++Each)
                {
                    Many.back()->Subscribe("many-" + std::to_string(++Topic));
                }
            }
            auto const Ended = [&] {
                return std::count_if(Many.begin(), Many.end(), [](auto const& i_rpRaw) { return i_rpRaw->HasEnded(); });
            };
            for (int Probe = 0; Ended() == 0; ++Probe)
            {
                ASSERT_LT(Probe * 20, ZmqTest::s_HangGuardMs) << "no connection dropped";
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_pHandler->SendPtree(Tree({{"zmqResponse", "READY"}}));
            EXPECT_EQ(m_pPeer->ReceiveMessage(), Ready);
            // One with the most (the even ones hold one more) went, and far from all.
            EXPECT_LT(Ended(), static_cast<long>(Many.size()) / 2);
            for (std::size_t Connection = 1; Connection < Many.size(); Connection += 2)
            {
                EXPECT_FALSE(Many[Connection]->HasEnded()) << Connection;
            }
            // Logged the first time (then at the tenth, the hundredth, ...).
            EXPECT_EQ(m_pLog->Texts("ZmqMessageHandler", Level::Warn),
                      (std::vector<std::string>{"A connection to " + m_Endpoints.m_Publish +
                                                " subscribed to too many topics that match nothing sent (more than 64 "
                                                "of its own, or the most when all hold more than 4096): dropped (1 "
                                                "connections so far)"}));
        }

        TEST_F(ZmqMessageHandlerTest, LargeFramesArriveWhole)
        {
            // A request far beyond any fixed receive buffer, in one frame and over many.
            std::string const Notes(300000, 'n');
            std::string const Request = "{\"zmqRequest\":\"EDIT_SESSION\",\"trial_notes\":\"" + Notes + "\"}";
            std::vector<std::string> Split = {"IMUZARP"};
            for (std::size_t Offset = 0; Offset < Request.size(); Offset += 10000)
            {
                Split.push_back(Request.substr(Offset, 10000));
            }
            std::vector<ptree> const Trees = Deliveries({{"IMUZARP", Request}, Split});
            ASSERT_EQ(Trees.size(), 2u);
            EXPECT_EQ(Trees[0].get<std::string>("trial_notes"), Notes);
            EXPECT_EQ(Trees[1].get<std::string>("trial_notes"), Notes);
        }

        TEST_F(ZmqMessageHandlerTest, MessageOverTheBoundIsDroppedAlone)
        {
            // One byte over the bound, over two frames (the bound itself: JsonMessageAssemblerTest).
            std::size_t const Bound = JsonMessageAssembler::s_MaxTextBytes;
            std::string const Half((Bound + 1) / 2, ' ');
            std::vector<ptree> const Trees = Deliveries({
                {"IMUZARP", "{\"n\":\"1\"}"},
                {"IMUZARP", "{" + Half, Half.substr(1) + "}"},
                {"IMUZARP", "{\"n\":\"2\"}"},
            });
            ASSERT_EQ(Trees.size(), 2u);
            EXPECT_EQ(Trees[0].get<std::string>("n"), "1");
            EXPECT_EQ(Trees[1].get<std::string>("n"), "2");
            auto const Errors = m_pLog->Texts("ZmqMessageHandler", Level::Error);
            ASSERT_EQ(Errors.size(), 1u);
            EXPECT_EQ(Errors[0], "Dropped a message of " + std::to_string(Bound + 1) + " bytes: more than the " +
                                     std::to_string(Bound) + " bytes accepted");
        }

        TEST_F(ZmqMessageHandlerTest, BadInputIsReportedAndServiceGoesOn)
        {
            std::string const Deep64 = std::string(63, '[') + "{\"a\":\"1\"}" + std::string(63, ']');
            std::string const Deep65 = std::string(64, '[') + "{}" + std::string(64, ']');
            std::string const Garbage("\x00\xff\x7b\x22\x01\x80\x5b", 7);
            testing::internal::CaptureStdout();
            std::vector<ptree> const Trees = Deliveries({
                {"IMUZARP", ""},                         // empty frame
                {"IMUZARP"},                             // no JSON frame
                {"IMUZARP", "{\"zmqRequest\":"},         // cut short
                {"IMUZARP", Garbage},                    // binary garbage
                {"IMUZARP", Deep65},                     // nested too deep
                {"IMUZARP", std::string(100000, '[')},   // far too deep, and unterminated
                {"IMUZARP", "{\"n\":123456789012345678901234567890e999999}"}, // a huge number is text
                {"IMUZARP", "{\"s\":\"[[[[\\\"{{{\"}"},  // brackets in strings do not nest
                {"IMUZARP", "{\"a\":1}", "{\"b\":2}"},   // two texts in one message
                {"IMUZARP", "[{\"x\":\"1\"}]"},          // a top-level array
                {"IMUZARP", Deep64},                     // deepest nesting accepted
            });
            std::string const Output = testing::internal::GetCapturedStdout();
            ASSERT_EQ(Trees.size(), 4u);
            EXPECT_EQ(Trees[0].get<std::string>("n"), "123456789012345678901234567890e999999");
            EXPECT_EQ(Trees[1].get<std::string>("s"), "[[[[\"{{{");
            EXPECT_EQ(Trees[2].front().second.get<std::string>("x"), "1");
            EXPECT_EQ(Trees[3].size(), 1u);

            std::vector<std::string> Lines;
            for (std::size_t Start = 0, End; (End = Output.find('\n', Start)) != std::string::npos; Start = End + 1)
            {
                Lines.push_back(Output.substr(Start, End - Start));
            }
            ASSERT_EQ(Lines.size(), 7u) << Output;
            for (auto const& Line : Lines)
            {
                EXPECT_EQ(Line.rfind("ERROR: ", 0), 0u) << Line;
            }
            EXPECT_EQ(Lines[4], "ERROR: nesting deeper than 64 levels, <unspecified file>(1): nesting deeper than 64 levels");
        }

        class ThrowingCallbackTest : public ZmqMessageHandlerTest
        {
        protected:
            void OnReceive(ptree i_Tree) override
            {
                std::string const Kind = i_Tree.get("throw", "");
                if (Kind == "std")
                    throw std::runtime_error("bad request");
                if (Kind == "other")
                    throw 42;
                if (Kind == "ptree")
                    static_cast<void>(i_Tree.get<std::string>("missing"));
                ZmqMessageHandlerTest::OnReceive(std::move(i_Tree));
            }
        };

        TEST_F(ThrowingCallbackTest, AnExceptionEndsOnlyItsRequest)
        {
            std::vector<ptree> const Trees = Deliveries({
                {"IMUZARP", "{\"throw\":\"std\"}"},
                {"IMUZARP", "{\"throw\":\"other\"}"},
                {"IMUZARP", "{\"throw\":\"ptree\"}"},
                {"IMUZARP", "{\"n\":\"1\"}"},
            });
            ASSERT_EQ(Trees.size(), 1u);
            EXPECT_EQ(Trees[0].get<std::string>("n"), "1");
            auto const Errors = m_pLog->Texts("ZmqMessageHandler", Level::Error);
            ASSERT_EQ(Errors.size(), 3u);
            EXPECT_EQ(Errors[0], "Request handling failed: bad request");
            EXPECT_EQ(Errors[1], "Request handling failed: unknown exception");
        }

        TEST_F(ZmqMessageHandlerTest, MessagesCarryTheTopicOnceItIsSet)
        {
            HandshakeOutgoing();
            m_pHandler->SendPtree(Tree({{"zmqResponse", "READY"}}));
            EXPECT_EQ(m_pPeer->ReceiveMessage(), (std::vector<std::string>{"{\"zmqResponse\":\"READY\"}\n"}));

            m_pHandler->SetSendFilter("IMUZARP");
            ptree Response;
            Response.put("zmqResponse", "NOTIFY_SENSOR_STATUS");
            Response.put("battery", 5);
            Response.put("is_logging", true);
            m_pHandler->SendPtree(Response);
            EXPECT_EQ(m_pPeer->ReceiveMessage(),
                      (std::vector<std::string>{
                          "IMUZARP", "{\"zmqResponse\":\"NOTIFY_SENSOR_STATUS\",\"battery\":\"5\",\"is_logging\":\"true\"}\n"}));

            // Text from a sensor need not be UTF-8; what goes out is.
            m_pHandler->SendPtree(Tree({{"firmware", "10.2\xff\xfe"}}));
            EXPECT_EQ(m_pPeer->ReceiveMessage(),
                      (std::vector<std::string>{"IMUZARP", "{\"firmware\":\"10.2\xef\xbf\xbd\xef\xbf\xbd\"}\n"}));

            std::string const Exit = "{\"zmqResponse\": \"EXIT\", \"success\": \"true\"}";
            m_pHandler->SendString(Exit);
            m_pHandler->SendString("");             // nothing
            m_pHandler->SendPtree(ptree("value")); // nothing: a top-level value cannot be written
            ptree Unwritable;
            Unwritable.put("a", "value");
            Unwritable.put("a.b", "child");
            m_pHandler->SendPtree(Unwritable); // nothing: a node with a value and children
            m_pHandler->SendPtree(Tree({{"last", "1"}}));
            EXPECT_EQ(m_pPeer->ReceiveMessage(), (std::vector<std::string>{"IMUZARP", Exit}));
            EXPECT_EQ(m_pPeer->ReceiveMessage(), (std::vector<std::string>{"IMUZARP", "{\"last\":\"1\"}\n"}));

            auto const Sent = m_pLog->Texts("ZmqMessageHandler", Level::Info);
            EXPECT_EQ(Sent.back(), "Sent 13 bytes: {\"last\":\"1\"}"); // the line without the text's own newline
            auto const Errors = m_pLog->Texts("ZmqMessageHandler", Level::Error);
            ASSERT_EQ(Errors.size(), 2u);
            EXPECT_EQ(Errors[1], "Could not create JSON string from provided property_tree: 'ptree contains data that "
                                 "cannot be represented in JSON format'");
        }

        // Once receiving has stopped no request is delivered any more, while
        // responses still go out (the service's last message).
        TEST_F(ZmqMessageHandlerTest, SendingWorksAfterReceivingStopped)
        {
            ASSERT_EQ(Deliveries({{"IMUZARP", "{\"n\":\"1\"}"}}).size(), 1u);
            m_pHandler->StopReceiving();
            m_pHandler->StopReceiving();
            m_pPeer->Send({"IMUZARP", "{\"n\":\"2\"}"});
            HandshakeOutgoing();
            m_pHandler->SendPtree(Tree({{"zmqResponse", "EXIT"}}));
            EXPECT_EQ(m_pPeer->ReceiveMessage(), (std::vector<std::string>{"{\"zmqResponse\":\"EXIT\"}\n"}));
            EXPECT_EQ(m_Received.Size(), 0u);
        }

        TEST(ZmqMessageHandlerJsonTest, CompactTextWithStringValuesAndOneNewline)
        {
            ptree Response;
            Response.put("zmqResponse", "ZARP_SESSION");
            Response.put("duration", std::uint64_t{18446744073709551615u});
            Response.put("delta", std::int16_t{-3});
            Response.put("ok", false);
            Response.put_child("recordings", ptree()); // an empty list
            ptree Recording;
            Recording.put("serial_number", 1234);
            Recording.put("status", "available");
            ptree Recordings;
            Recordings.push_back({"", Recording});
            Recordings.push_back({"", Tree({{"serial_number", "5"}})});
            Response.put_child("list", Recordings);
            Response.put("text", std::string("q\" b\\ s/ c\x01\x1f d\x7f \xc3\xa9"));
            EXPECT_EQ(ZmqMessageHandler::PtreeToJson(Response),
                      "{\"zmqResponse\":\"ZARP_SESSION\",\"duration\":\"18446744073709551615\",\"delta\":\"-3\","
                      "\"ok\":\"false\",\"recordings\":\"\",\"list\":[{\"serial_number\":\"1234\",\"status\":"
                      "\"available\"},{\"serial_number\":\"5\"}],\"text\":\"q\\\" b\\\\ s\\/ c\\u0001\\u001F d\x7f "
                      "\xc3\xa9\"}\n");
            EXPECT_EQ(ZmqMessageHandler::PtreeToJson(ptree()), "{}\n");
        }

        TEST_F(ZmqMessageHandlerTest, SetUpAfterStartIsRefused)
        {
            VAssertHandlerToStream Quiet(std::cerr, false, false);
            IAssertHandler* const pPrevious = DebugServices::SetAssertWarnHandler(&Quiet);
            std::atomic<int> OtherCalls{0};
            m_pHandler->SetOnReceiveJsonCallback([&OtherCalls](JsonDocument) { ++OtherCalls; });
            m_pHandler->AddRecvFilter("OTHER");
            m_pHandler->Start();
            DebugServices::SetAssertWarnHandler(pPrevious);
            std::vector<ptree> const Trees = Deliveries({{"OTHER", "{\"n\":\"1\"}"}, {"IMUZARP", "{\"n\":\"2\"}"}});
            ASSERT_EQ(Trees.size(), 1u);
            EXPECT_EQ(Trees[0].get<std::string>("n"), "2");
            EXPECT_EQ(OtherCalls, 0);
        }

        // Destroys handlers while the peer keeps sending and the handler keeps
        // answering: nothing may reach a destroyed handler (the sanitizer runs
        // see any access) and no send may fail fatally.
        TEST(ZmqMessageHandlerStopTest, DestroyWhilePeerKeepsSending)
        {
            auto pLog = ZmqTest::LogRecorder::Install();
            for (int Round = 0; Round < 5; ++Round)
            {
                Endpoints const Ends = Endpoints::Unique();
                ZmqPeer Peer(Ends);
                std::atomic<bool> bDestroyed{false};
                std::atomic<bool> bLate{false};
                ZmqTest::ReceivedTrees Received;
                auto pHandler = std::make_unique<ZmqMessageHandler>(Ends.m_Subscribe, Ends.m_Publish);
                ZmqMessageHandler* const pRaw = pHandler.get();
                pHandler->SetOnReceiveJsonCallback([&, pRaw](JsonDocument i_Request) {
                    if (bDestroyed)
                        bLate = true;
                    pRaw->SendPtree(i_Request.m_Tree); // answer every request
                    Received.Push(std::move(i_Request.m_Tree));
                });
                pHandler->SetSendFilter("IMUZARP");
                pHandler->AddRecvFilter("IMUZARP");
                pHandler->Start();
                Peer.WaitForSubscription("IMUZARP");

                std::atomic<bool> bStop{false};
                std::thread Sender([&] {
                    for (int Index = 0; !bStop; ++Index)
                    {
                        Peer.Send({"IMUZARP", "{\"n\":\"" + std::to_string(Index) + "\"}"});
                    }
                });
                bool bReceived = true;
                for (int Count = 0; Count < 50 && bReceived; ++Count)
                {
                    bReceived = Received.Pop().has_value();
                }
                EXPECT_TRUE(bReceived);
                pHandler.reset();
                bDestroyed = true;
                std::size_t const Delivered = Received.Size();
                for (int Count = 0; Count < 1000; ++Count)
                {
                    std::this_thread::yield();
                }
                bStop = true;
                Sender.join();
                EXPECT_FALSE(bLate);
                EXPECT_EQ(Received.Size(), Delivered);
                Peer.WaitForDisconnect();
            }
            ZEL::GlobalLog()->InstallLogSinkOnce({});
        }

        TEST(ZmqMessageHandlerStopTest, DestroyBeforeAndAfterStart)
        {
            Endpoints const Ends = Endpoints::Unique();
            {
                ZmqMessageHandler Unstarted(Ends.m_Subscribe, Ends.m_Publish);
            }
            ZmqMessageHandler Started(Ends.m_Subscribe, Ends.m_Publish); // the endpoint is free again
            Started.Start();
        }

        // An endpoint that cannot be taken leaves the handler closed, with a line naming the endpoint and the
        // reason, and the process going on: a port another process holds, or an endpoint that is none.
        TEST(ZmqMessageHandlerOpenTest, AnEndpointThatCannotBeTakenLeavesTheHandlerClosed)
        {
            auto pLog = ZmqTest::LogRecorder::Install();
            ZmqTest::PortHolder const Holder;
            std::string const& Taken = Holder.Endpoint();
            Endpoints const Ends = Endpoints::Unique();
            struct Case
            {
                std::string m_Subscribe;
                std::string m_Publish;
                std::string m_Line; // the start of the Error line
            };
            std::vector<Case> const Cases = {
                {Ends.m_Subscribe, Taken, "Cannot bind " + Taken + ": Address already in use"},
                {Ends.m_Subscribe, "nonsense://endpoint", "Cannot bind nonsense://endpoint: "},
                {"tcp://", Ends.m_Publish, "Cannot connect tcp://: "}};
            for (Case const& rCase : Cases)
            {
                {
                    ZmqMessageHandler Handler(rCase.m_Subscribe, rCase.m_Publish);
                    EXPECT_FALSE(Handler.IsOpen()) << rCase.m_Line;
                    Handler.Start(); // starts nothing
                    Handler.SendPtree(Tree({{"zmqResponse", "READY"}}));
                }
                std::vector<std::string> const Errors = pLog->Texts("ZmqMessageHandler", Level::Error);
                ASSERT_FALSE(Errors.empty());
                EXPECT_EQ(Errors.back().rfind(rCase.m_Line, 0), 0u) << Errors.back();
            }
            ZmqMessageHandler Open(Ends.m_Subscribe, Ends.m_Publish);
            EXPECT_TRUE(Open.IsOpen());
            ZEL::GlobalLog()->InstallLogSinkOnce({});
        }

        // The service's own endpoints and topic, end to end.
        TEST(ZmqMessageHandlerFixedPortsTest, ServiceEndpointsRoundTrip)
        {
            auto pLog = ZmqTest::LogRecorder::Install();
            ZmqPeer Peer(Endpoints::Fixed());
            ZmqTest::ReceivedTrees Received;
            ZmqMessageHandler Handler(ZmqMessageHandler::s_SubscribeEndpoint, ZmqMessageHandler::s_PublishEndpoint);
            Handler.SetOnReceiveJsonCallback([&Received](JsonDocument i_Request) { Received.Push(std::move(i_Request.m_Tree)); });
            Handler.SetSendFilter(ZmqMessageHandler::s_Topic);
            Handler.AddRecvFilter(ZmqMessageHandler::s_Topic);
            Handler.Start();
            Peer.WaitForSubscription("IMUZARP");

            Peer.Send({"IMUZARP", "{\"zmqRequest\":\"CONNECT\"}"});
            auto const Request = Received.Pop();
            ASSERT_TRUE(Request.has_value());
            EXPECT_EQ(Request->get<std::string>("zmqRequest"), "CONNECT");

            Peer.Handshake([&Handler](int i_Probe) { Handler.SendPtree(Tree({{"probe", std::to_string(i_Probe).c_str()}})); });
            Handler.SendPtree(Tree({{"zmqResponse", "READY"}, {"gitVersion", "v3.3.1"}}));
            EXPECT_EQ(Peer.ReceiveMessage(),
                      (std::vector<std::string>{"IMUZARP", "{\"zmqResponse\":\"READY\",\"gitVersion\":\"v3.3.1\"}\n"}));
            ZEL::GlobalLog()->InstallLogSinkOnce({});
        }
    }
}
