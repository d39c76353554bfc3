// World load requests and the load chain: small worlds written by the pack tool into a
// data folder, read on the real loading thread while the test plays the main thread's
// frames (the engine mutex given up around a pretend render wait, then the chain's step).
#include <gtest/gtest.h>

#include <fstream>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/world/tests/worldloadfixture.h"

namespace {

using namespace worldloadtest;

// Records the state changes of one complete load and checks that requests made meanwhile are
// refused without disturbing it.
TEST_F(WorldLoadTest, AnAsynchronousLoadPassesStates1To4AndASecondRequestIsRefused) {
  WorldManager& m = WorldManager::Get();
  Array<u32> states;
  m.loadStateLog = &states;
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
  EXPECT_FALSE(m.RequestWorldLoadOne(kCacheSet, 1, 0, 0));
  const u32 keys[] = {kOtherSet};
  EXPECT_FALSE(m.RequestWorldLoad(keys, 1, 0, 0, 0));
  EXPECT_EQ(m.GetRequestKey(0), kSet) << "the running request stays as it was";
  EXPECT_EQ(m.GetRequestKey(1), 0u);
  // RunUntilIdle gives up at 5000 frames, so a smaller number means the load really ended.
  EXPECT_LT(RunUntilIdle(), 5000u);
  // The log is a local array, so the manager must let go of it before the test returns.
  m.loadStateLog = nullptr;
  // Joins the states into one string for the failure message; a correct run reads "12340".
  std::string seen;
  for (u32 i = 0; i < states.Count(); ++i) seen += std::to_string(states[i]);
  ASSERT_EQ(states.Count(), 5u) << seen;
  // Indexes 0 to 3 expect states 1 to 4, and index 4 expects the return to 0.
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(states[i], (i < 4 ? i + 1 : 0u)) << i;

  World* w = LoadedWorld(kWorld);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m.lastReadThread, LoadingThread::ThreadId()) << "read on the loading thread";
  EXPECT_EQ(m.objects.Count(), 2u);
  // The child's world position: the loading offset, its father and its own place.
  GameObject* child = w->ObjectAt(1);
  ASSERT_NE(child, nullptr);
  const mth::Vector3& p = child->GetWorldTransform()->position;
  // x is 10 from the load set's offset, 1 from the father and 2 from the child itself, giving 13;
  // y comes from the child's 3 alone.
  EXPECT_FLOAT_EQ(p.x, 13.0f);
  EXPECT_FLOAT_EQ(p.y, 3.0f);
  EXPECT_EQ(m.currentWorld, w);
  EXPECT_EQ(w->flags & World::kFlagNotApplied, 0u);
}

// Set 0x140 names world 0x101 for the request itself and group 0x110 for later, so the first load
// must leave the group waiting in the load list.
TEST_F(WorldLoadTest, StreamingReadsTheNextGroupIntoTheCacheUnlinked) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(0x140, 1, 0, 0));
  EXPECT_LT(RunUntilIdle(), 5000u);
  ASSERT_NE(LoadedWorld(kWorld), nullptr);
  ASSERT_EQ(m.loadList.Count(), 2u);
  EXPECT_EQ(m.loadList[1], 0x110u);
  EXPECT_EQ(m.firstPriorityCount, 1u);
  // A stream step is started only while no load runs, and frames then carry that load forward. The
  // loop ends when the list is empty and the state is back at 0, or at the 5000-frame guard.
  for (u32 i = 0; i < 5000 && (m.loadList.Count() || m.GetLoadState()); ++i) {
    if (m.GetLoadState() == 0) m.StreamStep();
    Frame();
  }
  EXPECT_EQ(m.loadList.Count(), 0u) << "the list was walked to its end";
  EXPECT_EQ(m.GetLoadState(), 0u);
  ASSERT_EQ(m.parkedWorlds.Count(), 1u);
  auto* cached = static_cast<World*>(m.parkedWorlds[0]);
  // The list held the key of the group, 0x110; what ends up parked is the world that group names,
  // 0x111.
  EXPECT_EQ(cached->key, 0x111u);
  EXPECT_NE(cached->flags & World::kFlagUnlinked, 0u);
  EXPECT_NE(cached->postLoadDone, 0u) << "its post-load phases ran on the loading thread";
  EXPECT_EQ(LoadedWorld(0x111), nullptr) << "not linked";
  EXPECT_NE(LoadedWorld(kWorld), nullptr);
  EXPECT_EQ(m.reloadWorlds.Count(), 0u);
  // The two are objects 0x201 and 0x202 of the first world; the parked world's object is not
  // counted.
  EXPECT_EQ(m.objects.Count(), 2u) << "the kept world's objects are in the world once";
}

TEST_F(WorldLoadTest, TheFinishStepWaitsForTheBootImage) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
  // Runs frames just until the finish step is next, so that the boot image can be withheld before
  // that step runs.
  for (u32 i = 0; i < 5000 && !m.IsCurrentStep(&WorldManager::StepFinish); ++i) Frame();
  ASSERT_TRUE(m.IsCurrentStep(&WorldManager::StepFinish));
  g_BootShown = false;
  // Twenty frames must neither pass the step nor change the state.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(m.IsCurrentStep(&WorldManager::StepFinish));
  EXPECT_EQ(m.GetLoadState(), 1u) << "the boot image is not shown yet";
  g_BootShown = true;
  // No frame has run since the image was marked as shown, so the state is worked out from the boot
  // image at the moment of the call. The frame that follows completes the load.
  EXPECT_EQ(m.GetLoadState(), 4u);
  Frame();
  EXPECT_EQ(m.GetLoadState(), 0u);
}

// Counts the notifications its texture receives, by value.
struct LoadNotifiedSource : RX3_TextureSource {
  void Notify(u32 value) override {
    RX3_TextureSource::Notify(value);
    // Any non-zero value is counted at index 1, and zero at index 0.
    ++counts[value ? 1 : 0];
  }
  u32 counts[2] = {};
};

TEST_F(WorldLoadTest, AFinishedLoadTellsTheDynamicTexturesThatTheWorldsChanged) {
  RX3_Texture texture;
  LoadNotifiedSource source;
  texture.SetFlags(RX3_kTexDynamic);
  texture.SetSource(&source);
  // From here the table can reach a local texture, so it must be unregistered before the test
  // returns.
  RX3_TextureTable::Register(&texture);
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
  EXPECT_LT(RunUntilIdle(), 5000u);
  ASSERT_NE(LoadedWorld(kWorld), nullptr);
  EXPECT_EQ(source.counts[1], 1u) << "once, at the end of the load";
  EXPECT_EQ(source.counts[0], 0u);
  RX3_TextureTable::Unregister(&texture);
  // The source is declared after the texture and is therefore destroyed first; detaching it keeps
  // the texture from pointing at a dead source.
  texture.SetSource(nullptr);
}

TEST_F(WorldLoadTest, ACancelledLoadLinksNothing) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
  // Cancelling only marks the request: the call reports 1, and frames are still needed until the
  // chain has wound down to state 0.
  EXPECT_EQ(m.CancelLoad(), 1u);
  EXPECT_LT(RunUntilIdle(), 5000u);
  EXPECT_EQ(m.GetLoadState(), 0u);
  EXPECT_EQ(LoadedWorld(kWorld), nullptr);
  EXPECT_EQ(m.objects.Count(), 0u);
  EXPECT_EQ(m_Preloader.ObjectOf(kWorld), nullptr) << "the world read for the request is destroyed";
  EXPECT_EQ(m.CancelLoad(), 0u) << "no load: nothing to cancel";
  // The flag outlives the load, and the second CancelLoad does not clear it; TearDown resets it.
  EXPECT_EQ(m.cancelRequested, 1u) << "left from the cancelled request";
}

TEST_F(WorldLoadTest, ActivationKeepsToItsBudgetAcrossFrames) {
  WorldManager& m = WorldManager::Get();
  g_LoadClockNow = 0.0;
  // This clock advances 1 ms per reading, so the time budget is used up after a few readings
  // however fast the machine is.
  m.frameClock = &LoadStepClock;
  ASSERT_TRUE(m.RequestWorldLoadOne(kBigSet, 1, 0, 0));
  u32 activationFrames = 0;
  for (u32 i = 0; i < 5000 && m.GetLoadState() != 0; ++i) {
    // Checked before the frame runs, because the frame may move the chain on to its next step.
    if (m.IsCurrentStep(&WorldManager::StepActivateWorldObjects)) ++activationFrames;
    Frame();
  }
  EXPECT_EQ(m.GetLoadState(), 0u);
  EXPECT_GE(activationFrames, 3u) << "twelve objects at a few per 5 ms";
  EXPECT_EQ(m.objects.Count(), 12u);
  EXPECT_EQ(m.activationCounter, 0);
}

TEST_F(WorldLoadTest, TheStartUpLoadGivesTheSameObjectsAsTheLoadingThread) {
  WorldManager& m = WorldManager::Get();
  // With 0 as the second argument the load is complete when the call returns, so no frames are run
  // here; the requests passing 1 need them.
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 0, 0, 0));
  EXPECT_EQ(m.GetLoadState(), 0u);
  World* w = LoadedWorld(kWorld);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m.objects.Count(), 2u);
  // The same 13 and 3 as in the asynchronous test, since both ways must apply the offset and the
  // father alike.
  const mth::Vector3& p = w->ObjectAt(1)->GetWorldTransform()->position;
  EXPECT_FLOAT_EQ(p.x, 13.0f);
  EXPECT_FLOAT_EQ(p.y, 3.0f);
  const u32 none = 0x999;  // a key no file holds
  EXPECT_TRUE(m.RequestWorldLoadOne(none, 0, 0, 0)) << "a set of one unloadable group still has its entry";
  // Unlike an unknown key, a missing key array is refused outright.
  EXPECT_FALSE(m.RequestWorldLoad(nullptr, 1, 0, 0, 0));
}

TEST_F(WorldLoadTest, UnwantedCachedWorldsAreParkedUntilTheirKeyLeavesTheCache) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(kCacheSet, 0, 0, 0));
  World* cached = LoadedWorld(0x111);
  ASSERT_NE(cached, nullptr);
  const u32 cacheKey = kCacheSet;
  EXPECT_TRUE(m.AddCacheKeys(&cacheKey, 1));
  EXPECT_FALSE(m.AddCacheKeys(&cacheKey, 1)) << "already cached";
  m.cacheSet = LoadSetFromKeys(&cacheKey, 1);
  LoadSet* other = LoadSetFromKeys(&kOtherSet, 1);
  // The other set names only world 0x121, so 0x111 is unwanted by it; the cache set still names
  // 0x111, which is why it is parked rather than destroyed.
  ASSERT_TRUE(m.UnloadUnwantedWorlds(true, other, nullptr));
  EXPECT_EQ(LoadedWorld(0x111), nullptr);
  ASSERT_EQ(m.parkedWorlds.Count(), 1u);
  EXPECT_EQ(m.parkedWorlds[0], cached);
  EXPECT_NE(cached->flags & World::kFlagUnlinked, 0u);
  EXPECT_EQ(m_Preloader.ObjectOf(0x111), cached) << "parked, not destroyed";

  EXPECT_TRUE(m.RemoveCacheKeys(&cacheKey, 1));
  EXPECT_EQ(m.cacheKeys.Count(), 0u);
  // The cache set was built separately from the key list, so removing the key does not change it;
  // it is deleted and cleared by hand before the second pass.
  delete m.cacheSet;
  m.cacheSet = nullptr;
  ASSERT_TRUE(m.UnloadUnwantedWorlds(true, other, nullptr));
  EXPECT_EQ(m.parkedWorlds.Count(), 0u);
  EXPECT_EQ(m_Preloader.ObjectOf(0x111), nullptr) << "destroyed once no list wants it";
  delete other;
}

TEST_F(WorldLoadTest, TheLoadListKeepsPrioritiesAndTheCollectionSkipsFlaggedEntries) {
  WorldManager& m = WorldManager::Get();
  // Lower priority numbers come first, and equal ones keep the order in which they were added.
  m.AddToLoadList(0xA, 2);
  m.AddToLoadList(0xB, 2);
  m.AddToLoadList(0xC, 0);
  m.AddToLoadList(0xA, 5);  // listed at 2 already: nothing changes
  // Writes each entry as "key:priority" in decimal, so 0xA, 0xB and 0xC appear as 10, 11 and 12.
  const auto order = [&] {
    std::string text;
    for (u32 i = 0; i < m.loadList.Count(); ++i)
      text += std::to_string(m.loadList[i]) + ":" + std::to_string(m.loadPriorities[i]) + " ";
    return text;
  };
  EXPECT_EQ(order(), "12:0 10:2 11:2 ");
  // A lower number than the listed one moves the entry, whereas the earlier attempt to list 0xA at
  // 5 was ignored.
  m.AddToLoadList(0xB, 1);  // moves before the priority-2 entries
  EXPECT_EQ(order(), "12:0 11:1 10:2 ");

  m.keepKeys.Append(7);
  m.keepKeys.Append(8);
  EXPECT_TRUE(m.RemoveFromKeepList(7));
  EXPECT_FALSE(m.RemoveFromKeepList(7));
  ASSERT_EQ(m.keepKeys.Count(), 1u);

  LoadSet set;
  ASSERT_TRUE(set.AddEntry({0x501, 0, 0, {0.0f, 0.0f, 0.0f}}));
  // The 0x4 in the third value keeps this entry out of the collection; the 1 in the next entry
  // does not.
  ASSERT_TRUE(set.AddEntry({0x502, 0, 0x4, {0.0f, 0.0f, 0.0f}}));
  ASSERT_TRUE(set.AddEntry({0x503, 0, 1, {1.0f, 2.0f, 3.0f}}));
  ASSERT_TRUE(m.PrepareWorldLoad(&set));
  ASSERT_EQ(m.worldsToLoad.Count(), 2u);
  EXPECT_EQ(m.worldsToLoad[0].key, 0x501u);
  EXPECT_EQ(m.worldsToLoad[1].key, 0x503u);
  EXPECT_FLOAT_EQ(m.worldsToLoad[1].offset.z, 3.0f);
  EXPECT_EQ(m.loadCounts[1], 2u);
  // TearDown does not empty this list, so it is freed here.
  m.worldsToLoad.Free();
}

TEST_F(WorldLoadTest, HandlesOfAnotherGenerationAndUnloadingNothing) {
  WorldManager& m = WorldManager::Get();
  int thing = 0;
  const u32 handle = m.handles.Allocate(&thing, HandleTable::kKindObject);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(m.handles.Lookup(handle), nullptr);
  // Adding 1 << 16 leaves the low 16 bits, the index, as they were and changes only the generation
  // above them.
  EXPECT_EQ(m.handles.Lookup(handle + (1u << 16)), nullptr) << "same index, another generation";
  m.handles.Free(handle, HandleTable::kKindObject);

  // Nothing was loaded, so this has to cope with empty lists and leave them empty.
  m.UnloadAll();
  EXPECT_EQ(m.GetLoadState(), 0u);
  EXPECT_EQ(m.worlds.Count(), 0u);
  EXPECT_EQ(m.parkedWorlds.Count(), 0u);
  EXPECT_EQ(m.objects.Count(), 0u);
  EXPECT_EQ(m.releasedObjects.Count(), 0u);
}

TEST_F(WorldLoadTest, ListCapacitiesNeverCutAList) {
  WorldManager& m = WorldManager::Get();
  int things[300];
  // Fills the list well past its reset capacity of 50, so a reset that cut it would lose 250
  // entries.
  for (int& t : things) m.reinitialisedObjects.Append(&t);
  m.ResetListCapacities();
  EXPECT_EQ(m.reinitialisedObjects.Count(), 300u) << "more entries than the capacity of 50 stay";
  EXPECT_EQ(m.reinitialisedObjects[299], &things[299]);
  // These lists are empty, so they take exactly their set capacities.
  EXPECT_EQ(m.dirtyObjects.Capacity(), 100u);
  EXPECT_EQ(m.applyLists[5].Capacity(), 200u);
  EXPECT_EQ(m.ownedObjects.Capacity(), 5u);
  // The entries point into a local array, so the list is emptied before that array goes out of
  // scope.
  m.reinitialisedObjects.Free();
  m.FreeLists();
  EXPECT_EQ(m.dirtyObjects.Capacity(), 0u);
}

}  // namespace
