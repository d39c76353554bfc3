/*
 * Checks the per-frame and reset work of WorldManager: fixed steps, delayed deletion, pausing, the
 * re-initialisation list, world re-initialisation and handing sectors to the renderer. Fake
 * modifiers write their name to a global log when they run, so the tests compare the order of
 * runs. Time budgets are driven by a fake clock that moves on by a set step at each reading, which
 * makes it exact where a budgeted loop stops. The manager is shared, so the fixture saves its step
 * settings and clears its lists, and a test that lets the manager release an object must also drop
 * it from the fixture's own list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "engine/world/worldseams.h"

namespace {

// Runs and the frame time each run saw, by name.
std::vector<std::string> g_FrameLog;
std::vector<f32> g_SeenFrameTimes;
f64 g_FrameClock = 0.0;
f64 g_FrameClockStep = 0.0;

// Advances before it returns, so with a step of 0.003 the first reading is 0.003 and the second
// 0.006. With a step of 0 time stands still and no budget runs out.
f64 SteppingClock() { return g_FrameClock += g_FrameClockStep; }

// Records its runs in the global logs under its name. Apply also notes the frame time it was
// given, which is how a fixed step is told from a whole frame.
class FrameModifier : public Modifier {
 public:
  explicit FrameModifier(const char* name) : m_Name(name) {}
  void Apply() override {
    g_FrameLog.push_back(m_Name);
    g_SeenFrameTimes.push_back(FrameTimer::GetDeltaTime());
  }
  void Reinit() override {
    // The prefix keeps re-initialisations apart from plain runs, which share the log.
    g_FrameLog.push_back(std::string("reinit ") + m_Name);
    Modifier::Reinit();
  }

 private:
  std::string m_Name;
};

// Installs the stepping clock and restores afterwards what the tests change in the shared manager.
class WorldFrame : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    g_FrameLog.clear();
    g_SeenFrameTimes.clear();
    g_FrameClock = 0.0;
    g_FrameClockStep = 0.0;
    WorldManager& manager = WorldManager::Get();
    // From here on the time budgets of the manager follow the test clock, which starts with a step
    // of 0, so they are not spent unless a test sets a step.
    manager.frameClock = &SteppingClock;
    manager.fixedStepAccumulator = 0.0f;
    m_SavedStep = manager.fixedStepTime;
    m_SavedMax = manager.fixedStepMaxSteps;
  }
  // Undoes the manager's state before the base class tears down its objects. The three lists hold
  // pointers to those objects, so they are freed first.
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    manager.frameClock = nullptr;
    manager.fixedStepTime = m_SavedStep;
    manager.fixedStepMaxSteps = m_SavedMax;
    manager.fixedStepAccumulator = 0.0f;
    manager.pendingPause = manager.pendingResume = 0;
    manager.reinitRequested = 0;
    manager.deferredReinitObjects.Free();
    manager.reinitialisedObjects.Free();
    manager.renderStateObjects.Free();
    WorldObjectsFixture::TearDown();
  }
  // An object with one logging modifier, so the object's place in a processing order can be read
  // from the log by name.
  GameObject* MakeNamed(const char* name) {
    GameObject* o = MakeObject();
    Attach(o, new FrameModifier(name));
    return o;
  }

  f32 m_SavedStep = 0.0f;
  s32 m_SavedMax = 4;
};

// --- Fixed steps -------------------------------------------------------------------------

TEST_F(WorldFrame, FixedStepsRunWholeStepsAndCarryTheRest) {
  struct Case {
    f32 step;
    f32 frameTime;
    u32 runs;           // runs of each listed modifier
    f32 carried;        // accumulator afterwards
  };
  // In the second row 0.05 would make five steps of 0.01, but the limit is four and the remaining
  // 0.01 is dropped. A step of 0 turns the division into steps off.
  const Case cases[] = {
      {0.01f, 0.025f, 2, 0.005f},  // two steps, 0.005 carried
      {0.01f, 0.05f, 4, 0.0f},     // the fourth step is the last: nothing is carried
      {0.0f, 0.025f, 1, 0.0f},     // no step: once with the frame time
  };
  WorldManager& manager = WorldManager::Get();
  GameObject* o = MakeObject();
  FrameModifier* a = Attach(o, new FrameModifier("a"));
  FrameModifier* b = Attach(o, new FrameModifier("b"));
  for (const Case& c : cases) {
    g_FrameLog.clear();
    g_SeenFrameTimes.clear();
    manager.fixedStepTime = c.step;
    manager.fixedStepMaxSteps = 4;
    manager.fixedStepAccumulator = 0.0f;
    FrameTimer::SetDeltaTime(c.frameTime);
    // Appended again for every row, because RunFixedSteps empties the list it is given.
    manager.fixedStepModifiers.Append(a);
    manager.fixedStepModifiers.Append(b);
    manager.RunFixedSteps(manager.fixedStepModifiers);
    std::vector<std::string> expected;
    // The whole list runs once per step, so two steps give a, b, a, b and not a, a, b, b.
    for (u32 i = 0; i < c.runs; ++i) expected.insert(expected.end(), {"a", "b"});
    EXPECT_EQ(g_FrameLog, expected) << c.frameTime;
    EXPECT_NEAR(manager.fixedStepAccumulator, c.carried, 1e-6f) << c.frameTime;
    EXPECT_EQ(manager.fixedStepModifiers.Count(), 0u);
    // Each call sees the step as the frame time, which is put back afterwards.
    for (f32 seen : g_SeenFrameTimes) EXPECT_FLOAT_EQ(seen, c.step > 0.0f ? c.step : c.frameTime);
    EXPECT_FLOAT_EQ(FrameTimer::GetDeltaTime(), c.frameTime);
  }
  // The carried time joins the next frame: 0.005 + 0.025 makes three steps.
  manager.fixedStepTime = 0.01f;
  manager.fixedStepAccumulator = 0.005f;
  FrameTimer::SetDeltaTime(0.025f);
  g_FrameLog.clear();
  manager.fixedStepModifiers.Append(a);
  manager.RunFixedSteps(manager.fixedStepModifiers);
  // The frame alone would make two steps; the third comes from the time carried over.
  EXPECT_EQ(g_FrameLog.size(), 3u);
  // An empty list leaves the accumulator alone.
  manager.fixedStepAccumulator = 0.004f;
  manager.RunFixedSteps(manager.fixedStepModifiers);
  EXPECT_FLOAT_EQ(manager.fixedStepAccumulator, 0.004f);
}

// --- Delayed deletions --------------------------------------------------------------------

TEST_F(WorldFrame, DeletionsCountDownSwapTheLastEntryInAndStopOnceTheBudgetIsSpent) {
  WorldManager& manager = WorldManager::Get();
  GameObject* a = MakeObject();
  GameObject* waiting = MakeObject();
  GameObject* c = MakeObject();
  GameObject* d = MakeObject();
  for (GameObject* o : {a, waiting, c, d}) {
    manager.ActivateObject(o);
    o->DisableObject(1);
    // A countdown of 0 makes the object due at once, while the one set to 3 below has to wait.
    o->disableCountdown = 0;
  }
  waiting->disableCountdown = 3;
  // 0.003 s per reading: the second removal ends past the 0.005 s budget.
  g_FrameClockStep = 0.003;
  manager.ProcessDelayedDeletions();
  // The manager has released these two, so the fixture must forget them or its teardown would
  // release them again.
  for (GameObject* gone : {a, d}) m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), gone));
  // a went and d took its place; d went and c took it; the walk stopped there.
  ASSERT_EQ(manager.disabledObjects.Count(), 2u);
  // The list goes from a, waiting, c, d to d, waiting, c and then to c, waiting. An entry swapped
  // in is handled in place before the walk moves on.
  EXPECT_EQ(manager.disabledObjects[0], c);
  EXPECT_EQ(manager.disabledObjects[1], waiting);
  // Still 3 because the walk ended before it got this far; an object is counted down just when the
  // walk reaches it.
  EXPECT_EQ(waiting->disableCountdown, 3);
  // With the clock standing still the budget cannot run out, so this pass covers the whole list: c
  // goes, waiting takes its place, and its countdown drops from 3 to 2 in the same pass.
  g_FrameClockStep = 0.0;
  manager.ProcessDelayedDeletions();
  m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), c));
  ASSERT_EQ(manager.disabledObjects.Count(), 1u);
  EXPECT_EQ(waiting->disableCountdown, 2);
}

// --- Pause requests ----------------------------------------------------------------------

TEST_F(WorldFrame, PauseRequestsWaitOrActAndEachClearsTheOpposite) {
  WorldManager& manager = WorldManager::Get();
  GameObject* plain = MakeObject();
  GameObject* immune = MakeObject();
  immune->controlFlags |= 0x4000;  // immune to apply pauses of channel 0
  manager.ActivateObject(plain);
  manager.ActivateObject(immune);

  // With false the request is stored as a bit and nothing is paused yet, so the manager's flag
  // must still be clear.
  manager.PauseApply(0, false);
  EXPECT_EQ(manager.pendingPause, 1);
  EXPECT_FALSE(manager.flags & WorldManager::kFlagPauseApply0);
  manager.UnPauseApply(5, false);  // any non-zero channel is channel 1
  // The resume request was for channel 1 and the waiting pause for channel 0, so a request clears
  // the opposite word as a whole and not just its own channel. The stored value 2 is the bit of
  // channel 1.
  EXPECT_EQ(manager.pendingPause, 0);
  EXPECT_EQ(manager.pendingResume, 2);

  // With true it acts at once: the flag is set, the objects are marked, and the resume still
  // waiting is dropped.
  manager.PauseApply(0, true);
  EXPECT_EQ(manager.pendingResume, 0);
  EXPECT_TRUE(manager.flags & WorldManager::kFlagPauseApply0);
  EXPECT_TRUE(plain->statusFlags & WorldManager::kStPausedA);
  EXPECT_FALSE(immune->statusFlags & WorldManager::kStPausedA);
  manager.Resume(0);
  EXPECT_FALSE(manager.flags & WorldManager::kFlagPauseApply0);
  EXPECT_FALSE(plain->statusFlags & WorldManager::kStPausedA);

  // Render pause of channel 0 skips objects with control 0x100000; clearing takes the bit
  // from every object that has it.
  immune->controlFlags |= 0x100000;
  // The 0x4000 tested here is in the status word. It is unrelated to the control bit 0x4000 that
  // made the same object immune to the apply pause above.
  manager.SetObjectsHidden(0, 0);
  EXPECT_TRUE(plain->statusFlags & 0x4000);
  EXPECT_FALSE(immune->statusFlags & 0x4000);
  // Set by hand, since the call above passed this object over, to show that clearing ignores the
  // immunity.
  immune->statusFlags |= 0x4000;
  manager.ClearObjectsHidden(0, 0);
  EXPECT_FALSE(plain->statusFlags & 0x4000);
  EXPECT_FALSE(immune->statusFlags & 0x4000);
}

// --- The re-initialisation list -----------------------------------------------------------

TEST_F(WorldFrame, ABudgetedBatchDefersTheRestInOrderAndModeTwoMovesItBack) {
  WorldManager& manager = WorldManager::Get();
  std::vector<GameObject*> queued;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    queued.push_back(MakeNamed(name));
    // Queues the objects in the order a to e, which the batch has to follow and also keep among
    // the entries it puts off.
    queued.back()->MarkForReinit();
  }
  // Each reading of the clock advances it by 0.003 s: the budget is spent after two.
  g_FrameClockStep = 0.003;
  // Mode 1 stops once the budget is spent and lists the objects it finished. The unfinished ones
  // move to the deferred list, so the main list ends empty.
  manager.ProcessReinitList(1);
  EXPECT_EQ(g_FrameLog, (std::vector<std::string>{"reinit a", "reinit b"}));
  ASSERT_EQ(manager.deferredReinitObjects.Count(), 3u);
  // Objects 0 and 1 are done, so deferred entry i is queued object i + 2, which gives c, d, e.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(manager.deferredReinitObjects[i], queued[i + 2]);
  EXPECT_EQ(manager.reinitObjects.Count(), 0u);
  ASSERT_EQ(manager.reinitialisedObjects.Count(), 2u);
  EXPECT_EQ(manager.reinitialisedObjects[0], queued[0]);
  EXPECT_TRUE((queued[0]->statusFlags & 0xC0000) == 0xC0000);

  // Mode 2 returns the deferred objects to the main list in the same order, with c first.
  manager.ProcessReinitList(2);
  EXPECT_EQ(manager.deferredReinitObjects.Count(), 0u);
  ASSERT_EQ(manager.reinitObjects.Count(), 3u);
  EXPECT_EQ(manager.reinitObjects[0], queued[2]);

  // Mode 0 has no budget.
  g_FrameLog.clear();
  // The clock still advances by 0.003 at each reading, which stopped mode 1 after two objects, yet
  // all three run here.
  manager.ProcessReinitList(0);
  EXPECT_EQ(g_FrameLog, (std::vector<std::string>{"reinit c", "reinit d", "reinit e"}));
  EXPECT_EQ(manager.deferredReinitObjects.Count(), 0u);
  EXPECT_EQ(manager.reinitialisedObjects.Count(), 2u);  // mode 0 does not list them
}

TEST_F(WorldFrame, AQueuedFatherIsReinitialisedBeforeItsChild) {
  WorldManager& manager = WorldManager::Get();
  GameObject* father = MakeNamed("father");
  GameObject* child = MakeNamed("child");
  ASSERT_TRUE(child->SetFather(father));
  // The child is queued first on purpose, so list order alone would run it before its father.
  child->MarkForReinit();
  father->MarkForReinit();
  manager.ProcessReinitList(0);
  // Each name appears once: the father, pulled forward for its child, is not run a second time
  // when its own entry is reached.
  EXPECT_EQ(g_FrameLog, (std::vector<std::string>{"reinit father", "reinit child"}));
  EXPECT_FALSE(father->statusFlags & GameObject::kStReinitQueued);
  EXPECT_FALSE(child->statusFlags & GameObject::kStReinitQueued);
}

TEST_F(WorldFrame, FlaggedCopiesLeaveAndTheOtherObjectsAreQueued) {
  WorldManager& manager = WorldManager::Get();
  GameObject* copy = MakeObject();  // released by the removal: it owns no test modifier
  GameObject* visited = MakeNamed("visited");
  GameObject* plain = MakeNamed("plain");
  GameObject* child = MakeNamed("child");
  copy->statusFlags |= GameObject::kStDuplicate;
  // Both marked objects are duplicates; bit 0x4 is the one difference that keeps this one in the
  // world.
  visited->statusFlags |= GameObject::kStDuplicate | 0x4;  // visited copies stay
  for (GameObject* o : {copy, visited, plain}) manager.ActivateObject(o);
  manager.objects.Append(child);
  child->statusFlags |= GameObject::kStAttachedChild;

  // Removes the unvisited duplicate and releases it, so after this call the pointer may be used
  // just for the validity check and to find its entry in the fixture's list.
  manager.RemoveFlaggedObjects();
  EXPECT_FALSE(manager.IsObjectValid(copy));
  m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), copy));  // released

  manager.MarkObjectsForReinit();
  EXPECT_FALSE(visited->statusFlags & 0x4);  // the mark is cleared instead
  EXPECT_FALSE(visited->statusFlags & GameObject::kStReinitQueued);
  // Of the three objects left, just the plain one is queued. The visited copy loses its mark
  // instead, and the attached child is passed over.
  EXPECT_TRUE(plain->statusFlags & GameObject::kStReinitQueued);
  EXPECT_FALSE(child->statusFlags & GameObject::kStReinitQueued);
  manager.objects.RemoveSwap(manager.objects.Count() - 1);
  child->statusFlags &= ~GameObject::kStAttachedChild;
}

// --- World re-initialisation --------------------------------------------------------------

u32 g_ServiceResets = 0;
// Counters at namespace scope, because the functions that count into them are lambdas without
// captures.
u32 g_SoundReleases = 0;

TEST_F(WorldFrame, ReinitialiseResetsTheWorldStateAndKeepKeepsServices) {
  WorldManager& manager = WorldManager::Get();
  world::GetSeams().resetWorldServices = [] { ++g_ServiceResets; };
  world::GetSeams().releaseWorldSounds = [] { ++g_SoundReleases; };
  // Remembers whether the table was there before, so the test frees it at the end just when it
  // created it.
  const bool hadTable = manager.GetEntryTableCapacity() != 0;
  ASSERT_TRUE(manager.PrepareEntryTable());
  // Runs once for each value of keep. Services, sounds and the game clock are reset with keep 0
  // alone; the callbacks, pauses, requests, accumulator and cast table are cleared either way.
  for (u32 keep : {0u, 1u}) {
    g_ServiceResets = g_SoundReleases = 0;
    // Static, so the record stays at a valid address while it is registered, and marked as not
    // owned so that the manager does not release it. It is filled again on each pass.
    static WorldCallback record;
    record = {[](WorldCallback*, void*) {}, 2, {}, WorldCallback::kNotOwned, nullptr, nullptr};
    ASSERT_TRUE(manager.RegisterCallback(3, &record));
    manager.flags |= WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1;
    manager.pendingPause = 1;
    manager.pendingResume = 2;
    manager.reinitRequested = 1;
    manager.fixedStepAccumulator = 0.003f;
    // Dirties one byte inside the async cast table, so the zero found afterwards shows that the
    // table was wiped.
    reinterpret_cast<u8*>(manager.GetAsyncCastSlots())[100] = 7;
    FrameTimer::Update();
    FrameTimer::Update();  // not a first frame any more

    manager.Reinitialise(keep);
    EXPECT_EQ(g_ServiceResets, keep ? 0u : 1u);
    EXPECT_EQ(g_SoundReleases, keep ? 0u : 1u);
    EXPECT_EQ(manager.CallbackChain(3), nullptr);
    EXPECT_FALSE(manager.flags & (WorldManager::kFlagPauseApply0 | WorldManager::kFlagPauseApply1));
    EXPECT_EQ(manager.pendingPause, 0);
    EXPECT_EQ(manager.pendingResume, 0);
    EXPECT_EQ(manager.reinitRequested, 0u);
    EXPECT_EQ(manager.fixedStepAccumulator, 0.0f);
    EXPECT_EQ(reinterpret_cast<u8*>(manager.GetAsyncCastSlots())[100], 0);
    // Without keep the game clock starts again: the next frame is a first frame.
    FrameTimer::Update();
    // The equality has to hold for keep 0 and fail for keep 1, where the clock simply runs on.
    EXPECT_EQ(FrameTimer::GetDeltaTime() == FrameTimer::kFirstFrameDelta, keep == 0) << keep;
  }
  if (!hadTable) manager.FreeEntryTable();
}

TEST_F(WorldFrame, ReinitialiseResetsTheBlendersViews) {
  WorldManager& manager = WorldManager::Get();
  RenderParamBlender* blender = RenderParamBlender::Create();
  // The manager's own blender is put back at the end, before the test's one is destroyed, so the
  // manager does not keep a pointer to freed memory.
  RenderParamBlender* saved = manager.renderParams;
  manager.renderParams = blender;
  blender->Result(2).ambientColor = 0xFF112233;
  blender->View(2).lastTopPriority[1] = 40;
  // Uses keep 1, which spares the services, so the reset of the blender's views does not depend on
  // that choice.
  manager.Reinitialise(1);
  EXPECT_EQ(blender->Result(2).ambientColor, 0u);
  EXPECT_EQ(blender->View(2).lastTopPriority[1], 0u);
  manager.renderParams = saved;
  RenderParamBlender::Destroy(blender);
}

TEST_F(WorldFrame, ReinitialiseTakesEveryLoadedWorldOutOfTheRunningWorld) {
  // Two loaded worlds, each with an object and an owned sector: both are unlinked, lose
  // their objects and give their sectors up; the world-level modifiers are not re-run.
  WorldManager& manager = WorldManager::Get();
  const bool hadTable = manager.GetEntryTableCapacity() != 0;
  World* worlds[2] = {new World, new World};
  GameObject* objects[2] = {};
  for (u32 w = 0; w < 2; ++w) {
    World& world = *worlds[w];
    ASSERT_TRUE(world.CreateSectors());
    // Worlds 0 and 1 get sectors 3 and 4, so that neither claims a sector of the other.
    // ClaimSectors then enters each world in the manager's table, as checked before the reset.
    world.GetSector(3 + w)->flags = 1;
    world.ClaimSectors();
    ASSERT_TRUE(world.SizeObjectSlots(1));
    // Created directly and not through the fixture, because Reinitialise releases these objects
    // and the fixture would otherwise release them again.
    objects[w] = new GameObject;
    ASSERT_TRUE(objects[w]->ReallocTransforms(nullptr));
    objects[w]->world = &world;
    *static_cast<GameObject**>(world.objects.At(0)) = objects[w];
    manager.ActivateObject(objects[w]);
    ASSERT_TRUE(manager.worlds.Append(&world));
  }
  GameObject* keep = MakeNamed("kept");  // not in a loaded world: re-initialised, not released
  // Queued by hand, with the flag and the list entry set together, since the rest of the code
  // expects one to go with the other.
  keep->statusFlags |= GameObject::kStReinitQueued;
  manager.reinitObjects.Append(keep);
  ASSERT_EQ(manager.sectorTable[3], worlds[0]);
  ASSERT_EQ(manager.sectorTable[4], worlds[1]);

  manager.Reinitialise(0);
  for (u32 w = 0; w < 2; ++w) {
    EXPECT_TRUE(worlds[w]->flags & World::kFlagUnlinked) << w;
    EXPECT_EQ(worlds[w]->ObjectAt(0), nullptr) << "the object is released " << w;
    EXPECT_EQ(manager.sectorTable[3 + w], nullptr) << w;
  }
  EXPECT_EQ(manager.objects.Count(), 0u);
  // Just the queued object is run, and once. It belongs to no loaded world, so it outlives the
  // reset and stays with the fixture.
  EXPECT_EQ(g_FrameLog, std::vector<std::string>{"reinit kept"});
  for (World* world : worlds) {
    manager.worlds.RemoveSwap(manager.worlds.Count() - 1);
    delete world;
  }
  if (!hadTable) manager.FreeEntryTable();
}

// --- Sector registration ------------------------------------------------------------------

class SectorRecorder : public WorldRenderer {
 public:
  void ResetSectors(u32 first, u32 count) override { Log("reset " + N(first) + " " + N(count)); }
  // Writes out as many words as it is given, so the log also shows how many the manager chose to
  // send.
  void SetSectorShape(u32 sector, u32 kind, const u32* words, u32 count) override {
    std::string text = "shape " + N(sector) + " " + N(kind);
    for (u32 i = 0; i < count; ++i) text += " " + N(words[i]);
    Log(text);
  }
  void SetSectorNeighbours(u32 sector, const u32* list, u32 count) override {
    std::string text = "neighbours " + N(sector);
    for (u32 i = 0; i < count; ++i) text += " " + N(list[i]);
    Log(text);
  }
  // Logs the last of the eight points, which shows that the pointer reaches a full set of corners.
  void SetSectorPoints(u32 sector, const mth::Vector3* points) override {
    Log("points " + N(sector) + " " + F(points[7].x));
  }
  void SetSectorOrientedBox(u32 sector, const mth::Matrix44&, const mth::Vector3& minimum,
                            const mth::Vector3& maximum) override {
    Log("oriented " + N(sector) + " " + F(minimum.x) + " " + F(maximum.x));
  }
  void SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum) override {
    Log("box " + N(sector) + " " + F(minimum.x) + " " + F(maximum.x));
  }
  void SetSectorGroupMask(u32 sector, u8 mask) override { Log("mask " + N(sector) + " " + N(mask)); }
  void SetSectorEnabled(u32 sector, bool enabled) override { Log("enabled " + N(sector) + " " + N(enabled)); }
  void SetSectorViewFlags(u32 sector, bool first, bool second) override {
    Log("view " + N(sector) + " " + N(first) + N(second));
  }
  void CommitSectors() override { Log("commit"); }
  u16 RegisterOccluder(u32 kind, const mth::Vector3*, u32 count) override {
    Log("occluder " + N(kind) + " " + N(count));
    // The text is logged first, so the log size is already one higher. The two occluders are
    // entries 22 and 23, which gives the identifiers 62 and 63 expected at the end.
    return static_cast<u16>(40 + log.size());
  }
  u16 AddPortal(const mth::Vector3* corners, u16 a, u16 b) override {
    Log("portal " + N(a) + " " + N(b) + " at x " + N(static_cast<u32>(corners[2].x)));
    return 0;
  }

  std::vector<std::string> log;

 private:
  static std::string N(u32 value) { return std::to_string(value); }
  // Cuts to a whole number, so the expected lines need no decimals; the test therefore uses whole
  // coordinates.
  static std::string F(f32 value) { return std::to_string(static_cast<s32>(value)); }
  void Log(const std::string& text) { log.push_back(text); }
};

TEST_F(WorldFrame, SectorRegistrationHandsEveryOwnedSectorToTheRenderer) {
  WorldManager& manager = WorldManager::Get();
  World world;
  ASSERT_TRUE(world.CreateSectors());
  SectorRecord& a = *world.GetSector(5);
  // The extra kind decides which words are sent: kind 1 sends the first three, so 14 does not
  // appear, kind 2 sends just the fourth, and kind 3 sends none.
  a.extraKind = 1;
  a.extra[0] = 11, a.extra[1] = 12, a.extra[2] = 13, a.extra[3] = 14;
  a.listA[0] = 9, a.listA[1] = 0, a.listA[2] = 7;  // zero entries are left out
  a.boundsKind = 0;
  // Bounds kind 0 stores its corners relative to the centre, so the box sent runs from 10 - 1 = 9
  // to 10 + 2 = 12.
  a.bounds.box.centre = {10, 0, 0};
  a.bounds.box.minimum = {-1, 0, 0};
  a.bounds.box.maximum = {2, 0, 0};
  // The group mask is one bit shifted by this number modulo 32, so 35 gives 1 << 3 = 8.
  a.auxByte = 35;  // 35 mod 32 = 3
  // Gives the first view flag alone, logged as 10, and leaves the sector enabled. The two bits set
  // on sector 9 below switch it off and give the second view flag, logged as 01.
  a.flags = 0x40;
  a.applyCounter = 3;
  SectorRecord& b = *world.GetSector(9);
  b.extraKind = 2;
  b.extra[3] = 44;
  // Bounds kind 1 sends the points and kind 2, used for sector 12, the oriented box, whose corners
  // go out as they are without adding the centre.
  b.boundsKind = 1;
  b.bounds.points[7] = {6, 0, 0};
  b.auxByte = 8;  // shifts of 8 or more leave no bit
  b.flags = 0x20 | 0x100;
  b.applyCounter = 2;
  SectorRecord& c = *world.GetSector(12);
  c.extraKind = 3;
  c.boundsKind = 2;
  c.bounds.box.minimum = {-4, 0, 0};
  c.bounds.box.maximum = {4, 0, 0};
  // The highest shift that still fits the 8-bit mask: 1 << 7 = 128.
  c.auxByte = 7;
  // No zero entry ends this list, so reading has to stop at the list size; the expected text runs
  // up to 64.
  for (u32 n = 0; n < SectorRecord::kListSize; ++n) c.listA[n] = n + 1;  // a full list
  // Entered by hand in place of a claim. The registration goes by this table, so these three
  // sectors are the ones reported.
  manager.sectorTable[5] = manager.sectorTable[9] = manager.sectorTable[12] = &world;
  mth::Vector3 polygon[4] = {};
  WorldOccluder occluders[2] = {{polygon, 4, 0}, {polygon, 3, 0}};
  world.occluders = occluders;
  world.occluderCount = 2;
  // One portal between sectors 5 and 9; one naming a sector past the table is passed over.
  PortalRecord portals[World::kPortalCount] = {};
  portals[0].words[0] = 5;
  portals[0].words[1] = 9;
  portals[0].vertices[2] = {3, 0, 0};
  // The table has 256 sectors, so 300 is out of range and the portal must not show up in the log.
  portals[1].words[0] = 300;
  world.portals = portals;
  world.portalCount = 2;
  manager.worlds.Append(&world);
  static u32 registered = 0;
  static WorldCallback record;
  // The counter is static and keeps its value if the test is run again in the same process.
  registered = 0;
  record = {[](WorldCallback*, void*) { ++registered; }, 7, {}, WorldCallback::kNotOwned, nullptr, nullptr};
  ASSERT_TRUE(manager.RegisterCallback(4, &record));

  SectorRecorder renderer;
  WorldRenderer::Set(&renderer);
  manager.RegisterSectorsWithRenderer();
  // The recorder is a local object, so it is taken out before it goes out of scope; the callback
  // record and the world are unhooked for the same reason of not leaving them registered.
  WorldRenderer::Set(nullptr);
  manager.RemoveCallback(&record);
  manager.worlds.RemoveSwap(manager.worlds.Count() - 1);

  std::string fullList = "neighbours 12";
  for (u32 n = 1; n <= 64; ++n) fullList += " " + std::to_string(n);
  // The order matters: after the reset come the shapes of all sectors, then the remaining calls
  // sector by sector, then the commit, and after that the portals and the occluders.
  const std::vector<std::string> expected = {
      "reset 0 256", "shape 5 1 11 12 13", "shape 9 2 44", "shape 12 3",
      "neighbours 5 9 7", "box 5 9 12", "mask 5 8", "enabled 5 1", "view 5 10",
      "neighbours 9", "points 9 6", "mask 9 0", "enabled 9 0", "view 9 01",
      fullList, "oriented 12 -4 4", "mask 12 128", "enabled 12 1", "view 12 00",
      "commit", "portal 5 9 at x 3", "occluder 4 4", "occluder 4 3"};
  EXPECT_EQ(renderer.log, expected);
  EXPECT_EQ(occluders[0].identifier, 62);
  EXPECT_EQ(occluders[1].identifier, 63);
  // The counters started at 3 and 2, so the zeros show that registration resets them.
  EXPECT_EQ(a.applyCounter, 0);
  EXPECT_EQ(b.applyCounter, 0);
  EXPECT_EQ(registered, 1u);
  // The occluders and portals are local arrays that the world does not own, so they are detached
  // before its destructor runs.
  world.occluders = nullptr;
  world.portals = nullptr;
}

}  // namespace
