// The block decoders: LZO1X through liblzo2's bounds-checked decoder, LZMA1
// through liblzma's raw decoder set up from the block's 5 property bytes.
#include <lzma.h>
#include <lzo/lzo1x.h>

#include <cstdlib>
#include <cstring>

#include "engine/filesys/devices/bigfileformat.h"
#include "engine/filesys/devices/blockcodec.h"

namespace {

// The library is initialised once, on the first LZO block; the function-local static makes that
// thread-safe and a failed result is kept for later calls.
bool LzoReady() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

bool ExpandLzo(const u8* stored, u32 storedSize, u8* destination, u32 uncompressedSize) {
  if (!LzoReady()) return false;
  // On entry this is the room the decoder may fill, on return the number of bytes it made, so a
  // block that expands to more fails instead of overrunning.
  lzo_uint produced = uncompressedSize;
  const int result = lzo1x_decompress_safe(stored, storedSize, destination, &produced, nullptr);
  return result == LZO_E_OK && produced == uncompressedSize;
}

bool ExpandLzma(const u8* stored, u32 storedSize, u8* destination, u32 uncompressedSize) {
  // Without this check the unsigned subtraction of the property bytes below would wrap to a huge
  // input size.
  if (storedSize < kLzmaPropertyBytes) return false;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The properties byte and dictionary size come first; the decoder is told
  // the expanded size and also accepts a stream that ends with an end marker.
  filters[0].id = LZMA_FILTER_LZMA1;
  if (lzma_properties_decode(&filters[0], nullptr, stored, kLzmaPropertyBytes) != LZMA_OK) return false;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // The properties are parsed under the plain LZMA1 id; the extended id then makes the decoder
  // honour the ext_ fields set below.
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = uncompressedSize;
  options->ext_size_high = 0;
  size_t inPos = 0;
  size_t outPos = 0;
  const lzma_ret result = lzma_raw_buffer_decode(filters, nullptr, stored + kLzmaPropertyBytes, &inPos,
                                                 storedSize - kLzmaPropertyBytes, destination, &outPos,
                                                 uncompressedSize);
  // With a null allocator liblzma takes the options from malloc, so they are released with free,
  // whatever the decoding result.
  free(filters[0].options);
  // Unused input counts as failure too, so a block with extra bytes after its stream is rejected.
  return result == LZMA_OK && outPos == uncompressedSize && inPos == storedSize - kLzmaPropertyBytes;
}

}  // namespace

bool ExpandBlock(u32 method, const u8* stored, u32 storedSize, u8* destination, u32 capacity, u32 uncompressedSize) {
  // The decoders below are only given uncompressedSize as their bound, so this check is what ties
  // them to the real buffer.
  if (uncompressedSize > capacity) return false;
  switch (method) {
    case kBlockMethodCopy:
      if (storedSize != uncompressedSize) return false;
      std::memcpy(destination, stored, storedSize);
      return true;
    case kBlockMethodInvert:
      if (storedSize != uncompressedSize) return false;
      // Each bit is flipped, so a stored 0x0F becomes 0xF0.
      for (u32 i = 0; i < storedSize; ++i) destination[i] = static_cast<u8>(~stored[i]);
      return true;
    case 4:
    case 5:
    case 6:
    case 7:
      return ExpandLzo(stored, storedSize, destination, uncompressedSize);
    case kBlockMethodLzma:
      return ExpandLzma(stored, storedSize, destination, uncompressedSize);
    default:
      return false;
  }
}
