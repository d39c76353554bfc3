/*
 * Manages the sounds of a sound-bank modifier and the data of its automatic player, from copying
 * to teardown. Banks and sounds are held as 32-bit references and shared between duplicates, while
 * triggers, localizer lists and the player data are copied for each one. Object keys become
 * objects in PostLoadResolve, after loading. Reinit returns the player to its start, and Destroy
 * ends the player before it gives up the sounds. The service at the end finds a bank item and
 * plays it.
 */
#include "engine/types/sound/soundbank.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "engine/base/loa/interface.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/services/ai.h"

// --- SnkPlayerData -----------------------------------------------------

namespace {

// ok is only ever set to false, so one flag collects the failures of a whole run of copies. A null
// source is a valid absence and leaves ok alone.
ai::Trigger* SnkCopyTrigger(const ai::Trigger* source, bool& ok) {
  if (!source) return nullptr;
  auto* copy = new (std::nothrow) ai::Trigger;
  if (!copy || !copy->CopyFrom(*source)) {
    delete copy;
    ok = false;
    return nullptr;
  }
  return copy;
}

// Copies raw bytes, so T must be trivially copyable, as the u32 and s32 used here are. An empty
// list comes back as null without counting as a failure.
template <class T>
T* SnkCopyArray(const T* source, u32 count, bool& ok) {
  if (!source || !count) return nullptr;
  T* copy = new (std::nothrow) T[count];
  if (!copy) {
    ok = false;
    return nullptr;
  }
  std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

// An object key above 200 in the slot becomes the object's reference (0 without an object).
void SnkResolveLocalizerSlot(u32* slot) {
  if (*slot <= SnkPlayerData::kObjectKeyAbove) return;
  if (!GameObject::ResolveReference(slot, "SnkPlayerData")) *slot = 0;
}

void SnkReplaceObject(u32* slots, u32 count, u32 oldRef, u32 newRef) {
  for (u32 i = 0; slots && i < count; ++i)
    if (slots[i] == oldRef) slots[i] = newRef;
}

}  // namespace

void SnkPlayerData::Release() {
  ReleaseInstances();
  delete playCondition;
  delete playEvent;
  delete stopCondition;
  delete stopEvent;
  playCondition = playEvent = stopCondition = stopEvent = nullptr;
  // The loop needs localizerCount, so the count is cleared only at the end. The pointers are
  // nulled because Release can run more than once on an object, from CopyFrom and again from the
  // destructor.
  if (channels) {
    for (u32 i = 0; i < localizerCount; ++i) {
      delete[] channels[i].objects;
      delete[] channels[i].levels;
    }
    delete[] channels;
    channels = nullptr;
  }
  delete[] localizerObjects;
  delete[] localizerValues;
  localizerObjects = nullptr;
  localizerValues = nullptr;
  localizerCount = 0;
}

// A failed allocation does not stop the copy: the remaining fields are still filled, the missing
// part stays null and the result is false. The old contents are released first, so other must be a
// different object.
bool SnkPlayerData::CopyFrom(const SnkPlayerData& other) {
  Release();
  bool ok = true;
  playActivation = other.playActivation;
  playZoneOrGroup = other.playZoneOrGroup;
  playAnchor = other.playAnchor;
  playCondition = SnkCopyTrigger(other.playCondition, ok);
  playDelay = other.playDelay;
  playEvent = SnkCopyTrigger(other.playEvent, ok);
  maxPlayCount = other.maxPlayCount;
  maxStopCount = other.maxStopCount;
  maxInstance = other.maxInstance;
  stopActivation = other.stopActivation;
  stopZoneOrGroup = other.stopZoneOrGroup;
  stopAnchor = other.stopAnchor;
  stopCondition = SnkCopyTrigger(other.stopCondition, ok);
  stopEvent = SnkCopyTrigger(other.stopEvent, ok);
  stopDelay = other.stopDelay;
  localizerMode = other.localizerMode;
  localizerFlags = other.localizerFlags;
  localizerTarget = other.localizerTarget;
  localizerBone = other.localizerBone;
  localizerObjects = SnkCopyArray(other.localizerObjects, other.localizerCount, ok);
  localizerValues = SnkCopyArray(other.localizerValues, other.localizerCount, ok);
  localizerCount = other.localizerCount;
  if (other.channels && other.localizerCount) {
    channels = new (std::nothrow) SnkChannelLocalizer[other.localizerCount];
    if (!channels) {
      ok = false;
      localizerCount = 0;
    }
    for (u32 i = 0; channels && i < other.localizerCount; ++i) {
      channels[i].objects = SnkCopyArray(other.channels[i].objects, other.channels[i].count, ok);
      channels[i].levels = SnkCopyArray(other.channels[i].levels, other.channels[i].count, ok);
      // Without an object list the count becomes 0, so loops over the channel do not index a null
      // array.
      channels[i].count = channels[i].objects ? other.channels[i].count : 0;
    }
  }
  applyFlags = other.applyFlags;
  fileKey = other.fileKey;
  Reset();
  // Reset can leave this object's own state at 7, so it is forced to 0. The counts are set after
  // Reset, which would otherwise clear them under modes 0 and 3.
  state = 0;
  playCount = other.playCount;
  stopCount = other.stopCount;
  return ok;
}

void SnkPlayerData::Reset() {
  applyFlags |= kOnObjectLevel | kOn;
  ReleaseInstances();
  if (state != 7 || RepeatMode() == 3) state = 0;
  playTimer = 0.0f;
  stopTimer = 0.0f;
  // The modes sit in bits 16 to 23: playActivation 0x00010003 is the at-start kind with repeat
  // mode 1, so playCount survives, while 0x00030003 clears it.
  if (RepeatMode() == 0 || RepeatMode() == 3) playCount = 0;
  if (StopCountMode() == 0 || StopCountMode() == 3) stopCount = 0;
  for (ai::Trigger* trigger : {playCondition, playEvent, stopCondition, stopEvent})
    if (trigger) trigger->Rearm();
}

void SnkPlayerData::RearmTriggers() {
  if (playCondition && PlayKind() == kKindScript) playCondition->Rearm();
  if (stopCondition && StopKind() == kKindScript) stopCondition->Rearm();
  if (playEvent) playEvent->Rearm();
  if (stopEvent) stopEvent->Rearm();
}

void SnkPlayerData::ResolveLocalizers() {
  switch (localizerMode) {
    case 2:
      SnkResolveLocalizerSlot(&localizerTarget);
      break;
    case 3:
    case 4:
    case 5:
    case 7:
      for (u32 i = 0; localizerObjects && i < localizerCount; ++i) SnkResolveLocalizerSlot(&localizerObjects[i]);
      break;
    case 6:
      for (u32 c = 0; channels && c < localizerCount; ++c)
        for (u32 i = 0; i < channels[c].count; ++i) SnkResolveLocalizerSlot(&channels[c].objects[i]);
      break;
    default:
      break;
  }
}

// --- SnkModifier ------------------------------------------------------------------------------

SnkModifier::~SnkModifier() {
  // Only memory is freed here. The uses held on banks and sound are given back in Destroy, which
  // also nulls these pointers, so the deletes then do nothing.
  delete m_player;
  delete[] m_banks;
  delete[] m_keys;
}

Modifier* SnkModifier::CreatePrototype(u32) { return new SnkModifier; }

SnkModifier* SnkModifier::AsBank(Modifier* modifier) {
  if (!modifier || !modifier->IsType(kType)) return nullptr;
  // The exact type is recognised by comparing type_info addresses, which spares the dynamic_cast;
  // a derived class, or a second type_info object for the same class, takes the slower path.
  if (&typeid(*modifier) == &typeid(SnkModifier)) return static_cast<SnkModifier*>(modifier);
  return dynamic_cast<SnkModifier*>(modifier);
}

SLib::SoundBankResource* SnkModifier::Bank(u32 index) const {
  if (!m_banks || index >= m_bankCount) return nullptr;
  return static_cast<SLib::SoundBankResource*>(Keel::FromRef32(m_banks[index]));
}

SLib::SoundData* SnkModifier::Sound() const { return static_cast<SLib::SoundData*>(Keel::FromRef32(m_sound)); }

bool SnkModifier::AllocateBanks(u32 count) {
  delete[] m_banks;
  // Count 0 succeeds with a null array, and a failed allocation leaves m_bankCount at 0 to match.
  // References in the old array are dropped without giving their uses back.
  m_banks = count ? new (std::nothrow) u32[count]() : nullptr;
  m_bankCount = m_banks ? count : 0;
  return m_banks || !count;
}

bool SnkModifier::AllocateKeys(u32 count) {
  delete[] m_keys;
  m_keys = count ? new (std::nothrow) u32[count]() : nullptr;
  m_keyCount = m_keys ? count : 0;
  return m_keys || !count;
}

bool SnkModifier::SetBanks(SLib::SoundBankResource* const* banks, u32 count) {
  if (!AllocateBanks(count)) return false;
  for (u32 i = 0; i < count; ++i) m_banks[i] = Keel::ToRef32(banks[i]);
  m_useBank = count ? 1 : 0;
  // With this set, Destroy does not release the banks and Duplicate takes no use on them.
  m_BorrowedBanks = true;
  return true;
}

void SnkModifier::Destroy(u32 flag) {
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(this)) return;  // still used elsewhere
  // The player goes first, since deleting it releases its playing instances before the banks and
  // sound are given back.
  delete m_player;
  m_player = nullptr;
  SLib::EngineBase* engine = SLib::GetEngine();
  if (engine && !m_BorrowedBanks) {
    for (u32 i = 0; m_banks && i < m_bankCount; ++i)
      if (SLib::SoundBankResource* bank = Bank(i)) engine->ReleaseResourceList(bank);
    if (SLib::SoundData* sound = Sound()) engine->ReleaseResource(sound);
  }
  delete[] m_banks;
  m_banks = nullptr;
  m_bankCount = 0;
  delete[] m_keys;
  m_keys = nullptr;
  m_keyCount = 0;
  m_sound = 0;
  Modifier::Destroy(flag);
  // Must stay last, as no member may be touched afterwards; a zero flag leaves the emptied object
  // in memory.
  if (flag) delete this;
}

void SnkModifier::Reinit() {
  if (!m_player) flags &= ~kRequestApply;
  Modifier::Reinit();
  if (m_player) m_player->Reset();
  for (u32 i = 0; m_banks && i < m_bankCount; ++i)
    if (SLib::SoundBankResource* bank = Bank(i)) bank->Reinit();
  // The at-start kind with a negative delay starts waiting at once; the player's state machine
  // takes it from there.
  if (m_player && m_player->state == 0 && m_player->PlayKind() == SnkPlayerData::kKindAtStart &&
      m_player->playDelay < 0.0f) {
    // Reset keeps an exhausted player in state 7 unless its repeat mode is 3, so the state test
    // stops it from starting again here. With a delay of -1 the state becomes 1; with 0 or more it
    // stays 0.
    m_player->state = 1;
    SnkPlayer::RepeatCheck(*m_player);
  }
}

void SnkModifier::RegisterScriptLibrary() { RegisterSndLibrary(typeIndex & 0xFFFF); }

Modifier* SnkModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SnkModifier*>(existing);
  if (!instance) instance = new SnkModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* SnkModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<SnkModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  loa::Interface* loading = loa::GetInterface();
  copy->m_useBank = m_useBank;
  if (copy->AllocateBanks(m_bankCount)) {
    // The copy shares the banks by reference and takes its own use of each, to match the release
    // in its own Destroy.
    for (u32 i = 0; i < m_bankCount; ++i) {
      copy->m_banks[i] = m_banks[i];
      if (void* bank = Keel::FromRef32(m_banks[i]); bank && loading && !m_BorrowedBanks) loading->AddRef(bank);
    }
  }
  copy->m_BorrowedBanks = m_BorrowedBanks;
  if (m_sound) {
    copy->m_sound = m_sound;
    copy->m_soundFileType = m_soundFileType;
    if (loading) loading->AddRef(Sound());
  }
  // A new modifier has m_keyCount 1 but no m_keys; its copy gets one zeroed key, and the null
  // check skips the memcpy.
  if (copy->AllocateKeys(m_keyCount) && m_keys)
    std::memcpy(copy->m_keys, m_keys, m_keyCount * sizeof(u32));
  if (m_player) {
    copy->m_player = new (std::nothrow) SnkPlayerData;
    if (copy->m_player) copy->m_player->CopyFrom(*m_player);
  }
  return copy;
}

void SnkModifier::OnHierarchyChanged(GameObject* oldObject, GameObject* newObject) {
  if (!m_player) return;
  const u32 oldRef = Keel::ToRef32(oldObject);
  const u32 newRef = Keel::ToRef32(newObject);
  for (ai::Trigger* trigger : {m_player->playCondition, m_player->playEvent, m_player->stopCondition, m_player->stopEvent})
    if (trigger) trigger->ReplaceObject(oldObject, newObject);
  for (SoundAnchor* anchor : {&m_player->playAnchor, &m_player->stopAnchor})
    if (anchor->mode == SoundAnchor::kModeObject && anchor->object == oldObject) anchor->object = newObject;
  if (m_player->localizerMode == 2 && m_player->localizerTarget == oldRef) m_player->localizerTarget = newRef;
  SnkReplaceObject(m_player->localizerObjects, m_player->localizerCount, oldRef, newRef);
  for (u32 c = 0; m_player->channels && c < m_player->localizerCount; ++c)
    SnkReplaceObject(m_player->channels[c].objects, m_player->channels[c].count, oldRef, newRef);
}

bool SnkModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadSnkObject);
  return true;
}

void SnkModifier::PostLoadResolve() {
  if (!m_player) return;
  m_player->RearmTriggers();
  // Only the zone kind has its anchor resolved; under another kind an anchor holding a key keeps
  // it, and GetObject returns null.
  if (m_player->PlayKind() == SnkPlayerData::kKindZone) m_player->playAnchor.Resolve();
  if (m_player->StopKind() == SnkPlayerData::kKindZone) m_player->stopAnchor.Resolve();
  m_player->ResolveLocalizers();
}

// --- SoundBankService -------------------------------------------------------------------------

SLib::SoundBankResource* SoundBankService::GetItem(Modifier* bank, u32 index) {
  const SnkModifier* b = SnkModifier::AsBank(bank);
  return b ? b->Bank(index) : nullptr;
}

u32 SoundBankService::Play(GameObject*, Modifier* bank, u32 bankIndex, u32 item, u32 flags) {
  slib::ai* sound = slib::ai::Get();
  if (!sound) return 0;
  SLib::SoundData* data = nullptr;
  // data stays null unless the lookup fills it, and handle stays 0 unless PlaySound sets it, so 0
  // tells the caller that nothing was played.
  sound->GetBankItem(&data, GetItem(bank, bankIndex), item);
  if (!data) return 0;
  u32 handle = 0;
  sound->PlaySound(&handle, data, flags, nullptr, nullptr, bank);
  return handle;
}
