// Typed block pools: objects of one size carved from blocks of a fixed number of
// objects, given back onto a free list (last in, first out) and never moved. The
// library's sixteen pools live in the block-pool set of "DataModule", each with its
// own lock; the caller holds the pool's lock around Take and GiveBack. Blocks go back
// to the allocator only through Trim or the pool's end.
#pragma once

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/service.h"

namespace Motion {

class Body;
class BodyFactory;

// The object size of each pool: room for the class it holds, rounded up to 16 bytes.
// Pools 7 and 9 hold objects of one size. A class taken from a pool checks that it fits.
inline constexpr u32 kBlockPoolObjectSizes[16] = {
    256,  // 0 body groups
    176,  // 1 islands
    64,   // 2 position moves
    128,  // 3 position-and-orientation moves
    256,  // 4 temporary constraints
    128,  // 5 contact pairs
    272,  // 6 contact manifolds
    256,  // 7 pair snapshots
    192,  // 8 body states
    256,  // 9 static bodies
    512,  // 10 rigid bodies
    16,   // 11 a rigid body's per-axis record
    16,   // 12 a rigid body's sleep thresholds
    64,   // 13 spheres
    80,   // 14 boxes
    80,   // 15 capsules
};

class BlockPool final : public RegisteredObject {
 public:
  // initialBlocks only sizes the block list (max(8, 2 x initialBlocks) entries); every
  // pool of the library starts with none. Ready() is false when the list could not be had.
  BlockPool(u32 objectSize, u16 objectsPerBlock, u32 initialBlocks, u16 alignment);
  bool Ready() const { return blocks.data != nullptr; }
  // Frees every block, live objects or not.
  ~BlockPool() override;

  // Storage for one object (not constructed), or null when a new block could not be
  // had (the pool is then unchanged). The most recently given-back object first.
  void* Take() {
    if (void* object = freeHead) {
      freeHead = *static_cast<void**>(object);
      ++liveCount;
      return object;
    }
    return TakeFromBlock();
  }
  // Puts an object's storage back at the head of the free list.
  void GiveBack(void* object) {
    *static_cast<void**>(object) = freeHead;
    freeHead = object;
    --liveCount;
  }
  // Frees the blocks that hold no live object, keeping the others in order and the
  // free list's remaining order.
  void Trim() override;
  // The last step of Trim: frees every block whose free count (freeCounts[i] for block
  // i, of the first blockCount blocks) is a whole block and closes the gaps in the block
  // list, the current block's index following its block. The free list must hold none of
  // the freed objects.
  void ReleaseFreeBlocks(const u32* freeCounts, u32 blockCount);

  u32 ObjectSize() const { return m_ObjectSize; }

  SmallPtrArray<unsigned char> blocks;
  unsigned char* currentBlock = nullptr;  // null when no block has room
  u16 currentBlockIndex = 0;
  u16 nextSlot = 0;  // objects carved from the current block so far
  u16 objectsPerBlock;
  u16 alignment;
  u32 liveCount = 0;
  void* freeHead = nullptr;  // a free object's first word holds the next free object

 private:
  // Carves the next object from the current block, allocating a block when there is none.
  void* TakeFromBlock();
  u32 BlockBytes() const { return m_ObjectSize * objectsPerBlock; }
  s32 BlockOf(const void* object, s32 hint) const;

  u32 m_ObjectSize;
};

// The sixteen pools of the library and their locks, published in g_BlockPools and
// g_BlockPoolLocks, and the chain of body factories.
class BlockPoolSet final : public Service {
 public:
  static constexpr u32 kPools = 16;
  struct PoolSpec {
    u32 objectSize;
    u16 objectsPerBlock;
    u16 lock;  // the lock that guards the pool
  };
  // Pools, in order: 0 body groups, 1 islands, 2 position moves, 3 position-and-orientation
  // moves, 4 temporary constraints, 5 contact pairs, 6 contact manifolds, 7 pair snapshots,
  // 8 body states, 9 static bodies, 10 rigid bodies, 11 a rigid body's per-axis record,
  // 12 its sleep thresholds, 13 spheres, 14 boxes, 15 capsules.
  static const PoolSpec kSpecs[kPools];

  // Builds the pools and locks and publishes them; Ready() is false when an allocation
  // failed.
  BlockPoolSet();
  // Clears the globals, deletes the locks and destroys the pools (the last first).
  ~BlockPoolSet() override;
  bool Ready() const { return m_Ready; }

  // Puts the factory at the head of the chain.
  void PushBodyFactory(BodyFactory* factory);
  // A new body of the kind from the head factory, else from the next one; null when
  // neither makes the kind.
  Body* CreateBody(u16 kind);

  BlockPool* pools[kPools] = {};
  Keel::CriticalSection locks[kPools];
  BodyFactory* factories = nullptr;

 private:
  bool m_Ready = true;
};

// Pool k and the lock that guards it (null outside the running state).
extern BlockPool* g_BlockPools[BlockPoolSet::kPools];
extern Keel::CriticalSection* g_BlockPoolLocks[BlockPoolSet::kPools];

// Storage for one object of pool k, taken under the pool's lock; null when the pool
// could not grow.
void* TakePooled(u32 pool);
// Gives the storage back to pool k under its lock (nothing for null).
void GiveBackPooled(u32 pool, void* storage);

}  // namespace Motion
