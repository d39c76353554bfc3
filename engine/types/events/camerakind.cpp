/*
 * Reads camera track keys and moves a camera object along them, either from point keys or through
 * an orient effect. Load fills a key's point or effect according to its mode and to the set and
 * record versions, Resolve turns the stored object keys into references, and TriggerKey hands the
 * advance to TriggerPoint or the effect. TriggerPoint blends position, angles and focal length in
 * the key's reference space and then carries position and angles through the reference matrix into
 * the camera. Start placements captured from the camera are kept per track state until OnEnd.
 */
#include "engine/types/events/camerakind.h"

#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/sklmodifier.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/math/transform.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/pathcurve.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"

namespace {

constexpr f32 kCameraDegrees = 57.295776f;
constexpr f32 kCameraRadians = 1.0f / kCameraDegrees;

// Legacy flags (low three bits) to path type: 1 quadratic, 2 cubic, 4 a chain; others none.
u32 CameraLegacyPathType(u32 legacy) {
  // Only a single set bit selects a type; a mix such as 3 gives no path.
  switch (legacy & 7) {
    case 1: return PathCurve::kQuadratic;
    case 2: return PathCurve::kCubic;
    case 4: return PathCurve::kPiecewise;
    default: return PathCurve::kNone;
  }
}

// Points a path type needs before it can bend a segment.
u32 CameraLeastPathPoints(u32 type) {
  // The default is a count no path reaches, so an unknown or empty type leaves the segment
  // straight.
  switch (type) {
    case PathCurve::kQuadratic: return 1;
    case PathCurve::kCubic:
    case PathCurve::kPiecewise: return 2;
    default: return 0xFFFFFFFFu;
  }
}

mth::Matrix44 CameraPlacementMatrix(const ObjectTransform& t) {
  // The placement keeps its position apart from the matrix, so row 3 has to be filled in to make
  // one that also translates.
  mth::Matrix44 m = t.world;
  m.m[3][0] = t.position.x;
  m.m[3][1] = t.position.y;
  m.m[3][2] = t.position.z;
  m.m[3][3] = 1.0f;
  return m;
}

// The rotation of three angles in degrees.
mth::Matrix44 CameraRotationOf(const mth::Vector3& degrees) {
  mth::Matrix44 r;
  r.FromEulerAngles(degrees.x * kCameraRadians, degrees.y * kCameraRadians, degrees.z * kCameraRadians);
  return r;
}

// The angles in degrees of a matrix's rotation.
mth::Vector3 CameraAnglesOf(const mth::Matrix44& m) {
  mth::Vector3 a;
  m.GetEulerAngles(a);
  return {a.x * kCameraDegrees, a.y * kCameraDegrees, a.z * kCameraDegrees};
}

mth::Vector3 CameraValuesOf(const CameraChannel (&c)[3]) { return {c[0].value, c[1].value, c[2].value}; }

// One channel between this key's value and the next key's at progress x.
f32 CameraInterpolate(const CameraChannel& c, f32 next, f32 x) {
  const f32 a = 1.0f - x;
  switch (c.interpolation) {
    case CameraChannel::kConstant: return c.value;
    // The tangents act as inner control values of a Bezier curve, not as slopes: values 0 and 10
    // with tangents 0 and 10 give 0.375 * 10 + 0.125 * 10 = 5 at x = 0.5.
    case CameraChannel::kCubic:
      return a * a * a * c.value + 3.0f * x * a * a * c.tangentA + 3.0f * x * x * a * c.tangentB + x * x * x * next;
    default: return a * c.value + x * next;
  }
}

mth::Matrix44 CameraMul(const mth::Matrix44& a, const mth::Matrix44& b) {
  mth::Matrix44 r;
  r.Mul4x4(a, b);
  return r;
}

}  // namespace

bool CameraKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  const u16 stored = stream.U16();
  mode = stored;
  if (stored == kExtendedMode) {
    const u32 keyVersion = stream.U32();
    mode = stream.U16();
    // A newer key record: nothing after it could be read.
    if (keyVersion > kKeyVersion) return stream.Fail();
  }
  stream.Skip(1);
  const u8 legacyFlags = setVersion < kFlagsInPointVersion ? stream.U8() : 0;
  if (!stream.Ok()) return false;
  if (flags & kEndMarker) return true;
  if (mode == kPoint) return LoadPoint(stream, setVersion, legacyFlags);
  if (mode != kEffect) return true;
  stream.U32();
  const u32 effectVersion = stream.U32();
  const u32 effectKind = stream.U32();
  if (!stream.Ok() || effectVersion >= kEffectVersions) return stream.Fail();
  CameraOrientEffect* made = CameraOrientEffect::Create(effectKind);
  if (!made) return true;  // an unknown kind carries nothing the reader knows
  // The key owns the effect before its data is read, so Release frees it even when the load fails
  // halfway.
  effect = made;
  if (!effect->Load(stream.Reader(), nullptr) || !stream.Check()) return stream.Fail();
  return true;
}

bool CameraKey::LoadPoint(worldfile::Cursor& stream, u32 setVersion, u8 legacyFlags) {
  auto* p = new (std::nothrow) CameraPoint;
  if (!p) return stream.Fail();
  // Owned by the key from here on, so each failing return below leaves the point's cleanup to
  // Release.
  point = p;
  p->pointFlags = legacyFlags;
  stream.U32();
  const u32 recordVersion = stream.U32();
  if (!stream.Ok() || recordVersion > kPointVersion) return stream.Fail();
  if (setVersion >= kFlagsInPointVersion) p->pointFlags = stream.U8();
  if (setVersion < kChannelVersion) {
    mth::Quaternion q;
    q.x = stream.F32();
    q.y = stream.F32();
    q.z = stream.F32();
    q.w = stream.F32();
    if (!stream.Ok()) return false;
    mth::Matrix44 r;
    q.ToMatrix(r);
    const mth::Vector3 a = CameraAnglesOf(r);
    const f32 values[3] = {a.x, a.y, a.z};
    // The old quaternion becomes three linear channels in degrees; linear blending doesn't look at
    // the tangents, so the 1.0 values have no effect.
    for (u32 i = 0; i < 3; ++i) p->angles[i] = {values[i], 1.0f, 1.0f, CameraChannel::kLinear};
  } else {
    for (CameraChannel& c : p->angles) {
      c.interpolation = stream.U32();
      c.value = stream.F32();
      c.tangentA = stream.F32();
      c.tangentB = stream.F32();
    }
  }
  if (flags & kHold)
    for (CameraChannel& c : p->angles) c.interpolation = CameraChannel::kConstant;
  p->translation.x = stream.F32();
  p->translation.y = stream.F32();
  p->translation.z = stream.F32();
  p->focal = stream.F32();
  if (setVersion < kChannelVersion) p->translationInterpolation = (p->pointFlags & CameraPoint::kLegacyCurved) ? 3 : 1;
  else p->translationInterpolation = stream.U32();
  if (!stream.Ok()) return false;

  u32 pathType = PathCurve::kNone;
  bool hasPath = false;
  bool hasReference = false;
  u32 legacyG = 1;
  if (setVersion >= kFlagsInPointVersion) {
    p->words[0] = stream.U32();
    p->words[1] = stream.U32();
    if (flags & kHasPath) {
      pathType = stream.U32();
      hasPath = true;
    }
  } else if (flags & (kReferenced | kHasPath)) {
    // Older sets store one word when either flag is set; its bits choose a path type only with
    // kHasPath, but it has to be read in both cases to keep the cursor in step.
    const u32 legacy = stream.U32();
    if (flags & kHasPath) {
      pathType = CameraLegacyPathType(legacy);
      hasPath = true;
    }
  }
  if (hasPath && stream.Ok()) {
    PathCurve* kept = nullptr;
    if (!ReadOwnedPath(pathType, stream.Reader(), &kept) || !stream.Check()) {
      DeleteOwnedPath(kept);
      return stream.Fail();
    }
    if (kept) p->controlPoints = kept;
  }
  if (flags & kReferenced) {
    // Records above 1 store both words, read below; records 0 and 1 carry a reference only in sets
    // older than kFlagsInPointVersion.
    if (recordVersion > 1) {
      hasReference = true;
    } else if (setVersion < kFlagsInPointVersion) {
      // Records 0 and 1 of older sets: a word saying whether the bone word follows (record 1 only).
      legacyG = recordVersion == 1 ? stream.U32() : 0;
      p->reference = stream.U32();
      p->boneWord = legacyG ? stream.U32() : 0;
    }
  }
  if (hasReference) {
    p->reference = stream.U32();
    p->boneWord = stream.U32();
  }
  if ((flags & kHasCurve) && stream.Ok()) {
    mth::Curve* loaded = mth::Curve::Load(stream.Reader());
    if (!loaded || !stream.Check()) {
      if (loaded) mth::Curve::Destroy(loaded);
      return stream.Fail();
    }
    SetCurve(loaded);
  }
  return stream.Ok();
}

void CameraKey::Release() {
  if (point) {
    DeleteOwnedPath(point->controlPoints);
    delete point;
    point = nullptr;
  }
  delete effect;
  effect = nullptr;
  SetCurve(nullptr);
}

void CameraKey::SetCurve(mth::Curve* c) {
  // Setting the same curve again must not destroy it, and the flag below always follows the
  // pointer.
  if (curve && curve != c) mth::Curve::Destroy(curve);
  curve = c;
  if (c) flags |= kHasCurve;
  else flags &= static_cast<u16>(~kHasCurve);
}

void CameraTrack::Resolve() {
  for (u32 i = 0; i < keys.Count(); ++i) {
    CameraKey& key = keys[i];
    if (key.mode == CameraKey::kPoint && key.point && (key.flags & CameraKey::kReferenced))
      GameObject::ResolveReference(&key.point->reference, "camera key");
    else if (key.mode == CameraKey::kEffect && key.effect)
      key.effect->ResolveReferences();
  }
}

void CameraTrack::GetReferenceMatrix(GameObject* owner, TrackState*, u32 keyIndex, mth::Matrix44* out) const {
  // There are three cases: a referenced key takes its object's or bone's world placement, another
  // point key takes the owner's initial one when the track is relative to the owner, and the rest
  // keep identity. A referenced key whose object is null also keeps identity and never turns to
  // the owner.
  if (!out) return;
  out->SetIdentity();
  if (keyIndex >= keys.Count()) return;
  const CameraKey& key = keys[keyIndex];
  if (key.mode != CameraKey::kPoint || !key.point) return;
  if (key.flags & CameraKey::kReferenced) {
    auto* object = static_cast<GameObject*>(Keel::FromRef32(key.point->reference));
    if (object && (key.point->boneWord & CameraPoint::kBoneFlag))
      if (Modifier* skeleton = object->GetFirstActiveModifier(SklModifierBase::kType))
        if (GameObject* bone = static_cast<SklModifier*>(skeleton)->GetBoneObject(key.point->boneWord & 0xFFFF))
          object = bone;
    if (const ObjectTransform* world = object ? object->GetWorldTransform() : nullptr)
      *out = CameraPlacementMatrix(*world);
    return;
  }
  if (flags & kRelativeToOwner)
    if (const ObjectTransform* init = owner ? owner->GetInitMatrix() : nullptr) *out = CameraPlacementMatrix(*init);
}

CameraTrack::Start* CameraTrack::StartOf(const TrackState* state, bool create) {
  // The state's address is the search key, and the returned pointer leads into m_Starts, so it
  // holds only until an entry is added or removed.
  for (Start& s : m_Starts)
    if (s.state == state) return &s;
  if (!create) return nullptr;
  m_Starts.push_back({state, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f});
  return &m_Starts.back();
}

void CameraTrack::OnEnd(TrackState* state) {
  for (size_t i = 0; i < m_Starts.size(); ++i) {
    if (m_Starts[i].state != state) continue;
    // The last entry fills the gap, as the order has no meaning; a start left behind could be
    // found by a later state at the same address.
    m_Starts[i] = m_Starts.back();
    m_Starts.pop_back();
    break;
  }
  EventTrack::OnEnd(state);
}

void CameraTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  CameraKey& key = keys[state->keyIndex];
  if (key.mode == CameraKey::kPoint) {
    TriggerPoint(player, state);
    return;
  }
  if (key.mode != CameraKey::kEffect || !key.effect) return;
  // Only the first trigger of a segment resets the effect; later ones carry on from its state.
  if (!(state->flags & TrackState::kTriggered)) key.effect->Reset(0, 1);
  key.effect->Evaluate(this, player, state, state->time, state->end);
}

void CameraTrack::TriggerPoint(EventTrackPlayer* player, TrackState* state) {
  GameObject* camera = state->target.Get();
  const u32 count = keys.Count();
  const u32 i = state->keyIndex;
  const CameraKey& key = keys[i];
  if (!camera || !key.point || (key.flags & EventKey::kEndMarker) || i + 1 >= count) return;
  GameObject* owner = player ? player->owner : nullptr;
  mth::Matrix44 m;
  GetReferenceMatrix(owner, state, i, &m);
  const CameraPoint& point = *key.point;
  GameObject* father = camera->GetFather();

  // The start: the camera's own placement captured at the segment's entry, or the point's.
  mth::Vector3 startPosition = point.translation;
  CameraChannel startAngles[3] = {point.angles[0], point.angles[1], point.angles[2]};
  f32 startFocal = point.focal;
  if (point.pointFlags & CameraPoint::kFromCamera) {
    // The entry is created only on the segment's first trigger and then reused, which keeps the
    // start fixed while the camera moves away from it. Without an entry the point's own values
    // stay in use.
    Start* start = StartOf(state, !(state->flags & TrackState::kTriggered));
    if (start && !(state->flags & TrackState::kTriggered)) {
      // With a father the camera is written in local space below, so its start is taken from the
      // local placement when there is one.
      const ObjectTransform* placement =
          father && camera->link->local ? camera->link->local : camera->GetWorldTransform();
      if (placement) {
        start->position = placement->position;
        start->angles = CameraAnglesOf(placement->rotation);
      }
      Modifier* cam = camera->GetModifierByType(CamModifier::kType, 0);
      start->focal = cam ? static_cast<CamModifier*>(cam)->GetFocal() : 0.0f;
    }
    if (start) {
      startPosition = start->position;
      const f32 values[3] = {start->angles.x, start->angles.y, start->angles.z};
      for (u32 c = 0; c < 3; ++c) startAngles[c] = {values[c], 1.0f, 1.0f, CameraChannel::kLinear};
      startFocal = start->focal;
    }
  }

  // The final key only closes the track, so the segment before it blends back to the first: with 5
  // keys, index 3 goes to key 0, while index 2 goes to key 3.
  const CameraKey& next = keys[i + 2 == count ? 0 : i + 1];
  mth::Vector3 position = startPosition;
  mth::Vector3 angles = CameraValuesOf(startAngles);
  f32 focal = startFocal;
  const bool hold = (key.flags & CameraKey::kHold) || (next.flags & EventKey::kEndMarker);
  if (!hold && next.mode == CameraKey::kPoint && next.point) {
    f32 x = 0.0f;
    if (state->end != 0.0f) {
      x = state->time / state->end;
      if (key.curve) {
        // The curve is fitted to this segment before each use: time 0 to end on one axis, progress
        // 0 to 1 on the other.
        key.curve->minX = 0.0f;
        key.curve->maxX = state->end;
        key.curve->minY = 0.0f;
        key.curve->maxY = 1.0f;
        x = key.curve->Evaluate(state->time);
      }
    }
    // The next point brought into this key's reference space.
    mth::Vector3 nextPosition = next.point->translation;
    mth::Vector3 nextAngles = CameraValuesOf(next.point->angles);
    // When neither key is referenced, both share the same owner or identity matrix and no
    // conversion is needed.
    if ((key.flags | next.flags) & CameraKey::kReferenced) {
      mth::Matrix44 nextM, inverse;
      GetReferenceMatrix(owner, state, i + 2 == count ? 0 : i + 1, &nextM);
      inverse.InvertAffine(m);
      {
        // The next point goes through its own reference into the world and back into this key's
        // space. With unrotated references at x = 10 and x = 25, a next point at x = 2 becomes 2 +
        // 25 - 10 = 17, and the matrix m later brings it to 27.
        const mth::Matrix44 toThis = CameraMul(nextM, inverse);
        nextPosition = mth::TransformPoint(nextPosition, toThis);
        mth::Matrix44 rotation = CameraMul(CameraRotationOf(nextAngles), toThis);
        rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
        nextAngles = CameraAnglesOf(rotation);
      }
    }
    position = startPosition * (1.0f - x) + nextPosition * x;
    if (point.controlPoints && point.controlPoints->count >= CameraLeastPathPoints(point.controlPoints->kind))
      EvaluatePath(*point.controlPoints, point.controlPoints->kind, startPosition, nextPosition, x, &position);
    angles = {CameraInterpolate(startAngles[0], nextAngles.x, x), CameraInterpolate(startAngles[1], nextAngles.y, x),
              CameraInterpolate(startAngles[2], nextAngles.z, x)};
    focal = startFocal + (next.point->focal - startFocal) * x;
  }

  if (!(point.pointFlags & CameraPoint::kNoPosition)) {
    mth::Vector3 p = mth::TransformPoint(position, m);
    // A camera with a father takes the result as a local position; without one the world's loading
    // offset is added for the global position.
    if (father) {
      camera->SetLocalPosition(p);
    } else {
      if (camera->world) p = p + camera->world->loadingOffset;
      camera->SetGlobalPosition(p, true, true);
    }
  }
  if (!(point.pointFlags & CameraPoint::kNoRotation)) {
    // The key's angles turn first, then the reference's rotation; the translation row is cleared
    // because the position is set on its own.
    mth::Matrix44 rotation = CameraMul(CameraRotationOf(angles), m);
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    if (father) camera->SetLocalRotation(rotation);
    else camera->SetGlobalRotation(rotation, true, true);
  }
  if (!(point.pointFlags & CameraPoint::kNoFocal))
    if (Modifier* cam = camera->GetModifierByType(CamModifier::kType, 0))
      static_cast<CamModifier*>(cam)->SetFocal(focal);
}

void RegisterCameraEventKind() {
  EventTrackKinds::Register(CameraKey::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) CameraTrack); });
}
