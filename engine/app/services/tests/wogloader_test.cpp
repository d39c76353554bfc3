// The list-flush restart: WOR_FlushList's request, then the loader service's load, which
// drops the streaming lists and restarts streaming with the new request; worlds read on
// the real loading thread while the test plays the frames.
#include <gtest/gtest.h>

#include "engine/app/services/engineservices.h"
#include "engine/world/tests/worldloadfixture.h"

namespace {

using namespace worldloadtest;

class ListFlushRestart : public WorldLoadTest {
 protected:
  void TearDown() override {
    WorldManager& m = WorldManager::Get();
    m.restartCount = 0;
    m.restartPending = 0;
    m.listFlushRequest = 0;
    m.reloadMode = 0;
    WorldLoadTest::TearDown();
  }
  // Frames with the streaming step where the engine frame runs it; the frames run.
  u32 StreamUntilDone(u32 limit) {
    WorldManager& m = WorldManager::Get();
    u32 frames = 0;
    for (; frames < limit && (m.loadList.Count() || m.GetLoadState() || m.restartPending); ++frames) {
      if (m.GetLoadState() == 0 && !m.cancelRequested) m.StreamStep();
      Frame();
    }
    return frames;
  }
};

TEST_F(ListFlushRestart, TheLoaderServiceRestartsStreamingAfterAListFlush) {
  WorldManager& m = WorldManager::Get();
  loading::wogLoader loader;
  // World 0x101 now; group 0x110 is streamed into the cache afterwards.
  ASSERT_TRUE(m.RequestWorldLoadOne(0x140, 1, 0, 0));
  EXPECT_LT(RunUntilIdle(), 5000u);
  ASSERT_NE(nullptr, LoadedWorld(kWorld));
  ASSERT_EQ(2u, m.loadList.Count());

  loader.RequestListFlush();
  EXPECT_EQ(1u, m.listFlushRequest);
  const u32 keys[] = {0x140};
  ASSERT_TRUE(loader.Load(keys, 1));
  EXPECT_EQ(0u, m.listFlushRequest) << "the restart takes the request";
  EXPECT_EQ(1u, m.restartCount);
  EXPECT_EQ(1u, m.restartPending) << "a request was running: streaming restarts";
  EXPECT_LT(RunUntilIdle(), 5000u);
  EXPECT_LT(StreamUntilDone(500), 500u) << "streaming ends";
  EXPECT_EQ(0u, m.restartPending);
  EXPECT_EQ(0u, m.GetLoadState());
  EXPECT_NE(nullptr, LoadedWorld(kWorld)) << "the kept world stays linked";
  EXPECT_EQ(2u, m.objects.Count()) << "its objects are in the world once";
  // The restarted streaming walked the list again: the group's world sits in the cache.
  ASSERT_EQ(1u, m.parkedWorlds.Count());
  EXPECT_EQ(0x111u, static_cast<World*>(m.parkedWorlds[0])->key);
  EXPECT_EQ(nullptr, LoadedWorld(0x111));
}

}  // namespace
