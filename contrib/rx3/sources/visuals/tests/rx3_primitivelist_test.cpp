#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// A material kind whose flags word the test chooses.
class PrimListMaterial : public RX3_Material {
 public:
  explicit PrimListMaterial(u32 flags) : RX3_Material("RX3_material_PrimList"), m_Own(flags) {}
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  u32 ComputeFlags() override { return m_Own; }
  u32 m_Own;
};

RX3_MaterialSet* PrimListSet(u32 flags) {
  auto* set = new RX3_MaterialSet();
  set->SetMaterialCount(1);
  set->SetMaterial(0, new PrimListMaterial(flags));
  return set;
}

struct PrimListVisualDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};

std::vector<std::string> g_PrimListLog;
void PrimListCollect(u32, const char* text) { g_PrimListLog.emplace_back(text); }

constexpr u32 kPrimListOpaque = 0;       // material index of the opaque set
constexpr u32 kPrimListTransparent = 1;  // its set has 0x400, one of the sorted bits

// An object 2x scaled and moved by (0, -16, 0), so that the eye at the world origin sits at
// (0, 8, 0) in object space. Points 0-2 make a triangle about 10 units from there (y = -2),
// points 3-5 one about 2 units away (y = 10).
class RX3PrimitiveList : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    visual.reset(new (block) RX3_geometric());
    ASSERT_TRUE(visual->CreateArrays(7, 0, 0, 0, 0, 0, 0, 0, 0, false, false));
    const mth::Vector3 points[7] = {{-1, -2, 0}, {1, -2, 0}, {0, -2, 1}, {-1, 10, 0},
                                    {1, 10, 0},  {0, 10, 1}, {0, 100, 0}};
    for (u32 i = 0; i < 7; ++i) visual->GetPoints()[i] = points[i];
    multi = new RX3_MultiMaterial();
    multi->SetCount(2, false);
    multi->SetSet(kPrimListOpaque, PrimListSet(0x40));
    multi->SetSet(kPrimListTransparent, PrimListSet(0x400));
    object = std::make_unique<RX3_SceneObject>();
    object->SetVisual(visual.get());
    object->SetMultiMaterial(multi);
    object->SetMatrix(Placement());
    mth::Matrix44 eye = view.GetMatrix();
    eye.SetRow(3, {0, 0, 0}, 1.0f);
    view.SetMatrix(eye);
    Keel::AddDebugSinkFunction(&PrimListCollect);
    g_PrimListLog.clear();
  }
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&PrimListCollect);
    object.reset();
    RX3_MultiMaterial::Release(multi);
    visual.reset();
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  // A list over the indices with {material index, count} ranges laid out one after another.
  static std::unique_ptr<RX3_PrimitiveList> Make(const std::vector<u16>& indices,
                                                 std::initializer_list<std::pair<u32, u32>> ranges) {
    auto list = std::make_unique<RX3_PrimitiveList>(static_cast<u32>(ranges.size()));
    EXPECT_NE(list->AllocateChunk(0, static_cast<u32>(indices.size()), 2, "test", 0, 0), nullptr);
    EXPECT_TRUE(list->FillIndices(0, indices.data(), static_cast<u32>(indices.size()), 7));
    u32 i = 0, start = 0;
    for (const auto& [material, count] : ranges) {
      list->SetRange(i++, {material, 0, start, count});
      start += count;
    }
    return list;
  }
  // The n indices the range's start names in the buffer the sort wrote.
  static std::vector<u16> Written(const RX3_PrimitiveList& list, u32 range) {
    const RX3_DrawRange& r = list.GetRange(range);
    GRD_IndexBuffer* buffer = list.GetChunk(0)->buffer;
    void* data = nullptr;
    if (!buffer || !r.count || !buffer->Lock(&data, r.start, r.count, 0) || !data) return {};
    std::vector<u16> out(static_cast<u16*>(data), static_cast<u16*>(data) + r.count);
    buffer->Unlock();
    return out;
  }
  static mth::Matrix44 Placement() {
    mth::Matrix44 world;
    world.SetScale({2, 2, 2});
    world.SetRow(3, {0, -16, 0}, 1.0f);
    return world;
  }
  static u32 IndexLocks() { return static_cast<u32>(pd3d9::control::CallCount("Lock")); }

  int m_Window = 0;
  RX3_Renderer* renderer = nullptr;
  std::unique_ptr<RX3_geometric, PrimListVisualDeleter> visual;
  RX3_MultiMaterial* multi = nullptr;
  std::unique_ptr<RX3_SceneObject> object;
  RX3_View view;
};

TEST_F(RX3PrimitiveList, OpaqueRangesAreCopiedInPlaceAtTheLockedBase) {
  const std::vector<u16> indices = {3, 4, 5, 0, 1, 2, 6, 6, 6};
  auto list = Make(indices, {{kPrimListOpaque, 6}, {kPrimListOpaque, 3}});
  EXPECT_EQ(list->GetChunk(0)->buffer, nullptr);  // nothing in a device buffer yet
  for (u32 sort = 0; sort < 2; ++sort) {
    const u32 base = renderer->GetDynamicBuffer().GetIndexOffset() / 2;
    pd3d9::control::ClearCallLog();
    ASSERT_TRUE(list->SortForView(*object, view));
    EXPECT_EQ(IndexLocks(), 1u);
    EXPECT_EQ(list->GetChunk(0)->buffer, renderer->GetDynamicBuffer().GetCurrentIndexBuffer());
    // Each start is rewritten from the loaded start, not from the previous sort's.
    EXPECT_EQ(list->GetRange(0).start, base + 0) << sort;
    EXPECT_EQ(list->GetRange(1).start, base + 6) << sort;
    EXPECT_EQ(list->GetLoadedStarts()[1], 6u);
    EXPECT_EQ(Written(*list, 0), std::vector<u16>(indices.begin(), indices.begin() + 6));
    EXPECT_EQ(Written(*list, 1), std::vector<u16>(indices.begin() + 6, indices.end()));
  }
  EXPECT_EQ(list->GetSortBlockCount(), 0u);  // no sorted range: no temporary block
}

TEST_F(RX3PrimitiveList, TransparentTrianglesAreDrawnFarthestFirst) {
  // The near triangle (2 units) comes first in the copy; the far one (10 units) is drawn
  // first. Three trailing indices of an opaque range stay as they are.
  auto list = Make({3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 9}, {{kPrimListTransparent, 6}, {kPrimListTransparent, 7}});
  pd3d9::control::ClearCallLog();
  ASSERT_TRUE(list->SortForView(*object, view));
  EXPECT_EQ(IndexLocks(), 1u);
  EXPECT_EQ(Written(*list, 0), (std::vector<u16>{0, 1, 2, 3, 4, 5}));
  // Seven indices: two whole triangles sorted, the left-over index kept in its place.
  EXPECT_EQ(Written(*list, 1), (std::vector<u16>{0, 1, 2, 3, 4, 5, 9}));
  EXPECT_EQ(list->GetSortBlockCount(), 1u);  // one block for both ranges

  // Ignoring the object's placement (an eye at the object's origin) would reverse them:
  // the eye really is taken into object space.
  mth::Matrix44 identity;
  identity.SetIdentity();
  object->SetMatrix(identity);
  ASSERT_TRUE(list->SortForView(*object, view));
  EXPECT_EQ(Written(*list, 0), (std::vector<u16>{3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(list->GetSortBlockCount(), 2u);

  // Through the visual's remap table: vertices 0-2 now stand for the near points, 3-5 for
  // the far ones.
  object->SetMatrix(Placement());
  const u16 remap[7] = {3, 4, 5, 0, 1, 2, 6};
  ASSERT_TRUE(visual->SetVertexPointMap(remap, 7));
  // The main view's sort uses the renderer's default view.
  renderer->GetDefaultView()->SetMatrix(view.GetMatrix());
  ASSERT_TRUE(list->SortForMainView(*object));
  EXPECT_EQ(Written(*list, 0), (std::vector<u16>{3, 4, 5, 0, 1, 2}));
}

TEST_F(RX3PrimitiveList, DamagedRangesAndIndicesAreContained) {
  // Range 1 claims indices past the copy: it draws nothing. Vertex 40 has no position: its
  // triangle sorts with key 0 (last), reported once.
  auto list = Make({40, 41, 42, 3, 4, 5, 0, 1, 2}, {{kPrimListTransparent, 9}, {kPrimListOpaque, 3}});
  list->GetLoadedStarts()[1] = 8;
  ASSERT_TRUE(list->SortForView(*object, view));
  EXPECT_EQ(Written(*list, 0), (std::vector<u16>{0, 1, 2, 3, 4, 5, 40, 41, 42}));
  EXPECT_EQ(list->GetRange(1).count, 0u);
  ASSERT_TRUE(list->SortForView(*object, view));
  u32 reports = 0;
  for (const std::string& line : g_PrimListLog) reports += line.find("primitive list") != std::string::npos;
  EXPECT_EQ(reports, 1u);

  // A list larger than the dynamic buffer can take is left as it was.
  std::vector<u16> huge(RX3_DynamicBuffer::kIndexCount + 3, 0);
  auto big = Make(huge, {{kPrimListOpaque, 3}});
  EXPECT_FALSE(big->SortForView(*object, view));
  EXPECT_EQ(big->GetRange(0).start, 0u);
}

}  // namespace
