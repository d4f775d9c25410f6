// Test helpers for the message transport: a stand-in for the desktop
// application on real ZeroMQ sockets, a queue of received request trees and
// a log sink that records what the handler logs.
#pragma once

#include "Core/DebugServices/Log.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace IMU::ZmqTest
{
    // Guards against a hang only; no test depends on how long anything takes.
    inline constexpr int s_HangGuardMs = 20000;

    // A pair of endpoints no other test uses: ipc sockets under /tmp.
    struct Endpoints
    {
        std::string m_Subscribe; // where the handler's SUB connects (the peer publishes)
        std::string m_Publish;   // where the handler's PUB binds (the peer subscribes)

        static Endpoints Unique()
        {
            static int s_Count = 0;
            std::string const Stem = "ipc:///tmp/quennet-zmq-test-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(++s_Count);
            return {Stem + "-requests", Stem + "-responses"};
        }
        static Endpoints Fixed() { return {ZmqMessageHandler::s_SubscribeEndpoint, ZmqMessageHandler::s_PublishEndpoint}; }
    };

    // Another process's hold on a port: a socket bound to a free loopback TCP port, until destroyed.
    class PortHolder
    {
    public:
        PortHolder()
        {
            m_Context = zmq_ctx_new();
            m_Socket = zmq_socket(m_Context, ZMQ_PUB);
            EXPECT_EQ(zmq_bind(m_Socket, "tcp://127.0.0.1:*"), 0);
            char Endpoint[256] = {};
            std::size_t Size = sizeof Endpoint - 1;
            zmq_getsockopt(m_Socket, ZMQ_LAST_ENDPOINT, Endpoint, &Size);
            m_Endpoint = Endpoint;
        }
        ~PortHolder()
        {
            zmq_close(m_Socket);
            zmq_ctx_term(m_Context);
        }
        PortHolder(PortHolder const&) = delete;
        PortHolder& operator=(PortHolder const&) = delete;

        // The endpoint held, "tcp://127.0.0.1:<port>".
        std::string const& Endpoint() const { return m_Endpoint; }

    private:
        void* m_Context = nullptr;
        void* m_Socket = nullptr;
        std::string m_Endpoint;
    };

    // The desktop application's side: an XPUB socket bound where the handler
    // subscribes (so it sees the subscription arrive) and a SUB socket,
    // subscribed to everything, connected where the handler publishes.
    // Used by one thread at a time.
    class ZmqPeer
    {
    public:
        explicit ZmqPeer(Endpoints const& i_rEndpoints)
        {
            m_Context = zmq_ctx_new();
            m_Pub = zmq_socket(m_Context, ZMQ_XPUB);
            m_Sub = zmq_socket(m_Context, ZMQ_SUB);
            int const Zero = 0;
            zmq_setsockopt(m_Pub, ZMQ_LINGER, &Zero, sizeof Zero);
            zmq_setsockopt(m_Sub, ZMQ_LINGER, &Zero, sizeof Zero);
            zmq_setsockopt(m_Sub, ZMQ_RCVTIMEO, &s_HangGuardMs, sizeof s_HangGuardMs);
            zmq_setsockopt(m_Pub, ZMQ_RCVTIMEO, &s_HangGuardMs, sizeof s_HangGuardMs);
            EXPECT_EQ(zmq_bind(m_Pub, i_rEndpoints.m_Subscribe.c_str()), 0) << zmq_strerror(zmq_errno());
            EXPECT_EQ(zmq_connect(m_Sub, i_rEndpoints.m_Publish.c_str()), 0);
            EXPECT_EQ(zmq_setsockopt(m_Sub, ZMQ_SUBSCRIBE, "", 0), 0);
            std::string const Monitor = "inproc://zmq-peer-monitor";
            EXPECT_EQ(zmq_socket_monitor(m_Pub, Monitor.c_str(), ZMQ_EVENT_DISCONNECTED), 0);
            m_Monitor = zmq_socket(m_Context, ZMQ_PAIR);
            zmq_setsockopt(m_Monitor, ZMQ_LINGER, &Zero, sizeof Zero);
            zmq_setsockopt(m_Monitor, ZMQ_RCVTIMEO, &s_HangGuardMs, sizeof s_HangGuardMs);
            EXPECT_EQ(zmq_connect(m_Monitor, Monitor.c_str()), 0);
        }
        ~ZmqPeer()
        {
            zmq_socket_monitor(m_Pub, nullptr, 0);
            zmq_close(m_Monitor);
            zmq_close(m_Pub);
            zmq_close(m_Sub);
            zmq_ctx_term(m_Context);
        }
        ZmqPeer(ZmqPeer const&) = delete;
        ZmqPeer& operator=(ZmqPeer const&) = delete;

        // Waits until the handler's subscription to the topic has arrived;
        // from then on every matching message reaches it.
        void WaitForSubscription(std::string const& i_rTopic)
        {
            for (;;)
            {
                std::vector<std::string> const Frames = Receive(m_Pub);
                ASSERT_EQ(Frames.size(), 1u) << "no subscription arrived";
                if (Frames[0] == "\x01" + i_rTopic)
                {
                    return;
                }
            }
        }

        // Passes every subscription up, a repeated one too: a handler that
        // connects again may subscribe before its old connection's
        // subscription is gone, which XPUB would otherwise not report.
        void ReportRepeatedSubscriptions()
        {
            int const One = 1;
            EXPECT_EQ(zmq_setsockopt(m_Pub, ZMQ_XPUB_VERBOSE, &One, sizeof One), 0);
        }

        // Publishes one message of these frames.
        void Send(std::vector<std::string> const& i_rFrames)
        {
            for (std::size_t Index = 0; Index < i_rFrames.size(); ++Index)
            {
                int const Flags = Index + 1 < i_rFrames.size() ? ZMQ_SNDMORE : 0;
                ASSERT_EQ(zmq_send(m_Pub, i_rFrames[Index].data(), i_rFrames[Index].size(), Flags),
                          static_cast<int>(i_rFrames[Index].size()));
            }
        }

        // Waits until the publishing socket has seen a handler's connection
        // close. A test that destroys a handler while this peer publishes
        // waits for it before the peer goes: libzmq 4.3.4 can abort when a
        // socket with no linger closes while its I/O thread has yet to handle
        // such a departure in the middle of a multipart message.
        void WaitForDisconnect()
        {
            std::vector<std::string> const Event = Receive(m_Monitor);
            ASSERT_EQ(Event.size(), 2u) << "no disconnection seen";
            std::uint16_t Id = 0;
            ASSERT_GE(Event[0].size(), sizeof Id);
            std::memcpy(&Id, Event[0].data(), sizeof Id);
            EXPECT_EQ(Id, ZMQ_EVENT_DISCONNECTED);
        }

        // The frames of the next message the handler published (empty when none came).
        std::vector<std::string> ReceiveMessage() { return Receive(m_Sub); }

        // Makes sure the handler's PUB socket knows this peer's subscription:
        // i_Send publishes a probe numbered by its argument until one arrives,
        // then the probes still under way are read. Returns nothing else.
        template <class SendProbe>
        void Handshake(SendProbe i_Send)
        {
            int const PollMs = 20;
            zmq_pollitem_t Item = {m_Sub, 0, ZMQ_POLLIN, 0};
            int Sent = 0;
            do
            {
                i_Send(++Sent);
                ASSERT_LT(Sent * PollMs, s_HangGuardMs) << "the handler's messages never arrived";
            } while (zmq_poll(&Item, 1, PollMs) <= 0);
            std::string const Last = "\"" + std::to_string(Sent) + "\"";
            for (;;)
            {
                std::vector<std::string> const Frames = ReceiveMessage();
                ASSERT_FALSE(Frames.empty());
                if (Frames.back().find(Last) != std::string::npos)
                {
                    return;
                }
            }
        }

    private:
        static std::vector<std::string> Receive(void* i_pSocket)
        {
            std::vector<std::string> Frames;
            int More = 0;
            do
            {
                zmq_msg_t Frame;
                zmq_msg_init(&Frame);
                if (zmq_msg_recv(&Frame, i_pSocket, 0) < 0)
                {
                    zmq_msg_close(&Frame);
                    return {};
                }
                Frames.emplace_back(static_cast<char const*>(zmq_msg_data(&Frame)), zmq_msg_size(&Frame));
                More = zmq_msg_more(&Frame);
                zmq_msg_close(&Frame);
            } while (More != 0);
            return Frames;
        }

        void* m_Context = nullptr;
        void* m_Pub = nullptr;
        void* m_Sub = nullptr;
        // Receives the disconnection events of m_Pub.
        void* m_Monitor = nullptr;
    };

    // The request trees a handler delivered, in order. Thread-safe.
    class ReceivedTrees
    {
    public:
        void Push(boost::property_tree::ptree i_Tree)
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            m_Trees.push_back(std::move(i_Tree));
            m_Changed.notify_all();
        }

        // The next tree delivered; none when nothing came in time.
        std::optional<boost::property_tree::ptree> Pop()
        {
            std::unique_lock<std::mutex> Lock(m_Mutex);
            if (!m_Changed.wait_for(Lock, std::chrono::milliseconds(s_HangGuardMs), [this] { return !m_Trees.empty(); }))
            {
                return std::nullopt;
            }
            boost::property_tree::ptree Tree = std::move(m_Trees.front());
            m_Trees.pop_front();
            return Tree;
        }

        std::size_t Size()
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            return m_Trees.size();
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        std::deque<boost::property_tree::ptree> m_Trees;
    };

    // Records every log record while installed (and so keeps them off standard output).
    class LogRecorder : public ZEL::ILogHandler
    {
    public:
        struct Record
        {
            std::string m_Category;
            ZEL::ILogCategorised::ELogLevel m_Level;
            std::string m_Text;
        };

        static std::shared_ptr<LogRecorder> Install()
        {
            auto pRecorder = std::make_shared<LogRecorder>();
            ZEL::GlobalLog()->InstallLogSinkOnce(pRecorder);
            return pRecorder;
        }
        ~LogRecorder() override = default;

        void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
                 ZEL::ILogCategorised::ELogLevel i_Level, char const*, unsigned int) override
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            m_Records.push_back({i_pCategory != nullptr ? i_pCategory->Name() : "", i_Level,
                                 i_pMessage != nullptr ? i_pMessage : ""});
        }
        void Flush() override {}
        void Close(char const*) override {}

        // The texts logged under the category at the level.
        std::vector<std::string> Texts(std::string const& i_rCategory, ZEL::ILogCategorised::ELogLevel i_Level)
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            std::vector<std::string> Texts;
            for (auto const& Entry : m_Records)
            {
                if (Entry.m_Category == i_rCategory && Entry.m_Level == i_Level)
                {
                    Texts.push_back(Entry.m_Text);
                }
            }
            return Texts;
        }

        // Every record so far, in order.
        std::vector<Record> Records()
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            return m_Records;
        }

    private:
        std::mutex m_Mutex;
        std::vector<Record> m_Records;
    };
}
