// Building 1000 sprites in the 32-byte layout on one thread, beside a plain loop that writes
// the same bytes (camera-facing corners, texture corners, colour, fixed normal and tangent
// words) without orientation, rotation or copies.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/math/tables.h"

namespace {

// Times WriteSprites32 on a system whose particles, counts and camera axes are set by hand, so no
// emission or update has to run first. Each benchmark builds its own SpriteBenchPool outside the
// timed loop, and each iteration overwrites the same output buffer from the start. The pool's
// constructor fills in the generator before it calls AllocateParticles, and its destructor
// detaches what the system only borrows.
constexpr u32 kSpriteBenchCount = 1000;

struct SpriteBenchPool {
  SpriteBenchPool() {
    mth::InitTables();
    generator.SetPhaseCount(1, true);
    generator.phases[0].lifeMin = generator.phases[0].lifeMax = 10.0f;
    generator.emissionMode = 0;
    generator.burstSize = kSpriteBenchCount;
    generator.burstCount = 1;
    system.generator = &generator;
    system.AllocateParticles();
    for (u32 i = 0; i < kSpriteBenchCount; ++i) {
      RX3_Particle& p = *system.ParticleAt(i);
      std::memset(static_cast<void*>(&p), 0, sizeof(p));
      // 37, 11 and 5 share no factor, so a position would repeat only after 37 * 11 * 5 = 2035
      // particles; the 1000 here all differ.
      p.position = {static_cast<f32>(i % 37), static_cast<f32>(i % 11), static_cast<f32>(i % 5)};
      p.current.size[0] = p.current.size[1] = 1.0f + 0.001f * static_cast<f32>(i);
      p.current.colour = 0xFF804020u;
      p.current.u1 = p.current.v1 = 1.0f;
      p.angle0 = 0.3f;
      p.age = 0.5f;
      // One over the phase life of 10 set on the generator above; change the two together.
      p.inversePhaseLife = 0.1f;
    }
    system.highWater = system.liveCount = kSpriteBenchCount;
    system.vertexCount = 4 * kSpriteBenchCount;
    liveCounts[0] = kSpriteBenchCount;
    system.phaseLiveCounts = liveCounts;
    system.phaseLiveCountLength = 1;
    system.phaseBase = bases;
    system.cameraAxes[0] = {1.0f, 0.0f, 0.0f};
    system.cameraAxes[1] = {0.0f, 1.0f, 0.0f};
    system.cameraAxes[2] = {0.0f, 0.0f, 1.0f};
    system.spriteFrameTime = 1.0f / 60.0f;
  }
  ~SpriteBenchPool() {
    // The arrays and the generator are members of this pool, so the system's pointers to them are
    // cleared before the member destructors run.
    system.phaseLiveCounts = nullptr;
    system.phaseBase = nullptr;
    system.generator = nullptr;
  }
  u16 liveCounts[1] = {};
  s32 bases[2] = {};
  RX3_ParticleGenerator generator;
  RX3_ParticleSystem system;
  std::vector<u8> out = std::vector<u8>(kSpriteBenchCount * 4 * 32);
};

void BM_RX3ParticleSprites32(benchmark::State& state) {
  SpriteBenchPool pool;
  for (auto _ : state) {
    pool.system.WriteSprites32(pool.out.data(), pool.system.particles);
    benchmark::DoNotOptimize(pool.out.data());
  }
}
BENCHMARK(BM_RX3ParticleSprites32);

void BM_RX3ParticleSpritesPlainLoop(benchmark::State& state) {
  SpriteBenchPool pool;
  const mth::Vector3 right = pool.system.cameraAxes[0];
  const mth::Vector3 up = pool.system.cameraAxes[1];
  for (auto _ : state) {
    u8* out = pool.out.data();
    for (u32 i = 0; i < kSpriteBenchCount; ++i) {
      const RX3_Particle& p = *pool.system.ParticleAt(i);
      const mth::Vector3 x = right * p.current.size[0];
      const mth::Vector3 y = up * p.current.size[1];
      // Sizes act as half extents: particle 0, at the origin with size 1, gets (-1, 1, 0), (-1,
      // -1, 0), (1, -1, 0) and (1, 1, 0).
      const mth::Vector3 corners[4] = {p.position - x + y, p.position - x - y, p.position + x - y,
                                       p.position + x + y};
      const f32 uv[4][2] = {{p.current.u0, p.current.v1},
                            {p.current.u0, p.current.v0},
                            {p.current.u1, p.current.v0},
                            {p.current.u1, p.current.v1}};
      for (u32 c = 0; c < 4; ++c) {
        // Five floats (20 bytes) and three words (12 bytes) make one 32-byte vertex, so 1000
        // sprites fill the 128,000 bytes of the buffer exactly.
        const f32 f[5] = {corners[c].x, corners[c].y, corners[c].z, uv[c][0], uv[c][1]};
        const u32 w[3] = {p.current.colour, 0x00FF8080u, 0xFF8080FFu};
        std::memcpy(out, f, sizeof(f));
        std::memcpy(out + sizeof(f), w, sizeof(w));
        out += 32;
      }
    }
    benchmark::DoNotOptimize(pool.out.data());
  }
}
BENCHMARK(BM_RX3ParticleSpritesPlainLoop);

}  // namespace
