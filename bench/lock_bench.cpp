// The library's critical section (the allocator's main lock) beside the C++
// library's mutex: one short section per step, with 1, 2 and 4 threads taking
// the same lock. Time per step across all threads against one thread shows
// what a shared lock alone costs, whatever runs under it.
#include <benchmark/benchmark.h>

#include <mutex>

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

BENCHMARK_TEMPLATE(SharedLock, KeelSection)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(SharedLock, StdMutex)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
