// The particle vertex buffer's reservations and the sprite batch registry, each beside a
// plain reference over the same data:
// - BM_RX3_ParticleVertexReserve: 16 KiB reservations until the locked 1 MiB buffer is
//   full (64 a frame), then the frame flips; the reference BM_PlainBumpReserve bumps an
//   offset through a plain 1 MiB block with the same checks and chunk writes.
// - BM_RX3_SpriteBatchAddSprites: 10,000 sprites a frame in runs of 50 over 20 definitions
//   (two tags), the frame's clock moving on so that last frame's batches have died and are
//   taken again; the reference BM_PlainLinearSpriteBatches searches one flat list of plain
//   batches linearly for the same definition, tag, room and sphere and copies the records.
//   BM_PlainRingSpriteBatches is the same list writing each batch's records where a ring
//   in a vertex buffer must: after the slots of the sprites that died, never over them (the
//   packs lock their buffers without waiting, so the slots the last frames drew from are
//   not written again until the ring comes round), against the plain list, which starts
//   every dead batch again at its first slot.
// Both run on the recording device with its call log off: the packs upload four copies of
// each sprite into their vertex buffers, and the reference copies each record four times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "engine/grd/grd_buffers.h"

namespace {

constexpr u32 kParticleBenchSlice = 16384;
constexpr u32 kParticleBenchSize = 0x100000;
constexpr u32 kSpriteBenchDefinitions = 20;
constexpr u32 kSpriteBenchRun = 50;
constexpr u32 kSpriteBenchSprites = 10000;

void BM_RX3_ParticleVertexReserve(benchmark::State& state) {
  rx3bench::StartDevice();
  // Locked once: the reservations, not the device's lock, are timed.
  RX3_ParticleVertexBuffer buffer(kParticleBenchSize);
  buffer.CreateBuffers();
  if (!buffer.Lock()) {
    state.SkipWithError("the particle buffer did not lock");
    return;
  }
  RX3_GeometryChunk chunk = {};
  u64 reserved = 0;
  for (auto _ : state) {
    while (void* out = buffer.Reserve(&chunk, kParticleBenchSlice)) {
      benchmark::DoNotOptimize(out);
      ++reserved;
    }
    benchmark::ClobberMemory();
    // Two flips: back to the locked buffer with nothing reserved.
    buffer.Flip();
    buffer.Flip();
  }
  buffer.Unlock();
  state.SetItemsProcessed(static_cast<int64_t>(reserved));
}
BENCHMARK(BM_RX3_ParticleVertexReserve);

struct PlainBenchChunk {
  const void* buffer;
  u32 offset;
};

void BM_PlainBumpReserve(benchmark::State& state) {
  std::vector<u8> block(kParticleBenchSize);
  u8* base = block.data();
  u32 offset = 0;
  PlainBenchChunk chunk = {};
  u64 reserved = 0;
  for (auto _ : state) {
    for (;;) {
      if (kParticleBenchSlice > kParticleBenchSize - offset) break;
      chunk.buffer = base;
      chunk.offset = offset;
      void* out = base + offset;
      offset += kParticleBenchSlice;
      benchmark::DoNotOptimize(out);
      benchmark::DoNotOptimize(chunk);
      ++reserved;
    }
    benchmark::ClobberMemory();
    offset = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(reserved));
}
BENCHMARK(BM_PlainBumpReserve);

// The frame's runs: run r of definition d lies near x = d * 1000, tag r % 2.
struct SpriteBenchRuns {
  SpriteBenchRuns() {
    records.resize(kSpriteBenchSprites);
    for (u32 i = 0; i < kSpriteBenchSprites; ++i) {
      RX3_GpuSpriteRecord& r = records[i];
      r = {};
      const u32 run = i / kSpriteBenchRun;
      r.position[0] = static_cast<f32>((run % kSpriteBenchDefinitions) * 1000) + static_cast<f32>(i % 7);
      r.position[1] = static_cast<f32>(i % 5);
      r.lifetime = 2.0f;
    }
    for (RX3_material_GPUSprite& m : materials) m.m_SpriteLifetime = 2.0f;
  }
  std::vector<RX3_GpuSpriteRecord> records;
  RX3_material_GPUSprite materials[kSpriteBenchDefinitions];
};

void BM_RX3_SpriteBatchAddSprites(benchmark::State& state) {
  rx3bench::StartDevice();
  SpriteBenchRuns runs;
  RX3_GpuSpriteClock clock;
  RX3_SpriteBatchRegistry registry(&clock);
  for (auto _ : state) {
    clock.time += 3.0;  // last frame's sprites have died
    for (u32 run = 0; run < kSpriteBenchSprites / kSpriteBenchRun; ++run)
      benchmark::DoNotOptimize(registry.AddSprites(runs.records.data() + run * kSpriteBenchRun, kSpriteBenchRun,
                                                   &runs.materials[run % kSpriteBenchDefinitions],
                                                   (run / kSpriteBenchDefinitions) % 2));
  }
  state.counters["batches"] = static_cast<double>(registry.GetPackCount());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSpriteBenchSprites);
}
BENCHMARK(BM_RX3_SpriteBatchAddSprites);

// A plain batch: four copies of each record, its start time and count.
struct PlainSpriteBatch {
  const void* definition;
  u32 tag;
  f32 centre[3];
  f64 start;
  u32 count;
  u32 first = 0;
  std::vector<RX3_GpuSpriteRecord> records;
};

// The plain list's batching and copies. kRing writes each batch as a ring (a dead batch's
// sprites leave their slots and the next ones follow them, as in a buffer the device may
// still read), otherwise every dead batch starts again at its first slot.
template <bool kRing>
void RunPlainSpriteBatches(benchmark::State& state) {
  SpriteBenchRuns runs;
  std::vector<PlainSpriteBatch> batches;
  f64 clock = 0.0;
  constexpr u32 kCapacity = 1000;
  for (auto _ : state) {
    clock += 3.0;
    for (u32 run = 0; run < kSpriteBenchSprites / kSpriteBenchRun; ++run) {
      const RX3_GpuSpriteRecord* records = runs.records.data() + run * kSpriteBenchRun;
      const void* definition = &runs.materials[run % kSpriteBenchDefinitions];
      const u32 tag = (run / kSpriteBenchDefinitions) % 2;
      u32 placed = 0;
      while (placed < kSpriteBenchRun) {
        PlainSpriteBatch* target = nullptr;
        for (PlainSpriteBatch& b : batches) {
          if (clock - b.start > 2.0) {  // every sprite died
            if (kRing) b.first = (b.first + b.count) % kCapacity;
            b.count = 0;
            b.start = clock;
          }
          const f32* p = records[placed].position;
          const f32 dx = p[0] - b.centre[0], dy = p[1] - b.centre[1], dz = p[2] - b.centre[2];
          if (b.definition == definition && b.tag == tag && b.count < kCapacity &&
              dx * dx + dy * dy + dz * dz < 625.0f) {
            target = &b;
            break;
          }
        }
        if (!target) {
          for (PlainSpriteBatch& b : batches)
            if (!b.count) {
              target = &b;
              break;
            }
          if (!target) {
            batches.push_back({});
            target = &batches.back();
            target->records.resize(kCapacity * 4);
          }
          target->definition = definition;
          target->tag = tag;
          std::memcpy(target->centre, records[placed].position, sizeof(target->centre));
          target->start = clock;
          target->count = 0;
        }
        const u32 n = std::min(kSpriteBenchRun - placed, kCapacity - target->count);
        for (u32 i = 0; i < n; ++i) {
          const u32 slot = kRing ? (target->first + target->count + i) % kCapacity : target->count + i;
          for (u32 copy = 0; copy < 4; ++copy) target->records[slot * 4 + copy] = records[placed + i];
        }
        target->count += n;
        placed += n;
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["batches"] = static_cast<double>(batches.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSpriteBenchSprites);
}

void BM_PlainLinearSpriteBatches(benchmark::State& state) { RunPlainSpriteBatches<false>(state); }
BENCHMARK(BM_PlainLinearSpriteBatches);

void BM_PlainRingSpriteBatches(benchmark::State& state) { RunPlainSpriteBatches<true>(state); }
BENCHMARK(BM_PlainRingSpriteBatches);

}  // namespace
