#include "engine/types/events/transformkinds.h"

#include <cmath>
#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/anim/sklmodifier.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/transform.h"
#include "engine/types/events/attachkind.h"
#include "engine/types/events/parameterkinds.h"
#include "engine/types/pathcurve.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"

namespace {

// Legacy flags (low three bits) to path type: 1 quadratic, 2 cubic, 4 a chain; others none.
u32 LegacyPathType(u32 legacy) {
  switch (legacy & 7) {
    case 1: return PathCurve::kQuadratic;
    case 2: return PathCurve::kCubic;
    case 4: return PathCurve::kPiecewise;
    default: return PathCurve::kNone;
  }
}

// Points a path type needs before it can bend a segment.
u32 LeastPathPoints(u32 type) {
  switch (type) {
    case PathCurve::kQuadratic: return 1;
    case PathCurve::kCubic:
    case PathCurve::kPiecewise: return 2;
    default: return 0xFFFFFFFFu;
  }
}

// The world matrix of a placement with its position as the translation row.
mth::Matrix44 PlacementMatrix(const ObjectTransform& t) {
  mth::Matrix44 m;
  return t.ToMatrix(m);
}

// The state's segment of an interpolated track: the current key, the key it moves towards (null
// when the current value holds: a holding key, an end marker next, a segment of no length) and
// the progress g through it (the key's easing curve re-ranged in place to the segment). The last
// segment moves towards key 0. False when the current key moves nothing (an end marker, the last
// key or past it).
template <class Key>
bool Segment(const EventKeyArray<Key>& keys, const TrackState& state, const Key** key, const Key** next, f32* g) {
  const u32 count = keys.Count();
  const u32 i = state.keyIndex;
  if (i + 1 >= count) return false;
  *key = &keys[i];
  *next = nullptr;
  *g = 0.0f;
  if ((*key)->flags & EventKey::kEndMarker) return false;
  const Key& n = keys[i + 2 == count ? 0 : i + 1];
  if (((*key)->flags & InterpolatedKey::kHold) || (n.flags & EventKey::kEndMarker) || state.end == 0.0f) return true;
  f32 p = state.time / state.end;
  if (mth::Curve* curve = (*key)->curve) {
    curve->minX = 0.0f;
    curve->maxX = state.end;
    curve->minY = 0.0f;
    curve->maxY = 1.0f;
    p = curve->Evaluate(state.time);
  }
  *next = &n;
  *g = p;
  return true;
}

// A target hung on a bone of its carrier's skeleton takes the bone with it: the target's world
// placement brought into the space of the bone's father (the carrier's for a root bone) gives the
// bone's new translation row, or its three rotation rows; the rest of the bone's local matrix is
// kept.
void FollowBone(GameObject* target, bool rotation) {
  const AttachmentInfo* attached = target->attachment;
  Modifier* holder = attached ? attached->modifier : nullptr;
  auto* skeleton = holder && holder->IsType(SklModifierBase::kType) ? dynamic_cast<SklModifier*>(holder) : nullptr;
  if (!skeleton) return;
  const u32 bone = SklModifierBase::GetAttachedBone(attached->tableModifier, target);
  if (SklModifierBase::IsNoBone(bone)) return;
  const s32 index = skeleton->FindBoneIndex(bone);
  if (index < 0 || static_cast<u32>(index) >= skeleton->GetBoneCount()) return;
  mth::Matrix44 reference;
  const s32 father = skeleton->GetBoneFather(index);
  if (father >= 0) {
    skeleton->GetBoneGlobalMatrix(father, reference);
  } else {
    GameObject* carrier = skeleton->OwnerObject();
    const ObjectTransform* carrierWorld = carrier ? carrier->GetWorldTransform() : nullptr;
    if (!carrierWorld) return;
    carrierWorld->ToMatrix(reference);
  }
  const ObjectTransform* placed = target->GetWorldTransform();
  if (!placed) return;
  mth::Matrix44 world, inverse, local;
  placed->ToMatrix(world);
  inverse.Invert4x4(reference);
  local.Compose(world, inverse);
  mth::Matrix44 bonePose = skeleton->GetBoneLocalMatrix(index);
  if (rotation) bonePose.CopyRotation(local);
  else bonePose.SetRow(3, local.GetRow(3), 1.0f);
  skeleton->SetBoneMatrix(index, bonePose);
}

// Sets a rotation matrix as the target's local rotation when it hangs under a father, else as its
// world rotation; a bone it is attached to follows.
void PlaceRotation(GameObject* target, const mth::Matrix44& rotation) {
  if (target->GetFather()) target->SetLocalRotation(rotation);
  else target->SetGlobalRotation(rotation, true, true);
  FollowBone(target, true);
}

}  // namespace

// --- Keys --------------------------------------------------------------------------------

bool InterpolatedKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime,
                           u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  if (headerOnly) {
    flags = kEndMarker;
    return true;
  }
  bool hasBody = false;
  u32 type = PathCurve::kNone;
  if (setVersion > kLegacyVersion) {
    if (flags & kHasPath) {
      type = stream.U32();
      hasBody = true;
    }
  } else if (flags & (kBoneRelative | kHasPath)) {
    const u32 legacy = stream.U32();
    if (setVersion <= kSkipVersion && (flags & kBoneRelative)) stream.Skip(4);
    if (flags & kHasPath) {
      type = LegacyPathType(legacy);
      hasBody = true;
    }
  }
  if (hasBody && stream.Ok()) {
    // The body is self-sized: a legacy key naming no type skips it and keeps no path.
    PathCurve* kept = nullptr;
    if (!ReadOwnedPath(type, stream.Reader(), &kept) || !stream.Check()) {
      DeleteOwnedPath(kept);
      return stream.Fail();
    }
    if (kept) {
      DeleteOwnedPath(path);
      path = kept;
    }
  }
  if (!LoadCurve(stream)) return false;
  LoadValue(stream);
  return stream.Ok();
}

void InterpolatedKey::Release() {
  DeleteOwnedPath(path);
  path = nullptr;
  SetCurve(nullptr);
}

void InterpolatedKey::SetCurve(mth::Curve* c) { ReplaceCurve(curve, c); }

void PositionKey::LoadValue(worldfile::Cursor& stream) {
  point.x = stream.F32();
  point.y = stream.F32();
  point.z = stream.F32();
  // A position that is not a finite number is damage: the set is refused.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) stream.Fail();
}

void RotationKey::LoadValue(worldfile::Cursor& stream) {
  rotation.x = stream.F32();
  rotation.y = stream.F32();
  rotation.z = stream.F32();
  rotation.w = stream.F32();
}

void ScaleKey::LoadValue(worldfile::Cursor& stream) {
  constexpr u32 kBytes = 36;
  if (stream.Ok() && (stream.Remaining() < kBytes || ReadMatrix33(stream.Reader(), scale, "s") != kBytes)) stream.Fail();
}

bool ChannelKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  for (Channel& c : channels) {
    c.interpolation = stream.U32();
    c.value = stream.F32();
    c.tangentA = stream.F32();
    c.tangentB = stream.F32();
    if (flags & kHold) c.interpolation = kConstant;
  }
  return stream.Ok();
}

// --- Tracks ------------------------------------------------------------------------------

bool TransformTrack::Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set) {
  if (set && (set->flags & EventTrackSet::kEndMarkers) && header.Version() <= InterpolatedKey::kLegacyVersion)
    MarkLastKeyHeaderOnly();
  return EventTrack::Load(stream, header, set);
}

void TransformTrack::GetReferenceMatrix(GameObject* owner, TrackState* state, u32 keyIndex, mth::Matrix44* out) const {
  if (!out) return;
  out->SetIdentity();
  GameObject* target = state ? state->target.Get() : nullptr;
  const EventKey* key = GetKey(keyIndex);
  if (key && (key->flags & InterpolatedKey::kBoneRelative)) {
    GameObject* reference = nullptr;
    Modifier* first = owner ? owner->GetFirstActiveModifier(SklModifierBase::kType) : nullptr;
    if (auto* skeleton = first ? dynamic_cast<SklModifier*>(first) : nullptr) {
      const u32 bone = KeyBone(keyIndex);
      reference = bone == InterpolatedKey::kNoBone ? owner : skeleton->GetBoneObject(bone);
    }
    if (!reference && target) reference = target->GetFather();
    if (const ObjectTransform* world = reference ? reference->GetWorldTransform() : nullptr)
      *out = PlacementMatrix(*world);
    return;
  }
  GameObject* placed = (flags & kRelativeToTarget) ? target : (flags & kRelativeToOwner) ? owner : nullptr;
  if (const ObjectTransform* init = placed ? placed->GetInitMatrix() : nullptr) *out = PlacementMatrix(*init);
}

bool PositionTrack::SegmentPoint(const TrackState& state, mth::Vector3* out) const {
  const PositionKey* key;
  const PositionKey* next;
  f32 g;
  if (!Segment(keys, state, &key, &next, &g)) return false;
  *out = key->point;
  if (!next || g < 1e-7f) return true;
  if (g > 0.9999999f) {
    *out = next->point;
    return true;
  }
  *out = key->point * (1.0f - g) + next->point * g;
  // A path with fewer points than its type needs keeps the straight line.
  if (key->path && key->path->count >= LeastPathPoints(key->path->kind))
    EvaluatePath(*key->path, key->path->kind, key->point, next->point, g, out);
  return true;
}

void PositionTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  GameObject* target = state ? state->target.Get() : nullptr;
  mth::Vector3 p;
  if (!target || !SegmentPoint(*state, &p)) return;
  mth::Matrix44 reference;
  GetReferenceMatrix(player ? player->owner : nullptr, state, state->keyIndex, &reference);
  p = mth::TransformPoint(p, reference);
  if (target->GetFather()) {
    target->SetLocalPosition(p);
  } else {
    if (target->world) p = p + target->world->loadingOffset;
    target->SetGlobalPosition(p, true, true);
  }
  FollowBone(target, false);
}

bool RotationTrack::SegmentRotation(const TrackState& state, mth::Matrix44* out) const {
  const RotationKey* key;
  const RotationKey* next;
  f32 g;
  if (!Segment(keys, state, &key, &next, &g)) return false;
  if (!next || g < 1e-4f) key->rotation.ToMatrix(*out);
  else if (g > 0.9999f) next->rotation.ToMatrix(*out);
  else mth::Quaternion::SlerpToMatrix(*out, key->rotation, next->rotation, g);
  return true;
}

void RotationTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  GameObject* target = state ? state->target.Get() : nullptr;
  mth::Matrix44 r;
  if (!target || !SegmentRotation(*state, &r)) return;
  mth::Matrix44 reference, placed;
  GetReferenceMatrix(player ? player->owner : nullptr, state, state->keyIndex, &reference);
  placed.Compose(r, reference);
  PlaceRotation(target, placed);
}

bool ScaleTrack::SegmentScale(const TrackState& state, mth::Matrix44* out) const {
  const ScaleKey* key;
  const ScaleKey* next;
  f32 g;
  if (!Segment(keys, state, &key, &next, &g)) return false;
  const ScaleKey& from = (next && g > 0.9999f) ? *next : *key;
  const bool blend = next && g >= 1e-4f && g <= 0.9999f;
  out->SetIdentity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out->m[r][c] = blend ? key->scale[r][c] + (next->scale[r][c] - key->scale[r][c]) * g : from.scale[r][c];
  return true;
}

void ScaleTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  GameObject* target = state ? state->target.Get() : nullptr;
  mth::Matrix44 s;
  if (!target || !SegmentScale(*state, &s)) return;
  mth::Matrix44 reference, referenceScale, placed;
  GetReferenceMatrix(player ? player->owner : nullptr, state, state->keyIndex, &reference);
  ObjectTransform split;
  split.SetFromMatrix(reference);
  split.GetScaleMatrix(referenceScale);
  placed.Compose(s, referenceScale);
  if (target->GetFather()) target->SetLocalScale(placed);
  else target->SetGlobalScale(placed, true, true);
}

bool ChannelTrack::SegmentAngles(const TrackState& state, mth::Vector3* out) const {
  const u32 count = keys.Count();
  const u32 i = state.keyIndex;
  if (i >= count) return false;
  const ChannelKey& key = keys[i];
  if (key.flags & EventKey::kEndMarker) return false;
  f32 angles[3];
  const f32 p = state.end != 0.0f ? state.time / state.end : 0.0f;
  // The last segment, and the start of any, hold the current angles; the end gives the next key's.
  const ChannelKey* next = i + 2 < count ? &keys[i + 1] : nullptr;
  for (u32 c = 0; c < 3; ++c) {
    const ChannelKey::Channel& channel = key.channels[c];
    if (!next || p < 1e-4f) {
      angles[c] = channel.value;
    } else if (p > 0.9999f) {
      angles[c] = next->channels[c].value;
    } else {
      const CurveKeyValue value = {channel.value, channel.tangentA, channel.tangentB, channel.interpolation};
      angles[c] = EvaluateCurveKey(value, next->channels[c].value, p);
    }
  }
  *out = {angles[0], angles[1], angles[2]};
  return true;
}

void ChannelTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  GameObject* target = state ? state->target.Get() : nullptr;
  mth::Vector3 angles;
  if (!target || !SegmentAngles(*state, &angles)) return;
  mth::Quaternion q;
  q.FromEulerDegrees(angles.x, angles.y, angles.z);
  mth::Matrix44 r, reference, placed;
  q.ToMatrix(r);
  GetReferenceMatrix(player ? player->owner : nullptr, state, state->keyIndex, &reference);
  placed.Compose(r, reference);
  PlaceRotation(target, placed);
}

namespace {

template <class Track>
EventTrack* MakeTrack() {
  return new (std::nothrow) Track;
}

}  // namespace

void RegisterTransformEventKinds() {
  EventTrackKinds::Register(PositionKey::kKind, &MakeTrack<PositionTrack>);
  EventTrackKinds::Register(RotationKey::kKind, &MakeTrack<RotationTrack>);
  EventTrackKinds::Register(ScaleKey::kKind, &MakeTrack<ScaleTrack>);
  EventTrackKinds::Register(ChannelKey::kKind, &MakeTrack<ChannelTrack>);
  for (u32 kind = ParameterKey::kFloatKind; kind <= ParameterKey::kVectorKind; ++kind)
    EventTrackKinds::Register(kind, &MakeTrack<ParameterTrack>);
  EventTrackKinds::Register(AttachKey::kKind, &MakeTrack<AttachTrack>);
  EventTrackPlayer::s_KeyReplacers[2] = &ReplaceAttachKeyObject;
}
