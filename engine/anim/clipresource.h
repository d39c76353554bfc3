// Clip resources: the loaded form of a ".trl" file (resource type "TRL_"): the compressed clip
// block the animation runtime samples in place (engine/anim/compressed/animclip.h), the clip's
// duration, frame time and average speed. Every user of a clip requests it by key through the
// loading service with LoadTrlResource and drops its use with ResourceData::Release; the last use
// frees it. Files before version 33 also carry transform tracks, read only for the speed.
#pragma once

#include "keel/core/types.h"

namespace loa {
struct RequestSlot;
}
namespace anim {
struct AnimClip;
}
class StreamReader;
class DataFileHeader;
struct EventKeyList;

struct ResourceData {
  static constexpr u32 kTypeIndex = 124;
  // flags: an event key list follows the tracks; a track of a kind without a key layout had keys
  // (set by the loader, which then reads no further).
  static constexpr u32 kHasCues = 0x2;
  static constexpr u32 kUnreadTrack = 0x80;
  // Zero bytes after the block: the clip decoders read up to 20 bytes past a value.
  static constexpr u32 kBlockPadding = 32;

  u32 version;
  u32 flags;
  f32 frameTime;       // seconds per clip frame
  f32 duration;        // seconds: the block's f32 at byte 4, 0 without a block
  f32 speed;           // average speed in units per second
  u8* data;            // the clip block (16-byte aligned, followed by kBlockPadding zero bytes) or null
  u32 dataSize;        // bytes of the block as stored
  EventKeyList* cues;  // the event key list (flags 0x2), owned, or null

  // Reads the body of a clip file whose header was read (in the reader's byte order, never past
  // the header's payload): false when the header is refused (empty, of another type, newer than
  // version 34), when the data ends early or a count is beyond it, and for an event key list that cannot
  // be read. A block that fails AnimClip::Validate is dropped with a message: the resource then has
  // no data. key names the file in messages.
  bool Load(StreamReader& reader, const DataFileHeader& header, u32 key);
  // The compressed clip, or null.
  const anim::AnimClip* GetClip() const { return reinterpret_cast<const anim::AnimClip*>(data); }

  // Drops one use through the loading service; the last one frees the block and the resource. A
  // resource the service does not know is freed at once; null does nothing.
  static void Release(ResourceData* resource);

  // Frees the block (dataSize becomes 0).
  void FreeData();
  // Frees the event key list and clears flag 0x2.
  void FreeCues();
};

// The loading service's loader for clip keys: the resource read from the key's file through the
// big-file service, or null when the file cannot be opened or is refused. Any thread that flushes.
void* LoadTrlResource(loa::RequestSlot* slot);
