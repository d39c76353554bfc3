#include <gtest/gtest.h>

#include <cmath>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/tests/rx3_particletestsupport.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"

namespace {

using rx3particletest::ExpectNear;

constexpr f32 kPathsDegrees = 0.017453292f;

// `phases` phases of `life` seconds, a system of `count` burst particles at rest at the
// origin; render family and trail mode chosen before the pool is made.
struct PathsFixture {
  explicit PathsFixture(u32 phases = 1, f32 life = 100.0f, u16 count = 1, u32 family = 0, u32 trailMode = 0) {
    mth::InitTables();
    mth::QuickRandom::state = 42;
    mth::QuickRandom::cursor = 0;
    generator.SetPhaseCount(phases, true);
    for (u32 i = 0; i < phases; ++i) generator.phases[i].lifeMin = generator.phases[i].lifeMax = life;
    generator.emissionMode = 0;
    generator.burstSize = count;
    generator.burstCount = 1;
    generator.directionMode = 2;
    generator.speedMin = generator.speedMax = 0.0f;
    generator.renderFamily = family;
    generator.trailMode = trailMode;
    system.generator = &generator;
    system.AllocateParticles();
    system.Emit(nullptr, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f);
    for (u32 i = 0; i < system.highWater; ++i) {
      RX3_Particle& p = P(i);
      p.position = p.velocity = p.acceleration = p.spin = {0.0f, 0.0f, 0.0f};
    }
  }
  ~PathsFixture() { system.generator = nullptr; }
  RX3_Particle& P(u32 slot = 0) { return *system.ParticleAt(slot); }
  void Step(f32 dt) { system.Update(system.ownerTransform.position, dt); }
  RX3_ParticleGenerator generator;
  RX3_ParticleSystem system;
};

// A quarter turn about Z as a transform's matrices.
void PathsQuarterTurn(ObjectTransform& t, f32 sign = 1.0f) {
  mth::Matrix44 r;
  r.SetIdentity();
  r.m[0][0] = 0.0f, r.m[0][1] = sign, r.m[1][0] = -sign, r.m[1][1] = 0.0f;
  t.world = t.rotation = r;
}

TEST(RX3ParticleUpdatePaths, AxisFrameModes) {
  PathsFixture f;
  mth::Vector3 a1, a2, a3;
  PathsQuarterTurn(f.system.systemTransform);
  // Mode 1: the system's rows.
  f.system.GetAxisFrame(a1, a2, a3, {0.0f, 0.0f, 0.0f}, 1);
  ExpectNear(a1, {0.0f, 1.0f, 0.0f});
  ExpectNear(a2, {-1.0f, 0.0f, 0.0f});
  ExpectNear(a3, {0.0f, 0.0f, 1.0f});
  // Mode 2: from the origin out to the particle, then across the system's Z row.
  f.system.GetAxisFrame(a1, a2, a3, {0.0f, 3.0f, 0.0f}, 2);
  ExpectNear(a1, {0.0f, 1.0f, 0.0f});
  ExpectNear(a2, mth::Cross(a1, {0.0f, 0.0f, 1.0f}));
  ExpectNear(a3, mth::Cross(a1, a2));
  f.system.GetAxisFrame(a1, a2, a3, {0.0f, 0.0f, 0.0f}, 2);  // at the origin: world axes
  ExpectNear(a1, {1.0f, 0.0f, 0.0f});
  // Mode 3 without a renderer: world axes.
  f.system.GetAxisFrame(a1, a2, a3, {0.0f, 3.0f, 0.0f}, 3);
  ExpectNear(a1, {1.0f, 0.0f, 0.0f});
  ExpectNear(a3, {0.0f, 0.0f, 1.0f});

  // Mode 3 with the renderer: the nearest view's rows.
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_View* view = RX3_Renderer::Get()->FindNearestView({0.0f, 3.0f, 0.0f});
  ASSERT_NE(view, nullptr);
  f.system.GetAxisFrame(a1, a2, a3, {0.0f, 3.0f, 0.0f}, 3);
  ExpectNear(a1, view->GetMatrix().GetRow(0));
  ExpectNear(a2, view->GetMatrix().GetRow(1));
  ExpectNear(a3, view->GetMatrix().GetRow(2));
  rx3test::StopRenderer();
}

TEST(RX3ParticleUpdatePaths, AccelerationTurnAndSpinCurves) {
  PathsFixture f;
  RX3_ParticlePhase& ph = f.generator.phases[0];
  RX3_BakedCurve quarter = rx3particletest::ConstantCurve(90.0f);
  ph.baked[13] = &quarter;  // a quarter turn about the frame's first axis
  ph.shorts[9] = 1;         // acceleration frame: the system's rows
  PathsQuarterTurn(f.system.systemTransform);
  RX3_Particle& p = f.P();
  p.acceleration = {0.0f, 0.0f, 2.0f};
  const mth::Vector3 dv = f.system.IntegrateAcceleration(&p, p.acceleration, 0.5f);
  mth::Vector3 expected;
  mth::VectorRotateAboutAxisFast(expected, {0.0f, 0.0f, 1.0f}, 90.0f * kPathsDegrees, {0.0f, 1.0f, 0.0f});
  ExpectNear(dv, expected * 1.0f, 2e-3f);
  EXPECT_GT(std::fabs(dv.x), 0.9f);  // turned about the system's first row (world Y), not world X
  RX3_BakedCurve half = rx3particletest::ConstantCurve(0.5f);
  ph.baked[12] = &half;  // the acceleration scale
  ExpectNear(f.system.IntegrateAcceleration(&p, p.acceleration, 0.5f), expected * 0.5f, 2e-3f);
  ph.baked[12] = ph.baked[13] = nullptr;

  // Spin: scale and offset curves on spin 0; spins 1 and 2 run plainly.
  RX3_BakedCurve two = rx3particletest::ConstantCurve(2.0f);
  RX3_BakedCurve three = rx3particletest::ConstantCurve(3.0f);
  ph.baked[16] = &two;
  ph.baked[17] = &three;
  p.acceleration = {0.0f, 0.0f, 0.0f};
  p.spin = {1.0f, 4.0f, -2.0f};
  p.angle0 = p.angle1 = p.angle2 = 0.0f;
  f.Step(0.5f);
  EXPECT_FLOAT_EQ(p.angle0, (1.0f * 2.0f + 3.0f) * 0.5f);
  EXPECT_FLOAT_EQ(p.angle1, 2.0f);
  EXPECT_FLOAT_EQ(p.angle2, -1.0f);
}

TEST(RX3ParticleUpdatePaths, PhaseColourAndAlphaBlends) {
  struct Case {
    u16 flags;
    bool lastPhase;
    bool curve;  // a blend curve of 0.25 instead of the progress (0.5)
    u32 expected;
  };
  // start 0x20406080 to end 0xA0C0E000 (or 0 in the last phase), current alpha 0x11.
  const Case cases[] = {
      {0x01, false, false, 0x1180A040u},  // RGB half way, alpha left
      {0x02, false, false, 0x60000000u},  // alpha half way, RGB from the current colour (0)
      {0x03, false, true, 0x40608060u},   // both a quarter of the way
      {0x03, true, false, 0x10203040u},   // the last phase blends towards 0
  };
  for (const Case& c : cases) {
    PathsFixture f(c.lastPhase ? 1 : 2, 2.0f);
    RX3_ParticlePhase& ph = f.generator.phases[0];
    ph.flags = c.flags;
    RX3_BakedCurve quarter = rx3particletest::ConstantCurve(0.25f);
    if (c.curve) ph.baked[0] = ph.baked[2] = &quarter;
    RX3_Particle& p = f.P();
    p.start.colour = 0x20406080u;
    p.end.colour = 0xA0C0E000u;
    p.current.colour = 0x11000000u;
    f.Step(1.0f);
    const u32 got = p.current.colour;
    // The packed blend works on halved channels: within 2 of the exact value.
    for (u32 shift = 0; shift < 32; shift += 8) {
      const int a = static_cast<int>((got >> shift) & 0xFF);
      const int b = static_cast<int>((c.expected >> shift) & 0xFF);
      EXPECT_NEAR(a, b, 2) << std::hex << c.flags << " " << c.lastPhase << " " << shift;
    }
  }
}

TEST(RX3ParticleUpdatePaths, RotationDeltaWithAndWithoutTheFullTransform) {
  // The offset turns a quarter about Z, the system a half: with flag 0x100 the particle
  // follows the system's turn, without it the offset's.
  for (bool full : {true, false}) {
    PathsFixture f;
    f.generator.parFlags = 0x40;
    if (!full) f.system.flags &= ~RX3_ParticleSystem::kFlagFullTransform;
    RX3_Particle& p = f.P();
    p.position = {1.0f, 0.0f, 0.0f};
    f.Step(0.0f);  // takes the previous transforms
    PathsQuarterTurn(f.system.offsetTransform);
    mth::Matrix44 half;
    half.SetIdentity();
    half.m[0][0] = half.m[1][1] = -1.0f;
    f.system.systemTransform.world = f.system.systemTransform.rotation = half;
    f.Step(0.0f);
    if (full)
      ExpectNear(p.position, {-1.0f, 0.0f, 0.0f});
    else
      ExpectNear(p.position, {0.0f, 1.0f, 0.0f});
  }
}

TEST(RX3ParticleUpdatePaths, OnDeathTransfers) {
  for (bool enabled : {true, false}) {
    PathsFixture f(2, 0.1f);
    RX3_ParticleSystem onDeath, onContact;
    f.system.SetChildSystem(0, &onDeath);
    f.system.SetChildSystem(3, &onContact);
    f.generator.transferMode[0] = 9;
    f.generator.transferMode[3] = 10;
    f.generator.transferBytes2[0] = 3;
    f.generator.parFlags = enabled ? 0x20 : 0x0;
    f.Step(0.08f);
    f.Step(0.05f);  // the first phase ends: no transfer yet
    EXPECT_EQ(f.P().phase, 1);
    EXPECT_EQ(onDeath.transferCount, 0u);
    f.Step(0.1f);  // the last phase ends: the particle dies
    EXPECT_EQ(f.system.liveCount, 0u);
    EXPECT_EQ(onDeath.transferCount, enabled ? 3u : 0u);
    EXPECT_EQ(onContact.transferCount, 0u);
  }
}

TEST(RX3ParticleUpdatePaths, TrailRingsThroughTheUpdate) {
  PathsFixture f(1, 100.0f, 1, 1);
  ASSERT_NE(f.system.trailRecords, nullptr);
  f.generator.trailNumOlds = 3;
  f.generator.parFlags = 0x1000;
  auto* ring = static_cast<mth::Vector3*>(mem::AllocatorAlloc(6 * sizeof(mth::Vector3), 16));
  ASSERT_NE(ring, nullptr);
  for (u32 i = 0; i < 6; ++i) ring[i] = {0.0f, 0.0f, 0.0f};
  ring[0] = {1.0f, 0.0f, 0.0f}, ring[1] = {2.0f, 0.0f, 0.0f};
  RX3_ParticleTrailRecord& trail = f.system.trailRecords[0];
  trail.ring = ring;
  trail.head = 0;
  trail.tail = 1;
  trail.age = 0.0f;
  // The owner moved by (0, 0, 1) since the previous position: the system displacement.
  f.system.Update({0.0f, 0.0f, -1.0f}, 0.5f);
  EXPECT_FLOAT_EQ(trail.age, 0.5f);
  ExpectNear(ring[0], {2.0f, 0.0f, 1.0f});
  ExpectNear(ring[1], {0.0f, 0.0f, 0.0f});
  f.generator.parFlags = 0;
  f.system.Update({0.0f, 0.0f, -1.0f}, 0.5f);
  ExpectNear(ring[0], {2.0f, 0.0f, 1.0f});  // no velocity left, no displacement added
}

TEST(RX3ParticleUpdatePaths, TrailModeTwoShiftsTheLaterRecords) {
  PathsFixture f(1, 100.0f, 3, 1, 2);
  ASSERT_EQ(f.system.highWater, 3u);
  ASSERT_NE(f.system.trailRecords, nullptr);
  void* rings[3];
  for (u32 i = 0; i < 3; ++i) {
    rings[i] = mem::AllocatorAlloc(2 * f.generator.trailNumOlds * sizeof(mth::Vector3), 16);
    f.system.trailRecords[i].ring = rings[i];
    f.system.trailRecords[i].head = f.system.trailRecords[i].tail = 0;
    f.P(i).initialVelocity.x = static_cast<f32>(i);  // marks the records
  }
  f.P(0).remainingPhaseTime = 0.05f;  // dies in the next update
  f.Step(0.1f);
  EXPECT_EQ(f.system.liveCount, 2u);
  EXPECT_EQ(f.system.highWater, 2u);
  EXPECT_FLOAT_EQ(f.P(0).initialVelocity.x, 1.0f);
  EXPECT_FLOAT_EQ(f.P(1).initialVelocity.x, 2.0f);
  // The slot was visited again: the moved-down record was updated in the same pass.
  EXPECT_FLOAT_EQ(f.P(0).age, f.P(1).age);
  EXPECT_GT(f.P(0).age, 0.0f);
  EXPECT_EQ(f.system.trailRecords[0].ring, rings[1]);
  EXPECT_EQ(f.system.trailRecords[1].ring, rings[2]);
  EXPECT_EQ(f.system.trailRecords[2].ring, nullptr);  // the last copy owns nothing
}

}  // namespace
