/*
 * Checks a visual's bookkeeping around its geometry: the vertex format word, material flags,
 * source arrays, range masks, the collision mesh and the vertex colour layers. Tests make a visual
 * from the engine allocator, size its arrays with CreateArrays, fill the elements and read the
 * results back through getters. Ownership sits in a smart pointer that calls Release. Tests that
 * need format objects or device buffers use the fixture, which starts the renderer before the body
 * and stops it afterwards. The collision test passes its results through globals, because its
 * hooks are plain functions.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// A visual made the way its kind's creator makes it (aligned engine allocation).
RX3_geometric* NewGeometric() {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  return new (block) RX3_geometric();
}

// The visual is built by placement new in an engine allocation, so it must be given up through
// Release; the default delete would hand the block to the wrong allocator.
struct GeometricDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using GeometricPtr = std::unique_ptr<RX3_geometric, GeometricDeleter>;

// Reports whatever bits it holds at the moment it is asked. The fields are public so that a test
// can change the bits after the modifier has been attached.
class FlagModifier : public RX3_GeometryModifier {
 public:
  explicit FlagModifier(u32 bits, u32 kind = 0) : m_Bits(bits), m_Kind(kind) {}
  u32 GetVertexFormatFlags() const override { return m_Bits; }
  u32 GetKind() const override { return m_Kind; }
  u32 m_Bits;
  u32 m_Kind;
};

// Points, normals and UV0 of a small mesh with one two-triangle element.
GeometricPtr MakeMesh(u32 flags, u32 layers = 0, u32 uv1 = 0) {
  GeometricPtr g(NewGeometric());
  EXPECT_TRUE(g->CreateArrays(4, 4, 4, 1, layers, uv1, 0, 0, flags, false, true));
  RX3_GeometricElement* e = g->GetElement(0);
  // AllocateElementArrays sees only the element and three switches, so the triangle count has to
  // be set before the call for the array to get its size.
  e->triangleCount = 2;
  e->secondMaterial = RX3_GeometricElement::kNoSecondMaterial;
  EXPECT_TRUE(g->AllocateElementArrays(*e, false, true, false));
  return g;
}

// The renderer with its display surface on the recording stand-in (vertex-format cache,
// device buffers).
class RX3GeometricDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
  }
  void TearDown() override {
    rx3test::StopRenderer();
  }
  int m_Window = 0;
};

}  // namespace

TEST(RX3Geometric, ConstructionGivesKindOneAPooledBoxAndAnEmptyLayerTable) {
  GeometricPtr g(NewGeometric());
  EXPECT_EQ(g->GetKind(), RX3_Visual::kKindGeometric);
  ASSERT_NE(g->GetBoundingVolume(), nullptr);
  EXPECT_EQ(g->GetBoundingVolume()->GetKind(), BoundingVolume::kOOBox);
  ASSERT_NE(g->GetVertexColorLayers(), nullptr);
  EXPECT_EQ(g->GetVertexColorLayers()->GetCount(), 0u);
  EXPECT_EQ(g->GetPositionDecode()[3], 1.0f);
  EXPECT_EQ(g->GetElement(0), nullptr);
  EXPECT_EQ(g->GetVertexColorStream(0), nullptr);
}

// Compares whole format words, so a stray bit fails as well as a missing one. Skinning, for
// example, takes 0xC83F, loses 0x8004 and gains 0x40, which gives 0x487B. The minimal rows lack
// 0xC000, and without layer 0 and UV1 they lose 0xC more: 0x83F becomes 0x833. Dynamic geometry
// keeps the full word and loses only its batchability.
TEST(RX3Geometric, VertexFormatWordAndBatchability) {
  struct Case {
    const char* name;
    u32 flags;
    u32 layers;
    u32 uv1;
    u32 modifierBits;
    u32 expected;
    u32 batchable;
  };
  const Case cases[] = {
      {"full layout", 0, 0, 0, 0, 0xC83F, 1},
      {"skinning drops UV1 and layer 1", 0, 0, 0, 0x40, 0x487B, 0},
      {"minimal with layer 0 and UV1", 0x20000, 1, 4, 0, 0x83F, 1},
      {"minimal without extras", 0x20000, 0, 0, 0, 0x833, 1},
      {"dynamic geometry", 0x8, 0, 0, 0, 0xC83F, 0},
      {"deformation bit", 0, 0, 0, 0x100000, 0x10C83F, 0},
  };
  for (const Case& c : cases) {
    GeometricPtr g = MakeMesh(c.flags, c.layers, c.uv1);
    if (c.modifierBits) g->AddModifier(new FlagModifier(c.modifierBits));
    EXPECT_EQ(g->ComputeVertexFormat(), c.expected) << c.name;
    // The word is both returned and stored, so later readers can use the getter without computing
    // it again.
    EXPECT_EQ(g->GetVertexFormat(), c.expected) << c.name;
    EXPECT_EQ(g->GetBatchable(), c.batchable) << c.name;
    if (c.modifierBits) {
      EXPECT_EQ(g->GetModifiers()->owner, g.get()) << c.name;
    }
  }
}

TEST_F(RX3GeometricDevice, VertexFormatIsFetchedAgainOnlyWhenSelectingBitsChange) {
  {
    GeometricPtr g = MakeMesh(0);
    g->ComputeVertexFormat();
    RX3_VertexFormat* first = g->GetVertexFormatObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetFlags(), 0xC83Fu);
    // A deformation bit outside the selecting bits keeps the format.
    auto* modifier = new FlagModifier(0x100000);
    // The raw pointer stays usable after the modifier is attached, which lets the test alter its
    // bits in place below.
    g->AddModifier(modifier);
    g->ComputeVertexFormat();
    EXPECT_EQ(g->GetVertexFormatObject(), first);
    // Skin weights select another layout.
    modifier->m_Bits = 0x40;
    // Changing m_Bits does not touch the visual by itself; the format object is compared only
    // after the word has been computed again.
    g->ComputeVertexFormat();
    ASSERT_NE(g->GetVertexFormatObject(), first);
    EXPECT_EQ(g->GetVertexFormatObject()->GetFlags(), 0x487Bu);
  }
}

TEST(RX3Geometric, MaterialFlagsOfTheElementsSets) {
  GeometricPtr g(NewGeometric());
  ASSERT_TRUE(g->CreateArrays(3, 0, 0, 3, 0, 0, 0, 0, 0, false, false));
  EXPECT_EQ(g->GetMaterialFlags(nullptr, nullptr), 0x60u);
  auto* multi = new RX3_MultiMaterial();
  // A multi-material without sets gives the same default as no multi-material at all.
  EXPECT_EQ(g->GetMaterialFlags(multi, nullptr), 0x60u);
  ASSERT_TRUE(multi->SetCount(3, true));
  const u32 bits[3] = {0x100, 0x200, 0x400};
  for (u32 i = 0; i < 3; ++i) {
    multi->GetSet(i)->m_AddedBits = bits[i];
    // The added bits are written straight into the field, so UpdateFlags has to run before the
    // set's flags are read.
    multi->GetSet(i)->UpdateFlags();
  }
  // Element 0: slot 0 only; element 1: slot 9 (past the last: slot 2); element 2: slot 0
  // drawn again with slot 1.
  const u16 materials[3][2] = {{0, 0xFFFF}, {9, 0xFFFF}, {0, 1}};
  auto flagsOf = [&](u32 elements) {
    for (u32 e = 0; e < 3; ++e) {
      g->GetElement(e)->material = materials[e][0];
      g->GetElement(e)->secondMaterial = materials[e][1];
      g->GetElement(e)->triangleCount = e < elements ? 1 : 0;
    }
    // Elements left out point at slot 0 as well.
    for (u32 e = elements; e < 3; ++e) g->GetElement(e)->secondMaterial = 0xFFFF, g->GetElement(e)->material = 0;
    // The mask cuts away the other flags and leaves the three marker bits, one for each slot.
    return g->GetMaterialFlags(multi, nullptr) & 0x700;
  };
  EXPECT_EQ(flagsOf(1), 0x100u);
  // Element 0 brings slot 0 (0x100) and element 1 brings slot 2 through its clamped index 9
  // (0x400), together 0x500. Slot 1 joins only when element 2 adds it as a second material, which
  // makes 0x700.
  EXPECT_EQ(flagsOf(2), 0x500u);
  EXPECT_EQ(flagsOf(3), 0x700u);
  // The visual only received this object as an argument, so the test gives up its own reference.
  RX3_MultiMaterial::Release(multi);
}

TEST(RX3Geometric, DiscardSourceDataKeepsWhatTheFlagsAsk) {
  struct Case {
    const char* name;
    u32 flags;
    bool tree;
    bool points, triangles, pointMap;
  };
  const Case cases[] = {
      {"plain", 0, false, false, false, false},
      {"keep source", 0x10, false, true, true, false},
      {"dynamic", 0x8, false, true, false, true},
      {"triangle tree", 0, true, false, true, false},
  };
  // Each row gets a fresh mesh, since a discard marks the visual and would influence the next
  // case.
  for (const Case& c : cases) {
    GeometricPtr g = MakeMesh(c.flags);
    const u16 map[3] = {0, 1, 2};
    ASSERT_TRUE(g->SetVertexPointMap(map, 3));
    if (c.tree) g->SetTriangleTree(new RX3_TriangleTree());
    g->DiscardSourceData();
    EXPECT_EQ(g->GetPoints() != nullptr, c.points) << c.name;
    EXPECT_EQ(g->GetElement(0)->triangles != nullptr, c.triangles) << c.name;
    EXPECT_EQ(g->GetVertexPointMap() != nullptr, c.pointMap) << c.name;
    // The map's count falls to 0 with the map, while the normal count below stays 4 although the
    // normals are gone. A count is therefore no proof that its array exists; test the pointer.
    EXPECT_EQ(g->GetVertexPointMapCount(), c.pointMap ? 3u : 0u) << c.name;
    EXPECT_EQ(g->GetNormals(), nullptr) << c.name;
    EXPECT_EQ(g->GetUV0(), nullptr) << c.name;
    EXPECT_EQ(g->GetNormalCount(), 4u) << c.name;
    EXPECT_NE(g->GetFlags() & RX3_geometric::kSourceDiscarded, 0u) << c.name;
  }
  // A second discard leaves what the first kept.
  GeometricPtr g = MakeMesh(0x10);
  g->DiscardSourceData();
  mth::Vector3* points = g->GetPoints();
  // With the keep bit cleared, the second call would have grounds to free the points and
  // triangles. They must survive because the visual is already marked as discarded.
  g->SetFlags(g->GetFlags() & ~0x10u);
  g->DiscardSourceData();
  EXPECT_EQ(g->GetPoints(), points);
  EXPECT_NE(g->GetElement(0)->triangles, nullptr);
}

TEST(RX3Geometric, RangeMaskSharesBitsModuloThirtyTwo) {
  GeometricPtr g = MakeMesh(0);
  EXPECT_EQ(g->GetRangeMaskForElement(0), 0u);
  auto* list = new RX3_RangeList(40, 0, 0);
  // The second member of a range names its source element. Ranges 3 and 35 belong to element 7 and
  // the other 38 to element 1.
  for (u32 i = 0; i < 40; ++i) list->SetRange(i, {0, i == 3 || i == 35 ? 7u : 1u, 0, 0});
  g->SetRangeList(list);
  // Range 35 lands on bit 35 - 32 = 3, the bit range 3 already uses. Element 1 covers the
  // remaining 31 bits, hence 0xFFFFFFF7. With more than 32 ranges a set bit can thus mean several
  // ranges.
  EXPECT_EQ(g->GetRangeMaskForElement(7), 1u << 3);
  EXPECT_EQ(g->GetRangeMaskForElement(1), 0xFFFFFFF7u);
  EXPECT_EQ(g->GetRangeMaskForElement(2), 0u);
}

TEST(RX3Geometric, CreateArraysCountsUVWidthAndLayers) {
  GeometricPtr g(NewGeometric());
  ASSERT_TRUE(g->CreateArrays(5, 0, 5, 1, 0, 0, 7, 7, 0, false, true));
  EXPECT_EQ(g->GetTangentCount(), 7u);
  // The second call works on a visual that already has arrays, so the new counts have to replace
  // the old ones: UV0 goes from 5 to 6 and elements from 1 to 2.
  ASSERT_TRUE(g->CreateArrays(5, 0, 6, 2, 3, 0, 0, 0, 0x1000, true, true));
  // A tangent count of 0 keeps the earlier one.
  EXPECT_EQ(g->GetTangentCount(), 7u);
  EXPECT_EQ(g->GetBinormalCount(), 7u);
  EXPECT_EQ(g->GetUV0Count(), 6u);
  ASSERT_NE(g->GetUV0(), nullptr);
  EXPECT_EQ(g->GetElementCount(), 2u);
  // CreateArrays makes the elements but not their triangles; those wait for AllocateElementArrays.
  EXPECT_EQ(g->GetElement(1)->triangles, nullptr);
  EXPECT_EQ(g->GetElement(2), nullptr);
  RX3_VertexColorLayers* layers = g->GetVertexColorLayers();
  ASSERT_EQ(layers->GetCount(), 3u);
  EXPECT_EQ(layers->GetAt(0)->id, 0);
  EXPECT_EQ(layers->GetAt(1)->id, 1);
  // Only the first two layers get an id. The third exists by position, but a lookup by id cannot
  // reach it, which is why GetVertexColorLayerColors(2) gives null below.
  EXPECT_EQ(layers->GetAt(2)->id, RX3_VertexColorLayer::kNoId);
  EXPECT_EQ(layers->GetAt(2)->colorCount, 5u);
  EXPECT_EQ(g->GetVertexColorLayerColors(1)[4], 0xFF000000u);
  EXPECT_EQ(g->GetVertexColorLayer(0), layers->GetAt(0));
  EXPECT_EQ(g->GetVertexColorLayerColors(2), nullptr);
}

namespace {
// The hooks carry no user data, so they leave their results in these globals. They outlive a test
// and must be reset before use.
std::vector<u16> g_GeometricTestIndices;
u32 g_GeometricTestCreates = 0;
RX3_CollisionMeshHandle* GeometricTestCreate(const char*, const mth::Vector3*, u32, const u16* indices,
                                             u32 triangles, u32 flagA, u32 flagB, const RX3_geometric* geometry) {
  ++g_GeometricTestCreates;
  EXPECT_NE(geometry, nullptr);
  // The indices are copied, so the check does not depend on how long the caller keeps its array.
  g_GeometricTestIndices.assign(indices, indices + triangles * 3);
  EXPECT_EQ(flagA, 0u);
  EXPECT_EQ(flagB, 1u);
  // An address that is merely not null serves as the handle; the hooks here do not read through
  // it.
  return reinterpret_cast<RX3_CollisionMeshHandle*>(&g_GeometricTestCreates);
}
u32 g_GeometricTestReleases = 0;
void GeometricTestRelease(RX3_CollisionMeshHandle*) { ++g_GeometricTestReleases; }
}  // namespace

TEST(RX3Geometric, CollisionMeshTakesTheTrianglesInElementOrderOnce) {
  g_GeometricTestCreates = g_GeometricTestReleases = 0;
  g_GeometricTestIndices.clear();
  {
    GeometricPtr g = MakeMesh(0);
    EXPECT_EQ(g->BuildCollisionMesh(true), nullptr);  // no physics installed
  }
  RX3_GetCollisionMeshHooks() = {&GeometricTestCreate, nullptr, &GeometricTestRelease};
  {
    GeometricPtr g(NewGeometric());
    ASSERT_TRUE(g->CreateArrays(6, 0, 0, 2, 0, 0, 0, 0, 0, false, false));
    for (u32 e = 0; e < 2; ++e) {
      g->GetElement(e)->triangleCount = 1;
      ASSERT_TRUE(g->AllocateElementArrays(*g->GetElement(e), false, true, false));
      // Element 0 gets 5, 4, 3 and element 1 gets 2, 1, 0. The falling sequence would expose
      // sorted indices or swapped elements.
      for (u16 c = 0; c < 3; ++c) g->GetElement(e)->triangles[0].points[c] = static_cast<u16>(5 - (e * 3 + c));
    }
    // With false the call only reports an existing mesh. The create count of 1 further down shows
    // that it built nothing.
    EXPECT_EQ(g->BuildCollisionMesh(false), nullptr);
    RX3_CollisionMeshHandle* mesh = g->BuildCollisionMesh(true);
    EXPECT_NE(mesh, nullptr);
    EXPECT_EQ(g->BuildCollisionMesh(true), mesh);
    EXPECT_EQ(g_GeometricTestCreates, 1u);
    EXPECT_EQ(g_GeometricTestIndices, (std::vector<u16>{5, 4, 3, 2, 1, 0}));
  }
  // The mesh is released along with the visual, so the inner scope must end before this check and
  // the hooks must still be installed at that time.
  EXPECT_EQ(g_GeometricTestReleases, 1u);
  // The hook table is shared by the whole process; clearing it keeps later tests from calling
  // these functions.
  RX3_GetCollisionMeshHooks() = {};
}

TEST(RX3VertexColorLayers, AssignIdTakesTheIdFromItsHolder) {
  RX3_VertexColorLayers layers;
  // Layer 0 starts as the holder of id 1; the other three pass 255 for the id.
  for (u32 i = 0; i < 4; ++i) ASSERT_NE(layers.AddLayer(2, i == 0 ? 1 : 255, 0), nullptr);
  EXPECT_EQ(layers.Find(1), layers.GetAt(0));
  layers.AssignId(3, 1);
  EXPECT_EQ(layers.GetAt(0)->id, RX3_VertexColorLayer::kNoId);
  EXPECT_EQ(layers.Find(1), layers.GetAt(3));
  // Moving the layer to another id clears its old direct entry.
  layers.AssignId(3, 7);
  EXPECT_EQ(layers.Find(1), nullptr);
  EXPECT_EQ(layers.Find(7), layers.GetAt(3));
  layers.GetAt(2)->id = 2;
  // The id above was written directly, past AssignId, so the direct table does not know it until
  // it is rebuilt.
  layers.RebuildDirectEntries();
  EXPECT_EQ(layers.GetDirect(2), layers.GetAt(2));
  layers.RemoveAll();
  EXPECT_EQ(layers.GetCount(), 0u);
  EXPECT_EQ(layers.Find(2), nullptr);
}

TEST(RX3VertexColorLayers, BlendMovesChannelsFromMidGrey) {
  RX3_VertexColorLayers layers;
  RX3_VertexColorLayer* layer = layers.AddLayer(1, 0, 0xFF20C000u);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->blend, 1.0f);
  EXPECT_EQ(layer->GetBlendedColor(0), 0xFF20C000u);
  layer->blend = 0.0f;
  EXPECT_EQ(layer->GetBlendedColor(0), 0x80808080u);
  layer->blend = 0.5f;
  // 128 + 0.5 (c - 128): 0xFF -> 192 (191.5 rounded), 0x20 -> 80, 0xC0 -> 160, 0 -> 64.
  EXPECT_EQ(layer->GetBlendedColor(0), 0xC050A040u);
  layer->blend = 3.0f;
  // Blend factors above 1 overshoot and are clamped per channel. At 3, 0xC0 gives 128 + 3 x 64 =
  // 320, held at 255, and 0x20 gives 128 - 3 x 96 = -160, held at 0.
  EXPECT_EQ(layer->GetBlendedColor(0), 0xFF00FF00u);
}

TEST_F(RX3GeometricDevice, LayerStreamHoldsEachVertexsPointColour) {
  GeometricPtr g(NewGeometric());
  ASSERT_TRUE(g->CreateArrays(3, 0, 0, 0, 1, 0, 0, 0, 0, false, false));
  u32* colors = g->GetVertexColorLayerColors(0);
  colors[0] = 0x11111111;
  colors[1] = 0x22222222;
  colors[2] = 0x33333333;
  // The last vertex names a point the layer has no colour for.
  const u16 map[5] = {2, 0, 2, 1, 9};
  // The map alone sets the number of vertices here, as no device geometry is built: five entries
  // of four bytes make the 20-byte stream.
  ASSERT_TRUE(g->SetVertexPointMap(map, 5));
  RX3_GeometryChunk* chunk = g->GetVertexColorStream(0);
  ASSERT_NE(chunk, nullptr);
  // A second request returns the same chunk, so the stream is made once and kept.
  EXPECT_EQ(g->GetVertexColorStream(0), chunk);
  EXPECT_EQ(chunk->size, 20u);
  auto* data = static_cast<const u32*>(RX3_DynamicBuffer::LockChunkStatic(chunk));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<u32>(data, data + 5),
            (std::vector<u32>{0x33333333, 0x11111111, 0x33333333, 0x22222222, 0x80808080}));
  RX3_DynamicBuffer::UnlockChunk(chunk);
  EXPECT_EQ(g->GetVertexColorStream(1), nullptr);
}
