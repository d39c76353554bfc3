#include "engine/types/events/transformkinds.h"

#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/transform.h"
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
  mth::Matrix44 m = t.world;
  m.m[3][0] = t.position.x;
  m.m[3][1] = t.position.y;
  m.m[3][2] = t.position.z;
  m.m[3][3] = 1.0f;
  return m;
}

}  // namespace

bool PositionKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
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
    PathCurve read;
    read.kind = type;
    if (!ReadPathPoints(read, stream.Reader()) || !stream.Check()) {
      FreePathPoints(read);
      return stream.Fail();
    }
    if (type == PathCurve::kNone) {
      FreePathPoints(read);
    } else {
      auto* kept = new (std::nothrow) PathCurve(read);
      if (!kept) {
        FreePathPoints(read);
        return stream.Fail();
      }
      if (path) {
        FreePathPoints(*path);
        delete path;
      }
      path = kept;
    }
  }
  if ((flags & kHasCurve) && stream.Ok()) {
    mth::Curve* loaded = mth::Curve::Load(stream.Reader());
    if (!loaded || !stream.Check()) {
      if (loaded) mth::Curve::Destroy(loaded);
      return stream.Fail();
    }
    SetCurve(loaded);
  }
  point.x = stream.F32();
  point.y = stream.F32();
  point.z = stream.F32();
  return stream.Ok();
}

void PositionKey::Release() {
  if (path) {
    FreePathPoints(*path);
    delete path;
    path = nullptr;
  }
  SetCurve(nullptr);
}

void PositionKey::SetCurve(mth::Curve* c) {
  if (curve && curve != c) mth::Curve::Destroy(curve);
  curve = c;
  if (c) flags |= kHasCurve;
  else flags &= static_cast<u16>(~kHasCurve);
}

bool PositionTrack::Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set) {
  const u32 count = keys.Count();
  if (count && set && (set->flags & EventTrackSet::kEndMarkers) && header.Version() <= PositionKey::kLegacyVersion)
    keys[count - 1].headerOnly = true;
  return EventTrack::Load(stream, header, set);
}

bool PositionTrack::SegmentPoint(const TrackState& state, mth::Vector3* out) const {
  const u32 count = keys.Count();
  const u32 i = state.keyIndex;
  if (i + 1 >= count) return false;
  const PositionKey& key = keys[i];
  if (key.flags & EventKey::kEndMarker) return false;
  *out = key.point;
  // The last segment closes on key 0; an end marker, or a holding current key, gives no next point.
  const PositionKey& next = keys[i + 2 == count ? 0 : i + 1];
  if ((key.flags & (EventKey::kEndMarker | PositionKey::kHold)) || (next.flags & EventKey::kEndMarker) ||
      state.end == 0.0f)
    return true;
  f32 g = state.time / state.end;
  if (key.curve) {
    // Re-ranged in place: the segment's time to an ease between 0 and 1.
    key.curve->minX = 0.0f;
    key.curve->maxX = state.end;
    key.curve->minY = 0.0f;
    key.curve->maxY = 1.0f;
    g = key.curve->Evaluate(state.time);
  }
  if (g < 1e-7f) return true;
  if (g > 0.9999999f) {
    *out = next.point;
    return true;
  }
  *out = key.point * (1.0f - g) + next.point * g;
  // A path with fewer points than its type needs keeps the straight line.
  if (key.path && key.path->count >= LeastPathPoints(key.path->kind))
    EvaluatePath(*key.path, key.path->kind, key.point, next.point, g, out);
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
    return;
  }
  if (target->world) p = p + target->world->loadingOffset;
  target->SetGlobalPosition(p, true, true);
}

void PositionTrack::GetReferenceMatrix(GameObject* owner, TrackState* state, u32 keyIndex, mth::Matrix44* out) const {
  if (!out) return;
  out->SetIdentity();
  GameObject* target = state ? state->target.Get() : nullptr;
  if (keyIndex < keys.Count() && (keys[keyIndex].flags & PositionKey::kBoneRelative)) {
    if (GameObject* father = target ? target->GetFather() : nullptr) *out = PlacementMatrix(*father->GetWorldTransform());
    return;
  }
  GameObject* placed = (flags & kRelativeToTarget) ? target : (flags & kRelativeToOwner) ? owner : nullptr;
  if (const ObjectTransform* init = placed ? placed->GetInitMatrix() : nullptr) *out = PlacementMatrix(*init);
}

void RegisterTransformEventKinds() {
  EventTrackKinds::Register(PositionKey::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) PositionTrack); });
}
