// The SF_ script library's registration: its function pairs by ascending number
// (engine/script/lib/instance).
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterSf(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = SfPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
