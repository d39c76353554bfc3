#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <initializer_list>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlefields.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/tests/rx3_particletestsupport.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/tables.h"

namespace {

using rx3particletest::ExpectNear;

// A one-phase generator of long life and a system holding `count` burst particles at the
// origin, at rest, of size 0.5; the random sources start from known states.
struct ModifierFixture {
  explicit ModifierFixture(u16 count = 1) {
    mth::InitTables();
    mth::QuickRandom::state = 42;
    mth::QuickRandom::cursor = 0;
    generator.SetPhaseCount(1, true);
    generator.phases[0].lifeMin = generator.phases[0].lifeMax = 100.0f;
    generator.emissionMode = 0;
    generator.burstSize = count;
    generator.burstCount = 1;
    generator.directionMode = 2;
    generator.speedMin = generator.speedMax = 0.0f;
    system.generator = &generator;
    system.AllocateParticles();
    system.Emit(nullptr, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f);
    for (u32 i = 0; i < system.highWater; ++i) {
      RX3_Particle& p = P(i);
      p.position = p.velocity = p.spin = p.acceleration = {0.0f, 0.0f, 0.0f};
      p.current.size[0] = p.current.size[1] = p.current.size[2] = 0.5f;
    }
  }
  ~ModifierFixture() { system.generator = nullptr; }
  RX3_Particle& P(u32 slot = 0) { return *system.ParticleAt(slot); }
  // Slot i of the kind with its first words (floats), switched on.
  RX3_ParticleModifier& Slot(u32 i, u32 kind, std::initializer_list<f32> words) {
    RX3_ParticleModifier& m = generator.blocks[i];
    m = {};
    m.kind = kind;
    u32 k = 0;
    for (f32 w : words) m.words[k++] = std::bit_cast<u32>(w);
    generator.parFlags |= 1u << (24 + i);
    return m;
  }
  void Apply(const mth::Vector3& start, f32 dt, u32 slot = 0) { system.ApplyModifiers(&P(slot), start, dt); }
  RX3_ParticleGenerator generator;
  RX3_ParticleSystem system;
};

TEST(RX3ParticleModifiers, PlaneBounds) {
  ModifierFixture f;
  f.P().current.size[1] = 0.2f;  // sprites: the height comes from size Y
  f.Slot(0, 5, {0.0f, 0.5f});    // lower Z bound at 0, restitution 0.5
  f.P().position = {0.0f, 0.0f, -0.1f};
  f.P().velocity = {1.0f, 0.0f, -4.0f};
  f.Apply(f.P().position, 0.1f);
  ExpectNear(f.P().velocity, 1.0f, 0.0f, 2.0f);
  ExpectNear(f.P().position, 0.0f, 0.0f, 0.2f);  // its height above the bound
  f.Apply(f.P().position, 0.1f);  // above the bound: nothing
  ExpectNear(f.P().velocity, 1.0f, 0.0f, 2.0f);

  // With p2's low bit the bound follows the owner's height; the size scale and
  // multipliers give the height.
  f.generator.blocks[0].words[2] = 1;
  f.system.ownerTransform.position = {0.0f, 0.0f, 5.0f};
  f.system.sizeScale = 2.0f;
  f.generator.mulSizeY = 0.5f;
  f.Apply(f.P().position, 0.1f);
  ExpectNear(f.P().position, 0.0f, 0.0f, 5.2f);
  ExpectNear(f.P().velocity, 1.0f, 0.0f, -1.0f);

  // Upper X bound (kind 2) uses the radius: size X x mulSizeX x size scale.
  ModifierFixture g;
  g.Slot(3, 2, {1.0f, 1.0f});
  g.P().position = {0.9f, 0.0f, 0.0f};
  g.P().velocity = {3.0f, 0.0f, 0.0f};
  g.Apply(g.P().position, 0.1f);
  ExpectNear(g.P().position, 0.5f, 0.0f, 0.0f);
  ExpectNear(g.P().velocity, -3.0f, 0.0f, 0.0f);
  // A slot runs only with generator bit 24 + i set and phase bit 8 + i clear.
  g.P().position = {0.9f, 0.0f, 0.0f};
  g.generator.phases[0].flags = 1u << (8 + 3);
  g.Apply(g.P().position, 0.1f);
  EXPECT_FLOAT_EQ(g.P().position.x, 0.9f);
  g.generator.phases[0].flags = 0;
  g.generator.parFlags &= ~(1u << 27);
  g.Apply(g.P().position, 0.1f);
  EXPECT_FLOAT_EQ(g.P().position.x, 0.9f);
  // An unknown kind does nothing.
  g.Slot(1, 12, {5.0f, 5.0f});
  g.Apply(g.P().position, 0.1f);
  EXPECT_FLOAT_EQ(g.P().position.x, 0.9f);
}

TEST(RX3ParticleModifiers, DragAttractorVortex) {
  ModifierFixture f;
  RX3_ParticleModifier& drag = f.Slot(0, 7, {1.0f, 2.0f, 0.0f, 0.0f, 0.5f});
  f.P().velocity = {1.0f, 1.0f, 1.0f};
  f.P().spin = {2.0f, 2.0f, 2.0f};
  f.Apply({0.0f, 0.0f, 0.0f}, 0.5f);
  ExpectNear(f.P().velocity, std::exp(-0.5f), std::exp(-1.0f), 1.0f);
  ExpectNear(f.P().spin, 2.0f, 2.0f, 2.0f);  // spins only with p3
  drag.words[3] = 1;
  f.Apply({0.0f, 0.0f, 0.0f}, 0.5f);
  const f32 s = 2.0f * std::exp(-0.25f);
  ExpectNear(f.P().spin, s, s, s);

  // Attractor at (2, 0, 0) + owner, radius 4, strength 3: q = 4 / 16.
  ModifierFixture a;
  RX3_ParticleModifier& attract = a.Slot(0, 9, {1.0f, 0.0f, 0.0f, 4.0f, 3.0f});
  a.system.ownerTransform.position = {1.0f, 0.0f, 0.0f};
  a.Apply({0.0f, 0.0f, 0.0f}, 0.1f);
  ExpectNear(a.P().velocity, 2.25f, 0.0f, 0.0f);
  attract.words[5] = 1;  // keeps the speed
  a.P().velocity = {0.0f, 1.0f, 0.0f};
  a.Apply({0.0f, 0.0f, 0.0f}, 0.1f);
  ExpectNear(a.P().velocity, 2.25f / std::sqrt(2.25f * 2.25f + 1.0f), 1.0f / std::sqrt(2.25f * 2.25f + 1.0f), 0.0f);
  a.P().position = {10.0f, 0.0f, 0.0f};  // outside the radius
  const mth::Vector3 before = a.P().velocity;
  a.Apply(a.P().position, 0.1f);
  ExpectNear(a.P().velocity, before.x, before.y, before.z);

  // Vortex about the Z axis through the origin: pull 1, swirl 2, lift 3, radius 2.
  ModifierFixture v;
  RX3_ParticleModifier& vortex =
      v.Slot(2, 11, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 1.0f, 2.0f, 3.0f, 10.0f});
  v.P().position = {1.0f, 0.0f, 0.0f};
  v.Apply(v.P().position, 0.1f);
  ExpectNear(v.P().velocity, -0.75f, 1.5f, 2.25f);  // weight 1 - 1/4
  vortex.words[11] = 1;  // keeps the previous speed
  const f32 speed = mth::Length(v.P().velocity);
  v.Apply(v.P().position, 0.1f);
  EXPECT_NEAR(mth::Length(v.P().velocity), speed, 1e-4f);
  v.P().position = {0.0f, 0.0f, 11.0f};  // outside the outer radius
  const mth::Vector3 kept = v.P().velocity;
  v.Apply(v.P().position, 0.1f);
  ExpectNear(v.P().velocity, kept.x, kept.y, kept.z);
}

TEST(RX3ParticleModifiers, FlockingKeepsEachSpeed) {
  ModifierFixture f(3);
  ASSERT_EQ(f.system.liveCount, 3u);
  f.Slot(0, 10, {2.0f, 1.0f, 1.0f});
  f.P(0).velocity = {1.0f, 0.0f, 0.0f};
  f.P(1).position = {1.0f, 0.0f, 0.0f};
  f.P(1).velocity = {0.0f, 1.0f, 0.0f};
  f.P(2).position = {5.0f, 0.0f, 0.0f};  // beyond the radius
  f.P(2).velocity = {0.0f, 0.0f, 9.0f};
  f.Apply(f.P(0).position, 0.1f, 0);
  // Separation (-0.5, 0, 0) and alignment (0, 0.5, 0), then the speed 1 again.
  const f32 h = std::sqrt(0.5f);
  ExpectNear(f.P(0).velocity, h, h, 0.0f);
  f.Apply(f.P(2).position, 0.1f, 2);  // no neighbour
  ExpectNear(f.P(2).velocity, 0.0f, 0.0f, 9.0f);
}

TEST(RX3ParticleModifiers, Colliders) {
  ModifierFixture f;
  RX3_ParticleModifier m{};
  m.words[2] = std::bit_cast<u32>(1.0f);  // restitution
  RX3_Particle& p = f.P();
  const f32 R = 0.5f;

  RX3_ParticleCollider sphere;
  sphere.kind = 0;
  sphere.radius = 5.0f;
  // Keep inside: free inside, pushed back only when a step crosses outwards.
  m.words[4] = 1;
  p.position = {3.0f, 0.0f, 0.0f};
  p.velocity = {1.0f, 0.0f, 0.0f};
  f.system.CollideWithShape(sphere, {0.0f, 0.0f, 0.0f}, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 3.0f, 0.0f, 0.0f);
  p.position = {6.0f, 0.0f, 0.0f};
  f.system.CollideWithShape(sphere, {4.0f, 0.0f, 0.0f}, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 5.0f - 0.501f, 0.0f, 0.0f);
  ExpectNear(p.velocity, -1.0f, 0.0f, 0.0f);
  // Keep outside mirrors it.
  m.words[4] = 0;
  p.position = {2.0f, 0.0f, 0.0f};
  f.system.CollideWithShape(sphere, {1.0f, 0.0f, 0.0f}, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 2.0f, 0.0f, 0.0f);
  p.position = {5.0f, 0.0f, 0.0f};
  p.velocity = {-1.0f, 0.0f, 0.0f};
  f.system.CollideWithShape(sphere, {7.0f, 0.0f, 0.0f}, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 5.5f, 0.0f, 0.0f);
  ExpectNear(p.velocity, 1.0f, 0.0f, 0.0f);

  // Quad in the plane z = 0: only a hit nearer than the end of the step counts; the
  // particle is left R + 0.001 off the quad on the side it came from (both triangles).
  RX3_ParticleCollider quad;
  quad.kind = 2;
  quad.corners[0] = {-1.0f, -1.0f, 0.0f};
  quad.corners[1] = {1.0f, -1.0f, 0.0f};
  quad.corners[2] = {1.0f, 1.0f, 0.0f};
  quad.corners[3] = {-1.0f, 1.0f, 0.0f};
  p.position = {0.2f, 0.3f, 0.5f};
  f.system.CollideWithShape(quad, {0.2f, 0.3f, 1.0f}, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 0.2f, 0.3f, 0.5f);
  for (const mth::Vector3& at : {mth::Vector3{0.2f, 0.3f, 0.0f}, mth::Vector3{0.3f, -0.2f, 0.0f}}) {
    for (f32 side : {1.0f, -1.0f}) {
      p.position = at - mth::Vector3{0.0f, 0.0f, side};
      p.velocity = {0.0f, 0.0f, -side};
      f.system.CollideWithShape(quad, at + mth::Vector3{0.0f, 0.0f, side}, &p, 0, m, R, R, 0.1f);
      ExpectNear(p.position, at.x, at.y, side * (R + 0.001f));
      ExpectNear(p.velocity, 0.0f, 0.0f, side);
    }
  }

  // Capsule along Z: pushed out radially; exactly on the axis, along a perpendicular.
  RX3_ParticleCollider capsule;
  capsule.kind = 1;
  capsule.axis = {0.0f, 0.0f, 1.0f};
  capsule.halfLength = 1.0f;
  capsule.radius = 1.0f;
  p.position = {1.0f, 0.0f, 0.5f};
  p.velocity = {0.0f, 0.0f, 0.0f};
  f.system.CollideWithShape(capsule, p.position, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 1.5f, 0.0f, 0.5f);
  p.position = {0.0f, 0.0f, 0.5f};
  f.system.CollideWithShape(capsule, p.position, &p, 0, m, R, R, 0.1f);
  EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y));
  EXPECT_NEAR(std::hypot(p.position.x, p.position.y), 1.5f, 1e-5f);
  EXPECT_FLOAT_EQ(p.position.z, 0.5f);
  p.position = {0.0f, 0.0f, 3.0f};  // past the cap
  f.system.CollideWithShape(capsule, p.position, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 0.0f, 0.0f, 3.0f);

  // Oriented box (kind 3), keeping out: the step, lengthened by R, is cast; the particle
  // stops R short of the crossing and bounces.
  RX3_ParticleCollider box;
  box.kind = 3;
  box.corners[0] = {1.0f, 0.0f, 0.0f};
  box.corners[1] = {0.0f, 1.0f, 0.0f};
  box.corners[2] = {0.0f, 0.0f, 1.0f};
  p.position = {0.0f, 0.5f, 0.0f};
  p.velocity = {0.0f, -2.0f, 0.0f};
  f.system.CollideWithShape(box, {0.0f, 3.0f, 0.0f}, &p, 0, m, R, R, 0.1f);
  ExpectNear(p.position, 0.0f, 1.501f, 0.0f);
  ExpectNear(p.velocity, 0.0f, 2.0f, 0.0f);
}

TEST(RX3ParticleModifiers, ContactResponses) {
  ModifierFixture f;
  RX3_Particle& p = f.P();
  const mth::Vector3 up{0.0f, 0.0f, 1.0f};
  // Phase flag 0x20 kills on contact.
  f.generator.phases[0].flags = 0x20;
  f.system.OnContact(0, &p, up, 0.1f);
  EXPECT_EQ(p.remainingPhaseTime, -1.0f);
  f.generator.phases[0].flags = 0;

  struct Case {
    u32 mode;
    mth::Vector3 velocity;
    bool killed;
    mth::Vector3 after;
  };
  f.generator.contactLimitSpeed = {0.5f, 0.5f, 0.5f};
  f.generator.spinContactLimit = 1.0f;
  const Case cases[] = {
      {2, {1.0f, 0.0f, 0.0f}, true, {1.0f, 0.0f, 0.0f}},
      {3, {0.0f, 0.0f, 0.0f}, true, {0.0f, 0.0f, 0.0f}},
      {3, {1e-30f, 0.0f, 0.0f}, false, {1e-30f, 0.0f, 0.0f}},
      {3, {0.1f, 0.0f, 0.0f}, false, {0.1f, 0.0f, 0.0f}},  // mode 3 applies no threshold
      {4, {0.1f, 2.0f, -0.2f}, false, {0.0f, 2.0f, 0.0f}},
      {5, {0.1f, 0.3f, -0.2f}, true, {0.0f, 0.0f, 0.0f}},  // zeroed by the thresholds, then killed
      {5, {0.1f, 0.6f, 0.0f}, false, {0.0f, 0.6f, 0.0f}},
      {6, {0.0f, 0.0f, 0.0f}, false, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    f.generator.collisionResponse = c.mode;
    p.remainingPhaseTime = 10.0f;
    p.velocity = c.velocity;
    p.spin = {0.5f, 3.0f, 3.0f};
    f.system.OnContact(-1, &p, up, 0.1f);
    EXPECT_EQ(p.remainingPhaseTime == -1.0f, c.killed) << c.mode << " " << c.velocity.x;
    ExpectNear(p.velocity, c.after.x, c.after.y, c.after.z, 0.0f);
    if (c.mode == 4 || c.mode == 5) ExpectNear(p.spin, 0.0f, 0.0f, 0.0f, 0.0f);  // |spin 0| below 1
  }

  // Friction (flag 0x100000) is the drag of the contact friction per axis and for spin.
  f.generator.collisionResponse = 6;
  f.generator.parFlags = 0x100000;
  f.generator.speedFrictionOnContact = {1.0f, 2.0f, 3.0f};
  f.generator.spinFrictionOnContact = 4.0f;
  p.velocity = {1.0f, 1.0f, 1.0f};
  p.spin = {1.0f, 1.0f, 1.0f};
  f.system.OnContact(-1, &p, up, 0.5f);
  ExpectNear(p.velocity, std::exp(-0.5f), std::exp(-1.0f), std::exp(-1.5f));
  ExpectNear(p.spin, std::exp(-2.0f), std::exp(-2.0f), std::exp(-2.0f));

  // A random turn on contact turns the velocity about Z within the angle.
  f.generator.parFlags = 0;
  f.generator.value67 = 0.5f;
  p.velocity = {1.0f, 0.0f, 2.0f};
  f.system.OnContact(-1, &p, up, 0.1f);
  EXPECT_NEAR(std::hypot(p.velocity.x, p.velocity.y), 1.0f, 1e-2f);
  EXPECT_LE(std::fabs(std::atan2(p.velocity.y, p.velocity.x)), 0.5f + 1e-2f);
  EXPECT_FLOAT_EQ(p.velocity.z, 2.0f);
}

TEST(RX3ParticleModifiers, ContactTransfers) {
  ModifierFixture f;
  RX3_ParticleSystem anyContact, slotThree, onDeath;
  f.system.SetChildSystem(0, &anyContact);
  f.system.SetChildSystem(1, &slotThree);
  f.system.SetChildSystem(2, &onDeath);
  f.generator.transferMode[0] = 10;
  f.generator.transferMode[1] = 3;  // contacts raised by slot 2
  f.generator.transferMode[2] = 9;
  f.generator.transferBytes2[0] = 2;
  f.generator.transferBytes2[1] = 3;
  RX3_Particle& p = f.P();
  const mth::Vector3 n{0.0f, 0.0f, 2.0f};
  f.system.OnContact(2, &p, n, 0.1f);
  EXPECT_EQ(anyContact.transferCount, 0u);  // without flag 0x20 nothing is handed over
  f.generator.parFlags = 0x20;
  f.system.OnContact(2, &p, n, 0.1f);
  EXPECT_EQ(anyContact.transferCount, 2u);
  EXPECT_EQ(slotThree.transferCount, 3u);
  EXPECT_EQ(onDeath.transferCount, 0u);
  ExpectNear(slotThree.transfers[0].direction, 0.0f, 0.0f, 1.0f);
  EXPECT_NE(p.remainingPhaseTime, -1.0f);
  f.system.OnContact(1, &p, n, 0.1f);
  f.system.OnContact(-1, &p, n, 0.1f);
  EXPECT_EQ(anyContact.transferCount, 6u);
  EXPECT_EQ(slotThree.transferCount, 3u);
  // Flag 0x10 kills the particle that handed over, even with a count of 0.
  f.generator.parFlags = 0x30;
  f.generator.transferBytes2[0] = 0;
  f.system.OnContact(-1, &p, n, 0.1f);
  EXPECT_EQ(p.remainingPhaseTime, -1.0f);
  EXPECT_EQ(anyContact.transferCount, 6u);
}

TEST(RX3ParticleModifiers, KillOnTransferThroughTheUpdate) {
  // Flag 0x10 with a child in mode 10: every particle that touches the floor dies in the
  // same update and hands one transfer a bounce over; the one that does not touch lives.
  ModifierFixture f(2);
  RX3_ParticleSystem child;
  f.system.SetChildSystem(0, &child);
  f.generator.transferMode[0] = 10;
  f.Slot(1, 5, {0.0f, 0.5f});
  f.generator.parFlags |= 0x30;
  f.P(0).position = {0.0f, 0.0f, 1.0f};
  f.P(0).velocity = {0.0f, 0.0f, -20.0f};
  f.P(1).position = {0.0f, 0.0f, 5.0f};
  f.system.Update(f.system.ownerTransform.position, 0.1f);
  EXPECT_EQ(f.system.liveCount, 1u);
  EXPECT_EQ(child.transferCount, 1u);
  EXPECT_EQ(f.P(0).phase, -1);
  EXPECT_GE(f.P(1).phase, 0);
}

TEST(RX3ParticleModifiers, TransfersOverTime) {
  ModifierFixture f;
  RX3_ParticleSystem child, other;
  f.system.SetChildSystem(1, &child);
  f.system.SetChildSystem(2, &other);
  f.generator.transferMode[1] = 11;
  f.generator.transferMode[2] = 10;  // not continuous
  f.generator.transferValues[1] = 10.0f;
  f.generator.parFlags = 0x20;
  RX3_Particle& p = f.P();
  // Accumulated: one per whole unit.
  for (u32 i = 0; i < 60; ++i) f.system.EmitTransfersOverTime(&p, 1.0f / 60.0f);
  EXPECT_NEAR(static_cast<f32>(child.transferCount), 10.0f, 1.0f);
  EXPECT_LT(p.transferAccumulator, 1.0f);
  EXPECT_EQ(other.transferCount, 0u);
  child.FreeTransfers();
  f.generator.transferValues[1] = 2.0f;
  p.transferAccumulator = 0.0f;
  f.system.EmitTransfersOverTime(&p, 0.25f);
  EXPECT_EQ(child.transferCount, 0u);
  EXPECT_FLOAT_EQ(p.transferAccumulator, 0.5f);
  f.system.EmitTransfersOverTime(&p, 0.25f);
  EXPECT_EQ(child.transferCount, 1u);
  child.FreeTransfers();

  // Random: n = rate x dt x (draw + 0.5), its whole units, then one more when the fraction
  // exceeds the next draw.
  f.generator.transferBytes1[1] = 1;
  f.generator.transferValues[1] = 10.0f;
  for (f32 dt : {1.0f, 1.0f / 60.0f}) {
    const u32 steps = dt == 1.0f ? 1 : 60;
    mth::QuickRandom::cursor = 7;
    u32 expected = 0;
    u32 cursor = 7;
    for (u32 s = 0; s < steps; ++s) {
      const f32 n = 10.0f * dt * (mth::RandomTable[cursor++ & (mth::kRandomTableSize - 1)] + 0.5f);
      const f32 whole = std::floor(n);
      expected += static_cast<u32>(whole);
      if (n - whole > mth::RandomTable[cursor++ & (mth::kRandomTableSize - 1)]) ++expected;
    }
    child.FreeTransfers();
    for (u32 s = 0; s < steps; ++s) f.system.EmitTransfersOverTime(&p, dt);
    EXPECT_EQ(child.transferCount, expected) << dt;
    EXPECT_GE(child.transferCount, 5u) << dt;
    EXPECT_LE(child.transferCount, 15u) << dt;
  }
  child.FreeTransfers();
  // An endless rate queues at most a capacity's worth per step instead of looping forever.
  f.generator.transferBytes1[1] = 0;
  f.generator.transferValues[1] = INFINITY;
  f.system.EmitTransfersOverTime(&p, 0.1f);
  EXPECT_EQ(child.transferCount, RX3_ParticleSystem::kCapacityLimit);
  // Without flag 0x20 nothing.
  child.FreeTransfers();
  f.generator.parFlags = 0;
  f.generator.transferValues[1] = 100.0f;
  f.system.EmitTransfersOverTime(&p, 1.0f);
  EXPECT_EQ(child.transferCount, 0u);
  other.FreeTransfers();
}

TEST(RX3ParticleModifiers, RendererFieldsThroughTheStartedRenderer) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleField force;
  force.kind = 0;
  force.radius = 2.0f;
  force.strength = 3.0f;
  force.mask = 0x1;
  force.flags = RX3_ParticleField::kFlagForceField;
  force.centre = {1.0f, 0.0f, 0.0f};
  RX3_ParticleField floor;  // a quad under the origin
  floor.kind = 2;
  floor.mask = 0x1;
  floor.corners[0] = {-5.0f, -5.0f, -1.0f};
  floor.corners[1] = {5.0f, -5.0f, -1.0f};
  floor.corners[2] = {5.0f, 5.0f, -1.0f};
  floor.corners[3] = {-5.0f, 5.0f, -1.0f};
  ASSERT_TRUE(renderer->AddParticleField(&force));
  ASSERT_TRUE(renderer->AddParticleField(&floor));
  {
    ModifierFixture f;
    RX3_ParticleModifier& m = f.Slot(0, 8, {0.0f, 0.0f, 2.0f});
    m.words[0] = 0x1;  // include mask
    RX3_Particle& p = f.P();
    f.Apply({0.0f, 0.0f, 0.0f}, 0.1f);
    ExpectNear(p.velocity, 4.5f, 0.0f, 0.0f);  // (2.25, 0, 0) x p2
    p.velocity = {0.0f, 0.0f, -1.0f};
    p.position = {-3.0f, 0.0f, -2.0f};  // stepped through the floor, outside the force field
    f.Apply({-3.0f, 0.0f, 0.0f}, 0.1f);
    ExpectNear(p.position, -3.0f, 0.0f, -1.0f + 0.501f);
    ExpectNear(p.velocity, 0.0f, 0.0f, 2.0f);  // restitution p2
    m.words[1] = 0x1;  // excluded: nothing
    p.velocity = {0.0f, 0.0f, 0.0f};
    f.Apply({0.0f, 0.0f, 0.0f}, 0.1f);
    ExpectNear(p.velocity, 0.0f, 0.0f, 0.0f);
    m.words[1] = 0;
    m.words[3] = 1;  // list 1 is empty
    f.Apply({0.0f, 0.0f, 0.0f}, 0.1f);
    ExpectNear(p.velocity, 0.0f, 0.0f, 0.0f);
  }
  renderer->RemoveParticleField(&force);
  renderer->RemoveParticleField(&floor);
  rx3test::StopRenderer();
}

}  // namespace
