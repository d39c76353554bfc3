#include "keel/core/config.h"

#include <atomic>

#include "keel/thread/raceannotations.h"

namespace Keel {

namespace {
ConfigBlock g_Config;
ConfigChangeHook g_Hook = nullptr;
// Guards g_Config: threads started early (device changes, debug output) read settings that a
// later SetConfig changes. A flag, not a lock object, so that it needs no constructor and
// works before any static initialiser has run; every section under it is a copy of the block.
constinit std::atomic_flag g_Busy = ATOMIC_FLAG_INIT;

struct BlockGuard {
  BlockGuard() {
    KEEL_RACE_ATOMIC(&g_Busy, sizeof(g_Busy));
    while (g_Busy.test_and_set(std::memory_order_acquire)) {
    }
    KEEL_RACE_HAPPENS_AFTER(&g_Busy);
  }
  ~BlockGuard() {
    KEEL_RACE_HAPPENS_BEFORE(&g_Busy);
    g_Busy.clear(std::memory_order_release);
  }
};
}  // namespace

ConfigBlock Config() {
  BlockGuard guard;
  return g_Config;
}

void SetConfigChangeHook(ConfigChangeHook hook) { g_Hook = hook; }
ConfigChangeHook GetConfigChangeHook() { return g_Hook; }

template <class T>
void SetConfig(T ConfigBlock::*field, T value) {
  // The hook may write output, which reads the settings: it runs outside the guard.
  if (g_Hook) g_Hook();
  BlockGuard guard;
  g_Config.*field = value;
}

template void SetConfig<u32>(u32 ConfigBlock::*, u32);
template void SetConfig<const char*>(const char* ConfigBlock::*, const char*);

void ResetConfig() {
  BlockGuard guard;
  g_Config = ConfigBlock{};
}

}  // namespace Keel
