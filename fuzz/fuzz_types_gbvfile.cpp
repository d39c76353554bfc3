// Feeds arbitrary bytes to the graphic bounding-volume loader (".gbv") as the file of one
// key, with an owner object in place; a loaded modifier answers its box queries and is
// destroyed again. With QEX_FUZZ_SEEDS=<folder> set, a sphere, an oriented box and a file
// with another volume kind go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"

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

void WriteGbvSeeds(const std::string& folder) {
  using modfuzz::FloatBits;
  const u32 one = FloatBits(1.0f), threshold = FloatBits(0.1f);
  const auto seed = [](const std::vector<u32>& words) {
    return modfuzz::ModifierFile(kGbvFuzzResource, GbvModifier::kType, 1, words);
  };
  modfuzz::WriteSeeds(folder, {
                                  seed({threshold, 0, 0, 1, 0, one, one, one, FloatBits(2.0f)}),
                                  seed({threshold, 1, 0, 0, 0, 0, 0, 0, one, one, one}),
                                  seed({threshold, 7}),
                              });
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
