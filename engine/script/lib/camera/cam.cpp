/*
 * Gives scripts control of the world's views and of three kinds of camera effect, and lists these
 * natives under their numbers for registration. A view number is range-checked into a WorldView,
 * whose camera, field of view, zoom and rectangle the natives then read or write. Effects live in
 * WorldManager's cameraEffects list; a handle is an index into it, and the effect's kind is
 * checked before use. CAM_ViewSet joins the two halves: it remembers the camera object that
 * CAM_OrientTo, CAM_Rumble and CAM_Shake later move, so it has to come before them.
 */
#include "engine/script/lib/camera/cam.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/transform.h"
#include "engine/script/lib/debug/dbg.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/memory/ref32.h"

// The effect classes' type information lives with the camera type, above this library, so
// the sanitizer's dynamic-type check cannot be linked into the functions that reach an
// effect's own fields; the effect's kind word, checked before any such access, stands in
// for it.
#define CAM_EFFECT_ACCESS __attribute__((no_sanitize("vptr")))

namespace {

// The camera object the effects move: a weak reference to the object last given to
// CAM_ViewSet, so that an object gone since is never touched.
ObjectHandle* g_CamEffectCamera = nullptr;

// The old weak reference is given back before the pointer is overwritten, or it would be lost. A
// null camera leaves none set, and RunCamEffect then does nothing.
void SetEffectCamera(GameObject* camera) {
  if (g_CamEffectCamera) g_CamEffectCamera->ReleaseWeak();
  g_CamEffectCamera = nullptr;
  if (camera) camera->GetHandle(&g_CamEffectCamera);
}

// The handle can outlast its object, so IsAlive is asked before the object pointer is read. A
// camera that has gone counts the same as none.
GameObject* EffectCamera() {
  return g_CamEffectCamera && g_CamEffectCamera->IsAlive() ? g_CamEffectCamera->object : nullptr;
}

WorldView* CamView(s64 view) {
  // The test is made on the 64-bit value before the cast; otherwise 4294967296 would narrow to
  // view 0.
  if (view < 0 || view >= static_cast<s64>(WorldManager::kViewCount)) return nullptr;
  return WorldManager::Get().GetView(static_cast<u32>(view));
}

// The view's viewport with the camera and projection the renderer will draw it with (the
// field of view and projection kind as WorldView::ApplyToCamera hands them on).
RX3_Viewport ProjectionViewport(const WorldView& v) {
  // Works on a copy, so a conversion does not alter the view's own viewport.
  RX3_Viewport viewport = v.viewport;
  viewport.CopyView(v.camera);
  viewport.camera.SetPerspective(!(v.viewFlags & WorldView::kFlagOrthographic));
  // The field of view is taken from the view and not from its camera, because CAM_ViewFocalSet
  // changes it there alone.
  viewport.camera.SetFieldOfView(WorldView::ClampFieldOfView(v.fieldOfView));
  viewport.SizeView();
  return viewport;
}

// An out-of-range view leaves *out untouched, so a caller that needs a defined result has to fill
// it first.
void CamViewRow(s64 view, int row, f32 sign, mth::Vector3* out) {
  if (const WorldView* v = CamView(view)) *out = v->camera.GetMatrix().GetRow(row) * sign;
}

// Turns a handle into an effect of the wanted class, or null for an index outside the list, an
// empty entry or another kind. The kind comparison must stay ahead of the downcast, which checks
// nothing itself; a caller has to pass the kind that belongs to Effect.
template <class Effect>
CAM_EFFECT_ACCESS Effect* CamEffect(s64 handle, u32 kind) {
  const PointerArray& list = WorldManager::Get().cameraEffects;
  if (handle < 0 || handle >= static_cast<s64>(list.Count())) return nullptr;
  auto* effect = static_cast<CameraOrientEffect*>(list[static_cast<u32>(handle)]);
  return effect && effect->kind == kind ? static_cast<Effect*>(effect) : nullptr;
}

// The handle is the index the append produced, so the first effect in an empty list gets 0. When
// the append fails the list has not taken the effect, so it is deleted here and the script gets
// -1.
s64 CreateCamEffect(u32 kind) {
  CameraOrientEffect* effect = CameraOrientEffect::Create(kind);
  if (!effect) return -1;
  effect->Reset(1, 1);
  PointerArray& list = WorldManager::Get().cameraEffects;
  if (!list.Append(effect)) {
    delete effect;
    return -1;
  }
  return static_cast<s64>(list.Count()) - 1;
}

// A handle of another kind deletes nothing, so CAM_ShakeDestroy cannot remove a rumble. The delete
// and the list removal belong together: an entry left behind would lead CamEffect to a freed
// object.
void DestroyCamEffect(s64 handle, u32 kind) {
  CameraOrientEffect* effect = CamEffect<CameraOrientEffect>(handle, kind);
  if (!effect) return;
  delete effect;
  WorldManager::Get().cameraEffects.RemoveSwap(static_cast<u32>(handle));
}

// Runs the effect through a world seam and does nothing unless the effect, a living camera and the
// seam are all there. The camera is the one last given to CAM_ViewSet, whichever view that call
// named.
void RunCamEffect(s64 handle, u32 kind, f32 time, f32 duration) {
  CameraOrientEffect* effect = CamEffect<CameraOrientEffect>(handle, kind);
  GameObject* camera = EffectCamera();
  auto run = world::GetSeams().runCameraOrientEffect;
  if (effect && camera && run) run(effect, camera, time, duration);
}

// A percentage clamped from above only: the comparison is signed, so negatives pass.
u32 CamPercent(s64 value) { return static_cast<u32>(static_cast<s32>(value < 100 ? value : 100)); }

}  // namespace

// ---- Views ------------------------------------------------------------------------------

void CAM_ViewMatrixSet(s64 view, GameObject* object) {
  WorldView* v = CamView(view);
  // Both the view and the object are needed; without either, the camera and the manager's flag
  // stay as they were.
  if (!v || !object) return;
  v->camera.SetFromTransform(*object->GetWorldTransform());
  WorldManager::Get().flags |= WorldManager::kFlagCameraMatrixSet;
}

void CAM_ViewSet(s64 view, GameObject* camera) {
  WorldView* v = CamView(view);
  if (!v) return;
  // The effects' camera changes even when no view data can be fetched below, and a null camera
  // clears it. An out-of-range view has already returned, so it keeps the previous camera.
  SetEffectCamera(camera);
  auto update = world::GetSeams().updateCameraObjectView;
  const RX3_View* source = camera && update ? update(camera) : nullptr;
  if (!source) return;
  v->camera.CopyFrom(*source);
  // The view keeps its own field of view and zoom beside the camera, so both are refreshed from
  // the copied camera; otherwise CAM_ViewFocalGet and CAM_ViewIsoZoomGet would answer the old
  // values.
  v->fieldOfView = v->camera.GetFieldOfView();
  v->zoom = v->camera.GetRatio();
}

void CAM_ViewPosGet(s64 view, mth::Vector3* out) { CamViewRow(view, 3, 1.0f, out); }
void CAM_ViewHorizonGet(s64 view, mth::Vector3* out) { CamViewRow(view, 0, 1.0f, out); }
void CAM_ViewSightGet(s64 view, mth::Vector3* out) { CamViewRow(view, 2, 1.0f, out); }
// Row 1 is negated here, and CAM_ViewVecLocalToGlobal subtracts it for its z part, so both agree
// on the direction.
void CAM_ViewBankingGet(s64 view, mth::Vector3* out) { CamViewRow(view, 1, -1.0f, out); }

void CAM_ViewVecLocalToGlobal(s64 view, const mth::Vector3* local, mth::Vector3* out) {
  const WorldView* v = CamView(view);
  if (!v) return;
  // The local y axis maps to matrix row 2 and the local z axis to row 1 negated: (0, 1, 0) gives
  // the vector of CAM_ViewSightGet and (0, 0, 1) that of CAM_ViewBankingGet. Row 3, the position,
  // is left out, so this converts directions and not points.
  const mth::Matrix44& m = v->camera.GetMatrix();
  *out = m.GetRow(0) * local->x + m.GetRow(2) * local->y - m.GetRow(1) * local->z;
}

f32 CAM_ViewFocalGet(s64 view) {
  const WorldView* v = CamView(view);
  return v ? v->fieldOfView : 0.0f;
}

// The clamped value goes to the view alone; ProjectionViewport puts it into a camera when a point
// is converted.
void CAM_ViewFocalSet(s64 view, f32 focal) {
  if (WorldView* v = CamView(view)) v->fieldOfView = RX3_View::ClampFocal(focal);
}

f32 CAM_ViewIsoZoomGet(s64 view) {
  const WorldView* v = CamView(view);
  return v ? v->zoom : 0.0f;
}

void CAM_ViewIsoZoomSet(s64 view, f32 zoom) {
  WorldView* v = CamView(view);
  if (!v) return;
  // Zoom and camera ratio are written together, matching CAM_ViewSet, which reads the zoom back
  // from the camera's ratio.
  v->zoom = zoom;
  v->camera.SetRatio(zoom);
}

void CAM_ViewRectSet(s64 view, f32 x, f32 y, f32 width, f32 height) {
  WorldView* v = CamView(view);
  if (!v) return;
  v->screenRect[0] = x;
  v->screenRect[1] = y;
  v->screenRect[2] = width;
  v->screenRect[3] = height;
}

f32 CAM_ViewRatioGet(s64 view) {
  const WorldView* v = CamView(view);
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!v || !renderer) return -1.0f;
  const RX3_Renderer::WindowRecord& window = renderer->GetWindowRecord(0);
  const f32 height = v->screenRect[3];
  // Guards both divisors. The negated comparison also turns away a NaN height, which a plain test
  // for zero or less would let through.
  if (!(height > 0.0f) || window.height == 0) return -1.0f;
  // The rectangle is taken as fractions of the window: a full one (1 by 1) in a 1920 by 1080
  // window gives about 1.78, and one of half the width about 0.89.
  return v->screenRect[2] * static_cast<f32>(window.width) / (static_cast<f32>(window.height) * height);
}

s64 CAM_ViewFlagsGet(s64 view) { return DBG_CamViewFlagsGet(view); }

void CAM_ViewFlagsSet(s64 view, s64 bits, s64 mask) {
  // Both values are narrowed to their low 32 bits before they reach the view.
  if (WorldView* v = CamView(view)) v->SetFlags(static_cast<u32>(bits), static_cast<u32>(mask));
}

void CAM_View2Dto3D(s64 view, const mth::Vector3* screen, mth::Vector3* out) {
  // An out-of-range view leaves *out unchanged here, whereas CAM_View3Dto2D writes zeros.
  if (const WorldView* v = CamView(view)) ProjectionViewport(*v).UnprojectScreenPoint(*out, *screen, true, false, false);
}

void CAM_View3Dto2D(s64 view, const mth::Vector3* point, mth::Vector3* out) {
  const WorldView* v = CamView(view);
  // A disabled view is treated like a missing one: the result is the zero vector, which a script
  // cannot tell from a real projection to that point.
  if (!v || v->enabled == 0) {
    *out = {0.0f, 0.0f, 0.0f};
    return;
  }
  ProjectionViewport(*v).ProjectPointToScreen(*out, *point, true, false, false);
}

void CAM_View3Dto2DOnCamObject(s64 view, const mth::Vector3* point, mth::Vector3* out) {
  CAM_View3Dto2D(view, point, out);
}

// ---- Effects ----------------------------------------------------------------------------

s64 CAM_OrientToCreate() { return CreateCamEffect(CameraOrientEffect::kOrientTo); }
s64 CAM_RumbleCreate() { return CreateCamEffect(CameraOrientEffect::kRumble); }
s64 CAM_ShakeCreate() { return CreateCamEffect(CameraOrientEffect::kShake); }

void CAM_OrientToDestroy(s64 handle) { DestroyCamEffect(handle, CameraOrientEffect::kOrientTo); }
void CAM_RumbleDestroy(s64 handle) { DestroyCamEffect(handle, CameraOrientEffect::kRumble); }
void CAM_ShakeDestroy(s64 handle) { DestroyCamEffect(handle, CameraOrientEffect::kShake); }

void CAM_OrientTo(s64 handle, f32 time, f32 duration) {
  RunCamEffect(handle, CameraOrientEffect::kOrientTo, time, duration);
}
void CAM_Rumble(s64 handle, f32 time, f32 duration) {
  RunCamEffect(handle, CameraOrientEffect::kRumble, time, duration);
}
void CAM_Shake(s64 handle, f32 time, f32 duration) { RunCamEffect(handle, CameraOrientEffect::kShake, time, duration); }

CAM_EFFECT_ACCESS void CAM_OrientToAimSet(s64 handle, GameObject* aim) {
  if (auto* e = CamEffect<CameraOrientToEffect>(handle, CameraOrientEffect::kOrientTo)) e->aim = Keel::ToRef32(aim);
}

CAM_EFFECT_ACCESS void CAM_OrientToFrameSet(s64 handle, s64 mode, const mth::Vector3* offset) {
  // The mode and the offset are set as a pair; a handle of another kind changes neither.
  if (auto* e = CamEffect<CameraOrientToEffect>(handle, CameraOrientEffect::kOrientTo)) {
    e->frameMode = static_cast<u32>(mode);
    e->t_Offset = *offset;
  }
}

// Keeps the low byte of the value: 255 stays 255, and 256 becomes 0.
CAM_EFFECT_ACCESS void CAM_OrientToBlendSet(s64 handle, s64 blend) {
  if (auto* e = CamEffect<CameraOrientToEffect>(handle, CameraOrientEffect::kOrientTo))
    e->blend = static_cast<u8>(blend & 0xFF);
}

CAM_EFFECT_ACCESS void CAM_RumbleBeginEndSet(s64 handle, s64 begin, s64 end) {
  if (auto* e = CamEffect<CameraRumbleEffect>(handle, CameraOrientEffect::kRumble)) {
    // Both ends are capped on their own and not compared, so begin may be larger than end. A value
    // of 150 is stored as 100.
    e->begin = CamPercent(begin);
    e->end = CamPercent(end);
  }
}

CAM_EFFECT_ACCESS void CAM_RumbleFrequenciesSet(s64 handle, f32 f1, f32 f2, f32 f3) {
  if (auto* e = CamEffect<CameraRumbleEffect>(handle, CameraOrientEffect::kRumble)) {
    e->frequencies[0] = f1;
    e->frequencies[1] = f2;
    e->frequencies[2] = f3;
  }
}

CAM_EFFECT_ACCESS void CAM_RumbleAmplitudesSet(s64 handle, f32 a1, f32 a2, f32 a3) {
  if (auto* e = CamEffect<CameraRumbleEffect>(handle, CameraOrientEffect::kRumble)) {
    e->amplitudes[0] = a1;
    e->amplitudes[1] = a2;
    e->amplitudes[2] = a3;
  }
}

CAM_EFFECT_ACCESS void CAM_RumbleRandomNoiseSet(s64 handle, s64 random, s64 noise) {
  if (auto* e = CamEffect<CameraRumbleEffect>(handle, CameraOrientEffect::kRumble)) {
    e->random = CamPercent(random);
    e->noise = CamPercent(noise);
  }
}

CAM_EFFECT_ACCESS void CAM_ShakeParamsSet(s64 handle, s64 push, s64 rotation1, s64 rotation2, s64 roll) {
  auto* e = CamEffect<CameraShakeEffect>(handle, CameraOrientEffect::kShake);
  if (!e) return;
  const s64 parts[4] = {push, rotation1, rotation2, roll};
  const u32 bits[4] = {CameraShakeEffect::kPush, CameraShakeEffect::kRotateX, CameraShakeEffect::kRotateY,
                       CameraShakeEffect::kRotateZ};
  // Each argument sets its bit when non-zero and clears it when zero, so one call decides all four
  // parts and earlier choices do not linger. With push 1 and the rest 0, kPush is set and the
  // three rotation bits are cleared; other bits in parts are kept.
  for (u32 i = 0; i < 4; ++i) e->parts = parts[i] != 0 ? e->parts | bits[i] : e->parts & ~bits[i];
}

CAM_EFFECT_ACCESS void CAM_ShakeAxisSet(s64 handle, const mth::Vector3* axis) {
  if (auto* e = CamEffect<CameraShakeEffect>(handle, CameraOrientEffect::kShake)) e->t_Axis = *axis;
}

CAM_EFFECT_ACCESS void CAM_ShakeFrequenciesSet(s64 handle, f32 f1, f32 f2, f32 f3, f32 f4) {
  if (auto* e = CamEffect<CameraShakeEffect>(handle, CameraOrientEffect::kShake)) {
    e->frequencies[0] = f1;
    e->frequencies[1] = f2;
    e->frequencies[2] = f3;
    e->frequencies[3] = f4;
  }
}

CAM_EFFECT_ACCESS void CAM_ShakeAmplitudesSet(s64 handle, f32 a1, f32 a2, f32 a3, f32 a4) {
  if (auto* e = CamEffect<CameraShakeEffect>(handle, CameraOrientEffect::kShake)) {
    e->amplitudes[0] = a1;
    e->amplitudes[1] = a2;
    e->amplitudes[2] = a3;
    e->amplitudes[3] = a4;
  }
}

CAM_EFFECT_ACCESS void CAM_ShakeRandomSet(s64 handle, s64 random) {
  // The value is narrowed to 32 bits without the cap at 100 that the rumble percentages get.
  if (auto* e = CamEffect<CameraShakeEffect>(handle, CameraOrientEffect::kShake)) e->random = static_cast<u32>(random);
}

// The script name is made from the native's own identifier, so renaming a function also renames it
// for scripts.
#define CAM_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)
// For natives that write their result through a last out pointer; a native of that shape entered
// with CAM_PAIR would lose the out-result option its adapter needs.
#define CAM_PAIR_OUT(number, native) \
  ScriptFunctionPair<&native, kScriptAdapterOutResult>(number, ScriptRegistry::kOwnerScript, #native)

// The table is a local static, so the returned records stay valid after the call. Entries stand in
// ascending number order with gaps between them, and a new pair belongs at its number's place.
const ScriptFunctionRecord* CamPairs(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      CAM_PAIR(7300, CAM_ViewMatrixSet),
      CAM_PAIR(7301, CAM_ViewFocalSet),
      CAM_PAIR_OUT(7303, CAM_ViewVecLocalToGlobal),
      CAM_PAIR(7304, CAM_ViewRectSet),
      CAM_PAIR(7305, CAM_ViewFlagsSet),
      CAM_PAIR(7306, CAM_ViewFlagsGet),
      CAM_PAIR_OUT(7309, CAM_ViewHorizonGet),
      CAM_PAIR_OUT(7310, CAM_ViewSightGet),
      CAM_PAIR_OUT(7311, CAM_ViewBankingGet),
      CAM_PAIR_OUT(7312, CAM_View2Dto3D),
      CAM_PAIR_OUT(7313, CAM_View3Dto2D),
      CAM_PAIR_OUT(7314, CAM_ViewPosGet),
      CAM_PAIR(7316, CAM_ViewFocalGet),
      CAM_PAIR(7317, CAM_ViewIsoZoomSet),
      CAM_PAIR(7318, CAM_ViewIsoZoomGet),
      CAM_PAIR_OUT(7320, CAM_View3Dto2DOnCamObject),
      CAM_PAIR(7321, CAM_ViewRatioGet),
      CAM_PAIR(7322, CAM_ViewSet),
      CAM_PAIR(7400, CAM_OrientToCreate),
      CAM_PAIR(7401, CAM_OrientToDestroy),
      CAM_PAIR(7402, CAM_OrientToAimSet),
      CAM_PAIR(7403, CAM_OrientToFrameSet),
      CAM_PAIR(7404, CAM_OrientToBlendSet),
      CAM_PAIR(7405, CAM_OrientTo),
      CAM_PAIR(7406, CAM_RumbleCreate),
      CAM_PAIR(7407, CAM_RumbleDestroy),
      CAM_PAIR(7408, CAM_RumbleFrequenciesSet),
      CAM_PAIR(7409, CAM_RumbleAmplitudesSet),
      CAM_PAIR(7410, CAM_RumbleBeginEndSet),
      CAM_PAIR(7411, CAM_RumbleRandomNoiseSet),
      CAM_PAIR(7412, CAM_Rumble),
      CAM_PAIR(7413, CAM_ShakeCreate),
      CAM_PAIR(7414, CAM_ShakeDestroy),
      CAM_PAIR(7415, CAM_ShakeParamsSet),
      CAM_PAIR(7416, CAM_ShakeFrequenciesSet),
      CAM_PAIR(7417, CAM_ShakeAmplitudesSet),
      CAM_PAIR(7418, CAM_ShakeRandomSet),
      CAM_PAIR(7419, CAM_ShakeAxisSet),
      CAM_PAIR(7420, CAM_Shake),
  };
  return ScriptPairTable(kPairs, count);
}

#undef CAM_PAIR_OUT
#undef CAM_PAIR
#undef CAM_EFFECT_ACCESS
