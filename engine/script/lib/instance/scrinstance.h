// The SCR_ members that let a script find itself and others and keep a little shared
// state: the me object and instance, the four main-actor slots, the target instance's
// globals, handle look-ups through the world manager's handle table, objects by resource
// key, model and library tests, value copying and flagged re-initialisation, the world
// manager's default object filter; and the SF_ library over the 10,000 script flags.
// Members marked "target" work on the call's target instance (a script modifier). Main
// thread.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Vector3;
}
class GameObject;
class Modifier;
class ScrModifier;
struct ScriptFunctionRecord;

GameObject* SCR_ObjMe();
Modifier* SCR_MdfMe();
void SCR_MainActorSet(s64 slot, GameObject* object);
GameObject* SCR_MainActorGet(s64 slot);
void SCR_MainActorClear(s64 slot);

// Target's globals; indices outside 0 to 3 are ignored by the setters and read as 0.
void SCR_GlobalIntSet(ScrModifier* target, s64 index, s64 value);
s64 SCR_GlobalIntGet(ScrModifier* target, s64 index);
void SCR_GlobalFloatSet(ScrModifier* target, s64 index, f32 value);
f32 SCR_GlobalFloatGet(ScrModifier* target, s64 index);
void SCR_GlobalVectorSet(ScrModifier* target, s64 index, const mth::Vector3* value);
void SCR_GlobalVectorGet(ScrModifier* target, s64 index, mth::Vector3* out);

// The entry's pointer when the handle names an entry of that kind with its stamp.
GameObject* SCR_ObjRefResolve(s64 handle);
Modifier* SCR_MdfRefResolve(s64 handle);
// What the loading service holds under that key, or null.
GameObject* SCR_ObjByKeyGet(s64 key);

s64 SCR_ModelKeyGet(ScrModifier* target);
// 1 when the target's model or a parent model has that key.
s64 SCR_IsModel(ScrModifier* target, s64 key);
// 1 when a function table of the target's model chain has that native table id.
s64 SCR_HasLib(ScrModifier* target, s64 key);
s64 SCR_IsUnivActive();
// Copies every global but dynamic arrays from a script modifier running the same model.
void SCR_MdfSetValuesFrom(ScrModifier* target, Modifier* source);
// Returns the globals flagged 0x200 to their initial values (dynamic arrays emptied).
void SCR_ReinitByFlag(ScrModifier* target);
// Appends {list, a, b, c, d} to list 0 to 4 of the default object filter (16 at most).
void SCR_AddFilter(s64 list, s64 a, s64 b, s64 c, s64 d);
void SCR_ClearFilter();

// Script flags 0 to 9,999; others are ignored by the setters and test as 0.
void SF_Set(s64 flag);
void SF_Reset(s64 flag);
void SF_Swap(s64 flag);
s64 SF_Test(s64 flag);
// 1 when value is 0 or -1 (no flag is read).
s64 SF_IsNull(s64 value);

// The pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ScrInstancePairs(u32* count);
const ScriptFunctionRecord* SfPairs(u32* count);
