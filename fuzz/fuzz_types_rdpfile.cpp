// Feeds arbitrary bytes to the render-parameter set (".rdp") loader as the file of one key,
// with an owner object in place; a loaded modifier is destroyed again.
#include <cstddef>
#include <cstdint>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/rdp/rdpmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

constexpr u32 kRdpKey = 0x00300020;

FakeBigFiles g_RdpFiles;
GameObject* g_RdpOwner = nullptr;

void SetUpRdpOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_RdpFiles);
  g_RdpOwner = new GameObject;
  g_RdpOwner->ReallocTransforms(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpRdpOnce(), true);
  (void)ready;
  g_RdpFiles.files[kRdpKey].assign(data, data + size);
  loa::RequestSlot slot = {kRdpKey, Keel::ToRef32(g_RdpOwner), nullptr, &LoadRdpObject};
  if (auto* rdp = static_cast<RdpModifier*>(LoadRdpObject(&slot))) rdp->Destroy(1);
  return 0;
}
