// The OBJ_ script functions of the object-reference table: a game object's number in the
// world manager's handle table (its handle word), assigned on demand or chosen by the
// script. The script form works on the target object, which is then reset to the me
// object; the natives take the object first. Main thread.
#pragma once

#include "keel/core/types.h"

class GameObject;
struct ScriptFunctionRecord;

// The object's reference; a fresh one from the table when it has none (0 when the table
// is full, and for a null object).
s64 OBJ_ObjRefGet(GameObject* object);
// Without a reference yet, the object takes entry n of the table when that entry is free.
// Answers the object's reference, 0 when it still has none.
s64 OBJ_ObjRefSet(GameObject* object, s64 n);

// The pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ObjPairs(u32* count);
