// The TGA_ script library's registration: its function pairs by ascending number
// (engine/script/lib/image).
#include "engine/script/lib/image/tga.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterTga(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = TgaPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
