// System services over POSIX.
#include <cpuid.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "keel/core/assert.h"
#include "keel/core/system.h"

namespace Keel {

namespace {

bool HostCpuid(u32 leaf, CpuidRegs& out, void*) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);
  out = {a, b, c, d};
  return true;
#else
  (void)leaf;
  out = {};
  return false;
#endif
}

// The processors this process may run on (its affinity, as "taskset" sets it), not
// every processor of the machine; the number online when the affinity is not known.
u32 CountUsableProcessors() {
  for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set);
    const int rc = ::sched_getaffinity(0, bytes, set);
    const int usable = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (rc == 0 && usable > 0) return static_cast<u32>(usable);
    if (rc != 0 && error != EINVAL) break;  // EINVAL: the set is smaller than the kernel's
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<u32>(n) : 1;
}

SystemInfo BuildSystemInfo() {
  SystemInfo info;
  info.processorCount = info.processorCount2 = CountUsableProcessors();
  info.allocationGranularity = 0x10000;  // the reservation unit of the page layer
  info.lowestAddress = 0x10000;
  info.highestAddress = 0xFFFEFFFF;  // the 4 GiB engine arena seen through 32-bit references
  info.addressSpaceSize = static_cast<u32>(info.highestAddress - info.lowestAddress);
  DecodeProcessorInfo(info, &HostCpuid, nullptr);
  // Drive roots: two backslashes and a zero, then the roots list; here one root, "/".
  info.driveRoots[0] = '\\';
  info.driveRoots[1] = '\\';
  info.driveRoots[2] = 0;
  info.driveRoots[3] = '/';
  info.driveRoots[4] = 0;
  info.driveRoots[5] = 0;
  return info;
}

}  // namespace

const SystemInfo& GetSystemInfo() {
  static const SystemInfo info = BuildSystemInfo();
  return info;
}

bool IsConsoleTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool IsDebuggerPresent() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return traced;
}

void Sleep(u32 milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool IsThreadAlive(u32 threadId) {
  // A thread of this process is alive while its task entry exists.
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u", threadId);
  return threadId != 0 && ::access(path, F_OK) == 0;
}

void* GetModuleHandle() { return ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD); }

char* GetExecutableName(char* buffer, u32 size) {
  if (!buffer) {
    AssertFailed("exeNameBuffer", "", "src\\core\\win32\\system", __LINE__);
    return buffer;
  }
  if (size == 0) return buffer;
  char path[260];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  path[n > 0 ? n : 0] = 0;
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  // The copy and its terminator stay inside the buffer.
  u32 i = 0;
  for (; i + 1 < size && name[i]; ++i) buffer[i] = name[i];
  buffer[i] = 0;
  return buffer;
}

bool IsAddressOnStack(const void* address) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  const uptr a = reinterpret_cast<uptr>(address), lo = reinterpret_cast<uptr>(base);
  return a >= lo && a <= lo + size;
}

namespace {
// Reads the mapping containing the address from /proc/self/maps.
bool QueryMapping(uptr address, uptr& end, bool& readable, bool& writable) {
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return false;
  char line[512];
  bool found = false;
  while (std::fgets(line, sizeof(line), f)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (address >= lo && address < hi) {
      end = hi;
      readable = perms[0] == 'r';
      writable = perms[1] == 'w';
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}
}  // namespace

bool IsBadReadRange(const void* address, uptr length) {
  uptr end = 0;
  bool r = false, w = false;
  if (!QueryMapping(reinterpret_cast<uptr>(address), end, r, w)) return true;
  // A range may end exactly where the readable region ends.
  return !(r && reinterpret_cast<uptr>(address) + length <= end);
}

bool IsBadWriteRange(const void* address, uptr length) {
  uptr end = 0;
  bool r = false, w = false;
  if (!QueryMapping(reinterpret_cast<uptr>(address), end, r, w)) return true;
  return !(w && reinterpret_cast<uptr>(address) + length <= end);
}

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::OnLoaded(const char*) { return true; }

bool DynamicLibrary::Load(const char* name) {
  Unload();
  m_Module = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (m_Module && !OnLoaded(name)) Unload();
  return m_Module != nullptr;
}

bool DynamicLibrary::Unload() {
  const bool freed = m_Module && ::dlclose(m_Module) == 0;
  m_Module = nullptr;
  return freed;
}

void* DynamicLibrary::GetSymbol(const char* name) const { return m_Module ? ::dlsym(m_Module, name) : nullptr; }

}  // namespace Keel
