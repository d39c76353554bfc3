// Feeds arbitrary bytes to the flexible-object (".tsr") loader as the file of one key, with
// an owner object in place; a loaded modifier is destroyed again.
#include <cstddef>
#include <cstdint>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/flexi/fleximodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kFlexiKey = 0x00300010;

FakeBigFiles g_FlexiFiles;
GameObject* g_FlexiOwner = nullptr;

void SetUpFlexiOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_FlexiFiles);
  g_FlexiOwner = new GameObject;
  g_FlexiOwner->ReallocTransforms(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpFlexiOnce(), true);
  (void)ready;
  g_FlexiFiles.files[kFlexiKey].assign(data, data + size);
  loa::RequestSlot slot = {kFlexiKey, Keel::ToRef32(g_FlexiOwner), nullptr, &LoadFlexiObject};
  if (auto* flexi = static_cast<FlexiModifier*>(LoadFlexiObject(&slot))) flexi->Destroy(1);
  return 0;
}
