// The script-snippet kind (1): each key holds a short node list of the script machine, read as
// code words and expanded into 8-byte cells at load (cell 0 the count, then the nodes, then an
// ending cell of 0), linked when the set is resolved. Entering a key's segment runs the list as
// a nested call of the machine with the state's target as the current object: the machine's
// frames, registers and stack tops are saved first and put back afterwards, so a snippet
// may run in the middle of another script. A list that opens with the snippet preamble (the
// entries kPreambleId and kModifierPreambleId) runs from past it, the latter with the target
// modifier as the current modifier. Main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"

class ScriptSnippetKey : public EventKey {
 public:
  static constexpr u32 kKind = 1;
  static constexpr u32 kPreambleId = 0x080C0000;
  static constexpr u32 kModifierPreambleId = 0x080D0000;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 4;

  // Reads the word count n and n - 1 code words (checked against the bytes left) and expands
  // them; a list that does not expand fails the key.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;
  // Frees the cells.
  void Release() override;

  u64* cells = nullptr;  // n + 1 cells (owned), or null for a key without code
  u32 count = 0;         // n: the count cell and the nodes
  bool linked = false;
};

class ScriptSnippetTrack : public EventKeyTrack<ScriptSnippetKey> {
 public:
  // Frames saved on the stack; more go to a heap block.
  static constexpr u32 kStackFrames = 4;

  // Links every key's cells once.
  void Resolve() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;

  // The cell the run starts at for a linked list of count cells: 7 after the modifier
  // preamble (*withModifier set), 4 after the plain one, else 1.
  static u32 StartCell(const u64* cells, u32 count, bool* withModifier);
  // Runs a linked list of count cells with target as the current object (and modifier as the
  // current modifier when the list opens with the modifier preamble), the machine's state saved
  // and restored around it. False when the machine is not there or its frames cannot be saved.
  static bool Run(const u64* cells, u32 count, GameObject* target, Modifier* modifier);

  // Called with every key whose snippet ran; the program notes the runs with it. Null: nothing
  // is noted.
  static inline void (*s_OnRun)(const ScriptSnippetKey& key) = nullptr;
};

// Registers the script-snippet kind into the kind table, with the player's object replacement
// for its keys.
void RegisterScriptSnippetEventKind();
