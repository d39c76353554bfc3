// Link pools: singly linked lists of object references addressed by 16-bit node indices.
// Draw packets keep back-lists of the render elements and geometry bindings that use them,
// and bindings the elements drawn with them, so that destroying any of them clears every
// reference to it. A list is a 16-bit head kept by its owner (kEnd = empty). A pool grows
// by 16384 nodes up to 65534; an exhausted pool links nothing and says so (reported once).
// Threads: no locks; the thread that builds and draws the renderer's records.
#pragma once

#include "keel/core/types.h"

class GRD_LinkPool {
 public:
  static constexpr u16 kEnd = 0xFFFF;
  static constexpr u32 kMaxNodes = 0xFFFE;
  static constexpr u32 kGrowth = 16384;

  // A node index, or kEnd when the pool cannot grow.
  u16 Alloc();
  // Adds the object in front of the list unless it is there. False only when the pool is
  // exhausted (the object is then not in the list).
  bool AddUnique(u16& head, void* object);
  // Unlinks the object's node; an absent object changes nothing.
  void Remove(u16& head, void* object);
  // Frees every node of the list; the head becomes kEnd.
  void FreeList(u16& head);
  bool Contains(u16 head, const void* object) const;
  u32 Count(u16 head) const;
  // Calls fn(object) for each node; fn may not change this list.
  template <typename Fn>
  void ForEach(u16 head, Fn&& fn) const {
    for (u16 node = head; node != kEnd;) {
      const u16 next = m_Next[node];
      fn(ObjectAt(node));
      node = next;
    }
  }
  void* ObjectAt(u16 node) const;
  // Gives the arrays back (the pool is empty afterwards; lists must be gone).
  void Release();

  u32 GetCapacity() const { return m_Capacity; }
  u32 GetFreeCount() const { return m_FreeCount; }

 private:
  bool Grow();

  u32* m_Objects = nullptr;  // 32-bit references
  u16* m_Next = nullptr;
  u32 m_Capacity = 0;
  u32 m_FreeCount = 0;
  u16 m_FreeHead = kEnd;
  bool m_Reported = false;
};

// The two global pools: lists of render elements, lists of geometry bindings.
GRD_LinkPool& GRD_GetElementLinkPool();
GRD_LinkPool& GRD_GetGeometryLinkPool();
