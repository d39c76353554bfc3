/*
 * Pins down the random number generator, the pause tracker and the blackboard utilities. Generator
 * tests compare exact values and run two instances side by side, so a change to seeding, state or
 * index handling shows as a diverging sequence. Tracker tests drive pauses and poll the edges,
 * each of which can be taken once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/app/services/blackboardutils.h"
#include "engine/app/services/cameratracker.h"
#include "engine/base/math/randomseed.h"

namespace {

using mth::RandomSeedImplementation;

TEST(RandomSeed, SequenceAfterConstructionAndAfterSeeding) {
  RandomSeedImplementation random;
  EXPECT_EQ(0u, random.GetIndex());
  EXPECT_EQ(775068352u, random.Next());
  EXPECT_EQ(939235918u, random.Next());
  EXPECT_EQ(1937982639u, random.Next());
  EXPECT_EQ(3u, random.GetIndex());

  random.Seed(5489);
  EXPECT_EQ(5489u, random.GetFirstStateWord());
  EXPECT_EQ(0u, random.GetIndex());
  EXPECT_EQ(1083072676u, random.Next());

  RandomSeedImplementation other;
  other.Seed(5489);
  // random has already drawn one value since the same seed, so this draw brings the two level. The
  // 2000 that follow pass through the 624-word state several times.
  other.Next();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(random.Next(), other.Next()) << i;
}

TEST(RandomSeed, ValuesAndRanges) {
  RandomSeedImplementation random;
  EXPECT_EQ(624u, random.GetStateSize());
  for (int i = 0; i < 5000; ++i) {
    ASSERT_LT(random.Next(), 0x80000000u);
    const f32 f = random.RandomFloat(0.0f, 10.0f);
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 10.0f);
    // The upper bound is exclusive, so the range 5 to 6 can only give 5.
    ASSERT_EQ(5u, random.RandomInt(5, 6));
    ASSERT_EQ(5u, random.RandomIntAlt(5, 6));
    const u32 n = random.RandomInt(10, 20);
    ASSERT_GE(n, 10u);
    ASSERT_LT(n, 20u);
  }
  // Equal bounds answer the bound (no division by zero) and still draw a value.
  const u32 index = random.GetIndex();
  EXPECT_EQ(7u, random.RandomInt(7, 7));
  // Just one value was drawn; the index wraps from 623 to 0.
  EXPECT_EQ((index + 1) % 624, random.GetIndex());
}

TEST(RandomSeed, SavedStateRepeatsTheSequence) {
  RandomSeedImplementation a, b;
  a.Seed(99);
  for (int i = 0; i < 700; ++i) a.Next();  // past one twist
  std::vector<u32> state(a.GetStateSize());
  a.SaveState(state.data());
  b.LoadState(state.data());
  // The saved state is the words alone, so the position has to be carried over separately.
  b.SetIndex(a.GetIndex());
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(a.Next(), b.Next()) << i;

  // Valid positions are 0 to 623, so the index keeps its old value.
  b.SetIndex(624);  // past the state: refused
  EXPECT_EQ(a.GetIndex(), b.GetIndex());
  b.SaveState(nullptr);
  b.LoadState(nullptr);
}

TEST(RandomSeed, RecordAndFactory) {
  auto* random = static_cast<RandomSeedImplementation*>(RandomSeedImplementation::s_ClassRecord.factory(nullptr));
  ASSERT_NE(nullptr, random);
  EXPECT_EQ(1u, random->GetInterfaceVersion());
  EXPECT_EQ(&RandomSeedImplementation::s_ClassRecord, random->GetClassRecord());
  EXPECT_STREQ("mth::RandomSeedImplementation", RandomSeedImplementation::s_ClassRecord.className);
  // The same first value as a directly constructed generator: the factory adds no seeding.
  EXPECT_EQ(775068352u, random->Next());
  delete random;
}

// Records what the tracker passes on, keeping the tick arguments in order.
struct Handler : CameraTracker::Handler {
  int begins = 0;
  std::vector<void*> ticks;
  void OnPauseBegin() override { ++begins; }
  void OnPausedTick(void* argument) override { ticks.push_back(argument); }
};

TEST(PauseTracker, EachPauseGivesOneBeginAndOneEndEdge) {
  CameraTracker::Implementation tracker;
  EXPECT_EQ(2u, tracker.GetInterfaceVersion());
  EXPECT_EQ(1u, tracker.IsNotPaused());
  EXPECT_EQ(0u, tracker.IsActive());
  EXPECT_EQ(0u, tracker.TakePauseBeginEdge());
  EXPECT_EQ(0u, tracker.TakePauseEndEdge());

  EXPECT_EQ(1u, tracker.BeginPause());
  EXPECT_EQ(1u, tracker.IsPaused());
  EXPECT_NE(0u, tracker.IsActive());
  EXPECT_EQ(0u, tracker.IsNotPaused());
  // The end edge is not available while the pause lasts.
  EXPECT_EQ(0u, tracker.TakePauseEndEdge());
  EXPECT_EQ(1u, tracker.TakePauseBeginEdge());
  EXPECT_EQ(0u, tracker.TakePauseBeginEdge());
  EXPECT_EQ(1u, tracker.EndPause());
  EXPECT_EQ(0u, tracker.IsActive());
  EXPECT_EQ(0u, tracker.TakePauseBeginEdge());
  EXPECT_EQ(1u, tracker.TakePauseEndEdge());
  EXPECT_EQ(0u, tracker.TakePauseEndEdge());

  // Begun and ended between two polls: neither edge.
  tracker.BeginPause();
  tracker.EndPause();
  EXPECT_EQ(0u, tracker.TakePauseBeginEdge());
  EXPECT_EQ(0u, tracker.TakePauseEndEdge());
  EXPECT_EQ(nullptr, tracker.Reserved3());
  EXPECT_EQ(nullptr, tracker.Reserved4());
}

TEST(PauseTracker, HandlerHearsBeginsAndTicks) {
  CameraTracker::Implementation tracker;
  int token = 0;
  tracker.PausedTick(&token);  // no handler: nothing
  Handler handler;
  tracker.SetHandler(&handler);
  tracker.BeginPause();
  tracker.EndPause();
  // The pause is already over, yet the tick still reaches the handler with its argument unchanged.
  tracker.PausedTick(&token);
  EXPECT_EQ(1, handler.begins);
  ASSERT_EQ(1u, handler.ticks.size());
  EXPECT_EQ(&token, handler.ticks[0]);
}

TEST(BlackboardUtils, RecordAndVersion) {
  com::Interface* utils = blackboard::UtilsImplementation::s_ClassRecord.factory(nullptr);
  ASSERT_NE(nullptr, utils);
  EXPECT_EQ(1u, utils->GetInterfaceVersion());
  EXPECT_STREQ("blackboard::UtilsImplementation", utils->GetClassRecord()->className);
  // The factory's object belongs to the caller.
  delete utils;
}

}  // namespace
