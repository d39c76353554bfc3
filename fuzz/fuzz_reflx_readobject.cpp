// ReadObjectAs of the identifiable-object services over arbitrary streams. The first byte
// picks the byte order and the object read (a record of every built-in type or a tree that
// nests through growable arrays); the rest is the chunk stream, as a save would hold it.
#include <cstdint>
#include <vector>

#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datastream.h"
#include "reflx_classes.h"

namespace {

reflx::IdentifiableServices* g_Services;

// Takes every record without keeping it: the reporting paths run too.
class Quiet : public reflx::DiagnosticWriter {
 public:
  void BeginRecord(const char*) override {}
  void Value(const char*, u64) override {}
  void EndRecord() override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Services = reflxfuzz::MakeServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 selector = data[0];
  std::vector<u8> bytes(data + 1, data + size);  // exactly the stream: reads past it are caught
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  ChunkReader reader(&stream, (selector & 1) != 0);
  ChunkHeader header{};
  if (!reader.ReadChunkHeaderWithin(&header, stream.GetSize())) return 0;
  Quiet quiet;
  reflx::DiagnosticWriter* diagnostics = (selector & 4) ? &quiet : nullptr;
  const u32 mask = (selector & 8) ? 1 : 0xFF;
  if (selector & 2) {
    reflxfuzz::Tree tree{};
    g_Services->ReadObjectAs(&tree, reflxfuzz::Id("fz::Tree"), reader, header, mask, diagnostics);
    reflxfuzz::Free(tree);
  } else {
    reflxfuzz::Record record{};
    g_Services->ReadObjectAs(&record, reflxfuzz::Id("fz::Record"), reader, header, mask, diagnostics);
    reflxfuzz::Free(record);
  }
  return 0;
}
