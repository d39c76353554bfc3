// The BB_ script library's registration: its function pairs by ascending number
// (engine/script/lib/blackboard); also installs the hook that deletes a released
// instance's blackboard users.
#include "engine/script/lib/blackboard/blackboard.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterBb(u32 first, u32 last) {
  BlackboardInstallHooks();
  u32 count = 0;
  const ScriptFunctionRecord* pairs = BbPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
