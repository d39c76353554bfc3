#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/tests/rx3_particletestsupport.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/tables.h"

namespace {

using rx3particletest::ExpectNear;

// The ramp 0, 10, ..., 70 over [0, 1].
RX3_BakedCurve UpdateTestRamp(f32 wrap) {
  RX3_BakedCurve c = rx3particletest::ConstantCurve(0.0f);
  for (u32 i = 0; i < 8; ++i) c.samples[i] = 10.0f * static_cast<f32>(i);
  c.samples[8] = 70.0f;
  c.wrapSign = wrap;
  return c;
}

// A generator of `phases` phases with fixed lives and a system whose pool holds one burst
// particle emitted at the origin; the random sources start from known states.
struct UpdateFixture {
  explicit UpdateFixture(u32 phases = 2, f32 life = 100.0f) {
    mth::InitTables();
    mth::QuickRandom::state = 42;
    mth::QuickRandom::cursor = 0;
    generator.SetPhaseCount(phases, true);
    for (u32 i = 0; i < phases; ++i) generator.phases[i].lifeMin = generator.phases[i].lifeMax = life;
    generator.emissionMode = 0;
    generator.burstSize = 1;
    generator.burstCount = 1;
    generator.directionMode = 2;
    generator.speedMin = generator.speedMax = 0.0f;
    system.generator = &generator;
    system.phaseLiveCounts = liveCounts;
    system.phaseLiveCountLength = phases;
    generator.nbPerSec = 10.0f;
    system.AllocateParticles();
    generator.emissionMode = 0;
    system.Emit(nullptr, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f);
  }
  ~UpdateFixture() {
    system.generator = nullptr;
    system.phaseLiveCounts = nullptr;
  }
  RX3_Particle& P(u32 slot = 0) { return *system.ParticleAt(slot); }
  void Step(f32 dt) { system.Update(system.ownerTransform.position, dt); }
  u16 liveCounts[8] = {};
  RX3_ParticleGenerator generator;
  RX3_ParticleSystem system;
};

TEST(RX3ParticleUpdate, BakedLookup) {
  const RX3_BakedCurve clamp = UpdateTestRamp(-1.0f);
  EXPECT_FLOAT_EQ(clamp.Lookup(0.5f), 35.0f);
  EXPECT_FLOAT_EQ(clamp.Lookup(2.0f), 70.0f);  // cut at 1
  EXPECT_FLOAT_EQ(clamp.Lookup(-3.0f), 0.0f);  // before the start reads the start
  const RX3_BakedCurve wrap = UpdateTestRamp(1.0f);
  EXPECT_FLOAT_EQ(wrap.Lookup(0.25f), 17.5f);
  EXPECT_FLOAT_EQ(wrap.Lookup(1.5f), 0.0f);  // cut at 1, then its fraction
  RX3_BakedCurve shifted = UpdateTestRamp(-1.0f);
  shifted.scale = 0.5f;
  shifted.offset = -0.5f;  // the range [1, 3]
  EXPECT_FLOAT_EQ(shifted.Lookup(2.0f), 35.0f);
  EXPECT_FLOAT_EQ(shifted.Lookup(0.0f), 0.0f);
}

TEST(RX3ParticleUpdate, PhasesEndWithinOneUpdate) {
  UpdateFixture f(3, 0.1f);
  f.generator.phases[1].lifeMin = f.generator.phases[1].lifeMax = 0.2f;
  f.generator.phases[2].lifeMin = f.generator.phases[2].lifeMax = 0.3f;
  ASSERT_EQ(f.system.liveCount, 1u);
  const u32 endColour = f.P().end.colour;
  f.Step(0.15f);
  EXPECT_EQ(f.P().phase, 1);
  EXPECT_NEAR(f.P().remainingPhaseTime, 0.05f, 1e-6f);  // the next phase starts with its full life
  EXPECT_NEAR(f.P().phaseAge, 0.15f, 1e-6f);
  EXPECT_EQ(f.P().start.colour, endColour);  // from the previous end state
  EXPECT_EQ(f.system.phaseLiveCounts[1], 1u);
  EXPECT_EQ(f.system.phaseLiveCounts[0], 0u);
  f.Step(0.25f);  // 0.05 left in phase 1, then phase 2 of 0.3
  EXPECT_EQ(f.P().phase, 2);
  f.Step(0.31f);
  EXPECT_EQ(f.system.liveCount, 0u);

  UpdateFixture g(3, 0.1f);
  g.Step(1.0f);  // above all three lives: dead in one update
  EXPECT_EQ(g.system.liveCount, 0u);
  g.system.highWater = 3;  // stale slots with no live particle
  g.Step(0.01f);
  EXPECT_EQ(g.system.highWater, 0u);
  EXPECT_EQ(g.system.freeHead, -1);
}

TEST(RX3ParticleUpdate, WithoutSimulateNothingChanges) {
  UpdateFixture f;
  f.P().velocity = {1.0f, 0.0f, 0.0f};
  f.system.flags &= ~RX3_ParticleSystem::kFlagUpdated;
  const RX3_Particle before = f.P();
  f.Step(0.5f);
  EXPECT_EQ(std::memcmp(&before, &f.P(), sizeof(RX3_Particle)), 0);
}

TEST(RX3ParticleUpdate, Motion) {
  UpdateFixture f;
  f.system.sizeScale = 2.0f;
  RX3_Particle& p = f.P();
  p.position = {0.0f, 0.0f, 0.0f};
  p.velocity = {1.0f, 0.0f, 0.0f};
  p.acceleration = {0.0f, 0.0f, -10.0f};
  f.Step(0.5f);
  ExpectNear(p.velocity, 1.0f, 0.0f, -5.0f);
  ExpectNear(p.position, 1.0f, 0.0f, -5.0f);  // velocity x size scale x dt
  ExpectNear(p.direction, 1.0f / std::sqrt(26.0f), 0.0f, -5.0f / std::sqrt(26.0f));

  // The velocity-scale curve scales the step; a 90-degree turn about world X (frame mode 0).
  RX3_BakedCurve two = rx3particletest::ConstantCurve(2.0f);
  RX3_BakedCurve quarter = rx3particletest::ConstantCurve(90.0f);
  f.generator.phases[0].baked[8] = &two;
  f.generator.phases[0].baked[9] = &quarter;
  f.system.sizeScale = 1.0f;
  p.position = {0.0f, 0.0f, 0.0f};
  p.velocity = {0.0f, 1.0f, 0.0f};
  p.acceleration = {0.0f, 0.0f, 0.0f};
  f.Step(0.5f);
  ExpectNear(p.position, 0.0f, 0.0f, -1.0f, 2e-3f);  // the landed rotation turns Y towards -Z about X
  ExpectNear(p.velocity, 0.0f, 1.0f, 0.0f);  // the stored velocity is not turned
  f.generator.phases[0].baked[8] = f.generator.phases[0].baked[9] = nullptr;

  // Orbit: the step uses velocity + pending before the fall term changes the velocity.
  f.generator.directionMode = 14;
  f.generator.values88[2] = 2.0f;  // fall centre
  f.generator.values88[3] = 0.0f;  // fall spread
  p.position = {0.0f, 0.0f, 0.0f};
  p.velocity = {1.0f, 0.0f, 0.0f};
  p.pendingVelocity = {0.0f, 1.0f, 0.0f};
  f.Step(0.5f);
  ExpectNear(p.position, 0.5f, 0.5f, 0.0f);
  ExpectNear(p.velocity, 1.0f, 0.0f, -1.0f);
  ExpectNear(p.pendingVelocity, 0.0f, 0.0f, 0.0f);
}

TEST(RX3ParticleUpdate, ProgressWithLifeMaximum) {
  UpdateFixture f(1, 4.0f);
  f.P().phaseAge = 1.0f;
  f.P().inversePhaseLife = 0.5f;
  EXPECT_FLOAT_EQ(f.system.PhaseProgress(&f.P()), 0.5f);
  f.generator.phases[0].flags |= 0x40;
  EXPECT_FLOAT_EQ(f.system.PhaseProgress(&f.P()), 0.25f);
}

TEST(RX3ParticleUpdate, FollowingTheSystem) {
  struct Case {
    u32 parFlags;
    bool newParticle;
    mth::Vector3 expected;
  };
  // The system moves by (5, 0, 0); the particle stands at (1, 2, 3) with no motion.
  const Case cases[] = {
      {0x0, false, {1.0f, 2.0f, 3.0f}},
      {0x40 | 0x1000, false, {6.0f, 2.0f, 3.0f}},
      {0x1000, false, {6.0f, 2.0f, 3.0f}},
      {0x40 | 0x1000, true, {1.0f, 2.0f, 3.0f}},
  };
  for (const Case& c : cases) {
    UpdateFixture f;
    f.generator.parFlags = c.parFlags;
    f.P().position = {1.0f, 2.0f, 3.0f};
    f.P().velocity = f.P().acceleration = {0.0f, 0.0f, 0.0f};
    f.Step(0.01f);  // takes the previous transforms
    f.Step(0.01f);  // not moved
    ExpectNear(f.P().position, 1.0f, 2.0f, 3.0f);
    f.system.ownerTransform.position = f.system.systemTransform.position = {5.0f, 0.0f, 0.0f};
    if (c.newParticle) f.P().link |= RX3_Particle::kNewFlag;
    f.Step(0.01f);
    ExpectNear(f.P().position, c.expected.x, c.expected.y, c.expected.z);
  }

  // A rotation of the system carries the particle about its origin.
  UpdateFixture f;
  f.generator.parFlags = 0x40 | 0x1000;
  f.P().position = {1.0f, 0.0f, 0.0f};
  f.P().velocity = {2.0f, 0.0f, 0.0f};
  f.P().acceleration = {0.0f, 0.0f, 0.0f};
  f.Step(0.0f);
  mth::Matrix44 r;
  r.SetIdentity();
  r.m[0][0] = 0.0f, r.m[0][1] = 1.0f, r.m[1][0] = -1.0f, r.m[1][1] = 0.0f;
  f.system.systemTransform.world = f.system.systemTransform.rotation = r;
  f.Step(0.0f);
  ExpectNear(f.P().position, 0.0f, 1.0f, 0.0f);
  ExpectNear(f.P().velocity, 0.0f, 2.0f, 0.0f);
}

TEST(RX3ParticleUpdate, ColourKeysAndSizeBlend) {
  UpdateFixture f(1, 2.0f);
  RX3_BakedCurve key = rx3particletest::ConstantCurve(2.5f);
  f.generator.phases[0].baked[3] = &key;
  f.generator.phases[0].flags = 0x04;  // size towards 0 in the last phase
  RX3_Particle& p = f.P();
  for (u32 i = 0; i < 8; ++i) p.colourKeys[i] = 0x80000000u | (i * 20u) << 16 | (i * 10u);
  p.current.colour = 0x40000000u;
  p.start.size[0] = 4.0f;
  p.start.size[1] = 2.0f;
  f.Step(1.0f);  // halfway
  EXPECT_EQ(p.current.colour, 0x40000000u | 50u << 16 | 25u);
  EXPECT_FLOAT_EQ(p.current.size[0], 2.0f);
  EXPECT_FLOAT_EQ(p.current.size[1], 1.0f);
}

TEST(RX3ParticleUpdate, TextureSheetFrames) {
  UpdateFixture f(1, 100.0f);
  f.generator.renderFamily = 4;
  f.generator.words102[0] = 1;
  f.generator.value104 = 60.0f;
  f.generator.shorts105[0] = f.generator.shorts105[1] = 4;
  f.generator.word101 = 3;
  RX3_Particle& p = f.P();
  p.age = 5.5f;
  f.system.UpdateFrameAnimation(&p);  // frame (3 + 5) mod 16 = 8: column 0, row 2
  EXPECT_FLOAT_EQ(p.current.u0, 0.0f);
  EXPECT_FLOAT_EQ(p.current.u1, 0.25f);
  EXPECT_FLOAT_EQ(p.current.v0, 0.25f);
  EXPECT_FLOAT_EQ(p.current.v1, 0.5f);
  p.age = 14.2f;  // (3 + 14) mod 16 = 1
  f.system.UpdateFrameAnimation(&p);
  EXPECT_FLOAT_EQ(p.current.u0, 0.25f);

  // Ping-pong runs back after n - 1 frames; with one frame it shows frame 0.
  f.generator.bytes103[1] = 1;
  f.generator.word101 = 0;
  p.age = 17.0f;  // f = 17: 17 div 15 odd, frame 16 - 2 - 1 = 13: column 1, row 3
  f.system.UpdateFrameAnimation(&p);
  EXPECT_FLOAT_EQ(p.current.u0, 0.25f);
  EXPECT_FLOAT_EQ(p.current.v1, 0.25f);
  f.generator.shorts105[0] = f.generator.shorts105[1] = 1;
  f.system.UpdateFrameAnimation(&p);
  EXPECT_FLOAT_EQ(p.current.u0, 0.0f);
  EXPECT_FLOAT_EQ(p.current.u1, 1.0f);
  f.generator.shorts105[0] = 0;  // a sheet of 0 frames counts as 1
  f.system.UpdateFrameAnimation(&p);
  EXPECT_FLOAT_EQ(p.current.u1, 1.0f);

  // Once holds its last UV past the end.
  f.generator.shorts105[0] = f.generator.shorts105[1] = 2;
  f.generator.bytes103[1] = 2;
  p.age = 3.0f;
  f.system.UpdateFrameAnimation(&p);
  const RX3_ParticleState held = p.current;
  p.age = 9.0f;
  f.system.UpdateFrameAnimation(&p);
  EXPECT_EQ(std::memcmp(&held, &p.current, sizeof(held)), 0);
}

TEST(RX3ParticleUpdate, UvOrientations) {
  // Frame 6 of a 4 x 2 sheet: a = 0.5, b = 0.75, e = 0.5, h = 1.
  struct Case {
    u8 orientation;
    f32 u0, u1, v0, v1;
  };
  const Case cases[] = {
      {0, 0.5f, 0.75f, 0.0f, 0.5f}, {1, 0.0f, 0.5f, 0.25f, 0.5f}, {2, 0.5f, 1.0f, 0.5f, 0.75f},
      {3, 0.25f, 0.5f, 0.5f, 1.0f}, {4, 0.5f, 0.75f, 0.5f, 1.0f}, {5, 0.25f, 0.5f, 0.0f, 0.5f},
      {6, 9.0f, 9.0f, 9.0f, 9.0f},
  };
  for (const Case& c : cases) {
    UpdateFixture f(1, 100.0f);
    f.generator.renderFamily = 4;
    f.generator.words102[0] = 1;
    f.generator.value104 = 60.0f;
    f.generator.shorts105[0] = 4;
    f.generator.shorts105[1] = 2;
    f.generator.word101 = 6;
    f.generator.bytes103[0] = c.orientation;
    RX3_Particle& p = f.P();
    p.current.u0 = p.current.u1 = p.current.v0 = p.current.v1 = 9.0f;
    p.age = 0.0f;
    f.system.UpdateFrameAnimation(&p);
    EXPECT_FLOAT_EQ(p.current.u0, c.u0) << int(c.orientation);
    EXPECT_FLOAT_EQ(p.current.u1, c.u1) << int(c.orientation);
    EXPECT_FLOAT_EQ(p.current.v0, c.v0) << int(c.orientation);
    EXPECT_FLOAT_EQ(p.current.v1, c.v1) << int(c.orientation);
  }
}

TEST(RX3ParticleUpdate, UvTilesKeepTheirFlips) {
  UpdateFixture f(1, 2.0f);
  u16* sh = f.generator.phases[0].shorts;
  sh[0] = 1;  // tile animation
  sh[1] = 4, sh[2] = 2, sh[3] = 0, sh[4] = 0, sh[5] = 3, sh[6] = 1;  // all 8 tiles
  f.generator.value104 = 0.0f;  // once a phase
  RX3_Particle& p = f.P();
  p.current.u0 = 1.0f, p.current.u1 = 0.0f;  // flipped in U at phase start
  p.current.v0 = 0.0f, p.current.v1 = 1.0f;
  f.Step(1.3f);  // g = 0.65: frame trunc(8 x 0.65) = 5, column 1, row 1
  EXPECT_FLOAT_EQ(p.current.u0, 0.5f);
  EXPECT_FLOAT_EQ(p.current.u1, 0.25f);
  EXPECT_FLOAT_EQ(p.current.v0, 0.0f);
  EXPECT_FLOAT_EQ(p.current.v1, 0.5f);
}

TEST(RX3ParticleUpdateStartUp, RendererInstallsUpdate) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  ASSERT_NE(ops.updateParticles, nullptr);
  {
    UpdateFixture f;
    f.P().velocity = {2.0f, 0.0f, 0.0f};
    f.P().acceleration = {0.0f, 0.0f, 0.0f};
    f.P().position = {0.0f, 0.0f, 0.0f};
    ops.updateParticles(&f.system, 0.5f);
    ExpectNear(f.P().position, 1.0f, 0.0f, 0.0f);
  }
  rx3test::StopRenderer();
}

}  // namespace

namespace {

// The depth sort over n used slots: distinct keys come out farthest first under both sorts,
// equal keys keep pool order, free slots are copied with their old key.
TEST(RX3ParticleDepthSort, FarthestFirstUnderBothSorts) {
  for (u32 n : {59u, 60u, 200u}) {
    UpdateFixture f(1, 100.0f);
    f.generator.parFlags |= 0x2000;
    f.generator.nbPerSec = 300.0f;
    f.generator.emissionMode = 1;
    f.system.AllocateParticles();
    ASSERT_NE(f.system.sortedParticles, nullptr);
    for (u32 i = 0; i < n; ++i) {
      RX3_Particle& p = f.P(i);
      p.phase = i == 7 ? -1 : 0;
      p.sortKey = static_cast<f32>((i * 37u) % n);  // distinct
      p.angle0 = static_cast<f32>(i);
    }
    f.system.highWater = n;
    f.system.SortParticles();
    const RX3_Particle* sorted = reinterpret_cast<const RX3_Particle*>(f.system.sortedParticles);
    for (u32 i = 0; i < n; ++i) EXPECT_FLOAT_EQ(sorted[i].sortKey, static_cast<f32>(n - 1 - i)) << n;
    u32 freeCopies = 0;
    for (u32 i = 0; i < n; ++i) freeCopies += sorted[i].phase == -1;
    EXPECT_EQ(freeCopies, 1u);

    // Equal keys in pool order.
    for (u32 i = 0; i < n; ++i) f.P(i).sortKey = static_cast<f32>(i % 3);
    f.system.SortParticles();
    for (u32 i = 1; i < n; ++i) {
      EXPECT_GE(sorted[i - 1].sortKey, sorted[i].sortKey);
      if (sorted[i - 1].sortKey == sorted[i].sortKey) {
        EXPECT_LT(sorted[i - 1].angle0, sorted[i].angle0);
      }
    }
  }
}

TEST(RX3ParticleDepthSort, UpdateSortsOrFreesTheBuffers) {
  UpdateFixture f(1, 100.0f);
  f.generator.parFlags |= 0x2000;
  f.system.AllocateParticles();
  ASSERT_NE(f.system.sortKeys, nullptr);
  f.system.highWater = f.system.liveCount = 1;  // the emitted particle, kept by the new pool
  f.P().phase = 0;
  f.P().position = {3.0f, 4.0f, 0.0f};
  f.P().velocity = f.P().acceleration = {0.0f, 0.0f, 0.0f};
  f.Step(0.01f);  // no view: distances from the system's origin
  EXPECT_FLOAT_EQ(f.P().sortKey, 25.0f);
  f.generator.parFlags &= ~0x2000u;
  f.Step(0.01f);
  EXPECT_EQ(f.system.sortKeys, nullptr);
  EXPECT_EQ(f.system.sortedParticles, nullptr);
}

TEST(RX3ParticleUpdate, TrailRingEntriesMoveThenStop) {
  UpdateFixture f(1, 100.0f);
  f.generator.trailNumOlds = 4;
  f.generator.parFlags = 0x1000;
  RX3_ParticleTrailPoint ring[4] = {};
  ring[1].position = {1.0f, 0.0f, 0.0f}, ring[1].velocity = {2.0f, 0.0f, 0.0f};
  ring[2].position = {0.0f, 1.0f, 0.0f}, ring[2].velocity = {0.0f, 2.0f, 0.0f};
  ring[3].velocity = {5.0f, 0.0f, 0.0f};  // the tail: left as it is
  RX3_ParticleTrailRecord trail{};
  trail.head = 1;
  trail.tail = 3;
  trail.ring = ring;
  f.system.UpdateTrail(&f.P(), &trail, 0.5f, {0.0f, 0.0f, 10.0f});
  ExpectNear(ring[1].position, 2.0f, 0.0f, 10.0f);
  ExpectNear(ring[1].velocity, 0.0f, 0.0f, 0.0f);
  ExpectNear(ring[2].position, 0.0f, 2.0f, 10.0f);
  ExpectNear(ring[0].position, 0.0f, 0.0f, 0.0f);  // past the tail: untouched
  ExpectNear(ring[3].position, 0.0f, 0.0f, 0.0f);
}

}  // namespace
