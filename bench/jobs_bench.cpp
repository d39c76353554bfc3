// Job overhead through the job scheduler beside a plain std::thread pool:
// batches of 2,048 empty jobs, and fan-outs of 64 jobs of about 10 us. Both sides work
// with as many threads as the process has processors (bench/threadcounts.h): the
// scheduler's workers and its helping caller, the pool's threads while its caller sleeps.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/threadcounts.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/memory/allocator.h"

namespace {

void EmptyJob(JobFrame* frame) { frame->result = 1; }

void SpinJob(JobFrame* frame) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
  while (std::chrono::steady_clock::now() < end) {
  }
  frame->result = 1;
}

// One frame: every job goes out in one flush, as one range entry (the ring holds
// 1,024 entries; a range expands into its jobs a batch at a time). The scheduler
// runs one worker fewer than the count asked for (at least one); the waiting caller helps.
void RunFrames(benchmark::State& state, JobFunction function, u32 jobs) {
  JobScheduler::SetWorkerCount(static_cast<u32>(qexbench::CoreCount()));
  JobScheduler::Initialize();
  JobList* main = JobScheduler::GetMainList();
  auto* descs = static_cast<JobDesc*>(mem::AllocatorAlloc(jobs * sizeof(JobDesc), 128));
  JobRange range{descs, sizeof(JobDesc), jobs};
  for (auto _ : state) {
    for (u32 i = 0; i < jobs; ++i) descs[i].Init(function, 0, 0, 0, 0, 0, 0);
    if (!main->PushRange(&range)) {
      state.SkipWithError("the ring took no range");
      break;
    }
    JobScheduler::FlushThreadJobs();
    JobScheduler::WaitThreadJobs();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * jobs);
  JobScheduler::Shutdown();
  mem::AllocatorFree(descs);
}

// A plain pool: one queue under a mutex, the caller waits for a count to reach zero.
class PlainPool {
 public:
  explicit PlainPool(u32 threads) {
    for (u32 i = 0; i < threads; ++i) m_Threads.emplace_back([this] { Loop(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Quit = true;
    }
    m_Work.notify_all();
    for (auto& t : m_Threads) t.join();
  }
  void RunBatch(u32 jobs, void (*job)()) {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      for (u32 i = 0; i < jobs; ++i) m_Queue.push_back(job);
      m_Pending += jobs;
    }
    m_Work.notify_all();
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Done.wait(lock, [this] { return m_Pending == 0; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      m_Work.wait(lock, [this] { return m_Quit || !m_Queue.empty(); });
      if (m_Quit) return;
      void (*job)() = m_Queue.back();
      m_Queue.pop_back();
      lock.unlock();
      job();
      lock.lock();
      if (--m_Pending == 0) m_Done.notify_all();
    }
  }
  std::mutex m_Mutex;
  std::condition_variable m_Work, m_Done;
  std::vector<void (*)()> m_Queue;
  std::vector<std::thread> m_Threads;
  u32 m_Pending = 0;
  bool m_Quit = false;
};

void PlainEmpty() {}
void PlainSpin() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
  while (std::chrono::steady_clock::now() < end) {
  }
}

void BM_JobScheduler_Empty2048(benchmark::State& state) { RunFrames(state, &EmptyJob, 2048); }
void BM_JobScheduler_FanOut64x10us(benchmark::State& state) { RunFrames(state, &SpinJob, 64); }

void BM_ThreadPool_Empty2048(benchmark::State& state) {
  PlainPool pool(static_cast<u32>(qexbench::CoreCount()));
  for (auto _ : state) pool.RunBatch(2048, &PlainEmpty);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}

void BM_ThreadPool_FanOut64x10us(benchmark::State& state) {
  PlainPool pool(static_cast<u32>(qexbench::CoreCount()));
  for (auto _ : state) pool.RunBatch(64, &PlainSpin);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
}

}  // namespace

BENCHMARK(BM_JobScheduler_Empty2048)->UseRealTime();
BENCHMARK(BM_ThreadPool_Empty2048)->UseRealTime();
BENCHMARK(BM_JobScheduler_FanOut64x10us)->UseRealTime();
BENCHMARK(BM_ThreadPool_FanOut64x10us)->UseRealTime();
