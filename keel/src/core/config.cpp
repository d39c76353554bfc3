#include "keel/core/config.h"

namespace Keel {

namespace {
ConfigBlock g_Config;
ConfigChangeHook g_Hook = nullptr;
}  // namespace

const ConfigBlock& Config() { return g_Config; }

void SetConfigChangeHook(ConfigChangeHook hook) { g_Hook = hook; }
ConfigChangeHook GetConfigChangeHook() { return g_Hook; }

template <class T>
void SetConfig(T ConfigBlock::*field, T value) {
  if (g_Hook) g_Hook();
  g_Config.*field = value;
}

template void SetConfig<u32>(u32 ConfigBlock::*, u32);
template void SetConfig<const char*>(const char* ConfigBlock::*, const char*);

void ResetConfig() { g_Config = ConfigBlock{}; }

}  // namespace Keel
