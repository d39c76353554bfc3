// Track sets: the event tracks of one track-set file ("TRE_", resource type 122) with the
// length of one tick in seconds. A set is shared by use count through the loading service;
// every owner that plays it has its own player, and the first owner to finish loading
// resolves its tracks once. Loaded on the loading side; played on the main thread.
#pragma once

#include "engine/anim/events/eventtrack.h"
#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;
namespace loa {
struct RequestSlot;
}

// The loading service's callback for track-set keys: opens the file, reads its header and its
// set. Null (with one refusal line) for a file that is not a track set or cannot be read.
void* LoadEventTrackSet(loa::RequestSlot* slot);

class EventTrackSet {
 public:
  static constexpr f32 kDefaultTick = 1.0f / 60.0f;
  static constexpr u32 kTypeIndex = 122;
  // Sets of this version or newer are not read: they load empty, with version -1.
  static constexpr u32 kFirstUnreadVersion = 37;
  // Sets below this version carry a name block after the tracks.
  static constexpr u32 kFirstVersionWithoutNames = 36;
  // Set flags.
  static constexpr u32 kResolved = 0x1;
  static constexpr u32 kHasKeyList = 0x2;    // an event key list follows the tracks
  static constexpr u32 kEndMarkers = 0x8;    // older files mark their last keys
  static constexpr u32 kSkipsWordList = 0x18;
  static constexpr u32 kWordList = 0x20;     // a word list follows, unless a bit of 0x18 is set
  static constexpr u32 kHasMarkers = 0x100;  // a track of kind 16 or 20 is present
  // The least bytes a track takes in a file: its leading words, its record (channel in one byte
  // in sets of version 30, else four) and its trailer.
  static constexpr u32 kLeastTrackBytes = 7 + 17 + EventTrack::kTrailerBytes;
  static constexpr u32 kLeastTrackBytesOfVersion30 = kLeastTrackBytes - 3;

  EventTrackSet() = default;
  ~EventTrackSet();
  EventTrackSet(const EventTrackSet&) = delete;
  EventTrackSet& operator=(const EventTrackSet&) = delete;

  // Reads the payload after the data-file header (the reader in the file's byte order). A
  // version of 37 or more leaves the set empty with version -1. Otherwise the track count,
  // flags (bit 0 cleared) and tick, then each track: target index, key count, kind, the record
  // through its class; an event key list (flag 0x2) read and dropped, the name block of versions
  // below 36, the word list of flag 0x20 without 0x18; then the duration. False, with the reason
  // noted for the refusal line (NoteRefusalReason), when a track is of a kind without a class
  // (its record cannot be sized), a count passes the bytes left, a key time passes 65535 or the
  // data ends early; the tracks read so far stay for the caller to free.
  bool Load(StreamReader& reader, const DataFileHeader& header);
  // The first time only: marks the set resolved and resolves every track.
  void ResolveOnce();
  // The names the text entries and the resource-loader users know them by: the loading
  // service's callback (LoadEventTrackSet) and ResolveOnce.
  static void* Load(loa::RequestSlot* slot) { return LoadEventTrackSet(slot); }
  void PrepareOnce() { ResolveOnce(); }
  // Appends a track (taken over) and takes its length into the duration; false when the list
  // cannot grow (the track is destroyed).
  bool AddTrack(EventTrack* track);
  // The duration again from the tracks: the largest last-key time times the tick.
  void UpdateDuration();
  // Drops one use through the loading service; the last one deletes the set. A set the service
  // does not know is deleted at once.
  void Release();
  // The number of keys over every track.
  u32 KeyCount() const;

  Array<EventTrack*> tracks;  // owned
  u32 flags = 0;
  f32 tick = kDefaultTick;  // seconds per key tick
  f32 duration = 0.0f;      // seconds
  s32 version = 0;          // the file's, -1 when too new to read
};

// The name the animation and action players and the text entries use.
using EventTrackResource = EventTrackSet;
