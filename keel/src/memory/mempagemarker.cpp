/*
 * Records which allocator owns each page of the arena, so that a bare pointer can be traced to its
 * allocator. Allocators register for a small id, then obtain and return pages through here; the
 * marker writes the id into a byte table with one entry per page and keeps each allocator's memory
 * count in step. The table is created at the first marking. m_Lock guards changes to the tables,
 * while lookups by address read without it. Allocators call in with their own lock held, so the
 * order is allocator lock first, marker lock second. Allocators have to release their pages before
 * they unregister, and unregister before the marker stops.
 */
#include "keel/memory/mempagemarker.h"

#include <cstring>
#include <new>

#include "core/initializer_steps.h"
#include "keel/memory/memsyspage.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(MemPageMarker);

namespace {

constexpr const char* kPageMarkerFile = "src\\memory\\mempagemarker";
// A table entry holds the owner's id in its low seven bits and the end of a run in bit 7. A run of
// three pages owned by id 5 reads 0x05, 0x05, 0x85. An unowned page is 0xFF, so id 127 cannot be
// used: with bit 7 set it would look unowned.
constexpr u8 kLastPageBit = 0x80;
constexpr u8 kIdMask = 0x7F;

// The page table's own page comes straight from the system page allocator
// (an instance that outlives every exit handler, since the library may shut down
// from one).
MemSysPage& TablePages() {
  alignas(MemSysPage) static unsigned char storage[sizeof(MemSysPage)];
  static MemSysPage* pages = new (storage) MemSysPage();
  return *pages;
}

}  // namespace

MemPageMarker::MemPageMarker() {
  m_Notifier.DeclareEvent(EVENT_ALLOCATOR_CHANGED);
  m_Notifier.DeclareEvent(EVENT_PAGES_REFUSED);
}

// Frees the table and nothing else. Pages of allocators are theirs to return, and without the
// table they can no longer be found by owner.
MemPageMarker::~MemPageMarker() {
  for (u8*& table : m_IndirectTbl) {
    if (table) {
      TablePages().FreePages(table, 0, MemPageInterface::PAGE_RELEASE);
      table = nullptr;
      --m_IndirectPagesInUse;
    }
  }
}

// Counts 64 KiB pages from the start of the arena: Base + 0x25000 gives 2. The address has to lie
// inside the arena, which the callers here test or derive from a marked page.
u32 MemPageMarker::PageIndex(const void* address) {
  return static_cast<u32>((reinterpret_cast<uptr>(address) - Arena::Base()) >> 16);
}

bool MemPageMarker::RegisterAllocator(MemInterface& allocator) {
  // Registering twice is harmless: the allocator keeps its id and no event is sent.
  if (allocator.GetId() != MemInterface::VOID_ALLOC_ID) return true;
  bool Result = false;
  m_Lock.Lock();
  // Takes the lowest free slot, so the id of an unregistered allocator is soon used again.
  for (u32 id = 0; id < KEEL_NB_ALLOCATOR_MAX; ++id) {
    if (!m_AllocatorTbl[id]) {
      m_AllocatorTbl[id] = &allocator;
      allocator.SetId(static_cast<u8>(id));
      Result = true;
      break;
    }
  }
  m_Lock.Unlock();
  if (!Result) {
    AssertFailed("Result", "Too many allocators registered. You can't have more than KEEL_NB_ALLOCATOR_MAX (127)", kPageMarkerFile,
                 __LINE__);
    return false;
  }
  // Sent after the lock is dropped, so a listener may call the marker.
  m_Notifier.Notify(EVENT_ALLOCATOR_CHANGED, reinterpret_cast<uptr>(&allocator));
  return true;
}

// The default allocator is the answer for addresses the table knows nothing about. One may be
// registered at a time.
bool MemPageMarker::RegisterDefaultAllocator(MemInterface& allocator) {
  KEEL_ASSERT_TEXT(m_DefaultAllocatorId == MemInterface::VOID_ALLOC_ID,
                   "m_DefaultAllocatorId == MemInterface::VOID_ALLOC_ID", "", kPageMarkerFile);
  if (!RegisterAllocator(allocator)) return false;
  m_DefaultAllocatorId = allocator.GetId();
  return true;
}

void MemPageMarker::UnregisterAllocator(MemInterface& allocator) {
  const u8 Id = allocator.GetId();
  KEEL_ASSERT_TEXT(Id < KEEL_NB_ALLOCATOR_MAX, "Id < KEEL_NB_ALLOCATOR_MAX", "", kPageMarkerFile);
  // Pages still marked would pass to whichever allocator gets this id next, so they have to be
  // gone by now.
  KEEL_ASSERT_TEXT(allocator.GetSystemMemoryAllocated() == 0, "Allocator.GetSystemMemoryAllocated() == 0", "", kPageMarkerFile);
  if (Id >= KEEL_NB_ALLOCATOR_MAX) return;
  m_Lock.Lock();
  KEEL_ASSERT_TEXT(m_AllocatorTbl[Id] == &allocator, "m_AllocatorTbl[Id] == &Allocator", "", kPageMarkerFile);
  m_AllocatorTbl[Id] = nullptr;
  if (m_DefaultAllocatorId == Id) m_DefaultAllocatorId = MemInterface::VOID_ALLOC_ID;
  m_Lock.Unlock();
  // Sent before the id is cleared, so listeners can still read it, though the slot is already
  // empty.
  m_Notifier.Notify(EVENT_ALLOCATOR_CHANGED, reinterpret_cast<uptr>(&allocator));
  allocator.SetId(MemInterface::VOID_ALLOC_ID);
}

// Runs without m_Lock, so the answer holds as long as the block's pages stay allocated. With no
// table, an address outside the arena or an unowned page, the default id is returned, which is
// void when no default is registered. An entry of 0x85 gives id 5.
u8 MemPageMarker::GetAllocatorId(const void* address) const {
  const u8* table = m_IndirectTbl[0];
  if (!table || !Arena::Contains(address)) return m_DefaultAllocatorId;
  const u8 entry = table[PageIndex(address)];
  return entry == 0xFF ? m_DefaultAllocatorId : static_cast<u8>(entry & kIdMask);
}

MemInterface* MemPageMarker::GetAllocator(const void* pointer) const {
  const u8 Id = GetAllocatorId(pointer);
  if (Id == MemInterface::VOID_ALLOC_ID) {
    AssertFailed("Id != MemInterface::VOID_ALLOC_ID",
                 "KEEL_FREE/DELETE called with a pointer not previously allocated with Keel memory subsystem", kPageMarkerFile,
                 __LINE__);
    return nullptr;
  }
  MemInterface* pResult = Id < KEEL_NB_ALLOCATOR_MAX ? m_AllocatorTbl[Id] : nullptr;
  KEEL_ASSERT_TEXT(pResult, "pResult", "", kPageMarkerFile);
  return pResult;
}

// Once a default allocator is registered, unknown addresses count as its own and give true as
// well.
bool MemPageMarker::IsKeelAddress(const void* pointer) const {
  return GetAllocatorId(pointer) != MemInterface::VOID_ALLOC_ID;
}

// Can return null for a valid id whose slot is empty, so callers have to test the result.
MemInterface* MemPageMarker::GetAllocatorById(u8 AllocId) const {
  if (AllocId >= KEEL_NB_ALLOCATOR_MAX) {
    AssertFailed("AllocId < KEEL_NB_ALLOCATOR_MAX", "", kPageMarkerFile, __LINE__);
    return nullptr;
  }
  return m_AllocatorTbl[AllocId];
}

u32 MemPageMarker::GetTotalMemory() {
  ScopedLock<SpinLock> guard(m_Lock);
  // Counts the marker's own table first. One table page with allocators holding 0x80000 and
  // 0x10000 bytes gives 0xA0000. Unowned pages are not included.
  u32 total = m_IndirectPagesInUse * 0x10000;
  for (MemInterface* allocator : m_AllocatorTbl)
    if (allocator) total += allocator->GetSystemMemoryAllocated();
  return total;
}

// Marks a run of pages with an owner; bit 7 on the run's last page. Under the lock.
bool MemPageMarker::MarkPages(void* start, uptr size, u8 NewId) {
  // The table covers the arena alone, so an address elsewhere would give an index that means
  // nothing.
  if (!Arena::Contains(start)) {
    AssertFailed("Arena::Contains(pData)", "Pages outside the engine arena cannot be marked", kPageMarkerFile, __LINE__);
    return false;
  }
  const u32 first = PageIndex(start);
  const u32 count = static_cast<u32>(size / KEEL_HW_MEM_PAGE_SIZE);
  for (u32 i = 0; i < count; ++i) {
    if (!m_IndirectTbl[0]) {
      void* table = TablePages().AllocatePages(nullptr, kPageCount, MemPageInterface::PAGE_RESERVE |
                                                                         MemPageInterface::PAGE_COMMIT);
      if (!table) return false;
      // Zeroed memory would not do: an entry of 0 means a page owned by id 0.
      std::memset(table, 0xFF, kPageCount);
      m_IndirectTbl[0] = static_cast<u8*>(table);
      ++m_IndirectPagesInUse;
    }
    u8& entry = m_IndirectTbl[0][first + i];
    // A page may change from unowned to owned or back, but not straight from one owner to another.
    if (!(NewId == MemInterface::VOID_ALLOC_ID || entry == MemInterface::VOID_ALLOC_ID))
      AssertFailed("NewId == MemInterface::VOID_ALLOC_ID || "
                   "m_IndirectTbl[Index.GetPageIndex()][Index.GetAllocIndex()] == MemInterface::VOID_ALLOC_ID",
                   "This page is already owned by another allocator!", kPageMarkerFile, __LINE__);
    // Bit 7 on the last page lets FreePages find the length of a run, and keeps neighbouring runs
    // of one owner apart.
    entry = static_cast<u8>(NewId | (i + 1 == count ? kLastPageBit : 0));
  }
  return true;
}

void* MemPageMarker::AllocatePages(void* address, uptr Size, u32 flags, MemInterface* pAllocator,
                                   MemPageInterface& pageAllocator) {
  KEEL_ASSERT_TEXT((Size & (KEEL_HW_MEM_PAGE_SIZE - 1)) == 0, "(Size & (KEEL_HW_MEM_PAGE_SIZE-1)) == 0", "", kPageMarkerFile);
  KEEL_ASSERT_TEXT(!pAllocator || (pAllocator->GetId() != MemInterface::VOID_ALLOC_ID),
                   "!pAllocator || (pAllocator->GetId() != MemInterface::VOID_ALLOC_ID)", "", kPageMarkerFile);
  // A null address means new address space, so it has to be reserved. This also triggers the
  // marking below.
  if (!address) flags |= MemPageInterface::PAGE_RESERVE;
  m_Lock.Lock();
  void* result = pageAllocator.AllocatePages(address, Size, flags);
  // Only a reservation is marked and counted. Committing pages inside an earlier reservation
  // changes neither, or the memory would be counted twice.
  if (result && pAllocator && (flags & MemPageInterface::PAGE_RESERVE)) {
    if (MarkPages(result, Size, pAllocator->GetId())) {
      pAllocator->SetSystemMemoryAllocated(pAllocator->GetSystemMemoryAllocated() + static_cast<u32>(Size));
    } else {
      // MarkPages fails before it writes an entry, so returning the pages is all there is to undo.
      pageAllocator.FreePages(result, 0, MemPageInterface::PAGE_RELEASE);
      result = nullptr;
    }
  }
  m_Lock.Unlock();
  // The marker's lock is free by now, but the allocator that asked may still hold its own.
  if (!result) m_Notifier.Notify(EVENT_PAGES_REFUSED, reinterpret_cast<uptr>(pAllocator));
  return result;
}

// Leaves no trace in the table or in a memory count. The caller has to remember the size and pass
// it to FreeUnownedPages.
void* MemPageMarker::AllocateUnownedPages(void* address, uptr Size, u32 flags, MemPageInterface& pageAllocator) {
  KEEL_ASSERT_TEXT((Size & (KEEL_HW_MEM_PAGE_SIZE - 1)) == 0, "(Size & (KEEL_HW_MEM_PAGE_SIZE-1)) == 0", "", kPageMarkerFile);
  if (!address) flags |= MemPageInterface::PAGE_RESERVE;
  m_Lock.Lock();
  void* result = pageAllocator.AllocatePages(address, Size, flags);
  m_Lock.Unlock();
  if (!result) m_Notifier.Notify(EVENT_PAGES_REFUSED, 0);
  return result;
}

bool MemPageMarker::FreePages(void* pData, uptr Size, u32 FreeFlags, MemInterface* pAllocator,
                              MemPageInterface& pageAllocator) {
  KEEL_ASSERT_TEXT(pData, "pData", "", kPageMarkerFile);
  KEEL_ASSERT_TEXT(!pAllocator || (pAllocator->GetId() != MemInterface::VOID_ALLOC_ID),
                   "!pAllocator || (pAllocator->GetId() != MemInterface::VOID_ALLOC_ID)", "", kPageMarkerFile);
  if ((FreeFlags & (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) ==
      (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) {
    AssertFailed("(FreeFlags & (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) != "
                 "(MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)",
                 "", kPageMarkerFile, __LINE__);
    return false;
  }
  if (!pData) return false;
  ScopedLock<SpinLock> guard(m_Lock);
  // Decommitted pages stay reserved for their owner, so the entries and the memory count remain.
  if (FreeFlags & MemPageInterface::PAGE_DECOMMIT) return pageAllocator.FreePages(pData, Size, FreeFlags);

  u32 pages = 0;
  // Clears the entries from the given page on, up to the end of the run or until Size is covered.
  // With Size 0x20000 a three-page run loses two entries; the third keeps its id and end bit and
  // can be freed later.
  if (pAllocator && m_IndirectTbl[0] && Arena::Contains(pData)) {
    u32 index = PageIndex(pData);
    for (;;) {
      const u8 entry = m_IndirectTbl[0][index];
      const u8 Id = static_cast<u8>(entry & kIdMask);
      KEEL_ASSERT_TEXT(pAllocator->GetId() == Id, "pAllocator->GetId() == Id", "", kPageMarkerFile);
      m_IndirectTbl[0][index] = 0xFF;
      ++pages;
      ++index;
      if ((entry & kLastPageBit) || index >= kPageCount) break;
      if (Size && uptr(pages) * KEEL_HW_MEM_PAGE_SIZE >= Size) break;
    }
  }
  // Size 0 stands for the whole rest of the run, with the length taken from the entries just
  // cleared: three pages give 0x30000. Without an owner there is nothing to count.
  if (Size == 0) {
    if (!pAllocator) {
      AssertFailed("pAllocator != 0",
                   "You must specify the size when releasing pages allocated directly from page allocators", kPageMarkerFile,
                   __LINE__);
      return false;
    }
    Size = uptr(pages) * KEEL_HW_MEM_PAGE_SIZE;
  }
  const bool released = pageAllocator.FreePages(pData, Size, FreeFlags);
  if (pAllocator) {
    KEEL_ASSERT_TEXT(pAllocator->GetSystemMemoryAllocated() >= Size,
                     "pAllocator->GetSystemMemoryAllocated() >= Size", "", kPageMarkerFile);
    const u32 held = pAllocator->GetSystemMemoryAllocated();
    // Stops at 0, since the unsigned count would otherwise wrap to a huge value.
    pAllocator->SetSystemMemoryAllocated(held >= Size ? held - static_cast<u32>(Size) : 0);
    KEEL_ASSERT_TEXT((pAllocator->GetSystemMemoryAllocated() % KEEL_HW_MEM_PAGE_SIZE) == 0,
                     "(pAllocator->GetSystemMemoryAllocated() % KEEL_HW_MEM_PAGE_SIZE) == 0", "", kPageMarkerFile);
  }
  return released;
}

bool MemPageMarker::FreeUnownedPages(void* pData, uptr Size, u32 FreeFlags, MemPageInterface& pageAllocator) {
  KEEL_ASSERT_TEXT(pData, "pData", "", kPageMarkerFile);
  if ((FreeFlags & (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) ==
      (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) {
    AssertFailed("(FreeFlags & (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) != "
                 "(MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)",
                 "", kPageMarkerFile, __LINE__);
    return false;
  }
  // These pages have no table entries from which a length could be found, so anything but a plain
  // decommit needs the size.
  if (FreeFlags != MemPageInterface::PAGE_DECOMMIT && Size == 0) {
    AssertFailed("pAllocator != 0",
                 "You must specify the size when releasing pages allocated directly from page allocators", kPageMarkerFile,
                 __LINE__);
    return false;
  }
  if (!pData) return false;
  ScopedLock<SpinLock> guard(m_Lock);
  return pageAllocator.FreePages(pData, Size, FreeFlags);
}

// Sweeps the whole table for one owner's runs, so the allocator needs no list of its pages. The id
// has to be valid still.
void MemPageMarker::ReleaseAllocatorPages(MemInterface& Allocator, MemPageInterface& pageAllocator) {
  const u8 id = Allocator.GetId();
  if (id == MemInterface::VOID_ALLOC_ID) {
    AssertFailed("Allocator.GetId() != MemInterface::VOID_ALLOC_ID", "", kPageMarkerFile, __LINE__);
    return;
  }
  ScopedLock<SpinLock> guard(m_Lock);
  if (m_IndirectTbl[0]) {
    for (u32 index = 0; index < kPageCount;) {
      const u8 entry = m_IndirectTbl[0][index];
      if (entry == 0xFF || (entry & kIdMask) != id) {
        ++index;
        continue;
      }
      // Finds the end bit of the run. If a run starts at page 4 and ends at page 6, the count is
      // 3, the address Base + 0x40000 and the size 0x30000.
      u32 end = index;
      while (end < kPageCount && !(m_IndirectTbl[0][end] & kLastPageBit)) ++end;
      const u32 count = end - index + 1;
      void* address = reinterpret_cast<void*>(Arena::Base() + uptr(index) * KEEL_HW_MEM_PAGE_SIZE);
      const uptr size = uptr(count) * KEEL_HW_MEM_PAGE_SIZE;
      // A callback takes the place of FreePages and has to do its work, entries and count
      // included. Both are called with m_Lock held, and FreePages locks it again, so the lock has
      // to be re-entrant.
      if (m_pFreeCb)
        m_pFreeCb(address, size, MemPageInterface::PAGE_RELEASE, &Allocator, &pageAllocator);
      else
        FreePages(address, size, MemPageInterface::PAGE_RELEASE, &Allocator, pageAllocator);
      index += count;
    }
  }
  KEEL_ASSERT_TEXT(Allocator.GetSystemMemoryAllocated() == 0, "Allocator.GetSystemMemoryAllocated() == 0", "", kPageMarkerFile);
  Allocator.SetSystemMemoryAllocated(0);
}

bool MemPageMarker::QueryRegion(const void* address, MemRegionInfo& info, MemPageInterface& pageAllocator) {
  // Reset first, so a failed query does not leave old values behind.
  info = MemRegionInfo{};
  ScopedLock<SpinLock> guard(m_Lock);
  if (!pageAllocator.Query(address, info)) return false;
  // Fills in what the page allocator left open, a null allocation base or a region size of ~0,
  // from the ownership entries.
  if (address && m_IndirectTbl[0] && Arena::Contains(info.baseAddress)) {
    const u32 page = PageIndex(info.baseAddress);
    const u8 owner = m_IndirectTbl[0][page];
    if (owner != 0xFF) {
      if (!info.allocationBase) {
        u32 first = page;
        // Walks back to the start of the run and stops at an unowned page, another owner or the
        // end bit of the run before. For 0x05, 0x85, 0x05, 0x85 a query on page 3 stops at page 2.
        while (first > 0 && m_IndirectTbl[0][first - 1] != 0xFF && !(m_IndirectTbl[0][first - 1] & kLastPageBit) &&
               (m_IndirectTbl[0][first - 1] & kIdMask) == (owner & kIdMask))
          --first;
        info.allocationBase = reinterpret_cast<void*>(Arena::Base() + uptr(first) * KEEL_HW_MEM_PAGE_SIZE);
      }
      if (info.regionSize == ~uptr(0)) {
        u32 last = page;
        while (last + 1 < kPageCount && !(m_IndirectTbl[0][last] & kLastPageBit)) ++last;
        // Measured from the queried region to the end of the last page: from page 4 with the last
        // page 6 this is 0x30000.
        info.regionSize = Arena::Base() + uptr(last + 1) * KEEL_HW_MEM_PAGE_SIZE - reinterpret_cast<uptr>(info.baseAddress);
      }
    }
  }
  return true;
}

// One callback at a time: a set callback has to be cleared with null before another takes its
// place.
void MemPageMarker::SetFreePagesCallback(FreePagesCallback pCallBackFunction) {
  KEEL_ASSERT_TEXT((pCallBackFunction == 0) || (m_pFreeCb == 0), "(pCallBackFunction == 0) || (m_pFreeCb == 0)", "",
                   kPageMarkerFile);
  m_pFreeCb = pCallBackFunction;
}

namespace {
alignas(MemPageMarker) unsigned char g_PageMarkerBuffer[sizeof(MemPageMarker)];
}

void Steps::StartMemPageMarker() { KEEL_PUBLISH(MemPageMarker, new (g_PageMarkerBuffer) MemPageMarker()); }

// Has to run after the allocators have stopped, since their destructors return pages only while
// the marker is live.
void Steps::StopMemPageMarker() {
  MemPageMarker* marker = MemPageMarker::s_Instance;
  if (marker && marker != RetiredPointer<MemPageMarker>()) marker->~MemPageMarker();
  KEEL_RETIRE(MemPageMarker);
}

// Gives 0 outside the marker's life, so it can be asked at any stage of start-up or shutdown.
u32 Steps::PageMarkerTotalMemory() {
  return KEEL_IS_LIVE(MemPageMarker) ? MemPageMarker::s_Instance->GetTotalMemory() : 0;
}

}  // namespace Keel
