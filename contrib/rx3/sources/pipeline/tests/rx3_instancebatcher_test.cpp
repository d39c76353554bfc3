/*
 * Checks how scene objects that draw the same cube are merged into one instanced batch object, and
 * how batch objects move between a free and a used list. The fixture's Make files objects in
 * m_List, BuildBatches rewrites that list in place, and Batches and ReadBack then recover the
 * batch objects and the instance records they draw from. A group is merged only when it reaches
 * the minimum passed to BuildBatches and nothing excludes it. Used batch objects stay out of the
 * free list until ReturnAll or the end of the scene, so tests that build twice must return them
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/pipeline/rx3_instancebatcher.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// Taking 200 objects a second time after ReturnAll shows that the objects themselves come back,
// not just that the counters are reset.
TEST(RX3InstanceBatcherLists, BatchObjectsAreBoxedIdentityObjectsThatReturnAllFrees) {
  RX3_InstanceBatcher batcher;
  EXPECT_EQ(batcher.GetFreeCount(), 200u);
  EXPECT_EQ(batcher.GetUsedCount(), 0u);
  EXPECT_EQ(batcher.GetCapacity(), 100u);
  RX3_SceneObject* first = batcher.PeekFree();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GetBoundingVolume(), nullptr);
  EXPECT_EQ(first->GetBoundingVolume()->GetKind(), BoundingVolume::kAABox);
  // The matrices keep their translation in row 3, so a zero m[3][0] next to the ones on the
  // diagonal stands for an unmoved object.
  EXPECT_EQ(first->GetWorldMatrix().m[0][0], 1.0f);
  EXPECT_EQ(first->GetWorldMatrix().m[3][0], 0.0f);
  EXPECT_EQ(first->GetWorldMatrix().m[3][3], 1.0f);

  for (u32 i = 0; i < 200; ++i) ASSERT_NE(batcher.TakeFree(), nullptr) << i;
  // An exhausted free list answers null and does not grow, so code that takes a batch object has
  // to handle null.
  EXPECT_EQ(batcher.TakeFree(), nullptr) << "no batch object is free";
  EXPECT_EQ(batcher.GetUsedCount(), 200u);
  batcher.ReturnAll();
  EXPECT_EQ(batcher.GetUsedCount(), 0u);
  EXPECT_EQ(batcher.GetFreeCount(), 200u);
  for (u32 i = 0; i < 200; ++i) ASSERT_NE(batcher.TakeFree(), nullptr) << i;

  // The free list is empty here, so the 3 free objects are the ones this call made. The second
  // argument becomes the new instance capacity per batch.
  EXPECT_EQ(batcher.Preallocate(3, 50), 3u);
  EXPECT_EQ(batcher.GetFreeCount(), 3u);
  EXPECT_EQ(batcher.GetCapacity(), 50u);
  // With both counts at 0 afterwards, nothing is left to take until the batcher is preallocated
  // again.
  batcher.FreeAll();
  EXPECT_EQ(batcher.GetFreeCount() + batcher.GetUsedCount(), 0u);
  EXPECT_EQ(batcher.PeekFree(), nullptr);
}

// One object is taken by hand in place of a real batch. EndScene has to bring it back, otherwise
// the 200 objects would run out over successive scenes.
TEST(RX3InstanceBatcherLists, TheRendererReturnsItsBatchObjectsAtTheEndOfTheScene) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  RX3_InstanceBatcher* batcher = renderer->GetInstanceBatcher();
  ASSERT_NE(batcher, nullptr);
  ASSERT_NE(batcher->TakeFree(), nullptr);
  EXPECT_EQ(batcher->GetUsedCount(), 1u);
  renderer->EndScene();
  EXPECT_EQ(batcher->GetUsedCount(), 0u);
  EXPECT_EQ(batcher->GetFreeCount(), 200u);
  RX3_DestroyRenderer();
}

}  // namespace

namespace {

// Built cubes drawn by scene objects on the recording device; objects go before the cubes.
class RX3InstanceBatcherBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    m_Batcher = m_Renderer->GetInstanceBatcher();
    for (RX3_geometric*& cube : m_Cubes) {
      // Built in 16-byte aligned memory from the engine allocator, which is why teardown gives the
      // cube up through Release and not delete.
      cube = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
      ASSERT_TRUE(cube->MakeCube(2.0f, static_cast<u32>(-25)));
      cube->Rebuild();
      ASSERT_TRUE(cube->GetBatchable());
      // The binding is what a batch's render element draws from, and it is made from the rebuilt
      // geometry, so Rebuild comes first.
      cube->BuildGeometryBinding();
      ASSERT_NE(cube->GetBinding(), nullptr);
    }
  }
  void TearDown() override {
    // Batch objects take a cube as their visual, so they are returned before the scene objects and
    // cubes go. The renderer stops last because the cubes hold geometry made for its device.
    m_Batcher->ReturnAll();
    for (RX3_SceneObject* object : m_Objects) {
      object->SetMultiMaterial(nullptr);
      delete object;
    }
    for (RX3_geometric* cube : m_Cubes) cube->Release();
    rx3test::StopRenderer();
  }
  // An object drawing the cube at x, with a colour and extra of its own, filed in the list.
  RX3_SceneObject* Make(u32 cube, f32 x) {
    auto* object = new RX3_SceneObject();
    m_Objects.push_back(object);
    object->SetVisual(m_Cubes[cube]);
    object->SetDrawnVisual(m_Cubes[cube]);
    mth::Matrix44 at;
    at.SetIdentity();
    at.m[0][1] = 0.5f;  // a column 0 that is not a unit vector
    at.SetRow(3, {x, 2.0f, 3.0f}, 1.0f);
    object->SetMatrix(at);
    // A property record is a header followed by its data: the 4-byte colour starts at 12 and the
    // whole record is 16 long. The object is already in m_Objects, so the first colour is
    // 0xC0000001 and no two objects share one, which lets a record be matched to its member.
    struct {
      RX3_Renderer::CommandHeader header;
      u32 colour;
    } record = {{object, RX3_SceneObject::kPropInstanceColor, RX3_Renderer::kRecordSet, 12, 16},
                0xC0000000u + static_cast<u32>(m_Objects.size())};
    object->Execute(reinterpret_cast<CommandRecord*>(&record));
    object->SetInstanceExtra({x, 7.0f, 8.0f});
    m_List.Add(object);
    return object;
  }
  bool Contains(const RX3_Object* object) const { return m_List.Find(object) >= 0; }
  // The list's batch objects: those the test did not make.
  std::vector<RX3_SceneObject*> Batches() const {
    // Found by elimination, in list order. The downcast relies on the list holding nothing but
    // scene objects, which is so for Make's objects and the batcher's.
    std::vector<RX3_SceneObject*> out;
    for (u32 i = 0; i < m_List.Count(); ++i)
      if (std::find(m_Objects.begin(), m_Objects.end(), m_List.Get(i)) == m_Objects.end())
        out.push_back(static_cast<RX3_SceneObject*>(m_List.Get(i)));
    return out;
  }
  // Locks just the element's own slice of the instance buffer. A record is 64 bytes: twelve matrix
  // floats (48), three parameters (12) and a colour (4). A missing buffer or a failed lock gives
  // an empty vector, so callers check the size before indexing.
  std::vector<GRD_RenderElement::InstanceRecord> ReadBack(const GRD_RenderElement* element) const {
    std::vector<GRD_RenderElement::InstanceRecord> out(element->instanceCount);
    GRD_VertexBuffer* buffer = element->instanceBuffer;
    void* data = nullptr;
    if (!buffer || !buffer->Lock(&data, element->instanceOffset, 64 * element->instanceCount,
                                 GRD_Buffer::kLockReadOnly))
      return {};
    std::memcpy(out.data(), data, out.size() * 64);
    buffer->Unlock();
    return out;
  }

  int m_Window = 0;
  RX3_Renderer* m_Renderer = nullptr;
  RX3_InstanceBatcher* m_Batcher = nullptr;
  RX3_geometric* m_Cubes[2] = {};
  std::vector<RX3_SceneObject*> m_Objects;
  RX3_RenderList m_List;
};

}  // namespace

// Five objects go in with a minimum of 3. The three on cube 0 become one batch object and the pair
// on cube 1 stays, so the list ends with 5 - 3 + 1 = 3 entries.
TEST_F(RX3InstanceBatcherBuild, AGroupOfTheMinimumMergesAndASmallerGroupStays) {
  RX3_SceneObject* a[3] = {Make(0, 0.0f), Make(0, 10.0f), Make(0, 20.0f)};
  RX3_SceneObject* b[2] = {Make(1, 0.0f), Make(1, 5.0f)};
  a[1]->SetPassMask(a[0]->GetPassMask());
  m_Batcher->BuildBatches(m_List, 3);
  ASSERT_EQ(m_Batcher->GetUsedCount(), 1u);
  EXPECT_EQ(m_List.Count(), 3u);
  for (RX3_SceneObject* object : a) EXPECT_FALSE(Contains(object));
  for (RX3_SceneObject* object : b) EXPECT_TRUE(Contains(object));
  ASSERT_EQ(Batches().size(), 1u);
  RX3_SceneObject* batch = Batches()[0];
  EXPECT_EQ(batch->GetVisual(), m_Cubes[0]);
  EXPECT_EQ(batch->GetPassMask(), a[0]->GetPassMask());
  EXPECT_EQ(batch->GetEffectiveMask(), a[0]->GetEffectiveMask());

  GRD_RenderElement* element = batch->GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  // The stamp ties the element to the current frame, in which its instance data was written.
  EXPECT_EQ(element->stamp, RX3_FrameCounter);
  EXPECT_EQ(element->instanceCount, 3u);
  // The element carries the batcher's capacity of 100, not the 3 instances in use.
  EXPECT_EQ(element->instanceCapacity, 100u);
  EXPECT_EQ(element->instanceOffset % 16, 0u);
  EXPECT_EQ(static_cast<GRD_GeometryBinding*>(element->geometry), m_Cubes[0]->GetBinding());
  // The element itself does not move anything, because each member's matrix travels in its
  // instance record.
  EXPECT_EQ(element->world[0][0], 1.0f);
  EXPECT_EQ(element->world[0][3], 0.0f) << "identity transform";
  // The cube's format has no per-instance stream: the one with 0x80000.
  EXPECT_EQ(element->formatFlags, m_Cubes[0]->GetVertexFormatObject()->GetFlags() | 0x80000u);

  // Members in group order (each was pushed on the front): the last filed leads.
  std::vector<GRD_RenderElement::InstanceRecord> records = ReadBack(element);
  ASSERT_EQ(records.size(), 3u);
  // A record holds the first three matrix columns as rows. For a[2] at x = 20, rows[0] is {1, 0,
  // 0, 20} and rows[1] is {0.5, 1, 0, 2}, so the translation ends up in the fourth component.
  for (u32 k = 0; k < 3; ++k) {
    const RX3_SceneObject* member = a[2 - k];
    const mth::Matrix44& m = member->GetWorldMatrix();
    for (u32 c = 0; c < 3; ++c)
      for (u32 r = 0; r < 4; ++r) EXPECT_EQ(records[k].rows[c][r], m.m[r][c]) << k << c << r;
    EXPECT_EQ(records[k].params[0], member->GetInstanceExtra().x);
    EXPECT_EQ(records[k].params[2], 8.0f);
    EXPECT_EQ(records[k].colour, member->GetInstanceColor());
  }
  // The union of the members' boxes.
  mth::Bounds box;
  // Members differ only in x, from 0 to 20, so a[0] gives the lower end and a[2] the upper one.
  // Their z is the same, so either would serve there.
  batch->GetBoundingVolume()->GetLocalBounds(box);
  mth::Bounds first, last;
  m_Cubes[0]->GetBoundingVolume()->GetWorldBounds(a[0]->GetWorldMatrix(), first);
  m_Cubes[0]->GetBoundingVolume()->GetWorldBounds(a[2]->GetWorldMatrix(), last);
  EXPECT_FLOAT_EQ(box.min.x, first.min.x);
  EXPECT_FLOAT_EQ(box.max.x, last.max.x);
  EXPECT_FLOAT_EQ(box.min.z, first.min.z);

  m_Batcher->ReturnAll();
  EXPECT_EQ(m_Batcher->GetUsedCount(), 0u);
  EXPECT_EQ(m_Batcher->GetFreeCount(), 200u);
}

// Applies one exclusion at a time to a pair that meets the minimum of 2. The last build, with the
// exclusions lifted, merges the same pair, which proves that the earlier refusals came from the
// exclusions and not from the objects.
TEST_F(RX3InstanceBatcherBuild, ExcludedObjectsAndModesAreNeverBatched) {
  RX3_SceneObject* a = Make(0, 0.0f);
  RX3_SceneObject* b = Make(0, 4.0f);
  auto* materials = new RX3_MultiMaterial();
  ASSERT_TRUE(materials->SetCount(1, true));
  const u32 pass = a->GetPassMask();
  const struct {
    const char* name;
    u32 passBits;
    bool override;
    bool forward;
    bool switchOn;
  } cases[] = {{"pass 0x80", 0x80u, false, false, true},
               {"pass 0x80000000", 0x80000000u, false, false, true},
               {"override", 0, true, false, true},
               {"forward mode", 0, false, true, true},
               {"batching off", 0, false, false, false}};
  for (const auto& c : cases) {
    // The bits are added to the saved mask, so a case does not inherit the bits of the one before
    // it.
    a->SetPassMask(pass | c.passBits);
    b->SetPassMask(pass | c.passBits);
    a->SetMultiMaterial(c.override ? materials : nullptr);
    b->SetMultiMaterial(c.override ? materials : nullptr);
    m_Renderer->SetForwardMode(c.forward);
    m_Renderer->SetInstanceBatching(c.switchOn);
    m_Batcher->BuildBatches(m_List, 2);
    EXPECT_EQ(m_List.Count(), 2u) << c.name;
    EXPECT_EQ(m_Batcher->GetUsedCount(), 0u) << c.name;
  }
  m_Renderer->SetForwardMode(false);
  m_Renderer->SetInstanceBatching(true);
  // Both objects let go of the multi-material before it is released, so neither keeps a pointer to
  // it.
  a->SetMultiMaterial(nullptr);
  b->SetMultiMaterial(nullptr);
  RX3_MultiMaterial::Release(materials);
  a->SetPassMask(pass);
  b->SetPassMask(pass);
  m_Batcher->BuildBatches(m_List, 2);
  EXPECT_EQ(m_Batcher->GetUsedCount(), 1u) << "the same objects batch once nothing excludes them";
}

// With a capacity of 100 the 250 objects split into batches of 100, 100 and 50. Together with the
// lone object on cube 1 that leaves 4 list entries.
TEST_F(RX3InstanceBatcherBuild, BatchesHoldAtMostTheCapacityAndNeedAFreeObject) {
  for (u32 i = 0; i < 250; ++i) Make(0, static_cast<f32>(i));
  Make(1, 0.0f);  // a group of one stays
  m_Batcher->BuildBatches(m_List, 2);
  ASSERT_EQ(m_Batcher->GetUsedCount(), 3u);
  ASSERT_EQ(m_List.Count(), 4u);
  const std::vector<RX3_SceneObject*> batches = Batches();
  ASSERT_EQ(batches.size(), 3u);
  u32 counts[3] = {};
  for (u32 i = 0; i < 3; ++i) counts[i] = batches[i]->GetRenderElement(0)->instanceCount;
  // Sorted because the order of the batches in the list is not part of what is checked.
  std::sort(counts, counts + 3);
  EXPECT_EQ(counts[0], 50u);
  EXPECT_EQ(counts[1], 100u);
  EXPECT_EQ(counts[2], 100u);

  // Every batch object in use: a later list stays as it is.
  m_Batcher->ReturnAll();
  while (m_Batcher->TakeFree()) {
  }
  // This pair meets the minimum, so only the lack of a free batch object holds it back. The
  // members must then stay in the list, or they would not be drawn.
  RX3_RenderList other;
  other.Add(m_Objects[0]);
  other.Add(m_Objects[1]);
  m_Batcher->BuildBatches(other, 2);
  EXPECT_EQ(other.Count(), 2u);
  EXPECT_EQ(other.Get(0), m_Objects[0]);
}

TEST_F(RX3InstanceBatcherBuild, TheCollectorMergesItsOpaqueList) {
  RX3_SceneObject* a = Make(0, 0.0f);
  RX3_SceneObject* b = Make(0, 4.0f);
  RX3_RenderListCollector collector;
  for (RX3_SceneObject* object : {a, b}) {
    // Mask 0x20 alone is enough to file both in the opaque list. By the time Finish returns, the
    // pair has been replaced by one batch object.
    object->SetPassMask(0x20);
    collector.AddObject(object);
  }
  collector.Finish();
  ASSERT_EQ(collector.OpaqueList.Count(), 1u);
  EXPECT_NE(collector.OpaqueList.Get(0), a);
  EXPECT_NE(collector.OpaqueList.Get(0), b);
  EXPECT_EQ(m_Batcher->GetUsedCount(), 1u);
  // Returned at the end of the scene.
  m_Renderer->EndScene();
  EXPECT_EQ(m_Batcher->GetUsedCount(), 0u);
}

TEST_F(RX3InstanceBatcherBuild, AGpuModifiersConstantsReachTheBatchElement) {
  auto* morph = new RX3_GpuMorphModifier();
  morph->scale = 2.5f;
  m_Cubes[1]->AddModifier(morph);
  // SetUp built this cube without the modifier, so the geometry and its binding are made again.
  // Unlike a skin, the morph leaves the cube batchable.
  m_Cubes[1]->Rebuild();
  m_Cubes[1]->BuildGeometryBinding();
  ASSERT_TRUE(m_Cubes[1]->GetBatchable());
  Make(1, 0.0f);
  Make(1, 3.0f);
  m_Batcher->BuildBatches(m_List, 2);
  const std::vector<RX3_SceneObject*> batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  GRD_RenderElement* element = batches[0]->GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  ASSERT_EQ(element->vertexConstantCount, 2u);
  // Two registers of four floats each: index 4 is the x of the second register and index 7 its w,
  // and both hold the scale.
  EXPECT_EQ(element->VertexConstants()[4], 2.5f);
  EXPECT_EQ(element->VertexConstants()[7], 2.5f);
}

TEST_F(RX3InstanceBatcherBuild, ASkinnedVisualIsNeverBatched) {
  // A skin deforms each object by its own pose: its vertex format makes the visual
  // unbatchable, so a group of the minimum stays as it is.
  auto* skin = new RX3_SkinModifier();
  const u32 bones[2] = {40, 41};
  ASSERT_TRUE(skin->SetBones(bones, 2));
  m_Cubes[1]->AddModifier(skin);
  // Batchability is settled anew by the rebuild: SetUp left this cube batchable, and the skin
  // turns that off.
  m_Cubes[1]->Rebuild();
  m_Cubes[1]->BuildGeometryBinding();
  EXPECT_FALSE(m_Cubes[1]->GetBatchable());
  RX3_SceneObject* a = Make(1, 0.0f);
  RX3_SceneObject* b = Make(1, 3.0f);
  m_Batcher->BuildBatches(m_List, 2);
  EXPECT_TRUE(Batches().empty());
  EXPECT_TRUE(Contains(a));
  EXPECT_TRUE(Contains(b));
  EXPECT_EQ(m_Batcher->GetUsedCount(), 0u);
}
