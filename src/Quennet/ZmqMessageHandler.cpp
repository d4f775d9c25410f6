#include "src/Quennet/ZmqMessageHandler.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "src/Quennet/JsonText.h"

#include <zmq.h>

#include <exception>
#include <iostream>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "ZmqMessageHandler";
        char const* const s_WakeEndpoint = "inproc://ZmqMessageHandlerWake";
        // How long a message still queued on the PUB socket (the final EXIT) may take to leave when the handler
        // closes. Ending the context waits only until the queue is out, so a reading peer costs no time; the margin
        // is for an I/O thread held back by a loaded machine.
        int const s_PubLingerMs = 10000;

        void SetLinger(void* i_pSocket, int i_Milliseconds)
        {
            zmq_setsockopt(i_pSocket, ZMQ_LINGER, &i_Milliseconds, sizeof i_Milliseconds);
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
    {
        m_Context = zmq_ctx_new();
        ASSERT_FATAL(m_Context);
        m_PubSocket = zmq_socket(m_Context, ZMQ_PUB);
        ASSERT_FATAL(m_PubSocket);
        m_SubSocket = zmq_socket(m_Context, ZMQ_SUB);
        ASSERT_FATAL(m_SubSocket);
        m_WakeSender = zmq_socket(m_Context, ZMQ_PAIR);
        ASSERT_FATAL(m_WakeSender);
        m_WakeReceiver = zmq_socket(m_Context, ZMQ_PAIR);
        ASSERT_FATAL(m_WakeReceiver);
        SetLinger(m_PubSocket, s_PubLingerMs);
        SetLinger(m_SubSocket, 0);
        SetLinger(m_WakeSender, 0);
        SetLinger(m_WakeReceiver, 0);

        m_Result = zmq_bind(m_PubSocket, i_PublishEndpoint.c_str());
        ASSERT_FATAL(m_Result == 0);
        m_Result = zmq_connect(m_SubSocket, i_SubscribeEndpoint.c_str());
        ASSERT_FATAL(m_Result == 0);
        m_Result = zmq_bind(m_WakeSender, s_WakeEndpoint);
        ASSERT_FATAL(m_Result == 0);
        m_Result = zmq_connect(m_WakeReceiver, s_WakeEndpoint);
        ASSERT_FATAL(m_Result == 0);
    }

    ZmqMessageHandler::~ZmqMessageHandler()
    {
        StopReceiving();
        CloseSocket(m_WakeReceiver);
        CloseSocket(m_WakeSender);
        CloseSocket(m_SubSocket);
        CloseSocket(m_PubSocket);
        while (zmq_ctx_term(m_Context) != 0 && zmq_errno() == EINTR)
        {
        }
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
            m_Result = zmq_setsockopt(m_SubSocket, ZMQ_SUBSCRIBE, i_rTopic.data(), i_rTopic.size());
            ASSERT_FATAL(m_Result == 0);
        }
    }

    void ZmqMessageHandler::RemoveRecvFilter(std::string const& i_rTopic)
    {
        bool const bStarted = m_bStarted;
        ASSERT_WARN(!bStarted);
        if (!bStarted)
        {
            m_Result = zmq_setsockopt(m_SubSocket, ZMQ_UNSUBSCRIBE, i_rTopic.data(), i_rTopic.size());
            ASSERT_FATAL(m_Result == 0);
        }
    }

    void ZmqMessageHandler::Start()
    {
        bool const bWasStarted = m_bStarted.exchange(true);
        ASSERT_WARN(!bWasStarted);
        if (!bWasStarted)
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
        LOG_FORMAT(s_LogCategory, Info, "Sent %1% bytes: %2%", nbytes, msg);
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
        LOG_FORMAT(s_LogCategory, Info, "Sent %1% bytes: %2%", nbytes, i_Msg);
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

    void ZmqMessageHandler::ReceiveJsonLoop()
    {
        JsonMessageAssembler Assembler;
        zmq_pollitem_t Items[2] = {{m_SubSocket, 0, ZMQ_POLLIN, 0}, {m_WakeReceiver, 0, ZMQ_POLLIN, 0}};
        for (;;)
        {
            if (zmq_poll(Items, 2, -1) < 0)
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
            if ((Items[1].revents & ZMQ_POLLIN) != 0)
            {
                return;
            }
            if ((Items[0].revents & ZMQ_POLLIN) == 0)
            {
                continue;
            }
            try
            {
                if (!ReceiveMessage(Assembler))
                {
                    return;
                }
            }
            catch (std::exception const& Exception)
            {
                LOG_FORMAT(s_LogCategory, Error, "Message dropped: %1%", Exception.what());
            }
        }
    }

    bool ZmqMessageHandler::ReceiveMessage(JsonMessageAssembler& io_rAssembler)
    {
        io_rAssembler.Reset();
        bool bFirst = true;
        int more = 0;
        do
        {
            zmq_msg_t Frame;
            zmq_msg_init(&Frame);
            int const Received = zmq_msg_recv(&Frame, m_SubSocket, bFirst ? ZMQ_DONTWAIT : 0);
            if (Received >= 0)
            {
                io_rAssembler.AddFrame(zmq_msg_data(&Frame), zmq_msg_size(&Frame));
            }
            zmq_msg_close(&Frame);
            if (Received < 0)
            {
                if (zmq_errno() == ETERM)
                {
                    return false;
                }
                if (bFirst)
                {
                    return true; // no message after all
                }
            }
            bFirst = false;
            size_t moreSize = sizeof more;
            int const rc = zmq_getsockopt(m_SubSocket, ZMQ_RCVMORE, &more, &moreSize);
            if (rc != 0 && zmq_errno() == ETERM)
            {
                return false;
            }
            ASSERT_FATAL(rc == 0);
        } while (more != 0);

        if (io_rAssembler.Oversized())
        {
            LOG_FORMAT(s_LogCategory, Error, "Dropped a message of %1% bytes: more than the %2% bytes accepted",
                       io_rAssembler.ReceivedBytes(), JsonMessageAssembler::s_MaxTextBytes);
            return true;
        }
        HandleMessageText(io_rAssembler.Text());
        return true;
    }

    void ZmqMessageHandler::HandleMessageText(std::string const& i_rText)
    {
        try
        {
            {
                std::lock_guard<std::mutex> const Lock(m_SendMutex);
                LOG_FORMAT(s_LogCategory, Info, "Received message: %1%", i_rText);
            }
            boost::property_tree::ptree Tree;
            JsonParseError ParseError;
            if (!ParseJsonText(i_rText, Tree, ParseError))
            {
                std::cout << ("ERROR: " + ParseError.m_Message + ", " + ParseError.m_Description + "\n") << std::flush;
                return;
            }
            if (m_OnReceiveJson)
            {
                m_OnReceiveJson(Tree);
            }
        }
        catch (std::exception const& Exception)
        {
            LOG_FORMAT(s_LogCategory, Error, "Request handling failed: %1%", Exception.what());
        }
        catch (...)
        {
            LOG_FORMAT(s_LogCategory, Error, "Request handling failed: %1%", "unknown exception");
        }
    }
}
