// The particle update of 1000 sprite particles with four phase curves, and the particle depth
// sort of 60 and 1000 records beside std::stable_sort over the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/math/tables.h"

namespace {

RX3_BakedCurve ParticleUpdateBenchCurve(f32 value) {
  RX3_BakedCurve c{};
  for (u32 i = 0; i < 9; ++i) c.samples[i] = value * (1.0f + 0.1f * static_cast<f32>(std::min(i, 7u)));
  c.wrapSign = -1.0f;
  c.sampleSpan = 7.0f;
  c.scale = 1.0f;
  return c;
}

void BM_RX3ParticleUpdate(benchmark::State& state) {
  mth::InitTables();
  RX3_ParticleGenerator generator;
  generator.SetPhaseCount(1, true);
  RX3_ParticlePhase& ph = generator.phases[0];
  // The life is huge and the step passed to Update tiny, so that the population stays at 1000
  // however many iterations run. Near 1e9 neighbouring f32 values are 64 apart, so subtracting
  // 1e-6 would leave the number as it was.
  ph.lifeMin = ph.lifeMax = 1e9f;
  ph.flags = 0x04;
  // The phase keeps the addresses of these locals, so the array has to stay in place for as long
  // as Update runs.
  RX3_BakedCurve curves[4] = {ParticleUpdateBenchCurve(1.0f), ParticleUpdateBenchCurve(0.5f),
                              ParticleUpdateBenchCurve(2.0f), ParticleUpdateBenchCurve(1.0f)};
  ph.baked[1] = &curves[0];   // size blend
  ph.baked[3] = &curves[1];   // colour keys
  ph.baked[8] = &curves[2];   // velocity scale
  ph.baked[12] = &curves[3];  // acceleration scale
  generator.directionMode = 2;
  generator.nbPerSec = 1000.0f;
  RX3_ParticleSystem system;
  system.generator = &generator;
  system.AllocateParticles();
  for (u32 i = 0; i < 1000; ++i) {
    RX3_Particle* p = system.AllocateParticle();
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    p->remainingPhaseTime = 1e9f;
    p->inversePhaseLife = 1e-9f;
    p->velocity = {1.0f, 0.5f, 0.25f};
    p->acceleration = {0.0f, 0.0f, -9.8f};
    p->start.size[0] = p->start.size[1] = 1.0f;
  }
  for (auto _ : state) {
    system.Update({0.0f, 0.0f, 0.0f}, 1e-6f);
    benchmark::DoNotOptimize(system.particles);
  }
  system.generator = nullptr;
}
BENCHMARK(BM_RX3ParticleUpdate);

std::vector<RX3_Particle> ParticleSortBenchRecords(u32 n) {
  // The fixed seed gives both sort benchmarks the same keys for the same n.
  std::mt19937 random(5);
  std::uniform_real_distribution<f32> key(0.0f, 4000.0f);
  std::vector<RX3_Particle> records(n);
  for (RX3_Particle& r : records) {
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.sortKey = key(random);
  }
  return records;
}

void BM_RX3ParticleDepthSort(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const std::vector<RX3_Particle> source = ParticleSortBenchRecords(n);
  std::vector<RX3_Particle> a(n), b(n);
  for (auto _ : state) {
    // Sorting overwrites the records, so each iteration starts by copying the unsorted ones back;
    // the reference pays for the same copy.
    std::memcpy(static_cast<void*>(a.data()), source.data(), n * sizeof(RX3_Particle));
    if (n < RX3_ParticleSystem::kRadixSortThreshold) {
      SortParticlesSmall(a.data(), b.data(), n);
    } else {
      // Each pass reads the array the previous one wrote, so the order and the swapped arguments
      // matter. Four passes, an even number, leave the result in a.
      SortParticlesRadixPass(n, a.data(), b.data(), 0);
      SortParticlesRadixPass(n, b.data(), a.data(), 1);
      SortParticlesRadixPass(n, a.data(), b.data(), 2);
      SortParticlesRadixPass(n, b.data(), a.data(), 3);
    }
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_RX3ParticleDepthSort)->Arg(59)->Arg(60)->Arg(1000);

void BM_RX3ParticleDepthSortStd(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const std::vector<RX3_Particle> source = ParticleSortBenchRecords(n);
  std::vector<RX3_Particle> a(n);
  for (auto _ : state) {
    std::memcpy(static_cast<void*>(a.data()), source.data(), n * sizeof(RX3_Particle));
    std::stable_sort(a.begin(), a.end(),
                     [](const RX3_Particle& x, const RX3_Particle& y) { return x.sortKey > y.sortKey; });
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_RX3ParticleDepthSortStd)->Arg(59)->Arg(60)->Arg(1000);

}  // namespace
