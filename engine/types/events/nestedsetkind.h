// The nested-set kind (23): each key names a track set, requested at load through the set
// loader, that the key plays inside its segment with its own player (the state's extra word 0),
// on the state's target, from a start tick and at a speed. The nested time wraps on the nested
// set's duration. A set that is already playing further up the chain of nested players, or a
// chain deeper than kMaxDepth, plays nothing: a set containing itself would recurse without end.
// Main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"

class NestedSetKey : public EventKey {
 public:
  static constexpr u32 kKind = 23;
  // Sets from this version on carry the start and the speed.
  static constexpr u32 kTimedVersion = 35;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 4;

  // Reads the set key (and the start and speed), requesting the set (none for key 0).
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  // Drops the key's use of its set.
  void Release() override;
  EventTrackSet* Set() const;

  u32 setKey = 0;
  u32 set = 0;      // the loaded EventTrackSet as a 32-bit reference, or 0
  u32 start = 0;    // ticks of the nested set
  f32 speed = 1.0f;
};

class NestedSetTrack : public EventKeyTrack<NestedSetKey> {
 public:
  // Chains of nested players deeper than this play nothing.
  static constexpr u32 kMaxDepth = 8;

  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set) override;
  // Resolves the nested sets; a key naming the set that holds the track gives its use back.
  void Resolve() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;

  // The nested time of a key at `time` seconds into its segment: (start + time × speed)
  // wrapped on the duration (remainder, not a loop), then kept in [0, duration].
  static f32 NestedTime(f32 start, f32 time, f32 speed, f32 duration);

 private:
  EventTrackSet* m_Owner = nullptr;  // the set the track was read into, not owned
};

// Registers the nested-set kind into the kind table.
void RegisterNestedSetEventKind();
