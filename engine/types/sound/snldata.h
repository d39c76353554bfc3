// The segment graph of a sound linker: its entries (a segment's sound, an optional mix and, per
// other entry, the transition to take towards it), the transitions with their synchronisation,
// fades and transition sound, and the map from entry ids to entries. Shared through the loading
// service by every linker naming its key; read on the loading thread by ReadSoundLinkerData,
// used on the main thread afterwards.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"

class StreamReader;
namespace loa {
struct RequestSlot;
}
namespace mth {
struct Curve;
}
namespace SLib {
class SoundData;
}

struct SnlTransition {
  u16 kind = 0;  // kept; nothing reads it
  u16 keepPaused = 0;
  u16 syncMode = 0;
  u16 markerDivisor = 0;
  u32 markerId = 0;  // a cue label code, 0 any
  u32 fadeOutCurve = 0;  // 32-bit references of the curves and the sound, 0 for none
  f32 fadeOutStart = 0.0f;
  f32 fadeOutDuration = 0.0f;
  f32 returnDuration = 0.0f;
  f32 oldFadeDuration = 0.0f;
  f32 spareTime = 0.0f;  // kept; nothing reads it
  u32 fadeInCurve = 0;
  f32 fadeInStart = 0.0f;
  f32 fadeInDuration = 0.0f;
  u32 sendCurve = 0;
  f32 sendStart = 0.0f;
  f32 sendDuration = 0.0f;
  u32 transitionSound = 0;
  f32 transitionSoundStart = 0.0f;

  mth::Curve* FadeOutCurve() const;
  mth::Curve* FadeInCurve() const;
  mth::Curve* SendCurve() const;
  SLib::SoundData* TransitionSound() const;
};

struct SnlEntry {
  u32 soundA = 0;  // 32-bit references of the segment's sound and of its mix (kind 5)
  u32 soundB = 0;
  u32* transitionIndex = nullptr;  // one per entry of the data
  u32 id = 0;

  SLib::SoundData* SoundA() const;
  SLib::SoundData* SoundB() const;
};

class SnlData {
 public:
  static constexpr u32 kVersion = 6;  // the newest linker data read

  SnlData() = default;
  ~SnlData();
  SnlData(const SnlData&) = delete;
  SnlData& operator=(const SnlData&) = delete;

  // The transition from entry index from to entry index to: null unless both are entries and
  // differ, or when the entry's index names no transition.
  const SnlTransition* Transition(s32 from, s32 to) const;
  // The entry index of an id, -1 when no entry has it.
  s32 EntryIndex(u32 id) const;
  // Empties the id map and fills it again with every entry's (id, index), sorted.
  bool RebuildIdMap();
  // Gives back the entries' sounds and the transitions' curves and sounds, frees the lists.
  void Clear();

  u32 key = 0;
  u32 entryCount = 0;
  SnlEntry** entries = nullptr;
  KeyedArray idMap;
  u32 transitionCount = 0;
  SnlTransition** transitions = nullptr;  // an element may be null
};

// Reads linker data after its data-file header into data, requesting its sounds and curves
// through the loading service. False on a version above 6, a short file, or counts that the
// bytes left cannot hold (checked before anything is allocated for them).
bool ReadSnlData(StreamReader& reader, SnlData& data);
// The loading service's loader of linker data: the data of the slot's key, null when the file
// is missing or refused.
void* ReadSoundLinkerData(loa::RequestSlot* slot);
