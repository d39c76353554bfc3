// The library's critical section (the allocator's main lock) beside the C++
// library's mutex: one short section per step, with 1, 2, 4, ... threads up to as many
// as the process has processors taking the same lock. Time per step across all threads against one thread shows
// what a shared lock alone costs, whatever runs under it.
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/threadcounts.h"
#include "keel/thread/criticalsection.h"

namespace {

struct KeelSection {
  KeelSection() { section.Init(Keel::CriticalSection::kDefaultSpinCount); }
  void Lock() { section.Enter(); }
  void Unlock() { section.Leave(); }
  Keel::CriticalSection section;
};

struct StdMutex {
  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }
  std::mutex mutex;
};

template <class L>
void SharedLock(benchmark::State& state) {
  static L lock;
  static long counter = 0;
  for (auto _ : state) {
    lock.Lock();
    benchmark::DoNotOptimize(++counter);
    lock.Unlock();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK_TEMPLATE(SharedLock, KeelSection)->Apply(qexbench::UpToCoreThreads)->UseRealTime();
BENCHMARK_TEMPLATE(SharedLock, StdMutex)->Apply(qexbench::UpToCoreThreads)->UseRealTime();

}  // namespace
