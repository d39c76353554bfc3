// The seed files of the fuzz targets that feed engine-type modifier files (".gbv", ".occ",
// ".gzn", ".gg", ".trg", ".gfx", ".vif" and the graphic types' files): a little-endian data
// file of a resource type holding the common modifier header and then the type's fields,
// written as numbered seeds into the folder QEX_FUZZ_SEEDS names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "tools/pack/packwriter.h"

namespace modfuzz {

inline u32 FloatBits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Little-endian fields of any width, for the files whose fields are not all words.
struct Fields {
  std::vector<uint8_t> bytes;
  Fields& Put(u32 v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Fields& U8(u32 v) { return Put(v, 1); }
  Fields& U16(u32 v) { return Put(v, 2); }
  Fields& U32(u32 v) { return Put(v, 4); }
  Fields& F32(f32 f) { return Put(FloatBits(f), 4); }
};

// The data-file header (resource tag, version), the common modifier header of the modifier
// type (of headerVersion), then the fields.
inline std::vector<uint8_t> ModifierFileOf(u32 resourceType, u32 modifierType, u32 version, const Fields& fields,
                                           u32 headerVersion = 4) {
  std::vector<uint8_t> body;
  auto put = [&body](u32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0xC0DEC0DE, 4);
  put(headerVersion, 2);
  if (headerVersion == 3) put(0, 2);
  put(0x200F, 4);
  put(modifierType, 2);
  put(1, 2);
  put(0, 4);
  body.insert(body.end(), fields.bytes.begin(), fields.bytes.end());
  return pack::WithDataFileHeader(ResourceTypeTable::Entries()[resourceType].tag, version, body);
}

// The same with the fields all words.
inline std::vector<uint8_t> ModifierFile(u32 resourceType, u32 modifierType, u32 version,
                                         const std::vector<u32>& words) {
  Fields fields;
  for (u32 w : words) fields.U32(w);
  return ModifierFileOf(resourceType, modifierType, version, fields);
}

// A seed of a target that serves several readers: the byte that picks the reader, then the file.
inline std::vector<uint8_t> SelectedSeed(uint8_t selector, const std::vector<uint8_t>& file) {
  std::vector<uint8_t> seed{selector};
  seed.insert(seed.end(), file.begin(), file.end());
  return seed;
}

// Writes the seeds as folder/seed0, seed1, ...
inline void WriteSeeds(const std::string& folder, const std::vector<std::vector<uint8_t>>& seeds) {
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = folder + "/seed" + std::to_string(i);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace modfuzz
