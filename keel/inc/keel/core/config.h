// The core library's configuration block: plain settings, set before start-up.
// A change after start-up is reported and still written.
#pragma once

#include "keel/core/types.h"

namespace Keel {

struct ConfigBlock {
  u32 DebugOutputMode = 2;
  u32 ConsoleOutputMode = 2;
  const char* DbgHelpLibraryName = "dbghelp.dll";
  const char* GameRootPath = "";
  const char* DvdRootPath = "";
  const char* HostRootPath = "";
  u32 DLMallocMmapThreshold = 0x40000;
  u32 DLMallocGranularity = 0x10000;
  u32 DLMallocTrimThreshold = 0x200000;
  u32 MemTrackerMode = 2;
  u32 ThreadDefaultStackSize = 0x10000;
  u32 ThreadNamingMode = 2;
};

// A copy of the settings, consistent with every write made before it; any thread may call it.
ConfigBlock Config();

// The configuration-change hook: called before every write; armed by start-up.
using ConfigChangeHook = void (*)();
void SetConfigChangeHook(ConfigChangeHook hook);
ConfigChangeHook GetConfigChangeHook();

// Writes one setting: calls the hook when set, then stores the value. Any thread may call it.
template <class T>
void SetConfig(T ConfigBlock::*field, T value);
extern template void SetConfig<u32>(u32 ConfigBlock::*, u32);
extern template void SetConfig<const char*>(const char* ConfigBlock::*, const char*);

// Restores every default (tests).
void ResetConfig();

}  // namespace Keel
