// The engine arena's region records: which 64 KiB units are reserved (and by
// which reservation), and which 4 KiB pages are committed.
#include "keel/memory/arena.h"

#include "keel/core/assert.h"
#include "keel/memory/ref32.h"
#include "keel/thread/spinlock.h"
#include "memory/posix/vmem.h"

namespace Keel {

namespace Arena::detail {
uptr g_Base = 0;
}

namespace {

using Arena::detail::g_Base;

constexpr const char* kArenaFile = "src\\memory\\arena";
constexpr u32 kUnitCount = u32(Arena::kSize / Arena::kGranularity);  // 65,536
constexpr u32 kPagesPerUnit = Arena::kGranularity / Arena::kPageSize;
constexpr u32 kPageCount = kUnitCount * kPagesPerUnit;
// Owner word of a unit that can never be reserved: the first unit (its reference
// would be 0, the null reference) and the last one.
constexpr u32 kBlockedUnit = 0xFFFFFFFF;

// Per unit: 0 when free, else the index of its reservation's first unit plus one.
u32 g_UnitOwner[kUnitCount];
// Per reservation, at its first unit: its length in units.
u32 g_UnitLength[kUnitCount];
// One bit per reserved unit, one bit per committed page.
u64 g_UnitUsed[kUnitCount / 64];
u64 g_PageCommitted[kPageCount / 64];
uptr g_ReservedBytes = 0;
uptr g_CommittedBytes = 0;

SpinLock& ArenaLock() {
  static SpinLock lock;
  return lock;
}

bool TestBit(const u64* bits, u32 i) { return (bits[i >> 6] >> (i & 63)) & 1; }
void SetBit(u64* bits, u32 i) { bits[i >> 6] |= u64(1) << (i & 63); }
void ClearBit(u64* bits, u32 i) { bits[i >> 6] &= ~(u64(1) << (i & 63)); }

// Shows the leak checker the committed pages. Runs when the executable is finalised, which comes
// before the checker's own check (run when its library is finalised, after the executable). An
// exit handler would not do: registered while a shared library starts (its start-up may allocate
// first), it would run after every library was finalised.
[[gnu::destructor]] void ShowCommittedPagesToLeakCheck() {
  if (!Os::kLeakCheckReadsRoots || !g_Base) return;
  ScopedLock<SpinLock> guard(ArenaLock());
  Os::AddLeakCheckRoots(reinterpret_cast<void*>(g_Base), g_PageCommitted, kPageCount);
}

bool InitializeLocked() {
  if (g_Base) return true;
  if (Os::SystemPageSize() != Arena::kPageSize) return false;
  void* window = Os::ReserveAligned(Arena::kSize, Arena::kSize);
  if (!window) return false;
  g_Base = reinterpret_cast<uptr>(window);
  for (u32 unit : {0u, kUnitCount - 1}) {
    g_UnitOwner[unit] = kBlockedUnit;
    SetBit(g_UnitUsed, unit);
  }
  return true;
}

// Lowest (or highest) run of count free units; kUnitCount when none.
u32 FindFreeUnits(u32 count, bool topDown) {
  if (count == 0 || count >= kUnitCount) return kUnitCount;
  u32 run = 0;
  if (!topDown) {
    for (u32 i = 0; i < kUnitCount;) {
      if ((i & 63) == 0 && g_UnitUsed[i >> 6] == ~u64(0)) {
        run = 0;
        i += 64;
        continue;
      }
      run = TestBit(g_UnitUsed, i) ? 0 : run + 1;
      ++i;
      if (run == count) return i - count;
    }
  } else {
    for (u32 i = kUnitCount; i > 0;) {
      if ((i & 63) == 0 && g_UnitUsed[(i >> 6) - 1] == ~u64(0)) {
        run = 0;
        i -= 64;
        continue;
      }
      --i;
      run = TestBit(g_UnitUsed, i) ? 0 : run + 1;
      if (run == count) return i;
    }
  }
  return kUnitCount;
}

bool UnitsFree(u32 first, u32 count) {
  if (first + count > kUnitCount) return false;
  for (u32 i = first; i < first + count; ++i)
    if (TestBit(g_UnitUsed, i)) return false;
  return true;
}

// Page range [first, first + count) of a byte range inside one reservation.
bool PageRange(const void* address, uptr size, u32& first, u32& count) {
  const uptr a = reinterpret_cast<uptr>(address);
  if (!g_Base || a < g_Base || size == 0 || a - g_Base + size > Arena::kSize) return false;
  const uptr start = (a - g_Base) & ~uptr(Arena::kPageSize - 1);
  const uptr end = (a - g_Base + size + Arena::kPageSize - 1) & ~uptr(Arena::kPageSize - 1);
  first = static_cast<u32>(start / Arena::kPageSize);
  count = static_cast<u32>((end - start) / Arena::kPageSize);
  const u32 unit = first / kPagesPerUnit, lastUnit = (first + count - 1) / kPagesPerUnit;
  const u32 owner = g_UnitOwner[unit];
  return owner != 0 && owner != kBlockedUnit && g_UnitOwner[lastUnit] == owner;
}

void* PageAddress(u32 page) { return reinterpret_cast<void*>(g_Base + uptr(page) * Arena::kPageSize); }

}  // namespace

namespace Arena {

bool Initialize() {
  if (g_Base) return true;
  ScopedLock<SpinLock> guard(ArenaLock());
  return InitializeLocked();
}

bool Contains(const void* pointer) {
  const uptr a = reinterpret_cast<uptr>(pointer);
  return g_Base && a >= g_Base && a - g_Base < kSize;
}

void* Reserve(void* address, uptr size, bool topDown) {
  ScopedLock<SpinLock> guard(ArenaLock());
  if (!InitializeLocked() || size == 0 || size > kSize) return nullptr;
  const u32 count = static_cast<u32>((size + kGranularity - 1) / kGranularity);
  u32 first;
  if (address) {
    if (!Contains(address)) return nullptr;
    first = static_cast<u32>((reinterpret_cast<uptr>(address) - g_Base) / kGranularity);
    if (!UnitsFree(first, count)) return nullptr;
  } else {
    first = FindFreeUnits(count, topDown);
    if (first == kUnitCount) return nullptr;
  }
  for (u32 i = first; i < first + count; ++i) {
    g_UnitOwner[i] = first + 1;
    SetBit(g_UnitUsed, i);
  }
  g_UnitLength[first] = count;
  g_ReservedBytes += uptr(count) * kGranularity;
  return reinterpret_cast<void*>(g_Base + uptr(first) * kGranularity);
}

bool Commit(void* address, uptr size) {
  ScopedLock<SpinLock> guard(ArenaLock());
  u32 first, count;
  if (!PageRange(address, size, first, count)) return false;
  if (!Os::CommitPages(PageAddress(first), uptr(count) * kPageSize)) return false;
  for (u32 p = first; p < first + count; ++p) {
    if (!TestBit(g_PageCommitted, p)) g_CommittedBytes += kPageSize;
    SetBit(g_PageCommitted, p);
  }
  return true;
}

bool Decommit(void* address, uptr size) {
  ScopedLock<SpinLock> guard(ArenaLock());
  u32 first, count;
  if (!PageRange(address, size, first, count)) return false;
  if (!Os::DecommitPages(PageAddress(first), uptr(count) * kPageSize)) return false;
  for (u32 p = first; p < first + count; ++p) {
    if (TestBit(g_PageCommitted, p)) g_CommittedBytes -= kPageSize;
    ClearBit(g_PageCommitted, p);
  }
  return true;
}

bool Release(void* address) {
  ScopedLock<SpinLock> guard(ArenaLock());
  const uptr a = reinterpret_cast<uptr>(address);
  if (!Contains(address) || (a - g_Base) % kGranularity) return false;
  const u32 first = static_cast<u32>((a - g_Base) / kGranularity);
  if (g_UnitOwner[first] != first + 1) return false;
  const u32 count = g_UnitLength[first];
  if (!Os::DecommitPages(address, uptr(count) * kGranularity)) return false;
  for (u32 p = first * kPagesPerUnit; p < (first + count) * kPagesPerUnit; ++p) {
    if (TestBit(g_PageCommitted, p)) g_CommittedBytes -= kPageSize;
    ClearBit(g_PageCommitted, p);
  }
  for (u32 i = first; i < first + count; ++i) {
    g_UnitOwner[i] = 0;
    ClearBit(g_UnitUsed, i);
  }
  g_UnitLength[first] = 0;
  g_ReservedBytes -= uptr(count) * kGranularity;
  return true;
}

bool Query(const void* address, MemRegionInfo& info) {
  info = MemRegionInfo{};
  ScopedLock<SpinLock> guard(ArenaLock());
  if (!Contains(address)) return false;
  const uptr offset = reinterpret_cast<uptr>(address) - g_Base;
  const u32 unit = static_cast<u32>(offset / kGranularity);
  const u32 owner = g_UnitOwner[unit];
  if (owner == kBlockedUnit) return false;
  const u32 page = static_cast<u32>(offset / kPageSize);
  info.baseAddress = PageAddress(page);
  if (owner == 0) {
    u32 end = unit;
    while (end < kUnitCount && g_UnitOwner[end] == 0) ++end;
    info.regionSize = uptr(end) * kGranularity - uptr(page) * kPageSize;
    info.state = MEM_REGION_FREE;
    return true;
  }
  const u32 first = owner - 1;
  const u32 endPage = (first + g_UnitLength[first]) * kPagesPerUnit;
  const bool committed = TestBit(g_PageCommitted, page);
  u32 p = page;
  while (p < endPage && TestBit(g_PageCommitted, p) == committed) ++p;
  info.allocationBase = reinterpret_cast<void*>(g_Base + uptr(first) * kGranularity);
  info.regionSize = uptr(p - page) * kPageSize;
  info.state = committed ? MEM_REGION_COMMITTED : MEM_REGION_RESERVED;
  return true;
}

uptr ReservedBytes() { return g_ReservedBytes; }
uptr CommittedBytes() { return g_CommittedBytes; }

}  // namespace Arena

u32 ToRef32(const void* pointer) {
  if (!pointer) return 0;
  if (!Arena::Contains(pointer)) {
    AssertFailed("Arena::Contains(pointer)", "A 32-bit reference can only name memory of the engine arena", kArenaFile,
                 __LINE__);
    return 0;
  }
  return static_cast<u32>(reinterpret_cast<uptr>(pointer));
}

}  // namespace Keel
