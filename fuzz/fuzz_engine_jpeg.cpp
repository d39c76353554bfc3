// Feeds arbitrary bytes to the JPEG loader (and so to the decoder's error handling), and
// compresses them as pixels of a size and into an output room taken from the first bytes
// (the encoder must fail cleanly when the output is too small).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/stream/datastream.h"

namespace {

void Compress(const uint8_t* data, size_t size) {
  if (size < 4) return;
  JpegImage jpeg;
  jpeg.width = data[0] + 1u;
  jpeg.height = data[1] % 64 + 1u;
  jpeg.quality = data[2] % 101;
  jpeg.smoothing = data[3] % 101;
  jpeg.arithmetic = data[3] >> 7;
  std::vector<u8> pixels(size_t(jpeg.width) * jpeg.height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[4 + i % (size - 4 ? size - 4 : 1)];
  std::vector<u8> output(size_t(data[2]) * 32 + 1);
  jpeg.pixels = pixels.data();
  jpeg.pixelsSize = pixels.size() - (data[1] >> 7);  // sometimes one byte short
  jpeg.output = output.data();
  jpeg.dataSize = static_cast<u32>(output.size());
  JpegWrite(jpeg);
  if (jpeg.error == 0 && jpeg.compressedSize > output.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<u8> bytes(data, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  ImageBuffer image;
  if (ImageBuffer::LoadJpeg(stream, image, size & 1)) {
    const u64 total = u64(image.width) * (image.bitsPerPixel / 8u) * image.height;
    volatile u8 sink = 0;
    for (u64 i = 0; i < total; ++i) sink = sink ^ image.pixels[i];
  }
  ImageBuffer::Free(image);
  Compress(data, size);
  return 0;
}
