// World load requests and the load chain: small worlds written by the pack tool into a
// data folder, read on the real loading thread while the test plays the main thread's
// frames (the engine mutex given up around a pretend render wait, then the chain's step).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "engine/app/services/loa/preloader.h"
#include "engine/base/big/interface.h"
#include "engine/filesys/implementationlinfsz.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "engine/world/tests/worlddatafolder.h"
#include "tools/pack/packwriter.h"

namespace {

namespace fs = std::filesystem;

bool g_BootShown = true;
bool BootShown() { return g_BootShown; }

// A clock that moves a millisecond each time it is read.
f64 g_LoadClockNow = 0.0;
f64 LoadStepClock() { return g_LoadClockNow += 0.001; }

constexpr u32 kSet = 0x100;       // load set: world 0x101
constexpr u32 kWorld = 0x101;
constexpr u32 kBigSet = 0x130;    // load set: world 0x131 with 12 objects
constexpr u32 kCacheSet = 0x110;  // world 0x111
constexpr u32 kOtherSet = 0x120;  // world 0x121

class WorldLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qexload.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    WorldManager& m = WorldManager::Get();
    ASSERT_TRUE(m.CreatePools());
    EngineTypeTable::Build();
    ASSERT_TRUE(loa::Init());
    loa::SetInterface(&m_Preloader);
    world::GetSeams() = {};
    m.loadState = 0;
    m.loadStep = nullptr;
    m.alternativeLoadStep = nullptr;
    WorldManager::InstallLoadSteps();
    g_BootShown = true;
    m.bootImageShown = &BootShown;
    Pack();
  }
  void TearDown() override {
    WorldManager& m = WorldManager::Get();
    m.UnloadAll();
    LoadingThread::Stop();
    m.loadStateLog = nullptr;
    m.bootImageShown = nullptr;
    m.frameClock = nullptr;
    m.loadStep = nullptr;
    m.alternativeLoadStep = nullptr;
    for (Array<u32>* keys : {&m.cacheKeys, &m.keepKeys, &m.loadList, &m.requestKeys, &m.previousRequestKeys})
      keys->Free();
    m.loadPriorities.Free();
    m.nextLoadIndex = 0;
    m.firstPriorityCount = 0;
    m.cancelRequested = 0;
    m.loadingEvent.Reset();  // the start value other tests see
    loa::SetInterface(nullptr);
    loa::Shutdown();
    big::SetInterface(nullptr);
    m_Files.Close();
    EngineTypeTable::Destroy();
    for (World*& w : m.sectorTable) w = nullptr;
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }

  void Pack() {
    std::map<std::string, std::string> sources = {
        {"0x00000100_s.wtx", "loadset\nentry 0x101 0\noffset 0x101 10 0 0\n"},
        {"0x00000101_w.wtx", "world\nversion 3\nobject 0x201\nobject 0x202\n"},
        {"0x00000201_f.wtx", "object\nposition 1 0 0\n"},
        {"0x00000202_c.wtx", "object\nposition 2 3 0\nfather 0x201\n"},
        {"0x00000110_s.wtx", "loadset\nentry 0x111 0\n"},
        {"0x00000111_w.wtx", "world\nobject 0x211\n"},
        {"0x00000211_o.wtx", "object\n"},
        {"0x00000120_s.wtx", "loadset\nentry 0x121 0\n"},
        {"0x00000121_w.wtx", "world\nobject 0x221\n"},
        {"0x00000221_o.wtx", "object\n"},
        {"0x00000130_s.wtx", "loadset\nentry 0x131 0\n"},
        // World 0x101 now and group 0x110 streamed in later (priority 1; bit 0x4 keeps it
        // out of the request's own reads).
        {"0x00000140_s.wtx", "loadset\nentry 0x101 0\nentry 0x110 6\n"},
    };
    std::string big = "world\n";
    for (u32 i = 0; i < 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "0x%08X_o.wtx", 0x300 + i);
      sources[name] = "object\nposition " + std::to_string(i) + " 0 0\n";
      big += "object " + std::to_string(0x300 + i) + "\n";
    }
    sources["0x00000131_w.wtx"] = big;
    PackWorldSources(m_Dir, sources, m_Files);
  }

  // One frame as the engine frame runs it while a load may be going on.
  void Frame() {
    WorldManager& m = WorldManager::Get();
    const bool loading = m.GetLoadState() != 0;
    if (loading) m.UnlockEngine();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (loading && !m.TryLockEngine()) m.LockEngine();
    m.RunStep();
  }
  // Frames until no load runs; the number run (a hang guard stops at 5000).
  u32 RunUntilIdle() {
    u32 frames = 0;
    while (WorldManager::Get().GetLoadState() != 0 && frames < 5000) {
      Frame();
      ++frames;
    }
    return frames;
  }
  World* LoadedWorld(u32 key) {
    WorldManager& m = WorldManager::Get();
    for (u32 i = 0; i < m.worlds.Count(); ++i)
      if (auto* w = static_cast<World*>(m.worlds[i]); w && w->key == key) return w;
    return nullptr;
  }

  std::string m_Dir;
  big::ImplementationLinFSZ m_Files;
  loa::Implementation m_Preloader;
};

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
  EXPECT_LT(RunUntilIdle(), 5000u);
  m.loadStateLog = nullptr;
  std::string seen;
  for (u32 i = 0; i < states.Count(); ++i) seen += std::to_string(states[i]);
  ASSERT_EQ(states.Count(), 5u) << seen;
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(states[i], (i < 4 ? i + 1 : 0u)) << i;

  World* w = LoadedWorld(kWorld);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m.lastReadThread, LoadingThread::ThreadId()) << "read on the loading thread";
  EXPECT_EQ(m.objects.Count(), 2u);
  // The child's world position: the loading offset, its father and its own place.
  GameObject* child = w->ObjectAt(1);
  ASSERT_NE(child, nullptr);
  const mth::Vector3& p = child->GetWorldTransform()->position;
  EXPECT_FLOAT_EQ(p.x, 13.0f);
  EXPECT_FLOAT_EQ(p.y, 3.0f);
  EXPECT_EQ(m.currentWorld, w);
  EXPECT_EQ(w->flags & World::kFlagNotApplied, 0u);
}

TEST_F(WorldLoadTest, StreamingReadsTheNextGroupIntoTheCacheUnlinked) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(0x140, 1, 0, 0));
  EXPECT_LT(RunUntilIdle(), 5000u);
  ASSERT_NE(LoadedWorld(kWorld), nullptr);
  ASSERT_EQ(m.loadList.Count(), 2u);
  EXPECT_EQ(m.loadList[1], 0x110u);
  EXPECT_EQ(m.firstPriorityCount, 1u);
  for (u32 i = 0; i < 50 && (m.loadList.Count() || m.GetLoadState()); ++i) {
    if (m.GetLoadState() == 0) m.StreamStep();
    Frame();
  }
  EXPECT_EQ(m.loadList.Count(), 0u) << "the list was walked to its end";
  EXPECT_EQ(m.GetLoadState(), 0u);
  ASSERT_EQ(m.parkedWorlds.Count(), 1u);
  auto* cached = static_cast<World*>(m.parkedWorlds[0]);
  EXPECT_EQ(cached->key, 0x111u);
  EXPECT_NE(cached->flags & World::kFlagUnlinked, 0u);
  EXPECT_NE(cached->postLoadDone, 0u) << "its post-load phases ran on the loading thread";
  EXPECT_EQ(LoadedWorld(0x111), nullptr) << "not linked";
  EXPECT_NE(LoadedWorld(kWorld), nullptr);
  EXPECT_EQ(m.reloadWorlds.Count(), 0u);
  EXPECT_EQ(m.objects.Count(), 2u) << "the kept world's objects are in the world once";
}

TEST_F(WorldLoadTest, TheFinishStepWaitsForTheBootImage) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
  for (u32 i = 0; i < 5000 && !m.IsCurrentStep(&WorldManager::StepFinish); ++i) Frame();
  ASSERT_TRUE(m.IsCurrentStep(&WorldManager::StepFinish));
  g_BootShown = false;
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(m.IsCurrentStep(&WorldManager::StepFinish));
  EXPECT_EQ(m.GetLoadState(), 1u) << "the boot image is not shown yet";
  g_BootShown = true;
  EXPECT_EQ(m.GetLoadState(), 4u);
  Frame();
  EXPECT_EQ(m.GetLoadState(), 0u);
}

TEST_F(WorldLoadTest, ACancelledLoadLinksNothing) {
  WorldManager& m = WorldManager::Get();
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
  EXPECT_EQ(m.CancelLoad(), 1u);
  EXPECT_LT(RunUntilIdle(), 5000u);
  EXPECT_EQ(m.GetLoadState(), 0u);
  EXPECT_EQ(LoadedWorld(kWorld), nullptr);
  EXPECT_EQ(m.objects.Count(), 0u);
  EXPECT_EQ(m_Preloader.ObjectOf(kWorld), nullptr) << "the world read for the request is destroyed";
  EXPECT_EQ(m.CancelLoad(), 0u) << "no load: nothing to cancel";
  EXPECT_EQ(m.cancelRequested, 1u) << "left from the cancelled request";
}

TEST_F(WorldLoadTest, ActivationKeepsToItsBudgetAcrossFrames) {
  WorldManager& m = WorldManager::Get();
  g_LoadClockNow = 0.0;
  m.frameClock = &LoadStepClock;
  ASSERT_TRUE(m.RequestWorldLoadOne(kBigSet, 1, 0, 0));
  u32 activationFrames = 0;
  for (u32 i = 0; i < 5000 && m.GetLoadState() != 0; ++i) {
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
  ASSERT_TRUE(m.RequestWorldLoadOne(kSet, 0, 0, 0));
  EXPECT_EQ(m.GetLoadState(), 0u);
  World* w = LoadedWorld(kWorld);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m.objects.Count(), 2u);
  const mth::Vector3& p = w->ObjectAt(1)->GetWorldTransform()->position;
  EXPECT_FLOAT_EQ(p.x, 13.0f);
  EXPECT_FLOAT_EQ(p.y, 3.0f);
  const u32 none = 0x999;  // a key no file holds
  EXPECT_TRUE(m.RequestWorldLoadOne(none, 0, 0, 0)) << "a set of one unloadable group still has its entry";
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
  ASSERT_TRUE(m.UnloadUnwantedWorlds(true, other, nullptr));
  EXPECT_EQ(LoadedWorld(0x111), nullptr);
  ASSERT_EQ(m.parkedWorlds.Count(), 1u);
  EXPECT_EQ(m.parkedWorlds[0], cached);
  EXPECT_NE(cached->flags & World::kFlagUnlinked, 0u);
  EXPECT_EQ(m_Preloader.ObjectOf(0x111), cached) << "parked, not destroyed";

  EXPECT_TRUE(m.RemoveCacheKeys(&cacheKey, 1));
  EXPECT_EQ(m.cacheKeys.Count(), 0u);
  delete m.cacheSet;
  m.cacheSet = nullptr;
  ASSERT_TRUE(m.UnloadUnwantedWorlds(true, other, nullptr));
  EXPECT_EQ(m.parkedWorlds.Count(), 0u);
  EXPECT_EQ(m_Preloader.ObjectOf(0x111), nullptr) << "destroyed once no list wants it";
  delete other;
}

TEST_F(WorldLoadTest, TheLoadListKeepsPrioritiesAndTheCollectionSkipsFlaggedEntries) {
  WorldManager& m = WorldManager::Get();
  m.AddToLoadList(0xA, 2);
  m.AddToLoadList(0xB, 2);
  m.AddToLoadList(0xC, 0);
  m.AddToLoadList(0xA, 5);  // listed at 2 already: nothing changes
  const auto order = [&] {
    std::string text;
    for (u32 i = 0; i < m.loadList.Count(); ++i)
      text += std::to_string(m.loadList[i]) + ":" + std::to_string(m.loadPriorities[i]) + " ";
    return text;
  };
  EXPECT_EQ(order(), "12:0 10:2 11:2 ");
  m.AddToLoadList(0xB, 1);  // moves before the priority-2 entries
  EXPECT_EQ(order(), "12:0 11:1 10:2 ");

  m.keepKeys.Append(7);
  m.keepKeys.Append(8);
  EXPECT_TRUE(m.RemoveFromKeepList(7));
  EXPECT_FALSE(m.RemoveFromKeepList(7));
  ASSERT_EQ(m.keepKeys.Count(), 1u);

  LoadSet set;
  ASSERT_TRUE(set.AddEntry({0x501, 0, 0, {0.0f, 0.0f, 0.0f}}));
  ASSERT_TRUE(set.AddEntry({0x502, 0, 0x4, {0.0f, 0.0f, 0.0f}}));
  ASSERT_TRUE(set.AddEntry({0x503, 0, 1, {1.0f, 2.0f, 3.0f}}));
  ASSERT_TRUE(m.PrepareWorldLoad(&set));
  ASSERT_EQ(m.worldsToLoad.Count(), 2u);
  EXPECT_EQ(m.worldsToLoad[0].key, 0x501u);
  EXPECT_EQ(m.worldsToLoad[1].key, 0x503u);
  EXPECT_FLOAT_EQ(m.worldsToLoad[1].offset.z, 3.0f);
  EXPECT_EQ(m.loadCounts[1], 2u);
  m.worldsToLoad.Free();
}

TEST_F(WorldLoadTest, HandlesOfAnotherGenerationAndUnloadingNothing) {
  WorldManager& m = WorldManager::Get();
  int thing = 0;
  const u32 handle = m.handles.Allocate(&thing, HandleTable::kKindObject);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(m.handles.Lookup(handle), nullptr);
  EXPECT_EQ(m.handles.Lookup(handle + (1u << 16)), nullptr) << "same index, another generation";
  m.handles.Free(handle, HandleTable::kKindObject);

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
  for (int& t : things) m.reinitialisedObjects.Append(&t);
  m.ResetListCapacities();
  EXPECT_EQ(m.reinitialisedObjects.Count(), 300u) << "more entries than the capacity of 50 stay";
  EXPECT_EQ(m.reinitialisedObjects[299], &things[299]);
  EXPECT_EQ(m.dirtyObjects.Capacity(), 100u);
  EXPECT_EQ(m.applyLists[5].Capacity(), 200u);
  EXPECT_EQ(m.ownedObjects.Capacity(), 5u);
  m.reinitialisedObjects.Free();
  m.FreeLists();
  EXPECT_EQ(m.dirtyObjects.Capacity(), 0u);
}

}  // namespace
