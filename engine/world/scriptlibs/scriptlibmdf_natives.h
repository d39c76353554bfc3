// The MDF_ script library's natives (see scriptlibmdf.cpp): the first parameter of the
// modifier functions is the script's own modifier, of OBJ_ finders the target object.
// Integers come as 64-bit values of which the low bits count. Main thread only.
#pragma once

#include "keel/core/types.h"

class GameObject;
class Modifier;
namespace mth {
struct Vector3;
}

// Apply (bit 0x2) and render (bit 0x8) states; a change notifies the modifier when it is
// world-level or its owner asks for apply (render) notifications.
void MDF_ControlApplySet(Modifier* m, s64 on);
void MDF_ControlRenderSet(Modifier* m, s64 on);
// Typed parameters under the key first + (second << 16); (0, 0, 0) when no vector.
void MDF_Seti(Modifier* m, s64 first, s64 second, s64 value);
s64 MDF_Geti(Modifier* m, s64 first, s64 second);
void MDF_Setf(Modifier* m, s64 first, s64 second, f32 value);
f32 MDF_Getf(Modifier* m, s64 first, s64 second);
void MDF_Setv(Modifier* m, s64 first, s64 second, const mth::Vector3* value);
void MDF_Getv(Modifier* m, s64 first, s64 second, mth::Vector3* out);
void MDF_Setmat(Modifier* m, s64 first, s64 second, u32 matrix);
GameObject* MDF_OwnerGet(Modifier* m);
s64 MDF_GetType(Modifier* m);
s64 MDF_GetSnP(Modifier* m);
void MDF_SetSnP(Modifier* m, s64 value);
Modifier* WOR_MDFGetByIndex(s64 world, s64 type, s64 occurrence);
s64 MDF_IsRender(Modifier* m);
s64 MDF_IsApply(Modifier* m);
Modifier* OBJ_MDFGetByID(GameObject* o, s64 type, s64 id);
Modifier* WOR_MDFGetByID(s64 type, s64 id);
s64 MDF_IDGet(Modifier* m);
Modifier* OBJ_MDFGet(GameObject* o, s64 type, s64 occurrence);
Modifier* WOR_MDFGet(s64 type, s64 occurrence);
void MDF_IDSet(Modifier* m, s64 id);
void MDF_Reinit(Modifier* m);
void MDF_ApplyDistSetScript(Modifier* m, s64 distance, s64 hysteresis);
s64 MDF_IsDying(Modifier* m);
// The modifier's reference word (its world handle), taken on first use.
s64 MDF_MdfRefGet(Modifier* m);
// Switching on a modifier whose apply bit is clear enters it into the cinematic list;
// the restore clears the apply bit of every listed modifier and empties the list.
void MDF_ControlApplySetCinematic(Modifier* m, s64 on);
void MDF_ControlApplySetCinematicRestore();
s64 MDF_MdfRefSet(Modifier* m, s64 slot);
Modifier* WOR_GetMdfWorScript(Modifier* m, s64 type, s64 occurrence);
