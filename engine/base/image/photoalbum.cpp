/*
 * Keeps photos as variable-length records packed into one growable block, and adds, resizes,
 * copies, renames and removes them there. The used size in the header marks where the records end.
 * AddPhoto and SetPhotoData can move the block, so they take the holder and work out record
 * addresses again from byte offsets. Lookups walk the records through one shared bounds check. A
 * PhotoRecord pointer held across a growing or removing call must be looked up again.
 */
#include "engine/base/image/photoalbum.h"

#include <cstring>

#include "engine/base/memory/allocator.h"

PhotoAlbum* PhotoScriptAlbum = nullptr;

namespace {

constexpr u32 kPhotoRecordHeader = static_cast<u32>(sizeof(PhotoRecord));

u8* PhotoAlbumBytes(PhotoAlbum* album) { return reinterpret_cast<u8*>(album); }

// Makes room for size bytes; the holder follows the block. False when memory runs out or
// the size does not fit 32 bits.
bool PhotoAlbumGrow(PhotoAlbum** holder, u64 size) {
  // The bound keeps the cast below from cutting the size. The holder is written only on success.
  if (size > 0xFFFFFFF0u) return false;
  void* block = mem::AllocatorRealloc(*holder, static_cast<u32>(size), 16);
  if (!block) return false;
  *holder = static_cast<PhotoAlbum*>(block);
  return true;
}

// The record at that offset, when its header and its whole size lie within the used size.
PhotoRecord* PhotoRecordAt(PhotoAlbum* album, u64 offset) {
  // The sum is 64-bit, so it does not wrap for a 32-bit offset. Passing this test also puts offset
  // below the used size, which keeps the subtraction in the next check from wrapping.
  if (!album || offset + kPhotoRecordHeader > album->size) return nullptr;
  auto* record = reinterpret_cast<PhotoRecord*>(PhotoAlbumBytes(album) + offset);
  // A size of at least 12 makes each step of a walk move forward, so a zeroed record ends the loop
  // instead of repeating it.
  if (record->size < kPhotoRecordHeader || record->size > album->size - offset) return nullptr;
  return record;
}

u32 PhotoLargestPowerOfTwo(s32 value) {
  if (value < 1) return 0;
  // Comparing with half the value stops before the shift could overflow: for 300 the half is 150,
  // so power doubles from 1 to 128, then to 256, and stops.
  u32 power = 1;
  while (power <= static_cast<u32>(value) / 2) power <<= 1;
  return power;
}

}  // namespace

PhotoAlbum* PhotoAlbum::Create(u32 capacity) {
  auto* album = static_cast<PhotoAlbum*>(mem::AllocatorAlloc(kHeaderSize, 16));
  if (!album) return nullptr;
  album->size = kHeaderSize;
  album->capacity = capacity;
  album->captureX = -1;
  album->captureY = -1;
  album->captureWidth = 256;
  album->captureHeight = 256;
  album->resolutionWidth = 256;
  album->resolutionHeight = 256;
  album->quality = 90;
  album->maxBytes = 8192;
  album->lastPhoto = -1;
  album->viewpoint = 0;
  return album;
}

void PhotoAlbum::Destroy(PhotoAlbum* album) {
  if (album) mem::AllocatorFree(album);
}

void PhotoAlbum::Reset(PhotoAlbum** holder) {
  if (!holder || !*holder) return;
  // Saved before the block is freed. If Create then fails, the holder becomes null, which the
  // calls here that take a holder treat as nothing to do.
  const u32 capacity = (*holder)->capacity;
  Destroy(*holder);
  *holder = Create(capacity);
}

PhotoRecord* PhotoAlbum::FirstRecord(PhotoAlbum* album) { return PhotoRecordAt(album, kHeaderSize); }

PhotoRecord* PhotoAlbum::NextRecord(PhotoAlbum* album, PhotoRecord* record) {
  if (!album || !record) return nullptr;
  return PhotoRecordAt(album, static_cast<u64>(reinterpret_cast<u8*>(record) - PhotoAlbumBytes(album)) + record->size);
}

PhotoRecord* PhotoAlbum::FindPhoto(PhotoAlbum* album, s32 id) {
  for (PhotoRecord* r = FirstRecord(album); r; r = NextRecord(album, r))
    if (r->id == id) return r;
  return nullptr;
}

u32 PhotoAlbum::AddPhoto(PhotoAlbum** holder, s32 id, u16 width, u16 height, u32 length, const u8* data) {
  if (!holder || !*holder) return 0;
  if (static_cast<u32>(id) >= (*holder)->capacity || FindPhoto(*holder, id)) return 0;
  const u32 end = (*holder)->size;
  // end is an offset, so it stays right if the block moves. With an empty album and 100 data
  // bytes, end is 48, the record takes 112 and the used size becomes 160.
  if (!PhotoAlbumGrow(holder, u64(end) + length + kPhotoRecordHeader)) return 0;
  PhotoAlbum* album = *holder;
  auto* record = reinterpret_cast<PhotoRecord*>(PhotoAlbumBytes(album) + end);
  record->id = id;
  record->size = length + kPhotoRecordHeader;
  record->width = width;
  record->height = height;
  if (data) std::memcpy(record->Data(), data, length);
  else std::memset(record->Data(), 0, length);
  album->size = end + length + kPhotoRecordHeader;
  return 1;
}

void PhotoAlbum::SetPhotoData(PhotoAlbum** holder, s32 id, u16 width, u16 height, u32 length, const u8* data) {
  if (!holder || !*holder) return;
  PhotoRecord* record = FindPhoto(*holder, id);
  if (!record) return;
  const u32 offset = static_cast<u32>(reinterpret_cast<u8*>(record) - PhotoAlbumBytes(*holder));
  // Signed change in data length: going from 100 to 40 bytes gives -60 and pulls the later records
  // down, while 40 to 100 needs 60 more bytes before they can move up.
  const s64 d = static_cast<s64>(length) - record->DataLength();
  const u32 size = (*holder)->size;
  if (d > 0) {
    if (!PhotoAlbumGrow(holder, u64(size) + static_cast<u64>(d))) return;
    record = reinterpret_cast<PhotoRecord*>(PhotoAlbumBytes(*holder) + offset);
  }
  PhotoAlbum* album = *holder;
  // Uses the old record size, so it must come before the record is given its new one.
  const u32 after = offset + record->size;
  std::memmove(PhotoAlbumBytes(album) + after + d, PhotoAlbumBytes(album) + after, size - after);
  album->size = static_cast<u32>(static_cast<s64>(size) + d);
  record->size = length + kPhotoRecordHeader;
  record->width = width;
  record->height = height;
  // With null data the old bytes stay in place; CopyPhoto uses the call this way, for resizing
  // alone.
  if (data) std::memcpy(record->Data(), data, length);
}

void PhotoAlbum::CopyPhoto(PhotoAlbum** holder, s32 sourceId, s32 destinationId) {
  if (!holder || !*holder) return;
  PhotoRecord* source = FindPhoto(*holder, sourceId);
  PhotoRecord* destination = FindPhoto(*holder, destinationId);
  if (!source || !destination || source == destination) return;
  const u16 width = destination->width, height = destination->height;
  const u32 length = source->DataLength();
  SetPhotoData(holder, destinationId, width, height, length, nullptr);
  // Resizing may have moved the block and the source.
  source = FindPhoto(*holder, sourceId);
  destination = FindPhoto(*holder, destinationId);
  // A failed growth leaves the destination at its old length; the length test then skips a copy
  // that would overrun it.
  if (source && destination && destination->DataLength() == length)
    std::memcpy(destination->Data(), source->Data(), length);
}

void PhotoAlbum::RemoveRecord(PhotoAlbum* album, PhotoRecord* record) {
  if (!album || !record) return;
  const u32 offset = static_cast<u32>(reinterpret_cast<u8*>(record) - PhotoAlbumBytes(album));
  const u32 recordSize = record->size;
  if (offset < kHeaderSize || recordSize < kPhotoRecordHeader || u64(offset) + recordSize > album->size) return;
  std::memmove(PhotoAlbumBytes(album) + offset, PhotoAlbumBytes(album) + offset + recordSize,
               album->size - offset - recordSize);
  album->size -= recordSize;
}

void PhotoAlbum::RenamePhoto(PhotoAlbum* album, s32 oldId, s32 newId) {
  if (!album || FindPhoto(album, newId)) return;
  if (PhotoRecord* record = FindPhoto(album, oldId)) record->id = newId;
}

s32 PhotoAlbum::GetNextId(PhotoAlbum* album, s32 id) {
  // Records are unordered, so the whole album is walked; -1 means no candidate yet. With ids 5, 2
  // and 9, asking after 2 gives 5.
  s32 best = -1;
  for (PhotoRecord* r = FirstRecord(album); r; r = NextRecord(album, r))
    if (r->id > id && (best == -1 || r->id < best)) best = r->id;
  return best;
}

void PhotoAlbum::SetCapacity(PhotoAlbum* album, u32 n) {
  if (!album) return;
  if (album->capacity >= n) {
    PhotoRecord* r = FirstRecord(album);
    while (r) {
      if (static_cast<u32>(r->id) < n) {
        r = NextRecord(album, r);
        continue;
      }
      // The records after it move into its place: look at the same place again.
      const u64 offset = static_cast<u64>(reinterpret_cast<u8*>(r) - PhotoAlbumBytes(album));
      RemoveRecord(album, r);
      // Null when the removed record was the last, as the offset then equals the used size.
      r = PhotoRecordAt(album, offset);
    }
  }
  album->capacity = n;
}

void PhotoAlbum::SetRect(PhotoAlbum* album, s32 x, s32 y, u32 width, u32 height) {
  if (!album) return;
  album->captureX = x;
  album->captureY = y;
  album->captureWidth = width < kMinCaptureSide ? kMinCaptureSide : width;
  album->captureHeight = height < kMinCaptureSide ? kMinCaptureSide : height;
}

void PhotoAlbum::SetResolution(PhotoAlbum* album, s32 width, s32 height) {
  if (!album) return;
  album->resolutionWidth = PhotoLargestPowerOfTwo(width);
  album->resolutionHeight = PhotoLargestPowerOfTwo(height);
}

void PhotoAlbum::ClearViewpoint(PhotoAlbum* album) {
  if (album) album->viewpoint = 0;
}
