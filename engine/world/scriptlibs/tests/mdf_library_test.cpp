/*
 * Tests the MDF_, OBJ_ and WOR_ functions that scripts use on modifiers, calling them directly
 * rather than through the script stack. A recording modifier notes each apply or render
 * notification, so the tests can tell a state change from a notification about it. Who gets
 * notified depends on the owner object's control flags, or on the modifier being world-level. The
 * cinematic tests also work with a shared list that remembers which modifiers were switched on and
 * have to be switched off again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/math/vector.h"
#include "engine/world/mdflibrary.h"
#include "engine/world/scriptlibs/scriptlibmdf_natives.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace {

// Records its apply-state notifications.
class StateRecorder : public Modifier {
 public:
  // The history is kept as 1 and 0 in call order, so a test can check both the number and the
  // sequence of notifications.
  void OnApplyStateChanged(bool on, bool) override { changes.push_back(on ? 1 : 0); }
  void OnRenderStateChanged(bool on) override { renders.push_back(on ? 1 : 0); }
  std::vector<int> changes;
  std::vector<int> renders;
};

class MdfLibrary : public WorldObjectsFixture {
 protected:
  // The cinematic list and the handle table are shared and refer to this test's modifiers, so they
  // are emptied before the base fixture takes its objects down.
  void TearDown() override {
    MdfCinematicList::Clear();
    WorldManager::Get().handles.Reset();
    WorldObjectsFixture::TearDown();
  }
};

TEST_F(MdfLibrary, StateChangesNotifyOnlyOnAChangeAndWhenTheOwnerAsks) {
  GameObject* o = MakeObject();
  auto* m = Attach(o, new StateRecorder);
  // Both states start switched off, so that the first call below is a real change.
  m->flags &= ~(Modifier::kActiveApply | Modifier::kActiveRender);
  o->controlFlags &= ~(GameObject::kCtlApplyState | GameObject::kCtlRenderState);
  MDF_ControlApplySet(m, 1);
  EXPECT_TRUE(m->changes.empty()) << "the owner asks for no apply notifications";
  // The state did change; only the notification was held back.
  EXPECT_EQ(1, MDF_IsApply(m));
  o->controlFlags |= GameObject::kCtlApplyState | GameObject::kCtlRenderState;
  MDF_ControlApplySet(m, 1);  // already on
  MDF_ControlApplySet(m, 0);
  // A value other than zero counts as on. With the repeated 1 ignored, the calls since the owner
  // began to ask leave the record 0, 1.
  MDF_ControlApplySet(m, 5);
  EXPECT_EQ((std::vector<int>{0, 1}), m->changes);
  MDF_ControlRenderSet(m, 1);
  // The repeat is no change, so the record keeps a single entry.
  MDF_ControlRenderSet(m, 1);
  EXPECT_EQ((std::vector<int>{1}), m->renders);
  EXPECT_EQ(1, MDF_IsRender(m));
}

TEST_F(MdfLibrary, TheCinematicRestoreSwitchesOffOnlyWhatItSwitchedOn) {
  GameObject* o = MakeObject();
  o->controlFlags |= GameObject::kCtlApplyState;
  auto* off = Attach(o, new StateRecorder);
  auto* on = Attach(o, new StateRecorder);
  off->flags &= ~Modifier::kActiveApply;
  on->flags |= Modifier::kActiveApply;
  // off is really switched on and therefore listed. on was already applying, so it is not listed
  // and the restore will leave it alone.
  MDF_ControlApplySetCinematic(off, 1);
  MDF_ControlApplySetCinematic(on, 1);
  EXPECT_EQ(1u, MdfCinematicList::Count());
  MDF_ControlApplySetCinematicRestore();
  EXPECT_EQ(0, MDF_IsApply(off));
  EXPECT_EQ(1, MDF_IsApply(on));
  // One notification from the cinematic and one from the restore.
  EXPECT_EQ((std::vector<int>{1, 0}), off->changes);
  EXPECT_EQ(0u, MdfCinematicList::Count());
}

TEST_F(MdfLibrary, TheCinematicRestoreSwitchesEachListedModifierOffOnce) {
  GameObject* applied = MakeObject();
  applied->controlFlags |= GameObject::kCtlApplyState;
  GameObject* unapplied = MakeObject();
  unapplied->controlFlags &= ~GameObject::kCtlApplyState;
  auto* clear = Attach(applied, new StateRecorder);
  auto* twice = Attach(applied, new StateRecorder);
  auto* quiet = Attach(unapplied, new StateRecorder);
  auto* worldLevel = Attach(unapplied, new StateRecorder);
  // Listed below although it is already off, so the restore has nothing to change for it.
  clear->flags &= ~Modifier::kActiveApply;
  for (Modifier* m : {static_cast<Modifier*>(twice), static_cast<Modifier*>(quiet)}) m->flags |= Modifier::kActiveApply;
  // The owner field of a world-level modifier names its world, never an object to ask.
  worldLevel->flags |= Modifier::kActiveApply | Modifier::kWorldLevel;
  // The list accepts a null entry and a modifier listed twice. The casts give the braced list a
  // single element type, which the loop needs.
  for (Modifier* m : {static_cast<Modifier*>(clear), static_cast<Modifier*>(twice), static_cast<Modifier*>(nullptr),
                      static_cast<Modifier*>(quiet), static_cast<Modifier*>(twice),
                      static_cast<Modifier*>(worldLevel)})
    ASSERT_TRUE(MdfCinematicList::Add(m));

  // This is the step that only switches states off; emptying the list is a separate step, done by
  // MDF_ControlApplySetCinematicRestore below.
  RestoreCinematicApplyStates();
  EXPECT_EQ(6u, MdfCinematicList::Count()) << "the restore leaves the list to its caller";
  for (Modifier* m : {static_cast<Modifier*>(clear), static_cast<Modifier*>(twice), static_cast<Modifier*>(quiet),
                      static_cast<Modifier*>(worldLevel)})
    EXPECT_EQ(0, MDF_IsApply(m));
  EXPECT_TRUE(clear->changes.empty());
  // The first of its two entries switched it off; the second found it off and sent nothing.
  EXPECT_EQ((std::vector<int>{0}), twice->changes);
  EXPECT_TRUE(quiet->changes.empty()) << "its owner asks for no apply notifications";
  // Attached to an object that asks for no notifications, yet notified, because the world-level
  // flag keeps that object from being asked.
  EXPECT_EQ((std::vector<int>{0}), worldLevel->changes);
  // The modifier was attached to an object and carried the flag only for this check.
  worldLevel->flags &= ~Modifier::kWorldLevel;

  const u32 capacity = MdfCinematicList::Capacity();
  ASSERT_NE(0u, capacity);
  MDF_ControlApplySetCinematicRestore();
  EXPECT_EQ(0u, MdfCinematicList::Count());
  EXPECT_EQ(capacity, MdfCinematicList::Capacity()) << "the storage is kept for the next cinematic";
}

TEST_F(MdfLibrary, ParametersIdsReferencesAndFinders) {
  GameObject* o = MakeObject();
  Modifier* m = Attach(o, new StateRecorder);
  // A type without parameters answers zeros.
  EXPECT_EQ(0, MDF_Geti(m, 1, 2));
  EXPECT_EQ(0.0f, MDF_Getf(m, 1, 2));
  // Filled with other values first, so the zeros below prove that the function wrote to it.
  mth::Vector3 v = {1, 2, 3};
  MDF_Getv(m, 1, 2, &v);
  EXPECT_EQ((mth::Vector3{0, 0, 0}), v);
  MDF_IDSet(m, 0x12345);
  // An id keeps only its low 16 bits: 0x12345 is stored as 0x2345.
  EXPECT_EQ(0x2345, MDF_IDGet(m));
  EXPECT_EQ(m, OBJ_MDFGetByID(o, m->typeIndex, 0x2345));
  // Here the last argument is the rank among the object's modifiers of that type, not an id.
  EXPECT_EQ(m, OBJ_MDFGet(o, m->typeIndex, 0));
  EXPECT_EQ(nullptr, OBJ_MDFGet(nullptr, m->typeIndex, 0));
  EXPECT_EQ(o, MDF_OwnerGet(m));
  EXPECT_EQ(0, MDF_IsDying(m));
  MDF_ApplyDistSetScript(m, 30, 40);
  EXPECT_EQ(30, m->applyDistance);
  EXPECT_EQ(40, m->applyHysteresis);
  // The reference word is taken once.
  const s64 word = MDF_MdfRefGet(m);
  EXPECT_NE(0, word);
  EXPECT_EQ(word, MDF_MdfRefGet(m));
  // The low 32 bits of the reference word are the handle that leads back to the modifier.
  EXPECT_EQ(m, WorldManager::Get().ModifierFromHandle(static_cast<u32>(word)));
  // A slot already taken answers 0; a free one binds the modifier.
  Modifier* other = Attach(o, new StateRecorder);
  Modifier* third = Attach(o, new StateRecorder);
  EXPECT_NE(0, MDF_MdfRefSet(other, 5));
  EXPECT_EQ(0, MDF_MdfRefSet(third, 5));
  // There is no loaded world at index 99.
  EXPECT_EQ(nullptr, WOR_MDFGetByIndex(99, 0, 0));
  EXPECT_EQ(nullptr, WOR_GetMdfWorScript(m, 0, 0)) << "not a world-level modifier";
}

// A world-level modifier belongs to a world: it has no owner object, is never dying, gets
// no render notification (no object asks for it) and finds its world's other modifiers.
TEST_F(MdfLibrary, AWorldLevelModifierAnswersThroughItsWorld) {
  World older;
  World newer;
  StateRecorder first;
  StateRecorder second;
  StateRecorder inOlder;
  for (StateRecorder* m : {&first, &second}) {
    m->flags |= Modifier::kWorldLevel;
    m->flags &= ~(Modifier::kActiveApply | Modifier::kActiveRender);
    // For a world-level modifier the owner field holds the world, not an object.
    m->owner = &newer;
    ASSERT_TRUE(newer.AddWorldModifier(m));
  }
  inOlder.flags |= Modifier::kWorldLevel;
  inOlder.owner = &older;
  ASSERT_TRUE(older.AddWorldModifier(&inOlder));
  // The same id in both worlds makes the search order visible.
  first.id = second.id = inOlder.id = 7;
  PointerArray& worlds = WorldManager::Get().worlds;
  // The worlds are local to this test. The old count gives the index of older in the list and
  // tells the loop at the end how many entries to remove before they go out of scope.
  const u32 before = worlds.Count();
  ASSERT_TRUE(worlds.Append(&older));
  ASSERT_TRUE(worlds.Append(&newer));

  // The owner field is set, but to a world, so no object is returned.
  EXPECT_EQ(nullptr, MDF_OwnerGet(&first));
  EXPECT_EQ(0, MDF_IsDying(&first));
  // The state changes, as MDF_IsRender confirms, but nothing is recorded.
  MDF_ControlRenderSet(&first, 1);
  EXPECT_TRUE(first.renders.empty());
  EXPECT_EQ(1, MDF_IsRender(&first));
  MDF_ControlApplySet(&first, 1);  // world-level: always notified
  EXPECT_EQ((std::vector<int>{1}), first.changes);
  // Ranks count within the modifier's own world: first is 0 and second is 1. Rank 2 finds nothing,
  // since inOlder belongs to the other world.
  EXPECT_EQ(&second, WOR_GetMdfWorScript(&first, second.typeIndex, 1));
  EXPECT_EQ(nullptr, WOR_GetMdfWorScript(&first, second.typeIndex, 2));
  // The loaded worlds are searched from the last to the first.
  EXPECT_EQ(&first, WOR_MDFGetByID(first.typeIndex, 7));
  EXPECT_EQ(&inOlder, WOR_MDFGetByIndex(static_cast<s64>(before), inOlder.typeIndex, 0));

  while (worlds.Count() > before) worlds.RemoveOrdered(worlds.Count() - 1);
}

}  // namespace
