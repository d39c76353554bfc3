// The UI player's heap: every player object, string and table is allocated and freed
// here. Requests of 1 to 160 bytes made for an owner go to the owner's fixed-size pool
// of their size class; everything else goes to the allocation hook the host installed.
// A free finds its pool from the address alone: the chunk registry's bit of the block's
// chunk, then the owner word at the start of the block's 4096-byte page. The rest of the
// player allocates only through the entry points MemAlloc and MemFree declared below.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "wisp/runtime/criticalsection.h"

namespace Wisp {

class FixedPool;
class HandlePoolSet;

// The owner of player allocations: a player handle. Its pool set serves the small
// requests made on its behalf; a handle without one sends them to the hook.
struct HeapOwner {
  HandlePoolSet* pools = nullptr;
};

// Host memory hooks. The tags are the caller's two debugging words, {tag1, tag2}.
using AllocateHook = void* (*)(u32 size, u32 alignment, HeapOwner* owner, const u32* tags);
using FreeHook = void (*)(void* block);
// Host chunk hooks: one chunk of the chunk size, aligned to that size, or null; and its return.
using PageAllocateHook = void* (*)(HeapOwner* context);
using PageFreeHook = void (*)(void* chunk, HeapOwner* context);

// What the host installed (Wisp::System's setters write it; all null at process start).
struct HostHooks {
  AllocateHook allocate = nullptr;
  FreeHook free = nullptr;
  u32 chunkSize = 0;
  PageAllocateHook pageAllocate = nullptr;
  PageFreeHook pageFree = nullptr;

  bool PagesComplete() const { return chunkSize && pageAllocate && pageFree; }
};
extern HostHooks g_HostHooks;

// Size classes of small owned requests: 1-8 bytes class 0, then one class per 16 bytes.
constexpr u32 kSmallObjectLimit = 160;
constexpr u32 kSmallObjectClassCount = 11;
constexpr u32 SmallObjectClass(u32 size) { return size <= 8 ? 0 : ((size - 1) >> 4) + 1; }

// One bit per chunk-sized slot of the 32-bit reference space: set while the chunk
// belongs to a pool set. The bitmap is made on first use and its bits change under the
// section; the heap's free path reads them without it.
class ChunkRegistry {
 public:
  void Init();
  // Frees the bitmap and destroys the section.
  void Destroy();
  // Sets or clears the bit of a chunk (the chunk size's slot of its reference). Setting
  // makes the bitmap first; false when it cannot be made or the chunk is outside the arena.
  bool Mark(const void* chunk);
  void Unmark(const void* chunk);
  // Reads the bit of the slot holding the address, without the section.
  bool Contains(const void* address) const;
  bool HasBitmap() const { return m_Bitmap.load(std::memory_order_acquire) != nullptr; }

 private:
  CriticalSection m_Section;
  std::atomic<std::atomic<u32>*> m_Bitmap{nullptr};
  u32 m_ChunkSize = 0;  // the chunk size the bitmap was made for
};

// The system record's chunk registry, published while the system runs (null otherwise).
extern std::atomic<ChunkRegistry*> g_ChunkRegistry;

namespace Heap {

// A block of the size, or null. Size 0 gives null without a hook call. With an owner and
// at most 160 bytes, the owner's class pool answers when it exists (its null included);
// otherwise the allocation hook does.
void* Allocate(u32 size, u32 alignment, HeapOwner* owner, u32 tag1, u32 tag2);
// Gives a block back to its pool, or to the free hook when no pool claims it. Null is ignored.
void Free(void* block);
// The address when it is a pool block whose pool's block size (the rounded size) is at
// least the minimum, else null.
void* CheckPoolBlock(void* address, u32 minimum);

}  // namespace Heap

// The allocation entry points of the player and its host side. A block comes from the
// pool when one is given (the context is then not read); otherwise from the heap with
// 8-byte alignment for the owner held in *context (none for a null slot reference):
// 1-160 bytes from the owner's size-class pool, the rest through the host's hook. Size 0
// gives null. The two tags reach the pool or the hook unchanged.
void* MemAlloc(HeapOwner* const* context, FixedPool* pool, u32 size, u32 tag1, u32 tag2);
// Back to the block's pool page, or to the host free hook; null is ignored.
void MemFree(void* block);
// The block itself when it is a pool block whose pool's block size is at least size (a
// growing buffer may then use it in place), else null.
void* MemFitsBlock(void* block, u32 size);

}  // namespace Wisp
