/*
 * Answers the machine's memory sizes as sysconf's page count times its page size, or 0 when either
 * query yields no positive value.
 */
#include <unistd.h>

#include "engine/base/memory/globalallocator.h"

namespace mem {

namespace {
u64 Pages(int name) {
  const long pages = ::sysconf(name);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<u64>(pages) * static_cast<u64>(pageSize) : 0;
}
}  // namespace

u64 QueryTotalPhysicalMemory() { return Pages(_SC_PHYS_PAGES); }
u64 QueryAvailablePhysicalMemory() { return Pages(_SC_AVPHYS_PAGES); }

}  // namespace mem
