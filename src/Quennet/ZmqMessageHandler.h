// The service's link to the desktop application: a ZeroMQ PUB socket that it
// binds for responses and a SUB socket that it connects for requests, with a
// receive thread of its own. Any local process can reach both, so what comes
// in is bounded: frames at the transport, the text's size, its topic and the
// number of its JSON values. Set-up calls (the callback, the subscriptions,
// Start) come from the owning thread before Start; sends from any thread.
#pragma once

#include "src/Quennet/JsonMessageAssembler.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace IMU
{
    class ZmqMessageHandler
    {
    public:
        using ReceiveJsonFunction = std::function<void(boost::property_tree::ptree)>;

        // The service's endpoints and topic.
        static constexpr char const* s_SubscribeEndpoint = "tcp://127.0.0.1:5050";
        static constexpr char const* s_PublishEndpoint = "tcp://127.0.0.1:5060";
        static constexpr char const* s_Topic = "IMUZARP";
        // Longest frame the PUB socket takes from a peer: a subscription is a
        // short topic.
        static constexpr int s_MaxSubscriptionBytes = 256;
        // A message larger than this returns the memory freed after it to
        // the system.
        static constexpr std::size_t s_TrimAfterBytes = std::size_t{64} << 10;

        // Creates the context and sockets, binds the PUB socket to
        // i_PublishEndpoint and connects the SUB socket to i_SubscribeEndpoint.
        // An endpoint that cannot be taken (a port another process holds, an
        // endpoint that is no endpoint) is logged at Error with its reason and
        // leaves the handler closed (IsOpen false): Start then starts nothing.
        // The process stops (also in a release build, whatever check handlers
        // are installed) when the context or a socket cannot be made. Nothing
        // is received before Start, and nothing matches before AddRecvFilter.
        // A frame over JsonMessageAssembler::s_MaxTextBytes makes libzmq drop
        // the connection it came on; the receive thread then connects again.
        ZmqMessageHandler(std::string i_SubscribeEndpoint, std::string i_PublishEndpoint);
        // Stops the receive thread (a request being handled is finished
        // first), then closes the sockets and the context; a message already
        // queued for sending gets up to ten seconds to leave (only as long as
        // it takes while the peer reads). Must not be called from the receive
        // callback.
        ~ZmqMessageHandler();

        ZmqMessageHandler(ZmqMessageHandler const&) = delete;
        ZmqMessageHandler& operator=(ZmqMessageHandler const&) = delete;

        // True when both endpoints were taken.
        bool IsOpen() const { return m_bOpen; }

        // Sets the function called, on the receive thread, with each request
        // tree. Before Start only: later calls are refused with a warning.
        void SetOnReceiveJsonCallback(ReceiveJsonFunction i_OnReceiveJson);
        // Sets the topic sent as the first frame of every later message.
        void SetSendFilter(std::string i_Topic);
        // Subscribes to / unsubscribes from a topic. Before Start only: later
        // calls are refused with a warning. A failure stops the process. A
        // message is handled only when its first frame equals a subscribed
        // topic exactly (libzmq matches prefixes); others are logged at Error
        // and dropped.
        void AddRecvFilter(std::string const& i_rTopic);
        void RemoveRecvFilter(std::string const& i_rTopic);
        // Starts the receive thread; call once, after the callback and the
        // subscriptions are set. A closed handler starts nothing.
        void Start();
        // Stops the receive thread (a request being handled is finished
        // first) and joins it; sending still works. Idempotent; must not be
        // called from the receive callback.
        void StopReceiving();

        // Publishes the tree as compact JSON behind the send topic; a tree
        // that cannot be written sends nothing. A frame not sent whole stops
        // the process. Thread-safe.
        void SendPtree(boost::property_tree::ptree const& i_rTree);
        // Publishes the text exactly as given; an empty text sends nothing.
        void SendString(std::string const& i_Msg);

        // The compact JSON text of the tree (one newline at its end), or the
        // empty text, with an Error log line, when the tree cannot be written.
        static std::string PtreeToJson(boost::property_tree::ptree const& i_rTree);

    private:
        // The receive thread's body: runs until the destructor wakes it.
        void ReceiveJsonLoop();
        // Reads the frames of one message; false when the context is ending.
        bool ReceiveMessage(JsonMessageAssembler& io_rAssembler);
        // Checks, logs, parses and hands on one received message; never throws.
        void HandleMessage(JsonMessageAssembler const& i_rAssembler);
        // Reads one event of the SUB socket's monitor and, when the
        // connection dropped, connects again; false when the context is ending.
        bool HandleSubscriberEvent();
        // With m_SendMutex held: sends the topic frame, when a topic is set.
        void SendTopicLocked();

        ReceiveJsonFunction m_OnReceiveJson;
        boost::thread m_ReceiveThread;
        std::optional<std::string> m_SendTopic;
        void* m_Context = nullptr;
        void* m_PubSocket = nullptr;
        void* m_SubSocket = nullptr;
        std::string const m_SubscribeEndpoint;
        // Receives the SUB socket's monitor events (its connection dropping).
        void* m_SubMonitor = nullptr;
        // The subscribed topics; set before Start.
        std::vector<std::string> m_RecvTopics;
        // A pair of inproc sockets through which the destructor wakes the receive thread.
        void* m_WakeSender = nullptr;
        void* m_WakeReceiver = nullptr;
        std::int32_t m_Result = 0;
        bool m_bOpen = false;
        std::mutex m_SendMutex;
        std::atomic<bool> m_bStarted{false};
    };
}
