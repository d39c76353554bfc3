// Feeds arbitrary bytes to the material-set file reader: the first byte picks the byte order
// and whether the payload is read as a set file, as one set stored inline in a
// multi-material file, or as the payload of one basic opaque material; the rest is the
// payload after the data-file header. Each material's own payload is read by its kind (the
// sky's record and layers, the simple sprite's colour, texture stage and blend preset, the
// transparent kinds' blocks and stages).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> bytes(data + 1, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (data[0] & 1) != 0);
  DataFileHeader header;
  if (data[0] & 4) {
    RX3_material_BasicOpaque* material = new RX3_material_BasicOpaque();
    material->Load(reader, header);
    material->ComputeFlags();
    material->Destroy(0);
  } else {
    RX3_MaterialSet set;
    if (data[0] & 2)
      set.LoadInline(reader, header);
    else
      set.Load(reader, header);
  }
  if (stream.Tell() > bytes.size()) __builtin_trap();
  return 0;
}
