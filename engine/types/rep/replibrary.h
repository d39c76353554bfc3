// The replication type's script library (REP_): nothing is replicated, so every function
// answers a fixed value (0, -2 for the sector, null for a reference) and ignores its
// arguments. Those that apply to a modifier take the calling script's REP modifier, as a
// replicating build would, and do nothing with it.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class Modifier;
struct ScriptFunctionRecord;

// Registers the twenty-two function pairs (ids (entry << 16) | 45).
void RegisterRepLibrary();
// The function records in registration order.
const ScriptFunctionRecord* RepLibraryFunctions(u32* count);

s64 REP_IsReplicationMaster(Modifier* me);
s64 REP_IsReplicationSlave(Modifier* me);
s64 REP_GetId(Modifier* me);
void REP_StopReplication(Modifier* me);
s64 REP_IsReplicated(Modifier* me);
void REP_ReplicateVars(Modifier* me);
void REP_SetObserver(u32 value);
void REP_IndicatePosContinuityBreak(Modifier* me, u32 value);
void REP_IndicateRotContinuityBreak(Modifier* me, u32 value);
void REP_AskMigration(Modifier* me);
void REP_AttemptMigration(Modifier* me, u32 value);
s64 REP_IsMigrationInProgress(Modifier* me);
void REP_EnableAutomaticReplication(Modifier* me, u32 first, u32 second);
s64 REP_GetMasterStationId(Modifier* me);
s64 REP_ReplicationMasterApplyIs(Modifier* me);
void REP_ReplicateVarsImmediately(Modifier* me);
void REP_RefreshVarsImmediately(Modifier* me);
s64 REP_AreVariablesReady(Modifier* me);
void REP_SectorChange(Modifier* me, u32 value);
s64 REP_SectorGet(Modifier* me);
void REP_UpdatePosDeadReckoning(Modifier* me, const mth::Vector3* position, const mth::Vector3* speed);
GameObject* REP_RefGet(u32 value);
