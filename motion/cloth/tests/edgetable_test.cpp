#include "motion/cloth/edgetable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "motion/cloth/edgeset.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothEdgeTable;
using Motion::EdgeKey;
using Motion::EdgeSet;

class MotionClothEdges : public RunningMotionLibrary {};

// Keys of distinct edges whose home is bucket 0 of a set with the bucket count.
std::vector<u32> KeysHomedAtZero(u32 bucketCount, u32 n) {
  std::vector<u32> keys;
  for (u32 a = 0; keys.size() < n; ++a)
    for (u32 b = a + 1; b < a + 400 && keys.size() < n; ++b)
      if ((Motion::EdgeHash(EdgeKey(a, b)) & (bucketCount - 1)) == 0) keys.push_back(EdgeKey(a, b));
  return keys;
}

// Growth: Reserve(256) gives 256 entries in 128 buckets, the 257th insert doubles both,
// and every entry stays findable.
TEST_F(MotionClothEdges, EdgeSetGrowsAndFindsEveryEntry) {
  EdgeSet<u8> set;
  ASSERT_TRUE(set.Reserve(256));
  EXPECT_EQ(256u, set.capacity);
  EXPECT_EQ(128u, set.bucketCount);
  for (u32 i = 0; i < 257; ++i) ASSERT_GE(set.Insert(EdgeKey(i, i + 1), static_cast<u8>(i)), 0);
  EXPECT_EQ(512u, set.capacity);
  EXPECT_EQ(256u, set.bucketCount);
  for (u32 i = 0; i < 257; ++i) {
    const s32 at = set.Find(EdgeKey(i + 1, i));
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(static_cast<u8>(i), set.values[set.EntryAt(at)]);
  }
  EXPECT_EQ(-1, set.Find(EdgeKey(0, 2)));
  set.Clear();
  EXPECT_EQ(-1, set.Find(EdgeKey(0, 1)));
  EXPECT_EQ(512u, set.capacity);
}

// An insert that finds no free slot within the probe limit grows the set and places the
// entry, so that it is found afterwards.
TEST_F(MotionClothEdges, EdgeSetGrowsWhenTheProbeLimitIsReached) {
  EdgeSet<u32> set;
  ASSERT_TRUE(set.Reserve(512));
  const u32 slots = 3 * EdgeSet<u32>::kProbeLimit;
  const std::vector<u32> keys = KeysHomedAtZero(set.bucketCount, slots + 1);
  for (u32 i = 0; i < slots; ++i) ASSERT_GE(set.Insert(keys[i], i), 0);
  ASSERT_EQ(512u, set.capacity);
  ASSERT_GE(set.Insert(keys[slots], slots), 0);
  EXPECT_GT(set.capacity, 512u);
  EXPECT_EQ(slots + 1, set.count);
  for (u32 i = 0; i <= slots; ++i) {
    const s32 at = set.Find(keys[i]);
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(i, set.values[set.EntryAt(at)]);
  }
}

TEST_F(MotionClothEdges, NextOccupiedVisitsEveryEntryOnce) {
  EdgeSet<u32> set;
  EXPECT_EQ(-1, set.NextOccupied(-1));
  ASSERT_TRUE(set.Reserve(8));
  EXPECT_EQ(-1, set.NextOccupied(-1));
  const s32 one = set.Insert(EdgeKey(3, 9), 7);
  EXPECT_EQ(one, set.NextOccupied(-1));
  EXPECT_EQ(-1, set.NextOccupied(one));
  for (u32 i = 0; i < 100; ++i) set.Insert(EdgeKey(i, 200 + i), i);
  std::vector<bool> seen(set.count);
  u32 visited = 0;
  for (s32 at = set.NextOccupied(-1); at >= 0; at = set.NextOccupied(at), ++visited) {
    ASSERT_FALSE(seen[set.EntryAt(at)]);
    seen[set.EntryAt(at)] = true;
  }
  EXPECT_EQ(set.count, visited);
}

// An edge table with edges, flags, a block and per-triangle lists, as the descriptor
// constructor makes it and a tear pass fills it.
std::unique_ptr<ClothEdgeTable> FilledTable() {
  auto table = std::make_unique<ClothEdgeTable>(6, 4, 20, 3, true);
  for (u32 t = 0; t < 4; ++t) table->m_TriangleFlags.data[t] = t & 1;
  for (u32 i = 0; i < table->m_ConstraintBytes.count; ++i) table->m_ConstraintBytes.data[i] = static_cast<u8>(i);
  table->m_ParticleFlags.data[5] = 1;
  table->m_Changed = 1;
  table->m_Edges.Reserve(8);
  table->m_Edges.Insert(EdgeKey(0, 1), 0 | 1u << 16);
  table->m_Edges.Insert(EdgeKey(1, 2), 1 | 2u << 16);
  table->m_Edges.Insert(EdgeKey(2, 5), 3 | 3u << 16);
  Motion::TriangleConstraintLists& lists = *table->m_Lists;
  lists.Layout(1, 4, 6);
  const u16 starts[4] = {0, 3, 4, 5}, entries[6] = {7, 8, 0xFFFF, 0xFFFF, 2, 0xFFFF};
  std::memcpy(lists.m_Starts, starts, sizeof(starts));
  std::memcpy(lists.m_Entries, entries, sizeof(entries));
  return table;
}

void ExpectSameEdges(const ClothEdgeTable& a, const ClothEdgeTable& b) {
  ASSERT_EQ(a.m_Edges.count, b.m_Edges.count);
  for (u32 i = 0; i < a.m_Edges.count; ++i) {
    const s32 at = b.m_Edges.Find(a.m_Edges.keys[i]);
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(a.m_Edges.values[i], b.m_Edges.values[b.m_Edges.EntryAt(at)]);
  }
}

// Written and read back, and copied: flags, block, changed byte, every edge with its two
// triangles, and the lists; ListOf stops at the end mark and a list of the mark alone is
// empty.
// A new table's flags and constraint block, rounding included, are zero: the pack tool
// stores the block as it is.
TEST_F(MotionClothEdges, ANewTableStartsZeroed) {
  ClothEdgeTable table(7, 5, 3, 17, false);
  ASSERT_TRUE(table.IsComplete());
  ASSERT_EQ(16u + 32u, table.m_ConstraintBytes.count);
  for (u32 i = 0; i < table.m_ConstraintBytes.count; ++i) EXPECT_EQ(0, table.m_ConstraintBytes.data[i]) << i;
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(0, table.m_TriangleFlags.data[i]);
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(0, table.m_ParticleFlags.data[i]);
}

TEST_F(MotionClothEdges, RoundTripCopyAndLists) {
  std::unique_ptr<ClothEdgeTable> table = FilledTable();
  ChunkWriter out;
  pack::ClothChunkWriter(out).EdgeTable(*table);
  ChunkReader reader(out.Data(), out.Size());
  ClothEdgeTable read(true);
  ASSERT_TRUE(read.Read(reader));
  for (const ClothEdgeTable* t : {&read}) {
    ASSERT_EQ(4u, t->m_TriangleFlags.count);
    EXPECT_EQ(0, std::memcmp(table->m_TriangleFlags.data, t->m_TriangleFlags.data, 4));
    ASSERT_EQ(table->m_ConstraintBytes.count, t->m_ConstraintBytes.count);
    EXPECT_EQ(0, std::memcmp(table->m_ConstraintBytes.data, t->m_ConstraintBytes.data, 32));
    ASSERT_EQ(6u, t->m_ParticleFlags.count);
    EXPECT_EQ(1, t->m_ParticleFlags.data[5]);
    EXPECT_EQ(1, t->m_Changed);
  }
  ExpectSameEdges(*table, read);

  ClothEdgeTable copy(6, 4, 20, 3, true);
  ASSERT_TRUE(read.CopyTo(copy));
  EXPECT_EQ(1, copy.m_Changed);
  EXPECT_EQ(0, std::memcmp(table->m_TriangleFlags.data, copy.m_TriangleFlags.data, 4));
  ExpectSameEdges(*table, copy);

  // A table with fewer triangles than the edges name takes no edge.
  ClothEdgeTable smaller(6, 2, 20, 3, false);
  EXPECT_FALSE(read.CopyTo(smaller));
  EXPECT_EQ(0u, smaller.m_Edges.count);

  u32 length = 9;
  const u16* list = copy.m_Lists->ListOf(0, &length);
  ASSERT_EQ(2u, length);
  EXPECT_EQ(7, list[0]);
  EXPECT_EQ(8, list[1]);
  copy.m_Lists->ListOf(1, &length);
  EXPECT_EQ(0u, length);
  list = copy.m_Lists->ListOf(2, &length);
  ASSERT_EQ(1u, length);
  EXPECT_EQ(2, list[0]);
  copy.m_Lists->ListOf(4, &length);
  EXPECT_EQ(0u, length);
  EXPECT_EQ(4u + 8u * (copy.m_Edges.capacity + 2 * copy.m_Edges.bucketCount) + copy.m_Lists->ByteSize() +
                sizeof(ClothEdgeTable),
            copy.ByteSize());
}

// The chunk fields' edge cases, each written by hand: a 13-byte 0x1191 gives 3 x T zero
// particle flags; E = 0 keeps the reading constructor's empty map with room for 256 and
// does not look for 0x1194; a missing 0x1196 drops the lists; an edge naming a triangle
// at or past T fails the read.
TEST_F(MotionClothEdges, ChunkFieldCases) {
  auto header = [](ChunkWriter& w, u32 triangles, u32 edges) {
    w.BeginChunk(0x1191);
    w.U32(triangles);
    w.U32(2);
    w.U8(7);
    w.U32(edges);
    w.EndChunk();
    w.BeginChunk(0x1192);
    for (u32 t = 0; t < triangles; ++t) w.U8(static_cast<u8>(t));
    w.EndChunk();
    w.BeginChunk(0x1193);
    w.U16(0xABCD);
    w.EndChunk();
  };
  {
    ChunkWriter w;
    header(w, 5, 0);
    ChunkReader reader(w.Data(), w.Size());
    ClothEdgeTable table(true);
    ASSERT_TRUE(table.Read(reader));
    EXPECT_EQ(1, table.m_Changed);
    EXPECT_EQ((std::vector<u8>{0, 1, 1, 1, 1}),
              std::vector<u8>(table.m_TriangleFlags.data, table.m_TriangleFlags.data + 5));
    ASSERT_EQ(15u, table.m_ParticleFlags.count);
    for (u32 i = 0; i < 15; ++i) EXPECT_EQ(0, table.m_ParticleFlags.data[i]);
    EXPECT_EQ(256u, table.m_Edges.capacity);
    EXPECT_EQ(0u, table.m_Edges.count);
    EXPECT_EQ(nullptr, table.m_Lists);
  }
  for (u16 badTriangle : {u16{3}, u16{9}}) {
    ChunkWriter w;
    header(w, 3, 2);
    w.BeginChunk(0x1194);
    for (u16 v : {u16{0}, u16{1}, u16{0}, u16{1}, u16{1}, u16{2}, u16{2}, badTriangle}) w.U16(v);
    w.EndChunk();
    ChunkReader reader(w.Data(), w.Size());
    ClothEdgeTable table(false);
    EXPECT_FALSE(table.Read(reader)) << badTriangle;
    EXPECT_EQ(-1, table.m_Edges.Find(EdgeKey(0, 1)));
  }
}

}  // namespace
