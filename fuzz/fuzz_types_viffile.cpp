// Feeds arbitrary bytes to the visual-farm loader (".vif") as the file of one key, with an
// owner object in place and a loading service that answers every material request with a
// new multi-material of its own; a loaded modifier resolves its deliveries and answers its
// rows' queries, or (when the last byte is odd) is destroyed with them still pending, as a
// cancelled load does. With QEX_FUZZ_SEEDS=<folder> set, files of each version
// with a few rows and slots go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kVifFuzzKey = 0x00310051;
constexpr u32 kVifFuzzResource = 131;

// Delivers a fresh multi-material (one use, the requester's) for every material request and
// counts the uses of what it delivered; the last release frees it.
class VifFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader loader) override {
    if (loader != &RX3_LoadMultiMaterialSlot) return nullptr;
    return new RX3_MultiMaterial;
  }
};

FakeBigFiles g_VifFiles;
VifFuzzLoader g_VifLoader;
GameObject* g_VifOwner = nullptr;

void SetUpVifOnce() { g_VifOwner = modfuzz::SetUpWorld(g_VifFiles, g_VifLoader); }

// A file of the version with rows rows of slots slots each (identity matrices).
std::vector<uint8_t> VifFuzzFile(u32 version, u32 rows, u32 slots) {
  modfuzz::Fields f;
  f.U32(0).U32(rows);
  for (u32 r = 0; r < rows; ++r) {
    f.U32(0xFFFFFFFFu).U32(0).U32(0x00310070 + r).U8(r).U8(1).F32(1.0f).F32(1.0f);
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
    if (!size || !(data[size - 1] & 1)) {
      vif->PostLoadResolve();
      for (u32 r = 0; r < vif->RowCount(); ++r) {
        (void)vif->GetMultiMaterial(r);
        (void)vif->GetInstance(static_cast<s32>(r), 0);
      }
    }
    vif->Destroy(1);
  }
  // Whatever was delivered went back with the modifier (or with the refused file).
  if (!g_VifLoader.uses.empty()) {
    std::fprintf(stderr, "%zu delivered multi-materials still held after the modifier went\n",
                 g_VifLoader.uses.size());
    std::abort();
  }
  return 0;
}
