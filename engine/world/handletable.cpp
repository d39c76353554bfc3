/*
 * Turns object pointers into 32-bit handles and back through a linked list of zero-filled pages.
 * Allocate and RegisterFixed fill an entry and pack its page, index and generation into the
 * handle. Find and Free go through Lookup, which unpacks the handle and compares generations, then
 * check the kind themselves. Free raises the generation, so the handle just used stops matching
 * while the entry waits on its page's free chain.
 */
#include "engine/world/handletable.h"

#include <cstring>

#include "engine/base/memory/allocator.h"

namespace {

u32 MakeHandle(u32 page, u32 index, u16 generation) {
  // Page 2, index 5, generation 3: 2 * 1024 + 5 is 0x805, so the handle is 0x30805.
  return (page * HandleTable::kPageEntries + index) | (static_cast<u32>(generation) << 16);
}

}  // namespace

HandleTable::HandleTable() { std::memset(static_cast<void*>(&m_First), 0, sizeof(m_First)); }

HandleTable::~HandleTable() { Reset(); }

void HandleTable::Reset() {
  for (Page* page = m_First.next; page;) {
    Page* next = page->next;
    mem::AllocatorFree(page);
    page = next;
  }
  // Generations restart at 0 too, so handles from before a reset must not be used again.
  std::memset(static_cast<void*>(&m_First), 0, sizeof(m_First));
}

u32 HandleTable::PageCount() const {
  u32 count = 1;
  for (const Page* page = m_First.next; page; page = page->next) ++count;
  return count;
}

u32 HandleTable::Allocate(void* object, u16 kind) {
  Page* page = nullptr;
  u32 pageNumber = 0;
  u32 index = 0;
  // a freed entry first, then one never used, then a new page
  u32 number = 1;
  for (Page* p = m_First.next; p; p = p->next, ++number) {
    if (p->firstFree) {
      page = p;
      pageNumber = number;
      index = p->firstFree;
      // The link must be read before the object is stored below, since both share one union.
      p->firstFree = p->entries[index].nextFree;
      break;
    }
  }
  if (!page) {
    number = 1;
    for (Page* p = m_First.next; p; p = p->next, ++number) {
      if (p->used < kPageEntries) {
        page = p;
        pageNumber = number;
        index = p->used++;
        break;
      }
    }
  }
  if (!page) {
    Page* last = &m_First;
    number = 0;
    while (last->next) {
      last = last->next;
      ++number;
    }
    // a page numbered 64 would reach the generation bits
    if (number + 1 >= kMaxPages) return 0;
    page = static_cast<Page*>(mem::AllocatorAlloc(sizeof(Page), alignof(Page)));
    if (!page) return 0;
    std::memset(static_cast<void*>(page), 0, sizeof(Page));
    last->next = page;
    pageNumber = number + 1;
    index = 1;
    // Index 0 marks the end of a free chain, so a new page gives out 1 now and 2 next.
    page->used = 2;
  }
  Entry& entry = page->entries[index];
  entry.object = object;
  entry.kind = kind;
  return MakeHandle(pageNumber, index, entry.generation);
}

u32 HandleTable::RegisterFixed(void* object, u16 kind, u32 index, u32* handleOut) {
  if (index == 0 || index >= kPageEntries) return kRefused;
  Entry& entry = m_First.entries[index];
  if (entry.kind != kKindFree) return entry.kind;
  // This overwrites the free link of an entry freed before, which is harmless: Allocate starts at
  // m_First.next and never follows the first page's chain.
  entry.object = object;
  entry.kind = kind;
  // an entry freed before carries a newer generation: the handle must name it
  if (handleOut) *handleOut = MakeHandle(0, index, entry.generation);
  return 0;
}

HandleTable::Page* HandleTable::Lookup(u32 handle) const {
  if (handle == 0) return nullptr;
  const u32 pageNumber = (handle & 0xFFFF) >> 10;
  const Page* page = &m_First;
  for (u32 n = 0; n < pageNumber && page; ++n) page = page->next;
  if (!page) return nullptr;
  if (page->entries[handle & 0x3FF].generation != (handle >> 16)) return nullptr;
  return const_cast<Page*>(page);
}

void* HandleTable::Find(u32 handle, u16 kind) const {
  const Page* page = Lookup(handle);
  if (!page) return nullptr;
  const Entry& entry = page->entries[handle & 0x3FF];
  return entry.kind == kind ? entry.object : nullptr;
}

bool HandleTable::Free(u32 handle, u16 kind) {
  Page* page = Lookup(handle);
  if (!page) return false;
  const u32 index = handle & 0x3FF;
  Entry& entry = page->entries[index];
  if (entry.kind != kind) return false;
  // Cleared before nextFree is written: they share storage, so the other order would wipe the
  // link.
  entry.object = nullptr;
  entry.nextFree = page->firstFree;
  entry.kind = kKindFree;
  ++entry.generation;
  page->firstFree = index;
  return true;
}
