// Writes track-set files ("TRE_", resource type 122): the set's words, each track's leading
// words and record with its keys, and what may follow the tracks (an event key list, the name
// block of versions below 36, the word list). Key payloads and kind blocks come from payload
// writers, so that a track of any kind can be written; keys of kinds 5 and 16 are written
// without their header, as the format stores them. Both byte orders.
//
// The text description (".wtx") whose first statement is "trackset" (CompileEventTrackSetSource):
//   version N (36)  bigendian  tick SECONDS (1/60)  flags F  name TEXT  words W...
//   track KIND [TARGET]        starts a track (target 0xFFFF, the owner, by default)
//   trackflags F  channel C  option O  modifier R  param P  lead L   set the last track's fields
//   key DELTA [FLAGS]          adds a key to the last track
//   text WORDS...              appends a 128-byte zero-padded text to the last key's payload
//   word N...                  appends 32-bit words to the last key's payload
//   float F...                 appends 32-bit floats to the last key's payload
//   half N...  byte N...       append 16-bit or 8-bit values to the last key's payload
//   block N...                 appends 32-bit words to the last track's block after its keys
// Key statements that add a whole key of the last track's kind (a statement for another kind
// is an error), each with its delta in ticks first:
//   rotation DELTA X Y Z W     kind 3: a quaternion (no path, no curve)
//   colour DELTA COLOUR        kind 8: a packed colour word (two zero control points after version 32)
//   vector DELTA X Y Z         kind 9: three floats (the same control points)
//   clip DELTA CLIP [SPEED [FLAGS [BLEND [OFFSET [FRAME]]]]]
//                              kinds 17 and 19: a clip resource key, speed 1, the rest 0 by default
//   scriptevent DELTA [CLASS OPERATION [OBJECT [BYTE...]]]
//                              kind 22: a one-shot key raising the trigger (triggerwriter.h);
//                              without one its trigger chunk is empty
//   video DELTA VIDEO [WORD]   kind 24: a video resource key
//   videotrack OBJECT ONDEMAND CHANNEL   the kind-24 track's block (every video track needs one)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

using PayloadWriter = std::function<void(OrderedBytes&)>;

struct EventKeySource {
  u16 flags = 0;
  u16 delta = 0;
  PayloadWriter payload;  // the kind's payload after flags and delta; none when empty
};

struct EventTrackSource {
  u32 targetIndex = 0xFFFF;
  u32 kind = 16;
  u8 lead = 0;
  u16 flags = 0x0100;
  u32 channel = 255;
  u8 option = 0;
  u32 modifierRef = 0;
  u32 paramId = 0;
  u32 reserved = 0;
  std::vector<EventKeySource> keys;
  // Written after the keys, before the trailer (the blocks of kinds 21 and 24).
  PayloadWriter block;
  // The key count written when set (the number of keys otherwise).
  s64 keyCountOverride = -1;
};

class EventTrackSetWriter {
 public:
  static constexpr u32 kCurrentVersion = 36;

  u32 version = kCurrentVersion;
  bool bigEndian = false;
  u32 flags = 0;
  f32 tick = 1.0f / 60.0f;
  std::vector<EventTrackSource> tracks;
  // The event key list of flag 0x2, as bytes in the file's byte order (written when flag 0x2 is set).
  PayloadWriter keyList;
  // Versions below 36: the name block and the word after it.
  std::string name;
  u32 nameWord = 0;
  // The word list of flag 0x20 without 0x18.
  std::vector<u32> words;
  // The track count written when set (the number of tracks otherwise).
  s64 trackCountOverride = -1;

  // The payload after the data-file header.
  std::vector<u8> Payload() const;
  // The whole file: data-file header and payload.
  std::vector<u8> Write() const;
};

// Whether the description's first statement is "trackset".
bool IsEventTrackSetSource(const std::string& source);
// Compiles the description into one track-set file (".tre") under key. False with a message
// naming the line when the description has an error.
bool CompileEventTrackSetSource(const std::string& source, const std::string& name, u32 key,
                                std::vector<PackFile>& out, std::string* error);

}  // namespace pack
