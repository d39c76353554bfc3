/*
 * Exercises the cloth base object through a small TableCloth: a filled source is written by the
 * pack tool's chunk writer, read back into a fresh cloth or cloned, and compared byte for byte.
 * The failure tests hand the same read a stream with bad values, bad counts or absent chunks, or
 * make the host allocator refuse one allocation by its index. The last tests write particle arrays
 * directly and check bounds, kill box and rotation, so they depend on the dirty bytes that tell
 * the cloth its cached bounds are stale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/tests/tablecloth.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"

namespace {

using clothtest::TableCloth;
using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothFeatureFlags;
using Motion::ClothObject;
using Motion::Vector4;

// The inherited m_Host counts allocations and misaligned blocks, and refuses the allocation whose
// index is in refuseAt; -1 refuses none.
class MotionCloth : public RunningMotionLibrary {};

// The tests hold a TableCloth by its base type, so this delete relies on ClothObject having a
// virtual destructor.
struct ClothDeleter {
  void operator()(ClothObject* cloth) const { delete cloth; }
};
using ClothPtr = std::unique_ptr<ClothObject, ClothDeleter>;

// Bytes not named in the list stay zero, and a later pair for the same index overwrites an earlier
// one: {{23, 2}} gives a descriptor that is zero except for byte 23.
ClothFeatureFlags Descriptor(std::initializer_list<std::pair<u32, u8>> set) {
  ClothFeatureFlags flags{};
  for (auto [index, value] : set) flags[index] = value;
  return flags;
}

// A 5 x 3 sheet with tables in every slot, two attached points per particle, normals,
// index pairs, lent reference arrays and settings off their defaults.
ClothPtr MakeSheet(const Vector4* lent) {
  const ClothFeatureFlags descriptor =
      Descriptor({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {7, 2}, {20, 1}, {21, 1}, {22, 1}, {23, 2},
                  {24, 1}, {16, 0x12}, {19, 0x34}, {27, 1}, {29, 1}, {33, 1}, {11, 1}, {26, 1}});
  // Byte 23 of the descriptor is the mapped-mesh count, so its value 2 has to match the length of
  // this array. The second countWord carries a flag beside its count, which checks that both
  // survive.
  Motion::ClothMappedMeshDescriptor meshes[2] = {};
  meshes[0].countWord = 6;
  meshes[1].countWord = 2 | Motion::ClothMappedMesh::kTangentFrame;
  auto* sheet = new TableCloth(5, 3, descriptor, meshes);
  sheet->m_TriangleCount = 16;
  // Column is i % 5 and row is i / 5, so particle 7 lies at (2, 1, 1.75). Only particle 0 has w =
  // -1, which puts both w values into the comparison.
  for (u32 i = 0; i < 15; ++i) {
    sheet->m_Vertices.data[i] = {static_cast<f32>(i % 5), static_cast<f32>(i / 5), 0.25f * i, i == 0 ? -1.0f : 0.0f};
    sheet->m_Normals.data[i] = {0, 0, 1, 0};
  }
  // Copies 16 vectors for 15 particles because the arrays are padded to a multiple of 16.
  // ExpectSameCloth demands that current and previous agree over the padding too.
  std::memcpy(static_cast<void*>(sheet->m_PreviousVertices.data), sheet->m_Vertices.data, 16u * 16u);
  Motion::ClothConstraintTables& tables = sheet->m_Tables;
  // The product wraps at 256, so byte 37 holds 259 - 256 = 3. As 7 is odd, the pattern repeats
  // only after 256 bytes, and a table copied from the wrong unit shows up.
  for (u32 u = 0; u < 16u * tables.m_UnitsUsed; ++u) tables.m_Pool[u] = static_cast<u8>(u * 7);
  // Keeps the place and size each slot already has in the pool and replaces only the three floats;
  // slot 2 gets 2.5, -2 and 9.
  for (u32 slot = 0; slot < 6; ++slot) tables.m_Tables[slot] = {tables.m_Tables[slot].bytes, tables.m_Tables[slot].units, 0.5f + slot, -1.0f * slot, 9.0f};
  const Motion::ClothIndexPair pairs[] = {{1, 2}, {7, 9}};
  sheet->m_IndexPairs.CopyFrom(pairs, 2);
  // The cloth keeps the caller's pointer, and a clone takes the same one, so the lent array must
  // outlive both.
  sheet->m_ReferenceVertices = {lent, 15};
  Motion::ClothSimulationSettings& s = sheet->m_Settings;
  s.m_Gravity[0] = 1.5f;
  s.m_Damping = 0.25f;
  s.m_Thickness = 0.125f;
  s.m_MaxSpeed = 40.0f;
  s.m_Factor11 = 3.0f;
  s.m_Aerodynamics.wind[1] = 4.0f;
  s.m_Aerodynamics.coefficientsB[2] = 7.0f;
  s.m_ReferenceFollowing.values[5] = 2.0f;
  s.m_ReferenceFollowing.last = 9;
  s.m_MinCorrection[1] = -0.5f;
  s.m_CollisionPriority = 7;
  s.m_Friction = 0.3f;
  s.m_TearFactor = 1.5f;
  s.m_KillBoxHalfSize = 50.0f;
  s.m_Switches13[1] = 1;
  // Sets bits 1 and 63, so losing either 32-bit half of the mask would be noticed.
  s.SetMappedMeshMask(0x8000000000000002ull);
  // Has to follow the particle and thickness writes, since the bounds depend on both and are
  // compared later.
  sheet->UpdateBounds();
  return ClothPtr(sheet);
}

// Takes the source first and the copy second. The counts are asserted before the memcmp calls that
// use them as sizes; a failed assert leaves only this helper, and the calling test goes on.
void ExpectSameCloth(const TableCloth& a, const TableCloth& b) {
  EXPECT_EQ(0, std::memcmp(&a.m_FeatureFlags, &b.m_FeatureFlags, sizeof(ClothFeatureFlags)));
  EXPECT_EQ(0, std::memcmp(&a.m_Settings, &b.m_Settings, sizeof(Motion::ClothSimulationSettings)));
  ASSERT_EQ(a.m_VerticesCount, b.m_VerticesCount);
  ASSERT_EQ(16u, b.m_Vertices.capacity);
  EXPECT_EQ(0, std::memcmp(a.m_Vertices.data, b.m_Vertices.data, 16u * 16u));
  // Compares the copy with itself: a cloth just read or cloned starts with its previous positions
  // equal to its current ones.
  EXPECT_EQ(0, std::memcmp(b.m_Vertices.data, b.m_PreviousVertices.data, 16u * 16u));
  ASSERT_EQ(a.m_IndexPairs.count, b.m_IndexPairs.count);
  EXPECT_EQ(0, std::memcmp(a.m_IndexPairs.data, b.m_IndexPairs.data, 8u * a.m_IndexPairs.count));
  EXPECT_EQ(0, std::memcmp(a.m_Bounds, b.m_Bounds, sizeof(a.m_Bounds)));
  const Motion::ClothConstraintTables& ta = a.m_Tables;
  const Motion::ClothConstraintTables& tb = b.m_Tables;
  ASSERT_EQ(ta.m_UnitsUsed, tb.m_UnitsUsed);
  EXPECT_EQ(0, std::memcmp(ta.m_Pool, tb.m_Pool, 16u * ta.m_UnitsUsed));
  for (u32 slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(ta.m_Tables[slot].units, tb.m_Tables[slot].units) << slot;
    // Offsets from each cloth's own pool are compared, because the pointers themselves depend on
    // where that pool was allocated.
    EXPECT_EQ(ta.m_Tables[slot].bytes - ta.m_Pool, tb.m_Tables[slot].bytes - tb.m_Pool) << slot;
    EXPECT_EQ(ta.m_Tables[slot].scale, tb.m_Tables[slot].scale);
    EXPECT_EQ(ta.m_Tables[slot].offset, tb.m_Tables[slot].offset);
    EXPECT_EQ(ta.m_Tables[slot].magic, tb.m_Tables[slot].magic);
  }
  ASSERT_EQ(ta.m_AttachedCount, tb.m_AttachedCount);
  EXPECT_EQ(0, std::memcmp(ta.m_AttachedPoints, tb.m_AttachedPoints, 2u * ta.m_AttachedCount));
}

// Written by the pack tool's writer and read back, then cloned: equal flags, settings,
// particles, pairs, bounds and tables; the clone shares the lent arrays.
TEST_F(MotionCloth, RoundTripAndClone) {
  alignas(16) Vector4 lent[15] = {};
  ClothPtr sheet = MakeSheet(lent);
  auto& source = static_cast<TableCloth&>(*sheet);
  ChunkWriter out;
  pack::ClothChunkWriter writer(out);
  writer.Topology(ClothObject::kGrid);
  writer.Base(source);
  writer.ConstraintTables(source.m_Tables, false);

  ChunkReader reader(out.Data(), out.Size());
  // Starts at 9, which is no valid kind, so a read that leaves the output unset fails the next
  // check.
  u32 topology = 9;
  ASSERT_TRUE(ClothObject::ReadTopology(reader, &topology));
  EXPECT_EQ(ClothObject::kGrid, topology);
  TableCloth read(5, 3);
  // Two triangles for each of the 4 x 2 cells give 16, the same count MakeSheet sets on the
  // source.
  read.m_TriangleCount = 16;
  ASSERT_TRUE(read.Read(reader));
  ExpectSameCloth(source, read);
  // Lent arrays are not restored from the stream, so the read cloth has none, while the clone
  // below shares the pointer.
  EXPECT_EQ(nullptr, read.m_ReferenceVertices.data);
  EXPECT_EQ(16u, read.m_Normals.capacity);

  ClothPtr clone(source.Clone());
  ASSERT_NE(nullptr, clone);
  const auto& copy = static_cast<const TableCloth&>(*clone);
  ExpectSameCloth(source, copy);
  EXPECT_EQ(0, std::memcmp(source.m_Normals.data, copy.m_Normals.data, 16u * 16u));
  EXPECT_EQ(lent, copy.m_ReferenceVertices.data);
  EXPECT_EQ(15u, copy.m_ReferenceVertices.count);
  EXPECT_NE(source.m_Vertices.data, copy.m_Vertices.data);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(copy.m_Vertices.data) % 128);
  EXPECT_EQ(source.GetSerializedSize(), copy.GetSerializedSize());
  EXPECT_EQ(0, m_Host.misaligned);
}

// A particle position that is not a finite number fails the read (a large finite one reads).
TEST_F(MotionCloth, NonFiniteParticlePositionsFailTheRead) {
  // The first value is finite and must read; the other three must not. The expected result comes
  // from std::isfinite, so one loop covers both outcomes.
  for (const f32 bad : {-1.3e37f, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(),
                        -std::numeric_limits<f32>::infinity()}) {
    alignas(16) Vector4 lent[15] = {};
    ClothPtr sheet = MakeSheet(lent);
    auto& source = static_cast<TableCloth&>(*sheet);
    source.m_Vertices.data[4].z = bad;
    ChunkWriter out;
    pack::ClothChunkWriter writer(out);
    writer.Base(source);
    writer.ConstraintTables(source.m_Tables, false);
    ChunkReader reader(out.Data(), out.Size());
    TableCloth read(5, 3);
    read.m_TriangleCount = 16;
    EXPECT_EQ(std::isfinite(bad), read.Read(reader)) << bad;
  }
}

// The topology word picks the kind: 0 and 1 only.
TEST_F(MotionCloth, TopologyWord) {
  for (u32 word : {0u, 1u, 2u}) {
    ChunkWriter out;
    pack::ClothChunkWriter(out).Topology(word);
    ChunkReader reader(out.Data(), out.Size());
    u32 topology = 0;
    EXPECT_EQ(word < 2, ClothObject::ReadTopology(reader, &topology)) << word;
  }
  // With no chunk at all the call must also mark the reader as failed, not just return false.
  ChunkReader empty(nullptr, 0);
  u32 topology = 0;
  EXPECT_FALSE(ClothObject::ReadTopology(empty, &topology));
  EXPECT_EQ(1, empty.failed);
}

// A stream with required chunks missing fails the reader, the read goes on to the chunks
// that are there, and the missing ones' fields keep their defaults.
TEST_F(MotionCloth, MissingRequiredChunksFailAndReadingGoesOn) {
  ChunkWriter out;
  out.BeginChunk(0x1102);
  out.U32(1);
  out.EndChunk();
  out.BeginChunk(0x110B);
  // One particle still takes a chunk of 16 vectors, the padded capacity; only the first is
  // nonzero.
  for (u32 i = 0; i < 16; ++i)
    for (f32 lane : {1.0f, 2.0f, 3.0f, 0.0f}) out.F32(i == 0 ? lane : 0.0f);
  out.EndChunk();
  ChunkReader reader(out.Data(), out.Size());
  TableCloth cloth(1, 1);
  EXPECT_FALSE(cloth.Read(reader));
  EXPECT_EQ(1, reader.failed);
  EXPECT_EQ(1u, cloth.m_VerticesCount);
  // This chunk comes after the point where required ones are absent, so the value proves that
  // reading continued.
  EXPECT_EQ(3.0f, cloth.m_Vertices.data[0].z);
  EXPECT_EQ(-10.0f * 0.5f, cloth.m_Settings.m_Gravity[2]);  // no 0x112E: the older halving
  EXPECT_EQ(1000.0f, cloth.m_Settings.m_MaxSpeed);
  EXPECT_EQ(nullptr, cloth.m_Tables.m_Pool);
}

// Counts that the chunks cannot hold fail the read without allocating for them.
TEST_F(MotionCloth, BadCountsFailTheRead) {
  struct Case {
    const char* name;
    u32 particles;
    u32 particleChunkParticles;
    u8 mappedMeshes;
    u32 indexPairs;
  };
  // Each row spoils one count. Rounding 0xFFFFFFF9 up to a multiple of 16 wraps to 0 in 32 bits,
  // and 0x20000000 pairs of 8 bytes make exactly 2^32, which also wraps to 0. 65 is one more than
  // the 64-bit mapped-mesh mask can name.
  const Case cases[] = {
      {"particles beyond the particle chunk", 40, 32, 0, 0},
      {"particle count past 32-bit sizes", 0xFFFFFFF9u, 16, 0, 0},
      {"65 mapped meshes", 1, 16, 65, 0},
      {"index pairs beyond their chunk", 1, 16, 0, 0x20000000u},
  };
  for (const Case& c : cases) {
    ChunkWriter out;
    pack::ClothChunkWriter writer(out);
    TableCloth model(1, 1, Descriptor({}));
    out.BeginChunk(0x1102);
    out.U32(c.particles);
    out.EndChunk();
    out.BeginChunk(0x1115);
    for (u32 i = 0; i < 25; ++i) out.U8(0);
    out.EndChunk();
    ClothFeatureFlags flags = Descriptor({{23, c.mappedMeshes}});
    writer.FeatureFlags(flags);
    writer.SimulationSettings(model.m_Settings);
    out.BeginChunk(0x1109);
    out.U32(c.indexPairs);
    out.EndChunk();
    out.BeginChunk(0x110A);
    out.U32(0);
    out.EndChunk();
    out.BeginChunk(0x110B);
    for (u32 i = 0; i < 4 * c.particleChunkParticles; ++i) out.F32(0.0f);
    out.EndChunk();

    // Taken once the stream and the model exist, so the limit below covers only the new cloth and
    // its read.
    const s32 allocationsBefore = m_Host.allocations;
    ChunkReader reader(out.Data(), out.Size());
    TableCloth cloth(1, 1);
    EXPECT_FALSE(cloth.Read(reader)) << c.name;
    EXPECT_EQ(0u, cloth.m_IndexPairs.count) << c.name;
    EXPECT_LE(cloth.m_VerticesCount, cloth.m_Vertices.capacity) << c.name;
    EXPECT_LE(m_Host.allocations - allocationsBefore, 3) << c.name;  // at most the particle arrays
  }
}

// A refused allocation in the descriptor constructor makes the object incomplete: its
// read fails and its clone answers null.
TEST_F(MotionCloth, FailedAllocationFailsReadAndClone) {
  m_Host.refuseAt = m_Host.allocations + 1;  // the previous-particle array
  TableCloth broken(4, 4, Descriptor({}));
  // Switches refusal off again, so that later allocations in this test succeed.
  m_Host.refuseAt = -1;
  EXPECT_FALSE(broken.IsComplete());
  EXPECT_EQ(0u, broken.m_VerticesCount);
  ChunkWriter out;
  ChunkReader reader(out.Data(), out.Size());
  EXPECT_FALSE(broken.Read(reader));

  TableCloth sound(4, 4, Descriptor({}));
  // The index is one higher than for the stack object above, because a clone makes one more
  // allocation before its particle arrays.
  m_Host.refuseAt = m_Host.allocations + 2;  // the clone's previous-particle array
  EXPECT_EQ(nullptr, sound.Clone());
  m_Host.refuseAt = -1;
}

// Bounds of one particle are its position grown by the margin; the kill box removes a
// particle at exactly the half size and keeps one just inside.
TEST_F(MotionCloth, BoundsAndKillBox) {
  TableCloth one(1, 1, Descriptor({}));
  EXPECT_EQ(16u, one.m_Vertices.capacity);
  EXPECT_EQ(0.0f, one.m_Vertices.data[15].w);
  one.m_Vertices.data[0] = {1.0f, -2.0f, 3.0f, 0.0f};
  one.m_Settings.m_Thickness = 0.5f;
  // The bounds are brought up to date on request, which clears the dirty byte. The layout is the
  // three minimums, then the three maximums: x = 1 with margin 0.5 gives 0.5 and 1.5.
  const f32* bounds = one.GetBounds();
  const f32 expected[6] = {0.5f, -2.5f, 2.5f, 1.5f, -1.5f, 3.5f};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(expected[i], bounds[i]) << i;
  EXPECT_EQ(0, one.m_BoundsDirty);
  EXPECT_TRUE(one.IsInsideKillBox());

  TableCloth row(3, 1, Descriptor({}));
  const f32 h = row.m_Settings.m_KillBoxHalfSize;
  row.m_Vertices.data[0] = {h, 0, 0, 0};
  row.m_Vertices.data[1] = {h - 0.001f, 0, 0, 0};
  // Covers the negative side and another axis, again at exactly the half size.
  row.m_Vertices.data[2] = {0, 0, -h, 0};
  row.m_BoundsDirty = 1;
  EXPECT_TRUE(row.IsInsideKillBox());  // bounds on the box's faces are inside
  u8 touched[3] = {};
  row.KillEscapedParticles(touched);
  const Vector4& removed = row.m_Vertices.data[0];
  EXPECT_TRUE(removed.x == 0 && removed.y == 0 && removed.z == 0 && removed.w == -1.0f);
  EXPECT_EQ(h - 0.001f, row.m_Vertices.data[1].x);
  EXPECT_EQ(-1.0f, row.m_Vertices.data[2].w);
  EXPECT_EQ(1, touched[0]);
  EXPECT_EQ(0, touched[1]);
  EXPECT_EQ(1, touched[2]);
  row.m_Vertices.data[1].y = h + 0.5f;
  // Writing the array directly does not mark the bounds stale; without this line the answer could
  // come from the old box.
  row.m_BoundsDirty = 1;
  EXPECT_FALSE(row.IsInsideKillBox());
}

// The body's relative rotation turns current and previous particles as row vectors and
// keeps w; both dirty bytes are set.
TEST_F(MotionCloth, ApplyTransformTurnsParticles) {
  TableCloth one(1, 1, Descriptor({}));
  one.m_Vertices.data[0] = {1.0f, 2.0f, 3.0f, -1.0f};
  one.m_PreviousVertices.data[0] = {0.0f, 1.0f, 0.0f, 0.0f};
  // Both bytes are cleared first, so finding them set afterwards can only be the work of
  // ApplyTransform.
  one.m_BoundsDirty = 0;
  one.m_HierarchyDirty = 0;
  Motion::Matrix33 r{};
  r.r0 = {0, 1, 0, 0};  // x -> y
  r.r1 = {-1, 0, 0, 0};  // y -> -x
  r.r2 = {0, 0, 1, 0};
  // As a row vector, (1, 2, 3) becomes 1 * r0 + 2 * r1 + 3 * r2 = (-2, 1, 3). Treating it as a
  // column vector would give (2, -1, 3), so the check tells the two conventions apart.
  one.ApplyTransform(r);
  const Vector4& p = one.m_Vertices.data[0];
  EXPECT_TRUE(p.x == -2.0f && p.y == 1.0f && p.z == 3.0f && p.w == -1.0f);
  EXPECT_EQ(-1.0f, one.m_PreviousVertices.data[0].x);
  EXPECT_EQ(1, one.m_BoundsDirty);
  EXPECT_EQ(1, one.m_HierarchyDirty);
}

}  // namespace
