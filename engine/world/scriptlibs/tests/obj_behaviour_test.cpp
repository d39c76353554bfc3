// What the OBJ_ and LST_ functions do to objects, lists and modifiers, and the bounds they
// refuse to cross.
#include <cmath>

#include "engine/script/scriptadapter.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypes.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/scriptlibs/tests/obj_fixture.h"
#include "keel/memory/ref32.h"

namespace objlibtest {
namespace {

constexpr f32 kPi = 3.14159265f;

using ObjLibBehaviour = ObjLibTest;

// The angle between the object's X axis and the world X axis.
f32 HeadingOf(GameObject* o) {
  // Row 0 of the rotation is the object's X axis in world space, and only its x and y count. After
  // a quarter turn about Z the row is (0, 1, 0) and the heading is pi / 2.
  const mth::Vector3 x = o->GetWorldTransform()->rotation.GetRow(0);
  return std::atan2(x.y, x.x);
}

// The matrices are compared byte by byte, without tolerance, so even a transform rebuilt with tiny
// rounding differences counts as changed.
bool SameTransform(const ObjectTransform& a, const ObjectTransform& b) {
  return std::memcmp(&a.world, &b.world, sizeof(a.world)) == 0 &&
         std::memcmp(&a.rotation, &b.rotation, sizeof(a.rotation)) == 0 && a.position == b.position &&
         a.flags == b.flags;
}

TEST_F(ObjLibBehaviour, CallsThatChangeNothing) {
  GameObject* o = Make({1, 2, 3});
  // The object starts out rotated, so a call that rebuilt or reset its rotation would show in the
  // comparison.
  OBJ_RotateLocal(o, 0.3f, 0.0f, -0.2f);
  const ObjectTransform before = *o->GetWorldTransform();
  const u32 status = o->statusFlags;

  OBJ_ScaleSet(o, 1, 1, 1);
  // A scale of zero is refused rather than applied.
  OBJ_ScaleSet(o, 0, 0, 0);
  OBJ_RotateLocal(o, 0, 0, 0);
  OBJ_RotateGlobal(o, 0, 0, 0);
  const mth::Vector3 along = {1, 1, 0}, against = {-2, -2, 0}, none = {0, 0, 0};
  OBJ_Rotate_FromTo(o, &along, &against);  // opposite directions: no cross product
  OBJ_Rotate_FromTo(o, &along, &none);
  // Only pauses 0 and 1 exist; a wrong index must leave the status flags alone.
  OBJ_SetWorldPause(o, 2, 1);
  OBJ_SetWorldPause(o, -1, 1);
  // A valid target at another position, so that the axis kind is the only reason for the calls
  // below to do nothing.
  GameObject* target = Make({5, 5, 5});
  OBJ_OrientTo(o, target, 3, 0, &along);  // no such axis kind
  OBJ_OrientTo(o, target, -1, 0, &along);
  EXPECT_TRUE(SameTransform(before, *o->GetWorldTransform()));
  EXPECT_EQ(status, o->statusFlags);
}

TEST_F(ObjLibBehaviour, ScaleSetOnAScaledObjectRemovesTheScale) {
  GameObject* o = Make();
  OBJ_ZoomSet(o, 2.0f);
  ASSERT_TRUE(o->GetWorldTransform()->IsScaled());
  EXPECT_NEAR(2.0f, o->GetWorldTransform()->world.m[1][1], 1e-6f);
  // The same call that does nothing on an unscaled object takes the scale away here, both the
  // scaled state and the factor in the matrix.
  OBJ_ScaleSet(o, 1, 1, 1);
  EXPECT_FALSE(o->GetWorldTransform()->IsScaled());
  EXPECT_NEAR(1.0f, o->GetWorldTransform()->world.m[1][1], 1e-6f);
}

TEST_F(ObjLibBehaviour, FromToBlendTurnsByItsPartOfTheAcuteAngleAndFullyNearOne) {
  // The directions are 120 degrees apart, so the acute angle between their lines is 180 - 120 =
  // 60. A blend of 0.5 turns by half of that, 30 degrees, while 0.99 and 1.0 turn by the full 120.
  struct Case {
    f32 blend, degrees;
  } cases[] = {{0.5f, 30.0f}, {0.99f, 120.0f}, {1.0f, 120.0f}, {0.0f, 0.0f}};
  const mth::Vector3 from = {1, 0, 0};
  const mth::Vector3 to = {std::cos(2 * kPi / 3), std::sin(2 * kPi / 3), 0};
  for (const Case& c : cases) {
    // A new object for each case, because turns add up.
    GameObject* o = Make();
    OBJ_Rotate_FromToBlend(o, &from, &to, c.blend);
    EXPECT_NEAR(c.degrees * kPi / 180.0f, HeadingOf(o), 1e-4f) << c.blend;
  }
}

// The local heading of a child: the angle of its father-relative X axis.
f32 LocalHeadingOf(GameObject* o) {
  // Reads the transform relative to the father, so the object must have a father link.
  const mth::Matrix44& r = o->link->local->rotation;
  return std::atan2(r.m[0][1], r.m[0][0]);
}

TEST_F(ObjLibBehaviour, RotationsOfAChildTurnItsFatherRelativeTransform) {
  GameObject* father = Make({10, 0, 0});
  // With the father turned a quarter, a child that keeps world heading 0 has the local heading -pi
  // / 2. Its local position (1, 0, 0) lies along world Y and ends up at (10, 1, 0).
  OBJ_RotateGlobalZ(father, kPi / 2);
  GameObject* child = MakeChild(father, {1, 0, 0});  // keeps its world heading 0
  ASSERT_NEAR(-kPi / 2, LocalHeadingOf(child), 1e-5f);
  // Father and child share the Z axis, so the same 0.25 appears in the local and in the world
  // heading. The position does not move.
  OBJ_RotateLocalZ(child, 0.25f);
  EXPECT_NEAR(-kPi / 2 + 0.25f, LocalHeadingOf(child), 1e-5f);
  EXPECT_NEAR(0.25f, HeadingOf(child), 1e-5f);
  EXPECT_TRUE(NearVector({10, 1, 0}, child->GetWorldTransform()->position));
  // The world-space turn is written back into the father-relative transform too and undoes the
  // local one.
  OBJ_RotateGlobalZ(child, -0.25f);
  EXPECT_NEAR(-kPi / 2, LocalHeadingOf(child), 1e-5f);
  EXPECT_NEAR(0.0f, HeadingOf(child), 1e-5f);
  // Turning the father carries the child's turn along.
  OBJ_RotateGlobalZ(father, 0.5f);
  // The child's own heading was back at 0, so all of the 0.5 comes from the father.
  EXPECT_NEAR(0.5f, HeadingOf(child), 1e-5f);
}

// Tells ObjAngleFactor what to answer. It is a global because the factor function is installed as
// a plain function pointer and cannot carry state.
bool g_ObjFactorActive = false;
bool ObjAngleFactor(f32* factor) {
  *factor = 2.0f;
  return g_ObjFactorActive;
}

TEST_F(ObjLibBehaviour, AnglesFollowTheRotationAngleFactorOnlyWhileItIsActive) {
  // The world code asks this function for a factor when it turns an object, so it is installed
  // before the first rotation.
  world::GetSeams().rotationAngleFactor = &ObjAngleFactor;
  struct Case {
    bool active;
    f32 expected;
  } cases[] = {{false, 0.3f}, {true, 0.6f}};
  // Active, the angle is 0.3 * 2 = 0.6; inactive, it stays 0.3. Both the local and the global
  // calls have to follow.
  for (const Case& c : cases) {
    g_ObjFactorActive = c.active;
    GameObject* local = Make();
    GameObject* global = Make();
    OBJ_RotateLocalZ(local, 0.3f);
    OBJ_RotateGlobal(global, 0, 0, 0.3f);
    EXPECT_NEAR(c.expected, HeadingOf(local), 1e-5f);
    EXPECT_NEAR(c.expected, HeadingOf(global), 1e-5f);
  }
}

TEST_F(ObjLibBehaviour, LocalAndGlobalTurnsTakeTheirOwnAxes) {
  // Pitched up a quarter turn about X, then a turn about its own Y differs from one about
  // the world's Y.
  GameObject* local = Make();
  GameObject* global = Make();
  // After this the objects' own Y axis points along world Z.
  for (GameObject* o : {local, global}) OBJ_RotateGlobalX(o, kPi / 2);
  // Turning about its own Y is a turn about world Z here, which takes the X axis from (1, 0, 0) to
  // (0, 1, 0). The global turn takes it to (0, 0, -1).
  OBJ_RotateLocalY(local, kPi / 2);
  OBJ_RotateGlobalY(global, kPi / 2);
  mth::Vector3 x;
  OBJ_HorizonGet(local, &x);
  EXPECT_TRUE(NearVector({0, 1, 0}, x)) << x.x << " " << x.y << " " << x.z;
  OBJ_HorizonGet(global, &x);
  EXPECT_TRUE(NearVector({0, 0, -1}, x)) << x.x << " " << x.y << " " << x.z;
}

TEST_F(ObjLibBehaviour, CategoryListsFollowTheListBits) {
  GameObject* o = Make();
  GameObject* other = Make();
  // Bit n of the value puts the object in list n. other joins list 0 first, so o comes second
  // there, at index 1.
  OBJ_ListSet(other, 0x0001);
  // 0x0005 has bits 0 and 2 set, so the object is in lists 0 and 2.
  OBJ_ListSet(o, 0x0005);
  EXPECT_EQ(1, LST_ObjectSearch(o, 0, o));
  EXPECT_EQ(0, LST_ObjectSearch(o, 2, o));
  // The new value replaces the old one: the object leaves list 0, where the search now answers -1,
  // and stays in list 2.
  OBJ_ListSet(o, 0x0004);
  EXPECT_EQ(0x4, OBJ_ListGet(o));
  EXPECT_EQ(-1, LST_ObjectSearch(o, 0, o));
  EXPECT_EQ(0, LST_ObjectSearch(o, 2, o));
  EXPECT_EQ(1, LST_ObjectNbGet(o, 0));
  EXPECT_EQ(other, LST_ObjectGet(o, 0, 0));
  // Lists outside 0 to 15 and entries outside the list.
  struct Case {
    // The first two cases have a bad list number. The others name a valid list, but an index that
    // is negative or past its entries; list 0 holds only other by now.
    s64 list, index;
  } outside[] = {{-1, 0}, {16, 0}, {0, 1}, {0, -1}, {2, 5}};
  for (const Case& c : outside) {
    EXPECT_EQ(nullptr, LST_ObjectGet(o, c.list, c.index)) << c.list << " " << c.index;
    if (c.list < 0 || c.list > 15) {
      EXPECT_EQ(0, LST_ObjectNbGet(o, c.list));
      EXPECT_EQ(-1, LST_ObjectSearch(o, c.list, o));
    }
  }
}

TEST_F(ObjLibBehaviour, RefusedReadsAnswerNothing) {
  GameObject* o = Make({4, 5, 6});
  // 7 is the last valid sector slot; 8 is refused below along with -1.
  o->sectors[7] = 33;
  EXPECT_EQ(33, OBJ_SectoGet(o, 7));
  for (s64 i : {-1, 8, 1000}) EXPECT_EQ(0, OBJ_SectoGet(o, i)) << i;
  // Starts at nines so that the zeros prove the output is written even without a father.
  mth::Vector3 v = {9, 9, 9};
  OBJ_local_PosGet(o, &v);  // no father link
  EXPECT_EQ((mth::Vector3{0, 0, 0}), v);
  EXPECT_EQ(nullptr, OBJ_HieGetFather(o));
  EXPECT_EQ(0, OBJ_BVView3Dto2DRect(o, 7, &v, &v));
}

TEST_F(ObjLibBehaviour, PausesRanksAndCustomBits) {
  GameObject* o = Make();
  OBJ_SetWorldPause(o, 0, 1);
  OBJ_SetWorldPause(o, 1, 1);
  // Pause 0 is bit 0x100000 and pause 1 is bit 0x200000. Each is switched separately, so clearing
  // pause 0 leaves 0x200000.
  EXPECT_EQ(0x300000u, o->statusFlags & 0x300000u);
  OBJ_SetWorldPause(o, 0, 0);
  EXPECT_EQ(0x200000u, o->statusFlags & 0x300000u);

  WorldManager& manager = WorldManager::Get();
  // The object must be in an apply list before its rank changes, so that the change has to move it
  // to the list of the new rank.
  manager.AddToApplyList(o);
  // 0x105 becomes rank 5, and the object is then found in list 5.
  OBJ_ApplyRankSet(o, 0x105);  // the low byte
  EXPECT_EQ(5, OBJ_ApplyRankGet(o));
  EXPECT_EQ(1u, manager.applyLists[5].Count());
  EXPECT_EQ(0u, manager.applyLists[32].Count());
  OBJ_RenderRankSet(o, 7);  // not in an update list: it joins none
  EXPECT_EQ(7, OBJ_RenderRankGet(o));
  EXPECT_EQ(0u, manager.updateLists[7].Count());

  o->customBits = 0x0F;
  // The second argument sets bits and the third clears them: 0x0F with 0x30 is 0x3F, and without
  // 0x3 it is 0x3C.
  OBJ_CustomBitsSet(o, 0x30, 0x3);
  EXPECT_EQ(0x3C, OBJ_CustomBitsGet(o));
  // Flips the given bits: 0x3C with 0x11 flipped is 0x2D, as bit 0x01 comes on and bit 0x10 goes
  // off.
  OBJ_CustomBitsNot(o, 0x11);
  EXPECT_EQ(0x2D, OBJ_CustomBitsGet(o));
  EXPECT_EQ(1, OBJ_CustomBitsTest(o, 0x20));
  EXPECT_EQ(0, OBJ_CustomBitsTest(o, 0x10));
}

TEST_F(ObjLibBehaviour, ModifiersByRankCreatedAndCounted) {
  // Creating a modifier by type number needs the type table, so it is built first and destroyed at
  // the end of the test.
  EngineTypeTable::Build();
  GameObject* o = Make();
  auto* first = new CopyableModifier(3);
  auto* last = new CopyableModifier(40);
  ASSERT_TRUE(o->InsertModifier(first));
  ASSERT_TRUE(o->InsertModifier(last));
  EXPECT_EQ(2, OBJ_MdfCountGet(o));
  EXPECT_EQ(first, OBJ_MdfByRankGet(o, 0));
  // With two modifiers the valid ranks are 0 and 1; 2 is the first one past the end.
  for (s64 i : {2, 3, -1}) EXPECT_EQ(nullptr, OBJ_MdfByRankGet(o, i)) << i;

  Modifier* created = OBJ_MdfCreate(o, 0x10000 | CobModifier::kType);  // the low 16 bits name the type
  // Asserted because the lines below read through the pointer.
  ASSERT_NE(nullptr, created);
  EXPECT_TRUE(created->IsType(CobModifier::kType));
  EXPECT_EQ(Modifier::kRunTime, created->flags & Modifier::kRunTime);
  EXPECT_EQ(3, OBJ_MdfCountGet(o));
  const s32 at = o->GetModifierIndex(created, nullptr);
  EXPECT_EQ(o, created->OwnerObject());
  // The first modifier found by type is the created one, so both ways of looking it up agree on
  // its place.
  EXPECT_EQ(o->FindModifierIndex(CobModifier::kType, -1), at);
  EXPECT_EQ(1, OBJ_MdfCountGetByType(o, CobModifier::kType));
  // A refused type answers null and leaves the modifier count at 3.
  EXPECT_EQ(nullptr, OBJ_MdfCreate(o, 0xFFFF));  // no such type
  EXPECT_EQ(3, OBJ_MdfCountGet(o));
  EngineTypeTable::Destroy();
}

TEST_F(ObjLibBehaviour, SkeletonMergeMarksTheCopiesAndRefusesWithoutThem) {
  GameObject* o = Make();
  auto* own = new SklModifierBase;
  ASSERT_TRUE(o->InsertModifier(own));
  own->owner = o;

  // The skeleton and the modifier that plays on it (its rank is written by the merge).
  struct CopyableSkeleton : SklModifierBase {
    // The merge inserts copies, never the sources, which live on this test's stack. Each copy is
    // allocated with new, and its Destroy deletes it when bit 0 of the flag is set.
    Modifier* Duplicate(void* owner, u32, Modifier*) override {
      auto* copy = new CopyableSkeleton;
      CopyBaseTo(copy, owner);
      return copy;
    }
    void Destroy(u32 flag) override {
      // The base class does its part first; after the delete no member may be touched.
      Modifier::Destroy(flag);
      if (flag & 1) delete this;
    }
  };
  struct CopyablePlayer : SkeletonUserModifier {
    CopyablePlayer() { typeIndex = 14; }
    Modifier* Duplicate(void* owner, u32, Modifier*) override {
      // Plays the part of a modifier that cannot be copied, which lets the test reach the failure
      // path of the merge.
      if (refuse) return nullptr;
      auto* copy = new CopyablePlayer;
      CopyBaseTo(copy, owner);
      return copy;
    }
    void Destroy(u32 flag) override {
      Modifier::Destroy(flag);
      if (flag & 1) delete this;
    }
    bool refuse = false;
  };
  CopyableSkeleton skeleton;
  CopyablePlayer second;
  second.refuse = true;
  // The skeleton could be copied but the second modifier could not. The merge then fails as a
  // whole: no lone skeleton copy stays on the object, and its own skeleton remains active.
  EXPECT_EQ(0, OBJ_SklMerge(o, &skeleton, &second));
  EXPECT_EQ(1, OBJ_MdfCountGet(o));
  EXPECT_EQ(Modifier::kActiveApply, own->flags & Modifier::kActiveApply);  // untouched

  second.refuse = false;
  EXPECT_EQ(1, OBJ_SklMerge(o, &skeleton, &second));
  ASSERT_EQ(3, OBJ_MdfCountGet(o));
  // After a successful merge the object's own skeleton neither applies nor renders, while the
  // merged copies follow it at ranks 1 and 2.
  EXPECT_EQ(0u, own->flags & (Modifier::kActiveApply | Modifier::kActiveRender));
  auto* skeletonCopy = static_cast<SklModifierBase*>(o->ModifierAt(1));
  auto* secondCopy = dynamic_cast<SkeletonUserModifier*>(o->ModifierAt(2));
  ASSERT_NE(secondCopy, nullptr);
  // All three bits of the mask, 0x02, 0x08 and 0x10, have to be set, not just one of them.
  EXPECT_EQ(0x1Au, skeletonCopy->flags & 0x1Au);
  EXPECT_EQ(Modifier::kMerged, secondCopy->flags & Modifier::kMerged);
  EXPECT_EQ(1u, secondCopy->skeletonIndex);  // one skeleton before the merged one
  // Removes both merged copies and leaves only the object's own skeleton.
  OBJ_MdfMergeReset(o);
  EXPECT_EQ(1, OBJ_MdfCountGet(o));
}

TEST_F(ObjLibBehaviour, ActMergeInsertsAMergedCopy) {
  GameObject* o = Make();
  // A local object: the merge must insert a copy, because the source goes away with the test.
  CopyableModifier source(13);
  EXPECT_EQ(1, OBJ_ActMerge(o, &source));
  ASSERT_EQ(1, OBJ_MdfCountGet(o));
  EXPECT_EQ(Modifier::kMerged, o->ModifierAt(0)->flags & Modifier::kMerged);
  source.refuse = true;
  // A source that gives no copy and a null source both answer 0, and the modifier count stays at
  // 1.
  EXPECT_EQ(0, OBJ_ActMerge(o, &source));
  EXPECT_EQ(0, OBJ_ActMerge(o, nullptr));
  EXPECT_EQ(1, OBJ_MdfCountGet(o));
}

TEST_F(ObjLibBehaviour, DuplicateIdKeysTheCopyDynamicallyWithTheSourcePauseBits) {
  GameObject* source = Make({1, 2, 3}, 0x00200011);
  // Set on the source first, so that the copy can be checked for the same bits.
  source->statusFlags |= 0x30C000;
  GameObject* copy = Track(OBJ_DuplicateID(source, 0x7F123456));
  ASSERT_NE(nullptr, copy);
  // The low 24 bits of the given id are kept and the top byte becomes 0x02, so 0x7F123456 turns
  // into 0x02123456.
  EXPECT_EQ(0x02123456u, copy->key);
  EXPECT_EQ(0x30C000u, copy->statusFlags & 0x30C000u);
  EXPECT_EQ(1, OBJ_IsDuplicated(copy));
  // The lookup takes the id without its top byte, while OBJ_IsLoaded below wants the full key.
  EXPECT_EQ(copy, OBJ_DynIDGet(source, 0x123456));
  EXPECT_EQ(source, OBJ_OriginalObjGet(copy));
  EXPECT_EQ(nullptr, OBJ_OriginalObjGet(source));  // source key 0
  EXPECT_EQ(1, OBJ_IsLoaded(source, 0x02123456));
  EXPECT_EQ(0, OBJ_IsLoaded(source, 0x02999999));

  const mth::Vector3 p = {7, 8, 9};
  GameObject* placed = Track(OBJ_DuplicatePosSet(source, &p));
  ASSERT_NE(nullptr, placed);
  EXPECT_TRUE(NearVector(p, placed->GetWorldTransform()->position));
  // This way of duplicating takes no id, so the copy's key is 0.
  EXPECT_EQ(0u, placed->key);
}

TEST_F(ObjLibBehaviour, WorldAssignTakesOnlyALoadedWorld) {
  World loaded;
  loaded.key = 0x00A00001;
  WorldManager& manager = WorldManager::Get();
  manager.worlds.Append(&loaded);
  GameObject* o = Make();
  o->world = m_World;
  // No loaded world has this key, so the object keeps the world it had.
  OBJ_WorldAssign(o, 0x00A00077);
  EXPECT_EQ(m_World, o->world);
  OBJ_WorldAssign(o, 0x00A00001);
  EXPECT_EQ(&loaded, o->world);
  EXPECT_EQ(0x00A00001u, OBJ_GetWorldKey(o));
  // Also drops the object's pointer to loaded, which is local to this test. An object without a
  // world answers key 0.
  o->world = nullptr;
  EXPECT_EQ(0u, OBJ_GetWorldKey(o));
  // The list holds a pointer to the local world, so it is emptied before the test returns.
  manager.worlds.Free();
}

TEST_F(ObjLibBehaviour, ArrayFilterKeepsThePassingEntriesAndEmptiesTheDefaultFilter) {
  WorldManager& manager = WorldManager::Get();
  GameObject* a = Make();
  GameObject* b = Make();
  GameObject* c = Make();
  a->customBits = 0x4;
  c->customBits = 0x6;
  // Only a and c have bit 0x4. The null entry and both entries of b drop out, and a and c move to
  // the front in their old order.
  u32 objects[5] = {Keel::ToRef32(a), Keel::ToRef32(b), 0, Keel::ToRef32(c), Keel::ToRef32(b)};
  manager.AddFilterCondition(0x50000, 0x4, 0, 0, 0, nullptr);  // custom bit 0x4 set
  EXPECT_EQ(2, OBJ_ArrayFilter(a, objects, 5));
  EXPECT_EQ(Keel::ToRef32(a), objects[0]);
  EXPECT_EQ(Keel::ToRef32(c), objects[1]);
  // The filter is used up by the call, so a script has to add its conditions again before the next
  // one.
  for (u32 count : manager.defaultFilter.counts) EXPECT_EQ(0u, count);
  EXPECT_EQ(0, OBJ_ArrayFilter(a, objects, 0));
}

TEST_F(ObjLibBehaviour, PosSetCutCopiesTheNewTransformIntoTheOldBlock) {
  GameObject* o = Make({1, 1, 1});
  // The object must keep an old transform, or there is no block for the cut to copy into.
  o->SetKeepOldTransform(true);
  ASSERT_NE(nullptr, o->GetOldTransform());
  auto* body = new DynModifierBase;
  ASSERT_TRUE(o->InsertModifier(body));
  body->owner = o;
  const mth::Vector3 p = {20, -3, 4};
  // After the cut the old and the new transform are byte for byte the same, so the jump does not
  // look like movement. The physics body is marked with the cut state as well.
  OBJ_PosSetCut(o, &p);
  EXPECT_EQ(p, o->GetWorldTransform()->position);
  EXPECT_TRUE(SameTransform(*o->GetWorldTransform(), *o->GetOldTransform()));
  EXPECT_EQ(DynModifierBase::kStateCut, body->state & DynModifierBase::kStateCut);
  mth::Vector3 old;
  OBJ_OldPosGet(o, &old);
  EXPECT_EQ(p, old);
}

TEST_F(ObjLibBehaviour, LocalPositionsAndVectorsRoundTrip) {
  GameObject* ref = Make({5, 0, 0});
  OBJ_RotateGlobalZ(ref, kPi / 2);
  OBJ_ZoomSet(ref, 3.0f);  // the scale is not part of the frame
  GameObject* o = Make();
  const mth::Vector3 local = {1, 2, 3};
  OBJ_LocalPosSet(o, ref, &local);
  // A quarter turn about Z takes (1, 2, 3) to (-2, 1, 3), and adding the position (5, 0, 0) gives
  // (3, 1, 3). The zoom of 3 has no part in it.
  EXPECT_TRUE(NearVector({3, 1, 3}, o->GetWorldTransform()->position));
  mth::Vector3 back;
  OBJ_LocalPosGet(o, ref, &back);
  EXPECT_TRUE(NearVector(local, back));

  mth::Vector3 global, again;
  OBJ_VecLocalToGlobal(ref, &local, &global);
  // A vector takes the turn and the scale but not the position: (-2, 1, 3) times 3.
  EXPECT_TRUE(NearVector({-6, 3, 9}, global));
  OBJ_VecLocalToGlobalNoScale(ref, &local, &global);
  // Both directions leave the scale out, so the round trip gives the start vector again.
  OBJ_VecGlobalToLocalNoScale(ref, &global, &again);
  EXPECT_TRUE(NearVector(local, again));
  GameObject* at = Make({1, 1, 0});
  // The offsets are 2 and 3, so the distance is the root of 13 and the squared one 13. The
  // horizontal distance ignores the height of 100 and gives the same 13.
  EXPECT_NEAR(std::sqrt(2.0f * 2.0f + 3.0f * 3.0f), OBJ_Dist(at, Make({3, 4, 0})), 1e-4f);
  EXPECT_NEAR(13.0f, OBJ_SqrDist(at, Make({3, 4, 0})), 1e-4f);
  EXPECT_NEAR(13.0f, OBJ_SqrHorzDist(at, Make({3, 4, 100})), 1e-4f);
}

TEST_F(ObjLibBehaviour, ScaleAlongAWorldAxisReplacesThePreviousScale) {
  GameObject* o = Make({2, 0, 0});
  OBJ_RotateGlobalZ(o, kPi / 2);
  // This scale must be gone after the next call, or the results below would be five times as
  // large.
  OBJ_ZoomSet(o, 5.0f);
  const mth::Vector3 worldX = {1, 0, 0};
  OBJ_ScaleGlobalSet(o, &worldX, 2.0f);
  mth::Vector3 v = {1, 0, 0}, out;
  // The object's X axis lies along world Y: unscaled.
  OBJ_VecLocalToGlobal(o, &v, &out);
  EXPECT_TRUE(NearVector({0, 1, 0}, out)) << out.x << " " << out.y << " " << out.z;
  v = {0, 1, 0};  // along world -X: doubled
  OBJ_VecLocalToGlobal(o, &v, &out);
  // The object's Y axis points along world -X after the quarter turn, so (0, 1, 0) becomes (-1, 0,
  // 0) and is doubled.
  EXPECT_TRUE(NearVector({-2, 0, 0}, out)) << out.x << " " << out.y << " " << out.z;
  EXPECT_TRUE(NearVector({2, 0, 0}, o->GetWorldTransform()->position));
  // A factor of 1 leaves the object with no scale at all; the earlier zoom of 5 does not come
  // back.
  OBJ_ScaleGlobalSet(o, &worldX, 1.0f);
  EXPECT_FALSE(o->GetWorldTransform()->IsScaled());
}

TEST_F(ObjLibBehaviour, HierarchyFromScripts) {
  GameObject* father = Make({1, 0, 0});
  GameObject* child = Make({3, 0, 0});
  OBJ_HieSetFather(child, father);
  EXPECT_EQ(father, OBJ_HieGetFather(child));
  // The father was set while running, so there is no initial father to report.
  EXPECT_EQ(nullptr, OBJ_HieGetFatherInit(child));
  GameObject* hidden = MakeChild(father, {0, 1, 0});
  // A child with this status bit is left out of the result, so the father reports one child and
  // not two.
  hidden->statusFlags |= 0x20000000;
  u32 children[4] = {};
  EXPECT_EQ(1, OBJ_ChildrenGet(father, children, 4));
  EXPECT_EQ(Keel::ToRef32(child), children[0]);
  // With room for no entry the count is 0, although there is a child to report.
  EXPECT_EQ(0, OBJ_ChildrenGet(father, children, 0));
  // For a script, the arrays' extents bound the counts: one element each here.
  {
    // A second child that could be listed, so that only the extent can hold the count at one.
    GameObject* second = MakeChild(father, {0, 2, 0});
    // The 5 is a marker: it must survive, which shows that the second element was not written.
    u32 held[2] = {0, 5};
    u32 filtered[2] = {Keel::ToRef32(child), Keel::ToRef32(second)};
    void* addresses[2] = {held, filtered};
    // 4 bytes are one u32, although both calls below ask for two. The extents apply as long as
    // scope lives, which is why this part has its own block.
    const u32 extents[2] = {4, 4};
    const ScriptArgumentExtents::Scope scope(addresses, extents, 2);
    EXPECT_EQ(1, OBJ_ChildrenGet(father, held, 2));
    EXPECT_EQ(5u, held[1]) << "OBJ_ChildrenGet: nothing past the script's array";
    EXPECT_EQ(1, OBJ_ArrayFilter(father, filtered, 2));
    EXPECT_EQ(Keel::ToRef32(second), filtered[1]) << "OBJ_ArrayFilter: nothing past the script's array";
  }
  OBJ_HieResetFather(child);
  EXPECT_EQ(nullptr, OBJ_HieGetFather(child));
}

}  // namespace
}  // namespace objlibtest
