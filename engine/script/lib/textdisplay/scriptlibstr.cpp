// The STR_ script library's registration: its function pairs by ascending number
// (engine/script/lib/textdisplay).
#include "engine/script/lib/textdisplay/strdisplay.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterStr(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = StrPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
