// Virtual memory over mmap/mprotect.
#include "memory/posix/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Keel::Os {

void* ReserveAligned(u64 size, u64 alignment) {
  // Reserve twice the size, keep the aligned part, give the rest back.
  const u64 span = size + alignment;
  void* raw = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uptr start = reinterpret_cast<uptr>(raw);
  const uptr aligned = (start + alignment - 1) & ~uptr(alignment - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uptr tail = start + span - (aligned + size);
  if (tail) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

bool CommitPages(void* address, uptr size) { return ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0; }

bool DecommitPages(void* address, uptr size) {
  // A fresh inaccessible mapping over the range frees its pages at once.
  return ::mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == address;
}

u32 SystemPageSize() { return static_cast<u32>(::sysconf(_SC_PAGESIZE)); }

void AddLeakCheckRoots(void* base, const u64* committed, u32 pageCount) {
#if defined(__SANITIZE_ADDRESS__)
  // A page never written has no frame (mincore says it is not resident) and holds no pointer.
  // The checker reads the whole process map once per region it was given, which costs as
  // much as a few hundred page faults, so nearby regions are joined: the checker skips the
  // inaccessible (uncommitted) pages between them by itself and reads at most kJoinPages
  // committed, untouched ones.
  constexpr u32 kJoinPages = 256;
  const uptr page = SystemPageSize();
  const uptr start = reinterpret_cast<uptr>(base);
  uptr regionStart = 0, regionEnd = 0;
  u32 untouched = 0;  // committed, not resident pages since the region's end
  auto flush = [&] {
    if (regionEnd > regionStart) __lsan_register_root_region(reinterpret_cast<void*>(regionStart), regionEnd - regionStart);
    regionStart = regionEnd = 0;
  };
  unsigned char resident[1024];
  for (u32 p = 0; p < pageCount;) {
    if (!((committed[p >> 6] >> (p & 63)) & 1)) {
      p = (p & 63) == 0 && committed[p >> 6] == 0 ? p + 64 : p + 1;
      continue;
    }
    u32 count = 1;
    while (p + count < pageCount && count < sizeof(resident) && ((committed[(p + count) >> 6] >> ((p + count) & 63)) & 1))
      ++count;
    const uptr at = start + uptr(p) * page;
    if (::mincore(reinterpret_cast<void*>(at), uptr(count) * page, resident) != 0)
      for (u32 i = 0; i < count; ++i) resident[i] = 1;  // unknown: shown
    for (u32 i = 0; i < count; ++i) {
      if (!(resident[i] & 1)) {
        ++untouched;
        continue;
      }
      const uptr address = at + uptr(i) * page;
      if (regionEnd > regionStart && untouched > kJoinPages) flush();
      if (regionEnd == regionStart) regionStart = address;
      regionEnd = address + page;
      untouched = 0;
    }
    p += count;
  }
  flush();
#else
  (void)base;
  (void)committed;
  (void)pageCount;
#endif
}

}  // namespace Keel::Os
