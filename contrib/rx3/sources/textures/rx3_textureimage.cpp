// The texture image file (the pixel levels of a texture, or a raw buffer) and the 32-bit TGA
// reader. Every level's bytes are checked against what the file still holds: a short file
// gives no image rather than a read past its end.
#include <cstring>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/interface.h"
#include "engine/base/image/targa.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"

namespace {

// One side reaching this is enough: a 256 x 64 level may stay in the file, a 64 x 64 level is
// always read.
constexpr u32 kDeferredMinSide = 128;

// The holder starts zeroed, so its level and raw pointers are null until set and a failure path
// can pass a half-filled image to RX3_FreeSourceImage.
RX3_SourceImage* NewSourceImage() {
  auto* image = static_cast<RX3_SourceImage*>(mem::AllocatorAlloc(sizeof(RX3_SourceImage), 16));
  if (image) *image = {};
  return image;
}

// Reads the raw buffer {u32 big-endian length, bytes} into image->raw.
bool ReadRawBuffer(RX3_FileReader& in, RX3_SourceImage* image) {
  u32 length = 0;
  if (!in.U32BigEndian(&length) || length > in.Remaining()) return false;
  image->raw = static_cast<u8*>(mem::AllocatorAlloc(length + 4, 16));
  if (!image->raw) return false;
  // The length is stored in native byte order in front of the bytes; RawBytes steps over these
  // four. If the read below fails, the buffer stays attached to the image and the caller frees
  // both.
  std::memcpy(image->raw, &length, 4);
  return in.Bytes(image->raw + 4, length);
}

}  // namespace

// Reads the version, four description bytes and, above version 1, a face count. After that comes
// either one raw buffer or, face by face, each level's width, height and bytes. Any failure after
// the holder is made frees the whole image.
RX3_SourceImage* LoadTextureImage(StreamReader& reader, RX3_Texture* texture, u32 imageKey, bool defer) {
  if (!texture) return nullptr;
  RX3_FileReader in(reader);
  u32 version = 0;
  u8 head[5];
  if (!in.U32(&version) || !in.Bytes(head, sizeof(head))) return nullptr;
  RX3_SourceImage* image = NewSourceImage();
  if (!image) return nullptr;
  image->format = head[0];
  image->levelCount = head[1];
  image->flags = head[2];
  image->imageClass = head[3];
  if (version > 1) {
    if (!in.U8(&image->faceCount)) {
      RX3_FreeSourceImage(image);
      return nullptr;
    }
    // A stored count of zero would give no entries at all, so it is read as one face.
    if (image->faceCount == 0) image->faceCount = 1;
  } else {
    image->faceCount = (image->flags & RX3_SourceImage::kCube) ? 6 : 1;
  }

  if (image->flags & RX3_SourceImage::kRawBuffer) {
    if (ReadRawBuffer(in, image)) return image;
    RX3_FreeSourceImage(image);
    return nullptr;
  }

  const u32 levels = image->levelCount;
  // Bounds the table before it is allocated: 6 faces of 10 levels make 60 entries, so at least 240
  // bytes must remain.
  const u32 entries = levels * image->faceCount;
  // Every entry stores at least its width and height.
  if (static_cast<u64>(entries) * 4 > in.Remaining()) {
    RX3_FreeSourceImage(image);
    return nullptr;
  }
  if (entries) {
    image->levels = static_cast<RX3_LevelEntry*>(mem::AllocatorAlloc(entries * sizeof(RX3_LevelEntry), 16));
    if (!image->levels) {
      RX3_FreeSourceImage(image);
      return nullptr;
    }
    // A level that is skipped or deferred keeps this null data pointer, and so do the levels not
    // yet reached when a failure frees the image.
    std::memset(image->levels, 0, entries * sizeof(RX3_LevelEntry));
  }
  // Clamped to the level count: a skip of 12 on a 10-level image leaves out all ten, giving
  // entries with sizes but no data.
  const u32 skip = texture->GetSkipLevels() < levels ? texture->GetSkipLevels() : levels;
  // Set by the first unskipped level whether it is deferred or loaded, so at most one level of the
  // whole image is deferred. For a cube with skip 1, only level 1 of face 0 can be.
  bool deferredOne = false;
  for (u32 face = 0; face < image->faceCount; ++face) {
    for (u32 level = 0; level < levels; ++level) {
      RX3_LevelEntry* entry = image->Entry(face, level);
      u16 width = 0, height = 0;
      if (!in.U16(&width) || !in.U16(&height)) {
        RX3_FreeSourceImage(image);
        return nullptr;
      }
      entry->width = width;
      entry->height = height;
      // Kept in 64 bits until it has been compared with the remaining bytes, since two 16-bit
      // sides can give a size beyond 32 bits.
      const u64 size = RX3_LevelSize(image->format, width, height);
      if (size > in.Remaining()) {
        RX3_FreeSourceImage(image);
        return nullptr;
      }
      const u32 bytes = static_cast<u32>(size);
      // A skipped level keeps its size in the table, and its bytes must still be passed over to
      // reach the next level's width.
      if (level < skip) {
        in.Skip(bytes);
        continue;
      }
      // The first level read of a large image may stay in the file until it is needed.
      if (!deferredOne && defer && levels > 1 && (width >= kDeferredMinSide || height >= kDeferredMinSide)) {
        deferredOne = true;
        const u32 start = in.Tell();
        in.Skip(bytes);
        texture->DeferLevel(image->format, width, height, start, in.Tell(), imageKey);
        continue;
      }
      deferredOne = true;
      // An empty level still gets one byte, so its data pointer is not null like that of a skipped
      // level.
      entry->data = static_cast<u8*>(mem::AllocatorAlloc(bytes ? bytes : 1, 16));
      if (!entry->data || !in.Bytes(entry->data, bytes)) {
        RX3_FreeSourceImage(image);
        return nullptr;
      }
    }
  }
  return image;
}

RX3_SourceImage* LoadTextureImageReference(u32 imageKey, RX3_Texture* texture) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!texture || !files || !files->OpenFile(imageKey, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  RX3_SourceImage* image = nullptr;
  if (header.Read(reader) == DataFileHeader::kSize && header.PayloadSize() != 0)
    image = LoadTextureImage(reader, texture, imageKey, TextureDeferralService != nullptr);
  // Reached whether or not the image was read; the levels are copies in their own memory and do
  // not need the stream.
  files->ReleaseFile(stream);
  return image;
}

void* RX3_TextureImageLoader(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  return LoadTextureImageReference(slot->key, static_cast<RX3_Texture*>(Keel::FromRef32(slot->userValue)));
}

// ---- TGA ----

u8* LoadTgaReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  RX3_FileReader in(reader);
  u8 header[TargaHeader::kSize];
  u8* block = nullptr;
  if (in.Bytes(header, TargaHeader::kSize)) {
    TargaHeader targa;
    targa.Decode(header);
    // Widened before multiplying: 32768 x 32768 x 4 is exactly 2^32 and would wrap to 0 in 32
    // bits. The test below skips the image id before it compares, so only bytes after the id count
    // as pixels.
    const u64 pixels = static_cast<u64>(targa.width) * targa.height * 4;
    // Only uncompressed 32-bit colour images without a colour map; the image id follows the
    // header and the pixels follow the id.
    if (targa.colorMapType == 0 && targa.imageType < 9 && targa.imageType != 3 && targa.bitsPerPixel == 32 &&
        in.Skip(targa.idLength) && pixels <= in.Remaining()) {
      block = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(TargaHeader::kSize + pixels), 16));
      if (block) {
        // The header is copied as read, so its id length may be nonzero although the id is left
        // out; pixels start right after the header.
        std::memcpy(block, header, TargaHeader::kSize);
        if (!in.Bytes(block + TargaHeader::kSize, static_cast<u32>(pixels))) {
          mem::AllocatorFree(block);
          block = nullptr;
        }
      }
    }
  }
  files->ReleaseFile(stream);
  return block;
}

void* RX3_TgaLoader(loa::RequestSlot* slot) { return slot ? LoadTgaReference(slot->key) : nullptr; }

void ReleaseResourceBlock(void* block) {
  if (!block) return;
  loa::Interface* loader = loa::GetInterface();
  // Without a loader there is no count to ask, so the block is freed at once.
  if (!loader || loader->Release(block)) mem::AllocatorFree(block);
}
