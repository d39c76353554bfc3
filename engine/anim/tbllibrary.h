// The object table's script library (TBL_): fifteen natives on the calling script's object
// table (the first argument; anything else makes them do nothing and answer 0 or null),
// registered under the ids (entry << 16) | 7. Object arrays are 32-bit object references.
// Main thread.
#pragma once

#include "engine/base/math/matrix.h"

class GameObject;
class Modifier;
struct ScriptFunctionRecord;

// Registers the fifteen function pairs.
void RegisterTblLibrary();
// The function records in registration order.
const ScriptFunctionRecord* TblLibraryFunctions(u32* count);

// Shape n + 1 of the table's shape table: -1 removes the objects of the current shape.
void TBL_SetShape(Modifier* me, s64 n);
void TBL_SetSkeleton(Modifier* me, Modifier* skeleton);
// The link id, or -1 without an object.
s64 TBL_LinkCreate(Modifier* me, s64 boneId, GameObject* object);
void TBL_LinkDestroy(Modifier* me, s64 linkId);
// Without a link of that id both do nothing.
void TBL_LinkOffsetSet(Modifier* me, s64 linkId, const mth::Matrix44* offset);
void TBL_LinkOffsetGet(Modifier* me, s64 linkId, mth::Matrix44* out);
void TBL_UpdatePhysicsPosition(Modifier* me);
void TBL_UpdateLinksPosition(Modifier* me);
s64 TBL_CurrentShapeGet(Modifier* me);
GameObject* TBL_ObjGetById(Modifier* me, s64 boneId, s64 linkWord);
s64 TBL_NumShapesGet(Modifier* me);
s64 TBL_NumShapeObjsGet(Modifier* me);
// Zeroes capacity entries, then writes at most capacity created objects; how many were written.
s64 TBL_ShapeObjsGet(Modifier* me, u32* objects, s64 capacity);
s64 TBL_LinkExists(Modifier* me, s64 linkId);
// A copy of the object TBL_ObjGetById finds, placed relative to the bone's reference pose
// (written to out); null without a matching link.
GameObject* TBL_DuplicateShapeObj(Modifier* me, s64 boneId, s64 linkWord, mth::Matrix44* out);
