/*
 * Turns a camera object over the span of a track key, and for the shake also moves it. Each
 * Evaluate takes the camera from the track state, starts from the world transform the camera has
 * at that moment and writes the result back as a global rotation, so the effects build on the
 * current pose and not on a remembered one. Orient-to aims at a target, while rumble and shake add
 * oscillations. Those two draw random variations at their first evaluation and keep them until
 * InitRuntime arms the draw again, which Load does.
 */
#include "engine/types/graphic/cameraeffects.h"

#include <cmath>
#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"

namespace {

constexpr f32 kCamTwoPi = 6.2831855f;
constexpr f32 kCamRadians = 0.017453292f;  // per degree

f32 CamRandom() { return mth::QuickRandom::TableNext(); }

// 1 + e (2r - 1): a factor spread by e around 1, r the next random table entry.
f32 CamSpread(f32 e) { return 1.0f + e * (2.0f * CamRandom() - 1.0f); }

// The camera a key drives: the object the track state names; null without a player or state.
GameObject* CamTarget(const EventTrackPlayer* player, const TrackState* state) {
  // A null result makes Evaluate return before it draws or writes anything; a non-null one also
  // proves that player and state exist.
  return player && state ? state->target : nullptr;
}

// The rotation looking along d (normalised) with the bank angle b: up (0, 0, 1), or (0, -1, 0)
// and (0, 1, 0) when d points straight up or down; side s = d x up normalised, t = s x d; rows
// s cos b - t sin b, d, t cos b + s sin b.
void CamAimFrame(mth::Matrix44& out, const mth::Vector3& d, f32 bank) {
  mth::Vector3 up = {0.0f, 0.0f, 1.0f};
  // Near the vertical, d and the default up are almost parallel and their cross product shrinks
  // towards zero, which has no direction to normalise.
  const f32 along = mth::Dot(d, up);
  if (along > 0.9999999f) up = {0.0f, -1.0f, 0.0f};
  else if (along < -0.9999999f) up = {0.0f, 1.0f, 0.0f};
  // For d = (0, 1, 0) this gives s = (1, 0, 0) and t = (0, 0, 1), so a bank of 0 yields the
  // identity rotation.
  const mth::Vector3 s = mth::Normalize(mth::Cross(d, up));
  const mth::Vector3 t = mth::Cross(s, d);
  const f32 c = std::cos(bank), sn = std::sin(bank);
  out.SetRow(0, s * c - t * sn, 0.0f);
  out.SetRow(1, d, 0.0f);
  out.SetRow(2, t * c + s * sn, 0.0f);
  out.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
}

// The bank angle of a rotation: the signed angle from the level side vector of its viewing
// direction (row 1) to its X row, about the viewing direction.
f32 CamBankAngle(const mth::Matrix44& r) {
  const mth::Vector3 f = r.GetRow(1);
  // This is f x (0, 0, 1). A level view along (0, 1, 0) gives (1, 0, 0), the X row of an unbanked
  // frame.
  mth::Vector3 v = {f.y, -f.x, 0.0f};
  if (f.y > 0.9999f) v = {1.0f, 0.0f, 0.0f};
  else if (f.y < -0.9999f) v = {-1.0f, 0.0f, 0.0f};
  return mth::VectorSignedAngle(v, r.GetRow(0), f);
}

// A camera hung on a bone through an object table: the bone's local matrix becomes the camera's
// world matrix relative to the bone's father (or to the skeleton's owner for a root bone).
void CamFollowBone(GameObject* camera) {
  const AttachmentInfo* attached = camera->attachment;
  Modifier* carrierModifier = attached ? attached->modifier : nullptr;
  // The type test has to come before the cast to the skeleton modifier below.
  if (!carrierModifier || !carrierModifier->IsType(SklModifierBase::kType)) return;
  auto* skeleton = static_cast<SklModifier*>(carrierModifier);
  GameObject* carrier = skeleton->OwnerObject();
  Modifier* table = carrier ? carrier->GetFirstActiveModifier(TblModifier::kType) : nullptr;
  if (!table) return;
  // The landed table answers kNoBone for an object it does not link.
  const u32 bone = static_cast<TblModifier*>(table)->BoneOf(camera);
  // Both markers for an object without a bone end the work here, before the value is looked up in
  // the skeleton.
  if (bone == 0xFFFFFFFFu || SklModifierBase::IsNoBone(bone)) return;
  const SkeletonData* data = skeleton->GetSkeletonData();
  const s32 index = SkeletonData::FindBoneIndex(data, bone);
  // The index comes from the skeleton data but addresses this instance's matrices, so it is
  // checked against the instance's own bone count.
  if (index < 0 || static_cast<u32>(index) >= skeleton->GetBoneCount()) return;
  mth::Matrix44 reference;
  const s32 father = data->GetFather(static_cast<u32>(index));
  if (father >= 0) {
    skeleton->GetBoneGlobalMatrix(father, reference);
  } else {
    const ObjectTransform* carrierWorld = carrier->GetWorldTransform();
    if (!carrierWorld) return;
    carrierWorld->ToMatrix(reference);
  }
  const ObjectTransform* cameraWorld = camera->GetWorldTransform();
  if (!cameraWorld) return;
  mth::Matrix44 world, inverse, local;
  cameraWorld->ToMatrix(world);
  // Solves local x reference = world for local; translations sit in row 3, so the father stands on
  // the right. With a father moved 10 along X and the camera at 12, and no rotation, the bone ends
  // up 2 along X.
  inverse.Invert4x4(reference);
  local.Compose(world, inverse);
  skeleton->SetBoneMatrix(index, local);
}

// Record reads that remember whether the stream delivered every byte.
struct CamRecordReader {
  // A short read does not stop the sequence: later calls still run. Test complete before a value
  // read here decides what is loaded next.
  StreamReader& reader;
  // Cleared by the first short read and not set again, because the reads combine into it with &=.
  bool complete = true;

  void Word(u32& out) { complete &= reader.ReadU32(&out) == 4; }
  void Byte(u8& out) { complete &= reader.Read(&out, 1) == 1; }
  void Floats(f32* out, u32 count, const char* label) {
    for (u32 i = 0; i < count; ++i) complete &= reader.ReadF32(&out[i], label) == 4;
  }
  void Vector(mth::Vector3& out, const char* label) { complete &= ReadVector3(reader, &out, label) == 12; }
};

}  // namespace

// The nothrow form turns a failed allocation into null. A new effect kind needs its own case here.
CameraOrientEffect* CreateCameraOrientEffect(u32 kind) {
  switch (kind) {
    case CameraOrientEffect::kOrientTo: return new (std::nothrow) CameraOrientToEffect;
    case CameraOrientEffect::kRumble: return new (std::nothrow) CameraRumbleEffect;
    case CameraOrientEffect::kShake: return new (std::nothrow) CameraShakeEffect;
    default: return nullptr;
  }
}

// The player and state live on the stack for this one call, so an effect must not keep pointers to
// them. The track is null, which the Evaluate methods allow by ignoring that parameter. Nothing is
// reset here: a rumble or shake that has made its random draws goes on with them.
void RunCameraOrientEffect(CameraOrientEffect* effect, GameObject* camera, f32 elapsed, f32 duration) {
  if (!effect || !camera) return;
  EventTrackPlayer player;
  TrackState state = {.flags = TrackState::kRunning, .target = camera};
  effect->Evaluate(nullptr, &player, &state, elapsed, duration);
}

// --- Orient-to --------------------------------------------------------------------------------

CameraOrientToEffect::CameraOrientToEffect() : CameraOrientEffect(kOrientTo) { InitParams(); }

// The effect owns its curve, which is why Clone makes a second one instead of sharing the pointer.
CameraOrientToEffect::~CameraOrientToEffect() { mth::Curve::Free(blendCurve); }

// The constructor runs this as well, so blendCurve must already be null or valid when it is freed
// here. blend is a percentage of the key's duration.
void CameraOrientToEffect::InitParams() {
  aim = 0;
  boneWord = 0;
  frameMode = kAimAtPosition;
  t_Offset = {0.0f, 0.0f, 0.0f};
  blend = 50;
  mth::Curve::Free(blendCurve);
  extraWord = 0;
}

// Mixes the rotation the camera has now with the one that looks at the target, keeping the current
// bank angle. Without an aim object, a camera or either transform it leaves the camera alone.
void CameraOrientToEffect::Evaluate(EventTrack*, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                                    f32 duration) {
  GameObject* aimObject = AimObject();
  GameObject* camera = CamTarget(player, state);
  if (!aimObject || !camera) return;
  // At the exact end of the key with time left over in the player, the aim is not applied.
  if (elapsed == duration && player->remainder != 0.0f) return;
  const ObjectTransform* cameraWorld = camera->GetWorldTransform();
  if (!cameraWorld) return;
  const mth::Matrix44 start = cameraWorld->rotation;
  const mth::Vector3 position = cameraWorld->position;
  const f32 bank = CamBankAngle(start);

  GameObject* target = aimObject;
  // The low 16 bits name the bone. If there is no skeleton or no object for that bone, the aim
  // object itself stays the target.
  if (boneWord & kBoneFlag)
    if (Modifier* skeleton = aimObject->GetFirstActiveModifier(SklModifierBase::kType))
      if (GameObject* boneObject = static_cast<SklModifier*>(skeleton)->GetBoneObject(boneWord & 0xFFFF))
        target = boneObject;
  const ObjectTransform* targetWorld = target->GetWorldTransform();
  if (!targetWorld) return;
  mth::Vector3 point = targetWorld->position;
  if (frameMode == kOffsetInTargetFrame) {
    targetWorld->TransformPoint(point, t_Offset);
  } else if (frameMode == kOffsetInAimFrame) {
    // Here the offset is measured along the line of sight: x sideways, y away from the camera, z
    // upwards. With the camera at the origin, the target at (0, 10, 0), no bank and the offset (1,
    // 0, 2), the point is (1, 10, 2).
    mth::Matrix44 frame;
    CamAimFrame(frame, mth::Normalize(targetWorld->position - position), bank);
    point = targetWorld->position + frame.GetRow(0) * t_Offset.x + frame.GetRow(1) * t_Offset.y +
            frame.GetRow(2) * t_Offset.z;
  }
  const mth::Vector3 toTarget = point - position;
  // A point this close to the camera gives no usable direction, so the rotation stays as it is.
  if (mth::Length(toTarget) < 0.001f) return;

  mth::Matrix44 rotation;
  CamAimFrame(rotation, mth::Normalize(toTarget), bank);
  // A blend of 0 skips the mix, and the camera takes the full aim at once.
  if (blend != 0) {
    // With blend 50 and a duration of 4, elapsed 1 gives k = 100 / 200 = 0.5 and elapsed 2 gives
    // 1; after that the full aim applies for the rest of the key. The curve, if there is one,
    // reshapes k inside that range.
    f32 k = elapsed * 100.0f / (static_cast<f32>(blend) * duration);
    if (k <= 1.0f) {
      if (blendCurve) k = blendCurve->Evaluate(k);
      rotation.Blend(start, rotation, k);
    }
  }
  camera->SetGlobalRotation(rotation, true, true);
  // Has to follow the rotation, because it reads the camera's world transform back to derive the
  // bone matrix.
  CamFollowBone(camera);
}

// The version decides which fields are present: the bone word from 2 on, the extra word from 3 on.
// On false the parameters read so far have already been replaced, so the effect should not be
// used.
bool CameraOrientToEffect::Load(StreamReader& reader, void*) {
  CamRecordReader in{reader};
  u32 version = 0, curveFlag = 0;
  in.Word(version);
  in.Word(aim);
  boneWord = 255;
  if (version >= 2) in.Word(boneWord);
  in.Word(frameMode);
  t_Offset = {0.0f, 0.0f, 0.0f};
  // Before version 2 the offset is present in every record; later ones store it only for the modes
  // that use it. Skipping this rule would shift every field after it.
  if (frameMode != kAimAtPosition || version < 2) in.Vector(t_Offset, "t_Params.t_Offset");
  in.Byte(blend);
  in.Word(curveFlag);
  mth::Curve::Free(blendCurve);
  // A cut record must stop here, since curveFlag may not have been read and decides whether a
  // curve follows.
  if (!in.complete) return false;
  if (curveFlag != 0 && !(blendCurve = mth::Curve::Load(reader))) return false;
  if (version >= 3) in.Word(extraWord);
  return in.complete;
}

// Load leaves the stored word in aim, and the resolver gets its address to work on it in place.
// Call this after Load and before the first Evaluate.
void CameraOrientToEffect::ResolveReferences() { GameObject::ResolveReference(&aim, "Camera orient-to aim"); }

CameraOrientEffect* CameraOrientToEffect::Clone() const {
  auto* copy = new (std::nothrow) CameraOrientToEffect;
  if (!copy) return nullptr;
  copy->aim = aim;
  copy->boneWord = boneWord;
  copy->frameMode = frameMode;
  copy->t_Offset = t_Offset;
  copy->blend = blend;
  copy->extraWord = extraWord;
  // Without its curve the copy would blend differently, so a failed curve copy discards the whole
  // clone.
  if (blendCurve && !(copy->blendCurve = mth::Curve::Clone(blendCurve))) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// --- Rumble -----------------------------------------------------------------------------------

CameraRumbleEffect::CameraRumbleEffect() : CameraOrientEffect(kRumble) { InitParams(); }

// begin, end, random and noise are percentages, frequencies are cycles per second and amplitudes
// are degrees.
void CameraRumbleEffect::InitParams() {
  begin = 20;
  end = 20;
  const f32 defaultFrequencies[3] = {6.0f, 3.0f, 7.0f};
  const f32 defaultAmplitudes[3] = {0.15f, 0.2f, 0.25f};
  for (u32 i = 0; i < 3; ++i) {
    frequencies[i] = defaultFrequencies[i];
    amplitudes[i] = defaultAmplitudes[i];
  }
  random = 15;
  noise = 40;
  extraWord = 0;
}

// Forgets the draws, so that the next Evaluate makes new ones for the duration it is given.
void CameraRumbleEffect::InitRuntime() {
  for (u32 i = 0; i < 3; ++i) cycles[i] = drawnAmplitudes[i] = phases[i] = 0.0f;
  firstEvaluation = 1;
}

void CameraRumbleEffect::Evaluate(EventTrack*, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                                  f32 duration) {
  GameObject* camera = CamTarget(player, state);
  // A key without length has no phase to play.
  if (!camera || elapsed > duration || duration <= 0.0f) return;
  const ObjectTransform* cameraWorld = camera->GetWorldTransform();
  if (!cameraWorld) return;
  mth::Matrix44 m;
  cameraWorld->ToMatrix(m);

  // Drawn once, since new factors at each call would make the camera jump. The duration goes into
  // cycles here, so a later call with another duration keeps the old cycle count.
  if (firstEvaluation) {
    firstEvaluation = 0;
    // random = 15 gives e = 0.15, so a table value of 0 scales by 0.85 and a value of 1 by 1.15. A
    // frequency of 6 over 2 seconds, unscaled, makes 12 cycles.
    const f32 e = static_cast<f32>(random) / 100.0f;
    for (u32 i = 0; i < 3; ++i) cycles[i] = frequencies[i] * CamSpread(e) * duration;
    for (u32 i = 0; i < 3; ++i) drawnAmplitudes[i] = amplitudes[i] * CamSpread(e);
    for (u32 i = 0; i < 3; ++i) phases[i] = CamRandom() * kCamTwoPi;
  }

  const f32 p = elapsed / duration;
  const f32 h = p * kCamTwoPi;
  const f32 o = static_cast<f32>(noise) / 100.0f;
  f32 angles[3];
  // Each axis adds an overtone at five times its base frequency, weighted by noise. With noise 40
  // and an amplitude of 0.15 degrees, the angle stays within 0.15 x 1.4 = 0.21 degrees.
  for (u32 i = 0; i < 3; ++i)
    angles[i] = drawnAmplitudes[i] * kCamRadians *
                (std::sin(phases[i] + cycles[i] * h) + o * std::sin(5.0f * cycles[i] * h));
  f32 envelope = 1.0f;
  // Fades in over the first begin percent and out over the last end percent: with 20 and 20, p =
  // 0.1 and p = 0.9 both give 0.5. A zero begin or end does not divide, because p lies in 0 to 1
  // and its test then fails.
  if (p < static_cast<f32>(begin) / 100.0f) envelope = p * 100.0f / static_cast<f32>(begin);
  else if (p > (100.0f - static_cast<f32>(end)) / 100.0f) envelope = (1.0f - p) * 100.0f / static_cast<f32>(end);
  m.RotatePreX(angles[0] * envelope);
  m.RotatePreY(angles[1] * envelope);
  m.RotatePreZ(angles[2] * envelope);
  camera->SetGlobalRotation(m, true, true);
}

bool CameraRumbleEffect::Load(StreamReader& reader, void*) {
  CamRecordReader in{reader};
  u32 version = 0;
  in.Word(version);
  in.Word(begin);
  in.Word(end);
  in.Floats(frequencies, 3, "frequencies");
  in.Floats(amplitudes, 3, "amplitudes");
  in.Word(random);
  in.Word(noise);
  if (version >= 2) in.Word(extraWord);
  InitRuntime();
  return in.complete;
}

// The draws are copied too, so a clone of a running rumble continues the same motion, while a
// clone of an unstarted one makes its own.
CameraOrientEffect* CameraRumbleEffect::Clone() const {
  auto* copy = new (std::nothrow) CameraRumbleEffect;
  if (!copy) return nullptr;
  copy->begin = begin;
  copy->end = end;
  copy->random = random;
  copy->noise = noise;
  copy->extraWord = extraWord;
  copy->firstEvaluation = firstEvaluation;
  for (u32 i = 0; i < 3; ++i) {
    copy->frequencies[i] = frequencies[i];
    copy->amplitudes[i] = amplitudes[i];
    copy->cycles[i] = cycles[i];
    copy->drawnAmplitudes[i] = drawnAmplitudes[i];
    copy->phases[i] = phases[i];
  }
  return copy;
}

// --- Shake ------------------------------------------------------------------------------------

CameraShakeEffect::CameraShakeEffect() : CameraOrientEffect(kShake) { InitParams(); }

// Entry 0 of both arrays belongs to the push, entries 1 to 3 to the turns about X, Y and Z. The
// push amplitude is a distance, the others are degrees.
void CameraShakeEffect::InitParams() {
  parts = kPush | kRotateX | kRotateY | kRotateZ;
  t_Axis = {0.0f, 0.0f, -1.0f};
  const f32 defaultFrequencies[4] = {3.0f, 2.0f, 2.0f, 2.0f};
  const f32 defaultAmplitudes[4] = {0.25f, 2.5f, 3.0f, 2.5f};
  for (u32 i = 0; i < 4; ++i) {
    frequencies[i] = defaultFrequencies[i];
    amplitudes[i] = defaultAmplitudes[i];
  }
  random = 20;
}

// axis is the drawn variant of t_Axis; the parameter itself is left unchanged, so a new draw
// starts from the same value.
void CameraShakeEffect::InitRuntime() {
  axis = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < 4; ++i) cycles[i] = drawnAmplitudes[i] = 0.0f;
  firstEvaluation = 1;
}

// Plays a short linear attack and then a decay in which every part fades to zero by the end of the
// key, leaving the camera at its base pose.
void CameraShakeEffect::Evaluate(EventTrack*, EventTrackPlayer* player, TrackState* state, f32 elapsed,
                                 f32 duration) {
  GameObject* camera = CamTarget(player, state);
  if (!camera || elapsed > duration || duration <= 0.0f) return;
  const ObjectTransform* cameraWorld = camera->GetWorldTransform();
  if (!cameraWorld) return;
  mth::Matrix44 m;
  cameraWorld->ToMatrix(m);

  if (firstEvaluation) {
    firstEvaluation = 0;
    const f32 e = static_cast<f32>(random) / 100.0f;
    axis.x = t_Axis.x + e * (2.0f * CamRandom() - 1.0f);
    axis.y = t_Axis.y + e * (2.0f * CamRandom() - 1.0f);
    axis.z = t_Axis.z + e * (2.0f * CamRandom() - 1.0f);
    for (u32 i = 0; i < 4; ++i) cycles[i] = frequencies[i] * CamSpread(e) * duration;
    for (u32 i = 0; i < 4; ++i) drawnAmplitudes[i] = amplitudes[i] * CamSpread(e);
  }

  // The push axis is given in the camera's own frame. It and the position are taken before the
  // turns below change m.
  const mth::Vector3 a = mth::Normalize(mth::TransformVector(axis, m));
  mth::Vector3 position = m.GetRow(3);
  if (elapsed < kAttack) {
    // s reaches 1 after 0.05 seconds, and the decay starts its push at full amplitude, so kAttack
    // and this factor must agree for the push to join without a step.
    const f32 s = elapsed * 20.0f;
    if (parts & kPush) position = position + a * (drawnAmplitudes[0] * s);
    if (parts & kRotateX) m.RotatePreX(-(drawnAmplitudes[1] * kCamRadians) * s);
  } else {
    // A key no longer than the attack has nothing after it: the envelopes stand at their end.
    const f32 p = duration > kAttack ? (elapsed - kAttack) / (duration - kAttack) : 1.0f;
    const f32 q = 1.0f - p;
    if (parts & kPush) position = position + a * (std::cos(cycles[0] * p * kCamTwoPi) * q * q * drawnAmplitudes[0]);
    if (parts & kRotateZ) m.RotatePreZ(std::sin(cycles[3] * q * kCamTwoPi) * q * (drawnAmplitudes[3] * kCamRadians));
    // The X turn fills the first three quarters of the decay: g runs from 1 at q = 1 to 0 at q =
    // 0.25, with 0.5 at q = 0.625.
    if ((parts & kRotateX) && q > 0.25f) {
      const f32 g = (q - 0.25f) * 1.3333334f;
      m.RotatePreX(-std::cos(cycles[1] * g * kCamTwoPi) * g * g * (drawnAmplitudes[1] * kCamRadians));
    }
    // The Y turn fills the last three quarters. It begins at sin(0) when q = 0.75, so it enters
    // without a jump; q = 0.375 gives g = 0.5.
    if ((parts & kRotateY) && q < 0.75f) {
      const f32 g = q * 1.3333334f;
      m.RotatePreY(std::sin((1.0f - g) * cycles[2] * kCamTwoPi) * g * g * q * (drawnAmplitudes[2] * kCamRadians));
    }
  }
  camera->SetGlobalRotation(m, false, true);
  camera->SetGlobalPosition(position, true, true);
}

bool CameraShakeEffect::Load(StreamReader& reader, void*) {
  CamRecordReader in{reader};
  u32 version = 0;
  in.Word(version);
  in.Word(parts);
  in.Vector(t_Axis, "t_Params.t_Axis");
  in.Floats(frequencies, 4, "frequencies");
  in.Floats(amplitudes, 4, "amplitudes");
  in.Word(random);
  InitRuntime();
  return in.complete;
}

// Like the rumble's clone, this carries the drawn axis, cycles and amplitudes along with the
// parameters.
CameraOrientEffect* CameraShakeEffect::Clone() const {
  auto* copy = new (std::nothrow) CameraShakeEffect;
  if (!copy) return nullptr;
  copy->parts = parts;
  copy->t_Axis = t_Axis;
  copy->random = random;
  copy->firstEvaluation = firstEvaluation;
  copy->axis = axis;
  for (u32 i = 0; i < 4; ++i) {
    copy->frequencies[i] = frequencies[i];
    copy->amplitudes[i] = amplitudes[i];
    copy->cycles[i] = cycles[i];
    copy->drawnAmplitudes[i] = drawnAmplitudes[i];
  }
  return copy;
}
