// The dialogue kind (21): each key names a dialogue text record (its first word the line's key)
// and a speaker (an index into the owner's target list). Entering a key's segment, and every
// later step inside it, announces the line to the listener hub's dialogue listeners; the track's
// binding, when it has one, is raised with a parameter block for each announcement. Text records
// are made by the dialogue-text loader the text-list type installs (SetDialogueTextLoader):
// until one is, keys request nothing and announce the empty line key (0). Main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"
#include "engine/base/loa/interface.h"

class StoredTrigger;

// The loader of dialogue text records (null: keys request none) and what frees a record once
// the loading service reports its last use gone (null: nothing).
void SetDialogueTextLoader(loa::Loader loader, void (*destroy)(void* record));
loa::Loader DialogueTextLoader();

class DialogueKey : public EventKey {
 public:
  static constexpr u32 kKind = 21;
  static constexpr u32 kMaxSpeaker = 0xFFFF;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 8;

  // Reads the text-record key and the speaker; requests the record through the dialogue-text
  // loader (none for key 0 or without a loader).
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  // Gives the text record back to the loading service; its last use frees it.
  void Release() override;
  // The record's first word, or the empty key (0).
  u32 LineKey() const;

  u32 textKey = 0;
  u32 text = 0;  // the loaded text record as a 32-bit reference, or 0
  u32 speaker = 0;
};

class DialogueTrack : public EventKeyTrack<DialogueKey> {
 public:
  // lineFlags bits.
  static constexpr u32 kBindingRegistered = 0x1;
  static constexpr u32 kFixedDuration = 0x2;  // the binding's block gives every line kLineDuration
  static constexpr u32 kLineDuration = 10000;
  // The block's mode of older files, which carried a script instance that nothing keeps.
  static constexpr u32 kLegacyMode = 1;
  // The parameter block the binding is raised with.
  static constexpr u32 kBlockClass = 0xA423B612u;

  // The block after the keys: mode, lineFlags, the legacy words of mode 1 and the binding's
  // trigger record. A legacy script-instance record refuses the set: its length is unknown.
  bool LoadBlock(worldfile::Cursor& stream, const DataFileHeader& header) override;
  // Registers the binding once.
  void Resolve() override;
  // Deletes the binding, then releases the keys.
  void Destroy() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;

  StoredTrigger* binding = nullptr;  // owned, or null
  u32 lineFlags = 0;
  u32 mode = 0;
};

// Registers the dialogue kind into the kind table.
void RegisterDialogueEventKind();
