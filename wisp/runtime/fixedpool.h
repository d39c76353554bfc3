// Pools of equal-sized blocks over 4096-byte pages, which a player handle's pool set
// carves out of host chunks (the chunk size of the page hooks, aligned to that size).
// Each page starts with a 24-byte header whose first word names the owning pool, so a
// block's pool is found from its address. Pages and chunks go back as soon as they are
// wholly free. A pool set belongs to one handle and is used under that handle's lock.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/memory/ref32.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

class FixedPool;

// The header at the start of every pool page; links and blocks are 32-bit references.
struct PageHeader {
  Keel::Ref32<FixedPool> owner;  // null while the page is on the pool set's free list
  u32 freeList;                  // first freed block; each freed block holds the next
  u32 freeCount;                 // blocks not in use, freed or never handed out
  u32 chunkCounter;              // first page of a chunk only: the chunk's pages no pool uses
  u32 next;
  u32 prev;
};
static_assert(sizeof(PageHeader) == 24, "the page header is six 32-bit words");

struct PageList {
  PageHeader* head = nullptr;
  PageHeader* tail = nullptr;
};

constexpr u32 kPoolPageSize = 4096;
inline PageHeader* PageOf(const void* block) {
  return reinterpret_cast<PageHeader*>(reinterpret_cast<Keel::uptr>(block) & ~Keel::uptr(kPoolPageSize - 1));
}

class HandlePoolSet;

class FixedPool {
 public:
  // Block size: size rounded up to the alignment (a power of two); header: 24 rounded up likewise.
  FixedPool(HandlePoolSet* set, const char* name, u32 size, u32 alignment);

  // A block for a request of at most the block size, or null when no page can be had.
  // The tags are the caller's debugging words.
  void* Allocate(u32 size, u32 tag1, u32 tag2);
  // Null is ignored; the block must be one of this pool's.
  void Free(void* block);

  u32 BlockSize() const { return m_BlockSize; }
  u32 HeaderSize() const { return m_HeaderSize; }
  u32 BlocksPerPage() const { return m_BlocksPerPage; }
  u32 NominalSize() const { return m_NominalSize; }
  const char* Name() const { return m_Name; }
  const PageList& PartialPages() const { return m_Partial; }
  const PageList& FullPages() const { return m_Full; }

 private:
  HandlePoolSet* m_Set;
  u32 m_BlockSize;
  u32 m_HeaderSize;
  u32 m_BlocksPerPage;
  u8* m_Carve = nullptr;  // next never-used block of the page last taken from the set
  PageList m_Partial;
  PageList m_Full;
  const char* m_Name;
  u32 m_NominalSize;
};

class HandlePoolSet {
 public:
  static constexpr const char* kSmallObjectName = "SmallObject";

  // With complete page hooks, makes the 11 size-class pools (entry 0: 8 bytes aligned 8;
  // entry k: 16k bytes aligned 16); otherwise 11 empty entries, so every request of the
  // heap reaches the allocation hook.
  explicit HandlePoolSet(HeapOwner* context);
  // Frees the pool records and the pool list; pages still holding blocks are not given back.
  ~HandlePoolSet();
  HandlePoolSet(const HandlePoolSet&) = delete;
  HandlePoolSet& operator=(const HandlePoolSet&) = delete;

  // The named pool (entries 11 on, the name compared by address, size and alignment not),
  // else a new one; null when the page hooks are incomplete, the alignment is not a power
  // of two, the size is 0, a page would hold no block, or no record can be had.
  FixedPool* CreatePool(const char* name, u32 size, u32 alignment);
  // Entry k of the pool list (the size classes are entries 0 to 10), or null.
  FixedPool* Pool(u32 entry) const { return entry < m_Pools.Count() ? m_Pools[entry] : nullptr; }
  u32 PoolCount() const { return m_Pools.Count(); }
  HeapOwner* Context() const { return m_Context; }
  u32 PagesPerChunk() const { return m_PagesPerChunk; }
  u32 FreePageCount() const;

  // A page for the pool (owner, free count and free list set), growing by one host chunk
  // when no page is free; null when the hook or the chunk registry fails.
  PageHeader* TakePage(FixedPool* pool, u32 blocksPerPage);
  // Puts a page back; gives its chunk to the host once all the chunk's pages are back.
  void ReturnPage(PageHeader* page);

 private:
  bool Grow();
  PageHeader* ChunkHead(PageHeader* page) const;

  HeapOwner* m_Context;
  u32 m_PagesPerChunk = 0;
  u32 m_ChunkSize = 0;
  PageList m_FreePages;
  Array<FixedPool*> m_Pools;
};

}  // namespace Wisp
