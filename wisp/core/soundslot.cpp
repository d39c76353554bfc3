/*
 * Play goes by the sign of a sound's kind: an event sound first gets a host sound if it has none,
 * then the record is made current and the host is called. Making a record current ends a playing
 * one before it through StopCurrent, which gives up its completion object. Notify hands that
 * object to the player, so it has to be still attached to the current record when the host's event
 * comes in. The format list and the manager's table of held objects stand apart from this path.
 */
#include "wisp/core/soundslot.h"

#include "wisp/core/value.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

void SoundRecord::FreeData() {
  if (ownsData) MemFree(const_cast<u8*>(data));
  data = nullptr;
  length = 0;
  ownsData = 0;
}

void SoundRecord::SetCompletion(ScriptObject* object) {
  // The new count is taken before the old one is released: with the same object passed again,
  // releasing first could drop its last count.
  if (object) object->AddRef();
  ScriptObject* old = completion;
  completion = object;
  if (old) old->Release();
}

u32 SoundSlot::CapabilityOf(u32 code) {
  // The mask drops the top bit and the low 16 bits, so 0x80020005 becomes 0x20000 and answers 4.
  switch (code & 0x7FFF0000u) {
    case kClassPcm: return 1;
    case kClassAdpcm: return 2;
    case kClassMp3: return 4;
    case kClassNelly: return 8;
    case kClassSpeech: return 16;
    default: return 0;
  }
}

u32 SoundSlot::SetFormats(SoundSlotPlayer* player, u32 count, const u32* codes) {
  FreeFormats();
  // The limit keeps count * 4 within 32 bits: 0x40000000 codes would wrap to a size of 0. The old
  // list is already gone when a call is refused here.
  if (!player || !codes || !count || count > 0x3FFFFFFFu) return 0;
  Context* heap = player->GetSoundHeap();
  auto* copy = static_cast<u32*>(heap ? heap->Allocate(count * 4) : nullptr);
  if (!copy) return 0;
  u32 bits = 0;
  for (u32 i = 0; i < count; ++i) {
    copy[i] = codes[i];
    bits |= CapabilityOf(codes[i]);
  }
  m_Formats = copy;
  m_FormatCount = count;
  player->SetSoundCapabilities(bits);
  return bits;
}

void SoundSlot::FreeFormats() {
  MemFree(m_Formats);
  m_Formats = nullptr;
  m_FormatCount = 0;
}

void SoundSlot::StopCurrent() {
  SoundRecord* sound = m_Current;
  if (!sound || !sound->playing) return;
  sound->playing = 0;
  sound->SetCompletion(nullptr);
  sound->owner = nullptr;
  m_Current = nullptr;
}

void SoundSlot::MakeCurrent(SoundRecord* sound, MovieClip* owner) {
  StopCurrent();
  m_Current = sound;
  sound->owner = owner;
}

s16 SoundSlot::Play(SoundRecord* sound, s32 loops, MovieClip* owner, double startOffset) {
  if (!sound || !m_Player) return 0;
  SlotSoundHost* host = m_Player->GetSoundHost();
  const s32 times = loops > 1 ? loops : 1;
  if (sound->kind == 0) return 0;
  if (sound->kind > 0) {
    MakeCurrent(sound, owner);
    const s16 result = host ? static_cast<s16>(host->PlayStream(sound->data, sound->length, times)) : 0;
    // 0xFFFE is -2 in 16 bits; without the cast to u16 the negative result would be compared as an
    // int and not match.
    if (result != 0 && static_cast<u16>(result) != 0xFFFE) {
      sound->playing = 1;
      return result;
    }
    return static_cast<s16>(m_Player->ReportSoundError(kSoundError));
  }
  if (!(sound->lastResult > 0 && sound->hostHandle)) {
    // A failure, or a success that left no handle, is answered again without asking.
    if (sound->lastResult != 0) return sound->lastResult;
    // Without a host this -3 stands, and lastResult remembers it like a failure the host gave.
    s32 created = -3;
    void* handle = nullptr;
    if (host) {
      host->PrepareSoundLayer();
      created = host->CreateEventSound(sound->data, sound->length, &handle, owner);
    }
    sound->lastResult = static_cast<s16>(created);
    if (sound->lastResult <= 0) {
      // A creation result of -2 is reported to the player this once; later calls return the
      // remembered -2 without a report.
      if (sound->lastResult == -2) {
        sound->hostHandle = nullptr;
        return static_cast<s16>(m_Player->ReportSoundError(kSoundError));
      }
      if (sound->lastResult == -3) sound->hostHandle = nullptr;
      return sound->lastResult;
    }
    sound->hostHandle = handle;
    m_Player->NoteSoundCreated();
  }
  MakeCurrent(sound, owner);
  const s16 result = host ? static_cast<s16>(host->PlaySound(sound->hostHandle, times, startOffset)) : 0;
  sound->playing = 1;
  return result;
}

void SoundSlot::ForgetClip(MovieClip* clip) {
  if (m_Current && clip && m_Current->owner == clip) m_Current->owner = nullptr;
}

void SoundSlot::Notify(SoundSlotPlayer* player, u32 event) {
  if (!player || (event != 1 && event != 2)) return;
  if (m_Current && m_Current->completion) player->CompleteSound(m_Current->completion);
  if (event == 2) player->ReportSoundError(kSoundError);
}

bool SoundManager::Hold(ScriptObject* object) {
  for (ScriptObject*& slot : m_Held)
    if (!slot) {
      slot = object;
      return true;
    }
  return false;
}

// Clears each slot that has the object, so one Drop undoes repeated Holds of it.
void SoundManager::Drop(ScriptObject* object) {
  for (ScriptObject*& slot : m_Held)
    if (slot == object) slot = nullptr;
}

void SoundManager::MarkForCollection(void (*mark)(ScriptObject* object, void* user), void* user) const {
  for (ScriptObject* object : m_Held)
    if (object) mark(object, user);
}

void SoundManager::Stop(SoundSlot& slot) {
  ++m_Stops;
  slot.StopCurrent();
}

}  // namespace Wisp
