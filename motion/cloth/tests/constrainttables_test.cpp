#include <gtest/gtest.h>

#include <cstring>

#include "motion/cloth/clothsettings.h"
#include "motion/cloth/constrainttables.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothConstraintTables;
using Motion::ClothFeatureFlags;

class MotionClothTables : public RunningMotionLibrary {};

ClothFeatureFlags Switches(std::initializer_list<u32> on, u8 attached = 1) {
  ClothFeatureFlags flags{};
  for (u32 i : on) flags[i] = 1;
  flags[7] = attached;
  return flags;
}

u32 Offset(const ClothConstraintTables& t, const void* p) {
  return static_cast<u32>(static_cast<const u8*>(p) - t.m_Pool);
}

// A grid's tables hold every padded particle: 3 x 3 particles pad to 16, so one unit per
// per-particle table; a binary group holds one block of eight columns a row (three
// units, more than the two its padded particles take); the attached list follows the
// stretching table with a x 16 entries.
TEST_F(MotionClothTables, GridLayoutCoversThePaddedCount) {
  ClothConstraintTables t;
  ASSERT_TRUE(t.Build(3, 3, Switches({0, 2, 3, 4, 6}, 2)));
  EXPECT_EQ(3u, t.m_Width);
  const u32 units[6] = {3, 0, 3, 1, 1, 2};
  u32 at = 0;
  for (u32 slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(units[slot], t.m_Tables[slot].units) << slot;
    if (units[slot] == 0) {
      EXPECT_EQ(nullptr, t.m_Tables[slot].bytes);
      continue;
    }
    EXPECT_EQ(16u * at, Offset(t, t.m_Tables[slot].bytes)) << slot;
    at += units[slot];
  }
  EXPECT_EQ(32u, t.m_AttachedCount);
  EXPECT_EQ(16u * at, Offset(t, t.m_AttachedPoints));
  EXPECT_EQ(at + 4, t.m_UnitsUsed);
  EXPECT_EQ(t.m_UnitsUsed, t.m_UnitCapacity);
  EXPECT_EQ(16u * t.m_UnitsUsed, t.ByteSize());
}

// Pair counts (5, 0, 20): slots 0 and 2 of 1 and 2 units, slot 1 and list 1 empty, list 2
// five words into the pair storage. No tables and no pairs: no pool at all.
TEST_F(MotionClothTables, TriangleListLayout) {
  ClothConstraintTables t;
  ASSERT_TRUE(t.BuildForTriangleList(16, 5, 0, 20, Switches({})));
  EXPECT_EQ(1u, t.m_Tables[0].units);
  EXPECT_EQ(0u, t.m_Tables[1].units);
  EXPECT_EQ(nullptr, t.m_Tables[1].bytes);
  EXPECT_EQ(2u, t.m_Tables[2].units);
  EXPECT_EQ(16u, Offset(t, t.m_Tables[2].bytes));
  EXPECT_EQ(t.m_Pairs.data, t.m_PairLists[0].pairs);
  EXPECT_EQ(5u, t.m_PairLists[0].count);
  EXPECT_EQ(nullptr, t.m_PairLists[1].pairs);
  EXPECT_EQ(t.m_Pairs.data + 5, t.m_PairLists[2].pairs);
  EXPECT_EQ(20u, t.m_PairLists[2].count);
  EXPECT_EQ(16u * 3 + 4u * 25, t.ByteSize());

  ClothConstraintTables none;
  ASSERT_TRUE(none.BuildForTriangleList(32, 0, 0, 0, Switches({0, 1, 2})));
  EXPECT_EQ(nullptr, none.m_Pool);
  EXPECT_EQ(0u, none.m_UnitCapacity);
  EXPECT_EQ(nullptr, none.m_Pairs.data);
  EXPECT_EQ(0u, none.ByteSize());
}

ClothConstraintTables* Filled(ClothConstraintTables& t) {
  for (u32 i = 0; i < 16u * t.m_UnitsUsed; ++i) t.m_Pool[i] = static_cast<u8>(i * 13 + 1);
  for (u32 slot = 0; slot < 6; ++slot) {
    t.m_Tables[slot].scale = 0.1f * (slot + 1);
    t.m_Tables[slot].offset = 1.0f * slot;
    t.m_Tables[slot].magic = 100.0f + slot;
  }
  for (u32 i = 0; i < t.m_Pairs.count; ++i) t.m_Pairs.data[i] = (i + 1) << 16 | i;
  for (u32 g = 0; g < 3; ++g) t.m_PairLists[g].solverCount = t.m_PairLists[g].count / 2;
  return &t;
}

// Written and read back with the pair lists, and copied: equal tables, list, pairs and
// solver counts.
TEST_F(MotionClothTables, ReadWithPairListsAndCopyTo) {
  const ClothFeatureFlags descriptor = Switches({3, 4, 6}, 2);
  ClothConstraintTables source;
  ASSERT_TRUE(source.BuildForTriangleList(32, 7, 3, 0, descriptor));
  Filled(source);
  ChunkWriter out;
  pack::ClothChunkWriter(out).ConstraintTables(source, true);
  ChunkReader reader(out.Data(), out.Size());
  ClothConstraintTables read;
  read.ReadWithPairLists(reader);
  ASSERT_EQ(0, reader.failed);

  ClothConstraintTables copy;
  ASSERT_TRUE(copy.BuildForTriangleList(32, 7, 3, 0, descriptor));
  source.CopyTo(copy);
  for (const ClothConstraintTables* t : {&read, &copy}) {
    ASSERT_EQ(source.m_UnitsUsed, t->m_UnitsUsed);
    EXPECT_EQ(0, std::memcmp(source.m_Pool, t->m_Pool, 16u * source.m_UnitsUsed));
    for (u32 slot = 0; slot < 6; ++slot) {
      EXPECT_EQ(source.m_Tables[slot].units, t->m_Tables[slot].units);
      EXPECT_EQ(source.m_Tables[slot].magic, t->m_Tables[slot].magic);
      EXPECT_EQ(source.m_Tables[slot].bytes == nullptr, t->m_Tables[slot].bytes == nullptr);
    }
    EXPECT_EQ(64u, t->m_AttachedCount);
    EXPECT_EQ(Offset(source, source.m_AttachedPoints), Offset(*t, t->m_AttachedPoints));
    ASSERT_EQ(10u, t->m_Pairs.count);
    EXPECT_EQ(0, std::memcmp(source.m_Pairs.data, t->m_Pairs.data, 40));
    EXPECT_EQ(t->m_Pairs.data + 7, t->m_PairLists[1].pairs);
    EXPECT_EQ(nullptr, t->m_PairLists[2].pairs);
    EXPECT_EQ(3u, t->m_PairLists[0].solverCount);
    EXPECT_EQ(1u, t->m_PairLists[1].solverCount);
    EXPECT_EQ(source.ByteSize(), t->ByteSize());
  }
}

// Without 0x112A the attached-point list is what 0x110D's bytes gave; with it the chunk
// overwrites the list.
TEST_F(MotionClothTables, AttachedListFromThePoolOrItsChunk) {
  ClothConstraintTables source;
  ASSERT_TRUE(source.Build(4, 4, Switches({6})));
  Filled(source);
  for (bool withList : {false, true}) {
    ChunkWriter out;
    pack::ClothChunkWriter(out).ConstraintTables(source, false);
    if (withList) {
      // Replace the pool's list bytes by zeros; 0x112A still carries the list.
      ChunkReader scan(out.Data(), out.Size());
      ASSERT_TRUE(scan.FindChunk(0x110C, 24, 3, true));
      ASSERT_TRUE(scan.FindChunk(0x111D, 4, 3, true));
      ASSERT_TRUE(scan.FindChunk(0x110D, 0, 3, true));
      const u32 listAt = static_cast<u32>(scan.cursor - out.Data()) + 16u * source.m_Tables[5].units;
      std::memset(&out.bytes[listAt], 0, 2u * source.m_AttachedCount);
    } else {
      // Drop 0x112A: the last chunk of the stream.
      ChunkReader scan(out.Data(), out.Size());
      ASSERT_TRUE(scan.FindChunk(0x112A, 0, 6, true));
      out.bytes.resize(static_cast<size_t>(scan.cursor - out.Data()) - 8u);
    }
    ChunkReader reader(out.Data(), out.Size());
    ClothConstraintTables read;
    read.Read(reader);
    EXPECT_EQ(0, reader.failed);
    ASSERT_EQ(16u, read.m_AttachedCount);
    EXPECT_EQ(0, std::memcmp(source.m_AttachedPoints, read.m_AttachedPoints, 32)) << withList;
  }
}

// Counts that the chunks cannot hold fail the read before anything is allocated for them;
// a solver count beyond its list is refused.
TEST_F(MotionClothTables, BadCountsFailTheRead) {
  struct Case {
    const char* name;
    u32 slotUnits;
    u32 entries;
    u32 pairCount;
    u32 solverCount;
  };
  const Case cases[] = {
      {"table units beyond the pool chunk", 0x01000000u, 0, 0, 0},
      {"units past 32-bit sizes", 0xFFFFFFF0u, 0, 0, 0},
      {"attached entries beyond the pool chunk", 1, 0x80000000u, 0, 0},
      {"pairs beyond their chunk", 1, 0, 0x40000000u, 0},
      {"solver count beyond its list", 1, 0, 2, 3},
  };
  for (const Case& c : cases) {
    ChunkWriter out;
    out.BeginChunk(0x110C);
    for (u32 slot = 0; slot < 6; ++slot) out.U32(slot == 0 ? c.slotUnits : 0);
    out.EndChunk();
    out.BeginChunk(0x111D);
    out.U32(c.entries);
    out.EndChunk();
    out.BeginChunk(0x110D);
    for (u32 i = 0; i < 16; ++i) out.U8(1);
    out.EndChunk();
    out.BeginChunk(0x110E);
    for (u32 i = 0; i < 18; ++i) out.F32(1.0f);
    out.EndChunk();
    out.BeginChunk(0x1123);
    out.U32(c.pairCount);
    out.U32(0);
    out.U32(0);
    out.EndChunk();
    out.BeginChunk(0x1124);
    out.U32(0x00020001u);
    out.U32(0x00030002u);
    out.EndChunk();
    out.BeginChunk(0x1111);
    out.U32(c.solverCount);
    out.U32(0);
    out.U32(0);
    out.EndChunk();
    const s32 before = m_Host.allocations;
    ChunkReader reader(out.Data(), out.Size());
    ClothConstraintTables read;
    read.ReadWithPairLists(reader);
    EXPECT_EQ(1, reader.failed) << c.name;
    EXPECT_LE(m_Host.allocations - before, 2) << c.name;  // one-unit pool, two pair words
    EXPECT_LE(read.m_PairLists[0].solverCount, read.m_PairLists[0].count) << c.name;
    EXPECT_LE(16u * read.m_Tables[0].units, 16u * read.m_UnitsUsed) << c.name;
  }
}

// The triangle array: allocated from empty, grown and shrunk keeping its triangles, freed
// at 0, and left alone (no allocator call) at its own count.
TEST_F(MotionClothTables, TriangleArrayResize) {
  Motion::TriangleArray array;
  struct Step {
    u32 count;
    s32 allocatorCalls;
  };
  const Step steps[] = {{4, 1}, {4, 0}, {9, 1}, {2, 1}, {0, 1}, {0, 0}};
  for (const Step& step : steps) {
    const s32 before = m_Host.allocations + m_Host.frees;
    ASSERT_TRUE(array.Resize(step.count, 16));
    // The counting allocator's reallocation is an allocation and a free.
    const s32 calls = m_Host.allocations + m_Host.frees - before;
    EXPECT_EQ(step.allocatorCalls, calls > 0 ? 1 : 0) << step.count;
    EXPECT_EQ(step.count, array.count);
    EXPECT_EQ(step.count == 0, array.data == nullptr);
    if (step.count == 4 && calls > 0) {
      for (u16 i = 0; i < 12; ++i) array.data[i] = i;
    }
    if (step.count == 9 || step.count == 2) {
      for (u16 i = 0; i < 6; ++i) EXPECT_EQ(i, array.data[i]);
    }
  }
}

}  // namespace
