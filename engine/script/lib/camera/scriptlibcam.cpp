// The CAM_ script library's registration: its function pairs by ascending number
// (engine/script/lib/camera).
#include "engine/script/lib/camera/cam.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterCam(u32 first, u32 last) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = CamPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
