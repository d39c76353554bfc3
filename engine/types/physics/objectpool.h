// Fixed-size object pools of the physics service: objects of one size in blocks of 32
// taken from the engine allocator. Each block keeps its free slots in a list sorted by
// index (so a take always answers the lowest free slot of the first block that has one),
// and a block whose last object goes back is freed at once. The caller constructs the
// object in the memory Allocate gives; the object's deleting destructor gives it back
// with Release. Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

namespace physics {

class ObjectPool {
 public:
  static constexpr u32 kObjectsPerBlock = 32;
  // Called on every live object by ReleaseAll: the object's destructor without freeing.
  using Destructor = void (*)(void* object);

  ObjectPool(u32 objectSize, u32 alignment, u32 perBlock = kObjectsPerBlock);
  // Frees the blocks without running destructors (ReleaseAll runs them).
  ~ObjectPool();
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // The lowest free slot of the first block with one, or of a new block; null when no
  // block can be had.
  void* Allocate();
  // Back into its block's sorted free list; the block goes when it is empty. An object of
  // no block is left alone. False for such an object.
  bool Release(void* object);
  // Runs destroy on every live object (not on free slots), then frees every block.
  void ReleaseAll(Destructor destroy);

  u32 BlockCount() const { return m_Blocks.Count(); }
  u32 LiveCount() const;
  // A block's free slots in list order (tests).
  void FreeList(u32 block, Array<s32>& out) const;

 private:
  struct Block {
    s32 firstFree;
    u32 capacity;
    u32 used;
    u8* objects;
  };
  Block* NewBlock();
  void FreeBlock(u32 index);
  s32& Link(Block& block, s32 index) const;

  Array<Block*> m_Blocks;
  u32 m_PerBlock;
  u32 m_ObjectSize;
  u32 m_Alignment;
};

}  // namespace physics
