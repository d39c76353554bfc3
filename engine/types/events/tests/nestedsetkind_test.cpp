// The nested-set kind: keys read by set version, the nested time (speed, start, wrapping on the
// nested set's length), nested players made once per state, and sets that would nest without
// end (themselves, a set higher up the chain, a chain deeper than eight) playing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/types/events/nestedsetkind.h"
#include "engine/types/events/tests/startkindsfixture.h"

namespace nestedsetkindtest {

constexpr u32 kOuterKey = 0x00900101;
constexpr u32 kInnerKey = 0x00900102;
constexpr u32 kCycleKey = 0x00900103;
constexpr f32 kSpeedTwo = 2.0f;

// A set of one kind-23 track whose key plays setKey from start ticks at speed, 60 ticks long.
std::string NestingSet(u32 setKey, u32 start = 0, const char* speed = "1", u32 version = 36) {
  return "trackset\nversion " + std::to_string(version) + "\ntick 0.0166666667\ntrack 23\nkey 60\nword " +
         std::to_string(setKey) + (version >= 35 ? " " + std::to_string(start) + "\nfloat " + speed : "") +
         "\nkey 0\nword 0" + (version >= 35 ? " 0\nfloat 1" : "") + "\n";
}

// A set one second long (60 ticks at 1/60 s) of a plain comment track.
constexpr const char* kOneSecondSet =
    "trackset\ntick 0.0166666667\ntrack 11\nkey 60\ntext a\nword 0 0\nkey 0\ntext b\nword 0 0\n";

using NestedSetKindTest = StartKindsFixture;

EventTrackPlayer* Nested(const EventTrackPlayer& player, u32 track = 0) {
  if (track >= player.StateCount()) return nullptr;
  const u32* extra = player.State(track).Extra();
  return extra ? static_cast<EventTrackPlayer*>(Keel::FromRef32(extra[0])) : nullptr;
}

TEST(NestedSetTime, SpeedStartAndWrapping) {
  struct Case {
    f32 start, time, speed, duration, nested;
  } cases[] = {
      {0.0f, 0.7f, kSpeedTwo, 1.0f, 0.4f},    // 1.4 s wraps once on a 1 s set
      {0.0f, 3.7f, 1.0f, 1.0f, 0.7f},         // several laps by the remainder
      {0.25f, 0.5f, 1.0f, 1.0f, 0.75f},       // from the start tick on
      {0.0f, 1.00005f, 1.0f, 1.0f, 1.0f},     // inside the tolerance: the end, not a lap
      {0.0f, -0.5f, 1.0f, 1.0f, 0.0f},        // never before the start
      {0.0f, 0.5f, 0.0f, 1.0f, 0.0f},         // speed 0 stays at the start
      {0.0f, 5.0f, 1.0f, 0.0f, 0.0f},         // a set of length 0
  };
  for (const Case& c : cases)
    EXPECT_NEAR(NestedSetTrack::NestedTime(c.start, c.time, c.speed, c.duration), c.nested, 1e-5f)
        << c.start << " " << c.time << " " << c.speed << " " << c.duration;
}

TEST_F(NestedSetKindTest, KeysReadTheirSetByVersionInBothByteOrdersAndKeyZeroAsksForNothing) {
  ASSERT_TRUE(Write(kInnerKey, kOneSecondSet));
  for (const char* order : {"", "bigendian\n"}) {
    for (u32 version : {34u, 36u}) {
      SCOPED_TRACE(std::string(order) + std::to_string(version));
      service.requested.clear();
      std::string source = NestingSet(kInnerKey, 30, "2", version);
      source.insert(9, order);
      EventTrackSet* set = Load(kOuterKey + 0x10 * version + (order[0] ? 1 : 0), source);
      ASSERT_NE(set, nullptr);
      auto* track = dynamic_cast<NestedSetTrack*>(set->tracks[0]);
      ASSERT_NE(track, nullptr);
      EXPECT_EQ(track->keys[0].setKey, kInnerKey);
      EXPECT_EQ(track->keys[0].start, version >= 35 ? 30u : 0u);
      EXPECT_EQ(track->keys[0].speed, version >= 35 ? 2.0f : 1.0f);
      ASSERT_NE(track->keys[0].Set(), nullptr);
      EXPECT_EQ(track->keys[0].Set()->tracks.Count(), 1u);
      // The closing key names set 0: asked for nowhere.
      EXPECT_EQ(track->keys[1].set, 0u);
      EXPECT_EQ(std::count(service.requested.begin(), service.requested.end(), 0u), 0);
    }
  }
}

TEST_F(NestedSetKindTest, TheKeyPlaysItsSetOnTheTargetAtTheNestedTime) {
  ASSERT_TRUE(Write(kInnerKey, kOneSecondSet));
  EventTrackSet* outer = Load(kOuterKey, NestingSet(kInnerKey, 0, "2"));
  ASSERT_NE(outer, nullptr);
  GameObject* owner = MakeObject();
  EventTrackPlayer* player = Play(outer, owner);
  player->Advance(0.35f);
  EventTrackPlayer* inner = Nested(*player);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->resource, outer->tracks[0] ? static_cast<NestedSetTrack*>(outer->tracks[0])->keys[0].Set() : nullptr);
  EXPECT_EQ(inner->owner, owner);
  EXPECT_NEAR(inner->currentTime, 0.7f, 1e-5f);
  // 0.7 s into the segment at speed 2: 1.4 s, wrapped on the 1 s set; the nested player is
  // set back, then advanced to it.
  player->Advance(0.35f);
  EXPECT_EQ(Nested(*player), inner);
  EXPECT_NEAR(inner->currentTime, 0.4f, 1e-4f);
}

TEST_F(NestedSetKindTest, SetsThatWouldNestWithoutEndPlayNothing) {
  GameObject* owner = MakeObject();
  // A set naming itself gives its use of itself back when resolved and plays nothing.
  EventTrackSet* self = Load(kOuterKey, NestingSet(kOuterKey));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(static_cast<NestedSetTrack*>(self->tracks[0])->keys[0].set, 0u);
  EXPECT_EQ(service.UseCountOfObject(self), 1);
  EventTrackPlayer* player = Play(self, owner);
  player->Advance(0.1f);
  EXPECT_EQ(Nested(*player), nullptr);

  // A nests B, B nests A: B plays inside A, and A does not play again inside B.
  ASSERT_TRUE(Write(kInnerKey, NestingSet(kCycleKey)));
  EventTrackSet* a = Load(kCycleKey, NestingSet(kInnerKey));
  ASSERT_NE(a, nullptr);
  player = Play(a, owner);
  player->Advance(0.1f);
  EventTrackPlayer* b = Nested(*player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Nested(*b), nullptr);

  // A chain of ten sets, each nesting the next: eight nested players, no more.
  constexpr u32 kChainKey = 0x00900200;
  for (u32 i = 0; i < 10; ++i) ASSERT_TRUE(Write(kChainKey + i, NestingSet(i < 9 ? kChainKey + i + 1 : 0)));
  EventTrackSet* chain = Load(kChainKey);
  ASSERT_NE(chain, nullptr);
  player = Play(chain, owner);
  player->Advance(0.1f);
  u32 depth = 0;
  for (EventTrackPlayer* p = Nested(*player); p; p = Nested(*p)) ++depth;
  EXPECT_EQ(depth, NestedSetTrack::kMaxDepth);
}

}  // namespace nestedsetkindtest
