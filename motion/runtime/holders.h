// Small holders of the library's runtime: the slot table of the cloth shape store, and
// two growable arrays with storage rules of their own (a word array in the scratch pool,
// a pointer array with 16 entries inside the holder).
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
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

// Pointers, the first 16 inside the holder: while the capacity is 16 data points at that
// room; beyond it they live in a block of the library allocator.
struct InlinePointerArray16 {
  static constexpr u32 kInline = 16;

  InlinePointerArray16() = default;
  ~InlinePointerArray16() { Free(); }
  InlinePointerArray16(const InlinePointerArray16&) = delete;
  InlinePointerArray16& operator=(const InlinePointerArray16&) = delete;

  bool IsInline() const { return data == room; }
  // Nothing when unchanged; n <= 16: the first n entries move back into the room, the
  // heap block is freed and the capacity is 16; n > 16: a new heap block (or the old one
  // reallocated) of n pointers, capacity n. count becomes min(count, n). False,
  // unchanged, when no block could be had.
  bool SetCapacity(u32 n);
  bool Append(void* value);
  // Back to the room, empty.
  void Free();

  void** data = room;
  u32 count = 0;
  u32 capacity = kInline;
  void* room[kInline] = {};
};

}  // namespace Motion
