// Feeds arbitrary bytes to the kind readers of trails and the type readers of effects: the
// first byte picks the trail kind (1 to 4) or an effect type and the byte order, the second
// the file version. No renderer and no resource loader exist, so curve keys request nothing:
// the reads, the counts checked against the bytes left and the allocations they size are what
// is exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const u8 mode = data[0];
  const u32 version = data[1];
  std::vector<u8> bytes(data + 2, data + size);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, (mode & 0x80) != 0);
  const u32 pick = mode & 0x7F;
  if (pick < 4) {
    auto* trail = new RX3_TRG();
    if (RX3_TrailSetKind(*trail, pick + 1)) RX3_TrailReadKind(*trail, reader, version);
    delete trail;
  } else {
    static constexpr u16 kTypes[] = {RX3_EFFects::kTypeLines, RX3_EFFects::kTypeLightning,
                                     RX3_EFFects::kTypeFlares, RX3_EFFects::kTypeLasso};
    auto* effect = new RX3_EFFects();
    effect->SetEffectType(kTypes[pick % 4]);
    effect->ReadTypeBlock(reader);
    delete effect;
  }
  return 0;
}
