// Feeds arbitrary bytes to the occluder (".occ"), global-zone (".gzn") and global-gizmo
// (".gg") loaders as the file of one key, with a drawn owner object in place; a loaded
// occluder also runs its hull step and registers its cell, then every loaded modifier is
// destroyed again. With QEX_FUZZ_SEEDS=<folder> set, a square occluder, a sphere zone and a
// gizmo file go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/zones/gzmodifier.h"
#include "engine/types/zones/occmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kZonesKey = 0x00300021;

FakeBigFiles g_ZonesFiles;
GameObject* g_ZonesOwner = nullptr;

void SetUpZonesOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_ZonesFiles);
  g_ZonesOwner = new GameObject;
  g_ZonesOwner->ReallocTransforms(nullptr);
  g_ZonesOwner->statusFlags |= OccModifier::kShownObjectFlag;
}

void WriteZonesSeeds(const std::string& folder) {
  using modfuzz::FloatBits;
  std::vector<uint8_t> occ = modfuzz::ModifierFile(85, OccModifier::kType, 2, {});
  occ.push_back(4);
  const f32 square[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  for (f32 f : square)
    for (int i = 0; i < 4; ++i) occ.push_back(static_cast<uint8_t>(FloatBits(f) >> (8 * i)));
  occ[4] = static_cast<uint8_t>(occ.size() - 32);  // the payload grew by the vertices
  std::vector<u32> zone = {0, FloatBits(2.0f), FloatBits(1.0f), 1};
  zone.insert(zone.end(), 12, 0);
  zone.insert(zone.end(), {0, 0, 0, FloatBits(1.0f), 1, 0, FloatBits(4.0f), FloatBits(0.2f), FloatBits(0.8f),
                           FloatBits(0.5f), FloatBits(1.0f)});
  const std::vector<std::vector<uint8_t>> seeds = {occ, modfuzz::ModifierFile(51, GzModifier::kType, 7, zone),
                                                   modfuzz::ModifierFile(46, GgModifier::kType, 0, {1234})};
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpZonesOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteZonesSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_ZonesFiles.files[kZonesKey].assign(data, data + size);
  loa::RequestSlot slot = {kZonesKey, Keel::ToRef32(g_ZonesOwner), nullptr, &LoadOccObject};
  if (auto* occ = static_cast<OccModifier*>(LoadOccObject(&slot))) {
    occ->Reinit();
    occ->SyncRender(Modifier::kSyncRegister);
    occ->Destroy(1);
  }
  slot.loader = &LoadGzObject;
  if (auto* zone = static_cast<GzModifier*>(LoadGzObject(&slot))) zone->Destroy(1);
  slot.loader = &LoadGgObject;
  if (auto* gizmo = static_cast<GgModifier*>(LoadGgObject(&slot))) gizmo->Destroy(1);
  return 0;
}
