// Feeds arbitrary bytes to the visual-farm loader (".vif") as the file of one key, with an
// owner object in place; a loaded modifier resolves its deliveries, answers its rows'
// queries and is destroyed again. With QEX_FUZZ_SEEDS=<folder> set, files of each version
// with a few rows and slots go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kVifFuzzKey = 0x00310051;
constexpr u32 kVifFuzzResource = 131;

FakeBigFiles g_VifFiles;
GameObject* g_VifOwner = nullptr;

void SetUpVifOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_VifFiles);
  g_VifOwner = new GameObject;
  g_VifOwner->ReallocTransforms(nullptr);
}

// A file of the version with rows rows of slots slots each (identity matrices).
std::vector<uint8_t> VifFuzzFile(u32 version, u32 rows, u32 slots) {
  modfuzz::Fields f;
  f.U32(0).U32(rows);
  for (u32 r = 0; r < rows; ++r) {
    f.U32(0xFFFFFFFFu).U32(0).U32(0).U8(r).U8(1).F32(1.0f).F32(1.0f);
    if (version < 3) f.U32(0).U32(0);
    if (version < 4)
      for (int i = 0; i < 5; ++i) f.U32(0);
    f.U32(0).U32(0);
  }
  for (u32 r = 0; r < rows; ++r) {
    f.U32(r).U32(slots);
    for (u32 s = 0; s < slots; ++s) {
      for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 16; ++i) f.F32(i % 5 == 0 ? 1.0f : 0.0f);
      f.F32(static_cast<f32>(s)).F32(0.0f).F32(2.0f).U32(1);
    }
  }
  return modfuzz::ModifierFileOf(kVifFuzzResource, VifModifier::kType, version, f);
}

void WriteVifSeeds(const std::string& folder) {
  modfuzz::WriteSeeds(folder, {VifFuzzFile(4, 2, 3), VifFuzzFile(3, 1, 1), VifFuzzFile(2, 1, 2),
                               VifFuzzFile(4, 0, 0)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpVifOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteVifSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_VifFiles.files[kVifFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kVifFuzzKey, Keel::ToRef32(g_VifOwner), nullptr, &LoadVifObject};
  if (auto* vif = static_cast<VifModifier*>(LoadVifObject(&slot))) {
    vif->PostLoadResolve();
    for (u32 r = 0; r < vif->RowCount(); ++r) {
      (void)vif->GetMultiMaterial(r);
      (void)vif->GetInstance(static_cast<s32>(r), 0);
    }
    vif->Destroy(1);
  }
  return 0;
}
