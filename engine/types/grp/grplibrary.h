// The group type's script library (GRP_): the natives that compiled scripts and engine code
// call directly. Each acts on the modifier given as the calling script's GRP modifier (none,
// or another type: getters answer 0 or null, the rest do nothing), except OBJ_GRPOwnerGet,
// which acts on the object the call is made on. The owner moves through the OBJ_ natives; the
// members are carried with it.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class Modifier;
struct ScriptFunctionRecord;

// Registers the seventeen function pairs (ids (entry << 16) | 4).
void RegisterGrpLibrary();
// The function records in registration order.
const ScriptFunctionRecord* GrpLibraryFunctions(u32* count);

// The rank-th object (the object list's or the member list's); null outside [0, count).
GameObject* GRP_ObjGetByRank(Modifier* me, s64 rank);
s64 GRP_ObjGetCount(Modifier* me);
void GRP_ApplySet(Modifier* me, s64 on);
void GRP_RenderSet(Modifier* me, s64 on);
void GRP_OwnerPosSet(Modifier* me, const mth::Vector3* position);
void GRP_OwnerPosGet(Modifier* me, mth::Vector3* out);
void GRP_HorizonSet(Modifier* me, const mth::Vector3* x, const mth::Vector3* z);
void GRP_SightSet(Modifier* me, const mth::Vector3* y, const mth::Vector3* z);
void GRP_BankingSet(Modifier* me, const mth::Vector3* z, const mth::Vector3* y);
void GRP_HorizonGet(Modifier* me, mth::Vector3* out);
void GRP_SightGet(Modifier* me, mth::Vector3* out);
void GRP_BankingGet(Modifier* me, mth::Vector3* out);
void GRP_DuplicateDestroy(Modifier* me);
void GRP_Extract(Modifier* me, GameObject* object);
void GRP_OwnerRejoinAndOrient(Modifier* me, GameObject* target);
GameObject* OBJ_GRPOwnerGet(GameObject* object);
void GRP_OwnerChildMoveToInit(Modifier* me);
