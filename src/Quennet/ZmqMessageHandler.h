// The service's link to the desktop application: a ZeroMQ publishing socket
// that it binds for responses and a SUB socket that it connects for requests,
// with a receive thread of its own. Any local process can reach both, so what
// comes in is bounded: frames at the transport, the text's size, its topic,
// the number of its JSON values, and the topics subscribed to. Set-up calls (the callback, the subscriptions,
// Start) come from the owning thread before Start; sends from any thread.
#pragma once

#include <sys/types.h>

#include "src/Quennet/JsonMessageAssembler.h"
#include "src/Quennet/JsonText.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/thread/thread.hpp>
#include <zmq.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace IMU
{
    class ZmqMessageHandler
    {
    public:
        using ReceiveJsonFunction = std::function<void(JsonDocument)>;

        // The service's endpoints and topic.
        static constexpr char const* s_SubscribeEndpoint = "tcp://127.0.0.1:5050";
        static constexpr char const* s_PublishEndpoint = "tcp://127.0.0.1:5060";
        static constexpr char const* s_Topic = "IMUZARP";
        // Longest frame the publishing socket takes from a peer: a subscription
        // is a short topic.
        static constexpr int s_MaxSubscriptionBytes = 256;
        // Most subscriptions to topics that can match nothing sent (anything
        // but a prefix of the send topic: the desktop application subscribes
        // to "IMUZARP" or a prefix of it, which never counts) that one
        // connection may make in its life: libzmq keeps each topic (some
        // kilobytes for a long one), so a connection that asks for more is
        // dropped, alone. Its ends of
        // subscriptions lower nothing (one cannot be told from the end of a
        // subscription never made). A subscriber that behaves never counts.
        static constexpr int s_MaxOtherSubscriptions = 64;
        // Most such subscriptions that the open connections may hold in all
        // (many connections each under the bound): past it, the connections
        // holding most are dropped until they hold no more.
        static constexpr int s_MaxOtherSubscriptionsHeld = 4096;
        // Subscriptions of one peer that libzmq queues at a time.
        static constexpr int s_QueuedSubscriptionsPerPeer = 8;
        // Subscription messages read in one go, so that a sender is never
        // held up for long.
        static constexpr int s_SubscriptionsPerTake = 1024;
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
        // the connection it came on; the receive thread then serves the
        // messages that came whole before it, and connects again on a new
        // socket (whatever frames came, so no message cut in two can meet
        // the new connection inside libzmq).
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
        // parsed (its tree and its values' kinds). Before Start only: later calls are refused with a warning.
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
        // What reading one message from the SUB socket came to.
        enum class Receipt
        {
            Message, // read whole and handled (or dropped, with a log line)
            None,    // no message waiting
            Cut,     // the connection dropped in the middle of the message
            Ended,   // the context is ending
        };

        // The receive thread's body: runs until the destructor wakes it.
        void ReceiveJsonLoop();
        // Reads the frames of one message and handles it; never throws.
        Receipt ReceiveMessage(JsonMessageAssembler& io_rAssembler);
        Receipt ReadMessage(JsonMessageAssembler& io_rAssembler);
        // Checks, logs, parses and hands on one received message; never throws.
        void HandleMessage(JsonMessageAssembler const& i_rAssembler);
        // Makes the SUB socket with its bound, subscriptions and monitor, and
        // connects it (m_Result). When libzmq has no socket to give, logs it
        // and leaves the socket unmade (the receive thread tries again). False
        // only when the context is ending.
        bool OpenSubscriber();
        void CloseSubscriber();
        // Serves the messages still waiting whole, then makes the SUB socket
        // anew; false when the context is ending.
        bool ReplaceSubscriber(JsonMessageAssembler& io_rAssembler);
        // Reads one event of the SUB socket's monitor; false when the context is ending.
        bool ReadSubscriberEvent(std::uint16_t& o_rEvent);
        // With m_SendMutex held: sends the topic frame, when a topic is set.
        void SendTopicLocked();
        // With m_SendMutex held: reads up to s_SubscriptionsPerTake of the
        // subscriptions libzmq passes on from the publishing socket
        // (every one: the socket is verbose), counting those to topics that
        // can match nothing sent by the connection that sent them, and drops
        // a connection once it made more than s_MaxOtherSubscriptions.
        // True when more may be waiting.
        bool TakeSubscriptionsLocked();
        bool CanMatchSentLocked(std::string_view i_Topic) const;
        // With m_SendMutex held: counts one such subscription of the
        // connection under the descriptor and drops it past its bound, or
        // drops the connections holding most past the bound of all.
        void CountOtherSubscriptionLocked(int i_Descriptor);
        // With m_SendMutex held: drops the counted connection under the
        // descriptor and forgets it.
        void DropConnectionLocked(int i_Descriptor);

        ReceiveJsonFunction m_OnReceiveJson;
        boost::thread m_ReceiveThread;
        std::optional<std::string> m_SendTopic;
        void* m_Context = nullptr;
        // An XPUB socket, so that the subscriptions it holds can be counted.
        void* m_PubSocket = nullptr;
        // The endpoint it is bound to, as libzmq resolved it.
        std::string m_PublishEndpoint;
        // Readable when the publishing socket has something to handle; the
        // receive thread waits on it (the socket itself is used under m_SendMutex only).
        zmq_fd_t m_PubDescriptor = -1;
        // With m_SendMutex held: by descriptor, the connection open under it
        // (its socket's inode: a descriptor is reused once its connection
        // went) and the subscriptions to topics that can match nothing sent
        // it made; and how many connections were dropped for them.
        struct OtherSubscriptions
        {
            ino_t m_Socket = 0;
            int m_Count = 0;
        };
        std::unordered_map<int, OtherSubscriptions> m_OtherSubscriptions;
        // Their sum (connections that went included until looked at).
        int m_OtherSubscriptionsHeld = 0;
        std::uint64_t m_SubscriberDrops = 0;
        // The receive thread's (set-up's before Start): null while it could not be made.
        void* m_SubSocket = nullptr;
        std::string const m_SubscribeEndpoint;
        // Receives the SUB socket's monitor events (its connection dropping).
        void* m_SubMonitor = nullptr;
        // SUB sockets made so far: each monitor has an endpoint of its own.
        unsigned m_SubscriberCount = 0;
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
