/*
 * Builds, reads and plays time lines of typed keys. CreateEventKeyTrack finds a kind's creator in
 * a table, so the kind must be registered first, and sizes the keys that Load then fills. In play,
 * Advance spends a step of seconds segment by segment on a TrackState, calling TriggerKey on the
 * way, while SetTime places that state directly. Key times are 16-bit ticks and state times are
 * seconds; the tick argument converts between them.
 */
#include "engine/anim/events/eventtrack.h"

#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldseams.h"

#include <cmath>
#include <cstring>

namespace {

constexpr u32 kKindSlots = 256;
EventTrackKinds::Creator s_Creators[kKindSlots] = {};

// The transform kinds: position path, rotation, scale and shear.
constexpr u32 kPositionKind = 2;
constexpr u32 kScaleKind = 4;

// Kind numbers that never have a class.
bool HasNoClass(u32 kind) { return kind == 0 || kind == 6 || kind == 15 || kind == 18 || kind > 24; }

constexpr f32 kEpsilon = 1e-4f;

f32 ForcedFrameStep() {
  const world::Seams& seams = world::GetSeams();
  return seams.forcedFrameTime ? seams.forcedFrameTime() : 0.0f;
}

void NoteProgress(f32 progress) {
  if (auto set = world::GetSeams().setTrackSegmentProgress) set(progress);
}

}  // namespace

// The flag, not the pointer, says whether the block exists, so later calls return the same words
// with their contents kept.
u32* TrackState::AllocExtra() {
  if (flags & kHasExtra) return extra.Get();
  auto* words = new (std::nothrow) u32[kExtraWords];
  if (!words) return nullptr;
  std::memset(words, 0, sizeof(u32) * kExtraWords);
  extra = words;
  flags |= kHasExtra;
  return words;
}

void TrackState::FreeExtra() {
  if (flags & kHasExtra) delete[] extra.Get();
  extra = nullptr;
  flags &= static_cast<u16>(~kHasExtra);
}

// Passing the curve already held must not destroy it, hence the inequality; passing null drops the
// held curve.
void EventKey::ReplaceCurve(mth::Curve*& held, mth::Curve* curve) {
  if (held && held != curve) mth::Curve::Destroy(held);
  held = curve;
  if (curve) flags |= kHasCurve;
  else flags &= static_cast<u16>(~kHasCurve);
}

bool EventKey::LoadCurve(worldfile::Cursor& stream) {
  if (!(flags & kHasCurve) || !stream.Ok()) return stream.Ok();
  mth::Curve* loaded = mth::Curve::Load(stream.Reader());
  if (!loaded || !stream.Check()) {
    if (loaded) mth::Curve::Destroy(loaded);
    return stream.Fail();
  }
  SetCurve(loaded);
  return true;
}

bool EventKey::Load(worldfile::Cursor& stream, const DataFileHeader&, u32& runningTime, u32) {
  flags = stream.U16();
  const u32 delta = stream.U16();
  // The limit is checked before the cast to 16 bits. Deltas 10, 20 and 5 give times 0, 10 and 30:
  // a delta places the following key, and the last one places none.
  if (!stream.Ok() || runningTime > 0xFFFF) return stream.Fail();
  time = static_cast<u16>(runningTime);
  runningTime += delta;
  return true;
}

void EventTrack::CopyFrom(const EventTrack& other) {
  flags = other.flags;
  kind = other.kind;
  channel = other.channel;
  option = other.option;
  modifierRef = other.modifierRef;
  paramId = other.paramId;
  reserved = other.reserved;
  targetIndex = other.targetIndex;
}

bool EventTrack::Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet*) {
  const u32 version = header.Version();
  lead = stream.U8();
  flags = stream.U16();
  channel = version == kByteChannelVersion ? stream.U8() : stream.U32();
  option = stream.U8();
  modifierRef = stream.U32();
  paramId = stream.U32();
  reserved = stream.U32();
  u32 running = 0;
  // The count is not read from the record, so the keys must exist before this call. A key that
  // cannot be read fails the stream, which ends the loop.
  const u32 count = GetKeyCount();
  for (u32 i = 0; stream.Ok() && i < count; ++i)
    if (!GetKey(i)->Load(stream, header, running, version) || !stream.Check()) stream.Fail();
  if (stream.Ok() && (!LoadBlock(stream, header) || !stream.Check())) stream.Fail();
  stream.Skip(kTrailerBytes);
  return stream.Ok();
}

void EventTrack::Destroy() {
  // The destructor does not release keys, so this has to come first. The track must have been made
  // with new.
  for (u32 i = 0, count = GetKeyCount(); i < count; ++i) GetKey(i)->Release();
  delete this;
}

u16 EventTrack::GetDuration() const {
  const u32 count = GetKeyCount();
  return count ? GetKey(count - 1)->time : 0;
}

// Relies on key times that never fall. With times 0, 10 and 30, t = 15 gives key 1 and offset 5,
// and t = 31 gives no key. Among keys sharing time t, the first is returned.
u16 EventTrack::FindKeyAtTime(u16 t, s32* offset) const {
  if (offset) *offset = -1;
  for (u32 i = 0, count = GetKeyCount(); i < count; ++i) {
    const u16 at = GetKey(i)->time;
    if (at == t) {
      if (offset) *offset = 0;
      return static_cast<u16>(i);
    }
    if (at > t) {
      if (i == 0) return kNoKey;
      const u16 previous = GetKey(i - 1)->time;
      if (offset) *offset = t - previous;
      return static_cast<u16>(i - 1);
    }
  }
  return kNoKey;
}

u16 EventTrack::GetKeySpan(u32 i) const {
  const u32 count = GetKeyCount();
  if (count == 0 || i + 1 >= count) return 0;
  return static_cast<u16>(GetKey(i + 1)->time - GetKey(i)->time);
}

u16 EventTrack::IndexOfKey(const EventKey* key) const {
  for (u32 i = 0, count = GetKeyCount(); i < count; ++i)
    if (GetKey(i) == key) return static_cast<u16>(i);
  return kNoKey;
}

bool EventTrack::IsContinuous() const { return kind >= kPositionKind && kind <= kScaleKind; }

void EventTrack::OnEnd(TrackState* state) {
  if (state) state->flags &= static_cast<u16>(~TrackState::kRunning);
}

void EventTrack::GoToKey(TrackState* state, u32 i, f32 tick) const {
  state->keyIndex = static_cast<u16>(i);
  state->time = 0.0f;
  state->flags &= static_cast<u16>(~TrackState::kTriggered);
  state->end = static_cast<f32>(GetKeySpan(i)) * tick;
}

// Each turn of the loop moves within one segment, triggers its key if allowed, then returns or
// steps to a neighbouring key with the unspent time in r. The count is signed so that count - 2
// goes negative for a single key instead of wrapping.
f32 EventTrack::Advance(EventTrackPlayer* player, TrackState* state, f32 dt, f32 tick) {
  const s32 count = GetKeyCount();
  if (!state || count == 0 || !std::isfinite(dt)) return 0.0f;
  const bool forward = dt >= -kEpsilon;
  // A looping track of length 0 (one key, or every key at one time) would wrap for ever
  // without using up the step: it ends the step as a non-looping track does.
  const f32 length = count < 2 ? 0.0f : static_cast<f32>(GetKey(count - 1)->time - GetKey(0)->time) * tick;
  const bool loops = (flags & kLoops) && length > 0.0f;
  if (state->keyIndex >= count) GoToKey(state, count - 1, tick);
  bool replayed = false;
  f32 r = dt;
  for (;;) {
    const EventKey* key = GetKey(state->keyIndex);
    const f32 t = state->time;
    const f32 e = state->end;
    // Coming within kEpsilon of the end counts as reaching it. With t = 0.4, e = 0.5 and r = 0.25,
    // the segment takes 0.1 and 0.15 is carried on.
    if (t + r > e - kEpsilon) {
      r -= e - t;
      if (r < kEpsilon) r = 0.0f;
      state->time = e;
    } else if (t + r < 0.0f) {
      r += t;
      if (std::fabs(r) < kEpsilon) r = 0.0f;
      state->time = 0.0f;
    } else {
      state->time = t + r;
      r = 0.0f;
      if (ForcedFrameStep() != 0.0f) {
        // Pulls a time within kEpsilon of a 1/60 second mark onto it: 0.50004 becomes 0.5, while
        // 0.505 stays.
        const f32 snapped = std::floor(state->time * 60.0f + 0.5f) / 60.0f;
        if (std::fabs(state->time - snapped) < kEpsilon) state->time = snapped;
      }
    }
    NoteProgress(e != 0.0f ? state->time / e : 0.0f);
    if (!(key->flags & (EventKey::kEndMarker | EventKey::kDisabled)) &&
        (!(key->flags & EventKey::kOneShot) || !(state->flags & TrackState::kTriggered))) {
      // TriggerKey may move the state to another key, so the index is saved for s_OnTrigger.
      const u32 index = state->keyIndex;
      TriggerKey(player, state, dt);
      if (state->time > state->end) state->time = state->end;
      state->flags |= TrackState::kTriggered;
      if (s_OnTrigger) s_OnTrigger(this, state, index);
    }
    if (state->flags & TrackState::kJump) {
      state->flags &= static_cast<u16>(~TrackState::kJump);
      // Once per call: a key that jumps at every trigger would never let the step end.
      if (!replayed) {
        replayed = true;
        r = dt;
        if (state->keyIndex >= count) GoToKey(state, count - 1, tick);
        continue;
      }
    }
    bool next;
    // The step is used up, but a state resting on a segment boundary still crosses it, so the
    // neighbouring key can trigger in this same call.
    if (r == 0.0f) {
      if (forward) {
        if (state->time < state->end - kEpsilon) return r;
        next = true;
      } else {
        if (state->time > kEpsilon) return r;
        next = false;
      }
    } else {
      next = forward;
    }
    if (next) {
      // The last key only closes the final segment: with 4 keys the walk steps through segments 0
      // to 2, and leaving segment 2 ends or wraps the track.
      if (state->keyIndex < count - 2) {
        GoToKey(state, state->keyIndex + 1u, tick);
      } else if (loops) {
        // OnEnd clears kRunning, so the bit must be set again afterwards for the loop to go on
        // playing.
        OnEnd(state);
        GoToKey(state, 0, tick);
        state->flags |= TrackState::kRunning;
        // Whole passes beyond the first go at once: a huge step would not shrink in floats.
        if (r > length) r = std::fmod(r, length);
      } else {
        state->time = state->end;
        OnEnd(state);
        return r;
      }
    } else {
      if (state->keyIndex > 0) {
        GoToKey(state, state->keyIndex - 1u, tick);
        // GoToKey leaves the time at 0, but a backward walk must enter the segment at its far end.
        state->time = state->end;
      } else if (loops && count >= 2) {
        GoToKey(state, count - 2, tick);
        state->time = state->end;
        if (r < -length) r = std::fmod(r, length);
      } else {
        state->time = 0.0f;
        OnEnd(state);
        return r;
      }
    }
  }
}

void EventTrack::SetTime(EventTrackPlayer*, TrackState* state, f32 t, f32 tick) {
  if (!state) return;
  if (!std::isfinite(t)) t = 0.0f;
  const f32 d = static_cast<f32>(GetDuration()) * tick;
  if (t < 0.0f) {
    // With d = 2, t = -4.5 leaves -0.5, which then becomes 1.5.
    t = d > 0.0f ? std::fmod(t, d) : 0.0f;
    if (t < 0.0f) t += d;
  }
  if (d <= 0.0f) {
    t = 0.0f;
  } else if (flags & kLoops) {
    // An exact multiple of the length means the end, not the start: with d = 2, t = 4 becomes 2
    // while t = 5 becomes 1.
    if (t > d) t = std::fmod(t, d) == 0.0f ? d : std::fmod(t, d);
  } else if (t > d) {
    t = d;
  }
  if (t < d && (flags & kStartsRunning)) state->flags |= TrackState::kRunning;
  GoToKey(state, 0, tick);
  const u32 count = GetKeyCount();
  if (count <= 1 || d <= 0.0f) return;
  u32 i = 0;
  while (i + 2 < count && static_cast<f32>(GetKey(i + 1)->time) * tick <= t) ++i;
  // The search stops at count - 2, so the track's end falls in the last segment. With keys at 0,
  // 10 and 30 and a tick of 0.1, t = 1.5 gives key 1, time 0.5 and end 2.
  state->keyIndex = static_cast<u16>(i);
  state->time = t - static_cast<f32>(GetKey(i)->time) * tick;
  state->end = static_cast<f32>(GetKeySpan(i)) * tick;
  state->flags &= static_cast<u16>(~TrackState::kTriggered);
}

void EventTrack::GetReferenceMatrix(GameObject*, TrackState*, u32, mth::Matrix44* out) const {
  if (out) out->SetIdentity();
}

namespace EventTrackKinds {

void Register(u32 kind, Creator creator) {
  if (!HasNoClass(kind)) s_Creators[kind] = creator;
}

Creator Find(u32 kind) { return kind < kKindSlots ? s_Creators[kind] : nullptr; }

}  // namespace EventTrackKinds

EventTrack* CreateEventKeyTrack(u32 kind, u32 keyCount) {
  const EventTrackKinds::Creator creator = EventTrackKinds::Find(kind);
  EventTrack* track = creator ? creator() : nullptr;
  if (!track) return nullptr;
  track->kind = kind;
  // Fails above 65535 keys or without memory; the track has not been handed out yet, so it is
  // destroyed here.
  if (!track->ResizeKeys(keyCount)) {
    track->Destroy();
    return nullptr;
  }
  return track;
}
