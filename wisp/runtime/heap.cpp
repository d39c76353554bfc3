/*
 * Sends player allocations to an owner's fixed-size pools or to the host's hooks, and gives blocks
 * back to where they came from. Allocate chooses by size and owner; Free has just the address, so
 * PoolOf first asks the published registry whether the block's chunk is marked and then reads the
 * owner from the block's page. The registry is a bitmap that the first Mark creates; Mark and
 * Unmark change it under the section, while Contains relies on atomic loads.
 */
#include "wisp/runtime/heap.h"

#include <new>

#include "keel/memory/arena.h"
#include "wisp/runtime/fixedpool.h"

namespace Wisp {

HostHooks g_HostHooks;
std::atomic<ChunkRegistry*> g_ChunkRegistry{nullptr};

namespace {

// The slot of an address: its 32-bit reference divided by the chunk size. Addresses
// outside the arena have none.
bool SlotOf(const void* address, u32 chunkSize, u32& slot) {
  if (!chunkSize || !Keel::Arena::Contains(address)) return false;
  // With 65536-byte chunks, reference 0x00030010 falls in slot 3.
  slot = static_cast<u32>(reinterpret_cast<Keel::uptr>(address)) / chunkSize;
  return true;
}

// The division is done in 64 bits because 1 << 32 does not fit a u32. Chunks of 65536 bytes give
// 65536 slots, so 2048 words.
u32 BitmapWords(u32 chunkSize) { return static_cast<u32>((u64(1) << 32) / chunkSize / 32); }

}  // namespace

void ChunkRegistry::Init() {
  m_Section.Init();
  m_Bitmap.store(nullptr, std::memory_order_release);
  m_ChunkSize = 0;
}

void ChunkRegistry::Destroy() {
  // Null is published before the memory goes. MemFree itself looks the block up, and through this
  // registry it then finds no bitmap and passes the block to the host's free hook.
  std::atomic<u32>* bitmap = m_Bitmap.exchange(nullptr, std::memory_order_acq_rel);
  if (bitmap) MemFree(bitmap);
  m_Section.Destroy();
}

bool ChunkRegistry::Mark(const void* chunk) {
  SectionLock lock(m_Section);
  std::atomic<u32>* bitmap = m_Bitmap.load(std::memory_order_acquire);
  if (!bitmap) {
    const u32 chunkSize = g_HostHooks.chunkSize;
    if (!chunkSize) return false;
    const u32 words = BitmapWords(chunkSize);
    // Without an owner the request goes to the host's hook, so making the bitmap does not depend
    // on a pool.
    void* memory = MemAlloc(nullptr, nullptr, words * 4, 0, 0);
    if (!memory) return false;
    bitmap = static_cast<std::atomic<u32>*>(memory);
    for (u32 i = 0; i < words; ++i) new (&bitmap[i]) std::atomic<u32>(0);
    m_ChunkSize = chunkSize;
    // The release store comes after the words are zeroed and m_ChunkSize is set, so a lookup that
    // loads this pointer sees both.
    m_Bitmap.store(bitmap, std::memory_order_release);
  }
  u32 slot;
  if (!SlotOf(chunk, m_ChunkSize, slot)) return false;
  // Slot 37 is bit 5 of word 1.
  bitmap[slot >> 5].fetch_or(1u << (slot & 31), std::memory_order_release);
  return true;
}

void ChunkRegistry::Unmark(const void* chunk) {
  SectionLock lock(m_Section);
  std::atomic<u32>* bitmap = m_Bitmap.load(std::memory_order_acquire);
  u32 slot;
  if (bitmap && SlotOf(chunk, m_ChunkSize, slot))
    bitmap[slot >> 5].fetch_and(~(1u << (slot & 31)), std::memory_order_release);
}

bool ChunkRegistry::Contains(const void* address) const {
  const std::atomic<u32>* bitmap = m_Bitmap.load(std::memory_order_acquire);
  u32 slot;
  if (!bitmap || !SlotOf(address, m_ChunkSize, slot)) return false;
  return (bitmap[slot >> 5].load(std::memory_order_acquire) >> (slot & 31)) & 1;
}

namespace Heap {

namespace {

// The pool owning a block, or null when no pool set claims its chunk.
FixedPool* PoolOf(const void* block) {
  const ChunkRegistry* registry = g_ChunkRegistry.load(std::memory_order_acquire);
  // The bit must be tested before the page is read: a block from the host's hook has no owner word
  // to find there.
  if (!registry || !registry->Contains(block)) return nullptr;
  return PageOf(block)->owner.Get();
}

}  // namespace

void* Allocate(u32 size, u32 alignment, HeapOwner* owner, u32 tag1, u32 tag2) {
  if (size == 0) return nullptr;
  if (owner && owner->pools && size <= kSmallObjectLimit) {
    // 24 bytes give class 2 and 160 bytes give class 10, the last. A set without a pool for the
    // class falls through to the hook.
    if (FixedPool* pool = owner->pools->Pool(SmallObjectClass(size))) return pool->Allocate(size, tag1, tag2);
  }
  if (!g_HostHooks.allocate) return nullptr;
  const u32 tags[2] = {tag1, tag2};
  return g_HostHooks.allocate(size, alignment, owner, tags);
}

void Free(void* block) {
  if (!block) return;
  if (FixedPool* pool = PoolOf(block)) {
    pool->Free(block);
    return;
  }
  if (g_HostHooks.free) g_HostHooks.free(block);
}

void* CheckPoolBlock(void* address, u32 minimum) {
  if (!address) return nullptr;
  const FixedPool* pool = PoolOf(address);
  return pool && pool->BlockSize() >= minimum ? address : nullptr;
}

}  // namespace Heap

}  // namespace Wisp
