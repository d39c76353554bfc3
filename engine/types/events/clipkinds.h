// The clip kinds: keys that name a clip resource with a start offset, a start frame, a speed, a
// blend length and clip flags. Kind 17 plays the key's clip on the first skeleton of the state's
// target while its segment runs: the clip player (the state's extra word 0) follows the
// segment's time, looping on the clip's length; the first ticks of a segment blend from the
// previous key's clip; with kRootMotion the target moves with the root bone; with kCues the
// clip's cues run. The clip player keeps an action-kit instance for the target (of the
// event-track player's kit), made with its first clip; its actions stop at each new clip and at
// the track's reset. Kind 19 tracks carry the same keys and trigger nothing. Main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"

struct ResourceData;

class ClipKey : public EventKey {
 public:
  static constexpr u16 kRootMotion = 0x0004;  // move the target with the clip's root bone
  static constexpr u16 kCues = 0x0008;        // run the clip's own cues
  // Sets after this version carry the blend length.
  static constexpr u32 kBlendVersion = 31;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 2 + 1 + 4 + 2 + 2 + 4;

  // Reads the layout and requests the clip (always; key 0 gives none).
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  // Drops the key's use of its clip.
  void Release() override;
  ResourceData* Clip() const;

  u16 clipFlags = 0;
  u16 blend = 0;        // ticks
  u32 clipKey = 0;
  u32 clip = 0;         // the loaded ResourceData as a 32-bit reference, or 0
  u16 startOffset = 0;  // ticks
  u16 startFrame = 0;   // clip frames
  f32 speed = 1.0f;
};

class ClipTrack : public EventKeyTrack<ClipKey> {
 public:
  static constexpr u32 kKind = 17;

  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // The clip time of a key: (start + time × speed) wrapped on the clip's length (remainder, not
  // a loop), then kept in [0, length].
  static f32 ClipTime(f32 start, f32 time, f32 speed, f32 length);
  // Frees the clip player of a state's extra block (the player's release of kind 17).
  static void FreeClipPlayer(TrackState* state);
  // Resets the clip player of a state's extra block, if it has one (the player's reset of kind
  // 17): its action-kit instance's actions stopped, the instance made on first use.
  static void ResetClipPlayer(EventTrackPlayer* player, TrackState* state);
  // The clip a state's clip player plays and its time in the clip; null before the first
  // trigger that found a skeleton.
  static const ResourceData* PlayingClip(const TrackState& state, f32* time);
};

class NestedKitTrack : public EventKeyTrack<ClipKey> {
 public:
  static constexpr u32 kKind = 19;
};

// Registers kinds 17 and 19 into the kind table.
void RegisterClipEventKinds();
