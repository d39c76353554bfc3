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
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker reads the readable parts of the window for pointers to
  // its own blocks, which arena objects may hold.
  __lsan_register_root_region(reinterpret_cast<void*>(aligned), size);
#endif
  return reinterpret_cast<void*>(aligned);
}

bool CommitPages(void* address, uptr size) { return ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0; }

bool DecommitPages(void* address, uptr size) {
  // A fresh inaccessible mapping over the range frees its pages at once.
  return ::mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == address;
}

u32 SystemPageSize() { return static_cast<u32>(::sysconf(_SC_PAGESIZE)); }

}  // namespace Keel::Os
