// Time and peak memory of the transport's receive-to-dispatch path for three
// requests: 1 MiB of small values (refused by the value bound before any tree
// is built), a 64 KiB EDIT_SESSION with long notes, and a typical CONNECT; and
// the worst request accepted (the value bound's number of values in about
// 1 MiB). Each iteration publishes the request and a small marker and waits
// for the marker's delivery. The baseline reads the same two messages from a
// plain ZeroMQ SUB socket. The counter peak_rss_MiB is the process's peak
// resident size after the benchmark (the cases run from the smallest up).
#include "src/Quennet/JsonText.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include "Core/DebugServices/Log.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zmq.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace
{
// Records are formatted but go nowhere: the bench measures the path, not the terminal.
class VDiscardingSink : public ZEL::ILogHandler
{
public:
    void Log(char const*, ZEL::ILogCategorised::ICategory const*, ZEL::ILogCategorised::ELogLevel, char const*,
             unsigned int) override
    {
    }
    void Flush() override {}
    void Close(char const*) override {}
};

double PeakRssMiB()
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
    {
        if (Line.rfind("VmHWM:", 0) == 0)
            return std::stod(Line.substr(6)) / 1024.0;
    }
    return 0.0;
}

std::string SmallValues()
{
    std::string Text = "{\"zmqRequest\":\"DOWNLOAD\",\"list\":[";
    while (Text.size() < (std::size_t{1} << 20) - 4)
        Text += Text.back() == '[' ? "0" : ",0";
    return Text + "]}";
}

std::string EditSession()
{
    std::string const Notes(64 * 1024 - 200, 'n');
    return "{\"zmqRequest\":\"EDIT_SESSION\",\"uuid\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"trial_name\":\"run "
           "3\",\"trial_notes\":\"" +
           Notes + "\",\"footnotes\":[],\"regions\":[]}";
}

std::string WorstAccepted()
{
    std::string Text = "{\"zmqRequest\":\"DOWNLOAD\",\"list\":[";
    std::string const Item = "\"" + std::string(58, 'p') + "\"";
    for (std::size_t Index = 2; Index < IMU::s_MaxJsonValues; ++Index)
        Text += (Index == 2 ? "" : ",") + Item;
    return Text + "]}";
}

std::string const& Request(int i_Case)
{
    static std::string const s_Requests[] = {"{\"zmqRequest\":\"CONNECT\"}", EditSession(), SmallValues(),
                                             WorstAccepted()};
    return s_Requests[i_Case];
}

char const* const s_Marker = "{\"m\":\"1\"}";

// The desktop side's publisher, bound where the subscriber connects; waits for the subscription.
struct VPublisher
{
    explicit VPublisher(void* i_pContext, std::string const& i_rEndpoint)
    {
        m_pSocket = zmq_socket(i_pContext, ZMQ_XPUB);
        int const Zero = 0;
        zmq_setsockopt(m_pSocket, ZMQ_LINGER, &Zero, sizeof Zero);
        zmq_bind(m_pSocket, i_rEndpoint.c_str());
    }
    ~VPublisher() { zmq_close(m_pSocket); }
    void WaitForSubscription()
    {
        char Frame[64];
        zmq_recv(m_pSocket, Frame, sizeof Frame, 0);
    }
    void Send(std::string const& i_rText)
    {
        zmq_send(m_pSocket, "IMUZARP", 7, ZMQ_SNDMORE);
        zmq_send(m_pSocket, i_rText.data(), i_rText.size(), 0);
    }
    void* m_pSocket = nullptr;
};

std::string Endpoint(char const* i_pName)
{
    return "ipc:///tmp/quennet-transport-bench-" + std::to_string(::getpid()) + "-" + i_pName;
}

void ReceiveToDispatch(benchmark::State& io_rState)
{
    std::string const& rRequest = Request(static_cast<int>(io_rState.range(0)));
    auto pSink = std::make_shared<VDiscardingSink>();
    ZEL::GlobalLog()->InstallLogSinkOnce(pSink);
    void* pContext = zmq_ctx_new();
    {
        VPublisher Publisher(pContext, Endpoint("requests"));
        IMU::ZmqMessageHandler Handler(Endpoint("requests"), Endpoint("responses"));
        std::mutex Mutex;
        std::condition_variable Changed;
        long Markers = 0;
        Handler.SetOnReceiveJsonCallback([&](IMU::JsonDocument i_Request) {
            if (i_Request.m_Tree.count("m") != 0)
            {
                std::lock_guard<std::mutex> const Lock(Mutex);
                ++Markers;
                Changed.notify_all();
            }
        });
        Handler.AddRecvFilter("IMUZARP");
        Handler.Start();
        Publisher.WaitForSubscription();
        long Wanted = 0;
        for (auto _ : io_rState)
        {
            ++Wanted;
            Publisher.Send(rRequest);
            Publisher.Send(s_Marker);
            std::unique_lock<std::mutex> Lock(Mutex);
            Changed.wait(Lock, [&] { return Markers >= Wanted; });
        }
    }
    zmq_ctx_term(pContext);
    ZEL::GlobalLog()->InstallLogSinkOnce({});
    io_rState.SetBytesProcessed(static_cast<std::int64_t>(io_rState.iterations() * rRequest.size()));
    io_rState.counters["peak_rss_MiB"] = PeakRssMiB();
}

void SocketReadOnly(benchmark::State& io_rState)
{
    std::string const& rRequest = Request(static_cast<int>(io_rState.range(0)));
    void* pContext = zmq_ctx_new();
    {
        VPublisher Publisher(pContext, Endpoint("plain"));
        void* pSubscriber = zmq_socket(pContext, ZMQ_SUB);
        int const Zero = 0;
        zmq_setsockopt(pSubscriber, ZMQ_LINGER, &Zero, sizeof Zero);
        zmq_connect(pSubscriber, Endpoint("plain").c_str());
        zmq_setsockopt(pSubscriber, ZMQ_SUBSCRIBE, "IMUZARP", 7);
        Publisher.WaitForSubscription();
        for (auto _ : io_rState)
        {
            Publisher.Send(rRequest);
            Publisher.Send(s_Marker);
            for (int Frame = 0; Frame < 4; ++Frame)
            {
                zmq_msg_t Message;
                zmq_msg_init(&Message);
                zmq_msg_recv(&Message, pSubscriber, 0);
                benchmark::DoNotOptimize(zmq_msg_data(&Message));
                zmq_msg_close(&Message);
            }
        }
        zmq_close(pSubscriber);
    }
    zmq_ctx_term(pContext);
    io_rState.SetBytesProcessed(static_cast<std::int64_t>(io_rState.iterations() * rRequest.size()));
}

// 0 CONNECT, 1 EDIT_SESSION of 64 KiB, 2 1 MiB of small values, 3 the worst accepted.
BENCHMARK(SocketReadOnly)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ReceiveToDispatch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
