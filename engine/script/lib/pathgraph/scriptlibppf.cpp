// The PPF_ script library's registration: its function pairs by ascending number
// (engine/script/lib/pathgraph); also installs the path graphs' instance hooks.
#include "engine/script/lib/pathgraph/pathgraph.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterPpf(u32 first, u32 last) {
  PathGraphsInstallHooks();
  u32 count = 0;
  const ScriptFunctionRecord* pairs = PpfPairs(&count);
  return RegisterPairs(pairs, count, first, last);
}
