/*
 * Holds sound objects in a bounded table, gives them numeric handles and picks voices to stop when
 * too many channels are in use. Append only raises a shared sort request; Sort does not clear it,
 * so whoever sorts must also clear the flag. The per-frame walks may release an object, but its
 * entry stays until Remove. Handles live in a separate slot array, assigned and freed by their own
 * calls.
 */
#include "slib/core/instancetable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/timer/timer.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"

namespace SLib {

namespace {

bool s_TableSortRequested = false;

// The stamp stays when a slot is freed and is counted up at the next assignment, so older handles
// to that slot stop matching.
struct HandleSlot {
  u32 stamp;
  SoundObject* object;
};
HandleSlot s_HandleSlots[kHandleSlots] = {};

// Slot 0 holds this marker so that it is never free.
SoundObject* ReservedHandleSlot() { return reinterpret_cast<SoundObject*>(~static_cast<uintptr_t>(0)); }

}  // namespace

void RequestTableSort() { s_TableSortRequested = true; }
bool IsTableSortRequested() { return s_TableSortRequested; }
void ClearTableSortRequest() { s_TableSortRequested = false; }

// ---- Tables.

bool InstanceTable::Append(SoundObject* object) {
  if (IsFull()) return false;
  m_Items[m_Count++] = object;
  RequestTableSort();
  return true;
}

s32 InstanceTable::Find(const SoundObject* object) const {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Items[i] == object) return static_cast<s32>(i);
  return -1;
}

bool InstanceTable::Remove(SoundObject* object) {
  const s32 index = Find(object);
  if (index < 0) return false;
  // Shifting the tail down, rather than moving the last entry into the gap, keeps the order made
  // by Sort.
  for (u32 i = static_cast<u32>(index) + 1; i < m_Count; ++i) m_Items[i - 1] = m_Items[i];
  m_Items[--m_Count] = nullptr;
  object->state = SoundObject::kStateReleased;
  return true;
}

void InstanceTable::UpdateObjects(EngineBase* engine) {
  // The count is read again at every step: an update may release objects, never remove them.
  for (u32 i = 0; i < m_Count; ++i) {
    SoundObject* object = m_Items[i];
    // A pause also holds back the delay test, so a start time that passes meanwhile is noticed at
    // the first update after it.
    if (object->request == SoundObject::kRequestRelease || object->pauseMask != 0) continue;
    if (object->IsDelayPending() && TimerElapsedSeconds() >= object->startTime) {
      object->startTime = 0.0f;
      object->Request(SoundObject::kRequestPlay);
    }
    if (!(object->flags & SoundObject::kFlagParentUpdates)) object->Update(engine);
    object->ProcessRequest();
    if ((object->flags & SoundObject::kFlagReleaseWhenStopped) && object->pauseMask == 0 &&
        !object->IsDelayPending() && object->request != SoundObject::kRequestPlay && object->GetActivity() == 0)
      object->Release();
  }
}

void InstanceTable::EndFrameObjects() {
  for (u32 i = 0; i < m_Count; ++i) {
    SoundObject* object = m_Items[i];
    if (object->request != SoundObject::kRequestRelease && object->pauseMask == 0) object->EndFrame();
  }
}

void InstanceTable::Sort() {
  for (u32 i = 0; i < m_Count; ++i) {
    SoundObject* object = m_Items[i];
    // A pending priority of -1 means no change is waiting. Others take effect only here, so
    // priorities and table order change together.
    if (object->pendingPriority != -1) {
      object->priority = static_cast<u16>(object->pendingPriority);
      object->pendingPriority = -1;
    }
  }
  // Highest priority comes first. The address breaks ties because std::sort is not stable and
  // could otherwise reorder equal objects.
  std::sort(m_Items, m_Items + m_Count, [](const SoundObject* a, const SoundObject* b) {
    if (a->priority != b->priority) return a->priority > b->priority;
    return reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b);
  });
}

void InstanceTable::ReleaseAll() {
  for (u32 i = 0; i < m_Count; ++i) m_Items[i]->ReleaseChildren();
  for (u32 i = 0; i < m_Count; ++i) {
    m_Items[i]->Release();
    m_Items[i]->state = SoundObject::kStateReleased;
  }
}

// ---- Handles.

void ResetHandles() {
  s_HandleSlots[0] = {0, ReservedHandleSlot()};
  for (u32 i = 1; i < kHandleSlots; ++i) s_HandleSlots[i] = {0, nullptr};
}

u32 AssignHandle(SoundObject* object) {
  if (!object) return 0;
  if (s_HandleSlots[0].object != ReservedHandleSlot()) ResetHandles();
  u32 slot = static_cast<u32>(reinterpret_cast<uintptr_t>(object)) & kHandleSlotMask;
  for (u32 probe = 0; probe < kHandleSlots; ++probe, slot = (slot + 1) & kHandleSlotMask) {
    HandleSlot& entry = s_HandleSlots[slot];
    if (entry.object) continue;
    entry.stamp = (entry.stamp + 1) % kHandleStampModulo;
    entry.object = object;
    // The stamp sits above the low 12 bits: stamp 3 in slot 5 gives 0x3005. A full array returns 0
    // and leaves the object's handle as it was.
    object->handle = entry.stamp << 12 | slot;
    object->handleState = 2;
    return object->handle;
  }
  return 0;
}

u32 ReleaseHandle(SoundObject* object) {
  const u32 slot = object->handle & kHandleSlotMask;
  // An object whose handle is 0 lands on slot 0, whose marker equals no object, so nothing is
  // freed.
  if (s_HandleSlots[slot].object == object) {
    s_HandleSlots[slot].object = nullptr;
    object->handle = 0;
    object->handleState = 0;
  }
  return slot;
}

SoundObject* InstanceFromHandle(u32 handle) {
  const u32 slot = handle & kHandleSlotMask;
  // Without the slot 0 test, handle 0 would match stamp 0 and return the marker as if it were an
  // object.
  if (slot == 0 || handle == 0xFFFFFFFFu) return nullptr;
  const HandleSlot& entry = s_HandleSlots[slot];
  return entry.stamp << 12 == (handle & 0xFFFFF000u) ? entry.object : nullptr;
}

// ---- Polyphony.

bool PolyphonyCounter::Add(u32 channels, s32 voicePriority, const InstanceTable& table) {
  // The channels are counted even when the answer is false, and stealing does not lower the count
  // here. With a limit of 64 and 62 in use, adding 4 gives 66, so victims holding at least 2
  // channels are needed.
  m_Count += static_cast<s32>(channels);
  if (m_Count <= m_Limit) return true;
  const s32 needed = m_Count - m_Limit;
  s32 freed = 0;
  // Each victim is taken once: a stopped instance keeps its channels until its voice goes.
  bool taken[kHandleSlots] = {};
  for (;;) {
    s32 victim = -1;
    s32 victimPriority = 0;
    f32 victimStart = 0.0f;
    u32 victimChannels = 0;
    for (u32 i = 0; i < table.Count() && i < kHandleSlots; ++i) {
      SoundObject* object = table.Item(i);
      if (taken[i] || !object->data || object->data->kind != 3) continue;
      auto* voice = dynamic_cast<PolyphonyVoice*>(object);
      if (!voice || voice->ChannelsInUse() == 0) continue;
      const s32 objectPriority = object->priority;
      const f32 start = voice->StartedAt();
      // The lowest priority loses, then the earliest start; on a full tie the lower table index
      // stays the victim.
      if (victim < 0 || objectPriority < victimPriority || (objectPriority == victimPriority && start < victimStart)) {
        victim = static_cast<s32>(i);
        victimPriority = objectPriority;
        victimStart = start;
        victimChannels = voice->ChannelsInUse();
      }
    }
    // Only a strictly lower priority may be displaced. Voices stolen in earlier rounds stay
    // stopped even when this returns false.
    if (victim < 0 || victimPriority >= voicePriority) return false;
    taken[victim] = true;
    dynamic_cast<PolyphonyVoice*>(table.Item(static_cast<u32>(victim)))->StealVoice();
    freed += static_cast<s32>(victimChannels);
    if (freed >= needed) return true;
  }
}

}  // namespace SLib
