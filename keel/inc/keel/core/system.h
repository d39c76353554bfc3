// System and processor information, and small operating-system helpers.
#pragma once

#include "keel/core/types.h"

namespace Keel {

enum CpuVendor : u32 {
  CPU_AMD = 0, CPU_INTEL = 1, CPU_NSC = 2, CPU_UMC = 3, CPU_CYRIX = 4,
  CPU_NEXGEN = 5, CPU_CENTAUR = 6, CPU_RISE = 7, CPU_TRANSMETA = 8, CPU_UNKNOWN = 9
};

struct SystemInfo {
  u32 processorCount = 0;
  u32 processorCount2 = 0;
  u32 cacheLineSize = 0;
  s32 l1CacheSize = -1;  // KiB, instruction plus data
  s32 l2CacheSize = -1;
  s32 l3CacheSize = -1;
  u32 allocationGranularity = 0;
  u32 addressSpaceSize = 0;
  uptr lowestAddress = 0;
  uptr highestAddress = 0;
  u32 family = 0;
  u32 model = 0;
  u32 vendor = CPU_UNKNOWN;
  char driveRoots[255] = {};
};

// Registers of one processor-identification query.
struct CpuidRegs {
  u32 eax, ebx, ecx, edx;
};
// Source of processor-identification answers; the host's by default, a table in tests.
// Returns false when the query is not answered (the instruction faulted).
using CpuidFunction = bool (*)(u32 leaf, CpuidRegs& out, void* context);

// The process-wide record, built on first call.
const SystemInfo& GetSystemInfo();
// Fills the processor fields of a record from the given identification source.
void DecodeProcessorInfo(SystemInfo& info, CpuidFunction cpuid, void* context);
// Decodes leaf-2 descriptor reads into L1/L2/L3 (sets them to -1 on an unknown descriptor).
void DecodeLeaf2(SystemInfo& info, CpuidFunction cpuid, void* context);
u32 VendorCodeFromText(const char text[12]);
bool IsExtendedLeafAvailable(u32 leaf, const SystemInfo& info, CpuidFunction cpuid, void* context);

bool IsDebuggerPresent();
// Whether the process's standard output is a terminal.
bool IsConsoleTerminal();
void Sleep(u32 milliseconds);
bool IsThreadAlive(u32 threadId);
void* GetModuleHandle();
// Copies the executable's file name (after the last separator), at most size characters plus a terminator
// that always lies inside the buffer.
char* GetExecutableName(char* buffer, u32 size);
bool IsAddressOnStack(const void* address);
bool IsBadReadRange(const void* address, uptr length);
bool IsBadWriteRange(const void* address, uptr length);
const void* FindFirstDifferentByte(const void* buffer, u8 value, uptr length);
const void* FindLastDifferentByte(const void* buffer, u8 value, uptr length);
void MemCopy(void* destination, const void* source, uptr length);

// Loader of one dynamic library.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  virtual ~DynamicLibrary();
  virtual bool OnLoaded(const char* name);
  bool Load(const char* name);
  // Frees the library; false when the system refused (or nothing was loaded).
  bool Unload();
  bool IsLoaded() const { return m_Module != nullptr; }
  void* GetSymbol(const char* name) const;

 protected:
  void* m_Module = nullptr;
};

}  // namespace Keel
