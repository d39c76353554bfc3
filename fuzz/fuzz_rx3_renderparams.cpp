// Feeds arbitrary bytes to the world render settings reader: the first byte picks the byte
// order, the rest is the stored block (version word first).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> bytes(data + 1, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (data[0] & 1) != 0);
  RX3_RenderParams block;
  u32 version = 0;
  block.Load(reader, &version);
  if (stream.Tell() > bytes.size()) __builtin_trap();
  block.ReleaseReferences();
  return 0;
}
