/*
 * Exercises a table modifier that creates objects from prototypes, hangs them and outside objects
 * on the bones of a skeleton modifier, and moves them along with it. The fixture builds the owner,
 * its skeleton, the table and two prototypes. A test hands over shapes with GiveShapes, calls
 * Reinit so that the table finds the skeleton, then picks a shape with SetLinkSet or links outside
 * objects with CreateLink. The prototypes carry recording modifiers that are duplicated into the
 * created objects, so their counters show which calls reached which copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tbldata.h"
#include "engine/anim/tbllibrary.h"
#include "engine/anim/tblmodifier.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/world/objectfilter.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

// A prototype's modifier: its duplicates count what reaches them.
class TableRecorder : public Modifier {
 public:
  // Only the hit count passes to the copy. The box does not, so a created object reports no bounds
  // until a test switches them on, and the duplicate counter rises on the source while the copy's
  // own counters start at zero.
  Modifier* Duplicate(void* newOwner, u32, Modifier*) override {
    auto* copy = new TableRecorder;
    copy->owner = newOwner;
    copy->hits = hits;
    ++duplicates;
    return copy;
  }
  void BindSkeleton(u32, mth::Matrix44*, const mth::Matrix44*, const u32*) override { ++binds; }
  u32 RayCast(void*, void*, void*, void*) override {
    ++casts;
    return hits;
  }
  // On false the four outputs are left untouched, so the caller must not read them.
  bool GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                 mth::Vector3* worldMax) override {
    if (!hasBox) return false;
    *localMin = box[0];
    *localMax = box[1];
    *worldMin = box[2];
    *worldMax = box[3];
    return true;
  }
  int binds = 0, duplicates = 0, casts = 0;
  u32 hits = 0;
  bool hasBox = false;
  // In the order local minimum, local maximum, world minimum, world maximum.
  mth::Vector3 box[4] = {};
};

// Uses of shared resources, as the loading service counts them: the last release answers true.
class CountedUses : public NullPreloader {
 public:
  void AddRef(void* object) override { ++uses[object]; }
  // Counts only the uses added through AddRef. After one AddRef the first Release answers false
  // and the second answers true; an object that was never added answers true at once, as if its
  // single owner let go.
  bool Release(void* object) override {
    auto it = uses.find(object);
    if (it == uses.end() || it->second == 0) return true;
    --it->second;
    return false;
  }
  std::map<void*, int> uses;
};

// A turn about z, with the translation in row 3 so that it applies after the turn.
mth::Matrix44 TblTurned(f32 angle, const mth::Vector3& t) {
  mth::Matrix44 m;
  m.FromAxisAngle({0.0f, 0.0f, 1.0f}, angle);
  m.SetRow(3, t, 1.0f);
  return m;
}

// The matrices compared here have been through several products and transform conversions, so the
// tolerance leaves room for the rounding they gather.
void ExpectTableNear(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-4f) << "row " << r << " column " << c;
}

mth::Matrix44 WorldOf(GameObject* o) {
  mth::Matrix44 m;
  o->GetWorldTransform()->ToMatrix(m);
  return m;
}

class ObjectTableFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    // The quitting state and the worker count belong to the scheduler as a whole and not to a
    // test, so they are set anew before each Initialize.
    JobScheduler::SetQuitting(false);
    JobScheduler::SetWorkerCount(1);
    ASSERT_TRUE(JobScheduler::Initialize());
    JobScheduler::FlushThreadJobs();
    // The carrier: a skeleton of bones 0x100 (root) and 0x200 under it, and the table.
    owner = MakeObject({5.0f, 0.0f, 0.0f});
    // The render class and the sectors are given distinct values because the created objects are
    // expected to take them over from the owner.
    owner->renderClass = 3;
    const u16 sectors[2] = {4, 9};
    owner->SetSectors(sectors, 2);
    skeleton = new SklModifier;
    skeleton->owner = owner;
    ASSERT_TRUE(owner->InsertModifier(skeleton));
    const u32 ids[2] = {0x100, 0x200};
    const s32 fathers[2] = {-1, 0};
    // The second matrix is relative to the first bone. Both bones turn and move, so a link that
    // used the wrong bone or left out the father would land in a different place.
    mth::Matrix44 local[2] = {TblTurned(0.5f, {1.0f, 0.0f, 0.0f}), TblTurned(0.25f, {0.0f, 2.0f, 0.0f})};
    auto* data = new SkeletonData;
    ASSERT_TRUE(data->Build(2, ids, fathers, local));
    skeleton->SetSkeletonData(data);
    table = new TblObjectTable;
    table->owner = owner;
    ASSERT_TRUE(owner->InsertModifier(table));
    // Two prototypes, ids 20 and 21, owned by the object list (its release takes them out).
    for (u16 id : {20, 21}) {
      auto* p = new GameObject;
      ASSERT_TRUE(p->ReallocTransforms(nullptr));
      // Two control bits that the created objects are later expected to carry over from their
      // prototype.
      p->controlFlags |= 0x4 | 0x10;
      auto* recorder = new TableRecorder;
      recorder->owner = p;
      ASSERT_TRUE(p->InsertModifier(recorder));
      prototypes.push_back(p);
      recorders.push_back(recorder);
      objects->Add(p, id);
    }
  }
  // Undoes SetUp from the end: the table goes before the skeleton it follows, and outstanding
  // thread jobs are waited for before the scheduler shuts down.
  void TearDown() override {
    owner->RemoveModifier(table);
    table->Destroy(1);
    owner->RemoveModifier(skeleton);
    skeleton->Destroy(1);
    JobScheduler::WaitThreadJobs();
    JobScheduler::Shutdown();
    WorldObjectsFixture::TearDown();
  }
  // One shape per list of records {bone, shape id, offset}.
  void GiveShapes(const std::vector<std::vector<TblLinkRecord>>& shapes) {
    // This local hides the fixture's member of the same name, which is why the modifier is reached
    // through this->table at the end.
    auto* table = new TblShapeTable;
    // Version 9 records hold bone ids and object ids as they stand, so a test can write 0x200 and
    // 20 directly. A test of index-based records has to lower the version afterwards.
    table->version = 9;
    table->shapes = new TblShape[shapes.size()];
    table->shapeCount = static_cast<u16>(shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
      table->shapes[s].links = new TblLinkRecord[shapes[s].size()];
      table->shapes[s].linkCount = static_cast<u32>(shapes[s].size());
      for (size_t l = 0; l < shapes[s].size(); ++l) table->shapes[s].links[l] = shapes[s][l];
    }
    this->table->SetResources(objects, table, 0, 0);
  }
  // The word is what FindLinkedObject and TBL_ObjGetById match besides the bone, so records on one
  // bone need different words to be told apart.
  static TblLinkRecord Record(u32 bone, s32 shape, const mth::Matrix44& offset, u32 word = 0) {
    TblLinkRecord r;
    r.boneId = bone;
    r.objectId = shape;
    r.linkWord = word;
    r.m_offset = offset;
    return r;
  }
  // Takes a bone index, not an id: 0 is bone 0x100 and 1 is bone 0x200.
  mth::Matrix44 BoneGlobal(u32 index) {
    mth::Matrix44 m;
    skeleton->GetBoneGlobalMatrix(static_cast<s32>(index), m);
    return m;
  }
  // Counts first to size the vector, then fills it. Objects linked through CreateLink are not
  // among them.
  std::vector<GameObject*> Created() {
    std::vector<GameObject*> out(table->CountShapeObjects());
    table->GetShapeObjects(out.data(), static_cast<u32>(out.size()));
    return out;
  }

  GameObject* owner = nullptr;
  SklModifier* skeleton = nullptr;
  TblObjectTable* table = nullptr;
  ObjectRefList* objects = new ObjectRefList;
  std::vector<GameObject*> prototypes;
  std::vector<TableRecorder*> recorders;
};

TEST_F(ObjectTableFixture, AShapeCreatesObjectsThatFollowTheirBones) {
  const mth::Matrix44 offsetA = TblTurned(0.1f, {0.0f, 0.0f, 1.0f});
  const mth::Matrix44 offsetB = TblTurned(-0.3f, {1.0f, 1.0f, 0.0f});
  // Two records on bone 0x200; an unknown shape id, an unknown bone and "no object" make nothing.
  GiveShapes({{Record(0x200, 20, offsetA, 7), Record(0x200, 21, offsetB), Record(0x200, 99, offsetA),
               Record(0x999, 20, offsetA), Record(0x100, -1, offsetA)}});
  table->Reinit();  // finds the skeleton; no initial shape
  EXPECT_EQ(table->GetCurrentLinkSet(), -1);
  // SetLinkSet counts shapes from 1 and takes 0 for none, while GetCurrentLinkSet counts from 0
  // and answers -1 for none. Setting 1 therefore reads back as 0.
  table->SetLinkSet(1);
  EXPECT_EQ(table->GetCurrentLinkSet(), 0);
  std::vector<GameObject*> made = Created();
  ASSERT_EQ(made.size(), 2u);
  for (GameObject* o : made) {
    // A created object carries both bits; an object linked from outside gets only 0x100, as the
    // next test checks.
    EXPECT_EQ(o->statusFlags & 0x300u, 0x300u);
    ASSERT_NE(o->attachment, nullptr);
    EXPECT_EQ(o->attachment->carrier, owner);
    EXPECT_EQ(o->attachment->modifier, skeleton);
    EXPECT_EQ(o->attachment->tableModifier, table);
    EXPECT_EQ(o->controlFlags & 0x14u, 0x14u) << "bits 0x4 and 0x10 come from the prototype";
    EXPECT_EQ(o->renderClass, 3);
    EXPECT_EQ(o->sectorCount, 2);
    EXPECT_EQ(o->sectors[1], 9);
    EXPECT_EQ(o->ModifierCount(), 1u);
    auto* copy = dynamic_cast<TableRecorder*>(o->ModifierAt(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->binds, 1) << "bound to the table's skeleton";
    EXPECT_EQ(table->GetLinkBone(o), 0x200u);
    EXPECT_EQ(SklModifierBase::GetAttachedBone(table, o), 0x200u);
    EXPECT_EQ(table->GetLinkId(o), -1) << "a created object has no external link";
  }
  EXPECT_EQ(recorders[0]->duplicates + recorders[1]->duplicates, 2);
  mth::Matrix44 expected;
  // The offset comes first and the bone second, so the offset is measured in the bone's own frame:
  // offsetA puts the object 1 along the bone's z axis.
  expected.Compose(offsetA, BoneGlobal(1));
  ExpectTableNear(WorldOf(table->FindLinkedObject(0x200, 7)), expected);

  // Both follow the bone.
  skeleton->SetBoneMatrix(1, TblTurned(1.0f, {0.0f, 3.0f, 0.0f}));
  table->Update();
  // Computed again from the bone's new matrix, so an object still standing at the old place fails.
  expected.Compose(offsetA, BoneGlobal(1));
  ExpectTableNear(WorldOf(table->FindLinkedObject(0x200, 7)), expected);
  expected.Compose(offsetB, BoneGlobal(1));
  // The second record was given no link word, so it is found under the default 0.
  ExpectTableNear(WorldOf(table->FindLinkedObject(0x200, 0)), expected);

  // Index 0 (a script's -1): the created objects leave, an external link stays.
  GameObject* outside = MakeObject();
  // Linked while a shape is active, so the next call has both kinds of link before it and must
  // tell them apart.
  const u32 id = table->CreateLink(0x100, outside);
  table->SetLinkSet(0);
  EXPECT_EQ(table->GetCurrentLinkSet(), -1);
  EXPECT_EQ(table->CountShapeObjects(), 0u);
  for (GameObject* o : made) EXPECT_NE(o->statusFlags & GameObject::kStDisabled, 0u) << "deleted, deferred";
  ASSERT_NE(table->FindLinkById(id), nullptr);
  EXPECT_EQ(table->FindLinkById(id)->object, outside);
  table->ClearLinks();
  // The objects were only marked for deletion, so their pointers still hold here and the test
  // takes them out of the world itself.
  for (GameObject* o : made) o->RemoveFromWorld(false, false);
}

TEST_F(ObjectTableFixture, ExternalLinksFollowUntilClearedAndIdsKeepRising) {
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  // Only b is put in the world, so that the check after ClearLinks can show it was not taken out
  // again.
  ASSERT_TRUE(WorldManager::Get().ActivateObject(b));
  table->Reinit();
  EXPECT_EQ(table->CreateLink(0x100, a), 0u);
  EXPECT_EQ(table->CreateLink(0x200, b), 1u);
  EXPECT_EQ(table->LinkAt(0).flags, TblLink::kExternal) << "no skinned visual";
  EXPECT_EQ(a->statusFlags & 0x300u, 0x100u);
  EXPECT_EQ(table->GetLinkId(b), 1);
  table->UpdateLinksPosition();
  // No offset was given, so the object takes the bone's matrix as it is.
  ExpectTableNear(WorldOf(a), BoneGlobal(0));
  table->DestroyLink(0);
  EXPECT_EQ(a->attachment, nullptr);
  EXPECT_EQ(a->statusFlags & 0x100u, 0u);
  // The object had id 0 before, but a freed id is not handed out again, so an old id held by a
  // script cannot come to mean another link.
  EXPECT_EQ(table->CreateLink(0x100, a), 2u) << "ids keep rising after DestroyLink";
  table->ClearLinks();
  EXPECT_EQ(table->LinkCount(), 0u);
  EXPECT_EQ(b->statusFlags & 0x100u, 0u);
  EXPECT_EQ(b->statusFlags & GameObject::kStDisabled, 0u);
  EXPECT_NE(b->statusFlags & GameObject::kStInWorld, 0u) << "an external object stays in the world";
  // With the links gone, moving the bone and updating the table must leave b where it last stood.
  const mth::Matrix44 before = WorldOf(b);
  skeleton->SetBoneMatrix(1, TblTurned(1.0f, {0.0f, 3.0f, 0.0f}));
  table->Update();
  ExpectTableNear(WorldOf(b), before);
  // An id kept from before ClearLinks may therefore name a different link afterwards.
  EXPECT_EQ(table->CreateLink(0x200, b), 0u) << "ids restart after ClearLinks";
  table->ClearLinks();
  // A script's skin test: a skinned visual makes the link posed.
  TblObjectTable::SetSkinQuery([](Modifier*) { return true; });
  // Needed for a posed link: the object must own a modifier of the visual type for which the query
  // answers true. That modifier is then bound to the skeleton, hence the single bind below.
  auto* visual = Attach(b, new TableRecorder);
  visual->typeIndex = TblObjectTable::kVisualType;
  table->CreateLink(0x200, b);
  EXPECT_EQ(table->LinkAt(0).flags, TblLink::kExternal | TblLink::kPosed);
  EXPECT_EQ(visual->binds, 1);
  // The query is shared by all tables, so it is cleared for the tests that follow.
  TblObjectTable::SetSkinQuery(nullptr);
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, ABoneThatThePosesDoNotHoldPlacesNothingAndTakesNoScale) {
  // Skeleton data that names its bones only after the skeleton made its (empty) poses.
  auto* data = new SkeletonData;
  // The data is still empty at this point, so the skeleton makes poses for zero bones. Build fills
  // the same data later without the poses being made again.
  skeleton->SetSkeletonData(data);
  ASSERT_EQ(0u, skeleton->GetBoneCount());
  const u32 ids[2] = {0x100, 0x200};
  const s32 fathers[2] = {-1, 0};
  const mth::Matrix44 local[2] = {TblTurned(0.5f, {1.0f, 0.0f, 0.0f}), TblTurned(0.25f, {0.0f, 2.0f, 0.0f})};
  ASSERT_TRUE(data->Build(2, ids, fathers, local));
  // The bone can be found by its id although the poses have no entry for it. Index 1 is thus valid
  // for the skeleton data and out of range for the poses, which is the case the link and the scale
  // below must survive.
  ASSERT_EQ(1, skeleton->FindBoneIndex(0x200));
  GameObject* a = MakeObject({3.0f, 4.0f, 5.0f});
  const mth::Matrix44 before = WorldOf(a);
  table->Reinit();
  table->CreateLink(0x200, a);
  table->UpdateLinksPosition();
  // The link exists but has no pose to follow, so the object keeps the place it was made at.
  ExpectTableNear(WorldOf(a), before);
  mth::Matrix44 twice;
  twice.SetIdentity();
  twice.m[0][0] = twice.m[1][1] = twice.m[2][2] = 2.0f;
  // Setting a scale on such a bone must neither write past the empty poses nor bring a local pose
  // into being.
  skeleton->SetBoneLocalScale(1, twice);
  EXPECT_EQ(nullptr, skeleton->GetLocalPose());
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, DestroyingALinkedObjectEndsItsLinkOnce) {
  GiveShapes({{Record(0x100, 20, mth::Matrix44().SetIdentity())}});
  table->Reinit();
  table->SetLinkSet(1);
  GameObject* outside = new GameObject;  // released by the test, not the fixture
  ASSERT_TRUE(outside->ReallocTransforms(nullptr));
  table->CreateLink(0x200, outside);
  // One link of each kind: the created object on bone 0x100 and the outside one on 0x200.
  ASSERT_EQ(table->LinkCount(), 2u);
  outside->Release(false);  // frees the record through DestroyLink (ASan: once)
  ASSERT_EQ(table->LinkCount(), 1u);
  // The link that remains is the created object's, so the release removed the right one.
  EXPECT_EQ(table->LinkAt(0).flags & TblLink::kExternal, 0u);
  // Removing the table's objects frees only their records.
  table->ClearLinks();
  EXPECT_EQ(table->LinkCount(), 0u);
}

TEST_F(ObjectTableFixture, ACreatedObjectReleasedFromOutsideTakesItsLinkWithIt) {
  GiveShapes({{Record(0x100, 20, mth::Matrix44().SetIdentity()), Record(0x200, 21, mth::Matrix44().SetIdentity())}});
  table->Reinit();
  table->SetLinkSet(1);
  std::vector<GameObject*> made = Created();
  ASSERT_EQ(made.size(), 2u);
  // The object goes without the table being asked. Its link has to go at the same moment, since a
  // link left behind would make ClearLinks reach for a released object.
  made[0]->Release(false);
  EXPECT_EQ(table->LinkCount(), 1u) << "no link left on the released object";
  EXPECT_EQ(table->CountShapeObjects(), 1u);
  // Clearing takes only the object still linked out of the world.
  table->ClearLinks();
  EXPECT_EQ(table->LinkCount(), 0u);
}

TEST_F(ObjectTableFixture, BoundsVolumeAndRayCastsCoverTheCreatedObjects) {
  mth::Bounds box;
  // Without links there is nothing to bound, and both queries say so by answering false.
  EXPECT_FALSE(table->GetGlobalBoundingBox(box, 0));
  EXPECT_FALSE(table->GetLocalBoundingVolume(box));
  GiveShapes({{Record(0x100, 20, mth::Matrix44().SetIdentity()), Record(0x200, 21, mth::Matrix44().SetIdentity())}});
  table->Reinit();
  table->SetLinkSet(1);
  std::vector<GameObject*> made = Created();
  ASSERT_EQ(made.size(), 2u);
  // A unit box volume on the first object only.
  made[0]->cullingVolume = new (SlotPool::AllocateOOBoxLocked()) OOBox(mth::Vector3{-1, -1, -1}, mth::Vector3{1, 1, 1});
  // The volume is read after this refresh, which comes once the first object has been given its
  // box.
  table->SyncRender(Modifier::kSyncRefresh);
  BoundingVolume* volume = table->GetBoundingVolume();
  ASSERT_NE(volume, nullptr);
  mth::Bounds local;
  volume->GetLocalBounds(local);
  // The bone 0x100's frame relative to the owner: the root's local matrix, turned by 0.5.
  const mth::Vector3 centre = TblTurned(0.5f, {1.0f, 0.0f, 0.0f}).GetRow(3);
  // The unit box is centred on its object and the record's offset is the identity, so the centre
  // is the bone's translation (1, 0, 0). In world space x would be 6, because the owner stands at
  // 5.
  EXPECT_NEAR((local.min.x + local.max.x) * 0.5f, centre.x, 1e-4f);
  EXPECT_NEAR((local.min.y + local.max.y) * 0.5f, centre.y, 1e-4f);

  // Ray casts: a suspended object is skipped; a first-hit query stops at the first hit.
  for (GameObject* o : made) static_cast<TableRecorder*>(o->ModifierAt(0))->hits = 1;
  auto* first = static_cast<TableRecorder*>(made[0]->ModifierAt(0));
  auto* second = static_cast<TableRecorder*>(made[1]->ModifierAt(0));
  for (GameObject* o : made) o->ModifierAt(0)->flags |= Modifier::kActiveApply;
  mth::Vector3 start = {0, 0, 0}, end = {0, 0, 10};
  RayQuery query = {};
  query.flags = RayQuery::kFirstHit;
  query.shape = -1;
  EXPECT_EQ(table->RayCast(&start, &end, &query, nullptr), 1u);
  // Either object may be asked first, so only the sum is checked. Both would report a hit, and a
  // single cast shows that the query stopped after one.
  EXPECT_EQ(first->casts + second->casts, 1);
  made[0]->controlFlags |= TblObjectTable::kCtlSuspendedCast;
  made[1]->controlFlags |= TblObjectTable::kCtlSuspendedCast;
  EXPECT_EQ(table->RayCast(&start, &end, &query, nullptr), 0u);
  // The sum is unchanged, so neither suspended object was even asked.
  EXPECT_EQ(first->casts + second->casts, 1);
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, BoundsAreTheUnionOverTheObjectListsObjects) {
  mth::Vector3 box[4];
  EXPECT_FALSE(table->GetBounds(&box[0], &box[1], &box[2], &box[3])) << "no object list";
  // Reinit and SetLinkSet are not called yet: the bounds come from the object list, so no created
  // object is needed.
  GiveShapes({{Record(0x100, 20, mth::Matrix44().SetIdentity())}});
  EXPECT_FALSE(table->GetBounds(&box[0], &box[1], &box[2], &box[3])) << "no object answers";
  recorders[0]->hasBox = true;
  recorders[0]->box[0] = {-1.0f, -1.0f, -1.0f};
  recorders[0]->box[1] = {1.0f, 1.0f, 1.0f};
  recorders[0]->box[2] = {4.0f, -1.0f, -1.0f};
  recorders[0]->box[3] = {6.0f, 1.0f, 1.0f};
  // Only the first prototype answers, so the result is its box alone and the silent one adds
  // nothing.
  EXPECT_TRUE(table->GetBounds(&box[0], &box[1], &box[2], &box[3]));
  EXPECT_EQ(box[2].x, 4.0f);
  EXPECT_EQ(box[3].x, 6.0f);
  recorders[1]->hasBox = true;
  recorders[1]->box[0] = {-2.0f, 0.0f, 0.0f};
  recorders[1]->box[1] = {0.0f, 3.0f, 0.5f};
  recorders[1]->box[2] = {-9.0f, 2.0f, 0.0f};
  recorders[1]->box[3] = {-7.0f, 5.0f, 0.5f};
  ASSERT_TRUE(table->GetBounds(&box[0], &box[1], &box[2], &box[3]));
  // Each minimum takes the smaller value and each maximum the larger. The local minimum x is
  // min(-1, -2) = -2, the local maximum y is max(1, 3) = 3, the world minimum x is min(4, -9) = -9
  // and the world maximum y is max(1, 5) = 5.
  const mth::Vector3 expected[4] = {{-2.0f, -1.0f, -1.0f}, {1.0f, 3.0f, 1.0f}, {-9.0f, -1.0f, -1.0f}, {6.0f, 5.0f, 1.0f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(box[k].x, expected[k].x) << k;
    EXPECT_EQ(box[k].y, expected[k].y) << k;
    EXPECT_EQ(box[k].z, expected[k].z) << k;
  }
  // The created objects do not count: only the list's own objects do.
  recorders[0]->hasBox = recorders[1]->hasBox = false;
  table->Reinit();
  table->SetLinkSet(1);
  ASSERT_EQ(table->CountShapeObjects(), 1u);
  // Only the created copy has a box now and both prototypes have none, so a true answer would mean
  // that the copy was counted.
  static_cast<TableRecorder*>(Created()[0]->ModifierAt(0))->hasBox = true;
  EXPECT_FALSE(table->GetBounds(&box[0], &box[1], &box[2], &box[3]));
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, EachTableResolvesSharedOldShapesAgainstItsOwnSkeleton) {
  // A version-7 shape names bone index 1: bone 0x200 here, 0x600 on the second owner.
  GiveShapes({{Record(1, 21, mth::Matrix44().SetIdentity(), 4)}});
  // GiveShapes marked the table as version 9. Lowering it makes the bone field an index, and this
  // has to happen before a shape is chosen.
  table->GetShapeTable()->version = 7;
  // The two tables share their resources, so uses are counted until the copy is destroyed. The
  // service is a local and is taken out again before the function returns.
  CountedUses uses;
  loa::SetInterface(&uses);
  GameObject* other = MakeObject({0.0f, 8.0f, 0.0f});
  auto* otherSkeleton = new SklModifier;
  otherSkeleton->owner = other;
  ASSERT_TRUE(other->InsertModifier(otherSkeleton));
  // The ids differ from the first skeleton's while the indices are the same, so index 1 gives
  // 0x200 on one and 0x600 on the other.
  const u32 ids[2] = {0x500, 0x600};
  const s32 fathers[2] = {-1, 0};
  mth::Matrix44 local[2] = {TblTurned(0.0f, {0.0f, 0.0f, 0.0f}), TblTurned(0.0f, {0.0f, 1.0f, 0.0f})};
  auto* data = new SkeletonData;
  ASSERT_TRUE(data->Build(2, ids, fathers, local));
  otherSkeleton->SetSkeletonData(data);
  auto* copy = static_cast<TblObjectTable*>(table->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(other->InsertModifier(copy));
  EXPECT_EQ(copy->GetShapeTable(), table->GetShapeTable()) << "the copy shares the shape table";

  table->Reinit();
  table->SetLinkSet(1);
  copy->Reinit();
  copy->SetLinkSet(1);
  ASSERT_NE(table->FindLinkedObject(0x200, 4), nullptr);
  ASSERT_NE(copy->FindLinkedObject(0x600, 4), nullptr) << "the second table reads its own skeleton's ids";
  // A table given another skeleton resolves the bones again.
  table->SetSkeleton(otherSkeleton);
  // The same shape is chosen again. Its object must now hang on the new skeleton's bone 0x600,
  // with nothing left on 0x200.
  table->SetLinkSet(1);
  EXPECT_NE(table->FindLinkedObject(0x600, 4), nullptr);
  EXPECT_EQ(table->FindLinkedObject(0x200, 4), nullptr);
  // The other skeleton is destroyed below, so the table must stop referring to it first.
  table->SetSkeleton(skeleton);

  other->RemoveModifier(copy);
  copy->Destroy(1);
  other->RemoveModifier(otherSkeleton);
  otherSkeleton->Destroy(1);
  loa::SetInterface(nullptr);
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, ALinkedCopyTheWorldRemovesUnlinksItsTablesExternalObjects) {
  WorldManager& manager = WorldManager::Get();
  GiveShapes({{Record(0x100, 20, mth::Matrix44().SetIdentity())}});
  table->Reinit();
  table->SetLinkSet(1);
  GameObject* copy = MakeObject();
  GameObject* kept = MakeObject();
  for (GameObject* o : {copy, kept}) ASSERT_TRUE(manager.ActivateObject(o));
  // This flag marks the object for RemoveFlaggedObjects. The second outside object does not get
  // it, so its link can only end through the table.
  copy->statusFlags |= GameObject::kStDuplicate;
  table->CreateLink(0x100, copy);
  table->CreateLink(0x200, kept);
  // One created object and two outside ones.
  ASSERT_EQ(table->LinkCount(), 3u);
  manager.RemoveFlaggedObjects();
  EXPECT_FALSE(manager.IsObjectValid(copy));
  m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), copy));  // released by the removal
  EXPECT_EQ(table->LinkCount(), 1u) << "only the created object's link stays";
  EXPECT_EQ(table->CountShapeObjects(), 1u);
  EXPECT_EQ(kept->attachment, nullptr);
  EXPECT_EQ(kept->statusFlags & TblObjectTable::kStLinked, 0u);
  EXPECT_TRUE(manager.IsObjectValid(kept)) << "an external object stays in the world";
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, PhysicsPositionSyncsEveryPhysicsModifierOfTheLinkedObjects) {
  // Static, so that the lambda can use it without a capture. It therefore keeps its contents
  // between runs and is cleared first.
  static std::vector<Modifier*> seen;
  seen.clear();
  TblObjectTable::SetPhysicsSync([](Modifier* physics) { seen.push_back(physics); });
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  auto* first = Attach(a, new PhyModifierBase);
  auto* second = Attach(a, new PhyModifierBase);
  Attach(b, new PhyModifierBase);  // not linked
  table->Reinit();
  table->CreateLink(0x100, a);
  table->UpdatePhysicsPosition();
  // Both modifiers of the linked object are visited in the order they were attached, and the one
  // on b is absent because b has no link.
  EXPECT_EQ(seen, (std::vector<Modifier*>{first, second}));
  TblObjectTable::SetPhysicsSync(nullptr);
  table->ClearLinks();
}

TEST_F(ObjectTableFixture, ScriptLibraryActsOnTheCallingTable) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = TblLibraryFunctions(&count);
  ASSERT_EQ(count, 15u);
  ASSERT_EQ(1, ScriptRegistry::Create());
  table->RegisterScriptLibrary();
  for (u32 i = 0; i < count; ++i) {
    // The low half of an id names the library and the high half the function, so function 1 is
    // 0x00010007 and function 20 is 0x00140007. The numbers have gaps: there is a 20 among only 15
    // functions.
    EXPECT_EQ(functions[i].id & 0xFFFFu, 7u);
    ASSERT_NE(ScriptRegistry::Find(functions[i].id), nullptr);
  }
  EXPECT_STREQ(ScriptRegistry::Find((1u << 16) | 7)->name, "TBL_SetShape");
  EXPECT_STREQ(ScriptRegistry::Find((20u << 16) | 7)->name, "TBL_DuplicateShapeObj");
  // The calls below go straight to the C++ functions and need no registry.
  ScriptRegistry::Destroy();

  mth::Matrix44 identity;
  identity.SetIdentity();
  // Two records share bone 0x200 and two share prototype 20, so only the words 1, 2 and 3 tell the
  // links apart.
  GiveShapes({{Record(0x100, 20, identity, 1), Record(0x200, 21, identity, 2), Record(0x200, 20, identity, 3)},
              {Record(0x100, 21, identity)}});
  table->Reinit();
  GameObject* outside = MakeObject();
  // Made before any shape is set, so the id must stay valid while shapes come and go. The object
  // does not count among the three shape objects.
  const s64 external = TBL_LinkCreate(table, 0x100, outside);
  // The script's numbering starts at 0 with -1 for none, one below SetLinkSet: shape 0 here is
  // SetLinkSet(1).
  TBL_SetShape(table, 0);
  EXPECT_EQ(TBL_CurrentShapeGet(table), 0);
  EXPECT_EQ(TBL_NumShapesGet(table), 2);
  EXPECT_EQ(TBL_NumShapeObjsGet(table), 3);
  // A capacity below the count: exactly that many written, the rest of the capacity zeroed.
  u32 array[4] = {1, 1, 1, 1};
  EXPECT_EQ(TBL_ShapeObjsGet(table, array, 2), 2);
  EXPECT_NE(array[0], 0u);
  EXPECT_NE(array[1], 0u);
  EXPECT_EQ(array[2], 1u) << "nothing past the capacity";
  // For a script, the array's extent bounds the capacity too.
  {
    u32 held[4] = {1, 1, 1, 1};
    void* address = held;
    // In bytes, so the array has room for two 32-bit references. The capacity of 4 is cut down to
    // 8 / 4 = 2 although three objects exist.
    const u32 extent = 8;
    const ScriptArgumentExtents::Scope scope(&address, &extent, 1);
    EXPECT_EQ(TBL_ShapeObjsGet(table, held, 4), 2);
    EXPECT_EQ(held[2], 1u) << "nothing past the script's array";
  }
  // The references come in the order of the records, so the second one is the object on bone 0x200
  // with word 2.
  EXPECT_EQ(TBL_ObjGetById(table, 0x200, 2), Keel::FromRef32(array[1]));
  EXPECT_EQ(TBL_ObjGetById(table, 0x200, 9), nullptr);

  // Offsets by link id; an id without a link changes and reads nothing.
  const mth::Matrix44 moved = TblTurned(0.7f, {0.0f, 0.0f, 2.0f});
  TBL_LinkOffsetSet(table, external, &moved);
  // Starts as the identity, so finding the moved matrix in it proves that the call wrote it.
  mth::Matrix44 read = identity;
  TBL_LinkOffsetGet(table, external, &read);
  ExpectTableNear(read, moved);
  // The new offset is applied here; the object's world matrix is compared only after this call.
  TBL_UpdateLinksPosition(table);
  mth::Matrix44 expected;
  expected.Compose(moved, BoneGlobal(0));
  ExpectTableNear(WorldOf(outside), expected);
  mth::Matrix44 untouched = identity;
  TBL_LinkOffsetSet(table, 77, &moved);
  TBL_LinkOffsetGet(table, 77, &untouched);
  ExpectTableNear(untouched, identity);
  EXPECT_EQ(TBL_DuplicateShapeObj(table, 0x300, 0, &untouched), nullptr);
  EXPECT_EQ(TBL_LinkExists(table, external), 1);
  EXPECT_EQ(TBL_LinkExists(table, 77), 0);

  // A duplicate of a shape object, placed relative to the bone's reference pose.
  GameObject* source = TBL_ObjGetById(table, 0x200, 2);
  // Set on the source so that the test can see the copy take the flag over.
  source->statusFlags |= GameObject::kStRenderPaused0;
  mth::Matrix44 reference = identity;
  GameObject* copy = TBL_DuplicateShapeObj(table, 0x200, 2, &reference);
  ASSERT_NE(copy, nullptr);
  // The call writes its last argument: the reference pose of bone index 1, relative to the owner.
  ExpectTableNear(reference, skeleton->GetSkeletonData()->GetOwnerBindPose()[1]);
  mth::Matrix44 inverse;
  inverse.Invert4x4(reference);
  // The copy stands at the source's world matrix with the bone's reference pose taken off first,
  // so geometry modelled around that pose lands where the source is.
  expected.Compose(inverse, WorldOf(source));
  ExpectTableNear(WorldOf(copy), expected);
  EXPECT_NE(copy->statusFlags & GameObject::kStRenderPaused0, 0u);
  EXPECT_EQ(TBL_NumShapeObjsGet(table), 3) << "the duplicate is not linked";
  // The copy has no link, so changing the shape would not remove it and the test has to do so.
  copy->RemoveFromWorld(false, false);

  // -1: no current shape, the script's link stays.
  TBL_SetShape(table, -1);
  EXPECT_EQ(TBL_CurrentShapeGet(table), -1);
  EXPECT_EQ(TBL_NumShapeObjsGet(table), 0);
  EXPECT_EQ(TBL_LinkExists(table, external), 1);
  TBL_LinkDestroy(table, external);
  EXPECT_EQ(TBL_LinkExists(table, external), 0);
  // Not a table: nothing happens.
  EXPECT_EQ(TBL_CurrentShapeGet(skeleton), -1);
  EXPECT_EQ(TBL_LinkCreate(skeleton, 0x100, outside), -1);
}

}  // namespace
