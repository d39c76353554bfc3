// Feeds arbitrary bytes to the texture-stage record reader: the first byte picks the byte
// order, the rest is the stage record with its UV modifiers; a loaded stage is evaluated.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> bytes(data + 1, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (data[0] & 1) != 0);
  RX3_TextureStage stage;
  stage.Load(reader);
  if (stream.Tell() > bytes.size()) __builtin_trap();
  stage.EvaluateAt(0.25f, 7, nullptr, 0);
  return 0;
}
