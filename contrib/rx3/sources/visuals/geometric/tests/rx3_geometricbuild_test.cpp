/*
 * Checks how source triangles become device geometry: packed vertices, index chunks, draw ranges
 * and the position decode, and how normals and tangents are made. A mesh is described in a
 * BuildMesh, copied into a visual by BuildMake, built or recomputed, then read back from the
 * locked buffers or the source arrays. Expected values are worked out by hand or by a simple
 * reference loop inside the test. Cases that build device buffers run under the fixture, which
 * keeps the renderer alive; the others touch only memory. Where a format word or modifier matters,
 * ComputeVertexFormat is called before BuildDeviceGeometry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace {

struct BuildVisualDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using BuildVisualPtr = std::unique_ptr<RX3_geometric, BuildVisualDeleter>;

// Adds fixed bits to the vertex format word, which lets a test switch on a vertex component
// without a real deformation.
class BuildBitsModifier : public RX3_GeometryModifier {
 public:
  explicit BuildBitsModifier(u32 bits) : m_Bits(bits) {}
  u32 GetVertexFormatFlags() const override { return m_Bits; }
  u32 m_Bits;
};

RX3_GeometricTriangle BuildTri(u16 a, u16 b, u16 c, u16 na = 0, u16 nb = 0, u16 nc = 0, u16 ua = 0, u16 ub = 0,
                               u16 uc = 0) {
  // Members not named by the arguments, tangent indices among them, start at zero. Normal and UV
  // indices left at their default point at entry 0, which is accepted even when the mesh has no
  // such array.
  RX3_GeometricTriangle t = {};
  t.points[0] = a, t.points[1] = b, t.points[2] = c;
  t.normals[0] = na, t.normals[1] = nb, t.normals[2] = nc;
  t.uv0[0] = ua, t.uv0[1] = ub, t.uv0[2] = uc;
  return t;
}

// A source form described in code: points, normals, UV0 and elements of triangles.
struct BuildMesh {
  struct Element {
    u16 material;
    u16 second;
    const char* name;
    std::vector<RX3_GeometricTriangle> triangles;
  };
  std::vector<mth::Vector3> points;
  std::vector<mth::Vector3> normals;
  std::vector<std::array<f32, 2>> uv0;
  std::vector<Element> elements;
  u32 flags = 0;
  u32 layers = 0;
};

BuildVisualPtr BuildMake(const BuildMesh& m) {
  // The visual needs the 16-byte aligned engine block that goes with Release in the deleter, so a
  // plain new would not do.
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  BuildVisualPtr g(new (block) RX3_geometric());
  EXPECT_TRUE(g->CreateArrays(static_cast<u32>(m.points.size()), static_cast<u32>(m.normals.size()),
                              static_cast<u32>(m.uv0.size()), static_cast<u32>(m.elements.size()), m.layers, 0, 0, 0,
                              m.flags, false, true));
  // Each copy is skipped for an empty source, because the visual may then have no array and memcpy
  // must not be given a null pointer.
  if (!m.points.empty()) std::memcpy(g->GetPoints(), m.points.data(), m.points.size() * sizeof(mth::Vector3));
  if (!m.normals.empty()) std::memcpy(g->GetNormals(), m.normals.data(), m.normals.size() * sizeof(mth::Vector3));
  // One UV is two 32-bit floats, hence 8 bytes.
  if (!m.uv0.empty()) std::memcpy(g->GetUV0(), m.uv0.data(), m.uv0.size() * 8);
  for (u32 e = 0; e < m.elements.size(); ++e) {
    RX3_GeometricElement* element = g->GetElement(e);
    // The count comes first, since AllocateElementArrays can size the triangle array only from the
    // element.
    element->triangleCount = static_cast<u32>(m.elements[e].triangles.size());
    element->material = m.elements[e].material;
    element->secondMaterial = m.elements[e].second;
    EXPECT_TRUE(g->AllocateElementArrays(*element, false, true, false));
    if (element->triangleCount)
      std::memcpy(element->triangles, m.elements[e].triangles.data(),
                  element->triangleCount * sizeof(RX3_GeometricTriangle));
    if (const char* name = m.elements[e].name) {
      // The name is copied into engine memory with room for its terminator, so the element does
      // not point at the literal of the test.
      element->name = static_cast<char*>(mem::AllocatorAlloc(static_cast<u32>(std::strlen(name)) + 1, 16));
      std::strcpy(element->name, name);
    }
  }
  return g;
}

// A cube of 8 points with one normal per face: 12 triangles.
BuildMesh BuildCube() {
  BuildMesh m;
  // The three low bits of the index choose the signs of x, y and z. Point 5 is binary 101 and
  // becomes (1, -1, 1).
  for (u32 i = 0; i < 8; ++i)
    m.points.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  m.normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  // Each row is one quad, wound so that its cross product points along the normal of the same
  // index. It is cut into corners 0, 1, 2 and 0, 2, 3, so two corners of the quad are used twice.
  const u16 faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  BuildMesh::Element e = {0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {}};
  for (u16 f = 0; f < 6; ++f) {
    e.triangles.push_back(BuildTri(faces[f][0], faces[f][1], faces[f][2], f, f, f));
    e.triangles.push_back(BuildTri(faces[f][0], faces[f][2], faces[f][3], f, f, f));
  }
  m.elements.push_back(e);
  return m;
}

// Copies the whole vertex chunk out while it is locked, so the caller can look at it after the
// unlock. A visual without a device form gives an empty vector, which the callers catch by
// checking the size.
std::vector<u8> BuildReadVertices(const RX3_geometric& g) {
  RX3_GeometryChunk* chunk = g.GetVertexChunk();
  if (!chunk || !chunk->buffer) return {};
  void* data = nullptr;
  if (!chunk->buffer->Lock(&data, 0, chunk->size, GRD_Buffer::kLockReadOnly)) return {};
  std::vector<u8> bytes(static_cast<const u8*>(data), static_cast<const u8*>(data) + chunk->size);
  chunk->buffer->Unlock();
  return bytes;
}

std::vector<u16> BuildReadIndices(const RX3_geometric& g, u32 slot) {
  // Slot 0 holds the indices for full vertices and slot 1 those welded by position only. A missing
  // list, a missing chunk or a failed lock all end in an empty result.
  RX3_IndexChunk* chunk = g.GetRangeList() ? g.GetRangeList()->GetChunk(slot) : nullptr;
  void* data = nullptr;
  if (!chunk || !RX3_IndexChunk::Lock(chunk, &data)) return {};
  std::vector<u16> indices(static_cast<const u16*>(data), static_cast<const u16*>(data) + chunk->count);
  RX3_IndexChunk::Unlock(chunk);
  return indices;
}

// Reads through memcpy because a component may start at any byte offset, where a cast pointer
// could be misaligned.
template <class T>
T BuildAt(const std::vector<u8>& bytes, u32 offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

class RX3GeometricBuildDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
  }
  void TearDown() override {
    rx3test::StopRenderer();
  }
  RX3_Renderer* m_Renderer = nullptr;
  int m_Window = 0;
};

}  // namespace

TEST(RX3GeometricBuild, PackPositionAndSkinPairs) {
  s16 out[4];
  // Half-way values round away from zero; w is the largest axis over the extent.
  RX3_PackPosition({1.0f, -0.5f, 0.25f}, {0, 0, 0}, 2.0f, out);
  // Offsets are divided by the point's own largest axis, here 1, and scaled by 32767: -0.5 gives
  // -16383.5 and rounds to -16384. That axis over the extent is 1 / 2, so w becomes 16384.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -16384);
  EXPECT_EQ(out[2], 8192);
  EXPECT_EQ(out[3], 16384);
  RX3_PackPosition({3.0f, 3.0f, 3.0f}, {3.0f, 3.0f, 3.0f}, 2.0f, out);
  // A point at the centre has a largest axis of 0. It must give four zeros and not a division by
  // zero.
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);

  const f32 sorted[4] = {0.5f, 0.3f, 0.1f, 0.1f};
  const u8 bones[4] = {7, 9, 11, 13};
  // Four weights are reduced to two. The larger gets 0.5 + (0.1 + 0.1) / 2 = 0.6, or 153 of 255,
  // and the other gets the remaining 102. The bones of the two largest weights fill the upper
  // bytes.
  EXPECT_EQ(RX3_PackSkinTwoBones(sorted, bones), 153u | 102u << 8 | 7u << 16 | 9u << 24);
  const f32 shuffled[4] = {0.1f, 0.3f, 0.5f, 0.1f};
  const u8 bones2[4] = {1, 2, 3, 4};
  // The same weights in another order must choose by size: the largest is third (bone 3) and the
  // next is second (bone 2).
  EXPECT_EQ(RX3_PackSkinTwoBones(shuffled, bones2), 153u | 102u << 8 | 3u << 16 | 2u << 24);
  // The first weight and half the two smallest are clamped to 1.
  const f32 heavy[4] = {1.0f, 0.0f, 0.5f, 0.5f};
  // The sum 1 + (0.5 + 0) / 2 is held at 1, so the first byte is 255 and nothing is left for the
  // second.
  EXPECT_EQ(RX3_PackSkinTwoBones(heavy, bones) & 0xFFFF, 255u);
}

TEST_F(RX3GeometricBuildDevice, BatchesMergeByMaterialAndNameAndSecondMaterialsRepeat) {
  BuildMesh m;
  const u16 none = RX3_GeometricElement::kNoSecondMaterial;
  const struct {
    u16 material, second;
    const char* name;
  } elements[6] = {{0, none, nullptr}, {1, none, "a"}, {0, none, "x"}, {1, none, "b"}, {1, none, "a"}, {2, 3, "c"}};
  for (u16 e = 0; e < 6; ++e) {
    const u16 base = static_cast<u16>(m.points.size());
    // The element number is used as x, so no two elements share a position and welding cannot blur
    // the order of vertices.
    for (u32 k = 0; k < 3; ++k) m.points.push_back({static_cast<f32>(e), static_cast<f32>(k), 0.0f});
    m.elements.push_back({elements[e].material, elements[e].second, elements[e].name,
                          {BuildTri(base, static_cast<u16>(base + 1), static_cast<u16>(base + 2))}});
  }
  BuildVisualPtr g = BuildMake(m);
  g->BuildDeviceGeometry();
  ASSERT_NE(g->GetRangeList(), nullptr);
  // {material, source element, first index, index count}
  const u32 expected[5][4] = {{0, 0, 0, 6}, {1, 1, 6, 6}, {1, 3, 12, 3}, {2, 5, 15, 3}, {3, 5, 18, 3}};
  ASSERT_EQ(g->GetRangeList()->GetRangeCount(), 5u);
  for (u32 i = 0; i < 5; ++i) {
    const RX3_DrawRange& r = g->GetRangeList()->GetRange(i);
    EXPECT_EQ((std::array<u32, 4>{r.word0, r.word1, r.start, r.count}),
              (std::array<u32, 4>{expected[i][0], expected[i][1], expected[i][2], expected[i][3]}))
        << "range " << i;
  }
  const std::vector<u16> indices = BuildReadIndices(*g, 0);
  // Six triangles give 18 indices, and the repeated run of the second material adds 3.
  ASSERT_EQ(indices.size(), 21u);
  // Element 2's triangle follows element 0's in the first batch (vertices are made in batch
  // order); the second-material batch repeats its run.
  EXPECT_EQ((std::vector<u16>(indices.begin(), indices.begin() + 9)), (std::vector<u16>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Vertex 3 is the first corner of element 2, whose points start at 2 x 3 = 6.
  EXPECT_EQ(g->GetVertexPointMap()[3], 6u);
  EXPECT_EQ((std::vector<u16>(indices.begin() + 15, indices.begin() + 18)),
            (std::vector<u16>(indices.begin() + 18, indices.end())));
  // Ranges 3 and 4 both record element 5, so bits 3 and 4 are set.
  EXPECT_EQ(g->GetRangeMaskForElement(5), 0x18u);
  // A merged batch records only its first element. Element 2 went into the batch of element 0 and
  // therefore has no range of its own.
  EXPECT_EQ(g->GetRangeMaskForElement(2), 0u);
}

TEST_F(RX3GeometricBuildDevice, CubeWeldsIntoTwentyFourVerticesAndEightPositions) {
  BuildVisualPtr g = BuildMake(BuildCube());
  g->BuildDeviceGeometry();
  RX3_RangeList* list = g->GetRangeList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetChunkCount(), 2u);
  EXPECT_EQ(list->GetKind(), RX3_RangeList::kIndexedList);
  EXPECT_EQ(list->GetVertexCount(), 24u);
  const std::vector<u16> full = BuildReadIndices(*g, 0), welded = BuildReadIndices(*g, 1);
  ASSERT_EQ(full.size(), 36u);
  ASSERT_EQ(welded.size(), 36u);
  // The two triangles of a face share two corners, leaving 4 vertices per face and 24 in all.
  // Neighbouring faces differ in normal and cannot share, except in the second chunk, which
  // compares positions alone and comes down to 8.
  EXPECT_EQ(std::set<u16>(full.begin(), full.end()).size(), 24u);
  EXPECT_EQ(std::set<u16>(welded.begin(), welded.end()).size(), 8u);
  // The vertex point map names the point of every corner's vertex.
  ASSERT_EQ(g->GetVertexPointMapCount(), 24u);
  const RX3_GeometricElement* e = g->GetElement(0);
  // Either chunk must lead back to the source point: the welded index may name a vertex of another
  // face, but one at the same position.
  for (u32 k = 0; k < 36; ++k) {
    EXPECT_EQ(g->GetVertexPointMap()[full[k]], e->triangles[k / 3].points[k % 3]) << "corner " << k;
    EXPECT_EQ(g->GetVertexPointMap()[welded[k]], e->triangles[k / 3].points[k % 3]) << "corner " << k;
  }
  EXPECT_EQ(g->GetVertexChunk()->size, 24u * g->GetVertexFormatObject()->GetStride(0));
}

TEST_F(RX3GeometricBuildDevice, WeldTolerancesPerComponent) {
  struct Case {
    const char* name;
    f32 position, normal, uv;
    u32 vertices;
  };
  // Each component is tried on both sides of its tolerance. Three vertices mean that the first
  // corner of the second triangle welded to vertex 0; four mean it became a vertex of its own.
  const Case cases[] = {
      {"equal", 0, 0, 0, 3},
      {"position 0.00005 apart", 0.00005f, 0, 0, 3},
      {"position 0.0002 apart", 0.0002f, 0, 0, 4},
      {"normal 0.000005 apart", 0, 0.000005f, 0, 3},
      {"normal 0.00005 apart", 0, 0.00005f, 0, 4},
      {"uv 0.0005 apart", 0, 0, 0.0005f, 3},
      {"uv 0.002 apart", 0, 0, 0.002f, 4},
  };
  for (const Case& c : cases) {
    BuildMesh m;
    // Point 3 stands in for point 0 in the second triangle: different point index and morph words.
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {c.position, 0, 0}};
    m.normals = {{0, 0, 1}, {0, c.normal, 1}};
    m.uv0 = {{0, 0}, {1, 0}, {0, 1}, {c.uv, 0}};
    // No tangents are made under this flag, so only the position, normal and UV can keep two
    // corners apart.
    m.flags = RX3_geometric::kFixedTangents;
    m.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr,
                          {BuildTri(0, 1, 2, 0, 0, 0, 0, 1, 2), BuildTri(3, 1, 2, 1, 0, 0, 3, 1, 2)}});
    BuildVisualPtr g = BuildMake(m);
    g->AddModifier(new BuildBitsModifier(RX3_VertexFlags::kPackedWords));
    ASSERT_TRUE(g->AllocateMorphWords());
    // Point 3 gets a morph word that point 0 lacks. The rows that still expect 3 vertices show
    // that these words do not take part in the comparison.
    g->GetMorphWordsA()[3] = 0x12345678;
    g->ComputeVertexFormat();
    g->BuildDeviceGeometry();
    ASSERT_NE(g->GetRangeList(), nullptr) << c.name;
    EXPECT_EQ(g->GetRangeList()->GetVertexCount(), c.vertices) << c.name;
    // A welded position is copied from the first vertex at that position.
    const std::vector<u16> welded = BuildReadIndices(*g, 1);
    // Entry 3 is the first corner of the second triangle. Where only the normal or UV splits it,
    // the full chunk has its own vertex, yet the position chunk still goes back to vertex 0.
    EXPECT_EQ(welded[3], c.position > 0.0001f ? 3u : 0u) << c.name;
  }
}

// Being within a tolerance does not carry over: a can match b and b match c while a and c are too
// far apart. The result thus depends on which vertex is taken, and a lookup by cells must agree
// with the plain scan in choosing the lowest.
TEST_F(RX3GeometricBuildDevice, WeldChainsPickTheLowestMatchingVertex) {
  // Points 0.00007 apart in chains across many cells, visited out of order: each corner must
  // weld to the first vertex within the tolerance, as a scan from vertex 0 finds it.
  BuildMesh m;
  const u32 n = 300;
  for (u32 k = 0; k < n; ++k)
    m.points.push_back({k * 0.00007f + (k % 3) * 0.00002f, (k % 5) * 0.00004f, (k % 7) * 0.00003f - 0.0001f});
  BuildMesh::Element element = {0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {}};
  // As 7 and 300 have no common factor, t * 7 % n reaches each point exactly once, in steps that
  // jump along the chain.
  for (u32 t = 0; t < n; ++t)
    element.triangles.push_back(BuildTri(static_cast<u16>(t * 7 % n), static_cast<u16>((t * 7 + 1) % n),
                                         static_cast<u16>((t * 13 + 5) % n)));
  m.elements.push_back(element);
  BuildVisualPtr g = BuildMake(m);
  g->BuildDeviceGeometry();
  std::vector<mth::Vector3> reference;
  std::vector<u16> expected;
  for (const RX3_GeometricTriangle& tri : element.triangles)
    for (u16 point : tri.points) {
      const mth::Vector3& p = m.points[point];
      u32 i = 0;
      while (i < reference.size() && !Vector3NearlyEqual(reference[i], p, 0.0001f)) ++i;
      // A corner is compared with the vertices kept so far, not with every source point, and it
      // becomes a new vertex only if none of them matches.
      if (i == reference.size()) reference.push_back(p);
      expected.push_back(static_cast<u16>(i));
    }
  EXPECT_EQ(BuildReadIndices(*g, 0), expected);
  // Without normals and UVs nothing but the position can differ, so both chunks must hold the same
  // indices.
  EXPECT_EQ(BuildReadIndices(*g, 1), expected);
  EXPECT_EQ(g->GetRangeList()->GetVertexCount(), reference.size());
  // Fewer vertices than points proves that the mesh made some corners weld; otherwise the
  // comparison above would say little.
  EXPECT_LT(reference.size(), n);
}

TEST_F(RX3GeometricBuildDevice, VertexLimitAndEmptySourcesLeaveNoDeviceForm) {
  BuildMesh big;
  // The points form a 256 by 256 grid with a spacing of 0.01, a hundred times the weld tolerance,
  // so none of them merge.
  for (u32 k = 0; k < 65536; ++k) big.points.push_back({(k & 255) * 0.01f, (k >> 8) * 0.01f, 0.0f});
  big.normals = {{0, 0, 1}, {0, 1, 0}};
  BuildMesh::Element element = {0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {}};
  // 65,538 corners: every point once, then points 0 and 1 again with another normal.
  for (u32 t = 0; t < 21846; ++t) {
    u16 corner[3], normal[3];
    for (u32 c = 0; c < 3; ++c) {
      const u32 k = t * 3 + c;
      corner[c] = static_cast<u16>(k & 0xFFFF);
      // Corners 65536 and 65537 wrap round to points 0 and 1. The second normal keeps them from
      // welding to the first two vertices, which brings the total to 65,538, more than a 16-bit
      // index can name.
      normal[c] = k >= 65536 ? 1 : 0;
    }
    element.triangles.push_back(BuildTri(corner[0], corner[1], corner[2], normal[0], normal[1], normal[2]));
  }
  big.elements.push_back(element);
  // A further batch follows the one that passes the limit, so the build also has to give up with
  // work still ahead of it.
  big.elements.push_back({1, RX3_GeometricElement::kNoSecondMaterial, nullptr, {BuildTri(0, 1, 2)}});
  BuildMesh empty;
  BuildMesh noTriangles;
  noTriangles.points = {{1, 2, 3}};
  noTriangles.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {}});
  const struct {
    const char* name;
    const BuildMesh* mesh;
  } cases[] = {{"65,538 distinct corners", &big}, {"no elements", &empty}, {"no triangles", &noTriangles}};
  for (const auto& c : cases) {
    BuildVisualPtr g = BuildMake(*c.mesh);
    g->BuildDeviceGeometry();
    // The built mark records that a build has run, not that it produced anything. Callers have to
    // look at the vertex chunk and the range list.
    EXPECT_EQ(g->GetBuilt(), 1u) << c.name;
    EXPECT_EQ(g->GetVertexChunk(), nullptr) << c.name;
    EXPECT_EQ(g->GetRangeList(), nullptr) << c.name;
  }
  // Without points the position decode is the identity.
  BuildVisualPtr g = BuildMake(empty);
  g->BuildDeviceGeometry();
  EXPECT_EQ((std::array<f32, 4>{g->GetPositionDecode()[0], g->GetPositionDecode()[1], g->GetPositionDecode()[2],
                                g->GetPositionDecode()[3]}),
            (std::array<f32, 4>{0, 0, 0, 1}));
}

TEST_F(RX3GeometricBuildDevice, CornersPastTheirArraysStopTheBuild) {
  struct Case {
    const char* name;
    RX3_GeometricTriangle triangle;
  };
  // Each row has exactly one index past its array: point 3 of 3, normal 5 of 1 and UV 9 of 3.
  const Case cases[] = {
      {"point", BuildTri(0, 1, 3)},
      {"normal", BuildTri(0, 1, 2, 0, 5, 0)},
      {"uv0", BuildTri(0, 1, 2, 0, 0, 0, 0, 0, 9)},
  };
  for (const Case& c : cases) {
    BuildMesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.normals = {{0, 0, 1}};
    m.uv0 = {{0, 0}, {1, 0}, {0, 1}};
    m.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {c.triangle}});
    BuildVisualPtr g = BuildMake(m);
    g->BuildDeviceGeometry();
    EXPECT_EQ(g->GetBuilt(), 1u) << c.name;
    EXPECT_EQ(g->GetVertexChunk(), nullptr) << c.name;
    EXPECT_EQ(g->GetRangeList(), nullptr) << c.name;
    // The normal passes skip the corner instead of reading past the arrays.
    g->SetFlags(g->GetFlags() | RX3_geometric::kSeamNormals);
    g->ComputeNormals();
    g->SetFlags(g->GetFlags() & ~RX3_geometric::kSeamNormals);
    g->ComputeNormals();
  }
}

TEST_F(RX3GeometricBuildDevice, PackedVerticesDecodeAtTheFormatOffsets) {
  BuildMesh m;
  // The bounds run from (1, 2, 3) to (5, 4, 3), which gives the centre (3, 3, 3) and a largest
  // half extent of 2. The decode values below follow from these.
  m.points = {{1, 2, 3}, {5, 2, 3}, {1, 4, 3}};
  m.normals = {{0, 0, 1}};
  m.uv0 = {{0.25f, 0.5f}, {1.25f, 0.5f}, {0.25f, 1.5f}};
  m.layers = 1;
  m.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {BuildTri(0, 1, 2, 0, 0, 0, 0, 1, 2)}});
  BuildVisualPtr g = BuildMake(m);
  // The build makes the layer streams, so the colour has to be in place before it.
  g->GetVertexColorLayer(0)->colors[0] = 0xFF336699u;
  // This flag, the extra range and the mask word are set to leftovers of an earlier state, and the
  // checks after the build expect all three to be cleared.
  g->SetFlags(g->GetFlags() | RX3_geometric::kSourceDiscarded);
  g->SetExtraRange(1, 2, 3, 4);
  g->GetMaterialMaskWords()[2] = 5;
  g->ComputeVertexFormat();
  g->BuildDeviceGeometry();
  EXPECT_EQ(g->GetBuilt(), 1u);
  EXPECT_EQ(g->GetFlags() & RX3_geometric::kSourceDiscarded, 0u);
  EXPECT_EQ(g->GetExtraRangeBytes(), 0u);
  EXPECT_EQ(g->GetMaterialMask()[2], 0u);
  // Every layer stream is made again from the new vertex point map.
  ASSERT_NE(g->GetVertexColorLayer(0)->stream, nullptr);
  EXPECT_EQ(g->GetVertexColorLayer(0)->stream->size, 12u);

  const RX3_VertexFormat& fmt = *g->GetVertexFormatObject();
  ASSERT_EQ(fmt.GetFlags(), 0xC83Fu);
  const f32* decode = g->GetPositionDecode();
  EXPECT_FLOAT_EQ(decode[0], 3.0f);
  EXPECT_FLOAT_EQ(decode[1], 3.0f);
  EXPECT_FLOAT_EQ(decode[2], 3.0f);
  // The scale is the half extent over 32767 squared, because decoding multiplies two packed
  // values, the axis and w.
  EXPECT_FLOAT_EQ(decode[3], 2.0f * 9.313794e-10f);
  const std::vector<u8> bytes = BuildReadVertices(*g);
  ASSERT_EQ(bytes.size(), 3u * fmt.GetStride(0));
  for (u32 v = 0; v < 3; ++v) {
    const u32 base = v * fmt.GetStride(0);
    const std::array<s16, 4> p = BuildAt<std::array<s16, 4>>(bytes, base + fmt.position);
    // For vertex 0, x is packed as -32767 and w as 32767; their product times the scale is -2, and
    // 3 - 2 = 1. The product of two 16-bit values still fits in an int. The tolerance covers the
    // rounding of both factors.
    for (u32 a = 0; a < 3; ++a)
      EXPECT_NEAR(decode[a] + p[a] * p[3] * decode[3], (&m.points[v].x)[a], 0.001f) << "vertex " << v;
    EXPECT_EQ(BuildAt<u32>(bytes, base + fmt.normal), PackNormalToRGB8(0, 0, 1));
    // There is no second layer, so the second colour is filled with the neutral mid-grey.
    EXPECT_EQ(BuildAt<u32>(bytes, base + fmt.colour1), 0x80808080u);
  }
  EXPECT_EQ(BuildAt<u32>(bytes, fmt.colour0), g->GetVertexColorLayer(0)->GetBlendedColor(0));
  // UV0 (0.25, 0.5) as halves, and UV1 copied from UV0 without a second set.
  EXPECT_EQ(BuildAt<u32>(bytes, fmt.texCoord0), 0x38003400u);
  EXPECT_EQ(BuildAt<u32>(bytes, fmt.texCoord1), 0x38003400u);
  // Tangent (1, 0, 0) with a right-handed frame: w byte 255.
  EXPECT_EQ(BuildAt<u32>(bytes, fmt.tangent), PackVectorToRGBA8(1, 0, 0, 1));
}

TEST_F(RX3GeometricBuildDevice, DynamicGeometryGetsAPrimitiveListAndRebuildCounts) {
  BuildMesh cube = BuildCube();
  cube.flags = RX3_geometric::kDynamic;
  BuildVisualPtr g = BuildMake(cube);
  g->Rebuild();
  auto* list = dynamic_cast<RX3_PrimitiveList*>(g->GetRangeList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetChunkCount(), 1u);
  EXPECT_EQ(list->GetLoadedStarts()[0], 0u);
  // The indices stay in memory for the per-view sorts.
  EXPECT_EQ(list->GetIndexCount(), 36u);
  // No index buffer exists right after the build. The chunk gets one only when the list is sorted
  // for a view, as the object below makes it do.
  EXPECT_EQ(list->GetChunk(0)->buffer, nullptr);
  // The list sorts for each view, so an object showing the visual is prepared every frame;
  // a static build of the same cube is not.
  EXPECT_TRUE(g->NeedsUpdate());
  {
    BuildVisualPtr fixed = BuildMake(BuildCube());
    fixed->Rebuild();
    EXPECT_FALSE(fixed->NeedsUpdate());
  }
  // An object's draw preparation sorts the list for the main view into the dynamic buffer.
  {
    RX3_SceneObject object;
    object.SetVisual(g.get());
    // The per-frame flag depends on the visual, so it is refreshed after SetVisual.
    object.UpdatePerFrameFlag();
    EXPECT_NE(object.GetFlags() & RX3_Object::kFlagPerFrame, 0u);
    // A new frame stamp sets off the draw preparation. The sorted indices go to the shared dynamic
    // index buffer, which is why the chunk's buffer is compared with the renderer's current one.
    object.SetFrameStamp(1, 0);
    EXPECT_EQ(list->GetChunk(0)->buffer, m_Renderer->GetDynamicBuffer().GetCurrentIndexBuffer());
    // The object lets go of the visual before it is destroyed, as the visual is rebuilt and
    // checked further on.
    object.SetVisual(nullptr);
  }
  const u32 changes = g->GetChangeCounter();
  g->Rebuild();
  // One rebuild raises the counter by exactly one, so a holder of derived data can compare
  // counters to notice the change.
  EXPECT_EQ(g->GetChangeCounter(), changes + 1);
  EXPECT_NE(g->GetVertexChunk(), nullptr);
}

TEST_F(RX3GeometricBuildDevice, VolumeDrawsBindTheDeviceFormAndTheDecode) {
  namespace control = pd3d9::control;
  // Collects the distinct stream numbers, the first argument of SetStreamSource. A set ignores
  // repeated binds of the same stream.
  auto streamsBound = [] {
    std::set<s64> streams;
    for (const control::LoggedCall& call : control::CallLog())
      if (call.name == "SetStreamSource" && !call.args.empty()) streams.insert(call.args[0]);
    return streams;
  };
  // The primitive count is the last argument of DrawIndexedPrimitive. The result is that of the
  // last draw logged, or -1 if there was none.
  auto drawnTriangles = [] {
    s64 triangles = -1;
    for (const control::LoggedCall& call : control::CallLog())
      if (call.name == "DrawIndexedPrimitive" && !call.args.empty()) triangles = call.args.back();
    return triangles;
  };
  BuildVisualPtr light = BuildMake(BuildCube());
  light->ComputeVertexFormat();
  light->BuildDeviceGeometry();
  // The build may have made device calls of its own; clearing the log leaves only those of the
  // draw.
  control::ClearCallLog();
  m_Renderer->DrawLightVolume(light.get());
  EXPECT_EQ(streamsBound(), (std::set<s64>{0}));
  EXPECT_EQ(control::CallCount("SetIndices"), 1u);
  EXPECT_EQ(control::CallCount("DrawIndexedPrimitive"), 1u);
  EXPECT_EQ(drawnTriangles(), 12);
  // The position decode travels in vertex constant 54, and without it the shader could not unpack
  // the positions.
  auto decode = control::VertexConstantOf(GRD_GetD3DDevice(), 54);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(decode[i], light->GetPositionDecode()[i]);

  // The visual volume builds the device form on demand and adds the layer's stream.
  BuildMesh layered = BuildCube();
  // Doubling the cube gives a half extent of 2 where the first one had 1. The register must then
  // change, so a decode left over from the light volume would be noticed.
  for (mth::Vector3& p : layered.points) p = p * 2.0f;
  layered.layers = 1;
  BuildVisualPtr g = BuildMake(layered);
  g->ComputeVertexFormat();
  control::ClearCallLog();
  m_Renderer->DrawVisualVolume(g.get(), nullptr, 0);
  EXPECT_EQ(g->GetBuilt(), 1u);
  // Stream 0 carries the packed vertices and stream 1 the colours of the layer.
  EXPECT_EQ(streamsBound(), (std::set<s64>{0, 1}));
  EXPECT_EQ(drawnTriangles(), 12);
  decode = control::VertexConstantOf(GRD_GetD3DDevice(), 54);
  EXPECT_EQ(decode[3], g->GetPositionDecode()[3]);
  EXPECT_EQ(decode[3], 2.0f * 9.313794e-10f);

  // A visual that could not be built draws nothing.
  BuildVisualPtr empty = BuildMake(BuildMesh());
  control::ClearCallLog();
  m_Renderer->DrawVisualVolume(empty.get(), nullptr, 0);
  EXPECT_EQ(control::CallCount("DrawIndexedPrimitive"), 0u);
}

// ---- normals and tangent frames ----

TEST(RX3GeometricNormals, CornerWeightsAndFaceNormals) {
  f32 w[3];
  RX3_CornerWeights({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, w);
  // A corner's weight is its angle as a share of 180 degrees: the right angle gives 0.5 and each
  // 45-degree corner 0.25.
  EXPECT_NEAR(w[0], 0.5f, 1e-6f);
  EXPECT_NEAR(w[1], 0.25f, 1e-6f);
  EXPECT_NEAR(w[2], 0.25f, 1e-6f);
  EXPECT_EQ(RX3_FaceNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), (mth::Vector3{0, 0, 1}));
  RX3_CornerWeights({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, w);
  // A triangle with two equal points has no usable angles, so all weights fall back to 1, while
  // its normal is zero and adds nothing.
  EXPECT_EQ((std::array<f32, 3>{w[0], w[1], w[2]}), (std::array<f32, 3>{1, 1, 1}));
  EXPECT_EQ(RX3_FaceNormal({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), (mth::Vector3{0, 0, 0}));

  mth::Vector3 t, b;
  const f32 same[2] = {0.5f, 0.5f};
  TangentFromUV({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, same, same, same, &t, &b);
  // Three equal UVs give no direction, and both vectors fall back to the x axis.
  EXPECT_EQ(t, (mth::Vector3{1, 0, 0}));
  EXPECT_EQ(b, (mth::Vector3{1, 0, 0}));
  const f32 uv0[2] = {0, 0}, uv1[2] = {0, 2}, uv2[2] = {2, 0};
  TangentFromUV({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, uv0, uv1, uv2, &t, &b);
  // Here u grows along y and v along x, so the two vectors change places. They come out with
  // length 1 although the UVs run from 0 to 2.
  EXPECT_EQ(t, (mth::Vector3{0, 1, 0}));
  EXPECT_EQ(b, (mth::Vector3{1, 0, 0}));

  RX3_GeometricTriangle tris[2] = {BuildTri(0, 1, 2), BuildTri(1, 2, 7)};
  RX3_GeometricElement element = {};
  element.triangleCount = 2;
  element.triangles = tris;
  const mth::Vector3 points[3] = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
  mth::Vector3 centre;
  ElementCentroid(element, points, 3, &centre);
  // The average is taken over corners, not points, and point 7 is left out because only three
  // exist. The x values 0, 3, 0, 3, 0 add up to 6 over 5 corners.
  EXPECT_NEAR(centre.x, 6.0f / 5.0f, 1e-6f);
  EXPECT_NEAR(centre.y, 6.0f / 5.0f, 1e-6f);
  EXPECT_TRUE(Vector3NearlyEqual({1, 1, 1}, {1.0001f, 0.9999f, 1}, 0.0002f));
  EXPECT_FALSE(Vector3NearlyEqual({1, 1, 1}, {1.0003f, 1, 1}, 0.0002f));
}

TEST_F(RX3GeometricBuildDevice, ComputeNormalsKeepsOrReleasesTheDeviceForm) {
  BuildMesh m = BuildCube();
  // Zero serves as a marker: a normal still zero after ComputeNormals has not been written.
  for (mth::Vector3& n : m.normals) n = {0, 0, 0};
  const struct {
    const char* name;
    u32 flags;
    // Only both bits together leave the normals and the device form alone. With 0x200 by itself
    // the normals are still rewritten and the device form is released, just as with no bits.
    bool keeps;
  } cases[] = {{"keep normals and tangents", 0x600, true}, {"keep normals only", 0x200, false}, {"plain", 0, false}};
  for (const auto& c : cases) {
    m.flags = c.flags;
    BuildVisualPtr g = BuildMake(m);
    g->BuildDeviceGeometry();
    // Without this check a failed build would look like a released device form in the cases that
    // expect none.
    ASSERT_NE(g->GetVertexChunk(), nullptr);
    g->ComputeNormals();
    EXPECT_EQ(g->GetVertexChunk() != nullptr, c.keeps) << c.name;
    EXPECT_EQ(g->GetBuilt(), c.keeps ? 1u : 0u) << c.name;
    // The plain method writes each face's normal into its slot.
    EXPECT_EQ(g->GetNormals()[5], c.keeps ? (mth::Vector3{0, 0, 0}) : (mth::Vector3{0, 0, 1})) << c.name;
  }
}

TEST(RX3GeometricNormals, SeamSplitsTangentsButSharesTheNormal) {
  BuildMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.normals.assign(6, {0, 0, 0});
  // The right triangle maps u left to right, the left one mirrored: a seam on the 0-2 edge.
  m.uv0 = {{0, 0}, {1, 0}, {1, 1}, {1, 0}, {0, 1}, {1, 1}};
  m.flags = RX3_geometric::kSeamNormals;
  m.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr,
                        {BuildTri(0, 1, 2, 0, 0, 0, 0, 1, 2), BuildTri(0, 2, 3, 0, 0, 0, 3, 4, 5)}});
  BuildVisualPtr g = BuildMake(m);
  g->ComputeNormals();
  const RX3_GeometricTriangle* t = g->GetElement(0)->triangles;
  for (u32 tri = 0; tri < 2; ++tri)
    for (u32 c = 0; c < 3; ++c) {
      const mth::Vector3& n = g->GetNormals()[t[tri].normals[c]];
      EXPECT_TRUE(Vector3NearlyEqual(n, {0, 0, 1}, 1e-6f)) << tri << "/" << c;
    }
  // Both sides of the seam share the corner normal at points 0 and 2.
  EXPECT_EQ(t[0].normals[0], t[1].normals[0]);
  EXPECT_EQ(t[0].normals[2], t[1].normals[1]);
  // Point 0 and point 2 have a tangent entry on each side of the seam.
  EXPECT_NE(t[0].tangents[0], t[1].tangents[0]);
  EXPECT_NE(t[0].tangents[2], t[1].tangents[1]);
  // In the first triangle u rises with x and in the second it falls, so the tangents are opposite.
  // Averaged across the seam they would cancel out.
  EXPECT_EQ(g->GetTangents()[t[0].tangents[0]], (mth::Vector3{1, 0, 0}));
  EXPECT_EQ(g->GetTangents()[t[1].tangents[0]], (mth::Vector3{-1, 0, 0}));
  // All three corners of a triangle have the same tangent, and equal tangents share an entry,
  // which leaves one for each side.
  EXPECT_EQ(g->GetTangentCount(), 2u);
}

// The side of a cylinder of 8 faces whose texture wraps round once: the corners of each point
// sum the same terms, so every point has exactly one normal, seam points included, while a
// seam point keeps a tangent for each side.
TEST(RX3GeometricNormals, ACurvedSeamSharesEachPointsNormalExactly) {
  constexpr u16 n = 8;
  BuildMesh m;
  for (u16 ring = 0; ring < 2; ++ring)
    for (u16 i = 0; i <= n; ++i) {
      const f32 angle = 6.2831853f * i / n;
      // A ring has 8 points but 9 UVs: the last UV column lies on the points of the first, with u
      // = 1 in place of 0.
      if (i < n) m.points.push_back({0.5f * std::cos(angle), ring ? 0.5f : -0.5f, 0.5f * std::sin(angle)});
      m.uv0.push_back({static_cast<f32>(i) / n, static_cast<f32>(ring)});
    }
  m.normals.assign(1, {0, 0, 0});
  m.flags = RX3_geometric::kSeamNormals;
  BuildMesh::Element e{0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {}};
  for (u16 i = 0; i < n; ++i) {
    // Point indices wrap round at n while the UV indices below run on to column 8. This is what
    // places a seam at points 0 and 8.
    const u16 b0 = i, b1 = (i + 1) % n, t0 = n + i, t1 = n + (i + 1) % n;
    e.triangles.push_back(BuildTri(b0, t0, b1, 0, 0, 0, i, n + 1 + i, i + 1));
    e.triangles.push_back(BuildTri(b1, t0, t1, 0, 0, 0, i + 1, n + 1 + i, n + 2 + i));
  }
  m.elements.push_back(e);
  BuildVisualPtr g = BuildMake(m);
  g->ComputeNormals();
  // The source came with a single normal slot, so the pass must have made a new array, with one
  // entry for each of the 16 points.
  EXPECT_EQ(g->GetNormalCount(), 16u);
  std::vector<std::vector<u16>> normals(16), tangents(16);
  const RX3_GeometricTriangle* t = g->GetElement(0)->triangles;
  for (u32 tri = 0; tri < 16; ++tri)
    for (u32 c = 0; c < 3; ++c) {
      normals[t[tri].points[c]].push_back(t[tri].normals[c]);
      // Normals are listed for every corner, to be compared one by one, but a tangent index is
      // added only once so that the size counts the different ones.
      if (std::find(tangents[t[tri].points[c]].begin(), tangents[t[tri].points[c]].end(), t[tri].tangents[c]) ==
          tangents[t[tri].points[c]].end())
        tangents[t[tri].points[c]].push_back(t[tri].tangents[c]);
    }
  for (u32 p = 0; p < 16; ++p) {
    for (u16 index : normals[p]) EXPECT_EQ(index, normals[p][0]) << "point " << p;
    // Points 0 and 8 sit on the seam, one in each ring, and have two tangents; elsewhere the
    // neighbouring faces share one.
    EXPECT_EQ(tangents[p].size(), p % n == 0 ? 2u : 1u) << "point " << p;
  }
  EXPECT_TRUE(Vector3NearlyEqual(g->GetNormals()[normals[0][0]], {1, 0, 0}, 1e-6f));
}

TEST(RX3GeometricNormals, ComputeTangentsWithoutUVsAndFixedTangents) {
  BuildMesh m = BuildCube();
  BuildVisualPtr g = BuildMake(m);
  g->ComputeTangents();
  // Without UVs there is nothing to derive a tangent from, so one default pair serves the whole
  // mesh and the corners refer to entry 0.
  ASSERT_EQ(g->GetTangentCount(), 1u);
  EXPECT_EQ(g->GetTangents()[0], (mth::Vector3{1, 0, 0}));
  EXPECT_EQ(g->GetBinormals()[0], (mth::Vector3{0, 1, 0}));
  EXPECT_EQ(g->GetElement(0)->triangles[5].tangents[2], 0u);

  m.flags = RX3_geometric::kFixedTangents;
  BuildVisualPtr fixed = BuildMake(m);
  fixed->ComputeTangents();
  EXPECT_EQ(fixed->GetTangents(), nullptr);
  // EnsureTangents must respect the flag too and return null, so its callers have to cope with
  // that.
  EXPECT_EQ(fixed->EnsureTangents(), nullptr);

  // With UVs the tangents follow the normal slots.
  m.flags = 0;
  m.uv0 = {{0, 0}, {1, 0}, {1, 1}};
  for (RX3_GeometricTriangle& tri : m.elements[0].triangles) tri.uv0[1] = 1, tri.uv0[2] = 2;
  BuildVisualPtr mapped = BuildMake(m);
  ASSERT_NE(mapped->EnsureTangents(), nullptr);
  // On this path tangents are kept per normal slot: six normals give six tangents, and a corner
  // uses the same index for both. The seam path gives them indices of their own.
  EXPECT_EQ(mapped->GetTangentCount(), 6u);
  EXPECT_EQ(mapped->GetElement(0)->triangles[3].tangents[1], mapped->GetElement(0)->triangles[3].normals[1]);
}

TEST(RX3GeometricNormals, BlendTowardsADirection) {
  struct Case {
    const char* name;
    f32 weight;
    mth::Vector3 direction;
    u32 flags;
    mth::Vector3 slot0, slot1;
  };
  const f32 h = std::sqrt(0.5f);
  // The "half" direction has length 2 and is normalized first, so equal parts of x and y give (h,
  // h, 0). A weight of 0.99 already lands on the direction exactly, and 0.01 changes nothing. In
  // the last row the triangle uses only slot 0, so slot 1 stays as it was.
  const Case cases[] = {
      {"half", 0.5f, {0, 2, 0}, 0, {h, h, 0}, {0, h, h}},
      {"full", 0.99f, {0, 1, 0}, 0, {0, 1, 0}, {0, 1, 0}},
      {"too weak", 0.01f, {0, 1, 0}, 0, {1, 0, 0}, {0, 0, 1}},
      {"no direction", 0.5f, {0, 0, 0}, 0, {1, 0, 0}, {0, 0, 1}},
      {"referenced only", 0.5f, {0, 1, 0}, RX3_geometric::kBlendReferencedOnly, {h, h, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    BuildMesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.normals = {{1, 0, 0}, {0, 0, 1}};
    m.flags = c.flags;
    m.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {BuildTri(0, 1, 2)}});
    BuildVisualPtr g = BuildMake(m);
    g->BlendNormals(g->GetNormals());  // no blend block: nothing
    EXPECT_EQ(g->GetNormals()[0], (mth::Vector3{1, 0, 0})) << c.name;
    RX3_NormalBlendParams params = {};
    params.weight = c.weight;
    params.direction = c.direction;
    ASSERT_TRUE(g->SetNormalBlend(&params));
    g->BlendNormals(g->GetNormals());
    EXPECT_TRUE(Vector3NearlyEqual(g->GetNormals()[0], c.slot0, 1e-5f)) << c.name;
    EXPECT_TRUE(Vector3NearlyEqual(g->GetNormals()[1], c.slot1, 1e-5f)) << c.name;
  }
}

TEST(RX3GeometricNormals, RadialNormalsJitterFromThePointCoordinates) {
  BuildMesh m;
  m.points = {{0.3f, 0, 0}, {2.1f, 0, 0}, {0.3f, 1.7f, 0}};
  m.normals.assign(3, {0, 0, 0});
  m.uv0 = {{0, 0}, {1, 0}, {0, 1}};
  m.flags = RX3_geometric::kSeamNormals;
  m.elements.push_back({0, RX3_GeometricElement::kNoSecondMaterial, nullptr, {BuildTri(0, 1, 2, 0, 1, 2, 0, 1, 2)}});
  // Every run starts from a fresh visual, because ComputeNormals overwrites the slots it would
  // read next time.
  auto run = [&](f32 noise) {
    BuildVisualPtr g = BuildMake(m);
    g->SetRadialNormals(1, noise);
    g->ComputeNormals();
    std::vector<mth::Vector3> out;
    // The normals are read through the triangle's indices, since the seam path may assign slots in
    // a different order from the source.
    for (u32 c = 0; c < 3; ++c) out.push_back(g->GetNormals()[g->GetElement(0)->triangles[0].normals[c]]);
    return out;
  };
  const std::vector<mth::Vector3> first = run(0.5f);
  // The comparison is exact: the jitter depends only on the coordinates, so equal input has to
  // give equal normals.
  EXPECT_EQ(run(0.5f), first);
  // Corner 1: the direction from the centroid, each axis moved by 0.45 x (2 frac(a x 1237894.5) - 1).
  const mth::Vector3 centre = {0.9f, 1.7f / 3.0f, 0};
  mth::Vector3 d = mth::Normalize(m.points[1] - centre);
  const f32 coords[3] = {2.1f, 0, 0};
  f32* axes[3] = {&d.x, &d.y, &d.z};
  for (u32 a = 0; a < 3; ++a) {
    // Only the fraction of the scaled coordinate counts. A coordinate of 0 gives 2 x 0 - 1 = -1,
    // so y and z of this corner each move by -0.45.
    const f32 x = coords[a] * 1237894.5f;
    *axes[a] += 0.45f * (2.0f * (x - std::trunc(x)) - 1.0f);
  }
  EXPECT_TRUE(Vector3NearlyEqual(first[1], mth::Normalize(d), 1e-4f));
  // Noise past 1 is clamped to 1.
  EXPECT_EQ(run(3.0f), run(1.0f));
}
