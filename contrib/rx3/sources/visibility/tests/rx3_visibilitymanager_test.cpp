/*
 * Exercises the visibility manager from setup to full scene queries. One fixture uses a manager of
 * its own to check volumes, links, object filing, lookups, occluders and the flags stack directly.
 * The other creates a renderer, sets its view matrices and culls the scene into a recorder that
 * remembers the objects handed over. In both, volume slots are sized first, then filled and given
 * boxes, and the scene is rebuilt before lookups by position can find them. The last tests switch
 * the renderer to threaded mode, where changes are queued until they are applied or made under the
 * renderer lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

using mth::Vector3;

// Collects what a query hands over.
class RX3MgrRecorder final : public RX3_ObjectVisitor {
 public:
  explicit RX3MgrRecorder(u32 passMask = 0xFFFFFFFFu) : RX3_ObjectVisitor(passMask) {}
  // A reset empties the list, so after several queries that reset the recorder, seen holds the
  // last result only while resets keeps counting.
  void Reset() override {
    ++resets;
    seen.clear();
  }
  void Add(RX3_Object* object) override { seen.push_back(object); }
  void Finish() override {}
  // True only for exactly one entry, so an object reported twice fails just like one that was
  // missed.
  bool Saw(const RX3_Object* object) const { return std::count(seen.begin(), seen.end(), object) == 1; }

  std::vector<RX3_Object*> seen;
  int resets = 0;
};

// A renderer object at a position, with a unit sphere as bounds unless asked otherwise.
class RX3MgrObject final : public RX3_Object {
 public:
  explicit RX3MgrObject(const Vector3& at, f32 viewDistance = 1000.0f, bool bounds = true) : RX3_Object(0x20) {
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, at, 1.0f);
    SetMatrix(m);
    SetViewDistance(viewDistance);
    if (bounds) {
      // The sphere is centred on the object's origin, and the matrix places it in the world. The
      // object keeps its own reference, so the one from creation is released right after.
      Sphere* sphere = NewPooledVolume<Sphere>(Vector3{0, 0, 0}, 1.0f);
      SetBoundingVolume(sphere);
      sphere->Release();
    }
  }
};

// The cast is unchecked and the result is dereferenced, so the id must name a filled slot holding
// a plain volume.
RX3_VolumeContents& RX3MgrContents(RX3_VisibilityScene* scene, u32 id) {
  return static_cast<RX3_PlainVolume*>(scene->GetVolume(id))->GetContents();
}

// A manager of its own, current while the test runs (objects reach the current one).
class RX3Scenes : public ::testing::Test {
 protected:
  void SetUp() override { m_Previous = RX3_VisibilityManager::SetCurrent(&m_Manager); }
  void TearDown() override { RX3_VisibilityManager::SetCurrent(m_Previous); }
  RX3_VisibilityScene* Scene() { return m_Manager.GetScene(0); }

  RX3_VisibilityManager m_Manager;
  RX3_VisibilityManager* m_Previous = nullptr;
};

TEST_F(RX3Scenes, InitVolumesAndLinks) {
  EXPECT_EQ(m_Manager.GetInterfaceVersion(), 2u);
  // A size of 1 leaves just the root, which always takes slot 0. Sizing again replaces the table,
  // and slots above 0 stay empty until a volume is created in them.
  m_Manager.InitVolumes(0, 1);
  ASSERT_EQ(Scene()->GetVolumeCount(), 1u);
  EXPECT_EQ(Scene()->GetVolume(0), Scene()->GetRoot());
  ASSERT_NE(Scene()->GetRoot(), nullptr);
  m_Manager.InitVolumes(0, 4);
  ASSERT_EQ(Scene()->GetVolumeCount(), 4u);
  for (u32 id = 1; id < 4; ++id) EXPECT_EQ(Scene()->GetVolume(id), nullptr);

  m_Manager.InitVolumes(0, 5);
  m_Manager.CreateVolume(0, 2);
  m_Manager.CreateVolume(0, 3);
  // Of the four entries only one becomes a link: 0 is the root, 2 is the volume itself and 9 is
  // beyond the table. In 3 | 0x50000 the upper bits do not affect the target, which is 3.
  const u32 entries[] = {0, 2, 3 | 0x50000, 9};
  m_Manager.LinkVolumes(0, 2, entries, 4);
  const RX3_VisibilityVolume* two = Scene()->GetVolume(2);
  ASSERT_EQ(two->GetLinkCount(), 1u);
  EXPECT_EQ(two->GetLink(0).volume, Scene()->GetVolume(3));
  // Links run one way; volume 3 gets none back.
  EXPECT_EQ(Scene()->GetVolume(3)->GetLinkCount(), 0u);

  // indices outside the tables do nothing
  m_Manager.CreateVolume(0, 5);
  // Slot 4 is within the table but was never filled, so giving it a box has no effect.
  m_Manager.SetVolumeBox(0, 4, {0, 0, 0}, {1, 1, 1});
  m_Manager.LinkVolumes(0, 7, entries, 4);
  // Scene 3 does not exist, so the size of 9 must not reach scene 0, which keeps its 5 slots.
  m_Manager.InitVolumes(3, 9);
  EXPECT_EQ(Scene()->GetVolumeCount(), 5u);
  EXPECT_EQ(m_Manager.CreateScene(), 1);
  EXPECT_EQ(m_Manager.GetScene(1)->GetVolumeCount(), 1u);
}

TEST_F(RX3Scenes, FilingKeepsMatchingVolumesAndFallsBackToTheRoot) {
  m_Manager.InitVolumes(0, 8);
  for (u32 id : {2u, 3u, 5u}) m_Manager.CreateVolume(0, id);
  RX3MgrObject object({0, 0, 0});
  const u16 first[] = {2, 3};
  m_Manager.SetObjectVolumes(&object, first, 2);
  // Remembers the node for volume 2. Filing compares the new ids with the old ones: 2 is in both
  // lists and keeps its node, 3 is dropped and 5 is added.
  RX3_VolumeNode* kept = object.GetVolumeLinks();
  const u16 second[] = {2, 5};
  m_Manager.SetObjectVolumes(&object, second, 2);
  EXPECT_EQ(object.GetVolumeLinks(), kept) << "the node for volume 2 stays";
  EXPECT_EQ(object.GetVolumeCount(), 2u);
  EXPECT_EQ(object.GetVolume(1), 5);
  EXPECT_EQ(RX3MgrContents(Scene(), 3).GetObjectCount(), 0u);
  EXPECT_EQ(RX3MgrContents(Scene(), 5).GetObjectCount(), 1u);

  // ids that all name empty slots (or lie beyond the table) file into the root
  const u16 empty[] = {4, 6, 300};
  m_Manager.SetObjectVolumes(&object, empty, 3);
  ASSERT_EQ(object.GetVolumeCount(), 1u);
  EXPECT_EQ(object.GetVolume(0), 0);
  // An empty list differs from a list of ids that match nothing: it takes the object out of every
  // volume, the root included.
  m_Manager.SetObjectVolumes(&object, nullptr, 0);
  EXPECT_FALSE(object.HasVolumeLinks());
  EXPECT_EQ(RX3MgrContents(Scene(), 0).GetObjectCount(), 0u);
}

TEST_F(RX3Scenes, ContentsStaySortedByViewDistance) {
  RX3_VolumeContents contents(&m_Manager);
  // Reaches of 5, 1, 9 and 5 sort to b, d, a, c. A new object goes before those with an equal
  // distance.
  RX3MgrObject a({0, 0, 0}, 5), b({0, 0, 0}, 1), c({0, 0, 0}, 9), d({0, 0, 0}, 5);
  for (RX3_Object* o : {static_cast<RX3_Object*>(&a), static_cast<RX3_Object*>(&b), static_cast<RX3_Object*>(&c),
                        static_cast<RX3_Object*>(&d)})
    contents.InsertObject(o);
  const RX3_Object* order[] = {&b, &d, &a, &c};  // the second 5 lands before the first
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(contents.GetObject(i), order[i]) << i;
  struct Case {
    f32 threshold;
    u32 first, count;
  };
  // The search returns the first index whose distance is at least the threshold. In 1, 5, 5, 9 a
  // threshold of 5 gives index 1 with 3 entries, 6 gives index 3 with 1, and 10 gives the end with
  // 0.
  for (const Case& k : {Case{6, 3, 1}, Case{0, 0, 4}, Case{10, 4, 0}, Case{5, 1, 3}}) {
    // The odd start value shows that the count is written even when nothing matches.
    u32 count = 99;
    EXPECT_EQ(contents.FindFromDistance(k.threshold, &count), k.first) << k.threshold;
    EXPECT_EQ(count, k.count) << k.threshold;
  }
  // a changed view distance moves one object by swaps
  b.SetViewDistance(7);
  contents.ResortObject(&b);
  EXPECT_EQ(contents.GetObject(2), &b);
  EXPECT_EQ(contents.GetObject(3), &c);
  contents.RemoveObject(&d);
  EXPECT_EQ(contents.GetObject(0), &a);
}

TEST_F(RX3Scenes, LayerFilterKeepsTheHighestLayerReachedFromInside) {
  m_Manager.InitVolumes(0, 4);
  // Indexed by volume id, so volumes 1, 2 and 3 get layers 1, 4 and 2.
  const u8 layers[] = {0, 1, 4, 2};
  for (u32 id = 1; id < 4; ++id) {
    m_Manager.CreateVolume(0, id);
    m_Manager.SetVolumeFlags(0, id, layers[id]);
  }
  // The second field says whether the volume was reached from inside. Volumes 1 and 3 were, and
  // the higher of their layers is 2, so layers below 2 are dropped. Volume 2 stays because its
  // layer is 4, although it was not reached from inside.
  const RX3_VisibilityScene::Candidate candidates[] = {
      {Scene()->GetVolume(1), 1}, {Scene()->GetVolume(2), 0}, {Scene()->GetVolume(3), 1}};
  u16 ids[4] = {};
  ASSERT_EQ(RX3_VisibilityScene::FilterLayers(candidates, 3, 4, ids), 2u);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(RX3_VisibilityScene::FilterLayers(candidates, 3, 1, ids), 1u) << "capacity bounds the answer";
}

TEST_F(RX3Scenes, LookupsFindVolumesThroughTheBsp) {
  m_Manager.InitVolumes(0, 3);
  m_Manager.CreateVolume(0, 1);
  m_Manager.CreateVolume(0, 2);
  // The two boxes share the face x = 0, which the sphere lookup further down relies on.
  m_Manager.SetVolumeBox(0, 1, {-10, -10, -10}, {0, 10, 10});
  m_Manager.SetVolumeBox(0, 2, {0, -10, -10}, {10, 10, 10});
  u16 ids[4] = {};
  // Starts at a wrong value, so a lookup that finds nothing has to write the zero itself.
  u32 count = 9;
  m_Manager.Query(0, 255, {-5, 0, 0}, 4, ids, &count);
  EXPECT_EQ(count, 0u) << "shapes count from the rebuild on";
  m_Manager.RebuildScene(0);
  m_Manager.Query(0, 255, {-5, 0, 0}, 4, ids, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 1);
  m_Manager.Query(0, 2, {-5, 0, 0}, 4, ids, &count);
  EXPECT_EQ(count, 0u) << "no volume of that layer";
  // Radius 1 around the origin covers x -1 to 1 and so touches both boxes.
  Sphere sphere({0, 0, 0}, 1.0f);
  mth::Matrix44 identity;
  identity.SetIdentity();
  m_Manager.QueryWithMatrix(0, 255, identity, sphere, 4, ids, &count);
  EXPECT_EQ(count, 2u);
  // A point outside every box gives an empty answer; the root is not reported in its place.
  m_Manager.Query(0, 255, {50, 0, 0}, 4, ids, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(RX3Scenes, DeleteVolumeDropsItsLinksAndUnfilesItsObjects) {
  m_Manager.InitVolumes(0, 4);
  for (u32 id = 1; id < 4; ++id) m_Manager.CreateVolume(0, id);
  const u32 toThree[] = {3};
  m_Manager.LinkVolumes(0, 1, toThree, 1);
  m_Manager.LinkVolumes(0, 2, toThree, 1);
  RX3MgrObject object({0, 0, 0});
  const u16 ids[] = {2, 3};
  // The object is in the volume that gets deleted and in one that stays. Deleting volume 3 takes
  // it out of both and does not move it to the root, so the owner has to file it again.
  m_Manager.SetObjectVolumes(&object, ids, 2);
  m_Manager.DeleteVolume(0, 3);
  EXPECT_EQ(Scene()->GetVolume(3), nullptr);
  EXPECT_EQ(Scene()->GetVolume(1)->GetLinkCount(), 0u);
  EXPECT_EQ(Scene()->GetVolume(2)->GetLinkCount(), 0u);
  EXPECT_FALSE(object.HasVolumeLinks()) << "unfiled from every volume";
  EXPECT_EQ(RX3MgrContents(Scene(), 2).GetObjectCount(), 0u);
  m_Manager.DeleteVolume(0, 3);  // empty slot: nothing
}

TEST_F(RX3Scenes, OccludersAreRegisteredAndTheirHandlesCleared) {
  m_Manager.InitVolumes(0, 3);
  m_Manager.CreateVolume(0, 1);
  // The second and third points are 0.00001 apart and merge, which leaves three of the four.
  const Vector3 wall[] = {{0, 0, 10}, {4, 0, 10}, {4, 0, 10.00001f}, {0, 0, 0}};
  // Volume 1 exists, slot 2 is empty and 7 is beyond the table, so the occluder is registered in
  // volume 1 alone.
  const u16 volumes[] = {1, 2, 7};
  const RX3_OccluderDescriptor descriptor = {wall, 4, 3, volumes};
  // The address of this variable stays with the occluder: it is set to null on removal, and also
  // when the scene is cleared without being told about it. The variable must therefore outlive the
  // occluder.
  RX3_Occluder* handle = nullptr;
  m_Manager.CreateCell(0, &descriptor, &handle);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->GetPointCount(), 3u) << "close points are welded";
  // The points span z 0 to 10, which alone would give a half of 5. The box is 1000 longer along z,
  // and (10 + 1000) / 2 = 505.
  EXPECT_FLOAT_EQ(handle->GetBoxHalf().z, 505.0f);
  EXPECT_EQ(RX3MgrContents(Scene(), 1).GetOccluderCount(), 1u);
  m_Manager.RemoveCell(0, handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(RX3MgrContents(Scene(), 1).GetOccluderCount(), 0u);
  m_Manager.CreateCell(0, &descriptor, &handle);
  m_Manager.InitVolumes(0, 1);
  EXPECT_EQ(handle, nullptr) << "clearing the scene releases its occluders";
}

TEST_F(RX3Scenes, FlagsStackRefusesDeepPushesAndTheirRestores) {
  EXPECT_EQ(m_Manager.GetFlags(), 0x49u);
  m_Manager.PushFlags(0, 9);
  EXPECT_EQ(m_Manager.GetFlags(), 9u);
  // The first argument selects which current bits to keep and the second adds bits: (9 & 0x8) |
  // 0x20 = 0x28. A first argument of 0 replaces the whole value.
  m_Manager.PushFlags(0x8, 0x20);
  EXPECT_EQ(m_Manager.GetFlags(), 0x28u);
  m_Manager.PopFlags();
  m_Manager.PopFlags();
  EXPECT_EQ(m_Manager.GetFlags(), 0x49u);
  // Five pushes fill the stack, and the last one leaves the value 4. A sixth changes nothing, and
  // its pop is swallowed too, so nested push and pop pairs stay balanced even beyond the limit.
  for (u32 i = 0; i < 5; ++i) m_Manager.PushFlags(0, i);
  m_Manager.PushFlags(0, 0x77);  // refused
  EXPECT_EQ(m_Manager.GetFlags(), 4u);
  m_Manager.PopFlags();  // the refused push's restore
  EXPECT_EQ(m_Manager.GetFlags(), 4u);
  for (u32 i = 0; i < 5; ++i) m_Manager.PopFlags();
  EXPECT_EQ(m_Manager.GetFlags(), 0x49u);
  EXPECT_EQ(m_Manager.GetFlagsDepth(), 0u);
  // Clearing bit 3 turns 0x49 into 0x41, and setting bit 2 then gives 0x45.
  m_Manager.SetFlag3(0);
  m_Manager.SetFlag2(1);
  EXPECT_EQ(m_Manager.GetFlags(), 0x45u);
  EXPECT_EQ(m_Manager.GetFlag2(), 1u);
}

TEST_F(RX3Scenes, FrameObjectsAreListedOnceAndLeaveWithTheObject) {
  // Allocated on the heap so that it can be destroyed while still listed; its destructor has to
  // take it off the list.
  auto* a = new RX3MgrObject({0, 0, 0});
  RX3MgrObject b({0, 0, 0});
  m_Manager.AddFrameObject(a);
  m_Manager.AddFrameObject(a);
  m_Manager.AddFrameObject(&b);
  EXPECT_EQ(Scene()->GetFrameObjectCount(), 2u);
  delete a;
  ASSERT_EQ(Scene()->GetFrameObjectCount(), 1u);
  EXPECT_EQ(Scene()->GetFrameObject(0), &b);
  m_Manager.RemoveFrameObject(&b);
  // Removing an object that is no longer listed does nothing.
  m_Manager.RemoveFrameObject(&b);
  EXPECT_EQ(Scene()->GetFrameObjectCount(), 0u);
}

TEST_F(RX3Scenes, ObjectBoxAndSphereCollection) {
  m_Manager.InitVolumes(0, 3);
  m_Manager.CreateVolume(0, 1);
  m_Manager.CreateVolume(0, 2);
  m_Manager.SetVolumeBox(0, 1, {-10, -10, -10}, {0, 10, 10});
  m_Manager.SetVolumeBox(0, 2, {0, -10, -10}, {10, 10, 10});
  m_Manager.RebuildScene(0);
  RX3MgrObject wide({5, 0, 0}), plain({-5, 0, 0}), bare({-1, 0, 0}, 1000, false), root({0, 1, 0}),
      far({-9, 9, 9});
  for (RX3_Object* o : {static_cast<RX3_Object*>(&plain), static_cast<RX3_Object*>(&bare),
                        static_cast<RX3_Object*>(&root), static_cast<RX3_Object*>(&far)})
    o->SetRenderMask(0x1);
  // Of the objects filed here, only this one has the extra bit 0x400000, and only it counts
  // towards the object box. With radius 1 around x = 5 that box runs from 4 to 6.
  wide.SetRenderMask(0x400001);
  const u16 one[] = {1}, two[] = {2};
  m_Manager.SetObjectVolumes(&wide, two, 1);
  m_Manager.SetObjectVolumes(&plain, one, 1);
  m_Manager.SetObjectVolumes(&bare, one, 1);
  m_Manager.SetObjectVolumes(&far, one, 1);
  m_Manager.SetObjectVolumes(&root, nullptr, 0);
  // Two + 1 is one past the end of the array and may not be read, which holds because the count is
  // 0.
  m_Manager.SetObjectVolumes(&root, two + 1, 0);
  const u16 none[] = {0};
  m_Manager.SetObjectVolumes(&root, none, 1);  // slot 0 is the root
  Vector3 lo, hi;
  m_Manager.GetObjectBox(lo, hi);
  EXPECT_FLOAT_EQ(lo.x, 4.0f);
  EXPECT_FLOAT_EQ(hi.x, 6.0f);
  EXPECT_FLOAT_EQ(hi.y, 1.0f);

  // volume 2 disabled: its object is not searched; the root always is
  const u8 enabled[] = {0, 1, 0};
  RX3MgrRecorder recorder;
  // Plain is 5 away and root 1 away, both within 6. Wide would also be in range but sits in the
  // disabled volume 2, and far is about 15.6 away.
  m_Manager.CollectObjectsInSphere(0, {{0, 0, 0}, 6.0f}, &recorder, enabled);
  EXPECT_TRUE(recorder.Saw(&plain));
  EXPECT_TRUE(recorder.Saw(&root));
  EXPECT_FALSE(recorder.Saw(&wide));
  EXPECT_FALSE(recorder.Saw(&bare)) << "an object without bounds is not collected";
  EXPECT_FALSE(recorder.Saw(&far));
  // Cleared by hand so that the count below comes from the next call alone.
  recorder.seen.clear();
  m_Manager.CollectSceneObjects(0, &recorder);
  // This collection takes everything filed in the scene, with no enabled list and no bounds
  // needed, so wide and bare are included.
  EXPECT_EQ(recorder.seen.size(), 5u);

  m_Manager.RebuildScene(0);
  m_Manager.GetObjectBox(lo, hi);
  // An empty box has its low corner above its high one, so readers have to check for that before
  // using it.
  EXPECT_GT(lo.x, hi.x) << "the rebuild empties the box";
}

// ---- queries, with the renderer's view: the camera at the origin looking along +z
// through an orthographic box 100 wide and high, 1000 deep ----

class RX3Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Renderer = RX3_CreateRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    m_Manager = m_Renderer->GetVisibilityManager();
    mth::Matrix44 view, projection;
    view.SetIdentity();
    projection.SetOrthographic(-50, 50, -50, 50, 0.1f, 1000);
    m_Renderer->UpdateViewMatrices(view, projection);
  }
  void TearDown() override {
    // Two of the tests leave the renderer threaded, so this is switched off before the renderer is
    // destroyed.
    m_Renderer->SetThreaded(false);
    RX3_DestroyRenderer();
  }
  RX3_VisibilityScene* Scene() { return m_Manager->GetScene(0); }
  // Volume id with a box and a layer byte.
  void Volume(u32 id, const Vector3& min, const Vector3& max, u8 layer = 1) {
    // The volume must exist first, since a box set on an empty slot is ignored. Callers still have
    // to rebuild the scene before the box counts in lookups.
    m_Manager->CreateVolume(0, id);
    m_Manager->SetVolumeBox(0, id, min, max);
    m_Manager->SetVolumeFlags(0, id, layer);
  }
  void File(RX3_Object& object, std::initializer_list<u16> ids) {
    const std::vector<u16> list(ids);
    m_Manager->SetObjectVolumes(&object, list.data(), static_cast<u16>(list.size()));
  }
  // Two volumes beside the eye, each more than 0.1 away from it.
  void TwoVolumes() {
    m_Manager->InitVolumes(0, 3);
    Volume(1, {-100, -100, -100}, {-1, 100, 100});
    Volume(2, {1, -100, -100}, {100, 100, 100});
    m_Manager->RebuildScene(0);
  }

  RX3_Renderer* m_Renderer = nullptr;
  RX3_VisibilityManager* m_Manager = nullptr;
  RX3MgrRecorder m_Recorder;
};

TEST_F(RX3Queries, EveryBlockIsVisibleWithoutPortalsButObjectsAreStillTested) {
  TwoVolumes();
  // The objects at z = -30 are behind the camera, one with bounds and one without. The one called
  // twice is filed in both volumes and must still be reported once.
  RX3MgrObject seen({-20, 0, 30}), behind({20, 0, -30}), twice({-2, 0, 30}), rootObject({0, 0, 500}),
      bare({30, 0, 30}, 1000, false), bareBehind({30, 0, -30}, 1000, false);
  File(seen, {1});
  File(behind, {2});
  File(twice, {1, 2});
  File(bare, {2});
  File(bareBehind, {2});
  m_Manager->SetObjectVolumes(&rootObject, nullptr, 0);
  const u16 root[] = {0};
  m_Manager->SetObjectVolumes(&rootObject, root, 1);
  for (const u32 flags : {0x48u, 0x49u}) {  // portals off; portals on with the eye outside every volume
    m_Manager->PushFlags(0, flags);
    m_Manager->CullScene(0, &m_Recorder);
    m_Manager->PopFlags();
    // The root and both volumes are visible.
    EXPECT_EQ(m_Manager->GetVisibleCount(), 3u) << flags;
    EXPECT_EQ(m_Manager->GetStartVolumeCount(), 0u) << flags;
    // Seen, twice, rootObject and bare pass; the two behind the camera fail their own test
    // although their volume is visible.
    EXPECT_EQ(m_Recorder.seen.size(), 4u) << flags;
    EXPECT_TRUE(m_Recorder.Saw(&seen) && m_Recorder.Saw(&twice) && m_Recorder.Saw(&rootObject)) << flags;
    EXPECT_TRUE(m_Recorder.Saw(&bare)) << "tested as the point at its translation";
  }
  // One reset for each of the two queries.
  EXPECT_EQ(m_Recorder.resets, 2);
  EXPECT_EQ(m_Manager->GetCurrentView(), &m_Manager->GetMainClipView().view);
}

TEST_F(RX3Queries, TheEyesHigherLayerNeighbourIsTheOnlyStart) {
  m_Manager->InitVolumes(0, 3);
  // The eye at x = 0 is inside volume 1. Volume 2 begins only 0.04 away, close enough to count as
  // a neighbour, and its layer 4 beats layer 1, so the query starts there. Nothing links back to
  // volume 1, so its object is not reached.
  Volume(1, {-100, -100, -100}, {0.03f, 100, 100}, 1);
  Volume(2, {0.04f, -100, -100}, {100, 100, 100}, 4);
  m_Manager->RebuildScene(0);
  RX3MgrObject inLow({-20, 0, 30}), inHigh({20, 0, 30});
  File(inLow, {1});
  File(inHigh, {2});
  m_Manager->CullScene(0, &m_Recorder);
  ASSERT_EQ(m_Manager->GetStartVolumeCount(), 1u);
  EXPECT_EQ(m_Manager->GetStartVolumes()[0], 2);
  EXPECT_EQ(m_Manager->GetVisibleCount(), 2u) << "the start volume and the root";
  EXPECT_TRUE(m_Recorder.Saw(&inHigh));
  EXPECT_FALSE(m_Recorder.Saw(&inLow));
}

TEST_F(RX3Queries, DistanceScaleSkipsShortReachingObjects) {
  TwoVolumes();
  // View distances of 10 and 60 lie on either side of the scale of 50 set below, so only the
  // second object passes.
  RX3MgrObject near({-20, 0, 30}, 10), far({-20, 0, 40}, 60);
  File(near, {1});
  File(far, {1});
  m_Manager->SetFlag0(0);
  m_Manager->SetFlag3(0);
  m_Manager->SetDistanceScale(50);
  m_Manager->CullScene(0, &m_Recorder);
  EXPECT_FLOAT_EQ(m_Manager->GetDistanceFactor(), 1.0f);
  EXPECT_EQ(m_Recorder.seen, std::vector<RX3_Object*>{&far});
  m_Manager->SetDistanceScale(0);
  m_Manager->CullScene(0, &m_Recorder);
  // A scale of 0 turns the filter off. The first object is about 36 away with a view distance of
  // 10, and it is seen because the view-distance switch is still off.
  EXPECT_EQ(m_Recorder.seen.size(), 2u);
  // with the view-distance switch the reach is the view distance
  m_Manager->SetFlag3(1);
  // About 201 from the eye with a view distance of 100, so it is skipped; the object with a reach
  // of 60 is only about 45 away and stays.
  RX3MgrObject beyond({-20, 0, 200}, 100);
  File(beyond, {1});
  m_Manager->CullScene(0, &m_Recorder);
  EXPECT_FALSE(m_Recorder.Saw(&beyond));
  EXPECT_TRUE(m_Recorder.Saw(&far));
}

TEST_F(RX3Queries, ReferenceViewForTraversalOrObjectTests) {
  m_Manager->InitVolumes(0, 2);
  Volume(1, {-100, -100, -100}, {100, 100, 100});
  m_Manager->RebuildScene(0);
  // A half turn about y: right and forward are both negated, so this view sees what lies at
  // negative z.
  mth::Matrix44 lookingBack;
  lookingBack.SetIdentity();
  lookingBack.SetRow(0, {-1, 0, 0}, 0.0f);
  lookingBack.SetRow(2, {0, 0, -1}, 0.0f);
  m_Manager->SetReferenceMatrix(lookingBack);
  RX3MgrObject ahead({0, 0, 20}), back({0, 0, -20});
  File(ahead, {1});
  File(back, {1});
  struct Case {
    u32 flags;
    RX3_Object* expected;
  };
  // Bit 0x4 decides which view tests the objects: with it set the reference view does, and the
  // object behind the camera is the one found. Bit 0x2 makes no difference to this result, as 0x1
  // and 0x3 agree, and so do 0x7 and 0x5.
  for (const Case& c : {Case{0x1, &ahead}, Case{0x3, &ahead}, Case{0x7, &back}, Case{0x5, &back}}) {
    m_Manager->PushFlags(0, c.flags);
    m_Manager->CullScene(0, &m_Recorder);
    m_Manager->PopFlags();
    EXPECT_EQ(m_Recorder.seen, std::vector<RX3_Object*>{c.expected}) << c.flags;
  }
}

TEST_F(RX3Queries, BlocksBeyondTheArenaAreSeenNotCulled) {
  TwoVolumes();
  RX3MgrObject a({-20, 0, 30}), b({20, 0, 30}), out({20, 0, -30});
  File(a, {1});
  File(b, {2});
  File(out, {2});
  m_Manager->SetFlag0(0);
  m_Manager->SetArenaSize(sizeof(RX3_CullView) <= 32 ? 32 : 64);  // one view
  // The counter keeps growing over the manager's life, so the test compares the difference.
  const u32 before = m_Manager->GetArenaShortfalls();
  m_Manager->CullScene(0, &m_Recorder);
  // Three blocks are visible and the arena has room for one view, so two fall short. They are
  // still reported as visible, and their objects are still tested.
  EXPECT_EQ(m_Manager->GetArenaShortfalls() - before, 2u);
  EXPECT_EQ(m_Manager->GetVisibleCount(), 3u);
  EXPECT_TRUE(m_Recorder.Saw(&a) && m_Recorder.Saw(&b));
  EXPECT_FALSE(m_Recorder.Saw(&out)) << "tested against the frustum the block was reached by";
  m_Manager->SetArenaSize(RX3_VisibilityManager::kArenaSize);
}

TEST_F(RX3Queries, PreservedStateSurvivesAQuery) {
  TwoVolumes();
  m_Manager->CullScene(0, &m_Recorder);
  // Taken after the first query, to be compared once a second one has run with a much smaller
  // view, 10 wide and 50 deep.
  const f32 far = m_Manager->GetPublishedFarDistance();
  const u8 planes = m_Manager->GetMainClipView().frustum.count;
  mth::Matrix44 view, projection;
  view.SetIdentity();
  projection.SetOrthographic(-5, 5, -5, 5, 0.1f, 50);
  m_Renderer->UpdateViewMatrices(view, projection);
  // While this flag is set, a query leaves the published far distance and the main clip view as
  // they were.
  m_Manager->PushFlags(0, 0x10);
  m_Manager->CullScene(0, &m_Recorder);
  m_Manager->PopFlags();
  EXPECT_FLOAT_EQ(m_Manager->GetPublishedFarDistance(), far);
  EXPECT_EQ(m_Manager->GetMainClipView().frustum.count, planes);
  // With an outward normal along -x, the first view's left side at x = -50 has d = -50; the second
  // view would have given -5.
  EXPECT_FLOAT_EQ(m_Manager->GetMainClipView().planes[1].d, -50.0f) << "the left plane of the first view";
}

TEST_F(RX3Queries, GameThreadRequestsAreQueuedCopiedAndReplaced) {
  m_Manager->InitVolumes(0, 4);
  for (u32 id = 1; id < 4; ++id) m_Manager->CreateVolume(0, id);
  m_Renderer->SetThreaded(true);
  RX3MgrObject object({0, 0, 0}), cancelled({0, 0, 0});
  std::vector<u16>* ids = new std::vector<u16>{1, 2};
  // Without the renderer lock this only queues a request, and nothing is filed until the requests
  // are applied.
  m_Manager->SetObjectVolumes(&object, ids->data(), 2);
  (*ids)[0] = 3;
  // Each object has at most one pending volume request. The later call wins, so the object ends up
  // in volume 3 alone.
  m_Manager->SetObjectVolumes(&object, ids->data(), 1);  // replaces the first request
  delete ids;  // the queue keeps its own copy
  // The vector is gone at the end of this statement, so the request has to carry its own copy of
  // the ids.
  m_Manager->SetObjectVolumes(&cancelled, std::vector<u16>{1}.data(), 1);
  m_Manager->AddFrameObject(&cancelled);
  // One request for each of the two objects; the frame listing is not part of this count.
  EXPECT_EQ(m_Manager->GetQueuedVolumeRequestCount(), 2u);
  EXPECT_FALSE(object.HasVolumeLinks());
  // Cancelling drops both the volume request and the pending frame listing, as the checks after
  // applying show. An index of -1 means that no request is pending.
  m_Manager->CancelObjectRequests(&cancelled);
  EXPECT_EQ(cancelled.GetRequestIndexA(), -1);
  m_Manager->ApplyQueuedRequests();
  ASSERT_EQ(object.GetVolumeCount(), 1u);
  EXPECT_EQ(object.GetVolume(0), 3);
  EXPECT_EQ(object.GetRequestIndexA(), -1);
  EXPECT_FALSE(cancelled.HasVolumeLinks());
  EXPECT_EQ(Scene()->GetFrameObjectCount(), 0u);
  EXPECT_EQ(m_Manager->GetQueuedVolumeRequestCount(), 0u);
  // with the lock held the change is immediate
  m_Renderer->LockRenderer();
  // The lock makes the call take effect at once, so the volume can be read back without applying
  // any requests.
  m_Manager->SetObjectVolumes(&cancelled, std::vector<u16>{2}.data(), 1);
  m_Renderer->UnlockRenderer();
  EXPECT_EQ(cancelled.GetVolume(0), 2);
}

// A game thread files and moves objects while the render thread queries and the main
// thread applies the queued requests once per "frame".
TEST_F(RX3Queries, GameThreadFilesWhileTheRenderThreadQueries) {
  TwoVolumes();
  m_Renderer->SetThreaded(true);
  std::vector<RX3MgrObject*> objects;
  for (int i = 0; i < 16; ++i) objects.push_back(new RX3MgrObject({static_cast<f32>(i - 8), 0, 30}));
  // Written by the game thread and read by the other two without a lock, so it has to be atomic.
  std::atomic<bool> stop{false};
  std::thread game([&] {
    for (u32 round = 0; round < 300; ++round) {
      for (size_t i = 0; i < objects.size(); ++i) {
        const u32 pick = (round + static_cast<u32>(i)) % 3;  // {1}, {2} or {1, 2}
        // The second id is read only when the count is 2. Picks 0, 1 and 2 give {1}, {2} and {1,
        // 2}, so each object changes volumes every round.
        const u16 ids[2] = {static_cast<u16>(pick == 1 ? 2 : 1), 2};
        m_Manager->SetObjectVolumes(objects[i], ids, static_cast<u16>(pick == 2 ? 2 : 1));
      }
    }
    stop = true;
  });
  std::thread render([&] {
    RX3MgrRecorder recorder;
    while (!stop) {
      m_Renderer->LockRenderer();
      // The query runs with the renderer lock held, and the recorder may keep plain object
      // pointers because the objects are deleted only after both threads have ended.
      m_Manager->CullScene(0, &recorder);
      m_Renderer->UnlockRenderer();
    }
  });
  while (!stop) m_Manager->ApplyQueuedRequests();
  game.join();
  render.join();
  // Requests made after the main loop's last pass are still waiting. They are applied once both
  // threads have finished, so that each object is filed before the checks.
  m_Manager->ApplyQueuedRequests();
  for (RX3MgrObject* o : objects) {
    EXPECT_TRUE(o->HasVolumeLinks());
    // Destroying an object takes it out of its volumes, which is why both counts must be zero
    // afterwards.
    delete o;
  }
  EXPECT_EQ(RX3MgrContents(Scene(), 1).GetObjectCount() + RX3MgrContents(Scene(), 2).GetObjectCount(), 0u);
}

}  // namespace
