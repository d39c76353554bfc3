// The COLOR_ script library's registration: its function pairs by ascending number
// (engine/script/lib/photo).
#include "engine/script/lib/photo/color.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterColor(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = ColorPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
