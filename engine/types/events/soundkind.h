// The sound kind (10): each key names a sound resource, requested at load with the kind of
// sound object the sound loader makes. Entering a key's segment plays its sound on the state's
// target through the sound service "slib::ai"; a key without sound stops the sound of the key
// before. While a key's sound plays, the state's time follows its play position, which makes a
// sound track the clock of the whole player. The state's extra block holds the handle (word 0)
// and the key now sounding (word 1, its index + 1; 0 for none). Main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"

class SoundKey : public EventKey {
 public:
  static constexpr u32 kKind = 10;
  // The sound-object kind a stored 0 stands for.
  static constexpr u32 kDefaultSoundKind = 10;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 8;

  // Reads the resource key and the sound kind and requests the sound (none for the null key).
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  // Gives the loaded sound back to the sound engine.
  void Release() override;

  u32 soundKey = 0;
  u32 soundKind = kDefaultSoundKind;
  u32 sound = 0;  // the loaded SLib::SoundData as a 32-bit reference, or 0
};

class SoundTrack : public EventKeyTrack<SoundKey> {
 public:
  // The play flags of a key's sound: kept when it stops, from a random start point.
  static constexpr u32 kPlayFlags = 0x01 | 0x08;
  // InstanceState's answer for a sound that has finished.
  static constexpr u32 kFinished = 1;

  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  // Stops and forgets the state's sound.
  void OnEnd(TrackState* state) override;
  // A time set from outside stops the sound of the old position (the key stays remembered, so
  // it does not start again inside the same segment); then the common seek.
  void SetTime(EventTrackPlayer* player, TrackState* state, f32 t, f32 tick) override;

  // Called with every sound a key starts (its handle, 0 when the service made none); the
  // program notes playback with it. Null: nothing is noted.
  static inline void (*s_OnPlay)(const SoundKey& key, u32 handle) = nullptr;
};

// Registers the sound kind into the kind table.
void RegisterSoundEventKind();
