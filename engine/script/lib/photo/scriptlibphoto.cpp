// The PHOTO_ script library's registration: its function pairs by ascending number
// (engine/script/lib/photo).
#include "engine/script/album/photo.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterPhoto(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = PhotoPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
