// The animation-switch kind (13): each key names an animation by index, with a start frame (at
// 60 frames a second) and a speed. Entering a key's segment switches the state's target
// modifier, when it plays numbered animations (AnimationPlayer) and has them loaded, to the
// key's animation and puts it at the start frame. The speed is kept for the tools. Key records
// carry a key version of their own (0 to 4 laid out); a newer one ends after its version word
// and keeps the defaults. Main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"

class AnimationSwitchKey : public EventKey {
 public:
  static constexpr u32 kKind = 13;
  static constexpr u8 kVersioned = 0xFF;  // the first byte of a record carrying a key version
  static constexpr u32 kNewestVersion = 4;
  static constexpr u16 kNoStartFrame = 0xFFFF;
  // Sets from this version on carry eight skipped words in older key records, four before.
  static constexpr u32 kEightWordVersion = 6;
  // Flags and delta, the first byte and the animation index.
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 3;

  // The layout of the key's version (nothing after the version word above 4); false for
  // short data.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;

  u16 animation = 0;
  u16 startFrame = kNoStartFrame;
  f32 speed = 1.0f;
  u32 keyVersion = 0;  // as read
};

class AnimationSwitchTrack : public EventKeyTrack<AnimationSwitchKey> {
 public:
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
};

// Registers the animation-switch kind into the kind table.
void RegisterAnimationSwitchEventKind();
