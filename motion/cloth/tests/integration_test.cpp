/*
 * Checks how a cloth particle moves in one time step and how the byte tables that vary gravity and
 * damping per particle are stored. The step tests build a small grid cloth, write positions and
 * table bytes straight into it, run the solver once and compare the new and previous positions.
 * The table tests work on the coefficients object itself: laying out its block, filling it from a
 * chunk stream and, through a cloth, cloning it. Feature flags given at construction decide which
 * tables exist, so they must be set before any table byte is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothFeatureFlags;
using Motion::ClothParticleCoefficients;
using Motion::GridCloth;
using Motion::Vector4;

class MotionClothIntegration : public RunningMotionLibrary {};

// Flag 29 + n asks for table n: 29 gives table 0 (gravity), 30 gives table 1 (damping), and the
// clone test below uses 33 for table 4.
ClothFeatureFlags Flags(bool gravityTable, bool dampingTable) {
  ClothFeatureFlags flags{};
  flags[7] = 1;
  flags[29] = gravityTable ? 1 : 0;
  flags[30] = dampingTable ? 1 : 0;
  return flags;
}

// Takes exactly one step. The solver works on the cloth bound by Begin, so Integrate has to sit
// between Begin and End.
void Integrate(GridCloth& cloth, f32 dt) {
  Motion::GridClothSolver solver;
  solver.Begin(&cloth);
  solver.Integrate(dt);
  solver.End();
}

// One particle of a 2 x 1 sheet, stepped once: the uniform loop and the table variants
// give the same rules. The previous position always ends where the particle was.
TEST_F(MotionClothIntegration, OneStepOfAParticle) {
  struct Case {
    const char* name;
    // x is the current position and p the previous one. A negative fourth component marks a driven
    // particle, which gravity and inertia do not move.
    Vector4 x, p;
    bool reference;
    f32 maxSpeed, gravityZ, damping;
    // A byte stands for byte * scale + offset. Damping bytes use scale 0.5, so 2 means 1.0;
    // gravity bytes use 0.01, so 200 means 2.0. Byte 0 still creates a table, one that holds 0.
    s32 dampingByte, gravityByte;  // -1: no table
    f32 dt;
    Vector4 expected;
    f32 tolerance;
  };
  const Vector4 origin = {0, 0, 0, 0};
  // The free step is (x - p + gravity * dt * dt) * (1 - damping), cut to length maxSpeed * dt.
  // From the origin to (3, 4) the step is 5 long; cut to 1 it is (0.6, 0.8), ending at (3.6, 4.8).
  // With gravity -10, scale 2, dt 0.1 and damping 0.5, z moves by -10 * 2 * 0.01 * 0.5 = -0.1, so
  // damping also reduces the gravity part.
  const Case cases[] = {
      {"driven without a reference keeps its place",
       {1, 2, 3, -1},
       origin,
       false,
       1000,
       -10,
       0,
       -1,
       -1,
       0.1f,
       {1, 2, 3, -1},
       0},
      {"driven with a reference ends on it", {1, 2, 3, -1}, origin, true, 1000, -10, 0, -1, -1, 0.1f, {5, 6, 7, -1}, 0},
      {"driven with a damping table ends on its reference",
       {1, 2, 3, -2},
       origin,
       true,
       1000,
       -10,
       0,
       3,
       -1,
       0.1f,
       {5, 6, 7, -2},
       0},
      {"a damping of 1 gives a zero step", {1, 1, 1, 0}, origin, false, 1000, -10, 0, 2, -1, 0.1f, {1, 1, 1, 0}, 0},
      {"a long step is cut to the maximum speed",
       {3, 4, 0, 0},
       origin,
       false,
       1,
       0,
       0,
       -1,
       -1,
       1.0f,
       {3.6f, 4.8f, 0, 0},
       2e-3f},
      {"a table step is cut the same", {3, 4, 0, 0}, origin, false, 1, 0, 0, 0, -1, 1.0f, {3.6f, 4.8f, 0, 0}, 2e-3f},
      {"a shorter step is untouched",
       {0.3f, 0.4f, 0, 0},
       origin,
       false,
       1,
       0,
       0,
       -1,
       -1,
       1.0f,
       {0.6f, 0.8f, 0, 0},
       1e-6f},
      {"speed 0 stops the cloth", {1, 0, 0, 0}, origin, false, 0, -10, 0, 0, 0, 1.0f, {1, 0, 0, 0}, 0},
      {"a zero step stays zero", {1, 1, 1, 0}, {1, 1, 1, 0}, false, 1000, 0, 0, -1, -1, 1.0f, {1, 1, 1, 0}, 0},
      {"uniform damping", {1, 0, 0, 0}, origin, false, 1000, 0, 0.5f, -1, -1, 1.0f, {1.5f, 0, 0, 0}, 1e-6f},
      {"gravity scale 2", origin, origin, false, 1000, -10, 0, -1, 200, 0.1f, {0, 0, -0.2f, 0}, 1e-6f},
      {"gravity scale with uniform damping",
       {1, 0, 0, 0},
       origin,
       false,
       1000,
       -10,
       0.5f,
       -1,
       200,
       0.1f,
       {1.5f, 0, -0.1f, 0},
       1e-6f},
  };
  for (const Case& c : cases) {
    GridCloth cloth(2, 1, Flags(c.gravityByte >= 0, c.dampingByte >= 0), 0, 0, nullptr, 0);
    ASSERT_TRUE(cloth.IsComplete()) << c.name;
    cloth.m_Settings.m_MaxSpeed = c.maxSpeed;
    cloth.m_Settings.m_Gravity[2] = c.gravityZ;
    cloth.m_Settings.m_Damping = c.damping;
    // Without a table flag there may be no coefficients object. The pointer is then not used,
    // because the byte tests below match the flags passed to the constructor.
    Motion::QuantizedTable* tables = cloth.m_Coefficients ? cloth.m_Coefficients->m_Tables : nullptr;
    if (c.dampingByte >= 0) {
      tables[1].bytes[0] = static_cast<u8>(c.dampingByte);
      tables[1].scale = 0.5f;
    }
    if (c.gravityByte >= 0) {
      tables[0].bytes[0] = static_cast<u8>(c.gravityByte);
      tables[0].scale = 0.01f;
    }
    // The fourth component 9 differs from every expected one: a driven particle takes x, y and z
    // from its reference but keeps its own negative w.
    alignas(16) Vector4 reference[2] = {{5, 6, 7, 9}, {0, 0, 0, 0}};
    if (c.reference) cloth.m_ReferenceVertices = {reference, 2};
    cloth.m_Vertices.data[0] = c.x;
    cloth.m_PreviousVertices.data[0] = c.p;
    Integrate(cloth, c.dt);
    const Vector4& x = cloth.m_Vertices.data[0];
    for (u32 lane = 0; lane < 4; ++lane) {
      EXPECT_NEAR(c.expected[lane], x[lane], c.tolerance) << c.name << " lane " << lane;
      EXPECT_EQ(c.x[lane], cloth.m_PreviousVertices.data[0][lane]) << c.name << " lane " << lane;
    }
  }
}

// Thirteen particles in one cloth step exactly as thirteen one-particle cloths, with both
// tables, and a maximum speed that cuts some of the steps.
TEST_F(MotionClothIntegration, ManyParticlesStepAsSingleOnes) {
  // The fixed seed repeats the same particles on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<f32> place(-1.0f, 1.0f);
  GridCloth many(13, 1, Flags(true, true), 0, 0, nullptr, 0);
  ASSERT_TRUE(many.IsComplete());
  // Decoded values run from 0.1 to 0.1 + 255 * 0.004 = 1.12. With dt 0.5 the speed limit allows a
  // step of at most 2.
  auto setUp = [](GridCloth& cloth) {
    cloth.m_Settings.m_MaxSpeed = 4.0f;
    for (u32 t = 0; t < 2; ++t) {
      cloth.m_Coefficients->m_Tables[t].scale = 0.004f;
      cloth.m_Coefficients->m_Tables[t].offset = 0.1f;
    }
  };
  setUp(many);
  for (u32 i = 0; i < 13; ++i) {
    // Particle 5 is driven and sits between free ones, so neighbours in one run follow different
    // rules.
    many.m_Vertices.data[i] = {place(random), place(random), place(random), i == 5 ? -1.0f : 0.0f};
    many.m_PreviousVertices.data[i] = {place(random), place(random), place(random), 0.0f};
    many.m_Coefficients->m_Tables[0].bytes[i] = static_cast<u8>(random() & 0xFF);
    many.m_Coefficients->m_Tables[1].bytes[i] = static_cast<u8>(random() & 0xFF);
  }
  // Keeps the starting positions, since the step overwrites those in many. It must be filled
  // before Integrate runs.
  GridCloth before(13, 1, Flags(true, true), 0, 0, nullptr, 0);
  for (u32 i = 0; i < 13; ++i) {
    before.m_Vertices.data[i] = many.m_Vertices.data[i];
    before.m_PreviousVertices.data[i] = many.m_PreviousVertices.data[i];
  }
  Integrate(many, 0.5f);
  for (u32 i = 0; i < 13; ++i) {
    // The sheet has two particles, but only particle 0 is set and compared. The comparison has no
    // tolerance: a particle's result may not depend on its index or its neighbours.
    GridCloth one(2, 1, Flags(true, true), 0, 0, nullptr, 0);
    setUp(one);
    one.m_Vertices.data[0] = before.m_Vertices.data[i];
    one.m_PreviousVertices.data[0] = before.m_PreviousVertices.data[i];
    for (u32 t = 0; t < 2; ++t) one.m_Coefficients->m_Tables[t].bytes[0] = many.m_Coefficients->m_Tables[t].bytes[i];
    Integrate(one, 0.5f);
    for (u32 lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(one.m_Vertices.data[0][lane], many.m_Vertices.data[i][lane]) << i;
      EXPECT_EQ(one.m_PreviousVertices.data[0][lane], many.m_PreviousVertices.data[i][lane]) << i;
    }
  }
}

// Create lays the present tables out in slot order in one block; with no flag it
// allocates nothing.
TEST_F(MotionClothIntegration, CreateLaysOutThePresentTables) {
  const u8 none[6] = {};
  ClothParticleCoefficients empty;
  // Counted after construction, so the difference covers Create alone.
  const s32 allocations = m_Host.allocations;
  ASSERT_TRUE(empty.Create(none, 32));
  EXPECT_EQ(allocations, m_Host.allocations);
  EXPECT_EQ(nullptr, empty.m_Block);
  for (const auto& table : empty.m_Tables) EXPECT_EQ(nullptr, table.bytes);

  const u8 flags[6] = {0, 1, 0, 1, 1, 0};
  ClothParticleCoefficients some;
  ASSERT_TRUE(some.Create(flags, 32));
  // Three tables of 32 bytes make 96 bytes, or 6 units of 16.
  EXPECT_EQ(6u, some.m_BlockUnits);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(some.m_Block) % 128);
  // Byte offsets in the block, -1 for an absent table. Absent slots take no room: slot 3 follows
  // slot 1 directly, at 32.
  const s32 at[6] = {-1, 0, -1, 32, 64, -1};
  for (u32 slot = 0; slot < 6; ++slot) {
    if (at[slot] < 0) {
      EXPECT_EQ(nullptr, some.m_Tables[slot].bytes) << slot;
      continue;
    }
    EXPECT_EQ(some.m_Block + at[slot], some.m_Tables[slot].bytes) << slot;
    EXPECT_EQ(2u, some.m_Tables[slot].units) << slot;
  }
}

// 0x11B2 to 0x11B4: the entries place the tables one after another in the block; the
// first six entries are read, fewer leave the other slots as they were; entries that
// do not fit the block fail the reader and place nothing.
TEST_F(MotionClothIntegration, ReadPlacesTheTablesInTheBlock) {
  // Writes three chunks: the unit and entry counts, the block's bytes, then one entry per table
  // with its units, scale, offset and magic.
  auto stream = [](u32 units, u32 entries, u32 countEach) {
    Motion::ChunkWriter out;
    out.BeginChunk(0x11B2);
    out.U32(units);
    out.U32(entries);
    out.EndChunk();
    out.BeginChunk(0x11B3);
    // Each byte holds its own offset in the block, so the first byte of a table reveals where it
    // was placed.
    for (u32 i = 0; i < 16 * units; ++i) out.U8(static_cast<u8>(i));
    out.EndChunk();
    out.BeginChunk(0x11B4);
    for (u32 e = 0; e < entries; ++e) {
      out.U32(countEach);
      out.F32(static_cast<f32>(e + 1));
      out.F32(0.5f);
      out.F32(9.0f);
    }
    out.EndChunk();
    return out;
  };
  struct Case {
    const char* name;
    // In the last case three entries of one unit exceed a block of two. The first two would fit,
    // yet filled is 0, as a failed read places none.
    u32 units, entries, countEach, filled;
    bool fails;
  };
  for (const Case& c :
       {Case{"eight entries fill six slots", 6, 8, 1, 6, false}, Case{"two entries fill two slots", 6, 2, 1, 2, false},
        Case{"entries past the block", 2, 3, 1, 0, true}}) {
    const Motion::ChunkWriter out = stream(c.units, c.entries, c.countEach);
    Motion::ChunkReader reader(out.Data(), out.Size());
    ClothParticleCoefficients tables;
    // The stream's scales start at 1, so a scale still at -1 shows a slot that was not written.
    const Motion::QuantizedTable untouched = {nullptr, 0, -1.0f, -1.0f, -1.0f};
    for (auto& table : tables.m_Tables) table = untouched;
    tables.Read(reader);
    EXPECT_EQ(c.fails ? 1 : 0, reader.failed) << c.name;
    for (u32 slot = 0; slot < 6; ++slot) {
      const auto& table = tables.m_Tables[slot];
      if (slot < c.filled) {
        EXPECT_EQ(tables.m_Block + 16 * slot, table.bytes) << c.name << slot;
        EXPECT_EQ(16 * slot, table.bytes[0]) << c.name << slot;
        EXPECT_EQ(static_cast<f32>(slot + 1), table.scale) << c.name << slot;
        EXPECT_EQ(0.5f, table.offset) << c.name << slot;
        EXPECT_EQ(9.0f, table.magic) << c.name << slot;
      } else {
        EXPECT_EQ(-1.0f, table.scale) << c.name << slot;
      }
    }
  }
}

// A cloth with per-particle tables writes, reads and clones them with its base.
TEST_F(MotionClothIntegration, CloneCopiesTheTables) {
  ClothFeatureFlags flags = Flags(true, false);
  flags[33] = 1;
  GridCloth cloth(4, 4, flags, 0, 0, nullptr, 0);
  ASSERT_TRUE(cloth.IsComplete());
  cloth.m_Coefficients->m_Tables[4].bytes[3] = 77;
  cloth.m_Coefficients->m_Tables[4].scale = 0.25f;
  Motion::ClothObject* copy = cloth.Clone();
  ASSERT_NE(nullptr, copy);
  ASSERT_NE(nullptr, copy->m_Coefficients);
  // The clone needs a block of its own, as each cloth is destroyed separately.
  EXPECT_NE(cloth.m_Coefficients->m_Block, copy->m_Coefficients->m_Block);
  EXPECT_EQ(77, copy->m_Coefficients->m_Tables[4].bytes[3]);
  EXPECT_EQ(0.25f, copy->m_Coefficients->m_Tables[4].scale);
  EXPECT_EQ(cloth.GetSerializedSize(), copy->GetSerializedSize());
  // Clone hands ownership to the caller, who deletes the copy through the base type.
  delete copy;
}

}  // namespace
