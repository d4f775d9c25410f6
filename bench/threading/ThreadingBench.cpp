// Cost of the framework's thread pools against boost::asio::thread_pool: 1,000,000 tiny tasks through
// VThreadPoolQueued and 1,000,000 tiny jobs through VJobBasedThreadPool, each on 2 threads, against posting
// the same work to an Asio pool of 2 threads; and the job pool's speed-up on CPU-bound jobs from 1 thread (the
// caller's) to 2 workers. Each iteration hands over all the work and waits until it has run.
#include "Utils/UtilsThreading/JobBasedThreadPool.h"
#include "Utils/UtilsThreading/ThreadPoolQueued.h"

#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <vector>

namespace
{
constexpr int s_TinyCount = 1000000;
constexpr int s_Threads = 2;

// The work of one tiny task or job: a few dependent steps the optimiser cannot fold.
void TinyWork(unsigned i_Value, int i_Steps)
{
    unsigned accumulator = i_Value;
    for (int i = 0; i < i_Steps; ++i)
    {
        accumulator = accumulator * 2654435761u + static_cast<unsigned>(i);
        benchmark::DoNotOptimize(accumulator);
    }
}

class VWorkJob : public UtilsThreading::VJob
{
public:
    VWorkJob(TUInt32 i_ID, int i_Steps) : VJob(i_ID), m_Steps(i_Steps) {}

protected:
    void DoWork(TUInt32) override { TinyWork(ID(), m_Steps); }

private:
    int m_Steps;
};

void BM_AsioThreadPoolTinyTasks(benchmark::State& io_rState)
{
    for (auto _ : io_rState)
    {
        boost::asio::thread_pool pool(s_Threads);
        for (int i = 0; i < s_TinyCount; ++i)
            boost::asio::post(pool, [i] { TinyWork(static_cast<unsigned>(i), 8); });
        pool.join();
    }
    io_rState.SetItemsProcessed(io_rState.iterations() * s_TinyCount);
}
BENCHMARK(BM_AsioThreadPoolTinyTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreadPoolQueuedTinyTasks(benchmark::State& io_rState)
{
    for (auto _ : io_rState)
    {
        UtilsThreading::VThreadPoolQueued pool("Bench", s_Threads);
        for (int i = 0; i < s_TinyCount; ++i)
            pool.AddTask([i] { TinyWork(static_cast<unsigned>(i), 8); });
        pool.WaitForCompletion();
    }
    io_rState.SetItemsProcessed(io_rState.iterations() * s_TinyCount);
}
BENCHMARK(BM_ThreadPoolQueuedTinyTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs every job through a pool of that many threads and takes the results back. Argument: jobs per fetch, or
// 0 for an evenly spread add.
void RunJobs(benchmark::State& io_rState, TUInt32 i_Threads, int i_Count, int i_Steps)
{
    std::vector<VWorkJob> jobs;
    jobs.reserve(static_cast<std::size_t>(i_Count));
    for (int i = 0; i < i_Count; ++i)
        jobs.emplace_back(static_cast<TUInt32>(i), i_Steps);
    UtilsThreading::Detail::TJobs pointers;
    for (VWorkJob& rJob : jobs)
        pointers.push_back(&rJob);
    auto const perFetch = static_cast<TUInt32>(io_rState.range(0));
    UtilsThreading::VJobBasedThreadPool pool(i_Threads, perFetch, "Bench");
    for (auto _ : io_rState)
    {
        for (VWorkJob& rJob : jobs)
            rJob.Reset();
        pool.AddJobs(pointers, perFetch == 0, false);
        pool.WaitForJobs();
        pool.ClearResultStack();
    }
    io_rState.SetItemsProcessed(io_rState.iterations() * i_Count);
}

void BM_JobBasedThreadPoolTinyJobs(benchmark::State& io_rState)
{
    RunJobs(io_rState, s_Threads, s_TinyCount, 8);
}
BENCHMARK(BM_JobBasedThreadPoolTinyJobs)->Arg(1)->Arg(64)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU-bound jobs (tens of microseconds each) on 1 thread against 2: the speed-up is the ratio of the times.
void BM_JobBasedThreadPoolCpuBound(benchmark::State& io_rState)
{
    RunJobs(io_rState, static_cast<TUInt32>(io_rState.range(1)), 2000, 20000);
}
BENCHMARK(BM_JobBasedThreadPoolCpuBound)
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
