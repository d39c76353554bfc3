/*
 * Takes game objects through creation, duplication, re-initialisation, killing, removal, release
 * and unloading, and checks pool slots, manager lists and modifier notices along the way. The
 * fixture's Make builds objects whose modifiers write to one shared log, while a map-backed
 * loading service answers key lookups and releases. The world manager is a singleton, so SetUp and
 * TearDown clear its lists, seams and current world around each test. Tests advance time
 * themselves, by calling the manager's pending re-initialisation or delayed-deletion pass once per
 * simulated frame. Ownership is kept by hand: copies that survive a test go through Track, and
 * objects that the tested code has freed are noted in m_Gone so that TearDown leaves them alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/tables.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/mainactors.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/memory/ref32.h"

using mth::Vector3;

namespace {

// What the life-cycle modifiers saw: events with the removal record's kind and object.
struct LifeLog {
  std::vector<u32> events;
  // Grows only on kEventRemoved, so it can be shorter than events. The tests expect kind 1 from
  // RemoveFromWorld and kind 2 from Unload.
  std::vector<u32> recordKinds;
  std::vector<u32> recordObjects;
  u32 reinits = 0;
  u32 destroyed = 0;
  u32 postLoadFinishes = 0;
};

// Runs as a plain callback with no fixture at hand, so the log comes from buffers[0], the first
// buffer that Listen passes on registration. The data pointer is read for kEventRemoved alone.
void RecordEvent(ModifierCallback* node, void* data) {
  auto* log = static_cast<LifeLog*>(node->buffers[0]);
  log->events.push_back(node->event);
  if (node->event == Modifier::kEventRemoved) {
    // The record is read as an array of 32-bit words: word 0 is the kind and word 10 the object as
    // a 32-bit reference, which is why tests compare it with Keel::ToRef32.
    const u32* record = static_cast<const u32*>(data);
    log->recordKinds.push_back(record[0]);
    log->recordObjects.push_back(record[10]);
    // The remaining words must be zero, so a removal that starts filling another word fails here
    // and names its index.
    for (u32 i = 1; i < GameObject::kRemovalRecordWords; ++i) {
      if (i == 10) continue;
      EXPECT_EQ(record[i], 0u) << i;
    }
  }
}

// A modifier that reports its life-cycle calls to a log it doesn't own. Tests steer it through two
// public fields: ready can hold back a delayed deletion, and typeFlags decides which frame lists
// its object joins.
class LifeModifier : public Modifier {
 public:
  LifeModifier(u32 type, LifeLog* log) : m_Log(log) { typeIndex = type; }
  // The copy writes to the source's log, so counts cover originals and copies together. The ready
  // field is not carried over and starts as true. Listen isn't called here; a test that needs a
  // copy's notices calls it on the copy.
  Modifier* Duplicate(void* owner, u32, Modifier*) override {
    auto* copy = new LifeModifier(typeIndex, m_Log);
    CopyBaseTo(copy, owner);
    // Re-initialisation destroys run-time modifiers, so a copy that kept this bit would be lost on
    // its object's first pass.
    copy->flags &= ~kRunTime;
    copy->typeFlags = typeFlags;
    return copy;
  }
  void Reinit() override {
    ++m_Log->reinits;
    Modifier::Reinit();
  }
  bool IsReady() override { return ready; }
  u32 TypeFlags() override { return typeFlags; }
  void PostLoadFinish() override { ++m_Log->postLoadFinishes; }
  // Bit 0 of the flag asks for the memory to be freed too. The base part has to run before the
  // delete, and nothing may touch the object after it.
  void Destroy(u32 flag) override {
    ++m_Log->destroyed;
    Modifier::Destroy(flag);
    if (flag & 1) delete this;
  }
  void Listen() {
    for (u32 event : {kEventKilled, kEventRemoved, kEventRemovedExtra})
      AddCallback(RecordEvent, event, m_Log, nullptr, nullptr, nullptr, 0);
  }
  bool ready = true;
  u32 typeFlags = 0;

 private:
  LifeLog* m_Log;
};

// The loading service's tables: objects by key, and a use count the release asks.
class LifePreloader : public NullPreloader {
 public:
  std::map<u32, void*> objects;
  // Uses left beyond the last one. An object with no entry counts as having none, so its first
  // release succeeds.
  std::map<void*, s32> extraUses;
  void Register(u32 key, void* object) override { objects[key] = object; }
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  // True means the caller held the last use and may go on. With one extra use the first call
  // lowers it to 0 and returns false; the second returns true.
  bool Release(void* object) override {
    auto it = extraUses.find(object);
    if (it == extraUses.end() || it->second == 0) return true;
    --it->second;
    return false;
  }
};

World* g_LifeWorld = nullptr;
// Global because the notification lambda set in SetUp captures nothing and so can't reach the
// fixture.
std::vector<u32> g_LifeSound;

WorldManager& Mgr() { return WorldManager::Get(); }
bool LifeActivate(GameObject* o) { return Mgr().ActivateObject(o); }

bool Listed(const PointerArray& list, const void* o) {
  for (u32 i = 0; i < list.Count(); ++i)
    if (list[i] == o) return true;
  return false;
}

// The clock stands still unless a test moves it, so a pass timed with LifeNow sees no time go by
// and can't spend its budget.
f64 g_LifeClock = 0.0;
f64 LifeNow() { return g_LifeClock; }

class LifeCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    world::GetSeams() = {};
    // Has to follow the reset of the seams in the line before, which would wipe it.
    world::GetSeams().soundNotify = [](u32 kind, GameObject*, u32) { g_LifeSound.push_back(kind); };
    Mgr().ClearObjectLists();
    g_LifeWorld = new World;
    Mgr().currentWorld = g_LifeWorld;
    loa::SetInterface(&m_Loader);
    g_LifeSound.clear();
  }
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    // Placeholders left by a release may be held by the manager's list alone, so they are gathered
    // as well. One that is also in m_Owned is added once, since releasing it twice would free its
    // block twice.
    std::vector<GameObject*> all = m_Owned;
    for (u32 i = 0; i < manager.releasedObjects.Count(); ++i) {
      auto* placeholder = static_cast<GameObject*>(manager.releasedObjects[i]);
      if (std::find(all.begin(), all.end(), placeholder) == all.end()) all.push_back(placeholder);
    }
    // Emptied only after its entries were copied, and before the loop below releases those same
    // objects.
    manager.releasedObjects.Free();
    for (GameObject* o : all) {
      // Compares addresses without reading the object, whose memory may already be back in the
      // pool.
      if (IsGone(o)) continue;
      o->statusFlags |= 0x8;  // no loading-service release
      // With a key such as 0x02000001 a release keeps the block as a placeholder. Key 0 makes this
      // release give the slot back.
      o->key = 0;
      o->Release(false);
    }
    manager.ClearObjectLists();
    manager.commandBuffer.Reset(false);
    manager.currentWorld = nullptr;
    // Deleted after the objects, because some of them still point to this world until their
    // release.
    delete g_LifeWorld;
    g_LifeWorld = nullptr;
    world::GetSeams() = {};
    // The loader is a member of the fixture and dies with it, so the global interface must let go
    // of it here.
    loa::SetInterface(nullptr);
  }
  // Objects the test released on purpose are no longer ours to free.
  bool IsGone(GameObject* o) const {
    for (GameObject* gone : m_Gone)
      if (gone == o) return true;
    return false;
  }
  // Builds an object owned by the fixture, with one listening LifeModifier for each type given.
  // Key 0 leaves it unknown to the loading service. The new expression takes a slot from the
  // object pool, so counts from SlotsUsed include it.
  GameObject* Make(u32 key, std::initializer_list<u32> types) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    m_Owned.push_back(o);
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    o->key = key;
    for (u32 t : types) {
      auto* m = new LifeModifier(t, &m_Log);
      m->Listen();
      // From here the object owns the modifier: releasing the object destroys it.
      o->InsertModifier(m);
    }
    if (key) m_Loader.Register(key, o);
    return o;
  }
  // Hands an object to TearDown and returns it, so that a Duplicate or Clone call can be wrapped
  // directly. Null passes through without being stored.
  GameObject* Track(GameObject* o) {
    if (o) m_Owned.push_back(o);
    return o;
  }
  // Adds up the used slots of the pool's current pages. Tests compare it with an earlier reading,
  // as other objects may hold slots too.
  static u32 SlotsUsed() {
    ObjectPool* pool = WorldManager::Get().GetObjectPool();
    u32 used = 0;
    for (u32 i = 0; i < pool->PageCount(); ++i) used += pool->GetPage(i)->used;
    return used;
  }

  LifePreloader m_Loader;
  LifeLog m_Log;
  std::vector<GameObject*> m_Owned;
  // Objects already freed by the tested code. Forgetting to add one that is also in m_Owned makes
  // TearDown release it a second time.
  std::vector<GameObject*> m_Gone;
};

// --- Pool and factory --------------------------------------------------------------------------

TEST_F(LifeCycleTest, TheFactoryTakesPoolSlotsAndTheLastReleaseFreesTheBlock) {
  ObjectPool* pool = WorldManager::Get().GetObjectPool();
  const u32 pagesBefore = pool->PageCount();
  const u32 usedBefore = SlotsUsed();
  std::vector<GameObject*> objects;
  // Enough objects to force at least one new page, so the later check can see pages being given
  // back.
  for (u32 i = 0; i < 201; ++i) objects.push_back(static_cast<GameObject*>(GameObject::Create(nullptr)));
  for (GameObject* o : objects) ASSERT_NE(o, nullptr);
  EXPECT_EQ(SlotsUsed(), usedBefore + 201);
  EXPECT_GE(pool->PageCount(), pagesBefore + 1);
  const u32 pagesFull = pool->PageCount();
  // Constructing in given memory takes no slot.
  alignas(16) static unsigned char place[sizeof(GameObject)];
  auto* placed = static_cast<GameObject*>(GameObject::Create(place));
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(place));
  EXPECT_EQ(SlotsUsed(), usedBefore + 201);
  // Its storage is static and not a pool slot, so only the destructor is run; there is no block to
  // release.
  placed->~GameObject();
  for (GameObject* o : objects) o->Release(false);
  EXPECT_EQ(SlotsUsed(), usedBefore);
  EXPECT_LT(pool->PageCount(), pagesFull);
  // The pool must still serve a request after it has shrunk.
  GameObject* again = Track(static_cast<GameObject*>(GameObject::Create(nullptr)));
  EXPECT_NE(again, nullptr);
}

// --- Duplication -------------------------------------------------------------------------------

TEST_F(LifeCycleTest, DuplicationByKey) {
  GameObject* source = Make(0x100, {30});
  GameObject* live = Make(0x02000005, {31});
  const u32 used = SlotsUsed();
  // A key naming a live object gives it unchanged and copies nothing.
  EXPECT_EQ(source->Duplicate(0, nullptr, false, 0x02000005), live);
  EXPECT_EQ(live->ModifierCount(), 1u);
  EXPECT_TRUE(live->ModifierAt(0)->IsType(31));
  EXPECT_EQ(SlotsUsed(), used);
  EXPECT_EQ(Mgr().reinitObjects.Count(), 0u);

  // A released placeholder under the key is reused in place.
  live->RemoveFromWorld(false, false);
  ASSERT_TRUE(Listed(WorldManager::Get().releasedObjects, live));
  EXPECT_EQ(m_Loader.ObjectOf(0x02000005), live);
  // The placeholder keeps its block, so the removal gave no slot back.
  EXPECT_EQ(SlotsUsed(), used);
  // Not passed to Track: it is the same block as live, which Make already put in m_Owned.
  GameObject* reused = source->Duplicate(0, nullptr, false, 0x02000005);
  EXPECT_EQ(reused, live);
  EXPECT_FALSE(Listed(WorldManager::Get().releasedObjects, live));
  EXPECT_EQ(reused->key, 0x02000005u);
  EXPECT_EQ(reused->sourceKey, 0x100u);
  ASSERT_EQ(reused->ModifierCount(), 1u);
  // Type 30 comes from the source; the object had type 31 before, so its old content is gone
  // although its address is the same.
  EXPECT_TRUE(reused->ModifierAt(0)->IsType(30));

  // A new key is registered with its new copy.
  GameObject* fresh = Track(source->Duplicate(0, nullptr, false, 0x02000009));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(m_Loader.ObjectOf(0x02000009), fresh);
  EXPECT_EQ(SlotsUsed(), used + 1);
}

TEST_F(LifeCycleTest, DuplicationModesQueueAndActivate) {
  GameObject* source = Make(0x100, {30, 31});
  // Seeds bits with different fates: 0x40, 0x200 and the queued bit must not be inherited, while
  // 0x4000 must reach the copy.
  source->statusFlags |= 0x40 | 0x200 | GameObject::kStReinitQueued | 0x4000;
  source->customBits = 0x55;
  source->initialListBits = 3;
  source->applyRank = 7;
  const Vector3 p = {1, 2, 3};
  source->SetGlobalPosition(p, true, true);

  // Mode 3 has bit 0 set, so the result is marked as a duplicate, and it isn't queued for
  // re-initialisation. The third argument asks for activation, which puts it in the manager's
  // object list.
  GameObject* kept = Track(source->Duplicate(3, nullptr, true, 0));
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->statusFlags & GameObject::kStReinitQueued);
  EXPECT_FALSE(Listed(Mgr().reinitObjects, kept));
  EXPECT_TRUE(kept->statusFlags & GameObject::kStDuplicate);  // mode bit 0
  EXPECT_EQ(g_LifeWorld->objects.Count(), 0u);  // instance copies stay out of the world's table
  EXPECT_TRUE(Listed(Mgr().objects, kept));

  GameObject* copy = Track(source->Duplicate(0, nullptr, true, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(Listed(Mgr().reinitObjects, copy));
  EXPECT_TRUE(copy->statusFlags & GameObject::kStReinitQueued);
  EXPECT_FALSE(copy->statusFlags & GameObject::kStDuplicate);
  EXPECT_EQ(copy->world, g_LifeWorld);
  // Still one entry after two copies: the mode 3 copy made earlier did not enter this table.
  ASSERT_EQ(g_LifeWorld->objects.Count(), 1u);
  // At gives the address of the table's slot, not the object, hence the extra level of pointer.
  EXPECT_EQ(*static_cast<GameObject**>(g_LifeWorld->objects.At(0)), copy);
  EXPECT_TRUE(Listed(Mgr().objects, copy));
  // What is copied and what is not.
  EXPECT_EQ(copy->controlFlags & 0x800, 0x800u);
  EXPECT_EQ(copy->statusFlags & (0x40 | 0x200), 0u);
  EXPECT_EQ(copy->statusFlags & (0x40000 | 0x80000 | 0x4000), 0x40000u | 0x80000u | 0x4000u);
  EXPECT_EQ(copy->statusFlags & 0x4000000, 0u);
  EXPECT_EQ(copy->customBits, 0x55u);
  EXPECT_EQ(copy->applyRank, 7);
  EXPECT_EQ(copy->sourceKey, 0x100u);
  EXPECT_EQ(copy->key, 0u);
  EXPECT_EQ(copy->GetWorldTransform()->position.z, 3.0f);
  EXPECT_EQ(copy->ModifierCount(), 2u);

  // With the manager's list registration suspended nothing is activated.
  WorldManager::Get().flags |= 0x10000;
  GameObject* quiet = Track(source->Duplicate(0, nullptr, true, 0));
  // Cleared straight away, as the manager outlives this test and later activations would be
  // suppressed too.
  WorldManager::Get().flags &= ~0x10000u;
  EXPECT_FALSE(Listed(Mgr().objects, quiet));

  // A target transform places the copy.
  ObjectTransform target = mth::IdentityTransform;
  target.position = {9, 8, 7};
  GameObject* placed = Track(source->Duplicate(3, &target, false, 0));
  EXPECT_EQ(placed->WorldBlock()->position.x, 9.0f);
  EXPECT_FALSE(Listed(Mgr().objects, placed));
}

TEST_F(LifeCycleTest, CopiesMadeTogetherAreReparentedOntoEachOthersCopies) {
  GameObject* father = Make(0x100, {30});
  GameObject* child = Make(0x101, {30});
  ASSERT_TRUE(child->CreateLink(father, father));
  GameObject* fatherCopy = Track(father->Duplicate(0, nullptr, false, 0));
  GameObject* childCopy = Track(child->Duplicate(0, nullptr, false, 0));
  // A copy first hangs under the original's father. Only the pass over the queued objects can swap
  // in the father's copy, so both copies have to exist before it runs.
  EXPECT_EQ(childCopy->GetFather(), father);
  WorldManager::Get().ReinitPendingObjects();
  EXPECT_EQ(childCopy->GetFather(), fatherCopy);
  EXPECT_EQ(childCopy->GetInitialFather(), fatherCopy);
  EXPECT_EQ(child->GetFather(), father);
  EXPECT_EQ(WorldManager::Get().hierarchyChanges.Count(), 0u);
}

TEST_F(LifeCycleTest, CloneNowReinitialisesAndKeepsThePauseBits) {
  GameObject* source = Make(0x100, {30});
  source->statusFlags |= 0x4000 | 0x100000;
  // Starts the counts again so that the single re-initialisation below can only come from the
  // clone.
  m_Log = {};
  GameObject* now = Track(source->Clone(true));
  ASSERT_NE(now, nullptr);
  EXPECT_TRUE(now->IsDuplicate());
  // The mask covers 0x4000, 0x8000, 0x100000 and 0x200000. The expected 0x104000 is exactly the
  // two bits set on the source, so neither of the others may appear.
  EXPECT_EQ(now->statusFlags & 0x30C000, 0x104000u);
  EXPECT_FALSE(now->statusFlags & GameObject::kStReinitQueued);
  EXPECT_EQ(m_Log.reinits, 1u);  // its copied modifier, at once
  EXPECT_TRUE(Listed(Mgr().objects, now));
  GameObject* later = Track(source->Clone(false));
  EXPECT_EQ(m_Log.reinits, 1u);
  EXPECT_FALSE(Listed(Mgr().reinitObjects, later));  // mode 3
}

// --- Re-initialisation -------------------------------------------------------------------------

TEST_F(LifeCycleTest, ReinitialisationRestoresTheLoadedState) {
  GameObject* father = Make(0x100, {30});
  GameObject* child = Make(0x101, {30, 31});
  ASSERT_TRUE(child->CreateLink(father, father));
  // The child queued first: its father must still be re-initialised first, and once.
  child->MarkForReinit();
  father->MarkForReinit();
  // Marking an object that is already queued adds nothing, so the queue holds two entries after
  // three calls.
  child->MarkForReinit();
  EXPECT_EQ(Mgr().reinitObjects.Count(), 2u);
  // Stands for something added during play: the pass must destroy it, while the child's two loaded
  // modifiers stay.
  auto* runTime = new LifeModifier(32, &m_Log);
  runTime->flags |= Modifier::kRunTime;
  child->InsertModifier(runTime);
  // The current value differs from the initial one, so the 4 found later shows that the pass
  // restored it.
  child->customBits = 9;
  child->initialCustomBits = 4;
  child->controlFlags = (child->controlFlags & ~0x8u) | 0x4;
  child->statusFlags |= GameObject::kStSuspended | 0x20000;
  WorldManager::Get().flags |= 0x1000;

  m_Log = {};
  WorldManager::Get().ReinitPendingObjects();
  WorldManager::Get().flags &= ~0x1000u;
  // One modifier on the father and two on the child make three.
  EXPECT_EQ(m_Log.reinits, 3u);  // every modifier of both but the run-time one, once each
  EXPECT_EQ(m_Log.destroyed, 1u);
  EXPECT_EQ(m_Log.postLoadFinishes, 3u);
  EXPECT_EQ(child->ModifierCount(), 2u);
  EXPECT_EQ(child->customBits, 4u);
  EXPECT_TRUE(child->controlFlags & 0x8);
  EXPECT_EQ(child->statusFlags & (GameObject::kStReinitQueued | GameObject::kStSuspended | 0x20000), 0u);
  EXPECT_TRUE(child->statusFlags & 0x100000);  // the apply pause of channel 0 is applied again
  // Every bit but 0x80 is set.
  EXPECT_EQ(child->dirtyMask, 0xFFFFFF7Fu);
  EXPECT_EQ(child->sectorCount, 1);
  EXPECT_EQ(Mgr().reinitObjects.Count(), 0u);
  EXPECT_EQ(WorldManager::Get().reinitialising, 0u);

  // While the manager re-initialises, an object not queued is left alone.
  WorldManager::Get().reinitialising = 1;
  child->customBits = 9;
  // The static form obeys the queue: this object isn't marked, so customBits stays 9.
  GameObject::Reinit(child);
  EXPECT_EQ(child->customBits, 9u);
  WorldManager::Get().reinitialising = 0;
  // The object's own slot queues and runs at once.
  child->Reinit();
  EXPECT_EQ(child->customBits, 4u);
}

// --- Killing and removal -----------------------------------------------------------------------

TEST_F(LifeCycleTest, KillingAWorldObjectOnlySwitchesItOff) {
  GameObject* o = Make(0x100, {30});
  o->controlFlags |= 0x8 | 0x20;
  LifeActivate(o);
  // The delay has no effect here, because an object that isn't a duplicate is not put on the
  // disabled list.
  o->KillAfter(3);
  EXPECT_EQ(o->controlFlags & (0x8 | 0x20), 0u);
  EXPECT_TRUE(o->controlFlags & 0x1000000);
  EXPECT_FALSE(o->IsDying());
  EXPECT_EQ(Mgr().disabledObjects.Count(), 0u);
  EXPECT_TRUE(Listed(Mgr().objects, o));
  EXPECT_EQ(m_Log.events, std::vector<u32>{Modifier::kEventKilled});
  EXPECT_EQ(g_LifeSound, (std::vector<u32>{14, 15}));  // gone, then apply off
}

TEST_F(LifeCycleTest, AKilledDuplicateLeavesAfterItsDelayOnceItsModifiersAreReady) {
  GameObject* source = Make(0x100, {30});
  // Left out of Track because the deletion pass below is expected to free it.
  GameObject* dup = source->Duplicate(1, nullptr, true, 0);
  ASSERT_NE(dup, nullptr);
  auto* modifier = static_cast<LifeModifier*>(dup->ModifierAt(0));
  modifier->Listen();
  modifier->ready = false;
  const u32 used = SlotsUsed();
  WorldManager& manager = WorldManager::Get();
  const u32 handle = manager.AllocObjectHandle(dup);
  ASSERT_EQ(manager.ObjectFromHandle(handle), dup);
  dup->KillAfter(3);
  EXPECT_EQ(manager.ObjectFromHandle(handle), nullptr);  // its handle is freed at once
  EXPECT_TRUE(dup->IsDying());
  EXPECT_EQ(dup->disableCountdown, 3);
  ASSERT_TRUE(Listed(Mgr().disabledObjects, dup));
  dup->KillAfter(1);  // killing a dying object does nothing
  EXPECT_EQ(dup->disableCountdown, 3);

  // Five passes outlast the delay of three, and the still clock leaves the budget unspent, so only
  // the modifier that isn't ready can be holding the object back.
  for (u32 frame = 0; frame < 5; ++frame) manager.ProcessDelayedDeletions(LifeNow, 0.005);
  EXPECT_TRUE(Listed(Mgr().disabledObjects, dup));  // not ready: it waits
  EXPECT_EQ(dup->world, nullptr);
  modifier->ready = true;
  // Drops the notice of the kill, leaving just the two sent by the removal.
  m_Log.events.clear();
  manager.ProcessDelayedDeletions(LifeNow, 0.005);
  EXPECT_EQ(Mgr().disabledObjects.Count(), 0u);
  EXPECT_FALSE(Listed(Mgr().objects, dup));
  // The reading in used was taken with the duplicate alive, so its release shows as one slot
  // fewer.
  EXPECT_EQ(SlotsUsed(), used - 1);
  EXPECT_EQ(m_Log.events, (std::vector<u32>{Modifier::kEventRemoved, Modifier::kEventRemovedExtra}));
  EXPECT_EQ(m_Log.recordKinds, std::vector<u32>{1});
  EXPECT_EQ(m_Log.recordObjects, std::vector<u32>{Keel::ToRef32(dup)});
  m_Gone.push_back(dup);
}

TEST_F(LifeCycleTest, ActivatedCopiesJoinTheFrameListsAndAKilledOneLeavesThemAfterItsDelay) {
  WorldManager& manager = WorldManager::Get();
  GameObject* source = Make(0x100, {30});
  // The modifier's Duplicate carries these flags over, so copies qualify for the same lists. The
  // other list choices come from the object: rank 5 picks applyLists[5], and list bit 0x4, which
  // is bit 2, picks categoryLists[2].
  static_cast<LifeModifier*>(source->ModifierAt(0))->typeFlags = 0x1 | 0x2000;
  source->applyRank = 5;
  source->initialListBits = 0x4;
  source->listBits = 0x4;
  auto inFrameLists = [&](GameObject* o) {
    return Listed(manager.objects, o) && Listed(manager.applyLists[5], o) && Listed(manager.list2000, o) &&
           Listed(manager.categoryLists[2], o);
  };
  // Only compares addresses, so it can be asked about an object that has been freed.
  auto inAnyFrameList = [&](GameObject* o) {
    return Listed(manager.objects, o) || Listed(manager.applyLists[5], o) || Listed(manager.list2000, o) ||
           Listed(manager.categoryLists[2], o) || Listed(manager.reinitObjects, o);
  };

  // Mode 0: queued for re-initialisation, in the current world's table and activated.
  GameObject* copy = Track(source->Duplicate(0, nullptr, true, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(Listed(manager.reinitObjects, copy));
  ASSERT_EQ(g_LifeWorld->objects.Count(), 1u);
  EXPECT_EQ(*static_cast<GameObject**>(g_LifeWorld->objects.At(0)), copy);
  EXPECT_TRUE(copy->statusFlags & GameObject::kStInWorld);
  EXPECT_TRUE(inFrameLists(copy));
  m_Log = {};
  manager.ReinitPendingObjects();
  EXPECT_EQ(m_Log.reinits, 1u);
  EXPECT_EQ(manager.reinitObjects.Count(), 0u);
  EXPECT_FALSE(copy->statusFlags & GameObject::kStReinitQueued);
  EXPECT_TRUE(inFrameLists(copy));  // re-initialisation keeps it listed

  // A duplicate killed with a delay of three frames stays listed for three frames and
  // leaves every list on the fourth.
  GameObject* dup = source->Duplicate(1, nullptr, true, 0);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(g_LifeWorld->objects.Count(), 1u);  // instance copies stay out of the world's table
  EXPECT_TRUE(inFrameLists(dup));
  // The passes take the countdown from 3 to 2, 1 and 0; the object leaves on the pass that finds
  // it at 0.
  dup->KillAfter(3);
  for (u32 frame = 1; frame <= 3; ++frame) {
    manager.ProcessDelayedDeletions(LifeNow, 1.0);
    EXPECT_TRUE(Listed(manager.disabledObjects, dup)) << frame;
    EXPECT_TRUE(Listed(manager.objects, dup)) << frame;
  }
  manager.ProcessDelayedDeletions(LifeNow, 1.0);
  m_Gone.push_back(dup);
  EXPECT_EQ(manager.disabledObjects.Count(), 0u);
  EXPECT_FALSE(inAnyFrameList(dup));
  EXPECT_TRUE(inFrameLists(copy));
}

TEST_F(LifeCycleTest, DelayedDeletionsCountDownAndKeepTheirBudget) {
  GameObject* source = Make(0x100, {});
  std::vector<GameObject*> dups;
  for (u32 i = 0; i < 3; ++i) {
    dups.push_back(source->Duplicate(1, nullptr, true, 0));
    // Delays of 2, 0 and 0. Even a delay of 0 lasts through one pass, so all three are still
    // listed after the first.
    dups.back()->KillAfter(i == 0 ? 2 : 0);
  }
  WorldManager& manager = WorldManager::Get();
  // Frame 1: every delay counts down; frame 2: the two at 0 go and the first reaches 0.
  manager.ProcessDelayedDeletions(LifeNow, 1.0);
  EXPECT_EQ(Mgr().disabledObjects.Count(), 3u);
  manager.ProcessDelayedDeletions(LifeNow, 1.0);
  EXPECT_EQ(Mgr().disabledObjects.Count(), 1u);
  // A spent budget stops the walk after one removal.
  g_LifeClock = 0.0;
  GameObject* a = source->Duplicate(1, nullptr, true, 0);
  GameObject* b = source->Duplicate(1, nullptr, true, 0);
  a->KillAfter(1);
  b->KillAfter(1);
  // This pass also removes the first duplicate, which had reached 0, and brings a and b down to 0.
  // That leaves exactly two objects for the budget check.
  manager.ProcessDelayedDeletions(LifeNow, 1.0);
  // Each reading moves the clock by 1.0, more than the budget of 0.5, so the time is used up as
  // soon as one object has gone.
  auto advance = []() {
    g_LifeClock += 1.0;
    return g_LifeClock;
  };
  manager.ProcessDelayedDeletions(advance, 0.5);
  EXPECT_EQ(Mgr().disabledObjects.Count(), 1u);
  manager.ProcessDelayedDeletions(advance, 0.5);
  EXPECT_EQ(Mgr().disabledObjects.Count(), 0u);
  for (GameObject* o : dups) m_Gone.push_back(o);
  m_Gone.push_back(a);
  m_Gone.push_back(b);
}

TEST_F(LifeCycleTest, RemovalStopsWhileTheLoadingServiceCountsUses) {
  GameObject* o = Make(0x100, {30});
  LifeActivate(o);
  m_Loader.extraUses[o] = 1;
  // The loading service reports the one extra use, and the removal stops before any notice is sent
  // or list changed. The second call finds no use left and goes through.
  o->RemoveFromWorld(false, false);
  EXPECT_TRUE(Listed(Mgr().objects, o));  // still in the world
  EXPECT_TRUE(m_Log.events.empty());
  o->RemoveFromWorld(false, false);
  EXPECT_FALSE(Listed(Mgr().objects, o));
  EXPECT_EQ(m_Log.recordKinds, std::vector<u32>{1});
  m_Gone.push_back(o);
}

TEST_F(LifeCycleTest, LeavingTheWorldEmptiesTheMainActorSlotsThatHoldTheObject) {
  GameObject* o = Make(0x100, {30});
  GameObject* kept = Make(0x101, {30});
  LifeActivate(o);
  LifeActivate(kept);
  MainActors::Set(0, o);
  MainActors::Set(2, o);
  MainActors::Set(1, kept);
  MainActors::Set(4, o);  // outside the four slots: ignored
  o->RemoveFromWorld(false, false);
  EXPECT_EQ(nullptr, MainActors::Get(0));
  EXPECT_EQ(nullptr, MainActors::Get(2));
  EXPECT_EQ(kept, MainActors::Get(1));
  EXPECT_EQ(nullptr, MainActors::Get(4));
  // The slots are static and would still hold kept after the fixture frees it.
  MainActors::ClearAll();
  EXPECT_EQ(nullptr, MainActors::Get(1));
  m_Gone.push_back(o);  // released by its removal; kept is freed by the fixture
}

TEST_F(LifeCycleTest, DeferredAndDelayedRemoval) {
  GameObject* deferred = Make(0x100, {30});
  // This control bit sends a delayed removal to the deferred list. The next object lacks it and
  // goes to the removed and disabled lists instead.
  deferred->controlFlags |= 0x80000;
  deferred->RemoveFromWorld(true, false);
  EXPECT_TRUE(Listed(Mgr().deferredRemovals, deferred));
  EXPECT_TRUE(m_Log.events.empty());

  GameObject* later = Make(0x101, {30});
  LifeActivate(later);
  // Set by hand so that the later null shows the removal cleared it.
  later->world = g_LifeWorld;
  later->RemoveFromWorld(true, false);
  EXPECT_TRUE(Listed(Mgr().removedObjects, later));
  EXPECT_TRUE(Listed(Mgr().disabledObjects, later));
  EXPECT_FALSE(Listed(Mgr().objects, later));
  EXPECT_TRUE(later->IsDying());
  EXPECT_EQ(later->world, nullptr);
  EXPECT_EQ(later->ModifierAt(0)->flags & (Modifier::kActiveApply | Modifier::kActiveRender), 0u);

  // keepInWorld only cuts the object from the world's services, then releases it.
  GameObject* kept = Make(0x102, {30});
  LifeActivate(kept);
  WorldManager::Get().currentObjects[2] = kept;
  kept->RemoveFromWorld(false, true);
  EXPECT_EQ(WorldManager::Get().currentObjects[2], nullptr);
  // Its release still takes it out of the manager's lists: none keeps a freed object.
  EXPECT_FALSE(Listed(Mgr().objects, kept));
  // The call has already freed it, although the second argument was true.
  m_Gone.push_back(kept);
}

// --- Release and unloading ---------------------------------------------------------------------

TEST_F(LifeCycleTest, ReleaseKeepsDynamicKeysAsPlaceholders) {
  GameObject* father = Make(0x100, {});
  GameObject* o = Make(0x02000001, {30, 31});
  ASSERT_TRUE(o->CreateLink(father, father));
  o->world = g_LifeWorld;
  ObjectHandle* handle = nullptr;
  o->GetHandle(&handle);
  const u32 used = SlotsUsed();
  o->Release(false);
  EXPECT_EQ(SlotsUsed(), used);
  // The key decides this: 0x02000001 keeps the block, its slot and its registration, whereas
  // 0x00400001 below is freed outright. The placeholder is therefore not added to m_Gone, and
  // TearDown still has to release it.
  EXPECT_TRUE(Listed(WorldManager::Get().releasedObjects, o));
  EXPECT_EQ(m_Loader.ObjectOf(0x02000001), o);
  EXPECT_TRUE(o->IsEmptyShell());
  EXPECT_EQ(o->link, nullptr);
  EXPECT_EQ(o->world, nullptr);
  EXPECT_EQ(o->ModifierCount(), 0u);
  EXPECT_EQ(m_Log.destroyed, 2u);
  EXPECT_EQ(father->ChildCount(), 0u);
  EXPECT_TRUE(handle->IsAlive());  // a pointer taken before still names the object
  handle->ReleaseWeak();

  GameObject* plain = Make(0x00400001, {30});
  plain->GetHandle(&handle);
  EXPECT_EQ(SlotsUsed(), used + 1);
  plain->Release(false);
  EXPECT_EQ(SlotsUsed(), used);
  // The handle outlives its object and can still be asked, until the weak reference is given back
  // on the next line.
  EXPECT_FALSE(handle->IsAlive());
  handle->ReleaseWeak();
  m_Gone.push_back(plain);
}

TEST_F(LifeCycleTest, UnloadingReturnsToFileSpaceAndLeavesTheManager) {
  GameObject* o = Make(0x100, {30});
  o->world = g_LifeWorld;
  g_LifeWorld->loadingOffset = {100, 0, 0};
  // World position 105 less the loading offset of 100 gives the 5 expected after unloading.
  o->SetGlobalPosition({105, 2, 3}, true, true);
  o->loadingOffsetApplied = true;  // as its world's resolution left it
  o->worldHandle = 77;
  o->ModifierAt(0)->worldHandle = 78;
  o->ModifierAt(0)->flags |= Modifier::kActiveApply;
  LifeActivate(o);
  WorldManager::Get().currentObjects[0] = o;
  // Unloading detaches the object but doesn't free it, so its fields can be read below and the
  // fixture releases it as usual.
  o->Unload();
  EXPECT_EQ(o->WorldBlock()->position.x, 5.0f);
  EXPECT_EQ(o->worldHandle, 0u);
  EXPECT_EQ(o->ModifierAt(0)->worldHandle, 0u);
  EXPECT_EQ(o->ModifierAt(0)->flags & Modifier::kActiveApply, 0u);
  EXPECT_EQ(WorldManager::Get().currentObjects[0], nullptr);
  EXPECT_FALSE(Listed(Mgr().objects, o));
  EXPECT_EQ(m_Log.recordKinds, std::vector<u32>{2});
  EXPECT_EQ(o->initialStateBits, 0u);
}

TEST_F(LifeCycleTest, ResetWithKeyGivesIdentityBlocks) {
  GameObject* o = Make(0, {});
  o->SetGlobalPosition({1, 1, 1}, true, true);
  // Resets the object in place under the new key; the position of 1 set before must return to 0.
  EXPECT_TRUE(o->ResetWithKey(0x02000003));
  EXPECT_EQ(o->key, 0x02000003u);
  EXPECT_EQ(o->WorldBlock()->position.x, 0.0f);
  o->key = 0;
}

}  // namespace
