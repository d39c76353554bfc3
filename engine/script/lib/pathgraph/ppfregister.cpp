// The PPF_ library's registry pairs: each native with the stack adapter built from it
// (owner 0, the script type; the natives act on the target instance), by ascending number.
#include "engine/script/lib/pathgraph/pathgraph.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scrmodifier.h"

#define PPF_PAIR(number, native)                                                                         \
  ScriptFunctionPair<&native, kScriptAdapterTargetInstance>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* PpfPairs(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      PPF_PAIR(8908, PPF_GraphNodeAdd),
      // Inert: the empty native.
      ScriptFunctionPairEmptyNative<&PPF_GraphDisplay, kScriptAdapterTargetInstance>(8909, ScriptRegistry::kOwnerScript,
                                                                                    "PPF_GraphDisplay"),
      PPF_PAIR(8910, PPF_GraphNodePosGet),
      PPF_PAIR(8911, PPF_GraphShortway),
      PPF_PAIR(8912, PPF_PathSlotGet),
      PPF_PAIR(8913, PPF_PathNodesGet),
      PPF_PAIR(8914, PPF_PathStartNodeGet),
      PPF_PAIR(8915, PPF_PathDestNodeGet),
      PPF_PAIR(8916, PPF_GraphRunningJobNbGet),
      PPF_PAIR(8917, PPF_GraphLockSet),
      PPF_PAIR(8918, PPF_GraphLockGet),
  };
  return ScriptPairTable(kPairs, count);
}
