#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_renderelement.h"

using namespace rx3geomtest;

namespace {

// A child that counts what the lod forwards to it and is never freed by it.
class LodTestChild final : public RX3_PlainVisualKind {
 public:
  explicit LodTestChild(u32 materialFlags = 0, bool needsUpdate = false)
      : RX3_PlainVisualKind(RX3_VisualKindId::kGeometric, kKindGeometric, false),
        m_MaterialFlags(materialFlags),
        m_NeedsUpdate(needsUpdate) {}
  // The child holds a counted reference to its volume, and setting null gives it back before the
  // memory is freed.
  ~LodTestChild() override { SetBoundingVolume(nullptr); }
  void SetDirty(RX3_SceneObject* object) override {
    RX3_Visual::SetDirty(object);
    ++dirtied;
  }
  void Prepare() override { ++prepared; }
  void Release() override { ++released; }
  bool NeedsUpdate() const override { return m_NeedsUpdate; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return m_MaterialFlags; }
  // A recognisable count: reading 3 through the lod shows that the answer came from the current
  // child.
  u32 GetElementCount() const override { return 3; }
  void SetFormat(u32 format) { m_VertexFormat = format; }
  // Makes the object's element 0 on first use and remembers which element it drew with.
  void PrepareDraw(RX3_SceneObject* object, u32) override {
    // An element is made only when slot 0 is empty, so created tells how often the lod offered
    // this child an object without an element for its level.
    if (!object->GetRenderElement(0)) {
      const GRD_RenderElement::Request request = {1, 1, 1, 0, 0, 0, false, false, false};
      object->SetRenderElement(GRD_RenderElement::Create(request), 0);
      ++created;
    }
    drawnWith = object->GetRenderElement(0);
  }
  int dirtied = 0, prepared = 0, released = 0, created = 0;
  GRD_RenderElement* drawnWith = nullptr;

 private:
  u32 m_MaterialFlags;
  bool m_NeedsUpdate;
};

// A loader whose Release answers whether it was the last reference.
class LodTestLoader final : public RecordingLoader {
 public:
  // The lod frees itself and lets go of its children only on a true answer, so a test can play
  // both outcomes by changing releaseAnswer.
  bool Release(void*) override { return releaseAnswer; }
  bool releaseAnswer = true;
};

// Children in engine memory (a lod names them by 32-bit references), freed at the end.
struct LodTestChildren {
  LodTestChildren() = default;
  // A copy would own the same children and free them a second time.
  LodTestChildren(const LodTestChildren&) = delete;
  LodTestChildren& operator=(const LodTestChildren&) = delete;
  ~LodTestChildren() {
    for (LodTestChild* c : list) {
      // The children come from placement new, so the destructor has to be called by hand before
      // the block returns to the allocator.
      c->~LodTestChild();
      mem::AllocatorFree(c);
    }
  }
  LodTestChild& Make(u32 materialFlags = 0, bool needsUpdate = false) {
    // The list stores pointers, so references returned by earlier calls stay valid when the vector
    // grows.
    list.push_back(new (mem::AllocatorAlloc(sizeof(LodTestChild), 16)) LodTestChild(materialFlags, needsUpdate));
    return *list.back();
  }
  std::vector<LodTestChild*> list;
};

// The caller gets a reference of its own and releases it once a child holds the box. EXPECT is
// used because a gtest ASSERT cannot return from a function with a value.
AABox* LodTestBox() {
  AABox* box = NewPooledVolume<AABox>();
  EXPECT_NE(box, nullptr);
  return box;
}

// The lod with the children at the levels given (null: no child), freed at the end.
struct LodTestHolder {
  explicit LodTestHolder(const std::vector<LodTestChild*>& children) {
    lod = new (mem::AllocatorAlloc(sizeof(RX3_lod), 16)) RX3_lod();
    // The position in the list is the level, and a null entry is passed on as a missing child.
    for (u32 i = 0; i < children.size(); ++i) lod->SetChild(i, children[i]);
  }
  ~LodTestHolder() {
    // An installed loader decides whether a release is the last one. Taking it out for this call
    // makes the lod go at once, whatever loader a test has set.
    loa::Interface* saved = loa::GetInterface();
    loa::SetInterface(nullptr);
    lod->Release();
    loa::SetInterface(saved);
  }
  LodTestHolder(const LodTestHolder&) = delete;
  LodTestHolder& operator=(const LodTestHolder&) = delete;
  RX3_lod* lod = nullptr;
};

}  // namespace

// Feeds ChooseLevel a table of children, distances, flags and offsets, with a fresh lod per case
// so that nothing carries over.
TEST(RX3Lod, LevelChoiceTable) {
  LodTestChildren kids;
  LodTestChild &c0 = kids.Make(), &c2 = kids.Make(), &c3 = kids.Make();
  struct Case {
    std::vector<LodTestChild*> children;
    f32 distance;
    bool fullDetail;
    bool coarser;
    u32 offset;
    u32 expected;
  };
  // The order of the steps matters: distance or full detail gives a start level, the render flag
  // may add one, then the offset is applied. With children at 0, 1 and 3, distance 0 and offset 9,
  // the start is 0, the offset runs past the end and the answer falls back to 3. With children at
  // 0 and 1, distance 1000 and offset 3, the fallback stops at 1.
  const std::vector<Case> cases = {
      // Levels 0 and 2: the distance walk stops at the missing level 1.
      {{&c0, nullptr, &c2}, 1000.0f, false, false, 0, 0},
      {{&c0, nullptr, &c2}, 1000.0f, false, true, 0, 0},
      // ...but an offset of 2 from level 0 reaches it.
      {{&c0, nullptr, &c2}, 0.0f, false, false, 2, 2},
      // An offset past the last child falls back to the nearest lower level with a child.
      {{&c0, nullptr, &c2}, 0.0f, false, false, 5, 2},
      {{&c0, &c2, nullptr, &c3}, 0.0f, false, false, 9, 3},
      // Never below the level chosen by distance.
      {{&c0, &c2, nullptr}, 1000.0f, false, false, 3, 1},
      {{&c0, &c2, &c3}, 15.0f, false, false, 0, 1},
      {{&c0, &c2, &c3}, 25.0f, false, false, 0, 2},
      {{&c0, &c2, &c3}, 20.0f, false, false, 0, 1},
      // The render flag adds one level when the next child exists.
      {{&c0, &c2, &c3}, 15.0f, false, true, 0, 2},
      {{&c0, &c2, &c3}, 25.0f, false, true, 0, 2},
      // Full detail starts at 0 before the render flag and the offset.
      {{&c0, &c2, &c3}, 1000.0f, true, true, 0, 0},
      {{&c0, &c2, &c3}, 1000.0f, true, false, 1, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    LodTestHolder holder(c.children);
    // Level n starts beyond 10 * n, so 15 gives level 1 and 25 gives level 2. A distance of
    // exactly 20 stays at level 1, because the threshold has to be exceeded.
    for (u32 level = 1; level < RX3_lod::kLevelCount; ++level) holder.lod->SetDistance(level, 10.0f * level);
    EXPECT_EQ(holder.lod->ChooseLevel(c.distance, c.fullDetail, c.coarser, c.offset), c.expected) << "case " << i;
  }
}

// Draws one object at changing levels and checks that each level's element is made once, kept in
// the object's extra slots and installed again as element 0.
TEST(RX3Lod, PrepareDrawCachesOneElementPerLevel) {
  LodTestChildren kids;
  LodTestChild &c0 = kids.Make(), &c1 = kids.Make();
  c0.SetFormat(0x13);
  LodTestHolder holder({&c0, &c1});
  auto* object = new RX3_SceneObject();
  const u8 saved = RX3_VisualLodOffset;
  // Without a renderer the distance is 0; the offset switches the levels.
  RX3_VisualLodOffset = 0;
  holder.lod->PrepareDraw(object, 0);
  // One slot is reserved per possible level, although this lod has just two children.
  EXPECT_EQ(object->GetExtraRenderElementCount(), RX3_lod::kLevelCount);
  EXPECT_EQ(holder.lod->GetCurrentLevel(), 0u);
  EXPECT_EQ(object->GetLodIndex(), 0u);
  EXPECT_EQ(object->GetDrawnVisual(), &c0);
  // The object takes over the vertex format of the child that was drawn, here the 0x13 set above.
  EXPECT_EQ(object->GetCopiedWord(), 0x13u);
  GRD_RenderElement* first = c0.drawnWith;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(object->GetExtraRenderElement(0), first);

  RX3_VisualLodOffset = 1;
  holder.lod->PrepareDraw(object, 0);
  EXPECT_EQ(object->GetLodIndex(), 1u);
  EXPECT_EQ(object->GetDrawnVisual(), &c1);
  EXPECT_EQ(holder.lod->GetGeometricFor(object), nullptr) << "the test children are not geometric";
  GRD_RenderElement* second = c1.drawnWith;
  ASSERT_NE(second, nullptr);
  // A child makes an element only if slot 0 is empty, so a different element shows that the first
  // one was taken out of slot 0 before c1 was called.
  EXPECT_NE(second, first);

  // Back and forth: the cached elements are installed again, none is made.
  for (u8 offset : {0, 1, 0}) {
    RX3_VisualLodOffset = offset;
    holder.lod->PrepareDraw(object, 0);
    EXPECT_EQ(object->GetRenderElement(0), offset ? second : first);
  }
  // Five draws in the order 0, 1, 0, 1, 0 made two elements, one per level used.
  EXPECT_EQ(c0.created + c1.created, 2);
  EXPECT_EQ(holder.lod->GetElementCount(), 3u);

  // An offset to a level without a child and no lower one above the distance level.
  LodTestHolder sparse({nullptr, &c1});
  RX3_VisualLodOffset = 0;
  sparse.lod->PrepareDraw(object, 0);
  // Level 0 is chosen and has no child, so the count is 0 and the element is null.
  EXPECT_EQ(sparse.lod->GetElementCount(), 0u);
  EXPECT_EQ(sparse.lod->GetElement(0), nullptr);
  RX3_VisualLodOffset = saved;
  // The element installed as element 0 is also the cached one: deleted once.
  delete object;
}

// Follows what the lod combines from its children: update need, volume, material flags and the
// dirty call, and then when it releases them.
TEST(RX3Lod, PrepareDirtyUpdateFlagsAndRelease) {
  AABox* box0 = LodTestBox();
  AABox* box1 = LodTestBox();
  LodTestChildren kids;
  LodTestChild &c0 = kids.Make(0x10, true), &c1 = kids.Make(0x21);
  c0.SetBoundingVolume(box0);
  c1.SetBoundingVolume(box1);
  // The children now hold the remaining references to the boxes, which makes the later count check
  // exact.
  box0->Release();
  box1->Release();
  {
    LodTestHolder none({});
    EXPECT_FALSE(none.lod->NeedsUpdate());
    LodTestHolder one({&c0});
    one.lod->Prepare();
    EXPECT_TRUE(one.lod->NeedsUpdate()) << "child 0's answer";
    LodTestHolder onlyCoarse({nullptr, &c1});
    onlyCoarse.lod->Prepare();
    EXPECT_FALSE(onlyCoarse.lod->NeedsUpdate()) << "one child, not at level 0";
  }
  LodTestHolder holder({&c0, &c1});
  holder.lod->Prepare();
  holder.lod->Prepare();
  EXPECT_EQ(holder.lod->GetChildCount(), 2u) << "counted afresh";
  EXPECT_TRUE(holder.lod->NeedsUpdate());
  EXPECT_EQ(c0.prepared, 3) << "once alone, twice here";
  EXPECT_EQ(holder.lod->GetBoundingVolume(), box0);
  // The flags of both children are merged: 0x10 | 0x21 = 0x31.
  EXPECT_EQ(holder.lod->GetMaterialFlags(nullptr, nullptr), 0x31u);

  // SetDirty: level 0 and the first present child's volume.
  LodTestHolder coarse({nullptr, &c1});
  coarse.lod->SetDirty(nullptr);
  EXPECT_EQ(coarse.lod->GetBoundingVolume(), box1);
  EXPECT_EQ(c1.dirtied, 1);
  // One reference belongs to c1 and one to this lod; the earlier lod over c1 gave its own back
  // when its block ended.
  EXPECT_EQ(box1->RefCount(), 2);

  // A reference held elsewhere keeps the children; the last one releases each.
  LodTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  // Built without the holder, since the holder would take out the loader whose answer is being
  // tested.
  auto* lod = new (mem::AllocatorAlloc(sizeof(RX3_lod), 16)) RX3_lod();
  lod->SetChild(0, &c0);
  lod->SetChild(2, &c1);
  // Earlier lods used the same children, so only the change from these counts is compared.
  const int released0 = c0.released, released1 = c1.released;
  loader.releaseAnswer = false;
  lod->Release();
  EXPECT_EQ(c0.released + c1.released, released0 + released1);
  loader.releaseAnswer = true;
  lod->Release();
  loa::SetInterface(saved);
  EXPECT_EQ(c0.released, released0 + 1);
  EXPECT_EQ(c1.released, released1 + 1);
}

// Loads a lod from a file in both byte orders: a version byte, then six pairs of distance and
// child key.
TEST(RX3Lod, PayloadVersionsAndByteOrder) {
  RecordingLoader loader;
  FakeBigFiles files;
  loa::Interface* savedLoader = loa::GetInterface();
  big::Interface* savedFiles = big::GetInterface();
  loa::SetInterface(&loader);
  big::SetInterface(&files);
  // A key of 0 means no child, so six pairs lead to three requests, for levels 0, 2 and 5.
  const u32 keys[6] = {0x100, 0, 0x102, 0, 0, 0x105};
  for (bool big : {false, true}) {
    GeomWriter w;
    w.big = big;
    w.U8(1);
    for (u32 i = 0; i < 6; ++i) {
      w.F32(5.0f * static_cast<f32>(i));
      w.U32(keys[i]);
    }
    files.files[1] = VisualFile(2, 0, w.data, big);
    loader.requests.clear();
    RX3_Visual* visual = LoadVisualReference(1);
    ASSERT_NE(visual, nullptr);
    ASSERT_EQ(visual->GetKind(), RX3_Visual::kKindLod);
    auto* lod = static_cast<RX3_lod*>(visual);
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(lod->GetDistance(i), 5.0f * static_cast<f32>(i)) << big << " " << i;
    ASSERT_EQ(loader.requests.size(), 3u);
    EXPECT_EQ(loader.requests[0].key, 0x100u);
    // The request carries the address of the lod's own slot, so the slot index shows which level a
    // key was read for.
    EXPECT_EQ(loader.requests[0].output, lod->GetChildSlot(0));
    EXPECT_EQ(loader.requests[1].output, lod->GetChildSlot(2));
    EXPECT_EQ(loader.requests[2].output, lod->GetChildSlot(5));
    EXPECT_EQ(loader.requests[2].loader, &RX3_LoadVisualSlot);
    visual->Release();
  }
  // Version 0 reads no levels.
  GeomWriter w;
  w.U8(0);
  // These values follow the version byte but must be ignored: the distance stays 0 instead of 7
  // and no child is requested.
  w.F32(7.0f);
  w.U32(0x100);
  files.files[2] = VisualFile(2, 0, w.data, false);
  loader.requests.clear();
  RX3_Visual* visual = LoadVisualReference(2);
  ASSERT_NE(visual, nullptr);
  EXPECT_TRUE(loader.requests.empty());
  EXPECT_EQ(static_cast<RX3_lod*>(visual)->GetDistance(0), 0.0f);
  visual->Release();
  // The interfaces go back after the last visual is released, because a release consults the
  // installed loader.
  loa::SetInterface(savedLoader);
  big::SetInterface(savedFiles);
  EXPECT_EQ(files.opened, files.released);
}

// Draws with a real renderer, so the level follows from the measured distance of the object's box.
TEST(RX3Lod, PrepareDrawMeasuresInTheRenderersDefaultView) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  LodTestChildren kids;
  LodTestChild &c0 = kids.Make(), &c1 = kids.Make(), &c2 = kids.Make();
  AABox* box = LodTestBox();
  mth::Bounds unit;
  unit.min = {-1.0f, -1.0f, -1.0f};
  unit.max = {1.0f, 1.0f, 1.0f};
  box->SetFromBounds(unit);
  c0.SetBoundingVolume(box);
  box->Release();
  {
    LodTestHolder holder({&c0, &c1, &c2});
    // Prepare gives the lod the box of child 0, the one child that has a volume here.
    holder.lod->Prepare();
    auto* object = new RX3_SceneObject();
    mth::Matrix44 at;
    at.SetIdentity();
    at.SetRow(3, {0.0f, 0.0f, 40.0f}, 1.0f);
    object->SetMatrix(at);
    const f32 m = renderer->GetDefaultView()->BoxDetailDistance(unit.min, unit.max, at);
    ASSERT_GT(m, 2.0f);
    // The thresholds are set around the measured m, so level 1 is right whatever scale the view
    // uses: m is above m - 1 but below m + 1.
    holder.lod->SetDistance(1, m - 1.0f);
    holder.lod->SetDistance(2, m + 1.0f);
    const u8 saved = RX3_VisualLodOffset;
    RX3_VisualLodOffset = 0;
    holder.lod->PrepareDraw(object, 0);
    EXPECT_EQ(object->GetLodIndex(), 1u);
    EXPECT_EQ(object->GetDrawnVisual(), &c1);
    // The renderer's coarser-lod flag adds one level where a child exists.
    renderer->SetCoarserLods(true);
    holder.lod->PrepareDraw(object, 0);
    EXPECT_EQ(object->GetLodIndex(), 2u);
    EXPECT_EQ(object->GetDrawnVisual(), &c2);
    renderer->SetCoarserLods(false);
    // Full detail overrides the distance, which alone would still give level 1.
    object->SetEffectiveMask(RX3_lod::kMaskFullDetail);
    holder.lod->PrepareDraw(object, 0);
    EXPECT_EQ(object->GetLodIndex(), 0u);
    RX3_VisualLodOffset = saved;
    delete object;
  }
  // The object and the lod are gone by now, as the block above has ended.
  RX3_DestroyRenderer();
}
