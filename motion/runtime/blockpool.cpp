/*
 * Supplies fixed-size object storage from large blocks and hands wholly unused blocks back to the
 * allocator. A take pops the free list first and carves a new slot from the current block only
 * when that list is empty; giving back only pushes onto the list, so memory shrinks in Trim alone
 * until the pool ends. BlockPoolSet owns the pools and locks and publishes both through globals,
 * which TakePooled and GiveBackPooled use without a null check, so a set must exist around those
 * calls. Trim takes no lock itself.
 */
#include "motion/runtime/blockpool.h"

#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tempbuffer.h"

namespace Motion {

BlockPool* g_BlockPools[BlockPoolSet::kPools] = {};
Keel::CriticalSection* g_BlockPoolLocks[BlockPoolSet::kPools] = {};

BlockPool::BlockPool(u32 objectSize, u16 perBlock, u32 initialBlocks, u16 align)
    : objectsPerBlock(perBlock), alignment(align), m_ObjectSize(objectSize) {
  const u32 listCapacity = 2 * initialBlocks > 8 ? 2 * initialBlocks : 8;
  blocks.SetCapacity(listCapacity);
}

BlockPool::~BlockPool() {
  for (u32 i = blocks.count; i-- > 0;) LibraryFree(blocks[i]);
  blocks.Free();
}

void* BlockPool::TakeFromBlock() {
  if (!currentBlock) {
    // The list gets its room before the block is allocated, so a failure at either step leaves no
    // unlisted block behind.
    if (blocks.count == blocks.capacity && !blocks.Grow()) return nullptr;
    auto* block = static_cast<unsigned char*>(LibraryAlloc(BlockBytes(), alignment));
    if (!block) return nullptr;
    blocks.Append(block);
    currentBlock = block;
    currentBlockIndex = static_cast<u16>(blocks.count - 1);
  }
  void* object = currentBlock + static_cast<u32>(nextSlot) * m_ObjectSize;
  // Handing out the last slot drops the current block at once, so a non-null currentBlock has
  // room. With 8 objects per block, the eighth carve brings nextSlot to 8 and resets it; the block
  // stays listed, and the next carve allocates another.
  if (++nextSlot == objectsPerBlock) {
    currentBlock = nullptr;
    nextSlot = 0;
    currentBlockIndex = 0;
  }
  ++liveCount;
  return object;
}

s32 BlockPool::BlockOf(const void* object, s32 hint) const {
  const auto* address = static_cast<const unsigned char*>(object);
  auto holds = [&](u32 i) { return address >= blocks[i] && address < blocks[i] + BlockBytes(); };
  // The hint must be -1 or an index found earlier in the same list, because it is not checked
  // against the count.
  if (hint >= 0 && holds(static_cast<u32>(hint))) return hint;
  for (u32 i = 0; i < blocks.count; ++i)
    if (holds(i)) return static_cast<s32>(i);
  return -1;
}

void BlockPool::Trim() {
  if (liveCount == 0) {
    for (u32 i = blocks.count; i-- > 0;) LibraryFree(blocks[i]);
    blocks.count = 0;
    currentBlock = nullptr;
    currentBlockIndex = 0;
    nextSlot = 0;
    freeHead = nullptr;
    return;
  }
  TempBuffer buffer(blocks.count * static_cast<u32>(sizeof(u32)));
  auto* freeCounts = static_cast<u32*>(buffer.Payload());
  if (!freeCounts) return;
  for (u32 i = 0; i < blocks.count; ++i) freeCounts[i] = 0;
  s32 block = -1;
  for (void* object = freeHead; object; object = *static_cast<void**>(object)) {
    block = BlockOf(object, block);
    if (block >= 0) ++freeCounts[block];
  }
  bool anyFree = false;
  // Slots not yet carved are missing from the free list, so the current block is wholly free when
  // its free count equals nextSlot. With 32 per block, 5 carved and all 5 free, the count is
  // raised from 5 to 32 so that the later steps treat it like any other free block.
  const bool currentFree = currentBlock && freeCounts[currentBlockIndex] == nextSlot;
  if (currentFree) {
    freeCounts[currentBlockIndex] = objectsPerBlock;
    anyFree = true;
  } else {
    for (u32 i = 0; i < blocks.count; ++i)
      if (freeCounts[i] == objectsPerBlock) anyFree = true;
  }
  if (!anyFree) return;
  // Unlink the objects of entirely free blocks, keeping the others in their order.
  void** link = &freeHead;
  block = -1;
  // The links are stored inside the free objects themselves, so this pass must finish before any
  // block is released.
  while (void* object = *link) {
    block = BlockOf(object, block);
    if (block >= 0 && freeCounts[block] == objectsPerBlock)
      *link = *static_cast<void**>(object);
    else
      link = static_cast<void**>(object);
  }
  // The current block is forgotten before it is freed; otherwise the next carve would use released
  // memory.
  if (currentFree) {
    currentBlock = nullptr;
    currentBlockIndex = 0;
    nextSlot = 0;
  }
  ReleaseFreeBlocks(freeCounts, blocks.count);
}

void BlockPool::ReleaseFreeBlocks(const u32* freeCounts, u32 blockCount) {
  if (blockCount > blocks.count) blockCount = blocks.count;
  u32 kept = 0;
  for (u32 i = 0; i < blocks.count; ++i) {
    if (i < blockCount && freeCounts[i] == objectsPerBlock) {
      LibraryFree(blocks[i]);
      continue;
    }
    // If block 1 of four is freed while block 3 is current, the current index becomes 2.
    if (currentBlock && i == currentBlockIndex) currentBlockIndex = static_cast<u16>(kept);
    blocks[kept++] = blocks[i];
  }
  blocks.count = static_cast<u16>(kept);
}

// Object sizes are those of the classes the pools hold, rounded up to 16; the classes
// check that they fit.
const BlockPoolSet::PoolSpec BlockPoolSet::kSpecs[kPools] = {
    {kBlockPoolObjectSizes[0], 32, 0},   {kBlockPoolObjectSizes[1], 16, 1},  {kBlockPoolObjectSizes[2], 64, 4},
    {kBlockPoolObjectSizes[3], 64, 5},   {kBlockPoolObjectSizes[4], 8, 15},  {kBlockPoolObjectSizes[5], 32, 9},
    {kBlockPoolObjectSizes[6], 8, 14},   {kBlockPoolObjectSizes[7], 64, 10}, {kBlockPoolObjectSizes[8], 64, 3},
    {kBlockPoolObjectSizes[9], 8, 2},    {kBlockPoolObjectSizes[10], 8, 6},  {kBlockPoolObjectSizes[11], 64, 7},
    {kBlockPoolObjectSizes[12], 64, 8},  {kBlockPoolObjectSizes[13], 8, 11}, {kBlockPoolObjectSizes[14], 8, 12},
    {kBlockPoolObjectSizes[15], 8, 13},
};

BlockPoolSet::BlockPoolSet() {
  for (u32 k = 0; k < kPools; ++k) {
    pools[k] = new BlockPool(kSpecs[k].objectSize, kSpecs[k].objectsPerBlock, 0, 16);
    if (!pools[k] || !pools[k]->Ready()) m_Ready = false;
    locks[k].Init();
  }
  for (u32 k = 0; k < kPools; ++k) {
    g_BlockPools[k] = pools[k];
    g_BlockPoolLocks[k] = &locks[k];
  }
}

BlockPoolSet::~BlockPoolSet() {
  // The globals are cleared before the locks and pools they point to are destroyed.
  for (u32 k = 0; k < kPools; ++k) {
    g_BlockPools[k] = nullptr;
    g_BlockPoolLocks[k] = nullptr;
  }
  for (u32 k = kPools; k-- > 0;) locks[k].Destroy();
  for (u32 k = kPools; k-- > 0;) delete pools[k];
}

// Lock and pool numbers differ, so the lock comes from kSpecs: pool 9, for example, is guarded by
// lock 2.
void* TakePooled(u32 pool) {
  Keel::CriticalSection* lock = g_BlockPoolLocks[BlockPoolSet::kSpecs[pool].lock];
  lock->Enter();
  void* storage = g_BlockPools[pool]->Take();
  lock->Leave();
  return storage;
}

// The object must already be destroyed, since giving back overwrites its first word with the
// free-list link.
void GiveBackPooled(u32 pool, void* storage) {
  if (!storage) return;
  Keel::CriticalSection* lock = g_BlockPoolLocks[BlockPoolSet::kSpecs[pool].lock];
  lock->Enter();
  g_BlockPools[pool]->GiveBack(storage);
  lock->Leave();
}

void BlockPoolSet::PushBodyFactory(BodyFactory* factory) {
  factory->next = factories;
  factories = factory;
}

// At most two factories are asked. A null from the head also covers failed storage, so the next
// one is tried then too.
Body* BlockPoolSet::CreateBody(u16 kind) {
  if (!factories) return nullptr;
  if (Body* body = factories->Create(kind)) return body;
  return factories->next ? factories->next->Create(kind) : nullptr;
}

}  // namespace Motion
