// The sound-bank type (engine type 22, "SNK"): gives a game object its sounds, either a list
// of sound banks (each a loaded SoundBankResource, an ordered list of sound data objects) or
// one single sound data object, and optionally the data of an automatic player. LoadSnkObject
// reads the ".skm" file on the loading thread and requests the banks or the sound through the
// loading service; scripts and the event actions play bank items by index. The modifier is
// driven by the main thread.
#pragma once

#include "engine/script/ai/aidata.h"
#include "engine/types/sound/sndlibrary.h"
#include "engine/types/sound/soundanchor.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/modifier.h"
#include "slib/services/soundbank.h"

class GameObject;
namespace SLib {
class SoundObject;
}

// One playing instance of the automatic player: the instance and its offset from the owner.
struct PlayingInstanceNode {
  SLib::SoundObject* instance = nullptr;
  mth::Vector3 offset = {0.0f, 0.0f, 0.0f};
  PlayingInstanceNode* next = nullptr;
};

// One localizer channel of mode 6: its objects (keys until post-load) and levels in millibels.
struct SnkChannelLocalizer {
  u32 count = 0;
  u32* objects = nullptr;
  s32* levels = nullptr;
};

// The automatic player's data as the file gives it, and its playing state (the state machine is
// SnkPlayer's, in snkplayer.h).
class SnkPlayerData {
 public:
  static constexpr u32 kKindNone = 0;
  static constexpr u32 kKindZone = 1;
  static constexpr u32 kKindScript = 2;
  static constexpr u32 kKindAtStart = 3;
  static constexpr u32 kKindAlways = 4;
  static constexpr u32 kKindSwitchedObject = 5;
  static constexpr u32 kKindSwitched = 6;
  static constexpr u32 kKindGroup = 7;
  // Apply flags: switched on and off, at object level and plain.
  static constexpr u32 kOnObjectLevel = 0x1;
  static constexpr u32 kOffObjectLevel = 0x2;
  static constexpr u32 kOn = 0x4;
  static constexpr u32 kOff = 0x8;
  static constexpr u32 kObjectKeyAbove = 200;  // localizer values up to this are no object keys

  SnkPlayerData() = default;
  ~SnkPlayerData() { Release(); }
  SnkPlayerData(const SnkPlayerData&) = delete;
  SnkPlayerData& operator=(const SnkPlayerData&) = delete;

  u32 PlayKind() const { return playActivation & 0xFF; }
  u32 StopKind() const { return stopActivation & 0xFF; }
  void SetPlayKind(u32 kind) { playActivation = (playActivation & ~0xFFu) | (kind & 0xFF); }
  void SetStopKind(u32 kind) { stopActivation = (stopActivation & ~0xFFu) | (kind & 0xFF); }
  u32 RepeatMode() const { return (playActivation >> 16) & 0xFF; }
  bool Retrigger() const { return ((playActivation >> 24) & 0xFF) == 1; }
  u32 StopCountMode() const { return (stopActivation >> 16) & 0xFF; }

  // Releases every playing instance that is still a live engine object and empties the list.
  void ReleaseInstances();

  // Releases the playing instances, frees the triggers and the localizer lists.
  void Release();
  // A deep copy of the other's data (own triggers and lists); the playing state starts anew.
  bool CopyFrom(const SnkPlayerData& other);
  // The playing state back to its start (the Reinit of the modifier): switched on, instances
  // released, state 0 unless exhausted under a repeat mode other than 3, timers and the counts
  // their modes reset cleared; every present trigger is re-armed.
  void Reset();
  // Turns the localizer object keys above 200 into objects (0 when no object has the key).
  void ResolveLocalizers();
  // Re-arms the script triggers in use once the world is loaded: the play and stop conditions
  // of the script kind, the play and stop events whenever present.
  void RearmTriggers();

  u32 playActivation = 0;
  u32 playZoneOrGroup = 0;
  SoundAnchor playAnchor;
  ai::Trigger* playCondition = nullptr;
  f32 playDelay = 0.0f;
  ai::Trigger* playEvent = nullptr;
  u16 maxPlayCount = 1;
  u16 maxStopCount = 1;
  u32 maxInstance = 1;
  u32 stopActivation = 0x100;
  u32 stopZoneOrGroup = 0;
  SoundAnchor stopAnchor;
  ai::Trigger* stopCondition = nullptr;
  ai::Trigger* stopEvent = nullptr;
  f32 stopDelay = 0.0f;
  u16 localizerMode = 0;
  u16 localizerFlags = 0;
  u32 localizerTarget = 0xFFFFFFFFu;
  u32 localizerBone = 255;
  u32 localizerCount = 0;
  u32* localizerObjects = nullptr;  // modes 3, 4, 5 and 7
  u32* localizerValues = nullptr;   // every mode with a list (mode 6: the channel indexes)
  SnkChannelLocalizer* channels = nullptr;  // mode 6
  u32 applyFlags = 5;
  u32 fileKey = 0;
  PlayingInstanceNode* playing = nullptr;  // newest first
  u32 playingCount = 0;
  u32 state = 0;
  f32 playTimer = 0.0f;
  f32 stopTimer = 0.0f;
  u16 playCount = 0;
  u16 stopCount = 0;
};

class SnkModifier : public Modifier, public snd::BankListOperations {
 public:
  static constexpr u32 kType = 22;
  static constexpr u32 kVersion = 17;
  static constexpr u32 kTypeFlags = 1;

  SnkModifier() { typeIndex = kType; }
  ~SnkModifier() override;
  static Modifier* CreatePrototype(u32 index);
  // The modifier as a sound bank, else null.
  static SnkModifier* AsBank(Modifier* modifier);
  // Whether a single sound of this data kind is loaded (the kinds sound objects are made of).
  static bool IsSoundKind(u32 kind) { return kind == 3 || (kind >= 5 && kind <= 7); }

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void OnHierarchyChanged(GameObject* oldObject, GameObject* newObject) override;
  // The automatic player's frame (nothing without a player or a sound engine).
  void Apply() override;
  void OnApplyStateChanged(bool on, bool objectLevel) override;
  // The parameter operations on the player's playing instances (the id's low 16 bits).
  void SetFloatProperty(u64 id, f32 value) override;
  void SetVectorProperty(u64 id, const mth::Vector3* value) override;
  f32 GetFloatProperty(u64 id) override;
  const mth::Vector3* GetVectorProperty(u64 id) override;
  // Asks the loading service for the ".skm" file of key with LoadSnkObject; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // snd::BankListOperations: what "snk::Interface" answers.
  u32 GetBankCount() const override { return m_bankCount; }
  void* GetBankAt(u32 index) const override { return Bank(index); }
  SLib::SoundBankResource* Bank(u32 index) const;
  SLib::SoundData* Sound() const;

  // Gives the modifier banks that the caller keeps alive as long as it (no loading uses are
  // taken or given back): the form the event actions' tests build. False when memory runs out.
  bool SetBanks(SLib::SoundBankResource* const* banks, u32 count);

  // The file's fields; the arrays and references belong to the modifier.
  u32 m_sound = 0;  // reference of the single sound's data object
  u32 m_soundFileType = 0;
  u32 m_useBank = 0;
  u32 m_bankCount = 0;
  u32* m_banks = nullptr;  // references of the banks, 0 until loaded
  u32 m_keyCount = 1;
  u32* m_keys = nullptr;
  SnkPlayerData* m_player = nullptr;

  // Allocates bank slots (all 0) and as many keys (all null); false when memory runs out.
  bool AllocateBanks(u32 count);
  bool AllocateKeys(u32 count);

 private:
  friend void* LoadSnkObject(loa::RequestSlot* slot);
  // The banks and sound hold a loading use each, unless SetBanks gave them.
  bool m_BorrowedBanks = false;
};

// The loading service's loader of ".skm" files: a new SnkModifier for the slot's owner (its
// user value, a 32-bit reference) with its banks or sound requested; null when the file cannot
// be opened or memory runs out.
void* LoadSnkObject(loa::RequestSlot* slot);

// Reads an SNK file's fields after the headers into the modifier (version V as its data version
// gives it) and requests its sounds; false on a short or inconsistent file. Exposed for the
// loader and its tests.
bool ReadSnkFields(StreamReader& reader, SnkModifier& snk, u32 fileKey);

class SoundBankService {
 public:
  // The modifier's bank at the index; null for a modifier that is no bank or an index beyond
  // its banks.
  static SLib::SoundBankResource* GetItem(Modifier* bank, u32 index);
  // Plays item `item` of the modifier's bank `bank` (slib::ai::PlaySound with the play flags,
  // the modifier as the instance's owner): the instance handle, 0 when nothing played.
  static u32 Play(GameObject* owner, Modifier* bank, u32 bankIndex, u32 item, u32 flags);
};
