// Feeds arbitrary bytes to the Targa loader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/stream/datastream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<u8> bytes(data, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  ImageBuffer image;
  if (ImageBuffer::LoadTarga(stream, image)) {
    // Touch every pixel byte and palette entry the record claims.
    const u64 total = u64(image.width) * (image.bitsPerPixel / 8u) * image.height;
    volatile u8 sink = 0;
    for (u64 i = 0; i < total; ++i) sink = sink ^ image.pixels[i];
    for (u32 i = 0; image.palette && i < image.paletteLength; ++i) sink = sink ^ static_cast<u8>(image.palette[i]);
  }
  ImageBuffer::Free(image);
  return 0;
}
