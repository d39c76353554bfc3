// Thread counts of the multi-thread benchmarks: 1, 2, 4, ... below the number of processors
// this process may run on (its affinity), then that number itself. No run has more threads
// than processors, so the figures measure threads contending on processors of their own,
// not threads waiting for one.
#pragma once

#include <benchmark/benchmark.h>

#include "keel/core/system.h"

namespace qexbench {

inline int CoreCount() { return static_cast<int>(Keel::GetSystemInfo().processorCount); }

inline void UpToCoreThreads(benchmark::internal::Benchmark* b) {
  const int cores = CoreCount();
  for (int threads = 1; threads < cores; threads *= 2) b->Threads(threads);
  b->Threads(cores);
}

}  // namespace qexbench
