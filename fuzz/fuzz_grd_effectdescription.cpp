// The effect description file over arbitrary bytes (the whole file, length word first, read
// with define-file stamps 0). A description that reads is written again and must read back to
// the same bytes; it is then merged with a small scan (twice, as two starts would) and must
// still write and read back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_effectload.h"
#include "engine/grd/shaders/grd_shaderfiles.h"

namespace {

std::vector<u8> Bytes(const GRD_EffectDatabase& database) {
  GRD_FileBuffer buffer;
  if (!GRD_EffectDescription::Build(database, &buffer)) __builtin_trap();
  std::vector<u8> bytes(4 + buffer.GetUsed());
  const u32 length = buffer.GetUsed();
  std::memcpy(bytes.data(), &length, 4);
  if (length) std::memcpy(bytes.data() + 4, buffer.GetData(), length);
  return bytes;
}

// Reads bytes that were just written: anything but the same database is a fault.
void ReadBack(const std::vector<u8>& bytes) {
  GRD_FileReader reader;
  GRD_EffectDatabase again = {};
  if (!reader.OpenBytes(bytes.data(), u32(bytes.size()), 0) ||
      GRD_EffectDescription::Read(&again, reader, 0, 0, nullptr) != GRD_EffectDescription::ReadResult::kRead)
    __builtin_trap();
  if (Bytes(again) != bytes) __builtin_trap();
  GRD_FreeEffectDatabase(&again);
}

void MakeScan(GRD_EffectDatabase* scan) {
  GRD_EffectEntry* a = GRD_AppendEffect(scan, "a.fx");
  a->sourceCrc = 1;
  GRD_AppendTechnique(a, "T0", "VS", "PS");
  GRD_AppendTechnique(a, "T1", "VS", "");
  GRD_AppendEffectDefine(a, "USE_FOG", 0);
  GRD_AppendEffectDefine(a, "USE_RIM", 0);
  GRD_AppendBoolParam(a, "gFog", 4, 3, 1, 0);
  GRD_EffectEntry* b = GRD_AppendEffect(scan, "b.fx");
  b->sourceCrc = 2;
  GRD_AppendTechnique(b, "T0", "VS", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  GRD_FileReader reader;
  if (!reader.OpenBytes(data, u32(size), 0)) return 0;
  GRD_EffectDatabase database = {};
  if (GRD_EffectDescription::Read(&database, reader, 0, 0, nullptr) != GRD_EffectDescription::ReadResult::kRead) {
    if (database.count || database.entries) __builtin_trap();
    return 0;
  }
  ReadBack(Bytes(database));
  GRD_EffectDatabase scan = {};
  MakeScan(&scan);
  GRD_EffectDescription::Merge(&database, scan);
  GRD_EffectDescription::Merge(&database, scan);
  if (database.count > GRD_EffectDatabase::kMaxEffects) __builtin_trap();
  ReadBack(Bytes(database));
  GRD_FreeEffectDatabase(&scan);
  GRD_FreeEffectDatabase(&database);
  return 0;
}
