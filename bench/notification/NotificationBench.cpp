// Cost of the notification system against plain Boost.Asio: posting a job to a postal service,
// and delivering one notification to many subscribers on a postal service, each doing a small
// fixed amount of work, against one boost::asio::post of the same work. Each iteration holds the
// service's thread at a gate, sends a batch, opens the gate and waits until the batch has run, so
// the time is the cost of posting plus running, without thread wake-ups between the items.
#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "Core/TypesInterface/ZELShared.h"

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int s_Batch = 1000;

// The fixed work of one job or one subscriber call: 64 dependent steps, each hidden from the
// optimiser, so that no compiler folds the loop into one step where it can see it whole.
void Work(int i_Value)
{
    unsigned accumulator = static_cast<unsigned>(i_Value);
    for (int i = 0; i < 64; ++i)
    {
        accumulator = accumulator * 2654435761u + static_cast<unsigned>(i);
        benchmark::DoNotOptimize(accumulator);
    }
}

class VSubscriber : public ZEL::VShared
{
public:
    void OnValue(int i_Value) { Work(i_Value); }
};

// A plain event loop on one thread, the baseline.
class VPlainLoop
{
public:
    VPlainLoop() : m_Guard(m_Loop.get_executor()), m_Thread([this] { m_Loop.run(); }) {}
    ~VPlainLoop()
    {
        m_Guard.reset();
        m_Thread.join();
    }
    boost::asio::io_context m_Loop;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_Guard;
    std::thread m_Thread;
};

// Runs one batch: i_Send posts the batch while the service's thread waits at a gate posted first
// through i_Post; returns once the thread has run everything.
template <class TPost, class TSend>
void RunBatch(TPost i_Post, TSend i_Send)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    i_Post([opened] { opened.wait(); });
    i_Send();
    std::promise<void> done;
    i_Post([&done] { done.set_value(); });
    gate.set_value();
    done.get_future().wait();
}

void BM_PostJob_PlainAsio(benchmark::State& io_rState)
{
    VPlainLoop loop;
    auto post = [&](auto i_Job) { boost::asio::post(loop.m_Loop, i_Job); };
    for (auto _ : io_rState)
        RunBatch(post, [&] {
            for (int i = 0; i < s_Batch; ++i)
                boost::asio::post(loop.m_Loop, [i] { Work(i); });
        });
    io_rState.SetItemsProcessed(io_rState.iterations() * s_Batch);
}

void BM_PostJob_PostalService(benchmark::State& io_rState)
{
    NotificationSystem::VAsioPostalService service("Bench");
    auto post = [&](auto i_Job) { service.Post(i_Job, nullptr); };
    for (auto _ : io_rState)
        RunBatch(post, [&] {
            for (int i = 0; i < s_Batch; ++i)
                service.Post([i] { Work(i); }, nullptr);
        });
    io_rState.SetItemsProcessed(io_rState.iterations() * s_Batch);
}

std::vector<std::shared_ptr<VSubscriber>> MakeSubscribers(int i_Count)
{
    std::vector<std::shared_ptr<VSubscriber>> subscribers;
    for (int i = 0; i < i_Count; ++i)
        subscribers.push_back(ZEL::MakeShared<VSubscriber>());
    return subscribers;
}

// One plain post per notification, running every subscriber's work.
void BM_Notify_PlainAsio(benchmark::State& io_rState)
{
    auto const subscribers = MakeSubscribers(static_cast<int>(io_rState.range(0)));
    VPlainLoop loop;
    auto post = [&](auto i_Job) { boost::asio::post(loop.m_Loop, i_Job); };
    for (auto _ : io_rState)
        RunBatch(post, [&] {
            for (int i = 0; i < s_Batch; ++i)
                boost::asio::post(loop.m_Loop, [&subscribers, i] {
                    for (auto const& pSubscriber : subscribers)
                        pSubscriber->OnValue(i);
                });
        });
    io_rState.SetItemsProcessed(io_rState.iterations() * s_Batch);
}

// A subscriber list whose subscribers all registered weak callbacks on one postal service.
void BM_Notify_PostalCallbacks(benchmark::State& io_rState)
{
    auto const subscribers = MakeSubscribers(static_cast<int>(io_rState.range(0)));
    auto pService = std::make_shared<NotificationSystem::VAsioPostalService>("Bench");
    NotificationSystem::VMultiCallbackPostal<void(int)> list(pService);
    for (auto const& pSubscriber : subscribers)
        list.Add(std::bind(&VSubscriber::OnValue, ZEL::WeakCallback(pSubscriber), std::placeholders::_1));
    auto post = [&](auto i_Job) { pService->Post(i_Job, nullptr); };
    for (auto _ : io_rState)
        RunBatch(post, [&] {
            for (int i = 0; i < s_Batch; ++i)
                list(i);
        });
    io_rState.SetItemsProcessed(io_rState.iterations() * s_Batch);
}
} // namespace

BENCHMARK(BM_PostJob_PlainAsio)->UseRealTime();
BENCHMARK(BM_PostJob_PostalService)->UseRealTime();
BENCHMARK(BM_Notify_PlainAsio)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();
BENCHMARK(BM_Notify_PostalCallbacks)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

BENCHMARK_MAIN();
