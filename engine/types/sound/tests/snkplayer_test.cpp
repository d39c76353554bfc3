/*
 * Drives two sound players frame by frame against a sound engine without a device, and checks
 * their state numbers, instance counts and play counts after each step. The fixture gives both
 * modifiers the same owner, sound and file key; a test sets fields of SnkPlayerData, then advances
 * time by calling Apply. Stub sounds do not finish by themselves, so a test ends them and runs
 * further frames for the player to notice. Zone queries, shared play counts and the sound class
 * are global and are reset in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/transform.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "engine/types/sound/tests/stubsound.h"
#include "slib/objects/soundobject.h"

namespace {

// A sound the player tests play: it plays until the test ends it.
class PlayerTestSound final : public soundtest::StubSound {
 public:
  f32 GetDuration() override { return 2.5f; }
};

class PlayerTestData final : public SLib::SoundData {
 public:
  // The 3 has to agree with m_soundFileType and with the class number registered in SetUp; that
  // match is what makes the engine create PlayerTestSound instances.
  PlayerTestData() : SoundData(3) {}
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
};

// The stand-in zone behind the event-zone seam: every zone of every owner holds the points with
// x below 5.
bool StandInContains(GameObject*, u32, const mth::Vector3& point) { return point.x < 5.0f; }
bool StandInPoint(GameObject*, u32, const f32* random, mth::Vector3& out) {
  out = {random[0], 0.0f, 0.0f};
  return true;
}
const SnkZoneQueries kStandInZones = {&StandInContains, &StandInPoint};

// A running sound engine without a device, and an SNK with one sound on an owner.
class SnkPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    SLib::SetFlags(SLib::kFlagNoEngine);
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    // Each type 3 instance is a PlayerTestSound, which the static_cast in EndAll depends on.
    SLib::SetSoundObjectClass(3, [](SLib::SoundData*) -> SLib::SoundObject* { return new PlayerTestSound; });
    owner = new GameObject;
    owner->ReallocTransforms(nullptr);
    sound = new PlayerTestData;
    for (SnkModifier* snk : {&first, &second}) {
      snk->owner = owner;
      snk->m_sound = Keel::ToRef32(sound);
      snk->m_soundFileType = 3;
      snk->m_player = new SnkPlayerData;
      // Both players get the same key, so they add to one shared play count.
      snk->m_player->fileKey = 0x00510401;
    }
  }
  void TearDown() override {
    // The modifiers are fixture members and are destroyed after TearDown has deleted owner and
    // sound, so their player and sound reference are cleared here first.
    for (SnkModifier* snk : {&first, &second}) {
      delete snk->m_player;
      snk->m_player = nullptr;
      snk->m_sound = 0;
    }
    SetSnkZoneQueries(nullptr);
    // Shared counts outlive the players; left in place, they would make the next test start from a
    // count other than 0.
    SnkPlayer::ReleaseSharedPlayCounts();
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    SLib::ClearFlags();
    delete sound;
    delete owner;
  }
  // Marks the instances as ended but leaves the list alone: the loop still reads n->next after
  // End. The nodes go away in later Apply calls, so run frames before checking playingCount.
  void EndAll(SnkModifier& snk) {
    for (PlayingInstanceNode* n = snk.m_player->playing; n; n = n->next) static_cast<PlayerTestSound*>(n->instance)->End();
  }
  void Frames(SnkModifier& snk, int n) {
    for (int i = 0; i < n; ++i) snk.Apply();
  }

  SLib::Engine* engine = nullptr;
  GameObject* owner = nullptr;
  PlayerTestData* sound = nullptr;
  SnkModifier first;
  SnkModifier second;
};

// The first frame takes the player from state 0 to 1 and the second starts the sound, hence two
// frames before state 2. The second round shows that Reinit resets the player far enough to play
// again.
TEST_F(SnkPlayerTest, AtStartPlaysOncePerReinitAndEndsDone) {
  SnkPlayerData& p = *first.m_player;
  p.playActivation = SnkPlayerData::kKindAtStart;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Frames(first, 2);
    EXPECT_EQ(p.state, 2u);
    EXPECT_EQ(p.playingCount, 1u);
    EXPECT_EQ(p.playCount, 1u);
    Frames(first, 5);
    EXPECT_EQ(p.playingCount, 1u) << "plays once";
    EndAll(first);
    Frames(first, 3);
    EXPECT_EQ(p.state, 4u);
    EXPECT_EQ(p.playing, nullptr);
    EXPECT_EQ(p.playingCount, 0u);
    first.Reinit();
    EXPECT_EQ(p.state, 0u);
    EXPECT_EQ(p.playCount, 0u);
  }
  // With a negative delay the re-initialised player waits at once.
  p.playDelay = -1.0f;
  first.Reinit();
  EXPECT_EQ(p.state, 1u);
}

TEST_F(SnkPlayerTest, AnInvertedZoneStartsWhenTheAnchorLeaves) {
  SetSnkZoneQueries(&kStandInZones);
  auto* anchor = new GameObject;
  anchor->ReallocTransforms(nullptr);
  auto moveTo = [&](f32 x) { anchor->SetGlobalPosition({x, 0.0f, 0.0f}, true, false); };
  SnkPlayerData& p = *first.m_player;
  p.playActivation = 0x100 | SnkPlayerData::kKindZone;
  p.playAnchor.SetObject(anchor, 0);
  moveTo(1.0f);
  Frames(first, 5);
  EXPECT_EQ(p.state, 1u);
  EXPECT_EQ(p.playingCount, 0u);
  moveTo(10.0f);
  Frames(first, 1);
  EXPECT_EQ(p.state, 2u);
  EXPECT_EQ(p.playingCount, 1u);
  // The same zone not inverted starts inside only; without the stand-in no zone holds anything.
  SnkPlayerData& q = *second.m_player;
  q.playActivation = SnkPlayerData::kKindZone;
  q.playAnchor.SetObject(anchor, 0);
  Frames(second, 3);
  EXPECT_EQ(q.playingCount, 0u);
  moveTo(1.0f);
  // The anchor is inside now, so the missing queries are the only thing that keeps the sound from
  // starting.
  SetSnkZoneQueries(nullptr);
  Frames(second, 3);
  EXPECT_EQ(q.playingCount, 0u);
  SetSnkZoneQueries(&kStandInZones);
  Frames(second, 1);
  EXPECT_EQ(q.playingCount, 1u);
  // The anchor's orientation is its object's; a listener without the mix and micro state has
  // none (nor a position: the condition is false).
  f32 rows[9];
  EXPECT_TRUE(q.playAnchor.GetMatrix(rows));
  EXPECT_EQ(rows[0], 1.0f);
  EXPECT_EQ(rows[1], 0.0f);
  q.playAnchor.SetListener(100);
  EXPECT_FALSE(q.playAnchor.GetMatrix(rows));
  EXPECT_EQ(rows[4], 1.0f);
  EXPECT_FALSE(SnkPlayer::Condition(second, true));
  // The first player's playAnchor still names this object, so it is deleted only after the last
  // frame has run.
  delete anchor;
}

// Frame 1 only reaches state 1. Frames 2 and 3 wait and frame 4 starts the first instance; the
// delay then runs again, so frames 5 and 6 wait and frame 7 starts the second. The 20 frames after
// that would fit several more delays, but maxInstance holds the count at 2.
TEST_F(SnkPlayerTest, RetriggerStartsASecondInstanceAfterAnotherDelayThenNoMore) {
  SnkPlayerData& p = *first.m_player;
  p.playActivation = (1u << 24) | SnkPlayerData::kKindAlways;
  p.playDelay = 0.04f;  // the third frame
  p.maxInstance = 2;
  Frames(first, 1);
  EXPECT_EQ(p.state, 1u);
  Frames(first, 2);
  EXPECT_EQ(p.playingCount, 0u);
  Frames(first, 1);
  EXPECT_EQ(p.playingCount, 1u);
  EXPECT_EQ(p.state, 2u);
  Frames(first, 2);
  EXPECT_EQ(p.playingCount, 1u);
  Frames(first, 1);
  EXPECT_EQ(p.playingCount, 2u);
  Frames(first, 20);
  EXPECT_EQ(p.playingCount, 2u);
  EXPECT_EQ(p.state, 2u);
}

// Each check adds the player's own play count to the shared one and stores the sum. The first
// player's earlier play is thus added again at its second check: three plays give 1, 2 and then 2
// + 2 = 4, which exceeds maxPlayCount and leads to state 7 instead of 6.
TEST_F(SnkPlayerTest, SharedRepeatCountsAccumulateOverTheFile) {
  for (SnkModifier* snk : {&first, &second}) {
    snk->m_player->playActivation = (2u << 16) | SnkPlayerData::kKindAlways;
    snk->m_player->maxPlayCount = 3;
  }
  const u32 key = first.m_player->fileKey;
  // One play of a player: start, end, re-arm (the check of state 5).
  auto play = [&](SnkModifier& snk) {
    Frames(snk, 1);
    EndAll(snk);
    Frames(snk, 2);
  };
  Frames(first, 1);  // state 0's check: 0 + 0
  EXPECT_EQ(SnkPlayer::SharedPlayCount(key), 0u);
  play(first);  // 1 + 0
  EXPECT_EQ(first.m_player->state, 6u);
  EXPECT_EQ(SnkPlayer::SharedPlayCount(key), 1u);
  // Moves the second player out of state 0. Without this frame, the single starting frame in play
  // would be spent on that step and EndAll would find no instance.
  Frames(second, 1);  // 0 + 1
  play(second);       // 1 + 1
  EXPECT_EQ(SnkPlayer::SharedPlayCount(key), 2u);
  Frames(first, 1);  // 6 -> 1
  play(first);       // 2 + 2: over 3
  EXPECT_EQ(SnkPlayer::SharedPlayCount(key), 4u);
  EXPECT_EQ(first.m_player->state, 7u);
}

TEST_F(SnkPlayerTest, SwitchingOffRunsThePlayerAtOnce) {
  for (f32 delay : {0.0f, 1.0f}) {
    SCOPED_TRACE(delay);
    SnkPlayerData& p = *first.m_player;
    first.Reinit();
    p.playActivation = SnkPlayerData::kKindSwitched;
    p.stopActivation = 0x100 | SnkPlayerData::kKindSwitched;
    p.stopDelay = delay;
    Frames(first, 2);  // the switch-on of construction starts it
    ASSERT_EQ(p.state, 3u);
    ASSERT_EQ(p.playingCount, 1u);
    // Taken before the switch-off, which empties the player's list; the instance itself is still
    // examined afterwards.
    SLib::SoundObject* playing = p.playing->instance;
    Frames(first, 2);
    EXPECT_EQ(p.state, 3u);
    // No Apply follows: the call itself has to run the player through its stop. With a delay of 0
    // the stop is reached, while ten runs fall short of a delay of 1 second.
    first.OnApplyStateChanged(false, false);
    if (delay == 0.0f) {
      // Stopped in the first run, re-armed in the next ones, waiting in the third.
      EXPECT_EQ(p.state, 1u);
      EXPECT_EQ(p.stopCount, 1u);
      EXPECT_EQ(playing->request, SLib::SoundObject::kRequestStop);
    } else {
      // Ten runs could not reach the stop: the modifier re-initialised.
      EXPECT_EQ(p.state, 0u);
      EXPECT_EQ(p.stopCount, 0u);
      EXPECT_EQ(playing->state, SLib::SoundObject::kStateReleased);
    }
    EXPECT_EQ(p.playingCount, 0u);
    EXPECT_EQ(p.applyFlags & (SnkPlayerData::kOffObjectLevel | SnkPlayerData::kOff), 0u);
  }
}

// A localizer weighs the inverse square of its distance. For x, (10/100) / (1/100 + 1/400) = 0.1 /
// 0.0125 = 8; for y, (20/400) / 0.0125 = 4. That mean is only about 8.94 from the listener, so the
// clamp stretches it to 10, the nearest localizer's distance, giving about (8.94, 4.47, 0).
TEST_F(SnkPlayerTest, LocalizersMixTowardsTheirWeightedMeanAtTheNearestDistance) {
  std::vector<GameObject*> objects;
  for (const mth::Vector3& at : {mth::Vector3{10.0f, 0.0f, 0.0f}, mth::Vector3{0.0f, 20.0f, 0.0f}}) {
    auto* o = new GameObject;
    o->ReallocTransforms(nullptr);
    o->SetGlobalPosition(at, true, false);
    objects.push_back(o);
  }
  SnkPlayerData& p = *first.m_player;
  p.localizerMode = 4;
  // Entry 150 is no object; it is skipped.
  u32 refs[3] = {Keel::ToRef32(objects[0]), 150, Keel::ToRef32(objects[1])};
  // Levels pair with refs by index, so the skipped entry keeps its place here too.
  s32 levels[3] = {0, 0, 0};
  const mth::Vector3 listener = {0.0f, 0.0f, 0.0f};
  mth::Vector3 point;
  ASSERT_TRUE(SnkPlayer::WeightedLocalizerPosition(p, refs, levels, 3, listener, true, point));
  // Weights 1/100 and 1/400: the mean (8, 4, 0), pulled to distance 10.
  const f32 scale = 10.0f / std::sqrt(80.0f);
  EXPECT_NEAR(point.x, 8.0f * scale, 1e-4f);
  EXPECT_NEAR(point.y, 4.0f * scale, 1e-4f);
  EXPECT_NEAR(point.z, 0.0f, 1e-6f);
  // Without the clamp the mean itself; only silent or skipped localizers give no point.
  ASSERT_TRUE(SnkPlayer::WeightedLocalizerPosition(p, refs, levels, 3, listener, false, point));
  EXPECT_NEAR(point.x, 8.0f, 1e-4f);
  EXPECT_NEAR(point.y, 4.0f, 1e-4f);
  u32 none[2] = {150, 0xFFFFFFFFu};
  EXPECT_FALSE(SnkPlayer::WeightedLocalizerPosition(p, none, levels, 2, listener, true, point));
  s32 silent[3] = {-10000, -10000, -10000};
  EXPECT_FALSE(SnkPlayer::WeightedLocalizerPosition(p, refs, silent, 3, listener, true, point));
  // Only localizers switched for apply count when the flags ask for it.
  p.localizerFlags = 1;
  // With the second object out, the mean is the first object's own position, already at distance
  // 10, so the clamp changes nothing.
  objects[1]->controlFlags &= ~GameObject::kCtlApply;
  objects[0]->controlFlags |= GameObject::kCtlApply;
  ASSERT_TRUE(SnkPlayer::WeightedLocalizerPosition(p, refs, levels, 3, listener, true, point));
  EXPECT_NEAR(point.x, 10.0f, 1e-4f);
  EXPECT_NEAR(point.y, 0.0f, 1e-4f);
  for (GameObject* o : objects) delete o;
}

TEST_F(SnkPlayerTest, ParametersActOnThePlayingInstances) {
  SnkPlayerData& p = *first.m_player;
  // Without an instance, property 45 answers 2147483648 while 151 answers 0, so the two cannot be
  // tested against one common "no value".
  EXPECT_EQ(first.GetFloatProperty(45), 2147483648.0f);
  EXPECT_EQ(first.GetVectorProperty(50), nullptr);
  first.SetFloatProperty(151, 3.0f);
  EXPECT_EQ(first.GetFloatProperty(151), 0.0f) << "nothing written without an instance";
  p.playActivation = SnkPlayerData::kKindAlways;
  Frames(first, 2);
  ASSERT_EQ(p.playingCount, 1u);
  // The 2.5 is the duration the playing PlayerTestSound reports.
  EXPECT_EQ(first.GetFloatProperty(45), 2.5f);
  EXPECT_EQ(first.GetFloatProperty(0x10000 | 45), 2.5f) << "the id's low 16 bits";
  first.SetFloatProperty(151, 3.0f);
  EXPECT_EQ(first.GetFloatProperty(151), 3.0f);
  first.SetFloatProperty(112, 0.75f);
  EXPECT_EQ(first.GetFloatProperty(112), 0.75f);
  EXPECT_EQ(first.GetFloatProperty(46), 0.0f) << "no wave data";
  EXPECT_EQ(first.GetFloatProperty(47), 2147483648.0f);
  EXPECT_NE(first.GetVectorProperty(50), nullptr);
}

}  // namespace
