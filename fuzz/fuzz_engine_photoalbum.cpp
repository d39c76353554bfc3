// Feeds arbitrary bytes to the photo album's walks and edits as the records of an album
// block (a damaged block must neither loop nor read outside its used size), and decodes
// each record's data as a photo. The first byte picks the ids the edits use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const s32 a = data[0] & 0xF, b = data[0] >> 4;
  PhotoAlbum* album = PhotoAlbum::Create(16);
  if (!album) return 0;
  // The records are the input bytes after the header.
  const u8* records = data + 1;
  const u32 length = static_cast<u32>(size - 1);
  if (PhotoAlbum::AddPhoto(&album, 0, 1, 1, length, records) != 1) {
    PhotoAlbum::Destroy(album);
    return 0;
  }
  std::memmove(reinterpret_cast<u8*>(album) + PhotoAlbum::kHeaderSize,
               reinterpret_cast<u8*>(album) + PhotoAlbum::kHeaderSize + 12, length);
  album->size = PhotoAlbum::kHeaderSize + length;

  for (PhotoRecord* r = PhotoAlbum::FirstRecord(album); r; r = PhotoAlbum::NextRecord(album, r)) {
    ImageBuffer image;
    if (JpegImage::Decode(r->Data(), r->DataLength(), image, 1)) ImageBuffer::Free(image);
  }
  PhotoAlbum::GetNextId(album, -1);
  PhotoAlbum::RenamePhoto(album, a, b);
  PhotoAlbum::CopyPhoto(&album, a, b);
  const u8 extra[7] = {1, 2, 3, 4, 5, 6, 7};
  PhotoAlbum::SetPhotoData(&album, b, 2, 2, static_cast<u32>(data[0] % 8), extra);
  PhotoAlbum::AddPhoto(&album, 15, 3, 3, sizeof(extra), extra);
  PhotoAlbum::SetCapacity(album, static_cast<u32>(a));
  PhotoAlbum::FindPhoto(album, b);
  PhotoAlbum::Destroy(album);
  return 0;
}
