/*
 * Keeps render resources in a list sorted by idle age, locked entries at the head and the longest
 * idle at the tail, and evicts from it. Age is the sort key, so Lock and Release unlink an entry,
 * change its age and insert it again. The eviction walks rely on that order to know where locked
 * entries lie.
 */
#include "wisp/render/rendercache.h"

#include "wisp/runtime/memory.h"

namespace Wisp {

RenderCacheEntry::RenderCacheEntry(RenderCache* cache, u8 cacheClass) : m_Cache(cache), m_CacheClass(cacheClass) {}

// Only unlinks; the resource is not released here, because a derived class's override is out of
// reach in the base destructor.
RenderCacheEntry::~RenderCacheEntry() {
  if (m_Cache && m_Age != kNotCached) m_Cache->Unlink(this);
  m_Age = kNotCached;
}

void* RenderCacheEntry::operator new(std::size_t size, Context* context) {
  if (context) return context->Allocate(static_cast<u32>(size));
  return MemAlloc(nullptr, nullptr, static_cast<u32>(size), 0, 0);
}

void RenderCacheEntry::operator delete(void* block) { MemFree(block); }

// An entry outside the list is inserted as well, without the frame stamp that Add gives.
void RenderCacheEntry::Lock() {
  if (m_Age == kLocked || !m_Cache) return;
  m_Cache->Unlink(this);
  m_Age = kLocked;
  m_Cache->Insert(this);
}

void RenderCacheEntry::Release() {
  if (m_Age == 1 || !m_Cache) return;
  m_Cache->Unlink(this);
  m_Age = 1;
  m_Cache->Insert(this);
}

// A new entry goes ahead of those of equal age: 1 into 0, 1, 3 lands before the old 1, so the
// earlier arrival is evicted first.
void RenderCache::Insert(RenderCacheEntry* entry) {
  RenderCacheEntry* at = m_Head;
  while (at && at->m_Age < entry->m_Age) at = at->m_Next;
  entry->m_Next = at;
  entry->m_Previous = at ? at->m_Previous : m_Tail;
  if (entry->m_Previous)
    entry->m_Previous->m_Next = entry;
  else
    m_Head = entry;
  if (at)
    at->m_Previous = entry;
  else
    m_Tail = entry;
}

void RenderCache::Unlink(RenderCacheEntry* entry) {
  // A sole entry has no neighbours, so the head test is what tells it from an unlinked one.
  const bool linked = entry->m_Previous || entry->m_Next || m_Head == entry;
  if (!linked) return;
  if (entry->m_Previous)
    entry->m_Previous->m_Next = entry->m_Next;
  else
    m_Head = entry->m_Next;
  if (entry->m_Next)
    entry->m_Next->m_Previous = entry->m_Previous;
  else
    m_Tail = entry->m_Previous;
  entry->m_Previous = entry->m_Next = nullptr;
}

bool RenderCache::Add(RenderCacheEntry* entry) {
  if (entry->m_Age != RenderCacheEntry::kNotCached) return true;
  entry->m_Age = RenderCacheEntry::kLocked;
  entry->m_Stamp = m_FrameCounter;
  Insert(entry);
  m_LastAdd = m_FrameCounter;
  return true;
}

// Adding one to every idle age, with a cap, cannot reorder the list, so no entry has to move.
void RenderCache::Age() {
  for (RenderCacheEntry* entry = m_Head; entry; entry = entry->m_Next)
    if (entry->m_Age >= 1 && entry->m_Age < RenderCacheEntry::kMaxAge) ++entry->m_Age;
  ++m_FrameCounter;
}

void RenderCache::Evict(RenderCacheEntry* entry) {
  Unlink(entry);
  entry->ReleaseResource();
  // Set before the delete so that the destructor does not unlink again.
  entry->m_Age = RenderCacheEntry::kNotCached;
  if (entry->deleteOnEvict)
    delete entry;
  else
    entry->m_Stamp = 0;
}

void RenderCache::EvictIdle() {
  while (m_Tail && m_Tail->m_Age != RenderCacheEntry::kLocked) Evict(m_Tail);
}

// Locked entries sort first, so a single one ends the walk before anything is evicted.
bool RenderCache::EvictMarked(u8 kinds) {
  for (RenderCacheEntry* entry = m_Head; entry;) {
    if (entry->m_Age == RenderCacheEntry::kLocked) return false;
    // Read ahead, since Evict may destroy the entry.
    RenderCacheEntry* next = entry->m_Next;
    if (entry->memoryKinds & kinds) Evict(entry);
    entry = next;
  }
  return true;
}

void RenderCache::Clear() {
  while (RenderCacheEntry* tail = m_Tail) {
    // A locked tail means the whole list is locked; releasing it gives it age 1 and puts it back
    // at the tail, ready for eviction.
    if (tail->m_Age == RenderCacheEntry::kLocked) {
      tail->Release();
      tail = m_Tail;
    }
    Evict(tail);
  }
  m_FrameCounter = m_LastAdd = 0;
}

}  // namespace Wisp
