// Feeds arbitrary bytes to the graphic bounding-volume loader (".gbv") as the file of one
// key, with an owner object in place; a loaded modifier answers its box queries and is
// destroyed again. With QEX_FUZZ_SEEDS=<folder> set, a sphere, an oriented box and a file
// with another volume kind go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kGbvFuzzKey = 0x00300031;
constexpr u32 kGbvFuzzResource = 43;

FakeBigFiles g_GbvFiles;
GameObject* g_GbvOwner = nullptr;

void SetUpGbvOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_GbvFiles);
  g_GbvOwner = new GameObject;
  g_GbvOwner->ReallocTransforms(nullptr);
}

u32 GbvFloat(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// A little-endian ".gbv" file: the header, the common modifier header, then the words.
std::vector<uint8_t> GbvSeed(const std::vector<u32>& words) {
  std::vector<uint8_t> body;
  auto put = [&body](u32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0xC0DEC0DE, 4);
  put(4, 2);
  put(0x200F, 4);
  put(GbvModifier::kType, 2);
  put(1, 2);
  put(0, 4);
  for (u32 w : words) put(w, 4);
  std::vector<uint8_t> file;
  const u32 header[8] = {0, static_cast<u32>(body.size()), 0, 0, 0, ResourceTypeTable::Entries()[kGbvFuzzResource].tag,
                         1, 0};
  for (u32 w : header)
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(w >> (8 * i)));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

void WriteGbvSeeds(const std::string& folder) {
  const u32 one = GbvFloat(1.0f), threshold = GbvFloat(0.1f);
  const std::vector<std::vector<uint8_t>> seeds = {
      GbvSeed({threshold, 0, 0, 1, 0, one, one, one, GbvFloat(2.0f)}),
      GbvSeed({threshold, 1, 0, 0, 0, 0, 0, 0, one, one, one}),
      GbvSeed({threshold, 7}),
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = folder + "/seed" + std::to_string(i);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpGbvOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteGbvSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_GbvFiles.files[kGbvFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kGbvFuzzKey, Keel::ToRef32(g_GbvOwner), nullptr, &LoadGbvObject};
  if (auto* gbv = static_cast<GbvModifier*>(LoadGbvObject(&slot))) {
    mth::Vector3 corner{};
    GBV_MinGet(gbv, &corner);
    GBV_MaxSet(gbv, &corner);
    (void)GBV_IsPointInside(gbv, &corner);
    mth::Bounds box{};
    gbv->GetGlobalBoundingBox(box, 0);
    gbv->Destroy(1);
  }
  return 0;
}
