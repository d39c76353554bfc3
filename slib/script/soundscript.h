// The sound engine's play calls as the layers above reach them: a sound descriptor with
// its sub-sounds, play for an owner, instances found by handle and attached to an owner,
// and stop-for-owner. Until the mixer's voices come with the sound data, a playing
// instance is a record in the instance table (at most kMaxInstances at a time) that keeps
// what it was given: its sound, flags, owner and attachment value. Main thread.
#pragma once

#include "keel/core/types.h"

namespace SLib {

// A playable sound: one sub-sound of a descriptor. Its data comes with the sound data.
struct Sound {
  u32 id;
};

// A sound descriptor (a sound bank's item): its sub-sounds in order.
struct ScriptSoundDescriptor {
  u32 subSoundCount;
  Sound* const* subSounds;
};

// The record of a sound the script layer started.
class ScriptSoundInstance {
 public:
  // Places the instance on the owner with the attachment value.
  void Attach(void* newOwner, u32 attachmentValue) {
    owner = newOwner;
    attachment = attachmentValue;
  }

  u32 handle = 0;  // never 0 while the instance plays
  Sound* sound = nullptr;
  u32 flags = 0;
  void* owner = nullptr;
  u32 attachment = 0;
};

class SoundScriptInterface {
 public:
  static constexpr u32 kMaxInstances = 64;

  // The instance of a handle, or null (0, stopped or never given).
  static ScriptSoundInstance* FindInstance(u32 handle);

  // The descriptor's sub-sound at the index; null for a null descriptor or an index out of
  // range.
  static Sound* GetSubSound(const ScriptSoundDescriptor* descriptor, u32 index);
  // Starts the sound for the owner; the new instance's handle, 0 for a null sound or when
  // the instance table is full.
  static u32 Play(Sound* sound, u32 flags, void* owner);
  // Attaches the instance of the handle to the owner (nothing for an unknown handle).
  static void SetInstanceOwner(u32 handle, void* owner, u32 attachment);
  // Stops every playing instance of the sound whose owner is the given one; answers how
  // many stopped.
  static u32 StopForOwner(Sound* sound, void* owner);
  // Stops every instance.
  static void StopAll();
  // Instances playing now, and instances started since the process began.
  static u32 PlayingCount();
  static u32 StartedCount();
};

}  // namespace SLib
