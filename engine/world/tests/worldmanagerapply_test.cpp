/*
 * These tests drive the WorldManager singleton through activation, ApplyPass and deactivation, and
 * check which modifiers ran, in which order, and which lists hold an object. Most build objects
 * with Make, hang ApplyRecorder modifiers on them with Add, activate them, and compare g_ApplyLog
 * after a pass. Recorders and listeners write to that one log, so the order between broadcasts,
 * worlds and objects shows up in it as well. An onApply action lets a test change the lists while
 * the pass is still walking them. ListedAnywhere sums list memberships for the tests of joining
 * and leaving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldseams.h"

using mth::Vector3;

namespace {

// Shared by the recorders and PassListener so that one sequence holds the whole order of a pass.
// SetUp empties it, and tests that run several passes clear it themselves in between.
std::vector<std::string> g_ApplyLog;

// Logs "<name>" when applied and runs an optional action inside Apply.
class ApplyRecorder : public Modifier {
 public:
  ApplyRecorder(std::string n, u32 type) : name(std::move(n)), typeFlags(type) {}
  u32 TypeFlags() override { return typeFlags; }
  void Apply() override {
    g_ApplyLog.push_back(name);
    // The name is logged before the action runs, so an action that removes its own modifier still
    // leaves an entry. The check is needed because calling an empty std::function throws.
    if (onApply) onApply();
  }
  std::string name;
  // A plain field that tests may change later. The object does not notice such a change until
  // UpdateTypeFlags makes it ask again.
  u32 typeFlags;
  std::function<void()> onApply;
};

// Reports no type flags, so the group adds no list membership of its own to its owner. The owner
// reaches the apply lists through the ApplyRecorder it also carries.
class GroupRecorder : public GroupModifierBase {
 public:
  u32 TypeFlags() override { return 0; }
};

// Writes into the same log as the modifiers, which places the two broadcasts relative to the Apply
// calls.
class PassListener : public UserListener {
 public:
  void OnApplyPassBegin() override { g_ApplyLog.push_back("begin"); }
  void OnApplyPassEnd() override { g_ApplyLog.push_back("end"); }
};

// Atomic because the jobs can run on worker threads while the listener reads the count on the
// thread that runs the pass.
std::atomic<int> g_JobsRun{0};
void CountingJob(JobFrame* frame) {
  ++g_JobsRun;
  frame->result = 1;
}

// Records at the end broadcast how many queued jobs have run.
class JobsAtEnd : public UserListener {
 public:
  void OnApplyPassEnd() override { seen.push_back(g_JobsRun.load()); }
  std::vector<int> seen;
};

class WorldApply : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    g_ApplyLog.clear();
  }
  // The rank is set before activation, since activation uses it to choose the apply list. To
  // change it later, take the object off its list first, then set the rank and add it again.
  GameObject* Make(u8 rank, Vector3 position = {0, 0, 0}) {
    GameObject* o = MakeObject(position);
    o->applyRank = rank;
    return o;
  }
  // The default type 0x1 is the flag that brings the owner into the apply lists.
  ApplyRecorder* Add(GameObject* o, const std::string& name, u32 type = 0x1) {
    return Attach(o, new ApplyRecorder(name, type));
  }
  static bool Listed(const PointerArray& list, const GameObject* o) {
    for (u32 i = 0; i < list.Count(); ++i)
      if (list[i] == o) return true;
    return false;
  }
  // Each Listed result counts as 0 or 1, so the sum is the number of lists that hold the object.
  // An object entered twice in one list still counts once, so duplicates need a separate check.
  static u32 ListedAnywhere(const GameObject* o) {
    WorldManager& m = WorldManager::Get();
    u32 n = Listed(m.objects, o) + Listed(m.pendingChildren, o) + Listed(m.list2000, o) + Listed(m.dirtyObjects, o) +
            Listed(m.movedObjects, o) + Listed(m.moveNotifyObjects, o) + Listed(m.oldTransformObjects, o) +
            Listed(m.reinitObjects, o);
    for (const PointerArray& l : m.applyLists) n += Listed(l, o);
    for (const PointerArray& l : m.updateLists) n += Listed(l, o);
    for (const PointerArray& l : m.categoryLists) n += Listed(l, o);
    return n;
  }
};

// The walk goes up through the ranks, so rank 0 reaches the child first and has to apply its
// father from rank 5 ahead of it. In rank 1 the member likewise pulls its group's owner forward
// from rank 9. When the walk later arrives at ranks 5 and 9, both objects have had their turn and
// are passed over, so four names are logged and not six.
TEST_F(WorldApply, FathersAndGroupOwnersComeFirstAndNobodyTwice) {
  WorldManager& manager = WorldManager::Get();
  GameObject* child = Make(0);
  GameObject* father = Make(5);
  child->CreateLink(father, father);
  Add(child, "child");
  Add(father, "father");
  // A group member in rank 1 whose owner sits in rank 9.
  GameObject* owner = Make(9);
  auto* group = new GroupRecorder;
  m_Modifiers.emplace_back(group);
  ASSERT_TRUE(owner->InsertModifier(group));
  group->owner = owner;
  Add(owner, "owner");
  GameObject* member = Make(1);
  Add(member, "member");
  GameObject::AddToGroup(group, member, -1);
  for (GameObject* o : {child, father, owner, member}) ASSERT_TRUE(manager.ActivateObject(o));

  const u32 parity = manager.frameParity;
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"father", "child", "owner", "member"}));
  // The parity flips once per pass. The second pass applies everyone again although the test
  // resets nothing but the log.
  EXPECT_EQ(manager.frameParity, parity ^ 1);
  g_ApplyLog.clear();
  manager.ApplyPass();  // the next frame applies everyone again, in the same order
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"father", "child", "owner", "member"}));
}

TEST_F(WorldApply, RankChangeDuringApplyHandlesTheSameIndexAgain) {
  WorldManager& manager = WorldManager::Get();
  GameObject* a = Make(0);
  GameObject* b = Make(0);
  ApplyRecorder* ma = Add(a, "a");
  Add(b, "b");
  ASSERT_TRUE(manager.ActivateObject(a));
  ASSERT_TRUE(manager.ActivateObject(b));
  // Object a sits at index 0 and leaves the list during its own Apply, so b slides into index 0. A
  // walk that moved on to index 1 regardless would miss b. The pass also meets a again in list 3,
  // yet "a" is logged only once.
  ma->onApply = [&] {
    manager.RemoveFromApplyList(a);  // b takes index 0
    a->applyRank = 3;
    manager.AddToApplyList(a);
  };
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Listed(manager.applyLists[3], a));
}

TEST_F(WorldApply, RemovalsDuringApplyNeverReadPastTheList) {
  WorldManager& manager = WorldManager::Get();
  GameObject* a = Make(2);
  GameObject* b = Make(2);
  GameObject* c = Make(2);
  ApplyRecorder* ma = Add(a, "a");
  Add(b, "b");
  Add(c, "c");
  for (GameObject* o : {a, b, c}) manager.ActivateObject(o);
  // The list shrinks from three entries to one while index 0 is being handled. The pass has to
  // look at the count again after each Apply, because a count of 3 taken beforehand would lead it
  // to indices 1 and 2, which are gone.
  ma->onApply = [&] {
    manager.DeactivateObject(b);
    manager.DeactivateObject(c);
  };
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"a"}));
}

TEST_F(WorldApply, ModifierThatRemovesItselfEndsItsObjectsApply) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(0);
  ApplyRecorder* first = Add(o, "first");
  Add(o, "second");
  manager.ActivateObject(o);
  // Removal ends the object's modifier loop for this pass, so "second" waits until the next one.
  // The recorder has to outlive its own removal, because the action being run is one of its
  // members.
  first->onApply = [&] { o->RemoveModifier(first); };
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"first"}));
  g_ApplyLog.clear();
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"second"}));
}

TEST_F(WorldApply, PassBroadcastsAroundTheWorldsAndObjects) {
  WorldManager& manager = WorldManager::Get();
  QexUserManagerImplementation users;
  // Registering makes this local instance the one the pass broadcasts through. It has to be
  // unregistered before the function returns and the instance goes away.
  QexUserManagerImplementation::s_ClassRecord.Register(&users, "QexUserManagerInterface");
  PassListener listener;
  // Bit 12 selects the begin broadcast and bit 13 the end broadcast.
  users.AddListener(&listener, (1u << 12) | (1u << 13));
  World world;
  // Type 0 is enough here: a world modifier is applied through its world and does not need the 0x1
  // that objects need for the apply lists.
  auto* worldModifier = new ApplyRecorder("world", 0);
  m_Modifiers.emplace_back(worldModifier);
  worldModifier->flags |= Modifier::kWorldLevel;
  ASSERT_TRUE(world.AddWorldModifier(worldModifier));
  ASSERT_TRUE(world.AddWorldModifier(nullptr));  // empty slots are skipped
  manager.worlds.Append(&world);
  GameObject* o = Make(0);
  Add(o, "object");
  manager.ActivateObject(o);
  manager.flags = WorldManager::kFlagUniverse;
  world::GetSeams().applyUniverse = [] { g_ApplyLog.push_back("universe"); };

  manager.ApplyPass();
  // The universe step comes before the begin broadcast. World modifiers run ahead of the objects,
  // and both lie between the two broadcasts.
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"universe", "begin", "world", "object", "end"}));
  EXPECT_EQ(worldModifier->owner, &world);

  // A world with flag 0x4 is skipped; once quitting, only the broadcasts remain.
  g_ApplyLog.clear();
  world.flags |= World::kFlagNotApplied;
  // Clearing the flags also drops kFlagUniverse, so "universe" is missing from the next log
  // although its seam is still installed.
  manager.flags = 0;
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"begin", "object", "end"}));
  g_ApplyLog.clear();
  world::GetSeams().appQuitting = [] { return true; };
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"begin", "end"}));
  // The manager outlives this test, while the world, the listener and the user manager are locals.
  // The pointers to them are taken out before they are destroyed.
  manager.worlds.Free();
  users.RemoveListener(&listener);
  QexUserManagerImplementation::s_ClassRecord.Unregister();
}

TEST_F(WorldApply, FixedStepModifiersAreQueuedNotApplied) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(0);
  ApplyRecorder* fixed = Add(o, "fixed");
  // The flag diverts only this modifier to the fixedStepModifiers queue. Its neighbour on the same
  // object is applied in the pass as usual, which is why the queue holds one entry.
  fixed->flags |= Modifier::kFixedStep;
  Add(o, "plain");
  manager.ActivateObject(o);
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog, (std::vector<std::string>{"plain"}));
  ASSERT_EQ(manager.fixedStepModifiers.Count(), 1u);
  EXPECT_EQ(manager.fixedStepModifiers[0], fixed);
}

TEST_F(WorldApply, ApplyIsRefusedForPausedFrozenAndUnderConstruction) {
  WorldManager& manager = WorldManager::Get();
  struct Case {
    u32 status, control;
    bool applied;
  } cases[] = {
      {0, 0, true},
      {GameObject::kStApplyPaused0, 0, false},
      {GameObject::kStApplyPaused1, 0, false},
      {0, GameObject::kCtlApplyFrozen, false},
  };
  for (const Case& c : cases) {
    GameObject* o = Make(0);
    manager.ActivateObject(o);
    // The flags are set after activation, so the check must read the object's current state and
    // not something decided when it was activated.
    o->statusFlags |= c.status;
    o->controlFlags |= c.control;
    EXPECT_EQ(manager.UpdateObjectSectorActivity(o), c.applied) << c.status << " " << c.control;
  }
  GameObject* building = Make(0);
  building->statusFlags |= GameObject::kStUnderConstruction;
  EXPECT_FALSE(manager.UpdateObjectSectorActivity(building));
  // The test does not clear kStUnderConstruction itself. Activation alone turns the refusal into
  // acceptance, and taking away kCtlApplyState afterwards brings the refusal back.
  manager.ActivateObject(building);
  EXPECT_TRUE(manager.UpdateObjectSectorActivity(building));
  building->controlFlags &= ~GameObject::kCtlApplyState;
  EXPECT_FALSE(manager.UpdateObjectSectorActivity(building));
}

// Distance activation with radius 12 and hysteresis 20: activators at the given
// distances, in order; whether the modifier is applied and where flag 0x400 ends.
TEST_F(WorldApply, DistanceActivationWithHysteresis) {
  WorldManager& manager = WorldManager::Get();
  struct Case {
    std::vector<f32> distances;
    bool applied;
    bool beyond;
  } cases[] = {
      {{10}, true, false}, {{15}, false, false}, {{25}, false, true},
      {{25, 15}, true, false}, {{15, 25}, false, true}, {{}, true, false},
  };
  for (const Case& c : cases) {
    GameObject* o = Make(0);
    ApplyRecorder* m = Add(o, "m");
    m->applyDistance = 12;
    m->applyHysteresis = 20;
    // Set on purpose before the pass. If it survived into the pass, the single activator at 15
    // would count as a return from beyond 20 and would be applied.
    m->flags |= Modifier::kBeyondHysteresis;  // not carried over from an earlier frame
    manager.ActivateObject(o);
    for (f32 d : c.distances) manager.activators.Append(Make(0, {d, 0, 0}));
    g_ApplyLog.clear();
    manager.ApplyPass();
    EXPECT_EQ(g_ApplyLog.size(), c.applied ? 1u : 0u) << c.distances.size();
    EXPECT_EQ((m->flags & Modifier::kBeyondHysteresis) != 0, c.beyond) << c.distances.size();
    // Both steps isolate the cases: a leftover activator would change the next distances, and a
    // leftover object would add its own entry to the next log.
    manager.activators.Free();
    manager.DeactivateObject(o);
  }
}

TEST_F(WorldApply, DistanceSquaresOfLargeRadiiDoNotOverflow) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(0);
  ApplyRecorder* m = Add(o, "m");
  // The square is 3,600,000,000, above the signed limit of 2,147,483,647 but within the unsigned
  // one of 4,294,967,295. The square of 65535, 4,294,836,225, still fits there too. The activator
  // at 50000 is inside the radius, so one entry is expected.
  m->applyDistance = 60000;  // 60000^2 overflows a signed 32-bit square
  m->applyHysteresis = 65535;
  manager.ActivateObject(o);
  manager.activators.Append(Make(0, {50000, 0, 0}));
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog.size(), 1u);
  manager.activators.Free();
}

TEST_F(WorldApply, ActivationFillsTheListsByTypeFlags) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(7);
  o->renderRank = 9;
  // Each set bit names a category list by its position: 0x8001 has bits 0 and 15, so the object
  // joins categoryLists[0] and categoryLists[15].
  o->initialListBits = 0x8001;
  Add(o, "m", 0x1 | 0x400000 | 0x2000 | 0x2);
  EXPECT_TRUE(manager.ActivateObject(o));
  // Activating an object that is already active, or a null pointer, returns false.
  EXPECT_FALSE(manager.ActivateObject(o));
  EXPECT_FALSE(manager.ActivateObject(nullptr));
  EXPECT_TRUE(Listed(manager.objects, o));
  EXPECT_TRUE(Listed(manager.applyLists[7], o));
  EXPECT_TRUE(Listed(manager.updateLists[9], o));
  EXPECT_TRUE(Listed(manager.list2000, o));
  EXPECT_TRUE(Listed(manager.categoryLists[0], o));
  EXPECT_TRUE(Listed(manager.categoryLists[15], o));
  EXPECT_EQ(o->controlFlags & 0x400001u, 0x400001u);
  EXPECT_TRUE(manager.IsObjectValid(o));

  // A type flag 0x10000000 keeps an object out of the apply lists.
  GameObject* out = Make(7);
  // Carries 0x1 as well, so the test shows that 0x10000000 wins over the flag that would otherwise
  // list the object in rank 7.
  Add(out, "out", 0x10000001);
  manager.ActivateObject(out);
  EXPECT_FALSE(Listed(manager.applyLists[7], out));
  EXPECT_NE(out->controlFlags & GameObject::kCtlOutOfApplyLists, 0u);

  // An attached child only joins the pending children.
  GameObject* child = Make(7);
  child->statusFlags |= GameObject::kStAttachedChild;
  Add(child, "child");
  EXPECT_TRUE(manager.ActivateObject(child));
  EXPECT_TRUE(Listed(manager.pendingChildren, child));
  EXPECT_EQ(ListedAnywhere(child), 1u);
  manager.DeactivateObject(child);
  EXPECT_EQ(ListedAnywhere(child), 0u);

  // With registration suspended, the control bits are set but no list grows.
  manager.flags = WorldManager::kFlagListsSuspended;
  GameObject* quiet = Make(7);
  Add(quiet, "quiet");
  manager.ActivateObject(quiet);
  EXPECT_FALSE(Listed(manager.applyLists[7], quiet));
  // The bit records what the type flags ask for. It is no proof that the object is in a list, so
  // code that needs membership has to look at the list itself.
  EXPECT_NE(quiet->controlFlags & GameObject::kCtlInApplyLists, 0u);
}

// Activation copies the manager's pause flags into the new object's status, channel by channel.
// Immunity to one channel leaves the other in force, so immune0 still gets kStApplyPaused1, and
// immune1 still gets kStApplyPaused0.
TEST_F(WorldApply, PauseChannelsSpareImmuneObjects) {
  WorldManager& manager = WorldManager::Get();
  manager.flags = WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1;
  GameObject* plain = Make(0);
  GameObject* immune0 = Make(0);
  immune0->controlFlags |= GameObject::kCtlImmuneApplyPause0;
  GameObject* immune1 = Make(0);
  immune1->controlFlags |= GameObject::kCtlImmuneApplyPause1;
  for (GameObject* o : {plain, immune0, immune1}) manager.ActivateObject(o);
  constexpr u32 kBoth = GameObject::kStApplyPaused0 | GameObject::kStApplyPaused1;
  EXPECT_EQ(plain->statusFlags & kBoth, kBoth);
  EXPECT_EQ(immune0->statusFlags & kBoth, GameObject::kStApplyPaused1);
  EXPECT_EQ(immune1->statusFlags & kBoth, GameObject::kStApplyPaused0);
}

TEST_F(WorldApply, DeactivationLeavesEveryList) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(4);
  o->initialListBits = 0x0F0F;
  o->moveNotify = 1;
  o->controlFlags |= GameObject::kCtlReportsMoves;
  Add(o, "m", 0x1 | 0x400000 | 0x2000 | 0x2000000);
  o->SetKeepOldTransform(true);
  manager.ActivateObject(o);
  o->SetGlobalPosition({1, 2, 3}, true, true);  // dirty, moved and move-notify
  manager.reinitObjects.Append(o);
  o->statusFlags |= GameObject::kStReinitQueued;
  // The sum is the object list, list2000, dirty, moved, move-notify, old-transform and reinit
  // lists (7), one apply and one update list (2), and eight category lists for the eight set bits
  // of 0x0F0F.
  EXPECT_EQ(ListedAnywhere(o), 17u);
  manager.DeactivateObject(o);
  EXPECT_EQ(ListedAnywhere(o), 0u);
  // The status bits, control bits, dirty mask and list bits have to go together with the entries.
  // One left behind would claim a membership that no longer exists.
  EXPECT_EQ(o->statusFlags & (GameObject::kStInWorld | 0x40 | 0x80 | 0x10), 0u);
  EXPECT_EQ(o->controlFlags & (0x1 | 0x400000 | 0x2000), 0u);
  EXPECT_EQ(o->dirtyMask, 0u);
  EXPECT_EQ(o->listBits, 0u);
  EXPECT_FALSE(manager.IsObjectValid(o));
}

TEST_F(WorldApply, TypeFlagChangesMoveTheObjectBetweenLists) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(2);
  o->renderRank = 3;
  manager.ActivateObject(o);
  // Activation queues its render objects for the next locked step, every change but 0x80.
  EXPECT_TRUE(Listed(manager.dirtyObjects, o));
  EXPECT_EQ(o->dirtyMask, ~Modifier::kSyncDeviceData);
  ApplyRecorder* m = Add(o, "m", 0x1 | 0x400000 | 0x2000);
  o->UpdateTypeFlags();
  EXPECT_TRUE(Listed(manager.applyLists[2], o));
  EXPECT_TRUE(Listed(manager.updateLists[3], o));
  EXPECT_TRUE(Listed(manager.list2000, o));
  o->UpdateTypeFlags();  // nothing changed: nothing added twice
  // Counted by hand because Listed stops at the first match and would not notice a second entry.
  u32 copies = 0;
  for (u32 i = 0; i < manager.applyLists[2].Count(); ++i) copies += manager.applyLists[2][i] == o;
  EXPECT_EQ(copies, 1u);
  // Dropping the flags takes the object out of the three per-frame lists, but it stays active and
  // keeps its place in the object list.
  m->typeFlags = 0;
  o->UpdateTypeFlags();
  EXPECT_EQ(ListedAnywhere(o), 2u);  // only the object list and the dirty list
  EXPECT_EQ(o->controlFlags & (0x1 | 0x400000 | 0x2000), 0u);

  // An attached child keeps the control bits but joins no per-frame list.
  GameObject* child = Make(2);
  child->statusFlags |= GameObject::kStAttachedChild;
  manager.ActivateObject(child);
  Add(child, "c", 0x1 | 0x400000 | 0x2000);
  child->UpdateTypeFlags();
  EXPECT_EQ(ListedAnywhere(child), 1u);  // the pending children
  EXPECT_EQ(child->controlFlags & (0x1 | 0x400000 | 0x2000), 0x402001u);
}

TEST_F(WorldApply, OutOfRangeRanksUseTheLastList) {
  WorldManager& manager = WorldManager::Get();
  // The rank is far above the last index, so it is limited when the list is chosen. The pass then
  // finds the object there and applies it once.
  GameObject* o = Make(200);
  Add(o, "m");
  manager.ActivateObject(o);
  EXPECT_TRUE(Listed(manager.applyLists[WorldManager::kRankCount - 1], o));
  manager.ApplyPass();
  EXPECT_EQ(g_ApplyLog.size(), 1u);
}

TEST_F(WorldApply, OldTransformsFollowAndNullEntriesLeave) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(0);
  o->SetKeepOldTransform(true);
  manager.ActivateObject(o);
  o->SetGlobalPosition({4, 5, 6}, true, true);
  // The list now holds the object and a null. The refresh has to step over the null, drop it, and
  // still copy the new position for the object, which leaves one entry.
  manager.oldTransformObjects.Append(nullptr);
  manager.RefreshOldTransforms();
  EXPECT_EQ(manager.oldTransformObjects.Count(), 1u);
  const Vector3 p = o->GetOldTransform()->position;
  EXPECT_EQ(p.x, 4.0f);
  EXPECT_EQ(p.z, 6.0f);
}

TEST_F(WorldApply, CompactValidObjectsDropsNullAndUnknownObjects) {
  WorldManager& manager = WorldManager::Get();
  GameObject* a = Make(0);
  GameObject* b = Make(0);
  GameObject* stranger = Make(0);
  manager.ActivateObject(a);
  manager.ActivateObject(b);
  GameObject* list[] = {nullptr, a, stranger, b};
  // Works in place and returns how many entries remain at the front. The stranger was created but
  // not activated, so it is dropped like the null. The order of the survivors is not promised,
  // hence the two accepted results.
  const u32 n = CompactValidObjects(list, 4);
  ASSERT_EQ(n, 2u);
  EXPECT_TRUE((list[0] == a && list[1] == b) || (list[0] == b && list[1] == a));
}

TEST_F(WorldApply, UpdateModifiersAndViewsReachTheActiveModifiers) {
  struct Counter : Modifier {
    int updates = 0, views = 0;
    void Update() override { ++updates; }
    void UpdateView() override { ++views; }
  };
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make(0);
  auto* on = new Counter;
  auto* off = new Counter;
  m_Modifiers.emplace_back(on);
  m_Modifiers.emplace_back(off);
  o->InsertModifier(on);
  o->InsertModifier(off);
  // Cleared after insertion and before activation. Without these flags neither UpdateModifiers nor
  // UpdateViews calls the modifier.
  off->flags &= ~(Modifier::kActiveApply | Modifier::kHasUpdate);
  manager.ActivateObject(o);
  o->UpdateModifiers(true);
  o->UpdateViews();
  EXPECT_EQ(on->updates, 1);
  EXPECT_EQ(on->views, 1);
  EXPECT_EQ(on->owner, o);
  EXPECT_EQ(off->updates + off->views, 0);
  // With true, UpdateModifiers asks the activity check first and the pause refuses it; with false
  // the check is skipped. The count therefore goes from 1 to 2 and not to 3.
  o->statusFlags |= GameObject::kStApplyPaused0;
  o->UpdateModifiers(true);   // refused by the activity check
  o->UpdateModifiers(false);  // not asked
  EXPECT_EQ(on->updates, 2);
  // UpdateViews depends on kCtlApplyState, so the view count stays at 1.
  o->controlFlags &= ~GameObject::kCtlApplyState;
  o->UpdateViews();
  EXPECT_EQ(on->views, 1);
}

TEST_F(WorldApply, JobsQueuedDuringThePassHaveRunWhenItEnds) {
  WorldManager& manager = WorldManager::Get();
  JobScheduler::SetQuitting(false);
  // The worker count is set before Initialize, which starts the scheduler.
  JobScheduler::SetWorkerCount(2);
  ASSERT_TRUE(JobScheduler::Initialize());
  QexUserManagerImplementation users;
  QexUserManagerImplementation::s_ClassRecord.Register(&users, "QexUserManagerInterface");
  JobsAtEnd listener;
  users.AddListener(&listener, 1u << 13);
  GameObject* o = Make(0);
  ApplyRecorder* m = Add(o, "m");
  manager.ActivateObject(o);
  // Each pass queues three jobs from inside Apply, with descriptors allocated anew for that frame.
  m->onApply = [] {
    for (int i = 0; i < 3; ++i) {
      JobDesc* d = JobScheduler::AllocFrameJobDesc();
      d->Init(&CountingJob, 0, 0, 0, 0, 0, 0);
      EXPECT_TRUE(JobScheduler::GetMainList()->PushJob(d));
    }
  };
  g_JobsRun = 0;
  // Two frames: the frame publishes this thread's job lists before the pass and waits
  // for them at its end.
  for (int frame = 0; frame < 2; ++frame) {
    JobScheduler::FlushThreadJobs();
    manager.ApplyPass();
    JobScheduler::WaitThreadJobs();
  }
  // The counter is not reset between frames, so the totals are 3 and then 6. Exact values require
  // the pass to wait for its queued jobs before it sends the end broadcast.
  EXPECT_EQ(listener.seen, (std::vector<int>{3, 6}));
  users.RemoveListener(&listener);
  QexUserManagerImplementation::s_ClassRecord.Unregister();
  JobScheduler::Shutdown();
}

}  // namespace
