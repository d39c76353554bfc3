#include "engine/anim/events/eventtrack.h"

#include "engine/base/math/matrix.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldfilecursor.h"

namespace {

constexpr u32 kKindSlots = 256;
EventTrackKinds::Creator s_Creators[kKindSlots] = {};

// The transform kinds: position path, rotation, scale and shear.
constexpr u32 kPositionKind = 2;
constexpr u32 kScaleKind = 4;

// Kind numbers that never have a class.
bool HasNoClass(u32 kind) { return kind == 0 || kind == 6 || kind == 15 || kind == 18 || kind > 24; }

}  // namespace

bool EventKey::Load(worldfile::Cursor& stream, const DataFileHeader&, u32& runningTime, u32) {
  flags = stream.U16();
  const u32 delta = stream.U16();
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
  const u32 count = GetKeyCount();
  for (u32 i = 0; stream.Ok() && i < count; ++i)
    if (!GetKey(i)->Load(stream, header, running, version) || !stream.Check()) stream.Fail();
  stream.Skip(kTrailerBytes);
  return stream.Ok();
}

void EventTrack::Destroy() {
  for (u32 i = 0, count = GetKeyCount(); i < count; ++i) GetKey(i)->Release();
  delete this;
}

u16 EventTrack::GetDuration() const {
  const u32 count = GetKeyCount();
  return count ? GetKey(count - 1)->time : 0;
}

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
  if (!track->ResizeKeys(keyCount)) {
    track->Destroy();
    return nullptr;
  }
  return track;
}
