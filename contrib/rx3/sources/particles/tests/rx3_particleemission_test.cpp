/*
 * Checks particle emission by driving a system directly and comparing counts, states and particle
 * values with numbers worked out by hand. EmissionFixture joins a generator to a system, Pool
 * allocates the particle slots from the generator's settings, and Frame runs one Emit step and
 * returns how many particles it added. The random sources are globals shared between tests, so
 * EmissionSeed resets them before draws whose values or number matter. Tests that need a view or
 * the installed particle operations start a renderer themselves, and their fixtures go out of
 * scope before it is shut down. The order settings, then Pool, then overrides matters, because
 * Pool can rewrite the rate and the emission mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"

namespace {

// A generator with two phases (life 100 s, so that nothing would leave its phase) and a
// system with its pool over it; the random sources start from known states.
struct EmissionFixture {
  // Equal minimum and maximum lives give the phases a fixed 100 s. Direction mode 2 sends
  // particles along the system's +Z, which is the default direction the later expectations build
  // on.
  explicit EmissionFixture(u32 emission = 1) {
    mth::InitTables();
    generator.SetPhaseCount(2, true);
    for (u32 i = 0; i < 2; ++i) generator.phases[i].lifeMin = generator.phases[i].lifeMax = 100.0f;
    generator.emissionMode = emission;
    generator.directionMode = 2;
    system.generator = &generator;
  }
  // The body runs before the members are destroyed, so the system's destructor finds no generator
  // attached.
  ~EmissionFixture() { system.generator = nullptr; }
  // Makes the pool for the generator's settings; capacity overrides the computed one.
  void Pool(u32 capacity = 0) {
    // A capacity is reached by way of the rate: it becomes nbPerSec in mode 1, and both settings
    // stay that way afterwards. So after Pool(8) a Frame(0.125f) emits 8 x 0.125 = 1 particle, and
    // a test that wants another rate or burst mode must set it after this call.
    if (capacity) {
      generator.nbPerSec = static_cast<f32>(capacity);
      generator.emissionMode = 1;
    }
    // Read after the override above and written back after the allocation, so the generator leaves
    // with the mode the pool was made for, whatever AllocateParticles does to it.
    const u32 mode = generator.emissionMode;
    system.AllocateParticles();
    generator.emissionMode = mode;
  }
  // Passes the same zero vector twice, so the emitter has no motion during the step. The count
  // comes from the running total emitted, so particles that are freed don't lower it.
  u32 Frame(f32 dt) {
    const u32 before = system.emitted;
    system.Emit(nullptr, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, dt);
    return system.emitted - before;
  }
  // Declared before the system, hence constructed first and destroyed last; the system points into
  // it.
  RX3_ParticleGenerator generator;
  RX3_ParticleSystem system;
};

// Resets both random sources: the table generator's state and cursor, and the four lanes used for
// colour keys. PhaseLifeAndState repeats the same lane values to predict colours, so the two lists
// must stay equal.
void EmissionSeed(u32 state = 42, u32 cursor = 0) {
  mth::InitTables();
  mth::QuickRandom::state = state;
  mth::QuickRandom::cursor = cursor;
  const u32 lanes[4] = {42, 119, 2113, 65535};
  for (u32 i = 0; i < 4; ++i) mth::g_ColorKeyGenerator.lanes[i] = lanes[i];
}

// Frees from the top slot down. The loop ends because freeing the highest slot lowers highWater,
// and going downwards leaves no holes behind.
void EmissionFreeAll(RX3_ParticleSystem& s) {
  while (s.highWater) s.FreeParticle(s.ParticleAt(s.highWater - 1));
}

// Twenty frames of 0.25 s cover 5 s. Without a limit that gives bursts at 0.25, 1, 2, 3, 4 and 5
// s, 6 x 10 = 60 particles; a limit of 3 stops at 30.
TEST(RX3ParticleEmission, BurstsUntilTheLimit) {
  // A burst count of 0 means no limit.
  for (u16 limit : {u16{3}, u16{0}}) {
    EmissionFixture f(0);
    f.generator.burstSize = 10;
    f.generator.burstCount = limit;
    f.generator.burstPeriod = 1.0f;
    f.Pool(200);
    // Pool(200) has switched the generator to rate emission, so burst mode is chosen again here.
    f.generator.emissionMode = 0;
    std::vector<u32> counts;
    for (u32 i = 0; i < 20; ++i) counts.push_back(f.Frame(0.25f));
    // First frame at once, then one burst a second.
    EXPECT_EQ(counts[0], 10u);
    EXPECT_EQ(counts[1] + counts[2], 0u);
    EXPECT_EQ(counts[3], 10u) << "the accumulator reaches the period on the fourth frame";
    if (limit) {
      EXPECT_EQ(f.system.emitted, 30u);
      // State 4 means emission has ended while particles are still live. It becomes 5, finished,
      // on the next frame after the last one is freed.
      EXPECT_EQ(f.system.state, 4u);
      EmissionFreeAll(f.system);
      f.Frame(0.25f);
      EXPECT_EQ(f.system.state, 5u);
    } else {
      EXPECT_EQ(f.system.emitted, 60u) << "bursts at 0.25, 1, 2, 3, 4 and 5 s";
      // With no limit the system is still emitting, which is state 1.
      EXPECT_EQ(f.system.state, 1u);
    }
  }
}

// 25 particles a second at 60 frames a second is about 0.417 a frame, so a frame yields 0 or 1 and
// the remainder must be carried over. Dropping it would emit nothing at all.
TEST(RX3ParticleEmission, RateCarriesTheFraction) {
  EmissionFixture f;
  f.Pool(100);
  f.generator.nbPerSec = 25.0f;
  u32 total = 0;
  for (u32 i = 0; i < 60; ++i) {
    const u32 n = f.Frame(1.0f / 60.0f);
    EXPECT_LE(n, 1u);
    total += n;
  }
  // Sixty rounded steps of 1/60 s may sum to just under 25, so 24 is accepted here. The 61st frame
  // brings the sum to about 25.4, which makes the total exactly 25.
  EXPECT_GE(total, 24u);
  EXPECT_LE(total, 25u);
  f.Frame(1.0f / 60.0f);
  EXPECT_EQ(f.system.emitted, 25u) << "the fraction carried reaches 25 over a second";

  EmissionFixture negative;
  negative.Pool(100);
  // Set after Pool, so the pool is still sized from a positive rate. A negative rate emits nothing
  // and the state stays 0 instead of moving to 1.
  negative.generator.nbPerSec = -25.0f;
  for (u32 i = 0; i < 60; ++i) EXPECT_EQ(negative.Frame(0.1f), 0u);
  EXPECT_EQ(negative.system.state, 0u);
}

// Ages 0.5 to 1.5 lie within the delay. The ten frames from age 2.0 to 6.5 each give 10 x 0.5 = 5
// particles, and at age 2 + 5 = 7 the emitter stops.
TEST(RX3ParticleEmission, StartDelayAndEmitterLife) {
  EmissionFixture f;
  f.Pool(200);
  f.generator.nbPerSec = 10.0f;
  f.generator.emissionDelay = 2.0f;
  f.generator.emitterLifeTime = 5.0f;
  u32 frame = 0;
  for (; frame < 3; ++frame) EXPECT_EQ(f.Frame(0.5f), 0u) << "age " << f.system.emissionAge;
  for (; frame < 13; ++frame) EXPECT_EQ(f.Frame(0.5f), 5u) << "age " << f.system.emissionAge;
  EXPECT_FLOAT_EQ(f.system.emissionAge, 6.5f);
  EXPECT_EQ(f.Frame(0.5f), 0u) << "the emitter life ends at age 7";
  EXPECT_EQ(f.system.state, 4u);
  // The reciprocal of the life alone, 1 / 5, without the delay.
  EXPECT_FLOAT_EQ(f.system.inverseEmitterLife, 0.2f);
}

// The rate asks for 50 x 1 s = 50 particles, but 1000 - 990 leaves room for 10. The live count is
// written directly, so no slots are really in use.
TEST(RX3ParticleEmission, CountClampedToTheActiveLimit) {
  EmissionFixture f;
  f.Pool(1000);
  f.system.liveCount = 990;
  f.system.activeLimit = 1000;
  EXPECT_EQ(f.system.CountNewParticles(1.0f, 50.0f, 0.0f), 10);
  // A limit lowered below the live count gives nothing rather than a wrapped count.
  f.system.activeLimit = 500;
  EXPECT_EQ(f.system.CountNewParticles(1.0f, 50.0f, 0.0f), 0);
  // With nothing live the limit of 500 leaves room for the full 50.
  f.system.liveCount = 0;
  EXPECT_EQ(f.system.EmissionCount(1.0f, 50.0f, 0.0f), 50);
  // Without rate curves the rate is plain nbPerSec, which Pool(1000) set to 1000.
  EXPECT_FLOAT_EQ(f.system.EmissionRate(0.1f, {}, {}), 1000.0f);
}

// A curve of the constant value 2 over times 0 to end.
mth::Curve* EmissionConstantCurve(f32 end) {
  // Keys are stored in the range 0 to 1 and scaled by maxX and maxY: the last key lies at time 1 x
  // end with value 1 x 2 = 2.
  mth::CurveKey keys[2] = {{0.0f, 1.0f, 0, 0, mth::Curve::kLinear}, {1.0f, 1.0f, 0, 0, mth::Curve::kLinear}};
  mth::Curve source{};
  source.maxX = end;
  source.maxY = 2.0f;
  source.keyCount = 2;
  source.keys = keys;
  // The source and its keys live on the stack, so a clone is returned. The caller owns it and
  // frees it with Curve::Destroy.
  return mth::Curve::Clone(&source);
}

// A curve of 2 doubles the rate wherever it applies, so 20 shows that it was read and 10 that it
// was skipped. The skipped cases are a zero frame time, where a speed can't be formed, and a curve
// whose time range is zero.
TEST(RX3ParticleEmission, RateCurvesSkipZeroRanges) {
  EmissionFixture f;
  f.Pool(100);
  f.generator.nbPerSec = 10.0f;
  mth::Curve* speedRate = EmissionConstantCurve(100.0f);
  ASSERT_NE(speedRate, nullptr);
  f.generator.curves[2] = Keel::ToRef32(speedRate);
  // Moving 1 unit in 0.1 s is a speed of 10, inside the curve's range of 100, and the rate becomes
  // 10 x 2.
  EXPECT_FLOAT_EQ(f.system.GetEmissionRate(0.1f, {1, 0, 0}, {0, 0, 0}), 20.0f);
  EXPECT_FLOAT_EQ(f.system.GetEmissionRate(0.0f, {1, 0, 0}, {0, 0, 0}), 10.0f) << "no speed over no time";
  // The reference is cleared before the curve is destroyed, so the generator isn't left pointing
  // at freed memory.
  f.generator.curves[2] = 0;
  mth::Curve::Destroy(speedRate);
  for (f32 end : {0.0f, 4.0f}) {
    mth::Curve* rate = EmissionConstantCurve(end);
    f.generator.curves[0] = Keel::ToRef32(rate);
    // Clears the remainder of the previous round, which would otherwise count towards this one.
    f.system.fraction = 0.0f;
    EXPECT_EQ(f.system.CountNewParticles(1.0f, 10.0f, 0.0f), end == 0.0f ? 10 : 20) << "end " << end;
    f.generator.curves[0] = 0;
    mth::Curve::Destroy(rate);
  }
}

TEST(RX3ParticleEmission, PoolReusesFreedSlotsAndShiftsInTrailModeTwo) {
  EmissionFixture f;
  f.Pool(10);
  RX3_ParticleSystem& s = f.system;
  RX3_Particle* p[4];
  for (auto& q : p) q = s.AllocateParticle();
  EXPECT_EQ(s.highWater, 4u);
  // Slot 1 lies below the high-water mark, so it becomes a hole: its phase is set to -1 and
  // freeHead names it, while highWater stays at 4.
  s.FreeParticle(p[1]);
  EXPECT_EQ(p[1]->phase, -1);
  EXPECT_EQ(s.freeHead, 1);
  EXPECT_EQ(s.AllocateParticle(), p[1]) << "the freed slot is the next one used";
  // Slot 3 is the topmost one, so freeing it lowers highWater to 3 instead of linking a hole, and
  // freeHead stays at -1, the empty list.
  s.FreeParticle(p[3]);
  EXPECT_EQ(s.highWater, 3u);
  EXPECT_EQ(s.liveCount, 3u);
  EXPECT_EQ(s.freeHead, -1);

  EmissionFixture t;
  t.generator.renderFamily = 1;
  // In this mode a free closes the gap by moving the later particles, with their trail records,
  // down one slot. Order is kept, but a pointer to a later particle then refers to a different
  // one.
  t.generator.trailMode = 2;
  t.Pool(10);
  ASSERT_NE(t.system.trailRecords, nullptr);
  for (u32 i = 0; i < 4; ++i) {
    RX3_Particle* q = t.system.AllocateParticle();
    q->age = static_cast<f32>(i);
    // Particle and record get the same age as a label, so the checks below notice if the two
    // arrays are shifted differently. Freeing slot 1 of 0, 1, 2, 3 must leave 0, 2, 3 in both.
    t.system.trailRecords[i].age = static_cast<f32>(i);
  }
  t.system.FreeParticle(t.system.ParticleAt(1));
  EXPECT_EQ(t.system.highWater, 3u);
  EXPECT_EQ(t.system.liveCount, 3u);
  const f32 order[] = {0.0f, 2.0f, 3.0f};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(t.system.ParticleAt(i)->age, order[i]);
    EXPECT_EQ(t.system.trailRecords[i].age, order[i]);
  }
}

// Samples each shape code with and without the edge flag 0x10000, 16 times from different seeds,
// and tests the offset from the shape's centre. The centre isn't the origin, so a sampler that
// ignored it would fail.
TEST(RX3ParticleEmission, ShapesStayWithinTheirBounds) {
  for (u32 code = 0; code < 12; ++code) {
    for (bool edge : {false, true}) {
      EmissionFixture f;
      RX3_ParticleGenerator& g = f.generator;
      g.shapeCode = static_cast<u8>(code);
      DecodeGenerationType(code, g.shapeKind, g.shapeSubKind);
      g.parFlags = edge ? 0x10000 : 0;
      g.outerShape.center = {1.0f, 2.0f, 3.0f};
      // Round shapes read a radius and height from the low corner; the others read it as a box
      // corner. The same field therefore has to be filled differently for each code.
      const bool round = (code >= 5 && code <= 9) || code == 11;
      // Round shapes: radius 2 and cylinder height 1 in the low corner.
      g.outerShape.min = round ? mth::Vector3{2.0f, 1.0f, 0.0f} : mth::Vector3{-2.0f, -1.0f, -3.0f};
      g.outerShape.max = {2.0f, 1.0f, 3.0f};
      g.innerShape.min = {1.0f, 0.0f, 0.0f};  // inner radius 1
      g.boxInnerScale = 0.5f;
      f.Pool(10);
      const mth::Vector3 o = g.outerShape.center;
      for (u32 r = 0; r < 16; ++r) {
        EmissionSeed(42 + r, r * 7);
        // Starts at a wrong value so that the check for -1 proves SampleShape writes it: no
        // geometry point was used.
        s32 index = 5;
        const mth::Vector3 p = f.system.SampleShape(r, index);
        const mth::Vector3 d = p - o;
        const f32 eps = 1e-4f;
        const auto inBox = [&] {
          return std::fabs(d.x) <= 2 + eps && std::fabs(d.y) <= 1 + eps && std::fabs(d.z) <= 3 + eps;
        };
        SCOPED_TRACE(::testing::Message() << "code " << code << " edge " << edge << " r " << r);
        EXPECT_EQ(index, -1);
        switch (code) {
          case 0: EXPECT_EQ(p, o); break;
          case 1:
          case 2:
          case 3: {
            EXPECT_TRUE(inBox());
            // A flat box has no extent along its normal, so that coordinate must equal the
            // centre's exactly.
            EXPECT_EQ(code == 1 ? p.x : code == 2 ? p.y : p.z, code == 1 ? o.x : code == 2 ? o.y : o.z);
            if (edge) {
              // a and b are the two axes in the plane, ha and hb their half extents. On the edge,
              // the low bit of r picks which axis is pinned and the next bit its sign: r = 0 gives
              // a = +ha, 1 gives b = +hb, 2 gives a = -ha and 3 gives b = -hb.
              const f32 a = code == 1 ? d.y : d.x, b = code == 3 ? d.y : d.z;
              const f32 ha = code == 1 ? 1.0f : 2.0f, hb = code == 3 ? 1.0f : 3.0f;
              if (r & 1) {
                EXPECT_FLOAT_EQ(b, (r & 2) ? -hb : hb);
              } else {
                EXPECT_FLOAT_EQ(a, (r & 2) ? -ha : ha);
              }
            }
            break;
          }
          case 4:
            EXPECT_TRUE(inBox());
            if (edge) {
              // A point on the surface has at least one coordinate on a face.
              EXPECT_TRUE(std::fabs(std::fabs(d.x) - 2) < eps || std::fabs(std::fabs(d.y) - 1) < eps ||
                          std::fabs(std::fabs(d.z) - 3) < eps);
            } else {
              // Outside the scaled (half) box on the chosen axis.
              EXPECT_TRUE(std::fabs(d.x) >= 1 - eps || std::fabs(d.y) >= 0.5f - eps || std::fabs(d.z) >= 1.5f - eps);
              // Sampling itself rewrites the generator's inner box as the outer one times
              // boxInnerScale: 2, 1, 3 becomes 1, 0.5, 1.5. The inner radius set above doesn't
              // survive for this shape.
              EXPECT_EQ(g.innerShape.min, (mth::Vector3{-1.0f, -0.5f, -1.5f}));
              EXPECT_EQ(g.innerShape.max, (mth::Vector3{1.0f, 0.5f, 1.5f}));
            }
            break;
          case 5:
          case 6:
          case 7:
          case 8:
          case 11: {
            const f32 len = mth::Length(d);
            if (edge) {
              EXPECT_NEAR(len, 2.0f, 1e-3f);
            } else {
              EXPECT_TRUE(len >= 1.0f - 1e-3f && len <= 2.0f + 1e-3f) << len;
            }
            if (code <= 7) {
              // Codes 5 to 7 are flat rings, normal to x, y and z in turn.
              EXPECT_FLOAT_EQ(code == 5 ? d.x : code == 6 ? d.y : d.z, 0.0f);
            }
            if (code == 11) {
              EXPECT_GE(d.z, -1e-3f) << "the half turn keeps to positive Z";
            }
            break;
          }
          case 9: {
            // The cylinder runs along z: its radius is measured in xy between 1 and 2, and the
            // height of 1 is centred, so z stays within 0.5.
            const f32 len = std::sqrt(d.x * d.x + d.y * d.y);
            EXPECT_TRUE(len >= 1.0f - 1e-3f && len <= 2.0f + 1e-3f);
            EXPECT_LE(std::fabs(d.z), 0.5f + eps);
            break;
          }
          // Without geometry the result is the zero vector, not the shape's centre.
          case 10: EXPECT_EQ(p, (mth::Vector3{0.0f, 0.0f, 0.0f})) << "no generation geometry"; break;
          default: break;
        }
      }
    }
  }
}

TEST(RX3ParticleEmission, VelocityModes) {
  ObjectTransform identity;
  mth::Matrix44 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  identity.SetFromRigidMatrix(m);
  struct Case {
    u32 mode;
    mth::Vector3 expected;
  };
  // Modes 0 to 5 are the positive axes, then the negative ones. Mode 9 falls back to +Z here
  // because there is no transfer; TransfersSeedVelocitySpinAndAcceleration shows it following a
  // transfer's direction.
  const Case cases[] = {{0, {3, 0, 0}}, {1, {0, 3, 0}}, {2, {0, 0, 3}}, {3, {-3, 0, 0}},
                        {4, {0, -3, 0}}, {5, {0, 0, -3}}, {9, {0, 0, 3}}, {12, {0, 3, 0}}};
  for (const Case& c : cases) {
    EmissionFixture f;
    f.generator.directionMode = c.mode;
    f.generator.speedMin = f.generator.speedMax = 3.0f;
    f.Pool(4);
    f.system.systemTransform = identity;
    RX3_Particle* p = f.system.AllocateParticle();
    f.system.InitVelocity(p, identity, identity, -1, {}, {}, 0.1f);
    EXPECT_EQ(p->velocity, c.expected) << "mode " << c.mode;
    EXPECT_EQ(p->initialVelocity, c.expected);
  }
  // Outward from the origin: zero at the origin, with no draw taken.
  EmissionFixture f;
  f.generator.directionMode = 7;
  f.Pool(4);
  RX3_Particle* p = f.system.AllocateParticle();
  *p = RX3_Particle{};
  // A known cursor lets the check below prove that the early way out takes no random number.
  EmissionSeed(42, 0);
  f.system.InitVelocity(p, identity, identity, -1, {}, {}, 0.1f);
  EXPECT_EQ(p->velocity, (mth::Vector3{0, 0, 0}));
  EXPECT_EQ(mth::QuickRandom::cursor, 0u);
  // The direction is the normalised position, (0, 1, 0), so the distance of 4 doesn't enter the
  // speed of 2.
  p->position = {0, 4, 0};
  f.generator.speedMin = f.generator.speedMax = 2.0f;
  f.system.InitVelocity(p, identity, identity, -1, {}, {}, 0.1f);
  EXPECT_EQ(p->velocity, (mth::Vector3{0, 2, 0}));
  // Orbit: axial along the system Z, tangential around it, radial outward.
  f.generator.directionMode = 14;
  // Entries 0, 2 and 4 are the axial, radial and tangential speeds. At (1, 0, 0) outward is x,
  // around the Z axis is y and axial is z, which gives the velocity (2, 3, 1).
  const f32 orbit[6] = {1.0f, 0.0f, 2.0f, 0.0f, 3.0f, 0.0f};
  for (u32 i = 0; i < 6; ++i) f.generator.values85[i] = orbit[i];
  p->position = {1, 0, 0};
  f.system.InitVelocity(p, identity, identity, -1, {}, {}, 0.1f);
  EXPECT_EQ(p->orbitAxis, (mth::Vector3{1, 0, 0}));
  EXPECT_EQ(p->velocity, (mth::Vector3{2, 3, 1}));
  // Motion spread adds the owner's motion only over a real frame time.
  f.generator.directionMode = 2;
  f.generator.parFlags = 0x40000;
  // The owner moves 1 unit in 0.5 s, a speed of 2, and half of it is added to the particle's own
  // +Z velocity, giving x = 1. Over 0.0005 s the same move would add 1000, so such a short step is
  // left out.
  f.generator.value97 = 0.5f;
  f.system.InitVelocity(p, identity, identity, -1, {1, 0, 0}, {0, 0, 0}, 0.5f);
  EXPECT_EQ(p->velocity, (mth::Vector3{1, 0, 2}));
  f.system.InitVelocity(p, identity, identity, -1, {1, 0, 0}, {0, 0, 0}, 0.0005f);
  EXPECT_EQ(p->velocity, (mth::Vector3{0, 0, 2}));
}

TEST(RX3ParticleEmission, VelocityModesSixEightAndFifteen) {
  ObjectTransform identity;
  mth::Matrix44 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  identity.SetFromRigidMatrix(m);
  // Directions that go through a normalisation are compared with a tolerance rather than exactly.
  auto near = [](const mth::Vector3& a, const mth::Vector3& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
  };
  // 6: a random direction of the drawn speed, the cone left out.
  {
    EmissionFixture f;
    f.generator.directionMode = 6;
    f.generator.speedMin = f.generator.speedMax = 3.0f;
    f.generator.speedAngle1 = 0.5f;
    f.Pool(4);
    RX3_Particle* p = f.system.AllocateParticle();
    mth::Vector3 first{};
    for (u32 cursor : {0u, 100u}) {
      EmissionSeed(42, cursor);
      f.system.InitVelocity(p, identity, identity, -1, {}, {}, 0.1f);
      EXPECT_NEAR(mth::Length(p->velocity), 3.0f, 1e-5f) << cursor;
      // Keeps the first direction, because the second round overwrites the particle's velocity.
      if (cursor == 0u) first = p->velocity;
    }
    EXPECT_FALSE(near(first, p->velocity)) << "other table draws, another direction";
  }
  // 8: along the generation geometry's normal at the given point (modulo the point count),
  // or no velocity without normals.
  {
    EmissionFixture f;
    f.generator.directionMode = 8;
    f.generator.speedMin = f.generator.speedMax = 3.0f;
    f.Pool(4);
    RX3_Particle* p = f.system.AllocateParticle();
    f.system.InitVelocity(p, identity, identity, 0, {}, {}, 0.1f);
    EXPECT_EQ(p->velocity, (mth::Vector3{0, 0, 0})) << "no generation geometry";
    auto* geometry = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
    ASSERT_TRUE(geometry->CreateArrays(2, 2, 0, 0, 0, 0, 0, 0, 0, false, false));
    f.generator.genGeometry = Keel::ToRef32(static_cast<RX3_Visual*>(geometry));  // released by the generator
    geometry->GetNormals()[0] = {0, 0, 1};
    geometry->GetNormals()[1] = {1, 0, 0};
    // With two normals, point 5 wraps to 5 % 2 = 1 and uses the second one.
    const std::pair<s32, mth::Vector3> cases[] = {{0, {0, 0, 3}}, {1, {3, 0, 0}}, {5, {3, 0, 0}}};
    for (const auto& [index, expected] : cases) {
      f.system.InitVelocity(p, identity, identity, index, {}, {}, 0.1f);
      EXPECT_TRUE(near(p->velocity, expected)) << "point " << index;
    }
  }
  // 15: towards the eye of the view nearest to the particle (the default view here).
  {
    ASSERT_NE(RX3_CreateRenderer(), nullptr);
    RX3_View* view = RX3_Renderer::Get()->GetDefaultView();
    // The second eye is 5 units away, so the direction is (-0.8, 0, 0.6) and at speed 3 the
    // velocity is (-2.4, 0, 1.8).
    const std::pair<mth::Vector3, mth::Vector3> eyes[] = {{{0, 10, 0}, {0, 3, 0}}, {{-4, 0, 3}, {-2.4f, 0, 1.8f}}};
    for (const auto& [eye, expected] : eyes) {
      EmissionFixture f;
      f.generator.directionMode = 15;
      f.generator.speedMin = f.generator.speedMax = 3.0f;
      f.Pool(4);
      mth::Matrix44 camera;
      camera.SetIdentity();
      camera.SetRow(3, eye, 1.0f);
      view->SetMatrix(camera);
      // Taken after the matrix is set, so that the snapshot holds this round's eye.
      view->SnapshotMatrices();
      RX3_Particle* p = f.system.AllocateParticle();
      *p = RX3_Particle{};
      f.system.InitVelocity(p, identity, identity, -1, {}, {}, 0.1f);
      EXPECT_TRUE(near(p->velocity, expected)) << eye.x << ", " << eye.y << ", " << eye.z;
    }
    RX3_DestroyRenderer();
  }
}

TEST(RX3ParticleEmission, RecordedPositionsReplayAndLocalSpaceParticles) {
  // A ring of two recorded positions: the first two particles fill it with their world
  // positions, the next two take them again in order wherever the system went meanwhile.
  {
    EmissionFixture f;
    RX3_ParticleGenerator& g = f.generator;
    g.shapeCode = 5;  // a circle
    DecodeGenerationType(5, g.shapeKind, g.shapeSubKind);
    g.outerShape.min = {2.0f, 1.0f, 0.0f};
    g.innerShape.min = {1.0f, 0.0f, 0.0f};
    // The number of recorded positions. Pool(8) gives 8 x 0.25 = 2 particles a frame, so the first
    // frame fills the ring and the second replays it.
    g.word9 = 2;
    f.Pool(8);
    EmissionSeed();
    ASSERT_EQ(f.Frame(0.25f), 2u);
    // Positions drawn afresh would now lie near x = 50; equality with the first pair shows that
    // the recorded world positions are used unchanged.
    f.system.systemTransform.position = {50.0f, 0.0f, 0.0f};
    ASSERT_EQ(f.Frame(0.25f), 2u);
    const mth::Vector3 first = f.system.ParticleAt(0)->position, second = f.system.ParticleAt(1)->position;
    EXPECT_FALSE(first == second);
    EXPECT_EQ(f.system.ParticleAt(2)->position, first);
    EXPECT_EQ(f.system.ParticleAt(3)->position, second);
  }
  // Local-space particles (system flag 0x200) keep position, velocity and direction in the
  // system's frame: here turned a quarter about z and moved to x = 10. Orientation mode 16
  // gives each particle two random unit axes.
  mth::Matrix44 m{};
  // Rows are the images of the axes: local x becomes world y and local y becomes world -x. A
  // particle sent along local x at speed 3 thus moves at (0, 3, 0) in the world, but keeps (3, 0,
  // 0) in local space.
  m.m[0][1] = 1.0f, m.m[1][0] = -1.0f, m.m[2][2] = 1.0f, m.m[3][3] = 1.0f;
  m.SetRow(3, {10.0f, 0.0f, 0.0f}, 1.0f);
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local space" : "world space");
    EmissionFixture f;
    f.generator.directionMode = 0;  // along the system's x axis, here world y
    f.generator.speedMin = f.generator.speedMax = 3.0f;
    f.generator.orientationMode = 16;
    f.Pool(8);
    f.system.systemTransform.SetFromRigidMatrix(m);
    if (local) f.system.flags |= RX3_ParticleSystem::kFlagLocalSpace;
    EmissionSeed();
    ASSERT_EQ(f.Frame(0.125f), 1u);
    const RX3_Particle* p = f.system.ParticleAt(0);
    const mth::Vector3 position = local ? mth::Vector3{0, 0, 0} : mth::Vector3{10, 0, 0};
    const mth::Vector3 velocity = local ? mth::Vector3{3, 0, 0} : mth::Vector3{0, 3, 0};
    EXPECT_NEAR(mth::Length(p->position - position), 0.0f, 1e-5f);
    EXPECT_NEAR(mth::Length(p->velocity - velocity), 0.0f, 1e-5f);
    EXPECT_NEAR(mth::Length(p->axisA), 1.0f, 1e-5f);
    EXPECT_NEAR(mth::Length(p->axisB), 1.0f, 1e-5f);
  }
}

TEST(RX3ParticleEmission, ViewFacingSpinAndMeshAngles) {
  ASSERT_NE(RX3_CreateRenderer(), nullptr);
  mth::Matrix44 identity;
  identity.SetIdentity();
  // With an identity view its x axis is the world's, so modes 0 and 3 move along it and against
  // it.
  RX3_Renderer::Get()->GetDefaultView()->SetMatrix(identity);
  // View-facing spin (0x8000): a particle moving against the view's x axis spins the other
  // way and, with 0x20000, has its V range mirrored.
  for (bool against : {false, true}) {
    SCOPED_TRACE(against ? "against the view's x axis" : "along it");
    EmissionFixture f;
    f.generator.directionMode = against ? 3 : 0;  // -X or +X of the system rotation
    f.generator.speedMin = f.generator.speedMax = 1.0f;
    f.generator.angleMin = f.generator.angleMax = 0.5f;
    f.generator.parFlags = 0x8000 | 0x20000;
    f.Pool(8);
    EmissionSeed();
    ASSERT_EQ(f.Frame(0.125f), 1u);
    const RX3_Particle* p = f.system.ParticleAt(0);
    EXPECT_EQ(p->spin.x, against ? -0.5f : 0.5f);
    EXPECT_EQ(p->current.v0, against ? 1.0f : 0.0f);
    EXPECT_EQ(p->current.v1, against ? 0.0f : 1.0f);
  }
  // Meshes (render mode 2) start at the system rotation's Euler angles plus the initial angle.
  mth::Matrix44 m{};
  m.m[0][1] = 1.0f, m.m[1][0] = -1.0f, m.m[2][2] = 1.0f, m.m[3][3] = 1.0f;
  mth::Vector3 euler;
  // The angles are taken from the same matrix the system gets below, so the expectations hold
  // whichever axis carries the quarter turn.
  m.GetEulerAngles(euler);
  EmissionFixture f;
  f.generator.renderFamily = 2;
  f.generator.angleInitMin = f.generator.angleInitMax = 0.25f;
  f.Pool(8);
  f.system.systemTransform.SetFromRigidMatrix(m);
  EmissionSeed();
  ASSERT_EQ(f.Frame(0.125f), 1u);
  const RX3_Particle* p = f.system.ParticleAt(0);
  EXPECT_NEAR(p->angle0, euler.x + 0.25f, 1e-5f);
  EXPECT_NEAR(p->angle1, euler.y + 0.25f, 1e-5f);
  EXPECT_NEAR(p->angle2, euler.z + 0.25f, 1e-5f);
  EXPECT_NE(euler.x + euler.y + euler.z, 0.0f) << "the quarter turn shows in the angles";
  RX3_DestroyRenderer();
}

TEST(RX3ParticleEmission, GeneratorCurvesScaleWhatTheyName) {
  // Each curve is the constant 2: the spawn scale doubles the shape's point, the speed curve
  // the velocity (the initial velocity keeps the unscaled one), the direction curve bends the
  // direction, the acceleration curve doubles the acceleration and the spin curve turns the
  // start angle by curve x spin x dt.
  std::vector<mth::Curve*> made;
  // Records each curve it makes, so that the test can destroy them at the end.
  auto curve = [&made] {
    made.push_back(EmissionConstantCurve(100.0f));
    return Keel::ToRef32(made.back());
  };
  EmissionFixture f;
  RX3_ParticleGenerator& g = f.generator;
  g.outerShape.center = {1.0f, 0.0f, 0.0f};
  g.speedMin = g.speedMax = 3.0f;
  g.accMin = g.accMax = {1.0f, 2.0f, 3.0f};
  g.angleMin = g.angleMax = 0.5f;
  g.curve0 = curve();
  g.curves[1] = curve();  // speed
  g.curves[4] = curve();  // spin
  g.curves[5] = curve();  // acceleration
  g.curves[6] = curve();  // direction x
  f.Pool(8);
  EmissionSeed();
  ASSERT_EQ(f.Frame(0.125f), 1u);
  const RX3_Particle* p = f.system.ParticleAt(0);
  EXPECT_EQ(p->position, (mth::Vector3{2, 0, 0}));
  const f32 root5 = std::sqrt(5.0f);
  const mth::Vector3 initial = {6.0f / root5, 0.0f, 3.0f / root5};  // 3 x normalise(+Z + (2, 0, 0))
  EXPECT_NEAR(mth::Length(p->initialVelocity - initial), 0.0f, 1e-5f);
  EXPECT_NEAR(mth::Length(p->velocity - initial * 2.0f), 0.0f, 1e-5f);
  EXPECT_EQ(p->speedFactor, 2.0f);
  // The three components are doubled alike, from (1, 2, 3) to (2, 4, 6).
  EXPECT_EQ(p->acceleration, (mth::Vector3{2, 4, 6}));
  EXPECT_FLOAT_EQ(p->angle0, 2.0f * 0.5f * 0.125f);
  // The references are cleared first, since the generator outlives the curves destroyed in the
  // next lines.
  g.curve0 = 0;
  for (u32& c : g.curves) c = 0;
  for (mth::Curve* c : made) mth::Curve::Destroy(c);
}

TEST(RX3ParticleEmission, PhaseLifeAndState) {
  EmissionFixture f;
  RX3_ParticlePhase& ph = f.generator.phases[0];
  ph.lifeMin = ph.lifeMax = 0.0f;
  f.Pool(4);
  RX3_Particle* p = f.system.AllocateParticle();
  f.system.InitPhaseLife(p, 0);
  EXPECT_EQ(p->inversePhaseLife, 0.0f) << "a zero life is not divided by";
  // Random colours: two steps of the four-lane generator blend the tables per channel.
  f.generator.parFlags = 0x800000;
  // The tables differ only in bits 24 to 31 and 8 to 15, so the blend weight shows up directly in
  // those two channels and the other two stay 0.
  for (u32 i = 0; i < 8; ++i) {
    ph.rampA[i] = 0x00000000u;
    ph.rampB[i] = 0xFF00FF00u;
  }
  EmissionSeed();
  f.system.InitPhaseLife(p, 0);
  u32 lane[4] = {42, 119, 2113, 65535};
  for (u32 i = 0; i < 8; ++i) {
    // Repeats the generator's step. Eight keys over four lanes take two steps of each lane. For
    // key 0, 42 x 241 + 1997 = 12119, which scales to 47 of 255, so the colour is 0x2F002F00.
    lane[i % 4] = (lane[i % 4] * 241 + 1997) & 0xFFFF;
    const u32 v = static_cast<u32>(std::lround(static_cast<f32>(lane[i % 4]) / 65535.0f * 255.0f));
    EXPECT_EQ(p->colourKeys[i], (v << 24) | (v << 8)) << "key " << i;
  }
  // Fixed tile with no tiles: the counts are raised to 1 and the whole texture used.
  f.generator.parFlags = 0;
  ph.shorts[0] = 1;
  RX3_ParticleState st{};
  // Puts the cursor at 0, so its later value is the number of draws taken.
  EmissionSeed();
  f.system.InitPhaseState(&st, 0, nullptr);
  EXPECT_EQ(ph.shorts[1], 1u);
  EXPECT_EQ(ph.shorts[2], 1u);
  EXPECT_EQ(st.u0, 0.0f);
  EXPECT_EQ(st.u1, 1.0f);
  EXPECT_EQ(st.v0, 0.0f);
  EXPECT_EQ(st.v1, 1.0f);
  EXPECT_EQ(mth::QuickRandom::cursor, 4u) << "two size draws and two flip draws";
  // Forced flips swap both pairs.
  ph.shorts[7] = 0xC;
  f.system.InitPhaseState(&st, 0, nullptr);
  EXPECT_EQ(st.u0, 1.0f);
  EXPECT_EQ(st.v0, 1.0f);
  // The texture sheet: the whole texture, one start frame for the generator.
  f.generator.renderFamily = 4;
  f.generator.words102[1] = 1;
  f.generator.shorts105[0] = 4;
  f.generator.shorts105[1] = 2;
  EmissionSeed();
  const u32 before = mth::QuickRandom::cursor;
  f.system.InitPhaseState(&st, 0, nullptr);
  // The expected draw by hand: 42 x 3877 + 29573 = 192407, cut to 17 bits 61335. Its low three
  // bits and those of 61335 >> 8 = 239 are both 7, so they cancel and the start frame is 0.
  const u32 next = (42u * 3877u + 29573u) & 0x1FFFFu;
  EXPECT_EQ(f.generator.word101, (next ^ (next >> 8)) % 8u) << "one 17-bit draw over 4 x 2 frames";
  EXPECT_EQ(mth::QuickRandom::cursor, before + 2) << "the size draws only, no flip draws";
  EXPECT_EQ(st.u0, 0.0f);
  EXPECT_EQ(st.v1, 1.0f);
}

TEST(RX3ParticleEmission, ChildSystemsFedByTransfers) {
  EmissionFixture parent;
  parent.Pool(10);
  RX3_Particle* src = parent.system.AllocateParticle();
  *src = RX3_Particle{};
  // Mode 2: one particle per transfer at the parent particle, up to the capacity.
  EmissionFixture child;
  // These flags and transferReceiver make the system a child fed from a queue. Pool is called
  // without a capacity, so its size comes from transferCapacity, 3.
  child.generator.parFlags = 0x08 | 0x4000;
  child.generator.transferReceiver = 2;
  child.generator.transferCapacity = 3;
  child.Pool();
  ASSERT_EQ(child.system.capacity, 3u);
  // Five transfers of 0.1 s advance the source's transfer clock to 0.5. Each entry keeps the
  // position of its moment, which is why moving the same source particle gives different spawn
  // points.
  for (u32 i = 0; i < 5; ++i) {
    src->position = {static_cast<f32>(i), 0.0f, 0.0f};
    const mth::Vector3 dir{0.0f, 2.0f, 0.0f};
    child.system.QueueTransfer(src, &dir, 0.1f);
  }
  EXPECT_EQ(child.system.transferCount, 5u);
  EXPECT_EQ(child.system.transferQueueCapacity, 50u);
  EXPECT_EQ(child.system.transfers[0].direction, (mth::Vector3{0, 1, 0}));
  EXPECT_FLOAT_EQ(src->transferClock, 0.5f);
  // Spawns in queue order at x = 0, 1 and 2, then empties the queue; the two transfers beyond the
  // capacity are dropped rather than kept for the next update.
  child.system.UpdateChild({}, {}, 0.1f);
  EXPECT_EQ(child.system.liveCount, 3u) << "stops at the capacity";
  EXPECT_EQ(child.system.transferCount, 0u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(child.system.ParticleAt(i)->position.x, static_cast<f32>(i));
  EXPECT_EQ(child.system.systemTransform.position, (mth::Vector3{0, 0, 0})) << "translation restored";
  // No transfers: nothing.
  EmissionFreeAll(child.system);
  child.system.UpdateChild({}, {}, 0.1f);
  EXPECT_EQ(child.system.liveCount, 0u);

  // Mode 1: the transferred particles are taken over, last queued first.
  EmissionFixture over;
  over.generator.parFlags = 0x08;
  over.generator.transferReceiver = 1;
  over.generator.transferCapacity = 10;
  over.Pool();
  // The 51st entry doesn't fit the 50 records, so the queue grows to 100 and must keep what it
  // holds. The null direction is stored as +Z.
  for (u32 i = 0; i < 60; ++i) {
    src->age = static_cast<f32>(i);
    over.system.QueueTransfer(src, nullptr, 0.0f);
  }
  EXPECT_EQ(over.system.transferQueueCapacity, 100u) << "grown by 50 records";
  EXPECT_EQ(over.system.transfers[59].direction, (mth::Vector3{0, 0, 1}));
  over.system.UpdateChild({}, {}, 0.1f);
  EXPECT_EQ(over.system.liveCount, 10u);
  // Taking 10 of 60 from the end of the queue yields ages 59 down to 50.
  EXPECT_EQ(over.system.ParticleAt(0)->age, 59.0f);
  EXPECT_EQ(over.system.ParticleAt(9)->age, 50.0f);
  EXPECT_EQ(over.system.ParticleAt(0)->phase, 0);

  // The stop flag ends emission, then finishes once nothing is live.
  over.system.flags = RX3_ParticleSystem::kFlagStopping;
  over.system.UpdateChild({}, {}, 0.1f);
  // As with bursts, the state is 4 while the ten particles live and 5 once they have been freed.
  EXPECT_EQ(over.system.state, 4u);
  EmissionFreeAll(over.system);
  over.system.UpdateChild({}, {}, 0.1f);
  EXPECT_EQ(over.system.state, 5u);
}

TEST(RX3ParticleEmission, TransfersSeedVelocitySpinAndAcceleration) {
  RX3_Particle parent{};
  parent.velocity = {0.0f, 3.0f, 4.0f};
  parent.spin = {7.0f, 0.0f, 0.0f};
  parent.acceleration = {0.0f, -9.0f, 0.0f};
  for (u32 mode : {9u, 10u}) {
    EmissionFixture child;
    child.generator.parFlags = 0x08 | 0x80 | 0x100;
    child.generator.transferReceiver = 2;
    child.generator.transferCapacity = 4;
    child.generator.directionMode = mode;
    // The child's own spin would be 1, so reading 7 below shows that the parent's value replaced
    // it.
    child.generator.angleMin = child.generator.angleMax = 1.0f;
    child.Pool();
    const mth::Vector3 dir{2.0f, 0.0f, 0.0f};
    child.system.QueueTransfer(&parent, &dir, 0.0f);
    child.system.UpdateChild({}, {}, 0.1f);
    ASSERT_EQ(child.system.liveCount, 1u);
    const RX3_Particle* p = child.system.ParticleAt(0);
    // Mode 10 copies the parent's velocity. Mode 9 keeps only its length, 5 for (0, 3, 4), and
    // applies it along the transfer's direction normalised from (2, 0, 0).
    const mth::Vector3 expected = mode == 10 ? parent.velocity : mth::Vector3{5.0f, 0.0f, 0.0f};
    EXPECT_EQ(p->velocity, expected) << "mode " << mode;
    EXPECT_EQ(p->spin.x, 7.0f);
    EXPECT_EQ(p->acceleration, parent.acceleration);
    EXPECT_EQ(p->link & RX3_Particle::kNewFlag, RX3_Particle::kNewFlag);
  }
}

// Goes through the installed operation table instead of calling Emit: 10 a second over 0.5 s must
// leave 5 live particles. The inner scope destroys the fixture before the renderer stops.
TEST(RX3ParticleEmissionStartUp, RendererInstallsEmission) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  ASSERT_NE(ops.updateEmitters, nullptr);
  {
    EmissionFixture f;
    f.Pool(100);
    f.generator.nbPerSec = 10.0f;
    ops.updateEmitters(&f.system, 0.5f);
    EXPECT_EQ(f.system.liveCount, 5u);
    EXPECT_EQ(f.system.state, 1u);
  }
  rx3test::StopRenderer();
}

}  // namespace
