// Encoding detection and conversion of text-file blocks into 8-bit and 16-bit text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "keel/core/assert.h"
#include "keel/string/convertutf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Keel;
  if (size < 5) return 0;
  // The first byte picks the target size, the rest is the file block.
  const uint32_t targetSize = data[0];
  std::vector<uint8_t> block(data + 1, data + size);
  uint32_t mark = 0;
  const int32_t kind = DetectEncoding(block.data(), static_cast<uint32_t>(block.size()), &mark);
  SwapToNative(block.data() + mark, static_cast<uint32_t>(block.size()) - mark, kind);

  // Exactly sized targets, so that ASan sees any write past them.
  std::vector<uint8_t> narrow(targetSize ? targetSize : 1);
  TextConversionRequest request{block.data() + mark, static_cast<uint32_t>(block.size()) - mark, kind,
                                narrow.data(), targetSize};
  const uint32_t length = ConvertToNarrow(request);
  if (targetSize && (length >= targetSize || narrow[length] != 0)) __builtin_trap();

  std::vector<uint16_t> wide(targetSize / 2 + 1);
  request.target = wide.data();
  const uint32_t units = ConvertToWide(request);
  if (units > targetSize / 2 || wide[units] != 0) __builtin_trap();

  for (size_t k = 0; k < block.size(); ++k) IsLegalUTF8Sequence(block.data() + k, block.data() + block.size());
  return 0;
}
