// Small holders of the library's runtime: the slot table of the cloth shape store, the
// constraint solver's object registry and locked map (made by the cloth module at start),
// and growable arrays with storage rules of their own (a word array in the scratch pool,
// a pointer array and a word array with 16 entries inside the holder).
#pragma once

#include <atomic>
#include <shared_mutex>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/redblackmap.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/service.h"

namespace Motion {

// An object of the slot table's first table: destroyed through its own destructor.
class SlotObject : public LibraryObject {
 public:
  virtual ~SlotObject() = default;
};

// A record of the slot table's second table: its release operation runs, then the
// record's storage goes back to the library allocator.
struct SlotRecord {
  void (*release)(SlotRecord* record);
};

// The cloth shape store: an id from a process-wide counter and two tables of 16 entries
// (a key word and the held object). Destroying it empties table two from entry 15 down,
// then table one from entry 15 down.
class SlotTable final : public Service {
 public:
  static constexpr u32 kEntries = 16;
  template <class T>
  struct Entry {
    u32 key;
    T* object;
  };

  SlotTable();
  ~SlotTable() override;

  u32 id;
  Entry<SlotObject> objects[kEntries];
  Entry<SlotRecord> records[kEntries];
  u16 flags = 0x0101;
  u16 reserved = 0;

  static std::atomic<u32> s_NextId;
};

// u32 words in a block of the scratch pool.
struct ScratchWordArray {
  u32* data = nullptr;
  u32 count = 0;
  u32 capacity = 0;

  // Nothing when unchanged; otherwise a new block of n words (none for 0) takes the first
  // min(count, n) words and the old block goes back; count becomes min(count, n). False,
  // unchanged, when no block could be had.
  bool SetCapacity(u32 n);
  void Free() { SetCapacity(0); }
};

// u32 words, the first 16 inside the holder; beyond them a block of the library allocator
// (alignment 16). SetCapacity of 16 or less moves the words back inside and frees the
// block; the count is lowered to a smaller capacity. The collision stage's word-count
// lists grow through it, doubling when full.
using SmallWordArray = InlineItemArray<u32, 16>;

// The constraint solver's registry of solver objects: an id drawn from the library's
// serial counter and 16 slots of two owned objects each, all empty when made. Destroying
// it destroys what the slots hold, from slot 15 down, second object before first.
class SolverObjectRegistry final : public Service {
 public:
  static constexpr u32 kSlots = 16;
  struct Slot {
    SlotObject* first;
    SlotObject* second;
  };

  SolverObjectRegistry();
  ~SolverObjectRegistry() override;
  SolverObjectRegistry(const SolverObjectRegistry&) = delete;
  SolverObjectRegistry& operator=(const SolverObjectRegistry&) = delete;

  u32 id;
  Slot slots[kSlots] = {};
  u16 flags = 257;
  u16 reserved = 0;
};

// The constraint solver's map from 32-bit keys to objects under a reader-writer lock:
// readers share the lock, writers hold it alone. A registered object whose Trim
// shrinks the map's node array to the nodes handed out, under the exclusive lock.
class LockedMap final : public Service, public RegisteredObject {
 public:
  using RegisteredObject::operator new;
  using RegisteredObject::operator delete;

  LockedMap() = default;
  ~LockedMap() override = default;

  // Any thread: false when the key is present or the map could not grow.
  bool Insert(u32 key, void* value);
  // Any thread: the value of the key, or null.
  void* Find(u32 key) const;
  // Any thread: nothing when the key is absent.
  void Remove(u32 key);
  u32 Count() const;
  void Trim() override;

 private:
  mutable std::shared_mutex m_Lock;
  RedBlackMap m_Map;
};

}  // namespace Motion
