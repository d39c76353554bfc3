// A 64 x 64 cloth with every constraint table read from the physics chunk stream and
// cloned, beside copying the same arrays (particles, previous particles, table pool) with
// memcpy into blocks that exist already (BM_ClothArraysMemcpy) in the same run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <vector>

#include "motion/cloth/tests/tablecloth.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "tools/pack/clothwriter.h"

namespace {

// The library runs from the first benchmark on, without worker threads (started here
// unless another benchmark of the program started it already).
bool MotionRunning() {
  static const bool running =
      Motion::ModuleCount() != 0 || (Motion::SetWorkerThreads(0, nullptr), Motion::Initialize() == 0);
  return running;
}

constexpr u32 kSide = 64;

Motion::ClothFeatureFlags GridDescriptor() {
  Motion::ClothFeatureFlags flags{};
  for (u32 i : {0u, 1u, 2u, 3u, 4u, 6u}) flags[i] = 1;
  flags[7] = 1;
  return flags;
}

struct Fixture {
  clothtest::TableCloth* cloth = nullptr;
  std::vector<unsigned char> stream;

  Fixture() {
    cloth = new clothtest::TableCloth(kSide, kSide, GridDescriptor());
    for (u32 i = 0; i < kSide * kSide; ++i) {
      cloth->m_Vertices.data[i] = {0.1f * (i % kSide), 0.1f * (i / kSide), 0.0f, 0.0f};
      cloth->m_PreviousVertices.data[i] = cloth->m_Vertices.data[i];
    }
    Motion::ClothConstraintTables& tables = cloth->m_Tables;
    for (u32 i = 0; i < 16u * tables.m_UnitsUsed; ++i) tables.m_Pool[i] = static_cast<u8>(i);
    Motion::ChunkWriter out;
    pack::ClothChunkWriter writer(out);
    writer.Base(*cloth);
    writer.ConstraintTables(tables, false);
    stream = out.bytes;
  }
};

// Every round frees 64 KB blocks, and the C library's free gives the top of its heap
// back to the system whenever that top is past the trim threshold; with some heap layouts
// at start (an output file's buffer is enough) each round then faults a zeroed huge page
// back in, a hundred times the copy. Trimming is held off while a cloth benchmark runs,
// so that the rounds time the cloth's work.
struct NoHeapTrim {
  NoHeapTrim() { mallopt(M_TRIM_THRESHOLD, 256 << 20); }
  ~NoHeapTrim() { mallopt(M_TRIM_THRESHOLD, 128 << 10); }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The shared cloth once the library runs; null (the benchmark marked skipped) when it does not.
Fixture* Ready(benchmark::State& state) {
  if (MotionRunning()) return &Shared();
  state.SkipWithError("the physics library did not start");
  return nullptr;
}

u64 CopiedBytes(const clothtest::TableCloth& cloth) {
  return 16ull * (cloth.m_Vertices.capacity + cloth.m_PreviousVertices.capacity) + cloth.m_Tables.ByteSize();
}

void BM_MotionClothRead(benchmark::State& state) {
  const NoHeapTrim noTrim;
  Fixture* ready = Ready(state);
  if (!ready) return;
  Fixture& f = *ready;
  for (auto _ : state) {
    Motion::ChunkReader reader(f.stream.data(), static_cast<u32>(f.stream.size()));
    auto* cloth = new clothtest::TableCloth(kSide, kSide);
    if (!cloth->Read(reader)) state.SkipWithError("the cloth did not read");
    benchmark::DoNotOptimize(cloth->m_Vertices.data);
    delete cloth;
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations() * CopiedBytes(*f.cloth)));
}

void BM_MotionClothClone(benchmark::State& state) {
  const NoHeapTrim noTrim;
  Fixture* ready = Ready(state);
  if (!ready) return;
  Fixture& f = *ready;
  for (auto _ : state) {
    Motion::ClothObject* copy = f.cloth->Clone();
    benchmark::DoNotOptimize(copy);
    delete copy;
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations() * CopiedBytes(*f.cloth)));
}

void BM_ClothArraysMemcpy(benchmark::State& state) {
  const NoHeapTrim noTrim;
  Fixture* ready = Ready(state);
  if (!ready) return;
  Fixture& f = *ready;
  const clothtest::TableCloth& cloth = *f.cloth;
  const u32 particleBytes = 16u * cloth.m_Vertices.capacity;
  const u32 poolBytes = cloth.m_Tables.ByteSize();
  std::vector<unsigned char> vertices(particleBytes), previous(particleBytes), pool(poolBytes);
  for (auto _ : state) {
    std::memcpy(vertices.data(), cloth.m_Vertices.data, particleBytes);
    std::memcpy(previous.data(), cloth.m_PreviousVertices.data, particleBytes);
    std::memcpy(pool.data(), cloth.m_Tables.m_Pool, poolBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations() * CopiedBytes(cloth)));
}

}  // namespace

BENCHMARK(BM_MotionClothRead);
BENCHMARK(BM_MotionClothClone);
BENCHMARK(BM_ClothArraysMemcpy);
