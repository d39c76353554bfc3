#include "engine/anim/clipresource.h"

#include <cstring>
#include <new>

#include "engine/anim/compressed/animclip.h"
#include "engine/anim/signals.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/world/worldfilecursor.h"
#include "keel/core/debugoutput.h"

namespace {

constexpr char kClipWhat[] = "clip resource";
// The least bytes an old transform track takes: its fields (27, or 24 before version 31) and the
// 32 bytes after its keys.
constexpr u32 kLeastTrackBytes = 24 + 32;
// Key flags of old transform tracks.
constexpr u32 kKeyWithCurve = 0x0100;
constexpr u32 kKeyWithoutDelta = 0x1000;
// Old track kinds with a key layout: points, quaternions, 3 x 3 matrices.
constexpr u32 kPointTrack = 2;
constexpr u32 kQuaternionTrack = 3;
constexpr u32 kMatrixTrack = 4;

// What an old file's first track tells the speed: its first and last valued points.
struct ClipPositionSpan {
  bool valid = false;
  mth::Vector3 first = {0.0f, 0.0f, 0.0f};
  mth::Vector3 last = {0.0f, 0.0f, 0.0f};
};

// Reads one old transform track by its layout (nothing of it is kept); span gets the first
// track's points. False with why set on a failure; unread is set for a track with keys of a kind
// without a key layout, after which nothing more of the file is read.
bool ReadOldTrack(worldfile::Cursor& in, u32 version, bool firstTrack, ClipPositionSpan& span, bool& unread,
                  const char*& why) {
  in.Skip(4);
  const u32 keys = in.U16();
  const u32 kind = in.U8();
  in.U8();   // lead
  in.U16();  // flags
  in.Skip(version > 30 ? 4 : 1);
  in.U8();       // option
  in.Skip(12);   // modifier reference, parameter id, reserved word
  if (!in.Ok()) return false;
  if (keys && kind != kPointTrack && kind != kQuaternionTrack && kind != kMatrixTrack) {
    unread = true;
    return true;
  }
  if (!in.Fits(keys, 2)) {
    why = "a track's key count is beyond its data";
    return false;
  }
  for (u32 k = 0; in.Ok() && k < keys; ++k) {
    const u32 keyFlags = in.U16();
    if (!(keyFlags & kKeyWithoutDelta)) in.U16();  // the time step to the next key
    if (k + 1 == keys) break;                      // the end key carries nothing more
    if (in.Ok() && (keyFlags & kKeyWithCurve)) {
      mth::Curve* curve = mth::Curve::Load(in.Reader());
      if (!curve) {
        why = "memory ran out";
        return false;
      }
      mth::Curve::Destroy(curve);
      in.Check();
    }
    if (kind == kPointTrack) {
      const mth::Vector3 point = in.Vec3("evt->v");
      if (firstTrack && k == 0) span.first = point;
      if (firstTrack) span.last = point;
    } else {
      in.Skip(kind == kQuaternionTrack ? 16 : 36);  // "evt->q", "evt->s"
    }
  }
  in.Skip(32);
  if (firstTrack) span.valid = in.Ok() && kind == kPointTrack && keys > 1;
  return in.Ok();
}

}  // namespace

bool ResourceData::Load(StreamReader& reader, const DataFileHeader& header, u32 key) {
  const u32 check = header.Check(kTypeIndex);
  if (check != DataFileHeader::kValid) {
    SayRefusedFile(kClipWhat, key, RefusedHeaderReason(check));
    return false;
  }
  version = header.Version();
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const char* why = nullptr;
  u32 trackCount = 0;
  if (version < 33) {
    trackCount = in.U32();
    if (in.Ok() && !in.Fits(trackCount, kLeastTrackBytes)) why = "its track count is beyond its data";
  }
  flags = in.U32();
  frameTime = in.F32();

  ClipPositionSpan span;
  bool unread = false;
  for (u32 t = 0; in.Ok() && !why && !unread && t < trackCount; ++t) ReadOldTrack(in, version, t == 0, span, unread, why);
  if (in.Ok() && !why && unread) {
    // The rest of the file has no layout this reader knows: the clip stays without data.
    flags |= kUnreadTrack;
    return true;
  }

  EventKeyList* keys = nullptr;
  if (in.Ok() && !why && (flags & kHasCues)) {
    keys = new (std::nothrow) EventKeyList;
    if (!keys) {
      why = "memory ran out";
    } else if (!keys->Load(in.Reader(), header) || !in.Check()) {
      // A key of a kind without a reader leaves the rest of the stream unreadable.
      why = "its event key list cannot be read";
    }
  }
  const u32 size = why ? 0 : in.U32();
  if (in.Ok() && !why && size > in.Remaining()) why = "its clip data is beyond its data";
  u8* block = nullptr;
  if (in.Ok() && !why && size) {
    block = static_cast<u8*>(mem::AllocatorAlloc(size + kBlockPadding, 16));
    if (!block) why = "memory ran out";
    if (block) {
      in.Bytes(block, size);
      std::memset(block + size, 0, kBlockPadding);
    }
  }
  if (!why) in.Skip(4);
  if (!why && version > 31) speed = in.F32();
  if (!in.Ok() || why) {
    if (block) mem::AllocatorFree(block);
    delete keys;
    SayRefusedFile(kClipWhat, key, why ? why : "it ends early");
    return false;
  }

  if (block && !anim::AnimClip::Validate(block, size)) {
    Keel::DebugPrintDefault("[Loading] %s $k%08X: its clip data is damaged and was dropped\n", kClipWhat, key);
    mem::AllocatorFree(block);
    block = nullptr;
  }
  data = block;
  dataSize = block ? size : 0;
  cues = keys;
  duration = 0.0f;
  if (block) std::memcpy(&duration, block + 4, 4);
  if (version <= 31) {
    speed = 0.0f;
    if (span.valid && duration > 0.0f) speed = mth::Length(span.last - span.first) / duration;
  }
  return true;
}

void ResourceData::FreeData() {
  if (data) mem::AllocatorFree(data);
  data = nullptr;
  dataSize = 0;
}

void ResourceData::FreeCues() {
  delete cues;
  cues = nullptr;
  flags &= ~kHasCues;
}

void ResourceData::Release(ResourceData* resource) {
  if (!resource) return;
  loa::Interface* service = loa::GetInterface();
  if (service && !service->Release(resource)) return;
  resource->FreeData();
  resource->FreeCues();
  delete resource;
}

void* LoadTrlResource(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header);
  if (!stream) return nullptr;
  auto* resource = new (std::nothrow) ResourceData();
  if (resource && !resource->Load(reader, header, slot->key)) {
    delete resource;
    resource = nullptr;
  }
  worldfile::CloseFile(stream);
  return resource;
}
