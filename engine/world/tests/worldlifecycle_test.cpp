/*
 * Checks how a world and its modifiers and objects pass through post-load phases, linking,
 * unlinking, updating and destruction, by calling these steps directly. Recording modifiers append
 * "name:phase" strings to one shared log, and tests compare it with the exact sequence they
 * expect. The world manager is a single shared instance, so the fixture clears the log before a
 * test and afterwards deletes its worlds and resets the manager fields it touched. Worlds made
 * through the fixture are deleted by it, while tests that expect Destroy to succeed create theirs
 * with plain new.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "platform/win32/winbase.h"

namespace {

// One list for the recorders of different worlds and objects, so the order between them can be
// checked as well as the calls themselves.
std::vector<std::string> g_PhaseLog;

// Logs each phase call with its name.
class PhaseRecorder : public Modifier {
 public:
  explicit PhaseRecorder(std::string n) : name(std::move(n)) {}
  void OnObjectInit() override { g_PhaseLog.push_back(name + ":init"); }
  void PostLoadResolve() override { g_PhaseLog.push_back(name + ":resolve"); }
  void PostLoadInit() override { g_PhaseLog.push_back(name + ":postinit"); }
  void PostLoadLink() override { g_PhaseLog.push_back(name + ":link"); }
  void PostLoadFinish() override { g_PhaseLog.push_back(name + ":finish"); }
  void Unlink() override { g_PhaseLog.push_back(name + ":unlink"); }
  void Update() override { g_PhaseLog.push_back(name + ":update"); }
  // The entry is written before the base class runs, so it does not depend on the state
  // Modifier::Destroy leaves behind.
  void Destroy(u32 flag) override {
    g_PhaseLog.push_back(name + ":destroy");
    Modifier::Destroy(flag);
  }
  std::string name;
};

// Adds nothing to its base; it gives the member test a group to attach to an object.
class MembersGroup : public GroupModifierBase {};

// Counts the renderer lock and checks at each lock whether the engine mutex is held.
class UnlinkRenderer : public WorldRenderer {
 public:
  void Lock() override {
    ++locks;
    if (engineMutex) {
      bool held = false;
      // A Win32 mutex can be taken again by the thread that owns it, so a check from the calling
      // thread would succeed even while the mutex is held. A second thread with a zero timeout
      // gets an honest answer without blocking.
      std::thread probe([&] {
        held = pwin32::WaitForSingleObject(engineMutex, 0) != pwin32::WAIT_OBJECT_0;
        // The probe got the mutex, so it must give it back before its thread ends; otherwise the
        // mutex would be left abandoned.
        if (!held) pwin32::ReleaseMutex(engineMutex);
      });
      // The probe writes the local variable by reference, so it has to finish before the value is
      // read.
      probe.join();
      if (held) ++locksUnderEngineMutex;
    }
  }
  void Unlock() override { ++unlocks; }
  void* engineMutex = nullptr;
  int locks = 0, unlocks = 0, locksUnderEngineMutex = 0;
};

class WorldLifeCycle : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    g_PhaseLog.clear();
  }
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    for (World* w : m_Worlds) {
      // Slots are nulled before the world is deleted, so the manager's list holds no pointer to
      // freed memory while the remaining worlds go.
      for (u32 i = 0; i < manager.worlds.Count(); ++i)
        if (manager.worlds[i] == w) manager.worlds.Data()[i] = nullptr;
      delete w;
    }
    manager.worlds.Free();
    manager.loadState = 0;
    // Tests install renderers and preloaders that are locals of their bodies, so these global
    // pointers must not carry over into the next test.
    WorldRenderer::Set(nullptr);
    loa::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // The world stays in m_Worlds and is deleted in TearDown. A test must not let Destroy free it,
  // or it would be deleted twice.
  World* MakeWorld() {
    m_Worlds.push_back(new World);
    return m_Worlds.back();
  }
  static void AddObject(World* w, GameObject* o) { w->objects.Append(&o); }
  PhaseRecorder* WorldModifier(World* w, const std::string& name) {
    auto* m = new PhaseRecorder(name);
    m_Modifiers.emplace_back(m);
    w->AddWorldModifier(m);
    return m;
  }
  PhaseRecorder* ObjectModifier(GameObject* o, const std::string& name) { return Attach(o, new PhaseRecorder(name)); }

  std::vector<World*> m_Worlds;
};

// Puts a null slot in both the modifier list and the object array. In each phase the world's own
// modifier is expected before the object's.
TEST_F(WorldLifeCycle, PhasesSkipNullSlotsAndResolveRunsOnce) {
  World* w = MakeWorld();
  PhaseRecorder* wm = WorldModifier(w, "w");
  w->AddWorldModifier(nullptr);
  GameObject* o = MakeObject();
  ObjectModifier(o, "o");
  AddObject(w, nullptr);
  AddObject(w, o);

  w->PostLoadResolve();
  // The repeated call must add nothing: the expected log holds a single resolve entry for each
  // recorder.
  w->PostLoadResolve();
  w->PostLoadInit();
  w->PostLoadLink();
  // The finish phase is split in two calls, modifiers first and objects second, while the earlier
  // phases cover both in one call.
  w->PostLoadFinishModifiers();
  w->PostLoadFinishObjects();
  EXPECT_EQ(g_PhaseLog, (std::vector<std::string>{"w:resolve", "o:resolve", "w:postinit", "o:postinit", "w:link",
                                                  "o:link", "w:finish", "o:finish"}));
  EXPECT_EQ(w->WorldModifierCount(), 1u);  // the null slot went
  EXPECT_EQ(wm->owner, w);
  EXPECT_TRUE(wm->flags & Modifier::kWorldLevel);
  EXPECT_TRUE(o->statusFlags & GameObject::kStPostLoadResolved);
  EXPECT_TRUE(o->statusFlags & GameObject::kStForceApply);  // every object ends flagged 0x40000
}

TEST_F(WorldLifeCycle, ObjectResolveDropsNullModifierSlotsKeepingOrder) {
  GameObject* o = MakeObject();
  ObjectModifier(o, "a");
  ObjectModifier(o, "b");
  // A failed modifier load leaves a null slot between the two.
  o->modifiers[2] = o->modifiers[1];
  o->modifiers[1] = nullptr;
  // The direct writes bypass the count, so it is raised from 2 to 3 by hand; otherwise slot 2,
  // which now holds "b", would lie outside it. The resolve closes the gap and brings the count
  // back to 2.
  ++o->modifierCount;
  o->PostLoadResolve();
  EXPECT_EQ(o->ModifierCount(), 2u);
  EXPECT_EQ(g_PhaseLog, (std::vector<std::string>{"a:resolve", "b:resolve"}));
}

TEST_F(WorldLifeCycle, GroupMembersLeaveTheWorldsArray) {
  loa::Implementation preloader;
  loa::SetInterface(&preloader);
  World* w = MakeWorld();
  GameObject* owner = MakeObject();
  GameObject* member = MakeObject();
  GameObject* other = MakeObject();
  auto* group = Attach(owner, new MembersGroup);
  ASSERT_TRUE(group->InsertMember(member, -1));
  // The back pointer from member to group is set by hand here, in addition to the insertion.
  member->ownerGroup = group;
  // The group holds a use of its member: the member stays alive.
  preloader.Register(0x00200001, member);
  preloader.AddRef(member);
  AddObject(w, owner);
  AddObject(w, member);
  AddObject(w, other);
  w->PostLoadResolve();
  // Three objects went in and the member left, so "other" moves from index 2 to 1. The assertion
  // stops the test before an index past the end is read.
  ASSERT_EQ(w->ObjectCount(), 2u);
  EXPECT_EQ(w->ObjectAt(0), owner);
  EXPECT_EQ(w->ObjectAt(1), other);
  preloader.Release(member);
  loa::Shutdown();
}

TEST_F(WorldLifeCycle, FathersGetTheirInitialTransformBeforeTheirChildren) {
  WorldManager& manager = WorldManager::Get();
  World* w = MakeWorld();
  GameObject* father = MakeObject({1, 0, 0});
  GameObject* child = MakeObject({2, 0, 0});
  GameObject* loose = MakeObject({3, 0, 0});
  for (GameObject* o : {father, child, loose}) {
    o->SetKeepInitialTransform(true);
    o->statusFlags |= GameObject::kStPostLoadResolved;
  }
  ASSERT_TRUE(child->CreateLink(father, father));
  loose->statusFlags |= 0x100;  // needs no restoring
  // The child goes in ahead of its father on purpose: the order checked below then cannot come
  // from the array order.
  AddObject(w, child);
  AddObject(w, loose);
  AddObject(w, father);
  // The set-up above may already have queued these objects. Clearing the list entries and masks
  // makes sure that what is found later was put there by RestoreInitialTransforms.
  for (GameObject* o : {father, child, loose}) {
    manager.RemoveFromDirtyList(o);
    o->dirtyMask = 0;
  }
  w->RestoreInitialTransforms();
  // Only two are queued, because the 0x100 flag keeps "loose" off the dirty list; it still gets
  // the force-apply flag like the others.
  ASSERT_EQ(manager.dirtyObjects.Count(), 2u);
  EXPECT_EQ(manager.dirtyObjects[0], father);
  EXPECT_EQ(manager.dirtyObjects[1], child);
  for (GameObject* o : {father, child, loose}) EXPECT_TRUE(o->statusFlags & GameObject::kStForceApply);
  // The dirty list belongs to the shared manager, so the two queued objects are taken out before
  // the test ends.
  for (GameObject* o : {father, child}) manager.RemoveFromDirtyList(o);
}

TEST_F(WorldLifeCycle, FindModifierByIdPrefersTheLaterWorldSlot) {
  WorldManager& manager = WorldManager::Get();
  World* first = MakeWorld();
  World* second = MakeWorld();
  PhaseRecorder* a = WorldModifier(first, "a");
  PhaseRecorder* b = WorldModifier(second, "b");
  PhaseRecorder* other = WorldModifier(second, "other");
  for (Modifier* m : {static_cast<Modifier*>(a), static_cast<Modifier*>(b), static_cast<Modifier*>(other)}) {
    m->typeIndex = 30;
    m->id = 7;
  }
  // Leaves "a" and "b" as the two matches for type 30 and id 7, one in each world, and gives the
  // third modifier a negative id that must be found too.
  other->id = -2;
  first->Link(0);
  // Linking at slot 2 while only slot 0 is filled leaves a null slot 1, which the search has to
  // step over.
  second->Link(2);
  ASSERT_EQ(manager.worlds.Count(), 3u);
  EXPECT_EQ(manager.worlds[1], nullptr);
  EXPECT_EQ(manager.FindModifierById(30, 7), b);
  EXPECT_EQ(manager.FindModifierById(30, -2), other);
  // The id exists but under type 30, so a match needs both values.
  EXPECT_EQ(manager.FindModifierById(31, 7), nullptr);
  EXPECT_EQ(second->flags & World::kFlagUnlinked, 0u);
}

TEST_F(WorldLifeCycle, UnlinkYieldsBothLocksEveryHundredObjects) {
  WorldManager& manager = WorldManager::Get();
  UnlinkRenderer renderer;
  WorldRenderer::Set(&renderer);
  // Created without an owner, so a mutex found held during Unlink was taken by Unlink itself.
  manager.engineMutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
  renderer.engineMutex = manager.engineMutex;
  World* w = MakeWorld();
  WorldModifier(w, "w");
  // With a pause after each hundred, 250 objects give one lock at the start and two more; the last
  // 50 do not fill a batch and add none.
  for (int i = 0; i < 250; ++i) AddObject(w, MakeObject());
  w->Unlink();
  EXPECT_EQ(renderer.locks, 3);  // at the start and after objects 100 and 200
  EXPECT_EQ(renderer.unlocks, 3);
  EXPECT_EQ(renderer.locksUnderEngineMutex, 3);
  EXPECT_TRUE(pwin32::WaitForSingleObject(manager.engineMutex, 0) == pwin32::WAIT_OBJECT_0);  // released
  pwin32::ReleaseMutex(manager.engineMutex);
  EXPECT_TRUE(w->flags & World::kFlagUnlinked);
  // The objects carry no recorders, so only the world's modifier shows up in the log.
  EXPECT_EQ(g_PhaseLog, (std::vector<std::string>{"w:unlink"}));

  // In load state 2 neither lock is taken.
  manager.loadState = 2;
  World* quiet = MakeWorld();
  AddObject(quiet, MakeObject());
  quiet->Unlink();
  EXPECT_EQ(renderer.locks, 3);
  pwin32::CloseHandle(manager.engineMutex);
  manager.engineMutex = nullptr;
}

TEST_F(WorldLifeCycle, DestroyWaitsForTheLastUser) {
  loa::Implementation preloader;
  loa::SetInterface(&preloader);
  auto* w = new World;  // Destroy frees it
  auto* wm = new PhaseRecorder("w");
  m_Modifiers.emplace_back(wm);
  w->AddWorldModifier(wm);
  preloader.Register(0x00A00001, w);
  // Registering counts as the first use and this adds a second. The first Destroy gives up one and
  // returns false with the modifier untouched; the second gives up the last and destroys the
  // world.
  preloader.AddRef(w);
  EXPECT_FALSE(w->Destroy(false));
  EXPECT_TRUE(g_PhaseLog.empty());
  EXPECT_TRUE(w->Destroy(false));
  EXPECT_EQ(g_PhaseLog, (std::vector<std::string>{"w:destroy"}));
  loa::Shutdown();
}

TEST_F(WorldLifeCycle, DestroyingAnUnlinkedWorldReleasesItsLastUsedObjects) {
  WorldManager& manager = WorldManager::Get();
  loa::Implementation preloader;
  loa::SetInterface(&preloader);
  auto* w = new World;  // Destroy frees it
  // Set by hand, so Destroy treats the world as unlinked although Unlink never ran.
  w->flags |= World::kFlagUnlinked;
  auto* own = new GameObject;  // released with the world
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(own->ReallocTransforms(nullptr));
  GameObject* shared = MakeObject();  // another user keeps it
  preloader.Register(0x00200001, own);
  preloader.Register(0x00200002, shared);
  // Takes "shared" to two uses; the world gives up one, leaving the count of 1 checked below.
  // "own" has just its registered use and goes with the world.
  preloader.AddRef(shared);
  w->objects.Append(&own);
  w->objects.Append(&shared);
  // A duplicate in the world still pointing at the world loses that pointer.
  GameObject* copy = MakeObject();
  copy->statusFlags |= GameObject::kStDuplicate;
  copy->world = w;
  // The copy is listed with the manager but not in the world's array, so it can be reached only
  // through the manager's list.
  manager.objects.Append(copy);
  EXPECT_TRUE(w->Destroy(false));
  EXPECT_EQ(preloader.ObjectOf(0x00200001), nullptr);
  EXPECT_EQ(preloader.UseCountOfObject(shared), 1);
  EXPECT_EQ(copy->world, nullptr);
  // The copy was appended last, so the last index is its slot.
  manager.objects.RemoveSwap(manager.objects.Count() - 1);
  preloader.Release(shared);
  loa::Shutdown();
}

TEST_F(WorldLifeCycle, WorldLevelUpdateRunsOnlyActiveModifiers) {
  World* w = MakeWorld();
  PhaseRecorder* on = WorldModifier(w, "on");
  PhaseRecorder* off = WorldModifier(w, "off");
  // Clears just the active bit; "on" keeps its flags as created and must still run.
  off->flags &= ~Modifier::kActiveApply;
  w->UpdateWorldModifiers();
  EXPECT_EQ(g_PhaseLog, (std::vector<std::string>{"on:update"}));
  EXPECT_EQ(on->owner, w);
}

}  // namespace
