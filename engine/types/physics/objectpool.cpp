/*
 * Hands out fixed-size slots from blocks, each a single allocation with a header followed by its
 * slots. Free slots are chained by index through their own first word, which therefore belongs to
 * the object again once the slot is taken. Allocate pops the head of a block's chain, Release
 * finds the block by address and inserts in index order, and ReleaseAll depends on that order to
 * tell live slots from free ones in one pass.
 */
#include "engine/types/physics/objectpool.h"

#include <cstring>

#include "engine/base/memory/globalservices.h"

namespace physics {

namespace {

// The block list grows by a quarter, at least this many entries.
constexpr u32 kPoolListGrowth = 8;
// The end of a free list.
constexpr s32 kPoolEnd = -1;

// The header rounded up to the objects' alignment.
u32 PoolHeaderBytes(u32 header, u32 alignment) { return (header + alignment - 1) / alignment * alignment; }

}  // namespace

ObjectPool::ObjectPool(u32 objectSize, u32 alignment, u32 perBlock)
    : m_PerBlock(perBlock ? perBlock : kObjectsPerBlock),
      // A free slot holds its link in its first word.
      m_ObjectSize(objectSize < sizeof(s32) ? static_cast<u32>(sizeof(s32)) : objectSize),
      m_Alignment(alignment < alignof(Block) ? static_cast<u32>(alignof(Block)) : alignment) {
  // A whole multiple of the alignment keeps each slot aligned once the first one is: size 20 with
  // alignment 16 becomes 32.
  m_ObjectSize = (m_ObjectSize + m_Alignment - 1) / m_Alignment * m_Alignment;
}

ObjectPool::~ObjectPool() {
  while (m_Blocks.Count()) FreeBlock(0);
  m_Blocks.Free();
}

s32& ObjectPool::Link(Block& block, s32 index) const {
  return *reinterpret_cast<s32*>(block.objects + static_cast<u32>(index) * m_ObjectSize);
}

ObjectPool::Block* ObjectPool::NewBlock() {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (!allocator) return nullptr;
  // Room in the list is secured before the block is allocated, so a block is never left without an
  // entry to free it through.
  if (m_Blocks.Count() == m_Blocks.Capacity()) {
    // A capacity of 40 grows by 10, while one of 16 grows by the minimum of 8.
    const u32 more = m_Blocks.Capacity() / 4 > kPoolListGrowth ? m_Blocks.Capacity() / 4 : kPoolListGrowth;
    if (!m_Blocks.Reserve(m_Blocks.Capacity() + more)) return nullptr;
  }
  const u32 header = PoolHeaderBytes(sizeof(Block), m_Alignment);
  void* memory = allocator->AllocateAlignedPlain(header + m_PerBlock * m_ObjectSize, m_Alignment);
  if (!memory) return nullptr;
  auto* block = static_cast<Block*>(memory);
  block->firstFree = 0;
  block->capacity = m_PerBlock;
  block->used = 0;
  block->objects = static_cast<u8*>(memory) + header;
  // Three slots get the links 1, 2 and -1, so a new block hands out its slots in ascending order.
  for (u32 i = 0; i < m_PerBlock; ++i) Link(*block, static_cast<s32>(i)) = i + 1 < m_PerBlock ? s32(i + 1) : kPoolEnd;
  m_Blocks.Append(block);
  return block;
}

void ObjectPool::FreeBlock(u32 index) {
  Block* block = m_Blocks[index];
  const u32 last = m_Blocks.Count() - 1;
  // The last block moves into the gap, so freeing a block can change the order in which Allocate
  // searches the others.
  m_Blocks[index] = m_Blocks[last];
  m_Blocks.RemoveN(last, 1);
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(block);
}

void* ObjectPool::Allocate() {
  Block* block = nullptr;
  for (u32 i = 0; i < m_Blocks.Count() && !block; ++i)
    if (m_Blocks[i]->firstFree != kPoolEnd) block = m_Blocks[i];
  if (!block) block = NewBlock();
  if (!block) return nullptr;
  const s32 slot = block->firstFree;
  block->firstFree = Link(*block, slot);
  ++block->used;
  return block->objects + static_cast<u32>(slot) * m_ObjectSize;
}

bool ObjectPool::Release(void* object) {
  const auto* at = static_cast<const u8*>(object);
  for (u32 b = 0; b < m_Blocks.Count(); ++b) {
    Block& block = *m_Blocks[b];
    // Skipped before the subtraction, as a negative difference would become a huge unsigned
    // offset.
    if (at < block.objects) continue;
    const u64 offset = static_cast<u64>(at - block.objects);
    const u64 index = offset / m_ObjectSize;
    // The remainder test refuses pointers into the middle of a slot: with 32-byte slots, offset 64
    // is slot 2 and offset 70 is refused.
    if (index >= block.capacity || offset % m_ObjectSize) continue;
    const s32 slot = static_cast<s32>(index);
    if (block.firstFree == kPoolEnd || slot < block.firstFree) {
      Link(block, slot) = block.firstFree;
      block.firstFree = slot;
    } else {
      // Releasing 5 into the chain 1, 4, 6 stops at 4, whose link 6 is not below 5; 5 then links
      // to 6 and 4 to 5.
      s32 previous = block.firstFree;
      while (Link(block, previous) != kPoolEnd && Link(block, previous) < slot) previous = Link(block, previous);
      Link(block, slot) = Link(block, previous);
      Link(block, previous) = slot;
    }
    // The block reference may dangle after this, so nothing may touch it before the return.
    if (--block.used == 0) FreeBlock(b);
    return true;
  }
  return false;
}

void ObjectPool::ReleaseAll(Destructor destroy) {
  while (m_Blocks.Count()) {
    Block& block = *m_Blocks[0];
    if (block.used && destroy) {
      // The chain ascends, so one cursor is enough: with 4 slots and 1 and 3 free, 0 and 2 are
      // destroyed. The callback must not call Release, which would alter the chain during the
      // walk.
      s32 nextFree = block.firstFree;
      for (u32 i = 0; i < block.capacity; ++i) {
        if (static_cast<s32>(i) == nextFree) {
          nextFree = Link(block, nextFree);
          continue;
        }
        destroy(block.objects + i * m_ObjectSize);
      }
    }
    FreeBlock(0);
  }
}

u32 ObjectPool::LiveCount() const {
  u32 live = 0;
  for (u32 b = 0; b < m_Blocks.Count(); ++b) live += m_Blocks[b]->used;
  return live;
}

void ObjectPool::FreeList(u32 block, Array<s32>& out) const {
  out.Clear();
  if (block >= m_Blocks.Count()) return;
  Block& b = *m_Blocks[block];
  for (s32 i = b.firstFree; i != kPoolEnd; i = Link(b, i)) out.Append(i);
}

}  // namespace physics
