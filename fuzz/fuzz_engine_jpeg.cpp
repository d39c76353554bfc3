// Feeds arbitrary bytes to the JPEG loader (and so to the decoder's error handling).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/stream/datastream.h"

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
  return 0;
}
