// The clip kinds: the key record by set version, the clip time (start frame, speed, looping by
// remainder), and kind 17 on a skeleton: the pose of the key's clip, the blend from the previous
// key's clip over the first blend ticks (none with blend 0), and the root bone's motion moving
// the target; the clip player's action-kit instance made with its first clip, its actions
// stopped at each new clip and reset, and deleted with the player; the clip player freed with
// the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/actionkitinstance.h"
#include "engine/anim/control/actions.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/signals.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/types/events/clipkinds.h"
#include "engine/types/events/tests/startkindsfixture.h"
#include "engine/world/enginetypetable.h"
#include "tools/pack/animsource.h"

namespace clipkindstest {

constexpr u32 kSetKey = 0x00900141;
constexpr u32 kSkeletonKey = 0x00400141;
constexpr u32 kMoveClipKey = 0x00700141;  // 2 s: the root moves 1 a second along y
constexpr u32 kTurnClipKey = 0x00700142;  // 1 s: bone 1 turns 90 degrees a second about z

std::vector<u8> Packed(const std::string& text, u32 key) {
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_TRUE(pack::CompileAnimSource(text, "a.wtx", key, out, &error)) << error;
  return out.empty() ? std::vector<u8>() : out[0].data;
}

// A clip key's record: flags, the skipped byte, the blend (versions above 31), clip, start
// offset, start frame, speed.
std::string ClipRecord(u32 flags, u32 blend, u32 clip, u32 startOffset = 0, u32 startFrame = 0,
                       const char* speed = "1", bool withBlend = true) {
  return "half " + std::to_string(flags) + "\nbyte 0\n" + (withBlend ? "half " + std::to_string(blend) + "\n" : "") +
         "word " + std::to_string(clip) + "\nhalf " + std::to_string(startOffset) + " " + std::to_string(startFrame) +
         "\nfloat " + speed + "\n";
}

class ClipKindsTest : public StartKindsFixtureOf<SkeletonWorldFixture> {
 protected:
  void SetUp() override {
    StartKindsFixtureOf<SkeletonWorldFixture>::SetUp();
    EngineTypeTable::Build();
    files.files[kMoveClipKey] = Packed("clip\nrate 30\nframes 61\nmove 0 0 1 0\n", kMoveClipKey);
    files.files[kTurnClipKey] = Packed("clip\nrate 30\nframes 31\nturn 1 z 90\n", kTurnClipKey);
    files.files[kSkeletonKey] = ChainSkeletonFile(3);
  }
  void TearDown() override {
    StartKindsFixtureOf<SkeletonWorldFixture>::TearDown();
    AnimationBuffers::Free();
    EngineTypeTable::Destroy();
  }
  // An object with a posable skeleton.
  GameObject* MakeAnimated() {
    GameObject* o = MakeObject();
    skeleton = AddSkeleton(o);
    skeleton->SetSkeletonData(SkeletonData::Load(kSkeletonKey));
    return o;
  }
  // The turn of bone 1 about z, in degrees.
  f32 BoneTurn() {
    const mth::Matrix44& m = skeleton->GetBoneLocalMatrix(1);
    return std::atan2(m.m[0][1], m.m[0][0]) * 180.0f / 3.14159265f;
  }
  SklModifier* skeleton = nullptr;
};

TEST(ClipTime, StartSpeedAndLooping) {
  struct Case {
    f32 start, time, speed, length, clip;
  } cases[] = {
      {0.0f, 0.5f, 1.0f, 1.0f, 0.5f},  {0.25f, 0.5f, 2.0f, 1.0f, 0.25f},  // 1.25 s loops once
      {0.0f, 7.5f, 1.0f, 2.0f, 1.5f},  {0.0f, 1.00005f, 1.0f, 1.0f, 1.0f},
      {0.0f, -1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 3.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ClipTrack::ClipTime(c.start, c.time, c.speed, c.length), c.clip, 1e-5f)
        << c.start << " " << c.time << " " << c.speed << " " << c.length;
}

TEST_F(ClipKindsTest, KeysReadTheirRecordBySetVersionInBothByteOrdersAndAlwaysAskForTheClip) {
  u32 key = kSetKey;
  for (const char* order : {"", "bigendian\n"}) {
    for (u32 version : {31u, 32u}) {
      for (u32 kind : {17u, 19u}) {
        SCOPED_TRACE(std::string(order) + std::to_string(version) + " kind " + std::to_string(kind));
        service.requested.clear();
        const bool blend = version > 31;
        std::string source = "trackset\nversion " + std::to_string(version) + "\ntrack " + std::to_string(kind) +
                             "\nkey 30\n" + ClipRecord(0x0C, 10, kTurnClipKey, 3, 4, "0.5", blend) + "key 0\n" +
                             ClipRecord(0, 0, 0, 0, 0, "1", blend);
        source.insert(9, order);
        EventTrackSet* set = Load(++key, source);
        ASSERT_NE(set, nullptr);
        auto* track = dynamic_cast<EventKeyTrack<ClipKey>*>(set->tracks[0]);
        ASSERT_NE(track, nullptr);
        const ClipKey& k = track->keys[0];
        EXPECT_EQ(k.clipFlags, 0x0Cu);
        EXPECT_EQ(k.blend, blend ? 10u : 0u);
        EXPECT_EQ(k.clipKey, kTurnClipKey);
        EXPECT_EQ(k.startOffset, 3u);
        EXPECT_EQ(k.startFrame, 4u);
        EXPECT_EQ(k.speed, 0.5f);
        EXPECT_NE(k.Clip(), nullptr);
        EXPECT_EQ(track->keys[1].time, 30u);
        // The closing key's clip key, 0, is asked for too (and gives none).
        EXPECT_EQ(std::count(service.requested.begin(), service.requested.end(), 0u), 1);
      }
    }
  }
  // The sets' last uses give every clip back once: the clip leaves the loading service.
  for (EventTrackSet* s : sets) s->Release();
  sets.clear();
  EXPECT_EQ(service.ObjectOf(kTurnClipKey), nullptr);
}

TEST_F(ClipKindsTest, TheFirstBlendTicksGoFromThePreviousClipToTheKeysClip) {
  GameObject* owner = MakeAnimated();
  for (u32 blend : {10u, 0u}) {
    SCOPED_TRACE(blend);
    // Key 0 plays the moving clip (bone 1 unturned), key 1 the turning one.
    EventTrackSet* set = Load(kSetKey + blend, "trackset\ntrack 17\nkey 30\n" + ClipRecord(0, 0, kMoveClipKey) +
                                                   "key 30\n" + ClipRecord(0, blend, kTurnClipKey) + "key 0\n" +
                                                   ClipRecord(0, 0, 0));
    ASSERT_NE(set, nullptr);
    EventTrackPlayer* player = Play(set, owner);
    // Into key 1 by 5 ticks: the turning clip at 5/60 s turned bone 1 by 7.5 degrees; halfway
    // through a blend of 10 ticks, by half that.
    player->Advance(0.5f + 5.0f / 60.0f);
    EXPECT_EQ(player->State(0).keyIndex, 1u);
    EXPECT_NEAR(std::fabs(BoneTurn()), blend ? 3.75f : 7.5f, 1e-2f);
    // Past the blend: the key's clip alone.
    player->Advance(10.0f / 60.0f);
    EXPECT_NEAR(std::fabs(BoneTurn()), 22.5f, 1e-2f);
    player->Release();
  }
}

TEST_F(ClipKindsTest, RootMotionMovesTheTargetByTheRootBonesMotion) {
  GameObject* owner = MakeAnimated();
  for (u32 flags : {0x4u, 0x0u}) {
    SCOPED_TRACE(flags);
    owner->SetGlobalPosition({0, 0, 0}, true, true);
    EventTrackSet* set = Load(kSetKey + flags, "trackset\ntrack 17\nkey 60\n" + ClipRecord(flags, 0, kMoveClipKey) +
                                                   "key 0\n" + ClipRecord(0, 0, 0));
    ASSERT_NE(set, nullptr);
    EventTrackPlayer* player = Play(set, owner);
    player->Advance(0.25f);
    player->Advance(0.25f);
    // Half a second of a clip whose root moves 1 a second along y.
    EXPECT_NEAR(owner->GetWorldTransform()->position.y, flags ? 0.5f : 0.0f, 1e-4f);
    player->Release();
  }
}

TEST_F(ClipKindsTest, TheClipsCuesRunOnlyWithClipFlag8) {
  GameObject* owner = MakeAnimated();
  for (u32 flags : {0x8u, 0x0u}) {
    SCOPED_TRACE(flags);
    EventTrackSet* set = Load(kSetKey + flags, "trackset\ntrack 17\nkey 60\n" + ClipRecord(flags, 0, kTurnClipKey) +
                                                   "key 0\n" + ClipRecord(0, 0, 0));
    ASSERT_NE(set, nullptr);
    // One signal key from 0.1 s to 0.3 s in block 40 of the clip's cues.
    ResourceData* clip = static_cast<EventKeyTrack<ClipKey>*>(set->tracks[0])->keys[0].Clip();
    ASSERT_NE(clip, nullptr);
    if (!clip->cues) {
      auto* cues = new EventKeyList;
      auto* keys = new SignalKey[1];
      const f32 start = 0.1f, length = 0.2f;
      std::memcpy(&keys[0].firstWord, &start, 4);
      std::memcpy(&keys[0].secondWord, &length, 4);
      ASSERT_TRUE(cues->blocks.Append({40, 1, keys}));
      clip->cues = cues;
      clip->flags |= ResourceData::kHasCues;
    }
    SignalSet signals;
    EventTrackPlayer* player = Play(set, owner);
    player->signals = &signals;
    player->Advance(0.05f);
    player->Advance(0.15f);
    EXPECT_EQ(signals.FindEntry(40) != nullptr, flags != 0);
    player->Release();
  }
}

TEST_F(ClipKindsTest, TheClipPlayersKitInstanceIsMadeOnceStoppedAtEachClipAndResetAndDeletedWithIt) {
  GameObject* owner = MakeAnimated();
  ActionKit kit;
  EventTrackSet* set = Load(kSetKey, "trackset\ntrack 17\nkey 30\n" + ClipRecord(0, 0, kMoveClipKey) + "key 30\n" +
                                         ClipRecord(0, 0, kTurnClipKey) + "key 0\n" + ClipRecord(0, 0, 0));
  ASSERT_NE(set, nullptr);
  const ActionKitInstance::Counters before = ActionKitInstance::GetCounters();
  const auto made = [&] { return ActionKitInstance::GetCounters().made - before.made; };
  const auto live = [&] { return ActionKitInstance::GetCounters().live - before.live; };
  const auto stops = [&] { return ActionKitInstance::GetCounters().stops - before.stops; };
  EventTrackPlayer* player = Play(set, owner);
  player->actionKit = &kit;
  player->ResetTrack(0);
  EXPECT_EQ(made(), 0u) << "no clip player before the first trigger";
  player->Advance(0.1f);  // key 0's clip bound: the instance made for the kit and the owner
  player->Advance(0.1f);  // the same clip: nothing
  EXPECT_EQ(made(), 1u);
  EXPECT_EQ(stops(), 0u);
  player->Advance(0.4f);  // key 1's clip bound: the instance's actions stopped
  EXPECT_EQ(made(), 1u);
  EXPECT_EQ(stops(), 1u);
  player->ResetTrack(0);
  EXPECT_EQ(stops(), 2u);
  EXPECT_EQ(live(), 1u);
  player->Release();
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(stops(), 3u);
}

}  // namespace clipkindstest
