/*
 * Loads an image record from a stream by its source format and releases it again. For JPEG,
 * LoadJpeg copies the rest of the stream into a temporary block, and Decode goes over it twice:
 * first for size and channel count, then for the pixels. Grey widening, the row flip with its
 * red-blue exchange and the alpha expansion follow in that order inside one buffer. The caller
 * owns the pixels and gives them back through Free.
 */
#include "engine/base/image/imagebuffer.h"

#include <cstring>

#include "engine/base/image/imageops.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "keel/core/debugoutput.h"

// sourceFormat is an input here: the caller sets it before the call.
bool ImageBuffer::Load(DataStream& stream, ImageBuffer& image) {
  switch (image.sourceFormat) {
    case FORMAT_TARGA:
      return LoadTarga(stream, image);
    case FORMAT_JPEG:
      return LoadJpeg(stream, image, true);
    default:
      return false;
  }
}

void ImageBuffer::Free(ImageBuffer& image) {
  if (image.pixels) mem::AllocatorFree(image.pixels);
  if (image.palette) mem::AllocatorFree(image.palette);
  image.pixels = nullptr;
  image.palette = nullptr;
}

namespace {

// Turns the decoded rows upside down and exchanges red and blue in the same pass.
void FlipRowsSwapRedBlue(u8* pixels, u32 width, u32 height) {
  const u64 rowBytes = u64(width) * 3;
  auto swapRedBlue = [&](u8* row) {
    for (u64 x = 0; x < rowBytes; x += 3) {
      const u8 r = row[x];
      row[x] = row[x + 2];
      row[x + 2] = r;
    }
  };
  // With 3 rows, 0 and 2 trade places and both indices meet at 1, which still needs its colours
  // exchanged. With 4 rows they cross, and no middle row is left.
  u64 top = 0, bottom = height ? height - 1 : 0;
  for (; top < bottom; ++top, --bottom) {
    u8* a = pixels + top * rowBytes;
    u8* b = pixels + bottom * rowBytes;
    for (u64 x = 0; x < rowBytes; x += 3) {
      const u8 a0 = a[x], a1 = a[x + 1], a2 = a[x + 2];
      a[x] = b[x + 2];
      a[x + 1] = b[x + 1];
      a[x + 2] = b[x];
      b[x] = a2;
      b[x + 1] = a1;
      b[x + 2] = a0;
    }
  }
  if (top == bottom && height != 0) swapRedBlue(pixels + top * rowBytes);
}

}  // namespace

bool ImageBuffer::LoadJpeg(DataStream& stream, ImageBuffer& image, bool fourBytes) {
  // The record is reset without freeing, so buffers it still holds must go through Free first.
  image = ImageBuffer{};
  image.sourceFormat = FORMAT_JPEG;
  const u32 size = stream.GetSize();
  const u32 position = stream.Tell();
  if (position >= size) {
    Keel::DebugPrintDefault("ImageBuffer::LoadJpeg: no data\n");
    return false;
  }
  const u32 length = size - position;
  u8* data = static_cast<u8*>(mem::AllocatorAlloc(length, 16));
  if (!data) return false;
  bool ok = false;
  if (stream.Read(data, length) != length)
    Keel::DebugPrintDefault("ImageBuffer::LoadJpeg: the stream gave fewer bytes than its size\n");
  else
    ok = JpegImage::Decode(data, length, image, fourBytes ? 1 : 0);
  mem::AllocatorFree(data);
  return ok;
}

bool JpegImage::Decode(const u8* data, u32 length, ImageBuffer& image, u32 fourBytes) {
  image.pixels = nullptr;
  image.width = image.height = 0;
  image.sourceFormat = ImageBuffer::FORMAT_JPEG;
  if (!data || length == 0) return false;
  JpegImage jpeg;
  jpeg.data = data;
  jpeg.dataSize = length;
  JpegReadInfo(jpeg);
  // A header error counts as 0 bits and so takes the refusal below, as 4 channels (32 bits) do.
  const u32 bits = jpeg.error ? 0 : u32(jpeg.components) * 8;
  const u64 pixelCount = u64(jpeg.width) * jpeg.height;
  // Sized for the final format: with alpha, a grey 100 x 100 picture fills 10000 bytes, then
  // 30000, then 40000.
  const u64 bytes = pixelCount * (fourBytes ? 4 : 3);
  if (bits != 8 && bits != 24) {
    Keel::DebugPrintDefault("ImageBuffer::LoadJpeg: unsupported image (%u bits per pixel)\n", bits);
    return false;
  }
  if (jpeg.width > 0xFFFF || jpeg.height > 0xFFFF || bytes == 0 || bytes > ImageBuffer::kMaxPixelBytes) {
    Keel::DebugPrintDefault("ImageBuffer::LoadJpeg: image of %u x %u is too large\n", jpeg.width, jpeg.height);
    return false;
  }
  image.pixels = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(bytes), 16));
  if (!image.pixels) return false;
  // Rows the decoder does not reach (cut-short data) stay black rather than undefined.
  std::memset(image.pixels, 0, bytes);
  jpeg.pixels = image.pixels;
  jpeg.pixelsSize = bytes;
  JpegRead(jpeg);
  // Not a failure: the rows decoded so far are kept and the result is still true.
  if (jpeg.error) Keel::DebugPrintDefault("ImageBuffer::LoadJpeg: decoding stopped early\n");
  image.width = static_cast<u16>(jpeg.width);
  image.height = static_cast<u16>(jpeg.height);
  image.bitsPerPixel = 24;
  if (bits == 8) {
    // Grey: one byte per pixel becomes three equal channels, from the end backwards.
    for (u64 i = pixelCount; i-- > 0;) {
      const u8 v = image.pixels[i];
      image.pixels[3 * i] = image.pixels[3 * i + 1] = image.pixels[3 * i + 2] = v;
    }
  }
  FlipRowsSwapRedBlue(image.pixels, image.width, image.height);
  if (fourBytes) {
    ImageExpand24To32(image.pixels, image.pixels, static_cast<u32>(pixelCount));
    image.bitsPerPixel = 32;
  }
  return true;
}
