// Processor and system facts from sysconf and CPUID.
#include <cpuid.h>
#include <unistd.h>

#include "wisp/runtime/paths.h"
#include "wisp/runtime/text.h"

namespace Wisp {

void QuerySystemInfo(SystemInfo& info) {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // A failed sysconf returns -1, which becomes a count of 1, so the count is never zero.
  info.processorCount = processors > 0 ? static_cast<u32>(processors) : 1;
  info.allocationGranularity = 64 * 1024;  // the engine's virtual-memory granularity
  info.lowestAddress = 0x10000;
  info.highestAddress = 0x00007FFFFFFEFFFFull;
  info.addressRange = info.highestAddress - info.lowestAddress;
  unsigned a = 0, b = 0, c = 0, d = 0;
  char vendor[13] = {};
  // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, hence b, d, c; the thirteenth
  // byte stays zero and ends the text.
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    __builtin_memcpy(vendor, &b, 4);
    __builtin_memcpy(vendor + 4, &d, 4);
    __builtin_memcpy(vendor + 8, &c, 4);
  }
  info.vendor = SystemInfo::VendorOf(vendor);
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    info.family = (a >> 8) & 0xF;
    info.model = (a >> 4) & 0xF;
    // EDX bit 19 announces CLFLUSH, and EBX bits 8 to 15 give its line size in 8-byte units, so 8
    // there becomes 64 bytes.
    info.cacheFlushSize = (d & (1u << 19)) ? 8 * ((b >> 8) & 0xFF) : 0;
  }
  if (__get_cpuid(0x80000005, &a, &b, &c, &d)) info.l1DataKiB = c >> 24;
  if (__get_cpuid(0x80000006, &a, &b, &c, &d)) info.l2KiB = c >> 16;
  StrCopyBounded(info.drives, "/", sizeof info.drives);  // one root on this platform
}

}  // namespace Wisp
