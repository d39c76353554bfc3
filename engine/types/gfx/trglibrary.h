// The trail-generator script library (TRG_): functions on the trail of the calling
// script's current modifier. Every function but TRG_XMen_GetBoneMode queues one command
// record for the trail (data at byte 12; 16 bytes for no or one argument, 32 for more); a
// command for a trail of another kind does nothing when it runs. A modifier that is not a
// trail generator makes every function do nothing (and the bone mode 0).
#pragma once

#include "engine/base/math/vector.h"

class Modifier;
struct ScriptFunctionRecord;

// Registers the fourteen pairs (ids (n << 16) | 39).
void RegisterTrgLibrary();
// The function records in registration order.
const ScriptFunctionRecord* TrgLibraryFunctions(u32* count);

void TRG_Rect_CreateRectangle(Modifier* me);
void TRG_Rect_SetRecomputeNormal(Modifier* me, s64 flag);
void TRG_Skid_Update(Modifier* me);
void TRG_Skid_StartStop(Modifier* me, s64 request);
void TRG_Skid_ClearAllPos(Modifier* me);
void TRG_Rect_KillFirstId(Modifier* me, s64 identifier);
void TRG_Rect_KillAllSameID(Modifier* me, s64 identifier);
void TRG_XMen_SetOffsetToBone(Modifier* me, s64 bone, const mth::Vector3* offset);
void TRG_XMen_SetDirToBone(Modifier* me, s64 bone, const mth::Vector3* direction);
void TRG_XMen_SetLengthToBone(Modifier* me, s64 bone, f32 length);
void TRG_XMen_RunBone(Modifier* me, s64 bone);
void TRG_XMen_StopBone(Modifier* me, s64 bone);
void TRG_XMen_HideBone(Modifier* me, s64 bone);
// The bone's mode (0 hidden, 1 restart, 2 running, 3 stopping, 4 frozen), read directly;
// 0 for a trail of another kind or a bone outside the bone count.
s64 TRG_XMen_GetBoneMode(Modifier* me, s64 bone);
