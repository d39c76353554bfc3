// The replication type's script library: fixed answers, no replication. Main thread.
#include "engine/types/rep/replibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/types/rep/repmodifier.h"

namespace {

// The sector of an object that is not replicated.
constexpr s64 kNoSector = -2;

}  // namespace

// The answers below are constants and the modifier parameter is left unnamed and unread, so a call
// needs no particular state of the modifier.
s64 REP_IsReplicationMaster(Modifier*) { return 0; }
s64 REP_IsReplicationSlave(Modifier*) { return 0; }
s64 REP_GetId(Modifier*) { return 0; }
void REP_StopReplication(Modifier*) {}
s64 REP_IsReplicated(Modifier*) { return 0; }
void REP_ReplicateVars(Modifier*) {}
void REP_SetObserver(u32) {}
void REP_IndicatePosContinuityBreak(Modifier*, u32) {}
void REP_IndicateRotContinuityBreak(Modifier*, u32) {}
void REP_AskMigration(Modifier*) {}
void REP_AttemptMigration(Modifier*, u32) {}
s64 REP_IsMigrationInProgress(Modifier*) { return 0; }
void REP_EnableAutomaticReplication(Modifier*, u32, u32) {}
s64 REP_GetMasterStationId(Modifier*) { return 0; }
s64 REP_ReplicationMasterApplyIs(Modifier*) { return 0; }
void REP_ReplicateVarsImmediately(Modifier*) {}
void REP_RefreshVarsImmediately(Modifier*) {}
s64 REP_AreVariablesReady(Modifier*) { return 0; }
void REP_SectorChange(Modifier*, u32) {}
// The one query whose answer is not zero: a script reads it back as a 32-bit -2.
s64 REP_SectorGet(Modifier*) { return kNoSector; }
void REP_UpdatePosDeadReckoning(Modifier*, const mth::Vector3*, const mth::Vector3*) {}
GameObject* REP_RefGet(u32) { return nullptr; }

// --- Registration -----------------------------------------------------------------------------

namespace {

// Given to the functions whose first parameter is the calling script's modifier; REP_SetObserver
// and REP_RefGet have no such parameter and pass 0 instead.
constexpr u32 kRepT = kScriptAdapterTargetInstance;
constexpr u32 kRepO = RepModifier::kType;

// Builds one record from the native itself: the function is a template argument and its spelling
// becomes the registered name, so renaming a native changes that name too. The number is the high
// half of the id; 5500 with type 45 gives 0x157C002D.
#define REP_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kRepO, #native)

// The table is a function-local static, filled on first use and kept until the program ends. Entry
// numbers run from 5500 to 5521 without gaps, in array order, and the tests rely on that.
const ScriptFunctionRecord* RepFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      REP_PAIR(5500, REP_IsReplicationMaster, kRepT),
      REP_PAIR(5501, REP_IsReplicationSlave, kRepT),
      REP_PAIR(5502, REP_GetId, kRepT),
      REP_PAIR(5503, REP_StopReplication, kRepT),
      REP_PAIR(5504, REP_IsReplicated, kRepT),
      REP_PAIR(5505, REP_ReplicateVars, kRepT),
      REP_PAIR(5506, REP_SetObserver, 0),
      REP_PAIR(5507, REP_IndicatePosContinuityBreak, kRepT),
      REP_PAIR(5508, REP_IndicateRotContinuityBreak, kRepT),
      REP_PAIR(5509, REP_AskMigration, kRepT),
      REP_PAIR(5510, REP_AttemptMigration, kRepT),
      REP_PAIR(5511, REP_IsMigrationInProgress, kRepT),
      REP_PAIR(5512, REP_EnableAutomaticReplication, kRepT),
      REP_PAIR(5513, REP_GetMasterStationId, kRepT),
      REP_PAIR(5514, REP_ReplicationMasterApplyIs, kRepT),
      REP_PAIR(5515, REP_ReplicateVarsImmediately, kRepT),
      REP_PAIR(5516, REP_RefreshVarsImmediately, kRepT),
      REP_PAIR(5517, REP_AreVariablesReady, kRepT),
      REP_PAIR(5518, REP_SectorChange, kRepT),
      REP_PAIR(5519, REP_SectorGet, kRepT),
      REP_PAIR(5520, REP_UpdatePosDeadReckoning, kRepT),
      REP_PAIR(5521, REP_RefGet, 0),
  };
  return ScriptPairTable(kPairs, count);
}

#undef REP_PAIR

}  // namespace

const ScriptFunctionRecord* RepLibraryFunctions(u32* count) { return RepFunctions(count); }

// RepFunctions fills the count, so it has to run before RegisterAll reads it.
void RegisterRepLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = RepFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
