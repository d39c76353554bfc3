// The photo album: one engine-allocated block that holds a header and the photos taken by
// the scripts, each a record {id, record size, width, height, JPEG data} stored back to
// back after the header. The block moves when it grows, so operations that may grow it
// take the holder (the word that always points to the current block). Records are
// unordered and an id occurs at most once. Walks stop at a record whose size is below the
// record header or that runs past the used size, so a damaged block is never read outside.
#pragma once

#include "keel/core/types.h"

// Records follow each other at any byte offset: the header is packed.
struct __attribute__((packed)) PhotoRecord {
  s32 id;
  u32 size;  // 12 + data length
  u16 width;
  u16 height;
  // The JPEG data follows.
  u8* Data() { return reinterpret_cast<u8*>(this) + sizeof(PhotoRecord); }
  const u8* Data() const { return reinterpret_cast<const u8*>(this) + sizeof(PhotoRecord); }
  u32 DataLength() const { return size - static_cast<u32>(sizeof(PhotoRecord)); }
};
static_assert(sizeof(PhotoRecord) == 12, "photo record header is 12 bytes");

struct PhotoAlbum {
  static constexpr u32 kHeaderSize = 48;
  static constexpr u32 kMinCaptureSide = 32;

  u32 size;  // bytes used: header plus all records
  u32 capacity;  // photo ids must be below it
  s32 captureX;
  s32 captureY;
  u32 captureWidth;
  u32 captureHeight;
  u32 resolutionWidth;  // powers of two
  u32 resolutionHeight;
  u32 quality;          // starting JPEG quality of a new photo
  u32 maxBytes;         // largest JPEG size of a photo
  s32 lastPhoto;        // id of the photo taken last; -1 after the displayer's update
  u32 viewpoint;        // viewpoint used when taking photos; 0 none

  // A new block with the defaults and no records; null when memory runs out.
  static PhotoAlbum* Create(u32 capacity);
  static void Destroy(PhotoAlbum* album);
  // Frees the block and makes a new empty one with the same capacity.
  static void Reset(PhotoAlbum** holder);

  // The record with that id, or null.
  static PhotoRecord* FindPhoto(PhotoAlbum* album, s32 id);
  // 0 for an id at or above the capacity (unsigned) or already present; otherwise grows the
  // block by length + 12 and appends the record (data copied when given, else zeroed): 1.
  static u32 AddPhoto(PhotoAlbum** holder, s32 id, u16 width, u16 height, u32 length, const u8* data);
  // Resizes the record with that id to length data bytes, moving the records after it (the
  // block grows when needed and is never shrunk), and stores width, height and a copy of
  // the data when given. Nothing when the id is absent.
  static void SetPhotoData(PhotoAlbum** holder, s32 id, u16 width, u16 height, u32 length, const u8* data);
  // The destination takes a copy of the source's data and keeps its width and height.
  static void CopyPhoto(PhotoAlbum** holder, s32 sourceId, s32 destinationId);
  static void RemoveRecord(PhotoAlbum* album, PhotoRecord* record);
  // Nothing when the new id exists; otherwise the old id's record takes the new id.
  static void RenamePhoto(PhotoAlbum* album, s32 oldId, s32 newId);
  // The smallest record id greater than id, or -1.
  static s32 GetNextId(PhotoAlbum* album, s32 id);
  // A capacity at least n first removes every record with an id of n or more.
  static void SetCapacity(PhotoAlbum* album, u32 n);
  // Width and height raised to 32 when smaller.
  static void SetRect(PhotoAlbum* album, s32 x, s32 y, u32 width, u32 height);
  // Each side: the largest power of two not above it, 0 below 1.
  static void SetResolution(PhotoAlbum* album, s32 width, s32 height);
  static void ClearViewpoint(PhotoAlbum* album);

  // Walks the records: the first one, and the one after a record; null at the end of the
  // used size or at a damaged record.
  static PhotoRecord* FirstRecord(PhotoAlbum* album);
  static PhotoRecord* NextRecord(PhotoAlbum* album, PhotoRecord* record);
};

// The script system's album holder, shown by the photo displayer by default.
extern PhotoAlbum* PhotoScriptAlbum;
