// The TIME_ script library's registration: its function pairs by ascending number
// (engine/script/lib/time).
#include "engine/script/lib/time/time.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterTime(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = TimePairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
