// The MTH_ script library's registration: its function pairs by ascending number
// (engine/script/lib/math).
#include "engine/script/lib/math/mth.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterMth(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = MthPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
