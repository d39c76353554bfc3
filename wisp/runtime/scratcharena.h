// The scratch arena of a shape build: memory handed out by bumping a cursor through
// blocks taken from the player heap as it grows, never freed one allocation at a time.
// A mark notes the cursor; releasing down to a mark gives back everything allocated
// since (the blocks opened after it go back to the heap). The tessellator, its steppers
// and strips and the emitter's staging buffers live here for one build.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

class ScratchArena {
 public:
  static constexpr u32 kDefaultStep = 16384;

  struct Block;
  struct Mark {
    Block* block = nullptr;
    u32 used = 0;
  };

  // Blocks of at least `step` bytes from the owner's heap (null: the host hooks).
  explicit ScratchArena(HeapOwner* owner = nullptr, u32 step = kDefaultStep);
  // Gives every block back.
  ~ScratchArena();
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  // size bytes, 8-byte aligned and not cleared; null for 0 bytes or when the heap refuses.
  void* Allocate(u32 size);
  // Like Allocate, cleared.
  void* AllocateZeroed(u32 size);
  Mark GetMark() const;
  // Everything allocated after the mark is given back; a mark taken before an earlier
  // release to a lower mark must not be used.
  void Release(const Mark& mark);
  u32 BlockCount() const;

 private:
  HeapOwner* m_Owner;
  u32 m_Step;
  Block* m_Top = nullptr;
};

}  // namespace Wisp
