#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

using namespace rx3geomtest;

namespace {

struct LoadDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using LoadedPtr = std::unique_ptr<RX3_geometric, LoadDeleter>;

struct LoadResult {
  LoadedPtr visual;
  bool loaded = false;
};

LoadResult LoadFrom(const Bytes& payload, bool big, u16 visualFlags = 0) {
  LoadResult r;
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  r.visual.reset(new (block) RX3_geometric());
  r.visual->SetVisualFlags(visualFlags);
  Bytes copy = payload;
  MemoryStream stream(copy.data(), static_cast<u32>(copy.size()));
  StreamReader reader(&stream, big);
  DataFileHeader header;
  r.loaded = r.visual->Load(reader, header);
  return r;
}

RX3_GeometricTriangle LoadTri(u16 a, u16 b, u16 c, u16 base) {
  RX3_GeometricTriangle t;
  const u16 corners[3] = {a, b, c};
  for (u32 i = 0; i < 3; ++i) {
    t.points[i] = corners[i];
    t.uv0[i] = static_cast<u16>(base + i);
    t.normals[i] = static_cast<u16>(base + 10 + i);
    t.tangents[i] = static_cast<u16>(base + 20 + i);
    t.binormals[i] = static_cast<u16>(base + 30 + i);
  }
  return t;
}

// A quad of two triangles in two elements, one named, with two colour layers and the
// source form.
StoredMesh LoadQuad() {
  StoredMesh m;
  m.flags = 0x10;
  m.points = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 1}};
  // Counts that cover every index the two triangles name (a build checks them).
  m.normals = 113;
  m.uv0 = 103;
  m.uv1 = 2;
  m.tangents = 123;
  m.binormals = 133;
  StoredElement a;
  a.material = 2;
  a.name = "hull";
  a.triangles = {LoadTri(0, 1, 2, 0)};
  StoredElement b;
  b.material = 5;
  b.secondMaterial = 1;
  b.triangles = {LoadTri(0, 2, 3, 100)};
  m.elements = {a, b};
  StoredLayer l0, l1;
  l1.colours = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
  l1.intensity = 0.5f;
  m.layers = {l0, l1};
  m.multiMaterialKey = 0x4D4D0001;
  m.volumeKind = 1;
  m.volumeCentre = {2, 1.5f, 0.5f};
  m.volumeHalf = {2, 1.5f, 0.5f};
  return m;
}

bool LoadEmpty(const RX3_geometric& g) {
  return g.GetPointCount() == 0 && !g.GetPoints() && g.GetElementCount() == 0 && !g.GetVertexChunk() &&
         !g.GetRangeList() && !g.GetTriangleTree();
}

class RX3GeometricLoadDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_SavedLoader = loa::GetInterface();
    loa::SetInterface(&loader);
  }
  void TearDown() override {
    loa::SetInterface(m_SavedLoader);
    rx3test::StopRenderer();
  }
  RecordingLoader loader;
  int m_Window = 0;
  loa::Interface* m_SavedLoader = nullptr;
};

std::vector<u8> LoadVertexBytes(const RX3_geometric& g) {
  RX3_GeometryChunk* chunk = g.GetVertexChunk();
  void* data = nullptr;
  if (!chunk || !chunk->buffer || !chunk->buffer->Lock(&data, 0, chunk->size, GRD_Buffer::kLockReadOnly)) return {};
  std::vector<u8> bytes(static_cast<const u8*>(data), static_cast<const u8*>(data) + chunk->size);
  chunk->buffer->Unlock();
  return bytes;
}

std::vector<u16> LoadIndexWords(const RX3_geometric& g, u32 slot) {
  RX3_IndexChunk* chunk = g.GetRangeList() ? g.GetRangeList()->GetChunk(slot) : nullptr;
  void* data = nullptr;
  if (!chunk || !RX3_IndexChunk::Lock(chunk, &data)) return {};
  std::vector<u16> indices(static_cast<const u16*>(data), static_cast<const u16*>(data) + chunk->count);
  RX3_IndexChunk::Unlock(chunk);
  return indices;
}

}  // namespace

TEST_F(RX3GeometricLoadDevice, TheSameMeshAtEveryVersionAndByteOrderLoadsToTheSameVisual) {
  const StoredMesh m = LoadQuad();
  for (u32 v = 27; v <= 48; ++v)
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << v << (big ? " big-endian" : " little-endian"));
      LoadResult r = LoadFrom(GeometricPayload(m, v, big), big);
      ASSERT_TRUE(r.loaded);
      RX3_geometric& g = *r.visual;
      ASSERT_EQ(g.GetPointCount(), 4u);
      EXPECT_EQ(g.GetPoints()[3].z, 1.0f);
      EXPECT_EQ(g.GetUV0Count(), 103u);
      EXPECT_EQ(g.GetUV1Count(), 2u);
      // Before version 38 the source form keeps its normals and texture coordinates for the
      // build; later versions draw their stored device form and keep none.
      EXPECT_EQ(g.GetUV0() != nullptr, v < 38);
      EXPECT_EQ(g.GetNormals() != nullptr, v < 38);
      ASSERT_EQ(g.GetElementCount(), 2u);
      for (u32 e = 0; e < 2; ++e) {
        const RX3_GeometricTriangle& got = g.GetElement(e)->triangles[0];
        const RX3_GeometricTriangle& want = m.elements[e].triangles[0];
        EXPECT_EQ(std::memcmp(got.points, want.points, 18), 0);
        // Before version 36 the tangent and binormal triples copy the normal triple.
        EXPECT_EQ(std::memcmp(got.tangents, v < 36 ? want.normals : want.tangents, 6), 0);
        EXPECT_EQ(std::memcmp(got.binormals, v < 36 ? want.normals : want.binormals, 6), 0);
        EXPECT_EQ(g.GetElement(e)->material, m.elements[e].material);
      }
      EXPECT_EQ(g.GetElement(1)->secondMaterial, 1u);
      if (v >= 43)
        EXPECT_STREQ(g.GetElement(0)->name, "hull");
      else
        EXPECT_EQ(g.GetElement(0)->name, nullptr);
      EXPECT_EQ(g.GetElement(1)->name, nullptr);
      // Before version 42 the first two layers take the ids 0 and 1.
      ASSERT_NE(g.GetVertexColorLayer(1), nullptr);
      EXPECT_EQ(g.GetVertexColorLayer(1)->colors[2], 0x99AABBCCu);
      // Layer records from 40 on skip the colours of id 0; older ones store them.
      EXPECT_EQ(g.GetVertexColorLayer(0)->colors[0], v < 40 ? 0u : 0xFF000000u);
      // Versions below 38 are built again from the source form.
      EXPECT_EQ(g.GetBuilt(), 1u);
      if (v < 38) {
        EXPECT_NE(g.GetVertexChunk(), nullptr);
      }
      EXPECT_EQ(g.GetBoundingVolume()->GetKind(), BoundingVolume::kOOBox);
      ASSERT_EQ(loader.requests.size(), 1u);
      EXPECT_EQ(loader.requests[0].key, 0x4D4D0001u);
      EXPECT_EQ(loader.requests[0].userValue, 0u);
      EXPECT_EQ(loader.requests[0].output, g.GetMultiMaterialSlot());
      loader.requests.clear();
      // The material mask: the stored words from 41, all ones before, and cleared by the
      // build of files before 38.
      EXPECT_EQ(g.GetMaterialMask()[0], v >= 41 ? 0xFu : v >= 38 ? 0xFFFFFFFFu : 0u);
      EXPECT_EQ(g.GetFlags(), 0x10u);
    }
}

TEST_F(RX3GeometricLoadDevice, AFileBeforeTheDeviceFormIsBuiltWithItsStoredFramesAndTextureCoordinates) {
  // A quad with a texture seam along its diagonal: one shared normal, a tangent on each side.
  StoredMesh m;
  m.flags = 0x10 | RX3_geometric::kSeamNormals;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.normals = 1, m.tangents = 2, m.binormals = 1, m.uv0 = 6;
  m.normalData = {{0, 0, 1}};
  m.tangentData = {{1, 0, 0}, {-1, 0, 0}};
  m.binormalData = {{0, 1, 0}};
  m.uv0Data = {{0, 0}, {1, 0}, {1, 1}, {1, 0}, {0, 1}, {1, 1}};
  StoredElement e;
  RX3_GeometricTriangle a = {}, b = {};
  const u16 pa[3] = {0, 1, 2}, pb[3] = {0, 2, 3};
  for (u16 c = 0; c < 3; ++c) {
    a.points[c] = pa[c], a.uv0[c] = c;
    b.points[c] = pb[c], b.uv0[c] = static_cast<u16>(3 + c), b.tangents[c] = 1;
  }
  e.triangles = {a, b};
  m.elements = {e};
  for (u32 v : {35u, 37u})
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << v << (big ? " big-endian" : " little-endian"));
      LoadResult r = LoadFrom(GeometricPayload(m, v, big), big);
      ASSERT_TRUE(r.loaded);
      RX3_geometric& g = *r.visual;
      ASSERT_NE(g.GetNormals(), nullptr);
      EXPECT_EQ(g.GetNormals()[0], (mth::Vector3{0, 0, 1}));
      f32 uv[2];
      g.ReadUV(0, 4, uv);
      EXPECT_EQ(uv[0], 0.0f);
      EXPECT_EQ(uv[1], 1.0f);
      // The stored tangents stay as they were (before 36 every triangle's tangent triple is its
      // normal triple); made again from the one shared normal they would be one.
      ASSERT_EQ(g.GetTangentCount(), 2u);
      EXPECT_EQ(g.GetTangents()[1], (mth::Vector3{-1, 0, 0}));
      EXPECT_EQ(g.GetElement(0)->triangles[1].tangents[0], v < 36 ? 0u : 1u);
      ASSERT_NE(g.GetVertexChunk(), nullptr);
      EXPECT_NE(g.GetVertexFormat() & RX3_VertexFlags::kTangent, 0u);
      EXPECT_NE(g.GetVertexFormat() & RX3_VertexFlags::kTexCoord0, 0u);
      loader.requests.clear();
    }
}

TEST(RX3GeometricLoad, VersionCasesAndOldFields) {
  StoredMesh m = LoadQuad();
  // No magic, or a version before 27: nothing is read and the visual stays empty.
  Bytes noMagic = GeometricPayload(m, 40, false);
  noMagic[0] = 0;
  for (const Bytes& payload : {noMagic, GeometricPayload(m, 26, false)}) {
    LoadResult r = LoadFrom(payload, false);
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(LoadEmpty(*r.visual));
  }
  // 44 and 45 store the per-triangle trailing bytes differently; the triangles agree.
  LoadResult a = LoadFrom(GeometricPayload(m, 44, false), false);
  LoadResult b = LoadFrom(GeometricPayload(m, 45, false), false);
  ASSERT_TRUE(a.loaded && b.loaded);
  for (u32 e = 0; e < 2; ++e)
    EXPECT_EQ(std::memcmp(a.visual->GetElement(e)->triangles, b.visual->GetElement(e)->triangles, 30), 0);
  // Transient flag 0x100 is cleared; fields of 44 and later come through.
  m.flags = 0x110;
  m.radialElements = 5;
  m.radialNoise = 0.25f;
  m.extraRange[0] = 1;
  m.extraRange[3] = 7;
  m.maskMarker = 0;
  m.maskWords = {3, 4};
  LoadResult c = LoadFrom(GeometricPayload(m, 47, false), false);
  ASSERT_TRUE(c.loaded);
  EXPECT_EQ(c.visual->GetFlags(), 0x10u);
  EXPECT_EQ(c.visual->GetExtraRangeBytes(), 0x07000001u);
  EXPECT_EQ(c.visual->GetMaterialMask()[1], 4u);
  EXPECT_EQ(c.visual->GetMaterialMask()[2], 0u);
  // Before 29 the extra-range byte is not stored.
  LoadResult d = LoadFrom(GeometricPayload(m, 28, false), false);
  ASSERT_TRUE(d.loaded);
  EXPECT_EQ(d.visual->GetExtraRangeBytes() & 0xFF, 0u);
}

TEST(RX3GeometricLoad, WithoutTheSourceFormCountsStayButNoPointsOrTriangles) {
  StoredMesh m = LoadQuad();
  m.flags = 0;
  LoadResult r = LoadFrom(GeometricPayload(m, 45, true), true);
  ASSERT_TRUE(r.loaded);
  RX3_geometric& g = *r.visual;
  EXPECT_EQ(g.GetPointCount(), 0u);
  EXPECT_EQ(g.GetPoints(), nullptr);
  ASSERT_EQ(g.GetElementCount(), 2u);
  EXPECT_EQ(g.GetElement(0)->triangleCount, 1u);
  EXPECT_EQ(g.GetElement(0)->triangles, nullptr);
  EXPECT_EQ(g.GetUV0Count(), 103u);
  EXPECT_EQ(g.GetUV1Count(), 2u);
  EXPECT_EQ(g.GetUV0(), nullptr);
  EXPECT_EQ(g.GetVertexPointMapCount(), 0u);
}

TEST(RX3GeometricLoad, LayerIdsAndColours) {
  StoredMesh m = LoadQuad();
  // Three layers: stored ids 2, 7 and 0; the colours of ids 0 and 2 are not taken.
  StoredLayer l0, l1, l2;
  l0.hasId = 1, l0.id = 2, l0.colours = {1, 2, 3, 4};
  l1.hasId = 1, l1.id = 7, l1.colours = {5, 6, 7, 8}, l1.intensity = 0.75f;
  l2.hasId = 1, l2.id = 0, l2.colours = {9, 9, 9, 9};
  m.layers = {l0, l1, l2};
  for (bool big : {false, true}) {
    LoadResult r = LoadFrom(GeometricPayload(m, 43, big), big);
    ASSERT_TRUE(r.loaded);
    RX3_geometric& g = *r.visual;
    RX3_VertexColorLayer* first = g.GetVertexColorLayerAt(0);
    RX3_VertexColorLayer* second = g.GetVertexColorLayerAt(1);
    RX3_VertexColorLayer* third = g.GetVertexColorLayerAt(2);
    EXPECT_EQ(first->id, 2u);
    EXPECT_EQ(first->colors[1], 0xFF000000u);
    EXPECT_EQ(second->id, 7u);
    EXPECT_EQ(second->colors[3], 8u);
    EXPECT_EQ(second->blend, 0.75f);
    EXPECT_EQ(third->colors[0], 0xFF000000u);
    EXPECT_EQ(g.GetVertexColorLayer(2), first);
    EXPECT_EQ(g.GetVertexColorLayer(0), third);
    // At 41 the first two are 0 and 1 whatever they store: the first keeps its colours.
    StoredMesh older = m;
    older.layers[2].id = 5;
    LoadResult old = LoadFrom(GeometricPayload(older, 41, big), big);
    ASSERT_TRUE(old.loaded);
    EXPECT_EQ(old.visual->GetVertexColorLayerAt(0)->id, 0u);
    EXPECT_EQ(old.visual->GetVertexColorLayerAt(0)->colors[1], 0xFF000000u);
    EXPECT_EQ(old.visual->GetVertexColorLayerAt(1)->id, 1u);
    EXPECT_EQ(old.visual->GetVertexColorLayerAt(1)->colors[0], 5u);
  }
}

TEST_F(RX3GeometricLoadDevice, ImagesByByteOrderAndVersion) {
  RX3_VertexFormat* format = RX3_GetRendererMirror()->GetVertexFormats()->FindOrCreate(0xC83F);
  ASSERT_NE(format, nullptr);
  const u32 stride = format->GetStride();
  // Four vertices of counting bytes in the device's order.
  Bytes image(stride * 4);
  for (u32 i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 7 + 1);
  Bytes swapped(image.size());
  format->ByteSwapCopy(swapped.data(), image.data(), static_cast<u32>(image.size()));
  ASSERT_NE(swapped, image);

  StoredMesh m = LoadQuad();
  m.vertexBlock = true;
  m.formatKey = 0xC83F;
  m.rangeList = true;
  m.ranges = {{3, 0, 0xFFFFFFFF, 0}, {3, 3, 4, 1}, {3, 0, 0xFFFFFFFF, 1}, {3, 3, 0xFFFFFFFF, 0}};
  StoredIndexBuffer indices;
  indices.indices = {0, 1, 2, 0x0102, 0x0304, 3};
  indices.vertexCount = 4;
  m.indexBuffers = {indices};
  m.vertexPointMap = {0, 1, 2, 3};
  struct Case {
    u32 version;
    bool big;
  };
  for (Case c : {Case{46, true}, Case{46, false}, Case{47, true}, Case{47, false}}) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (c.big ? " big-endian" : ""));
    // From 47 the vertex image is stored big-endian, whatever the file's order.
    m.vertexImage = c.version >= 47 ? swapped : image;
    LoadResult r = LoadFrom(GeometricPayload(m, c.version, c.big), c.big);
    ASSERT_TRUE(r.loaded);
    RX3_geometric& g = *r.visual;
    EXPECT_EQ(LoadVertexBytes(g), image);
    EXPECT_EQ(LoadIndexWords(g, 0), (std::vector<u16>{0, 1, 2, 0x0102, 0x0304, 3}));
    EXPECT_EQ(g.GetVertexFormatObject(), format);
    EXPECT_EQ(g.GetBatchable(), 1u);
    // Unset materials: range i takes element i's, or the last element's past the count.
    const RX3_RangeList* list = g.GetRangeList();
    ASSERT_EQ(list->GetRangeCount(), 4u);
    EXPECT_EQ(list->GetRange(0).word0, 2u);
    EXPECT_EQ(list->GetRange(1).word0, 4u);
    EXPECT_EQ(list->GetRange(2).word0, 5u);
    EXPECT_EQ(list->GetRange(3).word0, 5u);
    EXPECT_EQ(g.GetVertexPointMapCount(), 4u);
    EXPECT_EQ(g.GetVertexPointMap()[3], 3u);
  }
  // Deformation bits in the stored format flags make the visual not batchable.
  m.vertexFormatFlags = 0xC83F | 0x40;
  LoadResult skinned = LoadFrom(GeometricPayload(m, 46, false), false);
  EXPECT_EQ(skinned.visual->GetBatchable(), 0u);
}

TEST_F(RX3GeometricLoadDevice, BoundsAndTheMultiMaterialRequest) {
  StoredMesh m = LoadQuad();
  m.volumeHalf = {-0.0f, 0.0f, 0.0f};
  m.volumeCentre = {9, 9, 9};
  // Zero half extents are fitted to the points unless visual flag bit 0 is set.
  for (u16 visualFlags : {0, 1}) {
    LoadResult r = LoadFrom(GeometricPayload(m, 46, false), false, visualFlags);
    ASSERT_TRUE(r.loaded);
    const auto* box = static_cast<const OOBox*>(r.visual->GetBoundingVolume());
    ASSERT_EQ(box->GetKind(), BoundingVolume::kOOBox);
    EXPECT_EQ(box->Half().x, visualFlags ? 0.0f : 2.0f);
  }
  m.volumeKind = 0;
  m.volumeRadius = 3.5f;
  LoadResult sphere = LoadFrom(GeometricPayload(m, 46, false), false);
  ASSERT_EQ(sphere.visual->GetBoundingVolume()->GetKind(), BoundingVolume::kSphere);
  EXPECT_EQ(static_cast<const Sphere*>(sphere.visual->GetBoundingVolume())->Radius(), 3.5f);
  // No stored volume: the pooled box is fitted to the points.
  m.volumeKind = 7;
  LoadResult fitted = LoadFrom(GeometricPayload(m, 46, false), false);
  EXPECT_EQ(static_cast<const OOBox*>(fitted.visual->GetBoundingVolume())->Half().y, 1.5f);

  // A multi-material delivered at once is kept from version 35 on, and dropped before.
  auto* first = new RX3_MultiMaterial();
  auto* second = new RX3_MultiMaterial();
  loader.answers[m.multiMaterialKey] = first;
  LoadResult kept = LoadFrom(GeometricPayload(m, 35, false), false);
  EXPECT_EQ(kept.visual->GetMultiMaterial(), first);
  loader.answers[m.multiMaterialKey] = second;  // released (and so deleted) by the load
  LoadResult dropped = LoadFrom(GeometricPayload(m, 34, false), false);
  EXPECT_EQ(dropped.visual->GetMultiMaterial(), nullptr);
  EXPECT_EQ(loader.requests.back().userValue, 0u);
}

TEST(RX3GeometricLoad, DamagedPayloadsLeaveTheVisualEmpty) {
  StoredMesh m = LoadQuad();
  m.tags = true;
  m.tagPairs = {{1, 2}, {3, 4, 5, 6}};
  m.collisionSize = 4;
  m.collision = {1, 2, 3, 4};
  m.vertexPointMap = {0, 1, 2, 3};
  const Bytes full = GeometricPayload(m, 46, false);
  {
    LoadResult whole = LoadFrom(full, false);
    ASSERT_TRUE(whole.loaded);
    ASSERT_NE(whole.visual->GetTriangleTags(), nullptr);
    EXPECT_EQ(whole.visual->GetTriangleTags()[1].count, 2u);
    EXPECT_EQ(whole.visual->GetTriangleTags()[1].pairs[3], 6u);
  }
  // Every cut of the payload past its first two words is refused whole.
  for (size_t cut = 8; cut < full.size(); ++cut) {
    LoadResult r = LoadFrom(Bytes(full.begin(), full.begin() + cut), false);
    EXPECT_FALSE(r.loaded) << cut;
    EXPECT_TRUE(LoadEmpty(*r.visual)) << cut;
  }
  struct Case {
    const char* name;
    void (*change)(StoredMesh&);
  };
  const Case cases[] = {
      {"a point past the count", [](StoredMesh& s) { s.elements[1].triangles[0].points[2] = 4; }},
      {"modifier kind 7", [](StoredMesh& s) { s.modifierKinds = {7}; }},
      {"modifier kind 11", [](StoredMesh& s) { s.modifierKinds = {11}; }},
      {"a huge normal count", [](StoredMesh& s) { s.normals = 0x10000000, s.skippedBytesLimit = 64; }},
      {"a huge colour count", [](StoredMesh& s) { s.colours = 0x7FFFFFFF, s.skippedBytesLimit = 64; }},
      {"mask of five words", [](StoredMesh& s) { s.maskMarker = 0, s.maskWords = {1, 2, 3, 4, 5}; }},
  };
  for (const Case& c : cases) {
    StoredMesh bad = m;
    c.change(bad);
    LoadResult r = LoadFrom(GeometricPayload(bad, 46, false), false);
    EXPECT_FALSE(r.loaded) << c.name;
    EXPECT_TRUE(LoadEmpty(*r.visual)) << c.name;
  }
  // Counts the payload cannot hold, written into an otherwise short payload.
  GeomWriter w;
  w.U32(0xC0DEC0DE).U32(46).U32(0x40000000).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0xFFFFFFF).U32(0).U32(0x10);
  LoadResult huge = LoadFrom(w.data, false);
  EXPECT_FALSE(huge.loaded);
  EXPECT_TRUE(LoadEmpty(*huge.visual));
}
