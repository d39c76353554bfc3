// The physics library's block pool: take and give back of 64-byte objects, each under
// the pool's lock as the library does it, on the Live64 mix beside the C library's
// malloc and free (Live64<CHeap>) in the same run.
#include <benchmark/benchmark.h>

#include "bench/allocation_mixes.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/motion.h"

using bench::Live64;

namespace {

// A pool of 64-byte objects, 64 to a block, over the running library (started once for
// the program).
struct MotionBlockPool {
  static Motion::BlockPool& Pool() {
    static Motion::BlockPool* pool = [] {
      Motion::Initialize();
      return new Motion::BlockPool(64, 64, 0, 16);
    }();
    return *pool;
  }
  static Keel::CriticalSection& Lock() {
    static Keel::CriticalSection* lock = [] {
      auto* section = new Keel::CriticalSection();
      section->Init();
      return section;
    }();
    return *lock;
  }
  static void* Alloc(u32) {
    Keel::CriticalSection& lock = Lock();
    Motion::BlockPool& pool = Pool();
    lock.Enter();
    void* object = pool.Take();
    lock.Leave();
    return object;
  }
  static void Free(void* object) {
    Keel::CriticalSection& lock = Lock();
    Motion::BlockPool& pool = Pool();
    lock.Enter();
    pool.GiveBack(object);
    lock.Leave();
  }
};

}  // namespace

BENCHMARK_TEMPLATE(Live64, MotionBlockPool);
