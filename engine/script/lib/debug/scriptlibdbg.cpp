// The DBG_ script library's registration: its function pairs by ascending number
// (engine/script/lib/debug).
#include "engine/script/lib/debug/dbg.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterDbg(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = DbgPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
