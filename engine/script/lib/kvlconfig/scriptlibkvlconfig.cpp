// The KVLConfig_ script library's registration: its function pairs by ascending number
// (engine/script/lib/kvlconfig).
#include "engine/script/lib/kvlconfig/kvlconfig.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterKvlConfig(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = KvlConfigPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
