// The engine's sound-object tables, the handle slots and the polyphony counter. Every live
// sound object sits in one of four fixed tables chosen by the kind of the data it plays
// (128 containers, 64 mixes, 32 micro configurations, 512 for every other kind); the tables
// fix the update order and are sorted by priority, highest first. Game code names objects
// by 32-bit handles: bits 0-8 a slot of the 512-slot table (1 to 511), bits 12-31 the
// slot's stamp at issue, so that a stale handle never reaches a newer object; 0 and
// 0xFFFFFFFF are never valid. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace SLib {

class EngineBase;
class SoundObject;

class InstanceTable {
 public:
  InstanceTable(SoundObject** items, u32 capacity) : m_Items(items), m_Capacity(capacity) {}
  InstanceTable(const InstanceTable&) = delete;
  InstanceTable& operator=(const InstanceTable&) = delete;
  virtual ~InstanceTable() = default;

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  SoundObject* Item(u32 index) const { return m_Items[index]; }
  bool IsFull() const { return m_Count >= m_Capacity; }
  // Appends and asks for a sort; false when the table is full.
  bool Append(SoundObject* object);
  // Index of the object, or -1.
  s32 Find(const SoundObject* object) const;
  // Takes the object out (the later items move down) and marks it state 4; false when absent.
  bool Remove(SoundObject* object);

  // The per-frame pass: delayed starts, Update (but for chained children), the pending
  // request, and the release of idle objects that release when stopped.
  void UpdateObjects(EngineBase* engine);
  // EndFrame of every object that is not released and has no pause reason.
  void EndFrameObjects();
  // Applies pending priorities, then orders by priority, highest first, equal priorities
  // by address, higher first.
  void Sort();
  // ReleaseChildren of every object, then Release, each marked state 4.
  void ReleaseAll();

 private:
  SoundObject** m_Items;
  u32 m_Capacity;
  u32 m_Count = 0;
};

template <u32 N>
class FixedInstanceTable final : public InstanceTable {
 public:
  FixedInstanceTable() : InstanceTable(m_Storage, N) {}

 private:
  SoundObject* m_Storage[N] = {};
};

// The flag outside the engine that asks the next update to sort the tables: set by every
// insertion and by pending priorities.
void RequestTableSort();
bool IsTableSortRequested();
void ClearTableSortRequest();

// Handle slots. Reset marks slot 0 reserved and clears slots 1 to 511 (stamps too).
constexpr u32 kHandleSlots = 512;
constexpr u32 kHandleSlotMask = 0x1FF;
constexpr u32 kHandleStampModulo = 0xFFFFF;
void ResetHandles();
// A free slot for the object, probing from its address: the slot's stamp advances (modulo
// 0xFFFFF) and the handle is stored in the object; 0 for a null object or no free slot.
u32 AssignHandle(SoundObject* object);
// Frees the object's slot when the slot holds it (the stamp stays) and clears the object's
// handle; answers the slot.
u32 ReleaseHandle(SoundObject* object);
// The live object of a handle, or null (stale, released, forged, 0 or 0xFFFFFFFF).
SoundObject* InstanceFromHandle(u32 handle);

// What the polyphony counter reads of a sound instance (data kind 3) to steal its voice.
class PolyphonyVoice {
 public:
  virtual ~PolyphonyVoice() = default;
  // Voice channels the instance plays now.
  virtual u32 ChannelsInUse() const = 0;
  // When it started, in seconds of the engine clock; the older one goes first among equals.
  virtual f32 StartedAt() const = 0;
  // Takes the voice from the instance (its urgent fade-out, or its stop).
  virtual void StealVoice() = 0;
};

// Voice channels in use against the limit (SND_PolyphonyThreshold). Past the limit a new
// voice steals the lowest-priority instances of the 512-table below its own priority.
class PolyphonyCounter {
 public:
  static constexpr s32 kDefaultLimit = 96;

  // count += channels; past the limit, steals until enough channels are freed: true, or
  // false when no instance below the priority is left (the count stays raised; the caller
  // that is refused subtracts its channels).
  bool Add(u32 channels, s32 priority, const InstanceTable& table);
  void Subtract(u32 channels) { m_Count -= static_cast<s32>(channels); }

  s32 Count() const { return m_Count; }
  s32 Limit() const { return m_Limit; }
  void SetLimit(s32 limit) { m_Limit = limit; }

 private:
  s32 m_Count = 0;
  s32 m_Limit = kDefaultLimit;
};

}  // namespace SLib
