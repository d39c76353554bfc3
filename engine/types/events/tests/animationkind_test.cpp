// The animation-switch kind: the key record of each key version (the set refused for a version
// it cannot size) and the switch of the target modifier's animation with its start frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/anim/animationplayer.h"
#include "engine/types/events/animationkind.h"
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

TEST_F(AnimationKindTest, AKeyVersionAboveFourRefusesTheSet) {
  EXPECT_EQ(Load(kSetKey, SwitchSet("byte 255\nword 5\nhalf 7\nword 0\nfloat 1\nhalf 30\n")), nullptr);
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
