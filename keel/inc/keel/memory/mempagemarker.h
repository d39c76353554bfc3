// The page marker: records which allocator owns every 64 KiB page of the
// engine arena, so that a release needs only the pointer.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/singleton.h"
#include "keel/memory/meminterface.h"
#include "keel/thread/spinlock.h"

namespace Keel {

class MemPageMarker {
  KEEL_DECLARE_SINGLETON(MemPageMarker, "inc\\keel/memory/mempagemarker");

 public:
  enum Event : u32 { EVENT_ALLOCATOR_CHANGED = 0, EVENT_PAGES_REFUSED = 1 };
  // Releases pages in place of FreePages when set (ReleaseAllocatorPages).
  using FreePagesCallback = bool (*)(void* address, uptr size, u32 flags, MemInterface* allocator,
                                     MemPageInterface* pageAllocator);

  MemPageMarker();
  ~MemPageMarker();
  MemPageMarker(const MemPageMarker&) = delete;
  MemPageMarker& operator=(const MemPageMarker&) = delete;

  bool RegisterAllocator(MemInterface& allocator);
  bool RegisterDefaultAllocator(MemInterface& allocator);
  void UnregisterAllocator(MemInterface& allocator);

  // Owner lookup: one table load, no lock.
  u8 GetAllocatorId(const void* address) const;
  MemInterface* GetAllocator(const void* pointer) const;
  bool IsKeelAddress(const void* pointer) const;
  MemInterface* GetAllocatorById(u8 id) const;
  u8 GetDefaultAllocatorId() const { return m_DefaultAllocatorId; }

  // Page-table pages times 64 KiB plus the system memory of every allocator.
  u32 GetTotalMemory();

  void* AllocatePages(void* address, uptr size, u32 flags, MemInterface* allocator, MemPageInterface& pageAllocator);
  void* AllocateUnownedPages(void* address, uptr size, u32 flags, MemPageInterface& pageAllocator);
  bool FreePages(void* address, uptr size, u32 flags, MemInterface* allocator, MemPageInterface& pageAllocator);
  bool FreeUnownedPages(void* address, uptr size, u32 flags, MemPageInterface& pageAllocator);
  void ReleaseAllocatorPages(MemInterface& allocator, MemPageInterface& pageAllocator);
  bool QueryRegion(const void* address, MemRegionInfo& info, MemPageInterface& pageAllocator);
  void SetFreePagesCallback(FreePagesCallback callback);

  BaseNotifierFixed<2, 16>& GetNotifier() { return m_Notifier; }

 private:
  static constexpr u32 kPageCount = 0x10000;
  bool MarkPages(void* start, uptr size, u8 id);
  static u32 PageIndex(const void* address);

  BaseNotifierFixed<2, 16> m_Notifier;
  FreePagesCallback m_pFreeCb = nullptr;
  SpinLock m_Lock;
  u8* m_IndirectTbl[NUMBER_OF_INDIRECT_PAGES] = {};
  MemInterface* m_AllocatorTbl[KEEL_NB_ALLOCATOR_MAX] = {};
  u32 m_IndirectPagesInUse = 0;
  u8 m_DefaultAllocatorId = MemInterface::VOID_ALLOC_ID;
};

}  // namespace Keel
