#include "src/Quennet/ZmqMessageHandler.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "src/Quennet/AcceptedConnections.h"
#include "src/Quennet/JsonText.h"

#include <malloc.h>
#include <zmq.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "ZmqMessageHandler";
        char const* const s_WakeEndpoint = "inproc://ZmqMessageHandlerWake";
        char const* const s_SubMonitorEndpoint = "inproc://ZmqMessageHandlerSubMonitor-";
        // How long to wait before making a SUB socket again when libzmq had none to give.
        int const s_ReopenAfterMs = 1000;
        // How long a message still queued on the PUB socket (the final EXIT) may take to leave when the handler
        // closes. Ending the context waits only until the queue is out, so a reading peer costs no time; the margin
        // is for an I/O thread held back by a loaded machine.
        int const s_PubLingerMs = 10000;

        void SetLinger(void* i_pSocket, int i_Milliseconds)
        {
            zmq_setsockopt(i_pSocket, ZMQ_LINGER, &i_Milliseconds, sizeof i_Milliseconds);
        }

        void SetMaxMessageSize(void* i_pSocket, std::int64_t i_Bytes)
        {
            int const Result = zmq_setsockopt(i_pSocket, ZMQ_MAXMSGSIZE, &i_Bytes, sizeof i_Bytes);
            ASSERT_FATAL(Result == 0);
        }

        void SetIntOption(void* i_pSocket, int i_Option, int i_Value)
        {
            int const Result = zmq_setsockopt(i_pSocket, i_Option, &i_Value, sizeof i_Value);
            ASSERT_FATAL(Result == 0);
        }

        // True for 1, 10, 100, ...: how often a repeated event is logged.
        bool IsPowerOfTen(std::uint64_t i_Count)
        {
            while (i_Count >= 10 && i_Count % 10 == 0)
            {
                i_Count /= 10;
            }
            return i_Count == 1;
        }

        // Logs why an endpoint could not be bound or connected; the result is passed on.
        int LogEndpointFailure(int i_Result, char const* i_pAction, std::string const& i_rEndpoint)
        {
            if (i_Result != 0)
            {
                LOG_FORMAT(s_LogCategory, Error, "Cannot %1% %2%: %3%", i_pAction, i_rEndpoint,
                           zmq_strerror(zmq_errno()));
            }
            return i_Result;
        }

        // The line of a message sent: its text can echo what a request carried.
        void LogSent(int i_Bytes, std::string const& i_rText)
        {
            std::string_view Text = i_rText;
            if (!Text.empty() && Text.back() == '\n')
            {
                Text.remove_suffix(1);
            }
            LOG_FORMAT(s_LogCategory, Info, "Sent %1% bytes: %2%", i_Bytes, DebugServices::TextForLog(Text));
        }

        void CloseSocket(void*& io_rpSocket)
        {
            if (io_rpSocket != nullptr)
            {
                zmq_close(io_rpSocket);
                io_rpSocket = nullptr;
            }
        }
    }

    ZmqMessageHandler::ZmqMessageHandler(std::string i_SubscribeEndpoint, std::string i_PublishEndpoint)
        : m_SubscribeEndpoint(std::move(i_SubscribeEndpoint))
    {
        m_Context = zmq_ctx_new();
        ASSERT_FATAL(m_Context);
        m_PubSocket = zmq_socket(m_Context, ZMQ_XPUB);
        ASSERT_FATAL(m_PubSocket);
        m_WakeSender = zmq_socket(m_Context, ZMQ_PAIR);
        ASSERT_FATAL(m_WakeSender);
        m_WakeReceiver = zmq_socket(m_Context, ZMQ_PAIR);
        ASSERT_FATAL(m_WakeReceiver);
        SetLinger(m_PubSocket, s_PubLingerMs);
        SetLinger(m_WakeSender, 0);
        SetLinger(m_WakeReceiver, 0);
        // libzmq refuses larger frames as they arrive, before taking their bytes; and it queues a few of a peer's
        // subscriptions at a time, taking the next ones as the service reads, so little of a flood is taken
        // before its connection ends.
        SetMaxMessageSize(m_PubSocket, s_MaxSubscriptionBytes);
        SetIntOption(m_PubSocket, ZMQ_RCVHWM, s_QueuedSubscriptionsPerPeer);
        // Every subscription is passed on, also one to a topic another connection holds, so that each is counted
        // for the connection that made it.
        SetIntOption(m_PubSocket, ZMQ_XPUB_VERBOSE, 1);
        // A domain for peer checks (there is no check to ask) makes libzmq refuse peers of protocol versions before
        // 3.0, whose messages carry no properties.
        m_Result = zmq_setsockopt(m_PubSocket, ZMQ_ZAP_DOMAIN, s_LogCategory, std::strlen(s_LogCategory));
        ASSERT_FATAL(m_Result == 0);
        m_Result = zmq_bind(m_WakeSender, s_WakeEndpoint);
        ASSERT_FATAL(m_Result == 0);
        m_Result = zmq_connect(m_WakeReceiver, s_WakeEndpoint);
        ASSERT_FATAL(m_Result == 0);

        m_Result = LogEndpointFailure(zmq_bind(m_PubSocket, i_PublishEndpoint.c_str()), "bind", i_PublishEndpoint);
        if (m_Result != 0)
        {
            return;
        }
        char Endpoint[256] = {};
        std::size_t Size = sizeof Endpoint - 1;
        m_PublishEndpoint = zmq_getsockopt(m_PubSocket, ZMQ_LAST_ENDPOINT, Endpoint, &Size) == 0 ? Endpoint
                                                                                                   : i_PublishEndpoint;
        Size = sizeof m_PubDescriptor;
        m_Result = zmq_getsockopt(m_PubSocket, ZMQ_FD, &m_PubDescriptor, &Size);
        ASSERT_FATAL(m_Result == 0);
        OpenSubscriber();
        ASSERT_FATAL(m_SubSocket);
        m_bOpen = m_Result == 0;
    }

    ZmqMessageHandler::~ZmqMessageHandler()
    {
        StopReceiving();
        CloseSocket(m_WakeReceiver);
        CloseSocket(m_WakeSender);
        CloseSubscriber();
        CloseSocket(m_PubSocket);
        while (zmq_ctx_term(m_Context) != 0 && zmq_errno() == EINTR)
        {
        }
    }

    bool ZmqMessageHandler::OpenSubscriber()
    {
        m_SubSocket = zmq_socket(m_Context, ZMQ_SUB);
        if (m_SubSocket == nullptr)
        {
            int const ErrorNumber = zmq_errno();
            if (ErrorNumber != ETERM)
            {
                LOG_FORMAT(s_LogCategory, Error, "No socket for %1%: %2% (trying again in %3% ms)", m_SubscribeEndpoint,
                           zmq_strerror(ErrorNumber), s_ReopenAfterMs);
            }
            return ErrorNumber != ETERM;
        }
        SetLinger(m_SubSocket, 0);
        SetMaxMessageSize(m_SubSocket, JsonMessageAssembler::s_MaxTextBytes);
        for (std::string const& rTopic : m_RecvTopics)
        {
            m_Result = zmq_setsockopt(m_SubSocket, ZMQ_SUBSCRIBE, rTopic.data(), rTopic.size());
            ASSERT_FATAL(m_Result == 0);
        }
        // A closed socket's monitor endpoint may still be going away: each socket's has a name of its own.
        std::string const Monitor = s_SubMonitorEndpoint + std::to_string(++m_SubscriberCount);
        m_SubMonitor = zmq_socket(m_Context, ZMQ_PAIR);
        if (m_SubMonitor == nullptr || zmq_socket_monitor(m_SubSocket, Monitor.c_str(), ZMQ_EVENT_DISCONNECTED) != 0 ||
            zmq_connect(m_SubMonitor, Monitor.c_str()) != 0)
        {
            int const ErrorNumber = zmq_errno();
            CloseSubscriber();
            if (ErrorNumber != ETERM)
            {
                LOG_FORMAT(s_LogCategory, Error, "No monitor for %1%: %2% (trying again in %3% ms)",
                           m_SubscribeEndpoint, zmq_strerror(ErrorNumber), s_ReopenAfterMs);
            }
            return ErrorNumber != ETERM;
        }
        SetLinger(m_SubMonitor, 0);
        m_Result = LogEndpointFailure(zmq_connect(m_SubSocket, m_SubscribeEndpoint.c_str()), "connect",
                                      m_SubscribeEndpoint);
        return true;
    }

    void ZmqMessageHandler::CloseSubscriber()
    {
        if (m_SubSocket != nullptr)
        {
            zmq_socket_monitor(m_SubSocket, nullptr, 0);
        }
        CloseSocket(m_SubMonitor);
        CloseSocket(m_SubSocket);
    }

    void ZmqMessageHandler::StopReceiving()
    {
        if (m_ReceiveThread.joinable())
        {
            if (zmq_send(m_WakeSender, "", 0, 0) != 0)
            {
                // Without the wake-up, ending the context makes the loop's wait fail with ETERM.
                zmq_ctx_shutdown(m_Context);
            }
            m_ReceiveThread.join();
        }
    }

    void ZmqMessageHandler::SetOnReceiveJsonCallback(ReceiveJsonFunction i_OnReceiveJson)
    {
        bool const bStarted = m_bStarted;
        ASSERT_WARN(!bStarted);
        if (!bStarted)
        {
            m_OnReceiveJson = std::move(i_OnReceiveJson);
        }
    }

    void ZmqMessageHandler::SetSendFilter(std::string i_Topic)
    {
        std::lock_guard<std::mutex> const Lock(m_SendMutex);
        m_SendTopic = std::move(i_Topic);
    }

    void ZmqMessageHandler::AddRecvFilter(std::string const& i_rTopic)
    {
        bool const bStarted = m_bStarted;
        ASSERT_WARN(!bStarted);
        if (!bStarted)
        {
            if (m_SubSocket != nullptr)
            {
                m_Result = zmq_setsockopt(m_SubSocket, ZMQ_SUBSCRIBE, i_rTopic.data(), i_rTopic.size());
                ASSERT_FATAL(m_Result == 0);
            }
            m_RecvTopics.push_back(i_rTopic);
        }
    }

    void ZmqMessageHandler::RemoveRecvFilter(std::string const& i_rTopic)
    {
        bool const bStarted = m_bStarted;
        ASSERT_WARN(!bStarted);
        if (!bStarted)
        {
            if (m_SubSocket != nullptr)
            {
                m_Result = zmq_setsockopt(m_SubSocket, ZMQ_UNSUBSCRIBE, i_rTopic.data(), i_rTopic.size());
                ASSERT_FATAL(m_Result == 0);
            }
            // libzmq counts subscriptions: one of several equal ones goes.
            auto const It = std::find(m_RecvTopics.begin(), m_RecvTopics.end(), i_rTopic);
            if (It != m_RecvTopics.end())
            {
                m_RecvTopics.erase(It);
            }
        }
    }

    void ZmqMessageHandler::Start()
    {
        bool const bWasStarted = m_bStarted.exchange(true);
        ASSERT_WARN(!bWasStarted);
        if (!bWasStarted && m_bOpen)
        {
            m_ReceiveThread = boost::thread(&ZmqMessageHandler::ReceiveJsonLoop, this);
        }
    }

    void ZmqMessageHandler::SendTopicLocked()
    {
        if (m_SendTopic)
        {
            int const nbytes = zmq_send(m_PubSocket, m_SendTopic->data(), m_SendTopic->size(), ZMQ_SNDMORE);
            ASSERT_FATAL(nbytes == (int)m_SendTopic.value().size());
        }
    }

    void ZmqMessageHandler::SendPtree(boost::property_tree::ptree const& i_rTree)
    {
        std::string const msg = PtreeToJson(i_rTree);
        if (msg.empty())
        {
            return;
        }
        std::lock_guard<std::mutex> const Lock(m_SendMutex);
        SendTopicLocked();
        int const nbytes = zmq_send(m_PubSocket, msg.data(), msg.size(), 0);
        ASSERT_FATAL(nbytes == (int)msg.size());
        LogSent(nbytes, msg);
        TakeSubscriptionsLocked();
    }

    void ZmqMessageHandler::SendString(std::string const& i_Msg)
    {
        if (i_Msg.empty())
        {
            return;
        }
        std::lock_guard<std::mutex> const Lock(m_SendMutex);
        SendTopicLocked();
        int const nbytes = zmq_send(m_PubSocket, i_Msg.data(), i_Msg.size(), 0);
        ASSERT_FATAL(nbytes == (int)i_Msg.size());
        LogSent(nbytes, i_Msg);
        TakeSubscriptionsLocked();
    }

    std::string ZmqMessageHandler::PtreeToJson(boost::property_tree::ptree const& i_rTree)
    {
        std::string Text;
        std::string WriterMessage;
        if (!WriteJsonText(i_rTree, Text, WriterMessage))
        {
            LOG_FORMAT(s_LogCategory, Error, "Could not create JSON string from provided property_tree: '%1%'",
                       WriterMessage);
            return {};
        }
        return Text;
    }

    bool ZmqMessageHandler::TakeSubscriptionsLocked()
    {
        if (!m_bOpen)
        {
            return false;
        }
        for (int Taken = 0; Taken < s_SubscriptionsPerTake; ++Taken)
        {
            zmq_msg_t Message;
            zmq_msg_init(&Message);
            if (zmq_msg_recv(&Message, m_PubSocket, ZMQ_DONTWAIT) < 0)
            {
                zmq_msg_close(&Message);
                // Asking for the events handles what came meanwhile; the descriptor is quiet once nothing is left.
                int Events = 0;
                std::size_t EventsSize = sizeof Events;
                if (zmq_getsockopt(m_PubSocket, ZMQ_EVENTS, &Events, &EventsSize) != 0 || (Events & ZMQ_POLLIN) == 0)
                {
                    return false;
                }
                continue;
            }
            auto const* pData = static_cast<char const*>(zmq_msg_data(&Message));
            std::size_t const Size = zmq_msg_size(&Message);
            if (Size > 0 && pData[0] == 1 && !CanMatchSentLocked(std::string_view(pData + 1, Size - 1)))
            {
                // The descriptor of the connection the subscription came on (-1 when libzmq cannot tell).
                CountOtherSubscriptionLocked(zmq_msg_get(&Message, ZMQ_SRCFD));
            }
            zmq_msg_close(&Message);
        }
        return true;
    }

    bool ZmqMessageHandler::CanMatchSentLocked(std::string_view i_Topic) const
    {
        // A subscription matches the first frame of a message by prefix; with no send topic that is the JSON
        // text, which only the empty topic is sure to match.
        return i_Topic.empty() || (m_SendTopic && std::string_view(*m_SendTopic).substr(0, i_Topic.size()) == i_Topic);
    }

    void ZmqMessageHandler::CountOtherSubscriptionLocked(int i_Descriptor)
    {
        // A subscription read after its connection went (its descriptor closed, or given to another socket: the
        // inode tells) no longer holds anything there: libzmq ended that connection's topics.
        ino_t const Socket = SocketInode(i_Descriptor);
        if (Socket == 0)
        {
            return;
        }
        OtherSubscriptions& rCounted = m_OtherSubscriptions[i_Descriptor];
        if (rCounted.m_Socket != Socket)
        {
            m_OtherSubscriptionsHeld -= rCounted.m_Count;
            rCounted = OtherSubscriptions{Socket, 0};
        }
        ++rCounted.m_Count;
        ++m_OtherSubscriptionsHeld;
        if (rCounted.m_Count > s_MaxOtherSubscriptions)
        {
            DropConnectionLocked(i_Descriptor);
        }
        if (m_OtherSubscriptionsHeld <= s_MaxOtherSubscriptionsHeld)
        {
            return;
        }
        // Over the bound of all: the connections that went give theirs back, then those holding most go first
        // (one that made none is never among them).
        for (auto Counted = m_OtherSubscriptions.begin(); Counted != m_OtherSubscriptions.end();)
        {
            if (SocketInode(Counted->first) == Counted->second.m_Socket)
            {
                ++Counted;
                continue;
            }
            m_OtherSubscriptionsHeld -= Counted->second.m_Count;
            Counted = m_OtherSubscriptions.erase(Counted);
        }
        while (m_OtherSubscriptionsHeld > s_MaxOtherSubscriptionsHeld)
        {
            auto const Most = std::max_element(m_OtherSubscriptions.begin(), m_OtherSubscriptions.end(),
                                               [](auto const& i_rLeft, auto const& i_rRight) {
                                                   return i_rLeft.second.m_Count < i_rRight.second.m_Count;
                                               });
            DropConnectionLocked(Most->first);
        }
    }

    void ZmqMessageHandler::DropConnectionLocked(int i_Descriptor)
    {
        auto const Counted = m_OtherSubscriptions.find(i_Descriptor);
        m_OtherSubscriptionsHeld -= Counted->second.m_Count;
        bool const bDropped = ShutDownAcceptedConnection(m_PublishEndpoint, i_Descriptor, Counted->second.m_Socket);
        m_OtherSubscriptions.erase(Counted);
        if (bDropped && IsPowerOfTen(++m_SubscriberDrops))
        {
            LOG_FORMAT(s_LogCategory, Warn,
                       "A connection to %1% subscribed to too many topics that match nothing sent (more than %2% of "
                       "its own, or the most when all hold more than %3%): dropped (%4% connections so far)",
                       m_PublishEndpoint, s_MaxOtherSubscriptions, s_MaxOtherSubscriptionsHeld, m_SubscriberDrops);
        }
    }

    void ZmqMessageHandler::ReceiveJsonLoop()
    {
        JsonMessageAssembler Assembler;
        // More subscriptions may be waiting than were taken last: the wait below then only looks.
        bool bSubscriptionsLeft = false;
        for (;;)
        {
            bool const bSubscriber = m_SubSocket != nullptr;
            zmq_pollitem_t Items[4] = {{m_WakeReceiver, 0, ZMQ_POLLIN, 0},
                                       {nullptr, m_PubDescriptor, ZMQ_POLLIN, 0},
                                       {m_SubSocket, 0, ZMQ_POLLIN, 0},
                                       {m_SubMonitor, 0, ZMQ_POLLIN, 0}};
            int const WaitMs = bSubscriptionsLeft ? 0 : bSubscriber ? -1 : s_ReopenAfterMs;
            if (zmq_poll(Items, bSubscriber ? 4 : 2, WaitMs) < 0)
            {
                int const ErrorNumber = zmq_errno();
                if (ErrorNumber == EINTR)
                {
                    continue;
                }
                if (ErrorNumber != ETERM)
                {
                    LOG_FORMAT(s_LogCategory, Error, "Receiving stopped: %1%", zmq_strerror(ErrorNumber));
                }
                return;
            }
            if ((Items[0].revents & ZMQ_POLLIN) != 0)
            {
                return;
            }
            if (bSubscriptionsLeft || (Items[1].revents & ZMQ_POLLIN) != 0)
            {
                std::lock_guard<std::mutex> const Lock(m_SendMutex);
                bSubscriptionsLeft = TakeSubscriptionsLocked();
            }
            if (!bSubscriber)
            {
                if (!OpenSubscriber())
                {
                    return;
                }
                continue;
            }
            if ((Items[2].revents & ZMQ_POLLIN) != 0)
            {
                Receipt const Result = ReceiveMessage(Assembler);
                if (Result == Receipt::Ended)
                {
                    return;
                }
                if (Result == Receipt::Cut)
                {
                    if (!ReplaceSubscriber(Assembler))
                    {
                        return;
                    }
                    continue;
                }
            }
            if ((Items[3].revents & ZMQ_POLLIN) != 0)
            {
                std::uint16_t Event = 0;
                if (!ReadSubscriberEvent(Event) || (Event == ZMQ_EVENT_DISCONNECTED && !ReplaceSubscriber(Assembler)))
                {
                    return;
                }
            }
        }
    }

    ZmqMessageHandler::Receipt ZmqMessageHandler::ReceiveMessage(JsonMessageAssembler& io_rAssembler)
    {
        try
        {
            return ReadMessage(io_rAssembler);
        }
        catch (std::exception const& Exception)
        {
            LOG_FORMAT(s_LogCategory, Error, "Message dropped: %1%", DebugServices::TextForLog(Exception.what()));
            return Receipt::Message;
        }
    }

    ZmqMessageHandler::Receipt ZmqMessageHandler::ReadMessage(JsonMessageAssembler& io_rAssembler)
    {
        io_rAssembler.Reset();
        bool bFirst = true;
        int more = 0;
        do
        {
            zmq_msg_t Frame;
            zmq_msg_init(&Frame);
            // A message's frames arrive together: once its first one can be read, only a connection dropped in the
            // middle of the message leaves the others missing, and a blocking wait for them would never end.
            int const Received = zmq_msg_recv(&Frame, m_SubSocket, ZMQ_DONTWAIT);
            if (Received >= 0)
            {
                io_rAssembler.AddFrame(zmq_msg_data(&Frame), zmq_msg_size(&Frame));
            }
            zmq_msg_close(&Frame);
            if (Received < 0)
            {
                if (zmq_errno() == ETERM)
                {
                    return Receipt::Ended;
                }
                return bFirst ? Receipt::None : Receipt::Cut;
            }
            bFirst = false;
            size_t moreSize = sizeof more;
            int const rc = zmq_getsockopt(m_SubSocket, ZMQ_RCVMORE, &more, &moreSize);
            if (rc != 0 && zmq_errno() == ETERM)
            {
                return Receipt::Ended;
            }
            ASSERT_FATAL(rc == 0);
        } while (more != 0);

        if (io_rAssembler.Oversized())
        {
            LOG_FORMAT(s_LogCategory, Error, "Dropped a message of %1% bytes: more than the %2% bytes accepted",
                       io_rAssembler.ReceivedBytes(), JsonMessageAssembler::s_MaxTextBytes);
        }
        else
        {
            HandleMessage(io_rAssembler);
        }
        if (io_rAssembler.ReceivedBytes() > s_TrimAfterBytes)
        {
            // The parse of a large text leaves many small blocks free: give them back, not only the top of the heap.
            io_rAssembler.Reset();
            malloc_trim(0);
        }
        return Receipt::Message;
    }

    bool ZmqMessageHandler::ReadSubscriberEvent(std::uint16_t& o_rEvent)
    {
        // An event is two frames: the event number and value, then the endpoint.
        o_rEvent = 0;
        for (int Frame = 0; Frame < 2; ++Frame)
        {
            zmq_msg_t Message;
            zmq_msg_init(&Message);
            int const Received = zmq_msg_recv(&Message, m_SubMonitor, Frame == 0 ? ZMQ_DONTWAIT : 0);
            if (Received >= 0 && Frame == 0 && zmq_msg_size(&Message) >= sizeof o_rEvent)
            {
                std::memcpy(&o_rEvent, zmq_msg_data(&Message), sizeof o_rEvent);
            }
            zmq_msg_close(&Message);
            if (Received < 0)
            {
                return zmq_errno() != ETERM;
            }
        }
        return true;
    }

    bool ZmqMessageHandler::ReplaceSubscriber(JsonMessageAssembler& io_rAssembler)
    {
        // libzmq does not connect again after refusing a frame over the bound. A new connection on the same socket
        // could meet a message cut in two by the old one's end inside libzmq (which then aborts): the messages that
        // came whole are served, and a new socket takes the new connection (the subscriptions go with it).
        for (;;)
        {
            Receipt const Result = ReceiveMessage(io_rAssembler);
            if (Result == Receipt::Ended)
            {
                return false;
            }
            if (Result != Receipt::Message)
            {
                break;
            }
        }
        LOG_FORMAT(s_LogCategory, Warn, "Connection to %1% dropped (the peer left, or sent a frame over %2% bytes): "
                   "connecting again", m_SubscribeEndpoint, JsonMessageAssembler::s_MaxTextBytes);
        CloseSubscriber();
        return OpenSubscriber();
    }

    void ZmqMessageHandler::HandleMessage(JsonMessageAssembler const& i_rAssembler)
    {
        try
        {
            std::string const& rText = i_rAssembler.Text();
            bool const bSubscribed = std::any_of(m_RecvTopics.begin(), m_RecvTopics.end(),
                                                 [&](std::string const& i_rTopic) { return i_rAssembler.HasTopic(i_rTopic); });
            if (!bSubscribed)
            {
                LOG_FORMAT(s_LogCategory, Error, "Dropped a message of %1% bytes under the topic '%2%'", rText.size(),
                           DebugServices::TextForLog(i_rAssembler.Topic()));
                return;
            }
            JsonTextShape const Shape = ScanJsonText(rText);
            if (Shape.TooManyValues())
            {
                LOG_FORMAT(s_LogCategory, Error, "Dropped a message of %1% bytes: more than the %2% JSON values accepted",
                           rText.size(), s_MaxJsonValues);
                return;
            }
            {
                std::lock_guard<std::mutex> const Lock(m_SendMutex);
                LOG_FORMAT(s_LogCategory, Info, "Received message: %1%", DebugServices::TextForLog(rText));
            }
            JsonDocument Request;
            JsonParseError ParseError;
            if (!ParseJsonText(rText, Request, ParseError))
            {
                std::cout << ("ERROR: " + ParseError.m_Message + ", " + ParseError.m_Description + "\n") << std::flush;
                return;
            }
            if (m_OnReceiveJson)
            {
                m_OnReceiveJson(std::move(Request));
            }
        }
        catch (std::exception const& Exception)
        {
            LOG_FORMAT(s_LogCategory, Error, "Request handling failed: %1%",
                       DebugServices::TextForLog(Exception.what()));
        }
        catch (...)
        {
            LOG_FORMAT(s_LogCategory, Error, "Request handling failed: %1%", "unknown exception");
        }
    }
}
