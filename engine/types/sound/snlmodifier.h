// The sound-linker type (engine type 41, "SNL"): plays a graph of sound segments and moves
// between them on request with musical transitions. A move waits for a synchronisation point of
// the playing segment (the next fitting cue marker or the end of its wave), starts the next
// segment ahead of it by the transition's pre-roll, cross-fades the two along the transition's
// curves, may play a transition sound, may keep the left segment paused for a later return, and
// may be interrupted by another request at any time. Scripts drive it through the SNL_ library.
// Main thread (apply pass, script calls and the instances' end callbacks).
#pragma once

#include "engine/base/math/vector.h"
#include "engine/types/sound/snldata.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/modifier.h"
#include "keel/memory/ref32.h"

namespace SLib {
class SoundObject;
}

struct SnlSlot {
  SLib::SoundObject* a = nullptr;  // the segment
  SLib::SoundObject* b = nullptr;  // its mix
  s32 level = 0;                   // millibels
};

class SnlModifier : public Modifier, public snd::LinkerOperations {
 public:
  static constexpr u32 kType = 41;
  static constexpr u32 kTypeFlags = 1;
  static constexpr u32 kCreateFlags = 34;
  static constexpr u32 kKeepPausedReason = 2048;

  enum State : u32 { kIdle = 0, kPlaying = 1, kWaiting = 2, kRunning = 3, kStopped = 4, kReturning = 5 };

  SnlModifier() { typeIndex = kType; }
  ~SnlModifier() override;
  static Modifier* CreatePrototype(u32 index);
  // The modifier as a sound linker, else null.
  static SnlModifier* AsLinker(Modifier* modifier);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  void Apply() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Asks the loading service for the ".snl" file of key with LoadSnlObject; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // snd::LinkerOperations (what "snl::Interface" forwards): Start, Stop, the instances held in
  // the current and next slots, SNL_PosSet.
  void* Start(u32 entryId) override;
  void Stop() override;
  u32 CurrentCount() const override { return current.a ? 1 : 0; }
  u32 NextCount() const override { return next.a ? 1 : 0; }
  void SetPosition(const mth::Vector3& position) override;

  SnlData* Data() const { return static_cast<SnlData*>(Keel::FromRef32(m_data)); }
  // Gives the modifier data that the caller keeps alive (tests, and a data object it owns).
  void SetData(SnlData* data);

  static void OnInstanceEnded(SLib::SoundObject* instance, void* modifier);

  // The time until the synchronisation point of the current segment (negative or 0).
  f32 SyncDelay(const SnlTransition& t);
  void SyncUpdate(f32& dt);

  u32 dataKey = 0;
  u32 createFlags = kCreateFlags;
  u32 state = kIdle;
  f32 time = 0.0f;
  u32 syncSample = 0;
  u32 startSample = 0;
  const void* syncWave = nullptr;
  s32 currentEntry = -1;
  s32 nextEntry = -1;
  s32 pausedEntry = -1;
  s32 previousEntry = -1;
  SnlSlot current;
  SnlSlot next;
  SnlSlot transition;
  s32 returnBaseLevel = 0;
  s32 fadeOutRate = 0;
  s32 returnRate = 0;
  SnlSlot fading1;
  SnlSlot fading2;
  f32 returnTimer = 0.0f;
  f32 fadeTimer = 0.0f;
  SnlSlot paused;
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};

 private:
  friend void* LoadSnlObject(loa::RequestSlot* slot);
  friend bool ReadSnlFields(StreamReader& reader, SnlModifier& snl);

  SLib::SoundObject* CreateSlotInstance(SLib::SoundData* sound, bool segment);
  void CreateNext(s32 entry);
  void ResumePaused();
  void CreateTransitionSound(s32 entry);
  void ApplyLevels(const SnlTransition& t);
  void FadeOutCurrent(const SnlTransition& t);
  void FadeInNext(const SnlTransition& t);
  void Rotate(s32 entry);
  void SetReturnRates(const SnlTransition* t);
  void ReleaseSlot(SnlSlot& slot);
  void StopSlot(SnlSlot& slot);
  void FadeOldSlots(f32 dt);
  void ReleaseFinished(SnlSlot& slot);
  void ReleaseEverything();
  f32 CurveLevelTime(const mth::Curve* curve, f32 start, f32 duration) const;
  s32 CurveLevel(const mth::Curve* curve, f32 start, f32 duration) const;
  void* StartEntry(u32 entryId, u32 depth);

  u32 m_data = 0;  // 32-bit reference of the shared SnlData
  bool m_BorrowedData = false;
};

// The loading service's loader of ".snl" files: a new SnlModifier for the slot's owner with its
// linker data requested; null when the file cannot be opened.
void* LoadSnlObject(loa::RequestSlot* slot);
// Reads an SNL file's fields after the headers (the version word when the header's version word
// is 0, then the linker data's key, requested with ReadSoundLinkerData); false on a short file.
bool ReadSnlFields(StreamReader& reader, SnlModifier& snl);

// The SNL_ library: SNL_Start, SNL_Stop, SNL_StatusGet, SNL_PosSet (ids (k << 16) + typeIndex),
// each on the script's current linker through the linker service.
void RegisterSnlLibrary(u32 typeIndex);
