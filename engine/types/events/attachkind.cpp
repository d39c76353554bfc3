/*
 * Loads attach keys, turns their object keys into references and places the target object after
 * the source that the current key names. TriggerKey starts from the target's own placement,
 * Placement overwrites the channels the key selects, and Source supplies each key's placement from
 * its object or bone. Resolve has to run first: until then KeyObject gives null, so Source fails
 * and the target stays where it is.
 */
#include "engine/types/events/attachkind.h"

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/sklmodifier.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/tables.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kTransformBytes = 144;

// The first key from index on that carries the channel and has a source (and, with a time given,
// lies at another time); count when none.
u32 FindCarrier(const AttachTrack& track, u32 from, u32 channel, const AttachKey* other, ObjectTransform* source) {
  const u32 count = track.keys.Count();
  for (u32 j = from; j < count; ++j) {
    const AttachKey& k = track.keys[j];
    // A key at the other key's time would give a span of zero, so it can't serve as the end of an
    // interpolation.
    if (!(k.mode & channel) || (other && k.time == other->time)) continue;
    if (track.Source(k, source)) return j;
  }
  return count;
}

}  // namespace

AttachKey::AttachKey() : offset(mth::IdentityTransform) {}

bool AttachKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  object = stream.U32();
  if (setVersion > kShortBoneVersion) {
    boneId = stream.U32();
  } else {
    // Both forms take four bytes, so the mode that follows stays at the same offset.
    boneId = stream.U16();
    stream.Skip(2);
  }
  mode = stream.U32();
  if ((mode & kOffset) && stream.Ok()) {
    // The 144 bytes are checked before the read goes to the underlying reader; a short or partly
    // read offset fails the whole key.
    if (stream.Remaining() < kTransformBytes ||
        ReadObjectTransform(stream.Reader(), &offset, "m_offset") != kTransformBytes)
      return stream.Fail();
  }
  return stream.Ok();
}

// From here on the object field holds a reference instead of a file key, and the flag tells
// KeyObject and ReplaceAttachKeyObject which of the two it is.
void AttachTrack::Resolve() {
  for (u32 i = 0; i < keys.Count(); ++i) GameObject::ResolveReference(&keys[i].object, "Attach track object");
  resolved = true;
}

GameObject* AttachTrack::KeyObject(const AttachKey& key) const {
  return resolved ? static_cast<GameObject*>(Keel::FromRef32(key.object)) : nullptr;
}

bool AttachTrack::Source(const AttachKey& key, ObjectTransform* out) const {
  GameObject* object = KeyObject(key);
  const ObjectTransform* world = object ? object->GetWorldTransform() : nullptr;
  if (!world) return false;
  ObjectTransform source = *world;
  if (key.boneId != AttachKey::kNoBone) {
    Modifier* first = object->GetFirstActiveModifier(SklModifierBase::kType);
    auto* skeleton = first ? dynamic_cast<SklModifier*>(first) : nullptr;
    // A missing skeleton and an unknown bone both end as a negative index, and then the key has no
    // source; it doesn't fall back to the object itself.
    const s32 index = skeleton ? skeleton->FindBoneIndex(key.boneId) : -1;
    if (index < 0 || static_cast<u32>(index) >= skeleton->GetBoneCount()) return false;
    mth::Matrix44 bone;
    skeleton->GetBoneGlobalMatrix(index, bone);
    source.SetFromMatrix(bone);
  }
  if (key.mode & AttachKey::kOffset) ObjectTransform::Mul(*out, key.offset, source);
  else *out = source;
  return true;
}

bool AttachTrack::Placement(const TrackState& state, f32 tick, ObjectTransform* t) const {
  const u32 count = keys.Count();
  const u32 i = state.keyIndex;
  if (i >= count) return false;
  const AttachKey& key = keys[i];
  ObjectTransform source;
  if (!Source(key, &source)) return false;
  mth::Matrix44 scale;
  if (!(key.mode & AttachKey::kInterpolate)) {
    if (key.mode & AttachKey::kPosition) t->position = source.position;
    if (key.mode & AttachKey::kRotation) t->SetRotation(source.rotation);
    if (key.mode & AttachKey::kScale) {
      source.GetScaleMatrix(scale);
      t->SetScaleMatrix(scale);
    }
    return true;
  }
  // Each channel between the first key from here that carries it and the next later one.
  const f32 now = static_cast<f32>(key.time) * tick + state.time;
  for (const u32 channel : {AttachKey::kPosition, AttachKey::kRotation, AttachKey::kScale}) {
    ObjectTransform a, b;
    const u32 s = FindCarrier(*this, i, channel, nullptr, &a);
    // No usable key carries this channel from here on, so the target keeps its present value in
    // it.
    if (s == count) continue;
    const u32 e = FindCarrier(*this, s + 1, channel, &keys[s], &b);
    const f32 t0 = static_cast<f32>(keys[s].time) * tick;
    const f32 span = e == count ? 0.0f : static_cast<f32>(keys[e].time) * tick - t0;
    // With a tick of 0.1, keys at times 10 and 30 and a state time of 0.5, t0 is 1, span is 2 and
    // r is (1.5 - 1) / 2 = 0.25.
    const f32 r = span != 0.0f ? (now - t0) / span : 0.0f;
    // Without a later carrier b holds nothing usable; copying a makes the channel keep that key's
    // value.
    if (span == 0.0f) b = a;
    switch (channel) {
      case AttachKey::kPosition:
        t->position = a.position + (b.position - a.position) * r;
        break;
      case AttachKey::kRotation: {
        mth::Quaternion qa, qb;
        qa.FromMatrix(a.rotation);
        qb.FromMatrix(b.rotation);
        mth::Matrix44 rotation;
        mth::Quaternion::SlerpToMatrix(rotation, qa, qb, r);
        t->SetRotation(rotation);
        break;
      }
      default: {
        const f32 c = r < 0.0f ? 0.0f : r > 1.0f ? 1.0f : r;
        mth::Matrix44 sa, sb;
        a.GetScaleMatrix(sa);
        b.GetScaleMatrix(sb);
        scale.SetIdentity();
        for (int row = 0; row < 3; ++row)
          for (int col = 0; col < 3; ++col) scale.m[row][col] = sa.m[row][col] + (sb.m[row][col] - sa.m[row][col]) * c;
        t->SetScaleMatrix(scale);
        break;
      }
    }
  }
  return true;
}

void AttachTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  GameObject* target = state ? state->target.Get() : nullptr;
  const ObjectTransform* current = target ? target->GetWorldTransform() : nullptr;
  if (!current) return;
  ObjectTransform t = *current;
  // A tick of 0 makes every span zero, so without a resource the interpolated channels hold their
  // first carrier's value.
  const f32 tick = player && player->resource ? player->resource->tick : 0.0f;
  if (Placement(*state, tick, &t)) target->SetGlobalMatrix(t, true, true);
}

void AttachTrack::ResetTarget(EventTrackPlayer*, TrackState* state) {
  GameObject* target = state ? state->target.Get() : nullptr;
  if (!target || target->IsEmptyShell()) return;
  ObjectTransform initial;
  target->GetWorldInitTransform(initial);
  target->SetGlobalMatrix(initial, true, true);
}

void ReplaceAttachKeyObject(EventTrack* track, EventKey* key, GameObject* from, GameObject* to) {
  auto* attach = dynamic_cast<AttachTrack*>(track);
  auto* k = dynamic_cast<AttachKey*>(key);
  // Before the resolve the field is still a file key and can't be compared with a reference.
  if (!attach || !k || !attach->resolved || !from) return;
  if (k->object == Keel::ToRef32(from)) k->object = Keel::ToRef32(to);
}
