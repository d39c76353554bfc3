// The render cache: host render resources (shape vertex sets, text renderers, gradient
// textures) kept alive between frames in one doubly linked list per render context,
// sorted by idle age. An entry being drawn is locked at age 0 and never evicted; idle
// entries (age 1 on) age once per frame up to 1024; eviction releases the resource
// through the entry's virtual operation and, for entries that ask for it, destroys them.
// Used under the player's lock only.
#pragma once

#include <cstddef>

#include "keel/core/types.h"

namespace Wisp {

class Context;
class RenderCache;

class RenderCacheEntry {
 public:
  static constexpr s16 kNotCached = -1;
  static constexpr s16 kLocked = 0;
  static constexpr s16 kMaxAge = 1024;
  enum MemoryKinds : u8 { kHostResource = 1, kHeapVertices = 2 };

  // Not in the list (age -1); class 2 for gradient textures, 1 for every other entry.
  RenderCacheEntry(RenderCache* cache, u8 cacheClass);
  // An entry still in its cache's list is unlinked first.
  virtual ~RenderCacheEntry();
  RenderCacheEntry(const RenderCacheEntry&) = delete;
  RenderCacheEntry& operator=(const RenderCacheEntry&) = delete;

  // Entries live in the heap of a context (null: the host hooks); delete gives them back.
  static void* operator new(std::size_t size, Context* context);
  static void operator delete(void* block);
  static void operator delete(void* block, Context*) { operator delete(block); }

  virtual bool Query() const { return false; }
  // Gives the host resource back.
  virtual void ReleaseResource() = 0;

  // Age 0, moved to the head end; nothing when already locked.
  void Lock();
  // Age 1 (idle since the last unlock); nothing when already at 1.
  void Release();
  bool IsLocked() const { return m_Age == kLocked; }
  bool IsCached() const { return m_Age != kNotCached; }

  RenderCache* Cache() const { return m_Cache; }
  RenderCacheEntry* Previous() const { return m_Previous; }
  RenderCacheEntry* Next() const { return m_Next; }
  u32 Stamp() const { return m_Stamp; }
  s16 Age() const { return m_Age; }
  u8 CacheClass() const { return m_CacheClass; }

  u8 memoryKinds = 0;
  u8 deleteOnEvict = 0;

 private:
  friend class RenderCache;

  RenderCache* m_Cache;
  RenderCacheEntry* m_Previous = nullptr;
  RenderCacheEntry* m_Next = nullptr;
  u32 m_Stamp = 0;
  s16 m_Age = kNotCached;
  u8 m_CacheClass;
};

class RenderCache {
 public:
  explicit RenderCache(Context* context) : m_Context(context) {}
  // Evicts whatever is left.
  ~RenderCache() { Clear(); }
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;

  // An entry not in the list: age 0, stamped with the frame counter, inserted. True.
  bool Add(RenderCacheEntry* entry);
  // Ages every idle entry by one (capped at 1024), then counts the frame.
  void Age();
  // Unlinks, releases the resource, age -1; then destroys the entry when it asks for
  // that, else clears its stamp.
  void Evict(RenderCacheEntry* entry);
  // Every idle entry, from the tail to the first locked one.
  void EvictIdle();
  // From the head, every entry with one of the memory kinds; false at the first locked
  // entry (what was passed stays evicted), true when the walk ends.
  bool EvictMarked(u8 kinds);
  // Every entry, locked ones included; the counters return to 0.
  void Clear();

  RenderCacheEntry* Head() const { return m_Head; }
  RenderCacheEntry* Tail() const { return m_Tail; }
  u32 FrameCounter() const { return m_FrameCounter; }
  u32 LastAddStamp() const { return m_LastAdd; }
  Context* Owner() const { return m_Context; }

 private:
  friend class RenderCacheEntry;

  // Before the first entry whose age is not smaller; at the tail when there is none.
  void Insert(RenderCacheEntry* entry);
  void Unlink(RenderCacheEntry* entry);

  u32 m_FrameCounter = 0;
  u32 m_LastAdd = 0;
  RenderCacheEntry* m_Head = nullptr;
  RenderCacheEntry* m_Tail = nullptr;
  Context* m_Context;
};

}  // namespace Wisp
