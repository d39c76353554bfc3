#include <gtest/gtest.h>

#include <map>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

// A loading service that counts the uses of the resources registered with it.
class TrackUses : public UseCountingPreloader<> {
 public:
};

class EventTrackPlayerTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    loa::SetInterface(&service);
  }
  void TearDown() override {
    loa::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // A set of 1/30-second ticks with plain tracks {last key time, key count}, held once by the
  // test (the loader's use).
  EventTrackResource* MakeResource(std::initializer_list<std::pair<u16, u32>> tracks) {
    auto* resource = new EventTrackResource;
    resource->tick = 1.0f / 30.0f;
    for (const auto& [last, keys] : tracks) EXPECT_TRUE(resource->AddTrack(eventtest::MakePlainTrack(last, keys)));
    service.uses[resource] = 1;
    return resource;
  }
  TrackUses service;
};

TEST_F(EventTrackPlayerTest, BindTakesOneUseAndTargetsTheOwnerRebindingOnlyRestarts) {
  GameObject* owner = MakeObject();
  EventTrackResource* resource = MakeResource({{30, 2}, {60, 0}});
  EventTrackPlayer player;
  player.remainder = 5.0f;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  EXPECT_EQ(service.uses[resource], 2);
  EXPECT_EQ(player.remainder, 0.0f) << "Bind zeroes the float camera effects read";
  ASSERT_EQ(player.StateCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(player.State(i).target, owner);
    EXPECT_EQ(player.State(i).flags, TrackState::kRunning);
    EXPECT_EQ(player.State(i).time, 0.0f);
  }

  player.Advance(0.5f);
  player.State(0).target = nullptr;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  EXPECT_EQ(service.uses[resource], 2) << "the bound resource is not taken twice";
  EXPECT_EQ(player.State(0).time, 0.0f);
  EXPECT_EQ(player.State(0).target, owner);

  // A null resource releases the old one and leaves no states.
  ASSERT_TRUE(player.Bind(owner, nullptr, 1, nullptr));
  EXPECT_EQ(service.uses[resource], 1);
  EXPECT_EQ(player.StateCount(), 0u);
  EXPECT_EQ(player.resource, nullptr);
  EXPECT_EQ(player.Advance(1.0f), 0.0f);
  resource->Release();
}

TEST_F(EventTrackPlayerTest, AdvanceAnswersTheTimePastTheEndAndStopsEachTrackAtItsOwn) {
  GameObject* owner = MakeObject();
  // One second (30 frames) and half a second (15 frames); a keyless track never moves.
  EventTrackResource* resource = MakeResource({{30, 3}, {15, 2}, {90, 0}});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  EXPECT_EQ(player.Advance(0.25f), 0.0f);
  EXPECT_FLOAT_EQ(player.Advance(0.5f), 0.0f);
  EXPECT_FLOAT_EQ(player.State(1).time, 0.5f);
  EXPECT_EQ(player.State(1).flags & TrackState::kRunning, 0) << "the short track ended";
  EXPECT_EQ(player.State(0).flags & TrackState::kRunning, TrackState::kRunning);
  EXPECT_EQ(player.State(2).time, 0.0f);
  EXPECT_NEAR(player.Advance(0.5f), 0.25f, 1e-6f);
  EXPECT_NEAR(player.remainder, 0.25f, 1e-6f);
  EXPECT_FLOAT_EQ(player.State(0).time, 1.0f);
  EXPECT_FLOAT_EQ(player.currentTime, 1.0f);
  EXPECT_NEAR(player.Advance(0.1f), 0.1f, 1e-6f) << "an ended player answers the whole step";

  // Rewind keeps the targets; Restart takes them from the owner again.
  GameObject* other = MakeObject();
  player.State(0).target = other;
  player.Rewind();
  EXPECT_EQ(player.currentTime, 0.0f);
  EXPECT_EQ(player.State(0).target, other);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(player.State(i).time, 0.0f);
    EXPECT_EQ(player.State(i).flags, TrackState::kRunning);
  }
  EXPECT_EQ(player.Advance(0.5f), 0.0f);
  player.Restart();
  EXPECT_EQ(player.State(0).target, owner);
  EXPECT_EQ(player.currentTime, 0.0f);

  player.Release();
  EXPECT_EQ(service.uses[resource], 1);
  EXPECT_EQ(player.owner, nullptr);
  EXPECT_EQ(player.StateCount(), 0u);
  resource->Release();
}

TEST_F(EventTrackPlayerTest, AKeylessResourceAnswersNothingAndTheLoaderNeedsTheFileService) {
  EventTrackResource* resource = MakeResource({{30, 0}});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(MakeObject(), resource, 1, nullptr));
  EXPECT_EQ(player.Advance(10.0f), 0.0f);
  EXPECT_EQ(resource->duration, 0.0f);
  player.Release();
  resource->Release();

  loa::RequestSlot slot = {0x00300001, 0, nullptr, &LoadEventTrackSet};
  EXPECT_EQ(LoadEventTrackSet(&slot), nullptr);
}

}  // namespace
