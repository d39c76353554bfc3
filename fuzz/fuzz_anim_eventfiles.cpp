// Feeds arbitrary bytes to the event-track type's loader (type 13, "EVE") as the file of one
// key, with an owner object in place; a loaded modifier is resolved, duplicated, advanced one
// frame and destroyed again. With QEX_FUZZ_SEEDS=<folder> set, files of versions 2, 3 and 4
// (no effect list, plain effect values, kinded effects) go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/anim/evemodifier.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kEveFuzzKey = 0x00300033;
constexpr u32 kEveFuzzResource = 30;  // "EVE"

FakeBigFiles g_EveFiles;
GameObject* g_EveOwner = nullptr;

void SetUpEveOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  EngineTypeTable::SetPrototypeFactory(EveModifier::kType, &EveModifier::CreatePrototype);
  big::SetInterface(&g_EveFiles);
  g_EveOwner = new GameObject;
  g_EveOwner->ReallocTransforms(nullptr);
}

void WriteEveSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (u32 version : {2u, 3u, 4u}) {
    modfuzz::Fields fields;
    fields.U32(0x00900001).U32(2);  // the set key, two labels
    for (u32 label : {1u, 2u}) {
      fields.F32(0.5f * static_cast<f32>(label)).U32(0xA0 + label);
      for (u32 i = 0; i < EveModifier::kSkippedLabelBytes / 4; ++i) fields.U32(0);
    }
    if (version == 3) fields.U32(2).U32(0x00300031).U32(0);
    if (version == 4) fields.U32(3).U32(0).U32(1).U32(0x00300031).U32(4).U32(2).U32(7).U32(5).U32(0);
    fields.U32(0xFFFFFFFF);
    seeds.push_back(modfuzz::ModifierFileOf(kEveFuzzResource, EveModifier::kType, 4, fields, version));
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpEveOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteEveSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_EveFiles.files[kEveFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kEveFuzzKey, Keel::ToRef32(g_EveOwner), nullptr, &LoadEveObject};
  if (auto* eve = static_cast<EveModifier*>(LoadEveObject(&slot))) {
    eve->PostLoadResolve();
    (void)eve->FindLabel(0xA1);
    Modifier* copy = eve->Duplicate(g_EveOwner, 0, nullptr);
    eve->Apply();
    if (copy) copy->Destroy(1);
    eve->Destroy(1);
  }
  return 0;
}
