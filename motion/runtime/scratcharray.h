// Short-lived element storage of one query call. A scratch array is a TempBuffer: up to
// 2048 bytes of elements live in the using routine's own frame (the buffer object is a
// local of that routine), more come from the library allocator; the marker word 16
// bytes before the elements tells Release which. Large blocks of the second collection
// pass and of big contact buffers come from the scratch pool instead, with no header;
// the array flag tells the two apart.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/tempbuffer.h"

namespace Motion {

using ScratchArray = TempBuffer;

// The elements of one call, in a scratch array (array flag true) or in a scratch-pool
// block (array flag false), released on every way out.
class ScratchElements {
 public:
  enum class Rule {
    // A scratch array of count x size bytes: on the stack up to 2048 bytes.
    kArray,
    // Contact buffers: below 2048 bytes on the stack, 2048 bytes or more straight from
    // the scratch pool.
    kContacts,
  };

  ScratchElements(u32 count, u32 elementSize, Rule rule = Rule::kArray);
  ~ScratchElements() { Release(); }
  ScratchElements(const ScratchElements&) = delete;
  ScratchElements& operator=(const ScratchElements&) = delete;

  // Null when the storage could not be had (or after Release).
  void* Data() const { return m_InArray ? m_Array.Payload() : m_PoolBlock; }
  bool InArray() const { return m_InArray; }

  // Takes a scratch-pool block of bytes and gives the scratch array back. Null, with the
  // scratch array kept, when the pool could not deliver (or bytes exceeds 2 GiB).
  void* MoveToPool(u64 bytes);
  // Frees the storage; once or more.
  void Release();

 private:
  ScratchArray m_Array;
  void* m_PoolBlock = nullptr;
  bool m_InArray = true;
};

// The candidate list of a triangle query, collected in two passes. The first pass asks
// the target's collector for at most min(total, 128) entries in a scratch array (on the
// stack for 4- and 16-byte entries); when it fills all 128, more may lie under the box,
// and a second pass collects every entry again from the start into a scratch-pool block
// of total entries.
class CandidateList {
 public:
  static constexpr u32 kFirstPassCap = 128;

  // total: the target's entry count (every entry it could report).
  CandidateList(u32 total, u32 elementSize);

  // Runs the passes with collector(void* out, u32 maximum) -> entries written, and
  // answers the count. A total of 0 calls no collector. A collector that answers more
  // than its maximum is cut to the maximum. When the second pass's block cannot be had,
  // the first pass's entries stay (the count is then 128, and Complete() false).
  template <class Collector>
  u32 Collect(Collector&& collector) {
    m_Count = 0;
    m_Complete = true;
    void* first = m_Storage.Data();
    if (m_Total == 0 || !first) return 0;
    const u32 capacity = m_Total < kFirstPassCap ? m_Total : kFirstPassCap;
    m_Count = AtMost(static_cast<u32>(collector(first, capacity)), capacity);
    if (m_Count == kFirstPassCap) {
      if (void* all = SecondPassBlock()) {
        m_Count = AtMost(static_cast<u32>(collector(all, m_Total)), m_Total);
      } else {
        m_Complete = false;
      }
    }
    return m_Count;
  }

  void* Elements() const { return m_Storage.Data(); }
  u32 Count() const { return m_Count; }
  bool InArray() const { return m_Storage.InArray(); }
  bool Complete() const { return m_Complete; }
  void Release() { m_Storage.Release(); }

 private:
  static u32 AtMost(u32 count, u32 maximum) { return count < maximum ? count : maximum; }
  void* SecondPassBlock();

  ScratchElements m_Storage;
  u32 m_Total;
  u32 m_ElementSize;
  u32 m_Count = 0;
  bool m_Complete = true;
};

}  // namespace Motion
