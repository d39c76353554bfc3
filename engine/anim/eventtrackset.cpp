/*
 * Builds a set of owned tracks from a file and then looks after its duration, its one-time resolve
 * and its shared lifetime. LoadEventTrackSet opens the stream and vets the header before Load
 * reads the payload through a cursor bounded by the payload's end. A failed Load leaves a partly
 * filled set, which the caller deletes to free its tracks.
 */
#include "engine/anim/eventtrackset.h"

#include <cstdio>
#include <new>

#include "engine/anim/signals.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/world/worldfilecursor.h"

namespace {

constexpr char kSetWhat[] = "event-track set";
// Kinds whose presence marks the set: markers and attachments.
constexpr u32 kMarkerKind = 16;
constexpr u32 kAttachKind = 20;

}  // namespace

EventTrackSet::~EventTrackSet() {
  for (u32 i = 0; i < tracks.Count(); ++i)
    if (tracks[i]) tracks[i]->Destroy();
}

bool EventTrackSet::Load(StreamReader& reader, const DataFileHeader& header) {
  if (header.Version() >= kFirstUnreadVersion) {
    version = -1;
    return true;
  }
  version = static_cast<s32>(header.Version());
  const u32 payload = header.PayloadSize();
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + payload);
  const u32 count = in.U32();
  // A resolved bit stored in the file would make ResolveOnce return before any track was resolved,
  // so it is dropped here.
  flags = in.U32() & ~kResolved;
  tick = in.F32();
  if (!in.Ok()) return false;
  // Version 30 records can be three bytes shorter, so the usual minimum could refuse a valid set.
  const u32 leastTrackBytes =
      header.Version() == EventTrack::kByteChannelVersion ? kLeastTrackBytesOfVersion30 : kLeastTrackBytes;
  // The count is held against the bytes left before memory is reserved, so a damaged count cannot
  // ask for a huge array.
  if (!in.Fits(count, leastTrackBytes) || !tracks.Reserve(count)) {
    NoteRefusalReason("its track count %u is beyond its data", count);
    return false;
  }
  // Keys of kinds that read no bytes still take memory: the set holds at most one key a
  // payload byte.
  u64 keys = 0;
  for (u32 t = 0; t < count; ++t) {
    const u32 target = in.U32();
    const u32 keyCount = in.U16();
    const u32 kind = in.U8();
    if (!in.Ok()) return false;
    EventTrack* track = CreateEventKeyTrack(kind, 0);
    if (!track) {
      NoteRefusalReason(EventTrackKinds::Find(kind) ? "memory ran out"
                                                    : "track %u is of kind %u, which has no class: its record cannot be sized",
                        t, kind);
      return false;
    }
    // The sum runs across tracks because a least key size of 0 lets a large count fit. With a
    // payload of 100 bytes, two such tracks of 60 keys give 60, then 120, and the second is
    // refused.
    keys += keyCount;
    if (!in.Fits(keyCount, track->LeastKeyBytes()) || keys > payload || !track->ResizeKeys(keyCount)) {
      // Not in the list yet, so the set's destructor would miss it.
      track->Destroy();
      NoteRefusalReason("the key count %u of track %u is beyond its data", keyCount, t);
      return false;
    }
    const bool read = track->Load(in, header, this);
    track->targetIndex = target;
    tracks.Append(track);  // reserved above
    // Tested after the append, so a half-read track already belongs to the set and is freed with
    // it.
    if (!read) {
      NoteRefusalReason("track %u of kind %u ends early or its key times pass 65535", t, kind);
      return false;
    }
    if (kind == kMarkerKind || kind == kAttachKind) flags |= kHasMarkers;
  }
  if (flags & kHasKeyList) {
    EventKeyList list;
    if (!list.Load(reader, header) || !in.Check()) {
      NoteRefusalReason("its event key list cannot be read");
      return false;
    }
    flags &= ~kHasKeyList;
  }
  if (header.Version() < kFirstVersionWithoutNames) {
    in.Skip(in.U32());
    in.U32();
  }
  // Either bit of 0x18 suppresses the list: flags 0x28 hold 0x20 and 0x8, so no words are read.
  if ((flags & kWordList) && !(flags & kSkipsWordList)) {
    const u32 words = in.U32();
    if (in.Ok() && !in.Fits(words, 4)) {
      NoteRefusalReason("its word list of %u words is beyond its data", words);
      return false;
    }
    in.Skip(words * 4);
  }
  if (!in.Ok()) return false;
  UpdateDuration();
  return true;
}

void EventTrackSet::ResolveOnce() {
  if (flags & kResolved) return;
  // Set before the loop, so a nested call from a track's Resolve returns at once.
  flags |= kResolved;
  for (u32 i = 0; i < tracks.Count(); ++i)
    if (tracks[i]) tracks[i]->Resolve();
}

bool EventTrackSet::AddTrack(EventTrack* track) {
  if (!tracks.Append(track)) {
    if (track) track->Destroy();
    return false;
  }
  UpdateDuration();
  return true;
}

void EventTrackSet::UpdateDuration() {
  u32 longest = 0;
  for (u32 i = 0; i < tracks.Count(); ++i)
    if (tracks[i] && tracks[i]->GetDuration() > longest) longest = tracks[i]->GetDuration();
  // Track lengths are whole ticks: 120 ticks at 1/60 s give 2 s, and no tracks give 0.
  duration = static_cast<f32>(longest) * tick;
}

void EventTrackSet::Release() {
  loa::Interface* service = loa::GetInterface();
  if (service && !service->Release(this)) return;
  delete this;
}

u32 EventTrackSet::KeyCount() const {
  u32 keys = 0;
  for (u32 i = 0; i < tracks.Count(); ++i)
    if (tracks[i]) keys += tracks[i]->GetKeyCount();
  return keys;
}

void* LoadEventTrackSet(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header, kSetWhat);
  if (!stream) return nullptr;
  // Load does not note a reason for every failure, so one left by an earlier file could be
  // reported for this one.
  ClearRefusalReason();
  EventTrackSet* set = nullptr;
  if (header.Check(EventTrackSet::kTypeIndex) == DataFileHeader::kWrongType) {
    NoteFileOfAnotherType(header.Tag(), ResourceTag("TRE_"), "track data", "track set");
    SayRefusedFile(kSetWhat, slot->key, TakeRefusalReason(RefusedHeaderReason(DataFileHeader::kWrongType)));
  } else if (header.Version() >= EventTrackSet::kFirstUnreadVersion) {
    // No track-set file of a later version exists: such a version word is damage.
    char why[96];
    std::snprintf(why, sizeof(why), "its version %u is past %u, the newest there is: the file is damaged",
                  header.Version(), EventTrackSet::kFirstUnreadVersion - 1);
    SayRefusedFile(kSetWhat, slot->key, why);
  } else {
    set = new (std::nothrow) EventTrackSet;
    if (set && !set->Load(reader, header)) {
      SayRefusedFile(kSetWhat, slot->key, TakeRefusalReason("it ends early"));
      delete set;
      set = nullptr;
    }
  }
  worldfile::CloseFile(stream);
  return set;
}
