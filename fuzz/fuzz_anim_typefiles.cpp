// Feeds arbitrary bytes to the animation type's loader (type 14, "ANI") and the State type's
// loader (type 79, "STM") as the file of one key each, with an owner object in place; a loaded
// modifier is resolved, duplicated and destroyed again. The clips, tracks and state kits the
// files name are not there: their requests find nothing. With QEX_FUZZ_SEEDS=<folder> set,
// animation files of versions 2, 3 and 4 and State files of versions 0 and 1, in both byte
// orders, go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/anim/animodifier.h"
#include "engine/anim/statemodifier.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/animsource.h"
#include "tools/pack/statesource.h"

namespace {

constexpr u32 kAniFuzzKey = 0x00300081;
constexpr u32 kStmFuzzKey = 0x00300082;

FakeBigFiles g_TypeFiles;
GameObject* g_TypeOwner = nullptr;

void SetUpTypeFilesOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  EngineTypeTable::SetPrototypeFactory(AniModifier::kType, &AniModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(StateModifier::kType, &StateModifier::CreatePrototype);
  big::SetInterface(&g_TypeFiles);
  g_TypeOwner = new GameObject;
  g_TypeOwner->ReallocTransforms(nullptr);
}

void WriteTypeFileSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* order : {"", "bigendian\n"})
    for (u32 version : {2u, 3u, 4u}) {
      std::vector<pack::PackFile> out;
      std::string error;
      const std::string text = "animation\n" + std::string(order) + "version " + std::to_string(version) +
                               "\nflags 0x1200F\nid 3\nclip 0x00300091 0 0x00300092\ntrack 0x00300093\nrank 1\n";
      if (pack::CompileAnimSource(text, "seed.wtx", kAniFuzzKey, out, &error) && !out.empty())
        seeds.push_back(out[0].data);
    }
  for (const char* order : {"", "bigendian\n"})
    for (u32 version : {0u, 1u}) {
      std::vector<pack::PackFile> out;
      std::string error;
      const std::string text = "state\n" + std::string(order) + "version " + std::to_string(version) +
                               "\nkit 0x00300094\n" + (version ? "kit 0x00300095\n" : "");
      if (pack::CompileStateSource(text, "seed.wtx", kStmFuzzKey, out, &error) && !out.empty())
        seeds.push_back(out[0].data);
    }
  modfuzz::WriteSeeds(folder, seeds);
}

template <class M>
void LoadAndDrop(u32 key, loa::Loader loader) {
  loa::RequestSlot slot = {key, Keel::ToRef32(g_TypeOwner), nullptr, loader};
  if (auto* modifier = static_cast<M*>(loader(&slot))) {
    modifier->PostLoadResolve();
    Modifier* copy = modifier->Duplicate(g_TypeOwner, 0, nullptr);
    if (copy) copy->Destroy(1);
    modifier->Destroy(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpTypeFilesOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteTypeFileSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_TypeFiles.files[kAniFuzzKey].assign(data, data + size);
  g_TypeFiles.files[kStmFuzzKey].assign(data, data + size);
  LoadAndDrop<AniModifier>(kAniFuzzKey, &LoadAniObject);
  LoadAndDrop<StateModifier>(kStmFuzzKey, &LoadStateObject);
  return 0;
}
