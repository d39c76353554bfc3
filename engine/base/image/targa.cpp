// Targa loading. Every size in the header is checked against the bytes the stream
// still holds before anything is allocated or read.
#include "engine/base/image/targa.h"

#include <cstring>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/imageops.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "keel/core/debugoutput.h"

namespace {

// Builds the value byte by byte, low byte first, so neither alignment nor the machine's byte order
// matters: 0x40, 0x01 gives 320.
inline u16 LoadU16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

// Shared failure exit of LoadTarga: reports the reason, gives up the palette or pixels already
// stored in the image, and returns false so callers can return its result directly.
bool Refuse(ImageBuffer& image, const char* reason) {
  Keel::DebugPrintDefault("ImageBuffer::LoadTarga: %s\n", reason);
  ImageBuffer::Free(image);
  return false;
}

u32 Remaining(DataStream& stream) {
  const u32 size = stream.GetSize();
  const u32 position = stream.Tell();
  // A position past the end counts as nothing left; the plain subtraction would wrap to a huge
  // number.
  return position < size ? size - position : 0;
}

// Packets until the pixel bytes are filled; a run is cut where the image ends.
bool DecodeRunLength(DataStream& stream, u8* pixels, u64 total, u32 pixelBytes) {
  u64 filled = 0;
  u8 pixel[4];  // 8, 24 or 32 bits per pixel
  while (filled < total) {
    u8 packet;
    if (stream.Read(&packet, 1) != 1) return false;
    // The low seven bits hold the count less one, so 0x83 means a run of four equal pixels and
    // 0x03 four pixels stored one by one.
    const u64 count = (packet & 0x7Fu) + 1;
    // total is a whole number of pixels, so room is at least 1 here; each packet moves the loop on
    // and filled lands exactly on total.
    const u64 room = (total - filled) / pixelBytes;
    const u64 n = count < room ? count : room;
    if (packet & 0x80u) {
      if (stream.Read(pixel, pixelBytes) != pixelBytes) return false;
      for (u64 i = 0; i < n; ++i, filled += pixelBytes) std::memcpy(pixels + filled, pixel, pixelBytes);
    } else {
      const u64 bytes = n * pixelBytes;
      if (stream.Read(pixels + filled, static_cast<u32>(bytes)) != bytes) return false;
      filled += bytes;
    }
  }
  return true;
}

}  // namespace

void TargaHeader::Decode(const u8 b[kSize]) {
  idLength = b[0];
  colorMapType = b[1];
  imageType = b[2];
  colorMapFirst = LoadU16(b + 3);
  colorMapLength = LoadU16(b + 5);
  colorMapBits = b[7];
  xOrigin = LoadU16(b + 8);
  yOrigin = LoadU16(b + 10);
  width = LoadU16(b + 12);
  height = LoadU16(b + 14);
  bitsPerPixel = b[16];
  descriptor = b[17];
}

// Works in a fixed order: header, id field, checks on type and depth, colour map, pixels, index
// check, row flip. The stream is only read forward, so each part must be consumed before the next.
bool ImageBuffer::LoadTarga(DataStream& stream, ImageBuffer& image) {
  image = ImageBuffer{};
  u8 bytes[TargaHeader::kSize];
  if (stream.Read(bytes, TargaHeader::kSize) != TargaHeader::kSize) return Refuse(image, "the header is cut short");
  TargaHeader header;
  header.Decode(bytes);
  if (header.idLength > Remaining(stream) || !stream.Skip(header.idLength))
    return Refuse(image, "the id field runs past the end of the file");

  image.width = header.width;
  image.height = header.height;
  image.bitsPerPixel = header.bitsPerPixel;
  image.paletteBits = header.colorMapBits;
  image.paletteLength = header.colorMapLength;
  if (header.IsRunLength()) image.flags |= FLAG_RLE;
  if (header.IsGrey()) image.flags |= FLAG_GREY;

  // A depth under 8 bits gives 0 bytes, so total is 0 and the image is refused below; the later
  // divisions by pixelBytes therefore never meet 0.
  const u32 pixelBytes = header.bitsPerPixel / 8u;
  const u64 total = u64(header.width) * pixelBytes * header.height;
  if (total == 0) return Refuse(image, "the image has no pixels");
  if (header.bitsPerPixel == 16) return Refuse(image, "16-bit pixels are not supported");
  // Only what the loader decodes is accepted: anything else would load as garbage.
  if (!header.IsKnownType()) return Refuse(image, "the image type is not supported");
  const bool indexed = header.IsColorMapped() || header.IsGrey();
  if (indexed ? header.bitsPerPixel != 8 : header.bitsPerPixel != 24 && header.bitsPerPixel != 32)
    return Refuse(image, "the bits per pixel do not suit the image type");
  if (header.colorMapType > 1) return Refuse(image, "the colour-map type is not supported");
  // A true-colour image may carry a map too. It is read whenever it is present, which also leaves
  // the stream at the first pixel byte.
  const bool hasMap = header.colorMapType == 1 && header.colorMapLength != 0;
  if (header.IsColorMapped() && !hasMap) return Refuse(image, "a colour-mapped image has no colour map");

  if (hasMap) {
    if (header.colorMapBits != 24 && header.colorMapBits != 32)
      return Refuse(image, "colour-map entries must be 24 or 32 bits");
    const u32 entryBytes = header.colorMapBits / 8u;
    const u64 mapBytes = u64(header.colorMapLength) * entryBytes;
    if (mapBytes > Remaining(stream)) return Refuse(image, "the colour map runs past the end of the file");
    // The map's entries sit at their own indices: first index .. first index + length - 1.
    const u32 first = header.colorMapFirst;
    const u32 entries = first + header.colorMapLength;
    // Keeps entries within the 16 bits of paletteLength, which takes the number below.
    if (entries > 0xFFFF) return Refuse(image, "the colour map's first index and length pass 65535 entries");
    image.palette = static_cast<u32*>(mem::AllocatorAlloc(entries * 4, 16));
    if (!image.palette) return Refuse(image, "out of memory for the colour map");
    // Entries below the first index have no colour in the file. With first 16 and length 240, 256
    // entries are allocated, 16 are zeroed and the file fills the other 240.
    std::memset(image.palette, 0, first * 4);
    u32* mapped = image.palette + first;
    if (stream.Read(mapped, static_cast<u32>(mapBytes)) != mapBytes)
      return Refuse(image, "the colour map is cut short");
    if (header.colorMapBits == 24) {
      u8* bytes24 = reinterpret_cast<u8*>(mapped);
      // The file's 3-byte entries were read into space allocated for 4 bytes each, so they can be
      // widened in place.
      ImageExpand24To32(bytes24, bytes24, header.colorMapLength);
      image.paletteBits = 32;
    }
    image.paletteLength = static_cast<u16>(entries);
  } else if (header.bitsPerPixel == 8 && header.IsGrey()) {
    image.palette = static_cast<u32*>(mem::AllocatorAlloc(256 * 4, 16));
    if (!image.palette) return Refuse(image, "out of memory for the grey palette");
    // Grey pixels become indices into a ramp with alpha 255: 0x80 maps to 0xFF808080.
    for (u32 i = 0; i < 256; ++i) image.palette[i] = i | (i << 8) | (i << 16) | 0xFF000000u;
    image.paletteBits = 32;
    image.paletteLength = 256;
  } else {
    image.paletteLength = 0;
  }

  // Every packet byte yields at most 128 pixels, so a run-length image never needs more
  // pixels than that per remaining byte; raw data must be there in full.
  const u64 remaining = Remaining(stream);
  // With 1000 bytes left, a run-length image may claim up to 128000 pixels.
  if (header.IsRunLength() ? total / pixelBytes > remaining * 128 : total > remaining)
    return Refuse(image, "the pixel data are cut short");
  if (total > ImageBuffer::kMaxPixelBytes) return Refuse(image, "the image is too large");
  image.pixels = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(total + 32), 16));
  if (!image.pixels) return Refuse(image, "out of memory for the pixels");

  if (header.IsRunLength()) {
    if (!DecodeRunLength(stream, image.pixels, total, pixelBytes))
      return Refuse(image, "the run-length data end before the image is complete");
    image.flags &= static_cast<u8>(~FLAG_RLE);
  } else if (stream.Read(image.pixels, static_cast<u32>(total)) != total) {
    return Refuse(image, "the pixel data are cut short");
  }

  if (header.IsColorMapped()) {
    // Every index must name an entry of the map.
    const u32 first = header.colorMapFirst;
    // Accepted colour-mapped images have one byte per pixel, so total is also the pixel count. The
    // lower bound shuts out the zeroed entries before the map's first index.
    for (u64 i = 0; i < total; ++i)
      if (image.pixels[i] < first || image.pixels[i] >= image.paletteLength)
        return Refuse(image, "a pixel names a colour outside the colour map");
  }

  // Rows end up bottom first whichever way the file stored them.
  if (header.descriptor & TargaHeader::kTopToBottom)
    ImageFlipRows(image.pixels, image.pixels, u64(header.width) * pixelBytes, header.height);
  return true;
}
