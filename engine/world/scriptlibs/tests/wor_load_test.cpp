// The WOR_ library's requests and queries: load requests and their refusals, cancelling,
// loaded-world queries, the cache-key list, the removal quota and the plain requests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/world/scriptlibs/tests/wor_fixture.h"

namespace worlibtest {
namespace {

std::vector<u32> Keys(const Array<u32>& list) {
  std::vector<u32> keys;
  for (u32 i = 0; i < list.Count(); ++i) keys.push_back(list[i]);
  return keys;
}

class WorLibLoadTest : public WorLibTest {
 protected:
  void TearDown() override {
    WorldManager& manager = WorldManager::Get();
    manager.loadRequestActive = 0;
    manager.currentStep = nullptr;
    manager.cancelRequested = 0;
    manager.loadingEvent.Reset();
    for (Array<u32>* keys : {&manager.cacheKeys, &manager.requestKeys, &manager.previousRequestKeys, &manager.extraKeys})
      keys->Free();
    WorLibTest::TearDown();
  }
  // A load request that the world manager sees as running (state 1).
  void PretendPreloadRuns(u32 key) {
    WorldManager& manager = WorldManager::Get();
    manager.requestKeys.Free();
    ASSERT_TRUE(manager.requestKeys.Append(key));
    manager.loadRequestActive = 1;
    manager.keepCurrentWorlds = 1;
    ASSERT_NE(manager.GetLoadState(), 0u);
  }
};

TEST_F(WorLibLoadTest, RequestsAreRefusedWhileALoadRunsAndTheRunningRequestStays) {
  WorldManager& manager = WorldManager::Get();
  PretendPreloadRuns(0x140);
  const u32 keys[] = {0x150, 0x160};
  ScriptStack::PushInt(0x150);
  ScriptStack::PushInt(1);
  Call(10028);  // WOR_LoadGroup (key, async)
  EXPECT_EQ(PopResult(), 0);
  EXPECT_EQ(WOR_PreloadGroup(0x150, 0x151), 0);
  EXPECT_EQ(WOR_PreloadGroupAndKeepCurrentWorldUntilLoaded(0x150), 0);
  EXPECT_EQ(WOR_LoadDynamicGroup(keys, 2, 1), 0);
  EXPECT_EQ(Keys(manager.requestKeys), (std::vector<u32>{0x140}));
  EXPECT_EQ(manager.keepCurrentWorlds, 1u);
  EXPECT_EQ(manager.extraKeys.Count(), 0u);
  EXPECT_EQ(manager.loadRequestActive, 1u);
  EXPECT_EQ(WOR_IsLoading(), 1);
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibLoadTest, ADynamicGroupWithoutKeysIsRefused) {
  WorldManager& manager = WorldManager::Get();
  const u32 keys[] = {0x150};
  ScriptStack::PushAddress(const_cast<u32*>(keys), 4);
  ScriptStack::PushInt(0);
  ScriptStack::PushInt(0);
  Call(10038);  // WOR_LoadDynamicGroup (keys, 0, false)
  EXPECT_EQ(PopResult(), 0);
  EXPECT_EQ(WOR_LoadDynamicGroup(nullptr, 1, 0), 0);
  EXPECT_EQ(WOR_LoadDynamicGroup(keys, -1, 0), 0) << "a negative count gives no keys";
  EXPECT_EQ(manager.requestKeys.Count(), 0u);
  EXPECT_EQ(manager.GetLoadState(), 0u);
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibLoadTest, CancellingMarksTheRunningLoadAndTheForcedFormWaitsForItsEnd) {
  WorldManager& manager = WorldManager::Get();
  EXPECT_EQ(WOR_CancelPreload(), 1);
  EXPECT_EQ(manager.cancelRequested, 0u) << "no load runs: nothing to cancel";
  PretendPreloadRuns(0x140);
  Call(10032);  // WOR_CancelPreload
  EXPECT_EQ(PopResult(), 1);
  EXPECT_EQ(manager.cancelRequested, 1u);
  // The load stands at its last step; the forced cancel runs it here until no load runs.
  manager.currentStep = &WorldManager::StepFinish;
  ASSERT_EQ(manager.GetLoadState(), 4u);
  Call(10033);  // WOR_ForceCancelPreload
  EXPECT_EQ(PopResult(), 1);
  EXPECT_EQ(manager.GetLoadState(), 0u);
  EXPECT_EQ(manager.currentStep, nullptr);
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibLoadTest, LoadedWorldQueries) {
  WorldManager& manager = WorldManager::Get();
  ASSERT_TRUE(loa::Init());
  loa::Implementation loader;
  loa::SetInterface(&loader);
  ASSERT_TRUE(manager.worlds.Append(nullptr));  // an empty slot
  World* a = AddWorld(0xA0);
  World* b = AddWorld(0xB0);
  auto notAWorld = std::make_unique<u32>(0);  // loaded objects live in the engine arena
  loader.Register(0xA0, a);
  loader.Register(0xB0, b);
  loader.Register(0xD0, notAWorld.get());
  manager.currentWorld = b;

  struct Case {
    u32 key;
    s64 index;       // WOR_GetIndexFromKey
    s64 firstMatch;  // the native of WOR_RenderParamWorldChange
  };
  const Case cases[] = {
      {0xA0, 1, 1}, {0xB0, 2, 2},
      {0xC0, -1, 3},  // not loaded: never the empty slot
      {0xD0, -1, 3},  // loaded, but not a world
      {0, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WOR_GetIndexFromKey(c.key), c.index) << c.key;
    EXPECT_EQ(WOR_RenderParamWorldChange(c.key), c.firstMatch) << c.key;
  }
  ScriptStack::PushWord(0xB0);
  Call(10034);  // WOR_GetIndexFromKey
  EXPECT_EQ(PopResult(), 2);
  ScriptStack::PushWord(0xB0);
  Call(10020);  // WOR_RenderParamWorldChange: the script form only consumes its key
  scripttest::ExpectStacksEmpty();
  Call(10016);  // WOR_CountGet
  EXPECT_EQ(PopResult(), 3);
  Call(10002);  // WOR_GetKey
  EXPECT_EQ(ScriptStack::PopWord(), 0xB0u);
  manager.currentWorld = nullptr;
  EXPECT_EQ(WOR_GetKey(), 0u);

  loa::SetInterface(nullptr);
  loa::Shutdown();
  EXPECT_EQ(WOR_GetIndexFromKey(0xA0), -1) << "no loader: nothing is loaded";
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibLoadTest, CacheKeysAreAddedOnceAndFlushedInOrder) {
  WorldManager& manager = WorldManager::Get();
  const u32 first[] = {0x10, 0x20, 0x20, 0x30};
  ScriptStack::PushAddress(const_cast<u32*>(first), 4);
  ScriptStack::SetExtent(0, sizeof first);  // the whole array
  ScriptStack::PushInt(4);
  Call(10039);  // WOR_CacheFetch
  EXPECT_EQ(PopResult(), 1);
  EXPECT_EQ(Keys(manager.cacheKeys), (std::vector<u32>{0x10, 0x20, 0x30})) << "a key given twice is added once";

  const u32 listed[] = {0x20, 0x10};
  EXPECT_EQ(WOR_CacheFetch(listed, 2), 0) << "nothing new";
  EXPECT_EQ(WOR_CacheFetch(listed, -3), 0);

  const u32 absent[] = {0x99};
  ScriptStack::PushAddress(const_cast<u32*>(absent), 4);
  ScriptStack::PushInt(1);
  Call(10040);  // WOR_CacheFlush
  EXPECT_EQ(PopResult(), 1);
  EXPECT_EQ(Keys(manager.cacheKeys), (std::vector<u32>{0x10, 0x20, 0x30}));
  const u32 middle[] = {0x20};
  EXPECT_EQ(WOR_CacheFlush(middle, 1), 1);
  EXPECT_EQ(Keys(manager.cacheKeys), (std::vector<u32>{0x10, 0x30})) << "the others keep their order";
  scripttest::ExpectStacksEmpty();
}

// A script's count larger than its array: the keys stop at the array's end, for the cache
// functions and the dynamic group's load request alike (one key held here, three asked for).
TEST_F(WorLibLoadTest, AScriptsKeyCountStopsAtTheEndOfItsArray) {
  WorldManager& manager = WorldManager::Get();
  u32 keys[3] = {0x40, 0x50, 0x60};
  void* addresses[1] = {keys};
  const u32 extents[1] = {4};
  {
    const ScriptArgumentExtents::Scope scope(addresses, extents, 1);
    EXPECT_EQ(WOR_CacheFetch(keys, 3), 1);
  }
  EXPECT_EQ(Keys(manager.cacheKeys), (std::vector<u32>{0x40})) << "WOR_CacheFetch: nothing past the script's array";
  ASSERT_TRUE(manager.cacheKeys.Append(0x50));
  {
    const ScriptArgumentExtents::Scope scope(addresses, extents, 1);
    EXPECT_EQ(WOR_CacheFlush(keys, 3), 1);
  }
  EXPECT_EQ(Keys(manager.cacheKeys), (std::vector<u32>{0x50})) << "WOR_CacheFlush: nothing past the script's array";
  // The load request takes the one key; it runs synchronously here, on a set nobody loads.
  {
    const ScriptArgumentExtents::Scope scope(addresses, extents, 1);
    WOR_LoadDynamicGroup(keys, 3, 0);
  }
  EXPECT_EQ(Keys(manager.requestKeys), (std::vector<u32>{0x40})) << "WOR_LoadDynamicGroup: nothing past the array";
}

// Killed duplicates waiting in the removal list with their delay run out.
std::vector<GameObject*> QueueRemovals(u32 count) {
  WorldManager& manager = WorldManager::Get();
  std::vector<GameObject*> queued;
  for (u32 i = 0; i < count; ++i) {
    auto* o = new GameObject;
    o->disableCountdown = 0;
    EXPECT_TRUE(manager.disabledObjects.Append(o));
    EXPECT_TRUE(manager.removedObjects.Append(o));
    queued.push_back(o);
  }
  return queued;
}

u32 Waiting() {
  const PointerArray& list = WorldManager::Get().removedObjects;
  u32 n = 0;
  for (u32 i = 0; i < list.Count(); ++i) n += list[i] != nullptr;
  return n;
}

TEST_F(WorLibLoadTest, TheRemovalQuotaLimitsOneStepUnlessItIsZeroOrLess) {
  WorldManager& manager = WorldManager::Get();
  ScriptStack::PushInt(2);
  Call(10021);  // WOR_MaxAsyncDelObjSet (2)
  EXPECT_EQ(manager.removalQuota, 2);
  QueueRemovals(5);
  manager.StepRemoveObjects();
  EXPECT_EQ(Waiting(), 3u);
  manager.StepRemoveObjects();
  manager.StepRemoveObjects();
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_EQ(manager.removedObjects.Count(), 0u);

  for (s64 quota : {0ll, -4ll}) {
    WOR_MaxAsyncDelObjSet(quota);
    QueueRemovals(60);
    manager.StepRemoveObjects();
    EXPECT_EQ(manager.removedObjects.Count(), 0u) << quota << ": one step removes them all";
    EXPECT_EQ(manager.disabledObjects.Count(), 0u);
  }
  scripttest::ExpectStacksEmpty();
}

TEST_F(WorLibLoadTest, PlainRequestsSetTheirWorldManagerWords) {
  WorldManager& manager = WorldManager::Get();
  Call(10001);  // WOR_Reinit
  EXPECT_EQ(manager.reinitRequested, 1u);
  Call(10025);  // WOR_FlushList
  EXPECT_EQ(PopResult(), 1);
  EXPECT_EQ(manager.listFlushRequest, 1u);
  Call(10015);  // WOR_IsLoading
  EXPECT_EQ(PopResult(), 0);
  scripttest::ExpectStacksEmpty();
}

}  // namespace
}  // namespace worlibtest
