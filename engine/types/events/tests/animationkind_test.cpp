// The animation-switch kind: the key record of each key version (a newer one ends after its
// version word, in a set of every kind) and the switch of the target modifier's animation with
// its start frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/anim/animationplayer.h"
#include "engine/types/events/animationkind.h"
#include "engine/types/events/camerakind.h"
#include "engine/types/events/scripteventkind.h"
#include "engine/types/events/soundkind.h"
#include "engine/types/events/transformkinds.h"
#include "engine/types/events/videokind.h"
#include "engine/types/events/tests/startkindsfixture.h"
#include "engine/world/modifier.h"

namespace animationkindtest {

constexpr u32 kSetKey = 0x00900111;
constexpr const char* kEightWords = "word 0 0 0 0 0 0 0 0\n";

// A set of one kind-13 track: a key in the record given, then a closing key of version 4
// (animation 9, start frame 12, speed 0.5).
std::string SwitchSet(const std::string& record) {
  return "trackset\ntick 0.0166666667\ntrack 13\nkey 60\n" + record +
         "key 0\nbyte 255\nword 4\nhalf 9\nword 0\nfloat 0.5\nhalf 12\n";
}

// A modifier playing numbered animations, noting what it is asked.
class RecordingAnimations : public Modifier, public AnimationPlayer {
 public:
  bool HasAnimations() const override { return loaded; }
  s32 CurrentAnimation() const override { return current; }
  void Play(u32 index, u32 flags) override {
    played.push_back({index, flags});
    current = static_cast<s32>(index);
  }
  f32 Duration() const override { return duration; }
  void SetNormalizedPosition(f32 p) override { positions.push_back(p); }

  bool loaded = true;
  s32 current = 0;
  f32 duration = 2.0f;
  std::vector<std::vector<u32>> played;
  std::vector<f32> positions;
};

using AnimationKindTest = StartKindsFixture;

TEST_F(AnimationKindTest, EachKeyVersionReadsItsLayoutInBothByteOrders) {
  struct Case {
    const char* name;
    std::string record;
    u16 startFrame;
    f32 speed;
  } cases[] = {
      {"version 0", std::string("byte 0\nhalf 7\nbyte 0 0\nhalf 0\n") + kEightWords, 0xFFFF, 1.0f},
      {"version 1", std::string("byte 255\nword 1\nbyte 0\nhalf 7\nbyte 0\nword 0\nhalf 0\n") + kEightWords, 0xFFFF,
       1.0f},
      {"version 3",
       std::string("byte 255\nword 3\nbyte 0\nhalf 7\nword 0\nfloat 2\nhalf 30\nbyte 0\nword 0\nhalf 0\n") + kEightWords,
       30, 2.0f},
      {"version 4, negative speed", "byte 255\nword 4\nhalf 7\nword 0\nfloat -1\nhalf 30\n", 30, 1.0f},
  };
  u32 key = kSetKey;
  for (const char* order : {"", "bigendian\n"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (order[0] ? ", big-endian" : ""));
      std::string source = SwitchSet(c.record);
      source.insert(9, order);
      EventTrackSet* set = Load(++key, source);
      ASSERT_NE(set, nullptr);
      auto* track = dynamic_cast<AnimationSwitchTrack*>(set->tracks[0]);
      ASSERT_NE(track, nullptr);
      ASSERT_EQ(track->GetKeyCount(), 2u);
      EXPECT_EQ(track->keys[0].animation, 7u);
      EXPECT_EQ(track->keys[0].startFrame, c.startFrame);
      EXPECT_EQ(track->keys[0].speed, c.speed);
      // The record's length was right: the closing key reads as written.
      EXPECT_EQ(track->keys[1].time, 60u);
      EXPECT_EQ(track->keys[1].animation, 9u);
      EXPECT_EQ(track->keys[1].startFrame, 12u);
      EXPECT_EQ(track->keys[1].speed, 0.5f);
    }
  }
}

// A set with a track of every kind the engine registers, each key as its kind's reader takes it;
// the kind-13 track's first key is of key version 5, whose record ends after its version word.
std::string EveryKindSet(const char* order) {
  return std::string("trackset\n") + order +
         "track 1\nkey 0\nword 0\n"
         "track 2\nkey 0\nfloat 1 2 3\n"
         "track 3\nrotation 0 0 0 0 1\n"
         "track 4\nkey 0\nfloat 1 0 0 0 1 0 0 0 1\n"
         "track 5\nkey 0\n"
         "track 7\nkey 0\nfloat 1 0 0 0 0 0 0 0 0\n"
         "track 8\ncolour 0 0x80FF4020\n"
         "track 9\nvector 0 1 2 3\n"
         "track 10\nkey 0\nword 0 0\n"
         "track 11\nkey 0\ntext cue\nword 0x00AAAAFF 0\n"
         "track 12\nkey 0 2\nhalf 0\nbyte 0\n"
         "track 13\nkey 60\nbyte 255\nword 5\nkey 0\nbyte 255\nword 4\nhalf 9\nword 0\nfloat 0.5\nhalf 12\n"
         "track 14\nkey 0\nword 1\nfloat 0 1 1\nword 1\nfloat 0 1 1\nword 1\nfloat 90 1 1\n"
         "track 16\nkey 0\n"
         "track 17\nclip 0 0x00900020 2\n"
         "track 19\nclip 0 0x00900020\n"
         "track 20\nkey 0\nword 0 255 12\n"
         "track 21\nkey 0\nword 0 0\nblock 0 0 0 0 0\n"
         "track 22\nscriptevent 0 SampleModel OnCue\n"
         "track 23\nkey 0\nword 0 0\nfloat 1\n"
         "track 24\nvideo 0 0x00A00070\nvideotrack 0 1 0\n";
}

TEST_F(AnimationKindTest, AKeyVersionAboveFourKeepsItsDefaultsAndTheSetOfEveryKindLoads) {
  RegisterTransformEventKinds();
  RegisterSoundEventKind();
  RegisterScriptEventKind();
  RegisterCameraEventKind();
  RegisterVideoEventKind();
  const std::vector<u32> kinds = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 21, 22, 23, 24};
  u32 key = kSetKey;
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    EventTrackSet* set = Load(++key, EveryKindSet(order));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->tracks.Count(), kinds.size());
    for (u32 i = 0; i < kinds.size(); ++i) {
      EXPECT_EQ(set->tracks[i]->kind, kinds[i]) << i;
      EXPECT_EQ(set->tracks[i]->GetKeyCount(), kinds[i] == 13 ? 2u : 1u) << kinds[i];
    }
    auto* track = dynamic_cast<AnimationSwitchTrack*>(set->tracks[11]);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->keys[0].keyVersion, 5u);
    EXPECT_EQ(track->keys[0].animation, 0u);
    EXPECT_EQ(track->keys[0].speed, 1.0f);
    EXPECT_EQ(track->keys[0].startFrame, AnimationSwitchKey::kNoStartFrame);
    // The next key starts right after the version word.
    EXPECT_EQ(track->keys[1].time, 60u);
    EXPECT_EQ(track->keys[1].animation, 9u);
    EXPECT_EQ(track->keys[1].startFrame, 12u);
  }
  // A newer key still needs its version word whole.
  EXPECT_EQ(Load(++key, "trackset\ntrack 13\nkey 0\nbyte 255\nhalf 5\n"), nullptr);
  EXPECT_EQ(Load(++key, "trackset\ntrack 13\nkey 0\nbyte 255\n"), nullptr);
  for (u32 kind : {2u, 3u, 4u, 7u, 8u, 9u, 10u, 12u, 14u, 20u, 22u, 24u}) EventTrackKinds::Register(kind, nullptr);
}

TEST_F(AnimationKindTest, EnteringAKeySwitchesTheAnimationAndPutsItAtTheStartFrame) {
  EventTrackSet* set = Load(kSetKey, SwitchSet("byte 255\nword 4\nhalf 1\nword 0\nfloat 1\nhalf 30\n"));
  ASSERT_NE(set, nullptr);
  GameObject* owner = MakeObject();
  auto* animations = Attach(owner, new RecordingAnimations);
  EventTrackPlayer* player = Play(set, owner);
  player->State(0).targetModifier = animations;
  player->Advance(0.1f);
  // Frame 30 at 60 a second, of a 2 s animation.
  ASSERT_EQ(animations->played, (std::vector<std::vector<u32>>{{1, 0}}));
  ASSERT_EQ(animations->positions.size(), 1u);
  EXPECT_NEAR(animations->positions[0], 0.25f, 1e-6f);
  // Inside the segment again: the animation already plays; nothing is asked.
  player->Advance(0.1f);
  EXPECT_EQ(animations->played.size(), 1u);

  // Without animations loaded, or of unknown duration, nothing is switched or placed.
  player->Rewind();
  animations->current = 0;
  animations->loaded = false;
  player->Advance(0.1f);
  EXPECT_EQ(animations->played.size(), 1u);
  player->Rewind();
  animations->loaded = true;
  animations->duration = -1.0f;
  player->Advance(0.1f);
  EXPECT_EQ(animations->played.size(), 2u);
  EXPECT_EQ(animations->positions.size(), 1u);
}

}  // namespace animationkindtest
