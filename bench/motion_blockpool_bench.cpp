// The physics library's block pool: take and give back of 64-byte objects (the sphere
// pool), each under the pool's lock as the library does it, on the Live64 mix beside the
// C library's malloc and free (Live64<CHeap>) in the same run.
#include <benchmark/benchmark.h>

#include "bench/allocation_mixes.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/motion.h"

using bench::Live64;

namespace {

constexpr u32 kSpherePool = 13;
constexpr u32 kSphereLock = 11;
static_assert(Motion::kBlockPoolObjectSizes[kSpherePool] == 64, "the sphere pool holds 64-byte objects");

// The library runs for the whole program, without worker threads.
const bool s_MotionStarted = (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);

struct MotionBlockPool {
  static void* Alloc(u32) {
    Motion::g_BlockPoolLocks[kSphereLock]->Enter();
    void* object = Motion::g_BlockPools[kSpherePool]->Take();
    Motion::g_BlockPoolLocks[kSphereLock]->Leave();
    return object;
  }
  static void Free(void* object) {
    Motion::g_BlockPoolLocks[kSphereLock]->Enter();
    Motion::g_BlockPools[kSpherePool]->GiveBack(object);
    Motion::g_BlockPoolLocks[kSphereLock]->Leave();
  }
};

}  // namespace

BENCHMARK_TEMPLATE(Live64, MotionBlockPool);
