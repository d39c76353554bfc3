// Feeds arbitrary bytes to the light payload reader: the first byte picks the byte order,
// the rest is the payload (head word first), probe part included.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/lighting/rx3_lightload.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> bytes(data + 1, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (data[0] & 1) != 0);
  RX3_Light light;
  LoadLight(light, reader, nullptr, 0x4C494748u);
  if (stream.Tell() > bytes.size()) __builtin_trap();
  // A copy walks every array the reading filled.
  RX3_Light copy;
  copy.CopyFrom(light);
  return 0;
}
