// The CAM_ script library: the world manager's four camera views (camera matrix, field of
// view, isometric zoom, screen rectangle, flags, projections between the screen and the
// world) and the camera effects scripts create, configure, run and destroy by handle.
//
// A view is named by its index; an index that names no view is ignored (getters answer 0,
// the zero vector, or -1 for the ratio). An effect handle is an index into the world
// manager's effect list; a handle outside it, or naming an effect of another kind than the
// function's, is ignored the same way. The effects run on the camera object most recently
// given to CAM_ViewSet (while that object lives); without one they do nothing. Each function
// is a registry pair: the native declared here and the stack adapter built from it
// (CamPairs). Vector results are written through the trailing out pointer. Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class GameObject;
struct ScriptFunctionRecord;

// ---- Views ------------------------------------------------------------------------------
// Updates the object's world matrix, sets the view's camera from it and sets the world
// manager's kFlagCameraMatrixSet; nothing for a null object.
void CAM_ViewMatrixSet(s64 view, GameObject* object);
// Updates the object's camera modifier and copies its view (matrix, clamped field of view,
// isometric zoom, projection kind) into the view; the object becomes the effects' camera.
void CAM_ViewSet(s64 view, GameObject* camera);
void CAM_ViewPosGet(s64 view, mth::Vector3* out);      // camera row 3
void CAM_ViewHorizonGet(s64 view, mth::Vector3* out);  // row 0
void CAM_ViewSightGet(s64 view, mth::Vector3* out);    // row 2
void CAM_ViewBankingGet(s64 view, mth::Vector3* out);  // row 1 negated
// x row 0 + y row 2 - z row 1: a direction in horizon, sight, banking terms, in the world.
void CAM_ViewVecLocalToGlobal(s64 view, const mth::Vector3* local, mth::Vector3* out);
f32 CAM_ViewFocalGet(s64 view);
// Field of view = focal within [0.05, 2.8]; a value that is not a number gives 2.8.
void CAM_ViewFocalSet(s64 view, f32 focal);
f32 CAM_ViewIsoZoomGet(s64 view);
void CAM_ViewIsoZoomSet(s64 view, f32 zoom);
void CAM_ViewRectSet(s64 view, f32 x, f32 y, f32 width, f32 height);
// width W / (H height) with the renderer's window W x H; -1 when height <= 0 or H is 0.
f32 CAM_ViewRatioGet(s64 view);
s64 CAM_ViewFlagsGet(s64 view);
// flags = bits | (flags & ~mask).
void CAM_ViewFlagsSet(s64 view, s64 bits, s64 mask);
// The world point seen at (x, y), fractions of the viewport, at depth z.
void CAM_View2Dto3D(s64 view, const mth::Vector3* screen, mth::Vector3* out);
// The point's screen position in fractions of the viewport, its depth in z; x = y =
// 2147483648 at or behind the eye; the zero vector while the view is not enabled.
void CAM_View3Dto2D(s64 view, const mth::Vector3* point, mth::Vector3* out);
void CAM_View3Dto2DOnCamObject(s64 view, const mth::Vector3* point, mth::Vector3* out);

// ---- Effects ----------------------------------------------------------------------------
// A new effect with its defaults, reset, appended to the list: its handle; -1 when it
// cannot be made or the list cannot grow (the effect is then deleted).
s64 CAM_OrientToCreate();
s64 CAM_RumbleCreate();
s64 CAM_ShakeCreate();
// Deletes the effect; the list's last effect takes its handle.
void CAM_OrientToDestroy(s64 handle);
void CAM_RumbleDestroy(s64 handle);
void CAM_ShakeDestroy(s64 handle);
// Runs the effect time seconds into a span of duration seconds on the effects' camera.
void CAM_OrientTo(s64 handle, f32 time, f32 duration);
void CAM_Rumble(s64 handle, f32 time, f32 duration);
void CAM_Shake(s64 handle, f32 time, f32 duration);
void CAM_OrientToAimSet(s64 handle, GameObject* aim);
void CAM_OrientToFrameSet(s64 handle, s64 mode, const mth::Vector3* offset);
void CAM_OrientToBlendSet(s64 handle, s64 blend);  // the low 8 bits
// begin = min(begin, 100), end = min(end, 100), compared as signed integers.
void CAM_RumbleBeginEndSet(s64 handle, s64 begin, s64 end);
void CAM_RumbleFrequenciesSet(s64 handle, f32 f1, f32 f2, f32 f3);
void CAM_RumbleAmplitudesSet(s64 handle, f32 a1, f32 a2, f32 a3);
void CAM_RumbleRandomNoiseSet(s64 handle, s64 random, s64 noise);  // each min(..., 100)
// Each part's bit set for a non-zero argument and cleared for 0; other bits kept.
void CAM_ShakeParamsSet(s64 handle, s64 push, s64 rotation1, s64 rotation2, s64 roll);
void CAM_ShakeAxisSet(s64 handle, const mth::Vector3* axis);
void CAM_ShakeFrequenciesSet(s64 handle, f32 f1, f32 f2, f32 f3, f32 f4);
void CAM_ShakeAmplitudesSet(s64 handle, f32 a1, f32 a2, f32 a3, f32 a4);
void CAM_ShakeRandomSet(s64 handle, s64 random);

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* CamPairs(u32* count);
