/*
 * Page-level memory requests become Arena calls here: reserve, commit, decommit, release and
 * query. The single MemSysPage object lives in a static buffer, so publishing it needs no heap.
 * Start-up initializes the Arena before the object is published, and shutdown retires the pointer
 * before the destructor runs. The base interface's Query reports failure with a cleared info.
 */
#include "keel/memory/memsyspage.h"

#include "core/initializer_steps.h"
#include "keel/core/assert.h"
#include "keel/core/system.h"

#include <new>

namespace Keel {

// ----- the page allocator interface -----

bool MemPageInterface::Query(const void*, MemRegionInfo& info) {
  info = MemRegionInfo{};
  return false;
}
// Accepts flag values 0 to 3; MemSysPage widens the mask to 0 to 7.
bool MemPageInterface::IsValidFlags(u32 flags) { return (flags & ~3u) == 0; }
u32 MemPageInterface::GetAllocationGranularity() { return GetSystemInfo().allocationGranularity; }
u32 MemPageInterface::GetPageSize() { return KEEL_HW_MEM_PAGE_SIZE; }

MemInterface::~MemInterface() {
  if (!m_ReadyToDestroy) AssertFailed("m_ReadyToDestroy", "", "inc\\keel/memory/meminterface", __LINE__);
}

// ----- the system page allocator -----

KEEL_DEFINE_SINGLETON(MemSysPage);

void* MemSysPage::AllocatePages(void* address, uptr size, u32 flags) {
  if (!address) flags |= PAGE_RESERVE;
  void* start = address;
  if (flags & PAGE_RESERVE) {
    start = Arena::Reserve(address, size, (flags & PAGE_TOPDOWN) != 0);
    if (!start) return nullptr;
    // A reservation at a given address starts at its 64 KiB unit; the range keeps its end.
    if (address) size += static_cast<char*>(address) - static_cast<char*>(start);
  } else {
    // Commits work on whole pages, so the start is rounded down and the size grows to keep the
    // end: 0x100 bytes at 0x10 into a page become 0x110 from its start.
    start = reinterpret_cast<void*>(reinterpret_cast<uptr>(address) & ~uptr(Arena::kPageSize - 1));
    size += static_cast<char*>(address) - static_cast<char*>(start);
  }
  if (flags & PAGE_COMMIT) {
    if (!Arena::Commit(start, size)) {
      // Only a reservation made by this call is undone; one the caller already held stays.
      if (flags & PAGE_RESERVE) Arena::Release(start);
      return nullptr;
    }
  }
  return start;
}

bool MemSysPage::FreePages(void* address, uptr size, u32 flags) {
  // The comparison is exact: any other flag value releases the reservation, and size is then
  // ignored.
  if (flags == PAGE_DECOMMIT) return Arena::Decommit(address, size);
  return Arena::Release(address);
}

bool MemSysPage::Query(const void* address, MemRegionInfo& info) { return Arena::Query(address, info); }

bool MemSysPage::IsValidFlags(u32 flags) { return (flags & ~7u) == 0; }

namespace {
alignas(MemSysPage) unsigned char g_SysPageBuffer[sizeof(MemSysPage)];
}

void Steps::StartMemSysPage() {
  Arena::Initialize();
  KEEL_PUBLISH(MemSysPage, new (g_SysPageBuffer) MemSysPage());
}

void Steps::StopMemSysPage() {
  MemSysPage* p = MemSysPage::s_Instance;
  KEEL_RETIRE(MemSysPage);
  if (p && p != RetiredPointer<MemSysPage>()) p->~MemSysPage();
}

}  // namespace Keel
