// The script-event kind (22): each key may hold a stored script trigger, raised when its segment
// is entered. Keys are one-shot when made new; a key read from a file keeps the file's flags.
// The triggers are read into their keys (kept as stored blocks) at load and bound once the set
// is resolved on the main thread; releasing a key deletes its trigger.
#pragma once

#include "engine/anim/events/eventtrack.h"

class StoredTrigger;

class ScriptEventKey : public EventKey {
 public:
  static constexpr u32 kKind = 22;
  // Flags and delta, the skipped word and a stored-trigger chunk of at least its id and length.
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 4 + 12;

  ScriptEventKey() { flags = kOneShot; }
  // Skips a word and reads the trigger's chunk; a trigger that cannot be had fails the key.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  void Release() override;

  StoredTrigger* binding = nullptr;  // owned (through Release), or null
};

class ScriptEventTrack : public EventKeyTrack<ScriptEventKey> {
 public:
  // Reads every key's trigger block into it and registers it with the AI engine.
  void Resolve() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
};

// Registers the script-event kind into the kind table.
void RegisterScriptEventKind();
