// Track kinds for tests: a recording kind whose keys carry one word and count their releases
// and whose tracks count their resolutions and log their triggers (and can ask for a jump from
// one), registered under chosen kind numbers for as long as
// a RegisteredKinds lives; and plain tracks (keys without payload) spread up to a last key time.
#pragma once

#include <vector>

#include "engine/anim/events/eventtrack.h"
#include "engine/world/worldfilecursor.h"

namespace eventtest {

inline u32 g_Releases = 0;  // EventKey::Release calls
inline u32 g_Resolves = 0;  // EventTrack::Resolve calls

// One EventTrack::TriggerKey call: the state's key and time, and the segment progress the
// walk noted just before (through the world seam, when a test installs RecordProgress).
struct Trigger {
  u32 key;
  f32 time;
  f32 progress;
  bool operator==(const Trigger&) const = default;
};
inline std::vector<Trigger> g_Triggers;
inline f32 g_Progress = -1.0f;
inline void RecordProgress(f32 progress) { g_Progress = progress; }

class RecordingKey : public EventKey {
 public:
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 4;
  static constexpr u32 kDefaultWord = 0xD0D0;

  void Release() override { ++g_Releases; }
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override {
    if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
    word = stream.U32();
    return stream.Ok();
  }

  u32 word = kDefaultWord;
};

class RecordingTrack : public EventKeyTrack<RecordingKey> {
 public:
  void Resolve() override { ++g_Resolves; }
  // Logs the trigger; while jumps are left, sets the state to jumpTime and asks for a jump.
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32) override {
    g_Triggers.push_back({state->keyIndex, state->time, g_Progress});
    if (jumps == 0) return;
    --jumps;
    SetTime(player, state, jumpTime, jumpTick);
    state->flags |= TrackState::kJump;
  }

  u32 jumps = 0;
  f32 jumpTime = 0.0f;
  f32 jumpTick = 1.0f / 60.0f;
};

// A recording track of kind 255 (not registered) with keys at the times.
inline RecordingTrack* MakeRecordingTrack(std::initializer_list<u16> times,
                                          u16 trackFlags = EventTrack::kStartsRunning) {
  auto* track = new RecordingTrack;
  track->flags = trackFlags;
  track->ResizeKeys(static_cast<u32>(times.size()));
  u32 i = 0;
  for (u16 t : times) track->keys[i++].time = t;
  g_Triggers.clear();
  return track;
}

// Registers the recording kind under each number; clears them again.
class RegisteredKinds {
 public:
  explicit RegisteredKinds(std::vector<u32> kinds) : m_Kinds(std::move(kinds)) {
    for (u32 kind : m_Kinds) EventTrackKinds::Register(kind, [] { return static_cast<EventTrack*>(new RecordingTrack); });
    g_Releases = 0;
    g_Resolves = 0;
  }
  ~RegisteredKinds() {
    for (u32 kind : m_Kinds) EventTrackKinds::Register(kind, nullptr);
  }

 private:
  std::vector<u32> m_Kinds;
};

// A track of keyCount payload-free keys, the first at 0, the last at lastTime (a single key at
// lastTime), the others evenly between.
inline EventTrack* MakePlainTrack(u16 lastTime, u32 keyCount) {
  auto* track = new EventKeyTrack<EventKey>;
  track->ResizeKeys(keyCount);
  for (u32 i = 0; i < keyCount; ++i)
    track->keys[i].time = static_cast<u16>(keyCount == 1 ? lastTime : lastTime * i / (keyCount - 1));
  return track;
}

}  // namespace eventtest
