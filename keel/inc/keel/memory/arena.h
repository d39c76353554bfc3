// The engine arena: one 4 GiB window of address space, aligned to 4 GiB, that
// every allocator of the library and the engine takes its system memory from.
// Inside it, address space is reserved in units of 64 KiB and committed in
// pages of 4 KiB; our own region records answer region queries. A pointer into
// the window and its low 32 bits are interchangeable (see ref32.h).
#pragma once

#include "keel/core/types.h"

namespace Keel {

// Region states of a query answer.
enum MemRegionState : u32 { MEM_REGION_FREE = 0, MEM_REGION_RESERVED = 1, MEM_REGION_COMMITTED = 3 };

struct MemRegionInfo {
  void* baseAddress = nullptr;     // start of the region (page-aligned)
  void* allocationBase = nullptr;  // start of the reservation holding it (null when free)
  uptr regionSize = 0;             // bytes from baseAddress with the same state
  u32 state = MEM_REGION_FREE;
};

namespace Arena {

constexpr u64 kSize = u64(1) << 32;
constexpr u32 kGranularity = 0x10000;  // reservation unit
constexpr u32 kPageSize = 0x1000;      // commit unit

namespace detail {
extern uptr g_Base;
}

// Reserves the window on the first call (every other call here does so too);
// later calls keep the same window. False when the system refused it.
bool Initialize();
// The window's base (0 before it is reserved).
inline uptr Base() { return detail::g_Base; }
bool Contains(const void* pointer);

// Reserves size bytes (rounded up to 64 KiB): at the given address (rounded down
// to 64 KiB) when one is given, else the lowest free range, or the highest with
// topDown. Null when no such range is free.
void* Reserve(void* address, uptr size, bool topDown);
// Commits or decommits pages that lie inside one reservation. Committed memory
// reads as zero the first time; decommitted pages lose their contents.
bool Commit(void* address, uptr size);
bool Decommit(void* address, uptr size);
// Gives back the whole reservation that starts at the address.
bool Release(void* address);
// Describes the region holding the address. False outside the window.
bool Query(const void* address, MemRegionInfo& info);

// Bytes reserved and committed now (whole window).
uptr ReservedBytes();
uptr CommittedBytes();

}  // namespace Arena

}  // namespace Keel
