// Feeds arbitrary bytes to the collision-map (COB) data loader as the file of one key,
// with an owner object and broadphase 0 in place; a loaded map is destroyed again.
#include <cstddef>
#include <cstdint>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kKey = 0x0B000002;

FakeBigFiles g_CobFiles;
GameObject* g_Owner = nullptr;

void SetUpOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_CobFiles);
  const u32 sizes[] = {64};
  SnpBroadphaseSet::Create(1, sizes);
  g_Owner = new GameObject;
  g_Owner->ReallocTransforms(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpOnce(), true);
  (void)ready;
  g_CobFiles.files[kKey].assign(data, data + size);
  loa::RequestSlot slot = {kKey, Keel::ToRef32(g_Owner), nullptr, &LoadCobObject};
  if (auto* map = static_cast<CobModifier*>(LoadCobObject(&slot))) map->Destroy(1);
  return 0;
}
