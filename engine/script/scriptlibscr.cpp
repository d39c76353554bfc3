// The SCR_ script library's registration: its function pairs by ascending number, table
// by table (engine/script/lib: string members).
#include "engine/script/lib/string/scrstring.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterScr(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* strings = ScrStringPairs(&count);
  return RegisterPairs(strings, count, first, last);
}
