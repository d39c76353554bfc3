// Feeds arbitrary bytes to the renderer's geometry readers: the first byte picks the reader
// (range list, index chunk, vertex chunk), the byte order and whether indices are swapped.
// No device exists, so chunks get no buffers and their data is passed over: the reads and
// the counts checked against the bytes left are what is exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const u8 mode = data[0];
  std::vector<u8> bytes(data + 1, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (mode & 0x10) != 0);
  const bool swapIndices = (mode & 0x20) != 0;
  switch (mode % 3) {
    case 0:
      delete LoadRangeList(reader, swapIndices);
      break;
    case 1: {
      RX3_RangeList list(0, 2, 0);
      LoadIndexChunk(reader, &list, mode & 1, swapIndices);
      break;
    }
    default:
      RX3_DynamicBuffer::FreeStaticChunk(LoadVertexChunk(reader));
      break;
  }
  return 0;
}
