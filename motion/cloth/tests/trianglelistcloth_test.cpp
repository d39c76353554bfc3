#include "motion/cloth/trianglelistcloth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/edgetable.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothFeatureFlags;
using Motion::ClothIndexTree;
using Motion::ClothObject;
using Motion::TriangleListCloth;
using Motion::Vector4;

class MotionTriangleListCloth : public RunningMotionLibrary {};

struct ListClothDeleter {
  void operator()(ClothObject* cloth) const { delete cloth; }
};
using ListClothPtr = std::unique_ptr<TriangleListCloth, ListClothDeleter>;

constexpr u32 kListSide = 6;  // a 6 x 6 sheet: 36 particles, 50 triangles

ClothFeatureFlags ListFlags(bool particleTree, bool triangleTree, bool tearable) {
  ClothFeatureFlags flags{};
  flags[0] = flags[1] = 1;
  flags[6] = 1;
  flags[7] = 1;
  flags[8] = particleTree ? 1 : 0;
  flags[25] = triangleTree ? 1 : 0;
  flags[26] = tearable ? 1 : 0;
  return flags;
}

// A sheet with its triangles, pairs, reversed item orders, an edge table with every
// interior edge and the hierarchies refitted.
ListClothPtr MakeListSheet(const ClothFeatureFlags& flags, const Motion::ClothMappedMeshDescriptor* meshes = nullptr,
                           u32 samples = 0) {
  const u32 n = kListSide * kListSide, triangles = 2 * (kListSide - 1) * (kListSide - 1);
  auto* cloth = new TriangleListCloth(n, triangles, 60, 25, 0, flags, meshes, samples);
  EXPECT_TRUE(cloth->IsComplete());
  for (u32 i = 0; i < n; ++i)
    cloth->m_Vertices.data[i] = {static_cast<f32>(i % kListSide), static_cast<f32>(i / kListSide), 0.1f * (i % 3),
                                 0.0f};
  std::memcpy(static_cast<void*>(cloth->m_PreviousVertices.data), cloth->m_Vertices.data, 16u * n);
  u16* corners = cloth->m_Triangles.data;
  for (u32 y = 0, t = 0; y + 1 < kListSide; ++y) {
    for (u32 x = 0; x + 1 < kListSide; ++x, t += 2) {
      const u16 a = static_cast<u16>(y * kListSide + x), b = static_cast<u16>(a + 1),
                c = static_cast<u16>(a + kListSide), d = static_cast<u16>(c + 1);
      const u16 six[6] = {a, b, c, b, d, c};
      std::memcpy(corners + 3 * t, six, sizeof(six));
    }
  }
  Motion::ClothConstraintTables& tables = cloth->m_Tables;
  for (u32 i = 0; i < tables.m_Pairs.count; ++i) tables.m_Pairs.data[i] = (i % n) | ((i + 1) % n) << 16;
  tables.m_PairLists[0].solverCount = 50;
  tables.m_PairLists[1].solverCount = 25;
  for (u32 u = 0; u < 16u * tables.m_UnitsUsed; ++u) tables.m_Pool[u] = static_cast<u8>(u);
  for (Motion::ClothBoundingHierarchy* h : {cloth->m_ParticleHierarchy, cloth->m_TriangleHierarchy}) {
    if (!h) continue;
    auto* tree = static_cast<ClothIndexTree*>(h);
    for (u32 i = 0; i < tree->m_ItemCount; ++i) tree->m_Items[i] = static_cast<u16>(tree->m_ItemCount - 1 - i);
  }
  if (Motion::ClothEdgeTable* edges = cloth->m_EdgeTable) {
    for (u32 t = 0; t + 1 < triangles; t += 2)
      edges->m_Edges.Insert(Motion::EdgeKey(corners[3 * t + 1], corners[3 * t + 2]), t | (t + 1) << 16);
    edges->m_TriangleFlags.data[3] = 1;
    edges->m_Changed = 1;
  }
  cloth->UpdateBounds();
  cloth->RefreshTriangleHierarchy();
  return ListClothPtr(cloth);
}

ChunkWriter Written(const TriangleListCloth& cloth) {
  ChunkWriter out;
  pack::ClothChunkWriter(out).TriangleListCloth(cloth);
  return out;
}

ListClothPtr ReadBack(const ChunkWriter& out, bool* good) {
  ChunkReader reader(out.Data(), out.Size());
  u32 topology = 0;
  ClothObject::ReadTopology(reader, &topology);
  EXPECT_EQ(ClothObject::kTriangleList, topology);
  ListClothPtr cloth(new TriangleListCloth);
  *good = cloth->Read(reader);
  return cloth;
}

void ExpectSameTree(const Motion::ClothBoundingHierarchy* a, const Motion::ClothBoundingHierarchy* b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  const auto& ta = static_cast<const ClothIndexTree&>(*a);
  const auto& tb = static_cast<const ClothIndexTree&>(*b);
  ASSERT_EQ(ta.m_ItemCount, tb.m_ItemCount);
  EXPECT_EQ(0, std::memcmp(ta.m_Items, tb.m_Items, 2u * ta.m_ItemCount));
  ASSERT_EQ(ta.m_NodeCount, tb.m_NodeCount);
  EXPECT_EQ(0, std::memcmp(ta.m_Nodes, tb.m_Nodes, 32u * ta.m_NodeCount));
  EXPECT_EQ(0, std::memcmp(&ta.m_Root, &tb.m_Root, 32));
}

void ExpectSameSheet(const TriangleListCloth& a, const TriangleListCloth& b) {
  ASSERT_EQ(a.m_Triangles.count, b.m_Triangles.count);
  EXPECT_EQ(0, std::memcmp(a.m_Triangles.data, b.m_Triangles.data, 6u * a.m_Triangles.count));
  ASSERT_EQ(a.m_Tables.m_Pairs.count, b.m_Tables.m_Pairs.count);
  EXPECT_EQ(0, std::memcmp(a.m_Tables.m_Pairs.data, b.m_Tables.m_Pairs.data, 4u * a.m_Tables.m_Pairs.count));
  for (u32 g = 0; g < 3; ++g) {
    EXPECT_EQ(a.m_Tables.m_PairLists[g].count, b.m_Tables.m_PairLists[g].count);
    EXPECT_EQ(a.m_Tables.m_PairLists[g].solverCount, b.m_Tables.m_PairLists[g].solverCount);
  }
  ASSERT_EQ(a.m_VerticesCount, b.m_VerticesCount);
  EXPECT_EQ(0, std::memcmp(a.m_Vertices.data, b.m_Vertices.data, 16u * a.m_VerticesCount));
  ASSERT_EQ(a.m_EdgeTable == nullptr, b.m_EdgeTable == nullptr);
  if (a.m_EdgeTable) {
    EXPECT_EQ(a.m_EdgeTable->m_Changed, b.m_EdgeTable->m_Changed);
    EXPECT_EQ(0, std::memcmp(a.m_EdgeTable->m_TriangleFlags.data, b.m_EdgeTable->m_TriangleFlags.data,
                             a.m_Triangles.count));
    ASSERT_EQ(a.m_EdgeTable->m_Edges.count, b.m_EdgeTable->m_Edges.count);
    for (u32 i = 0; i < a.m_EdgeTable->m_Edges.count; ++i)
      EXPECT_GE(b.m_EdgeTable->m_Edges.Find(a.m_EdgeTable->m_Edges.keys[i]), 0);
  }
}

// Written by the pack tool's writer and read back, then cloned: the same triangles, pair
// lists, edge table, hierarchy boxes and item orders.
TEST_F(MotionTriangleListCloth, RoundTripAndClone) {
  ListClothPtr sheet = MakeListSheet(ListFlags(true, true, true));
  bool good = false;
  ListClothPtr read = ReadBack(Written(*sheet), &good);
  ASSERT_TRUE(good);
  ExpectSameSheet(*sheet, *read);
  read->UpdateBounds();
  read->RefreshTriangleHierarchy();
  ExpectSameTree(sheet->m_ParticleHierarchy, read->m_ParticleHierarchy);
  ExpectSameTree(sheet->m_TriangleHierarchy, read->m_TriangleHierarchy);

  ListClothPtr clone(static_cast<TriangleListCloth*>(read->Clone()));
  ASSERT_NE(nullptr, clone);
  ExpectSameSheet(*read, *clone);
  ExpectSameTree(read->m_ParticleHierarchy, clone->m_ParticleHierarchy);
  ExpectSameTree(read->m_TriangleHierarchy, clone->m_TriangleHierarchy);
  EXPECT_EQ(read->GetSerializedSize(), clone->GetSerializedSize());
}

// The clone has the hierarchies of the cloth it copies, whatever the feature bytes ask
// for: a cloth read with trees its feature bytes do not name, and the reverse.
TEST_F(MotionTriangleListCloth, CloneKeepsTheHierarchiesItHas) {
  ListClothPtr sheet = MakeListSheet(ListFlags(true, true, false));
  ChunkWriter out = Written(*sheet);
  // Feature byte 8 (0x1104 offset 6) and 25 (offset 13) cleared in the stream.
  const u8* bytes = out.Data();
  for (u32 at = 0; at + 8 < out.Size();) {
    u32 size;
    std::memcpy(&size, bytes + at + 4, 4);
    if (bytes[at] == 0x04 && bytes[at + 1] == 0x11) {
      out.bytes[at + 8 + 6] = 0;
      out.bytes[at + 8 + 13] = 0;
      break;
    }
    at += size;
  }
  bool good = false;
  ListClothPtr read = ReadBack(out, &good);
  ASSERT_TRUE(good);
  ASSERT_EQ(0, read->m_FeatureFlags[8]);
  ASSERT_NE(nullptr, read->m_ParticleHierarchy);
  read->UpdateBounds();
  read->RefreshTriangleHierarchy();
  ListClothPtr clone(static_cast<TriangleListCloth*>(read->Clone()));
  ASSERT_NE(nullptr, clone);
  ExpectSameTree(read->m_ParticleHierarchy, clone->m_ParticleHierarchy);
  ExpectSameTree(read->m_TriangleHierarchy, clone->m_TriangleHierarchy);

  delete read->m_ParticleHierarchy;
  read->m_ParticleHierarchy = nullptr;
  read->m_FeatureFlags[8] = 1;
  ListClothPtr second(static_cast<TriangleListCloth*>(read->Clone()));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(nullptr, second->m_ParticleHierarchy);
}

// 0x1120 zero with 0x1121 set: a triangle hierarchy only, and the bounds come from the
// particles (grown by the margin).
TEST_F(MotionTriangleListCloth, TriangleHierarchyAloneBoundsFromParticles) {
  ListClothPtr sheet = MakeListSheet(ListFlags(false, true, false));
  sheet->m_Settings.m_Thickness = 0.5f;
  bool good = false;
  ListClothPtr read = ReadBack(Written(*sheet), &good);
  ASSERT_TRUE(good);
  EXPECT_EQ(nullptr, read->m_ParticleHierarchy);
  ASSERT_NE(nullptr, read->m_TriangleHierarchy);
  read->UpdateBounds();
  const f32 expected[6] = {-0.5f, -0.5f, -0.5f, kListSide - 0.5f, kListSide - 0.5f, 0.7f};
  for (u32 i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(expected[i], read->m_Bounds[i]) << i;
}

// The cloth operations: GetTriangle ignores bits 16 and up; the size counts 6 bytes a
// triangle; the segment query (through the body's collidable) refits a dirty hierarchy
// and finds the triangle under a ray.
TEST_F(MotionTriangleListCloth, TriangleOperations) {
  ListClothPtr sheet = MakeListSheet(ListFlags(false, true, false));
  u32 a, b, c;
  sheet->GetTriangle(0x30000 | 3, &a, &b, &c);
  EXPECT_EQ((std::vector<u32>{2, 8, 7}), (std::vector<u32>{a, b, c}));

  ListClothPtr bare(new TriangleListCloth(36, 100, 0, 0, 0, ClothFeatureFlags{}, nullptr, 0));
  ListClothPtr none(new TriangleListCloth(36, 0, 0, 0, 0, ClothFeatureFlags{}, nullptr, 0));
  EXPECT_EQ(600u, bare->GetSerializedSize() - none->GetSerializedSize());

  // Lift the sheet by 3: the ray down through (2.25, 1.25) meets triangle 2 * (1 * 5 + 2)
  // only after the refit that the dirty byte asks for.
  for (u32 i = 0; i < 36; ++i) sheet->m_Vertices.data[i].z = 3.0f;
  sheet->m_HierarchyDirty = 1;
  const Motion::ClothCollidable* source = sheet->Collidable();
  EXPECT_EQ(sheet->m_Vertices.data, source->vertices);
  const f32 origin[3] = {2.25f, 1.25f, 10.0f}, down[3] = {0, 0, -1};
  u16 out[50];
  const u32 found = source->TrianglesCrossingRay(origin, down, 8.0f, out, 50);
  EXPECT_EQ(0, sheet->m_HierarchyDirty);
  EXPECT_NE(out + found, std::find(out, out + found, 14));
  EXPECT_EQ(0u, source->TrianglesCrossingRay(origin, down, 6.0f, out, 50));
}

// With a particle hierarchy the bounds are its root box grown by the margin, the same as
// the particles' box; a particle that leaves the kill box is flagged in the edge table.
TEST_F(MotionTriangleListCloth, BoundsFromTheTreeAndKilledParticlesFlagged) {
  ListClothPtr withTree = MakeListSheet(ListFlags(true, false, true));
  ListClothPtr without = MakeListSheet(ListFlags(false, false, true));
  for (TriangleListCloth* cloth : {withTree.get(), without.get()}) {
    cloth->m_Settings.m_Thickness = 0.25f;
    cloth->m_Vertices.data[20].z = -4.0f;
    cloth->UpdateBounds();
  }
  ASSERT_NE(nullptr, withTree->m_ParticleHierarchy);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(without->m_Bounds[i], withTree->m_Bounds[i]) << i;
  EXPECT_EQ(-4.25f, withTree->m_Bounds[2]);

  withTree->m_Vertices.data[7].x = 50.0f;
  withTree->KillEscapedParticles(nullptr);
  EXPECT_EQ(-1.0f, withTree->m_Vertices.data[7].w);
  EXPECT_EQ(1, withTree->m_EdgeTable->m_ParticleFlags.data[7]);
  EXPECT_EQ(0, withTree->m_EdgeTable->m_ParticleFlags.data[6]);
}

// Damaged streams fail the read instead of letting a later pass index past an array: an
// item order that is not a permutation, a corner past the particle count, an edge table
// whose triangle flags are not one per triangle.
TEST_F(MotionTriangleListCloth, BadTablesFailTheRead) {
  ListClothPtr sheet = MakeListSheet(ListFlags(true, false, true));
  auto* tree = static_cast<ClothIndexTree*>(sheet->m_ParticleHierarchy);
  tree->m_Items[4] = tree->m_Items[5];
  bool good = true;
  ListClothPtr read = ReadBack(Written(*sheet), &good);
  EXPECT_FALSE(good);
  ASSERT_NE(nullptr, read->m_ParticleHierarchy);
  auto* kept = static_cast<ClothIndexTree*>(read->m_ParticleHierarchy);
  for (u32 i = 0; i < kept->m_ItemCount; ++i) EXPECT_EQ(i, kept->m_Items[i]);  // the identity order stays

  tree->m_Items[4] = 36;
  ReadBack(Written(*sheet), &good);
  EXPECT_FALSE(good);
  tree->m_Items[4] = static_cast<u16>(35 - 4);
  ReadBack(Written(*sheet), &good);
  ASSERT_TRUE(good);

  const u16 corner = sheet->m_Triangles.data[7];
  sheet->m_Triangles.data[7] = 36;
  read = ReadBack(Written(*sheet), &good);
  EXPECT_FALSE(good);
  EXPECT_EQ(0u, read->GetTriangleCount());
  sheet->m_Triangles.data[7] = corner;

  // A binary table short of its group's 60 pairs (3 units, 48 bytes) is refused with its
  // reason, and such a cloth refuses to be cloned.
  sheet->m_Tables.m_Tables[0].units = 3;
  {
    const ChunkWriter out = Written(*sheet);
    ChunkReader reader(out.Data(), out.Size());
    u32 topology = 0;
    ClothObject::ReadTopology(reader, &topology);
    TriangleListCloth cut;
    EXPECT_FALSE(cut.Read(reader));
    EXPECT_STREQ("binary table 0 holds fewer bytes than its group's pairs", reader.failureReason);
    cut.DropFixups(reader);
  }
  EXPECT_EQ(nullptr, sheet->Clone());
  sheet->m_Tables.m_Tables[0].units = 4;
  ReadBack(Written(*sheet), &good);
  EXPECT_TRUE(good);

  sheet->m_EdgeTable->m_TriangleFlags.SetCapacity(51);
  sheet->m_EdgeTable->m_TriangleFlags.count = 51;
  sheet->m_EdgeTable->m_Edges.Clear();
  ReadBack(Written(*sheet), &good);
  EXPECT_FALSE(good);
}

// A sheet with a mapped mesh and surface samples: the clone's mesh writes to the same
// outputs with the same strides and tables, and its samples are the same. A mapped-mesh
// triangle id past the triangles, or samples for fewer triangles than the sheet has, fail
// the read.
TEST_F(MotionTriangleListCloth, CloneCopiesMappedMeshesAndSamples) {
  ClothFeatureFlags flags = ListFlags(false, false, false);
  flags[12] = 1;
  flags[23] = 1;
  alignas(16) f32 outputs[2][64] = {};
  Motion::ClothMappedMeshDescriptor mesh{};
  mesh.outputs[0] = outputs[0];
  mesh.outputs[1] = outputs[1];
  mesh.countWord = 5;
  mesh.strides[0] = mesh.strides[1] = 12;
  ListClothPtr sheet = MakeListSheet(flags, &mesh, 3);
  ASSERT_TRUE(sheet->IsComplete());
  ASSERT_NE(nullptr, sheet->m_TriangleHierarchy);  // byte 12 asks for the triangle tree
  Motion::ClothMappedMesh& source = *sheet->m_MappedMeshes[0];
  for (u32 v = 0; v < 5; ++v) source.m_TriangleIds[v] = static_cast<u16>(10 * v);
  source.Table(0).scale = 0.5f;
  Motion::SurfaceSampleSet& samples = *sheet->m_SurfaceSamples;
  ASSERT_EQ(50u, samples.m_CountsTriangles);
  for (u32 t = 0; t < 50; ++t) {
    samples.m_Counts[t] = 0;
    samples.SetFirstSample(t, 0);
  }
  samples.m_Counts[4] = 3;
  for (u32 b = 0; b < 6; ++b) samples.m_Samples.bytes[b] = static_cast<u8>(90 + b);

  bool good = false;
  ListClothPtr read = ReadBack(Written(*sheet), &good);
  ASSERT_TRUE(good);
  read->m_MappedMeshes[0]->m_MappedVertices = outputs[0];  // the stream carries no outputs
  read->m_MappedMeshes[0]->m_MappedNormals = outputs[1];
  read->m_MappedMeshes[0]->m_VertexStride = read->m_MappedMeshes[0]->m_NormalStride = 12;
  ListClothPtr clone(static_cast<TriangleListCloth*>(read->Clone()));
  ASSERT_NE(nullptr, clone);
  ASSERT_EQ(1u, clone->m_MappedMeshes.count);
  const Motion::ClothMappedMesh& copied = *clone->m_MappedMeshes[0];
  EXPECT_EQ(outputs[0], copied.m_MappedVertices);
  EXPECT_EQ(outputs[1], copied.m_MappedNormals);
  EXPECT_EQ(12, copied.m_NormalStride);
  EXPECT_EQ(5u, copied.VertexCount());
  EXPECT_EQ(40, copied.m_TriangleIds[4]);
  EXPECT_EQ(0.5f, copied.Table(0).scale);
  ASSERT_NE(nullptr, clone->m_SurfaceSamples);
  ASSERT_EQ(read->m_SurfaceSamples->m_BlockSize, clone->m_SurfaceSamples->m_BlockSize);
  EXPECT_EQ(0, std::memcmp(read->m_SurfaceSamples->m_Block, clone->m_SurfaceSamples->m_Block,
                           read->m_SurfaceSamples->m_BlockSize));
  EXPECT_EQ(3, clone->m_SurfaceSamples->m_Counts[4]);
  EXPECT_EQ(read->GetSerializedSize(), clone->GetSerializedSize());

  source.m_TriangleIds[2] = 50;
  ReadBack(Written(*sheet), &good);
  EXPECT_FALSE(good);
  source.m_TriangleIds[2] = 49;
  ReadBack(Written(*sheet), &good);
  EXPECT_TRUE(good);
  samples.Layout(49, 3);
  std::memset(samples.m_Block, 0, samples.m_BlockSize);
  ReadBack(Written(*sheet), &good);
  EXPECT_FALSE(good);
}

}  // namespace
