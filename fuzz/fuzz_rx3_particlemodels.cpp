// Feeds arbitrary bytes to the particle model readers: bit 0 of the first byte picks the byte order,
// bit 1 the embedded form of older particle type files (bits 2 to 4 add to its version 42) instead of
// a ".pam" body; the rest is the data after the file header. No loading service is published, so the
// keys read request nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> bytes(data + 1, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (data[0] & 1) != 0);
  if (data[0] & 2) {
    RX3_ParticleGenerator* model = ReadEmbeddedParticleModel(reader, 42 + ((data[0] >> 2) & 7), nullptr);
    delete model;
  } else {
    DataFileHeader header;
    RX3_ParticleGenerator model;
    if (ReadParticleAnimationModel(model, reader, header))
      for (u32 i = 0; i < model.phaseCount; ++i) model.phases[i].BakeCurves();
  }
  if (stream.Tell() > bytes.size()) __builtin_trap();
  return 0;
}
