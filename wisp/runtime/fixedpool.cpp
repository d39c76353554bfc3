/*
 * Hands out equal-sized blocks from pages that a pool set cuts from larger host chunks. An
 * allocation uses the pool's first partial page or asks the set for a free one, which may fetch a
 * new chunk. Frees go the other way, until a chunk with no used page is unregistered and given
 * back to the host. Lists are linked through 32-bit references in the page headers, with 0 as the
 * end. No lock is taken here, so calls on a set and its pools must not overlap.
 */
#include "wisp/runtime/fixedpool.h"

#include <new>

namespace Wisp {

namespace {

// Holds only for a power-of-two alignment: 20 at 16 gives 35 & ~15 = 32.
u32 RoundUp(u32 value, u32 alignment) { return (value + alignment - 1) & ~(alignment - 1); }

PageHeader* PageAt(u32 ref) { return static_cast<PageHeader*>(Keel::FromRef32(ref)); }
// Pages and blocks lie in chunks the registry accepted, so inside the arena: their
// reference is their low 32 bits.
u32 RefOf(const void* pointer) { return static_cast<u32>(reinterpret_cast<Keel::uptr>(pointer)); }

void PushHead(PageList& list, PageHeader* page) {
  page->prev = 0;
  page->next = RefOf(list.head);
  if (list.head)
    list.head->prev = RefOf(page);
  else
    list.tail = page;
  list.head = page;
}

void PushTail(PageList& list, PageHeader* page) {
  page->next = 0;
  page->prev = RefOf(list.tail);
  if (list.tail)
    list.tail->next = RefOf(page);
  else
    list.head = page;
  list.tail = page;
}

// The page must be on this very list: where it has no neighbour, the list's own head or tail is
// changed instead.
void Unlink(PageList& list, PageHeader* page) {
  PageHeader* prev = PageAt(page->prev);
  PageHeader* next = PageAt(page->next);
  if (prev)
    prev->next = page->next;
  else
    list.head = next;
  if (next)
    next->prev = page->prev;
  else
    list.tail = prev;
  page->next = page->prev = 0;
}

}  // namespace

// ---- FixedPool ----

FixedPool::FixedPool(HandlePoolSet* set, const char* name, u32 size, u32 alignment)
    : m_Set(set),
      m_BlockSize(RoundUp(size, alignment)),
      m_HeaderSize(RoundUp(sizeof(PageHeader), alignment)),
      m_BlocksPerPage(m_BlockSize ? (kPoolPageSize - m_HeaderSize) / m_BlockSize : 0),
      m_Name(name),
      m_NominalSize(size) {}

void* FixedPool::Allocate(u32 size, u32 tag1, u32 tag2) {
  (void)tag1;
  (void)tag2;
  if (size > m_BlockSize || m_BlocksPerPage == 0) return nullptr;
  // A page is taken only when no partial page is left, so at most one page has blocks not yet
  // carved, and the single m_Carve pointer is enough.
  if (!m_Partial.head) {
    PageHeader* page = m_Set->TakePage(this, m_BlocksPerPage);
    if (!page) return nullptr;
    PushHead(m_Partial, page);
    m_Carve = reinterpret_cast<u8*>(page) + m_HeaderSize;
  }
  PageHeader* page = m_Partial.head;
  void* block;
  // Freed blocks go first; the first four bytes of each hold the reference of the next. An empty
  // list with freeCount above 0 means that blocks remain to be carved.
  if (page->freeList) {
    block = Keel::FromRef32(page->freeList);
    page->freeList = *static_cast<u32*>(block);
  } else {
    block = m_Carve;
    m_Carve += m_BlockSize;
  }
  if (--page->freeCount == 0) {
    Unlink(m_Partial, page);
    PushHead(m_Full, page);
  }
  return block;
}

void FixedPool::Free(void* block) {
  if (!block) return;
  PageHeader* page = PageOf(block);
  *static_cast<u32*>(block) = page->freeList;
  page->freeList = RefOf(block);
  // A count of 0 means the page is on the full list. It joins the tail of the partial list because
  // the head may be the page m_Carve points into.
  if (page->freeCount == 0) {
    Unlink(m_Full, page);
    PushTail(m_Partial, page);
  }
  // With one block per page both branches run: the page passes through the partial list and goes
  // straight back to the set.
  if (++page->freeCount == m_BlocksPerPage) {
    Unlink(m_Partial, page);
    m_Set->ReturnPage(page);
  }
}

// ---- HandlePoolSet ----

HandlePoolSet::HandlePoolSet(HeapOwner* context) : m_Context(context) {
  const bool complete = g_HostHooks.PagesComplete();
  if (complete) {
    m_ChunkSize = g_HostHooks.chunkSize;
    m_PagesPerChunk = m_ChunkSize / kPoolPageSize;
  }
  if (!m_Pools.Reserve(kSmallObjectClassCount)) return;
  for (u32 entry = 0; entry < kSmallObjectClassCount; ++entry) {
    FixedPool* pool = nullptr;
    // When no pool can be made, a null is still appended, so that an index keeps matching its
    // block size: entry 0 has 8 bytes, entry 3 has 48.
    if (complete) {
      void* memory = MemAlloc(nullptr, nullptr, sizeof(FixedPool), 0, 0);
      if (memory)
        pool = new (memory) FixedPool(this, kSmallObjectName, entry == 0 ? 8 : 16 * entry, entry == 0 ? 8 : 16);
    }
    m_Pools.Append(pool);
  }
}

HandlePoolSet::~HandlePoolSet() {
  for (u32 i = 0; i < m_Pools.Count(); ++i) {
    if (!m_Pools[i]) continue;
    m_Pools[i]->~FixedPool();
    MemFree(m_Pools[i]);
  }
}

FixedPool* HandlePoolSet::CreatePool(const char* name, u32 size, u32 alignment) {
  if (!g_HostHooks.PagesComplete() || !m_PagesPerChunk) return nullptr;
  // A pool that could never hand out a block (no power-of-two alignment, or a block too
  // large for one page beside its header) is refused rather than made empty.
  if (!alignment || (alignment & (alignment - 1)) || !size || alignment > kPoolPageSize) return nullptr;
  // Computed in 64 bits because a huge size would wrap in 32: 0xFFFFFFF8 at alignment 16 would
  // round to 0 and pass the page test.
  const u64 block = (u64(size) + alignment - 1) & ~u64(alignment - 1);
  const u64 header = (u64(sizeof(PageHeader)) + alignment - 1) & ~u64(alignment - 1);
  if (header + block > kPoolPageSize) return nullptr;
  // Names are compared as pointers, not by their characters. A match is returned whatever size and
  // alignment were asked for.
  for (u32 i = kSmallObjectClassCount; i < m_Pools.Count(); ++i)
    if (m_Pools[i] && m_Pools[i]->Name() == name) return m_Pools[i];
  void* memory = MemAlloc(nullptr, nullptr, sizeof(FixedPool), 0, 0);
  if (!memory) return nullptr;
  FixedPool* pool = new (memory) FixedPool(this, name, size, alignment);
  if (!m_Pools.Append(pool)) {
    pool->~FixedPool();
    MemFree(pool);
    return nullptr;
  }
  return pool;
}

u32 HandlePoolSet::FreePageCount() const {
  u32 count = 0;
  for (PageHeader* page = m_FreePages.head; page; page = PageAt(page->next)) ++count;
  return count;
}

// The mask finds the first page only if chunks are aligned to their size and that size is a power
// of two.
PageHeader* HandlePoolSet::ChunkHead(PageHeader* page) const {
  return reinterpret_cast<PageHeader*>(reinterpret_cast<Keel::uptr>(page) & ~Keel::uptr(m_ChunkSize - 1));
}

bool HandlePoolSet::Grow() {
  ChunkRegistry* registry = g_ChunkRegistry.load(std::memory_order_acquire);
  if (!registry || !g_HostHooks.pageAllocate) return false;
  u8* chunk = static_cast<u8*>(g_HostHooks.pageAllocate(m_Context));
  if (!chunk) return false;
  if (!registry->Mark(chunk)) {
    // A chunk the registry cannot record would send its blocks to the free hook.
    g_HostHooks.pageFree(chunk, m_Context);
    return false;
  }
  for (u32 i = 0; i < m_PagesPerChunk; ++i) {
    auto* page = reinterpret_cast<PageHeader*>(chunk + i * kPoolPageSize);
    page->owner = nullptr;
    page->freeList = page->freeCount = page->chunkCounter = 0;
    page->next = page->prev = 0;
    PushTail(m_FreePages, page);
  }
  // Set after the loop, which zeroes the field in every page. Only the first page's counter is
  // used; it holds the number of free pages in the chunk.
  reinterpret_cast<PageHeader*>(chunk)->chunkCounter = m_PagesPerChunk;
  return true;
}

PageHeader* HandlePoolSet::TakePage(FixedPool* pool, u32 blocksPerPage) {
  if (!m_FreePages.head && !Grow()) return nullptr;
  PageHeader* page = m_FreePages.head;
  Unlink(m_FreePages, page);
  page->owner = pool;
  page->freeCount = blocksPerPage;
  page->freeList = 0;
  // The counter may lie in the very page being taken, so the pool must leave that header field
  // alone.
  --ChunkHead(page)->chunkCounter;
  return page;
}

void HandlePoolSet::ReturnPage(PageHeader* page) {
  page->owner = nullptr;
  page->freeList = 0;
  PushTail(m_FreePages, page);
  PageHeader* head = ChunkHead(page);
  // The chunk goes back only when its last used page returns: with 4 pages, the counter must climb
  // to 4. All of them are then on the free list and can be unlinked.
  if (++head->chunkCounter != m_PagesPerChunk) return;
  u8* chunk = reinterpret_cast<u8*>(head);
  for (u32 i = 0; i < m_PagesPerChunk; ++i)
    Unlink(m_FreePages, reinterpret_cast<PageHeader*>(chunk + i * kPoolPageSize));
  // Unmarked before the memory is given up, so the registry does not list a chunk the host already
  // has back.
  if (ChunkRegistry* registry = g_ChunkRegistry.load(std::memory_order_acquire)) registry->Unmark(chunk);
  g_HostHooks.pageFree(chunk, m_Context);
}

}  // namespace Wisp
