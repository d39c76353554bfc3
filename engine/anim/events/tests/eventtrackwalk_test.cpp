/*
 * Drives a single TrackState through recording tracks and checks where it lands, which keys fire
 * and whether it keeps running. MakeRecordingTrack builds a track and empties the shared trigger
 * log, Start places a state at key 0, and Advance or SetTime then moves it. During a step the walk
 * reports segment progress through the world seam and calls TriggerKey, which logs both, so the
 * tests read the order of events from g_Triggers. A test that reuses a track has to clear that log
 * itself, and each track is destroyed by the test that made it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/anim/events/eventtrack.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/world/worldseams.h"

namespace {

using eventtest::g_Triggers;
using eventtest::MakeRecordingTrack;
using eventtest::RecordingTrack;
using eventtest::Trigger;

// With this tick the common key set 0, 10, 30 lasts 0.5 s: a first segment of 1/6 s and a second
// of 1/3 s.
constexpr f32 kTick = 1.0f / 60.0f;
constexpr u16 kLoop = EventTrack::kStartsRunning | EventTrack::kLoops;

// Keeps the world seams of the test and puts the installed ones back.
class EventTrackWalk : public testing::Test {
 protected:
  void SetUp() override {
    // The seams are copied before anything is replaced, so TearDown also undoes the
    // forcedFrameTime hooks that single tests install.
    m_Saved = world::GetSeams();
    world::GetSeams().setTrackSegmentProgress = &eventtest::RecordProgress;
  }
  void TearDown() override { world::GetSeams() = m_Saved; }
  // A state at key 0, time 0, running, as a reset leaves it.
  static TrackState Start(const EventTrack& track) {
    TrackState state;
    track.GoToKey(&state, 0, kTick);
    // Assigned rather than or-ed in, so no other flag left by GoToKey can influence the step under
    // test.
    state.flags = TrackState::kRunning;
    return state;
  }
  static std::vector<u32> TriggeredKeys() {
    std::vector<u32> keys;
    for (const Trigger& t : g_Triggers) keys.push_back(t.key);
    return keys;
  }

 private:
  world::Seams m_Saved;
};

// The keys split the track at 1/6 s. A step of 0.6 on the loop uses up 0.5 for one pass and ends
// 0.1 into key 0, having fired 0, 1, 0. A step of 0.7 without a loop stops at the end of key 1 and
// returns the unused 0.2. Backwards from 0.01 in key 1, a step of -0.05 ends 0.04 before the end
// of key 0's segment.
TEST_F(EventTrackWalk, StepsCrossSegmentsTriggerTheirKeysLoopAndPlayBackwards) {
  struct Case {
    const char* name;
    u16 flags;
    u16 key;
    f32 time;
    f32 dt;
    std::vector<u32> triggered;
    u16 keyAfter;
    f32 timeAfter;
    bool running;
    f32 left;
  };
  const Case cases[] = {
      {"forward to the end", EventTrack::kStartsRunning, 0, 0.0f, 0.5f, {0, 1}, 1, 20 * kTick, false, 0.0f},
      {"past the end", EventTrack::kStartsRunning, 0, 0.0f, 0.7f, {0, 1}, 1, 20 * kTick, false, 0.2f},
      {"looping wraps", kLoop, 0, 0.0f, 0.6f, {0, 1, 0}, 0, 0.1f, true, 0.0f},
      {"backwards into key 0", EventTrack::kStartsRunning, 1, 0.01f, -0.05f, {1, 0}, 0, 10 * kTick - 0.04f, true,
       0.0f},
      {"backwards past key 0", EventTrack::kStartsRunning, 0, 0.05f, -0.1f, {0}, 0, 0.0f, false, -0.05f},
      {"backwards looping wraps to the last segment", kLoop, 0, 0.05f, -0.1f, {0, 1}, 1, 20 * kTick - 0.05f, true,
       0.0f},
  };
  for (const Case& c : cases) {
    RecordingTrack* track = MakeRecordingTrack({0, 10, 30}, c.flags);
    TrackState state = Start(*track);
    track->GoToKey(&state, c.key, kTick);
    // Set after GoToKey, so that the case's own time is where the step begins.
    state.time = c.time;
    const f32 left = track->Advance(nullptr, &state, c.dt, kTick);
    EXPECT_EQ(TriggeredKeys(), c.triggered) << c.name;
    EXPECT_EQ(state.keyIndex, c.keyAfter) << c.name;
    EXPECT_NEAR(state.time, c.timeAfter, 1e-5f) << c.name;
    EXPECT_EQ((state.flags & TrackState::kRunning) != 0, c.running) << c.name;
    EXPECT_NEAR(left, c.left, 1e-5f) << c.name;
    track->Destroy();
  }
}

TEST_F(EventTrackWalk, OneShotKeysTriggerOncePerEntryAndProgressIsTheSegmentsShare) {
  RecordingTrack* track = MakeRecordingTrack({0, 10, 30});
  // Only key 0 is one-shot; key 1 stays plain so the two behaviours can be compared in one walk.
  track->keys[0].flags = EventKey::kOneShot;
  TrackState state = Start(*track);
  track->Advance(nullptr, &state, 0.05f, kTick);
  track->Advance(nullptr, &state, 0.05f, kTick);
  EXPECT_EQ(TriggeredKeys(), (std::vector<u32>{0})) << "a one-shot key once while its segment lasts";
  track->Advance(nullptr, &state, 0.1f, kTick);  // into key 1 at 0.2 - 10/60
  track->Advance(nullptr, &state, 0.05f, kTick);
  EXPECT_EQ(TriggeredKeys(), (std::vector<u32>{0, 1, 1})) << "a plain key at every step inside its segment";
  for (const Trigger& t : g_Triggers) {
    // Times in the log count from the segment's start, so progress is that time divided by the
    // segment's length in seconds.
    const f32 end = t.key == 0 ? 10 * kTick : 20 * kTick;
    EXPECT_NEAR(t.progress, t.time / end, 1e-5f) << "key " << t.key;
  }

  // Disabled and end-marker keys are never triggered.
  g_Triggers.clear();
  track->keys[0].flags = EventKey::kDisabled;
  track->keys[1].flags = EventKey::kEndMarker;
  state = Start(*track);
  // A step of 0.4 passes through key 0's segment and ends in key 1's, so both keys would have had
  // their chance to fire.
  track->Advance(nullptr, &state, 0.4f, kTick);
  EXPECT_TRUE(g_Triggers.empty());
  track->Destroy();
}

// The single segment lasts one second, so 0.5 is no key's time and the snap can't be confused with
// reaching a key. 0.49999 is 0.00001 away from 0.5 and is pulled onto it; 0.4995 is 0.0005 away
// and stays.
TEST_F(EventTrackWalk, AForcedFrameStepSnapsTimesWithinATenThousandth) {
  world::GetSeams().forcedFrameTime = [] { return 1.0f / 30.0f; };
  RecordingTrack* track = MakeRecordingTrack({0, 60});
  for (const auto& [dt, expected] : {std::pair{0.49999f, 0.5f}, std::pair{0.4995f, 0.4995f}}) {
    TrackState state = Start(*track);
    track->Advance(nullptr, &state, dt, kTick);
    EXPECT_FLOAT_EQ(state.time, expected) << dt;
  }
  // A hook that returns 0 counts as no forced step, the same as having no hook.
  world::GetSeams().forcedFrameTime = [] { return 0.0f; };
  TrackState state = Start(*track);
  track->Advance(nullptr, &state, 0.49999f, kTick);
  EXPECT_FLOAT_EQ(state.time, 0.49999f) << "no snap without a forced step";
  track->Destroy();
}

TEST_F(EventTrackWalk, AJumpFromATriggerReplaysTheStepOnceFromTheNewTime) {
  RecordingTrack* track = MakeRecordingTrack({0, 10, 30, 60});
  // One jump is allowed: the trigger of key 0 moves the state to 35 ticks, which is 5 ticks into
  // the segment of the key at 30. The full step of 0.1 is then walked from there, ending at 5
  // ticks plus 0.1.
  track->jumps = 1;
  track->jumpTime = 35 * kTick;  // inside key 2's segment
  TrackState state = Start(*track);
  track->Advance(nullptr, &state, 0.1f, kTick);
  ASSERT_EQ(g_Triggers.size(), 2u);
  EXPECT_EQ(g_Triggers[0].key, 0u);
  EXPECT_EQ(g_Triggers[1].key, 2u) << "the step starts again at the jump's key";
  EXPECT_EQ(state.keyIndex, 2);
  EXPECT_NEAR(state.time, 5 * kTick + 0.1f, 1e-5f);
  EXPECT_EQ(state.flags & TrackState::kJump, 0);

  // A key that jumps back to itself at every trigger: the step is replayed once, then ends.
  track->jumps = 1000;
  track->jumpTime = 0.0f;
  state = Start(*track);
  g_Triggers.clear();
  // No time is handed back when the replay is cut short, although the step was not walked to its
  // end.
  EXPECT_EQ(track->Advance(nullptr, &state, 0.05f, kTick), 0.0f);
  EXPECT_EQ(g_Triggers.size(), 2u);
  EXPECT_EQ(state.flags & TrackState::kJump, 0);
  track->Destroy();
}

TEST_F(EventTrackWalk, LoopsWithoutLengthAndHugeStepsEnd) {
  // A looping track of length 0 ends its step as a non-looping one; with a single key it also
  // ends a backward step (no second-to-last key to wrap to).
  for (const std::initializer_list<u16>& times : {std::initializer_list<u16>{0, 0}, std::initializer_list<u16>{7}}) {
    for (f32 dt : {1.0f, -1.0f}) {
      RecordingTrack* track = MakeRecordingTrack(times, kLoop);
      TrackState state = Start(*track);
      track->Advance(nullptr, &state, dt, kTick);
      EXPECT_EQ(state.flags & TrackState::kRunning, 0) << dt;
      EXPECT_EQ(state.keyIndex, 0) << dt;
      EXPECT_LE(g_Triggers.size(), 2u) << dt;
      track->Destroy();
    }
  }
  // A huge step on a looping track goes round in whole passes, each key at most once more.
  RecordingTrack* track = MakeRecordingTrack({0, 10, 30}, kLoop);
  TrackState state = Start(*track);
  track->Advance(nullptr, &state, 1e30f, kTick);
  EXPECT_LE(g_Triggers.size(), 6u);
  // Whatever the size of the step, the state must stay inside the segment it ends in.
  EXPECT_LE(state.time, state.end);
  // A NaN step must not reach the state's time, because every later step would then stay NaN.
  track->Advance(nullptr, &state, std::numeric_limits<f32>::quiet_NaN(), kTick);
  EXPECT_FALSE(std::isnan(state.time));
  track->Destroy();
}

TEST_F(EventTrackWalk, SetTimeWrapsClampsAndFindsTheSegment) {
  struct Case {
    const char* name;
    std::initializer_list<u16> times;
    u16 flags;
    u16 stateFlags;
    f32 t;
    f32 absolute;  // key time + state time afterwards
    u16 key;
    bool running;
  };
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  // On the 0.5 s loop, -0.1 wraps to 0.4 and 1.1 to 0.1, but 0.5 itself stays at the end and
  // stopped. The row for 1e30 holds -1 to ask for a range check only, so its key number is not
  // compared. Near 1e6 a float still resolves steps of 0.0625, so the added 0.25 survives the
  // wrap.
  const Case cases[] = {
      {"negative on a loop", {0, 10, 30}, kLoop, 0, -0.1f, 0.4f, 1, true},
      {"a whole length back", {0, 10, 30}, kLoop, 0, -0.5f, 0.0f, 0, true},
      {"zero length", {0, 0}, kLoop, 0, 0.3f, 0.0f, 0, false},
      {"the end without loop stays stopped", {0, 10, 30}, EventTrack::kStartsRunning, 0, 0.5f, 0.5f, 1, false},
      {"past the end clamps", {0, 10, 30}, EventTrack::kStartsRunning, 0, 9.0f, 0.5f, 1, false},
      {"before the end runs again", {0, 10, 30}, EventTrack::kStartsRunning, 0, 0.2f, 0.2f, 1, true},
      {"not without flag 0x100", {0, 10, 30}, 0, 0, 0.2f, 0.2f, 1, false},
      {"a loop's length stays", {0, 10, 30}, kLoop, 0, 0.5f, 0.5f, 1, false},
      {"a loop wraps", {0, 10, 30}, kLoop, 0, 1.1f, 0.1f, 0, true},
      // 1e30 is a whole multiple of the length: the end.
      {"a huge time wraps with a remainder", {0, 10, 30}, kLoop, 0, 1e30f, -1.0f, 0xFFFF, false},
      {"a huge time wraps into the track", {0, 10, 30}, kLoop, 0, 1e6f + 0.25f, 0.25f, 1, true},
      {"NaN counts as 0", {0, 10, 30}, kLoop, 0, nan, 0.0f, 0, true},
      {"infinity counts as 0", {0, 10, 30}, EventTrack::kStartsRunning, 0, inf, 0.0f, 0, true},
  };
  for (const Case& c : cases) {
    RecordingTrack* track = MakeRecordingTrack(c.times, c.flags);
    TrackState state;
    // The state enters without the running bit, so a case that ends up running got the bit from
    // SetTime.
    state.flags = static_cast<u16>(c.stateFlags | TrackState::kTriggered);
    track->SetTime(nullptr, &state, c.t, kTick);
    // The state's time is relative to its key, so adding the key's time gives a position that can
    // be compared across segments.
    const f32 absolute = track->keys[state.keyIndex].time * kTick + state.time;
    if (c.absolute >= 0.0f) {
      EXPECT_NEAR(absolute, c.absolute, 1e-5f) << c.name;
      EXPECT_EQ(state.keyIndex, c.key) << c.name;
    } else {
      EXPECT_GE(absolute, 0.0f) << c.name;
      EXPECT_LE(absolute, 0.5f) << c.name;
    }
    EXPECT_EQ((state.flags & TrackState::kRunning) != 0, c.running) << c.name;
    // SetTime must refresh the segment length along with the key, because the state keeps both.
    EXPECT_NEAR(state.end, track->GetKeySpan(state.keyIndex) * kTick, 1e-6f) << c.name;
    track->Destroy();
  }
}

}  // namespace
