// Feeds arbitrary bytes to the trail-generator loader (".trg") or the effects loader
// (".gfx"), chosen by the first byte, as the file of one key with an owner object in place
// and a loading service that answers multi-material requests with new ones and counts their
// uses; a loaded modifier resolves its deliveries (unless the first byte's second bit is set:
// then it is destroyed with them pending, as a cancelled load does) and is destroyed again,
// after which nothing delivered may still be held. With
// QEX_FUZZ_SEEDS=<folder> set, a few valid files of both go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/gfx/effmodifier.h"
#include "engine/types/gfx/trgmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kGfxFuzzKey = 0x00310041;
constexpr u32 kGfxFuzzTrgResource = 123;
constexpr u32 kGfxFuzzEffResource = 45;

// Delivers a new multi-material (one use, the requester's) and counts the uses of what it
// delivered; the last release frees it.
class GfxFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader loader) override {
    if (loader != &RX3_LoadMultiMaterialSlot) return nullptr;
    return new RX3_MultiMaterial;
  }
};

FakeBigFiles g_GfxFiles;
GfxFuzzLoader g_GfxLoader;
GameObject* g_GfxOwner = nullptr;

void SetUpGfxOnce() { g_GfxOwner = modfuzz::SetUpWorld(g_GfxFiles, g_GfxLoader); }

// The local box as stored: min, max, centre and a spare word.
void GfxFuzzBox(modfuzz::Fields& f) {
  for (int i = 0; i < 3; ++i) f.F32(-1.0f);
  for (int i = 0; i < 3; ++i) f.F32(1.0f);
  for (int i = 0; i < 3; ++i) f.F32(0.0f);
  f.U32(0);
}

void WriteGfxSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  // Trails: version 7 (kind, material index, draw order, object flags, a zeroed kind block),
  // and version 1 (the kind stored minus one).
  for (u32 kind = 1; kind <= 4; ++kind) {
    modfuzz::Fields f;
    f.U32(kind).U16(0).U8(3).U32(0);
    for (int i = 0; i < 24; ++i) f.U32(0);
    GfxFuzzBox(f);
    f.U32(0x00310042);
    // The last kind's seed is destroyed with its material pending.
    seeds.push_back(
        modfuzz::SelectedSeed(kind == 4 ? 2 : 0, modfuzz::ModifierFileOf(kGfxFuzzTrgResource, TrgModifier::kType, 7, f)));
  }
  {
    modfuzz::Fields f;
    f.U32(0);
    for (int i = 0; i < 24; ++i) f.U32(0);
    GfxFuzzBox(f);
    f.U32(0).U32(0);
    seeds.push_back(modfuzz::SelectedSeed(0, modfuzz::ModifierFileOf(kGfxFuzzTrgResource, TrgModifier::kType, 1, f)));
  }
  // Effects: version 1 of each type with a zeroed type block, and version 0 of lines.
  for (u16 type : {RX3_EFFects::kTypeLines, RX3_EFFects::kTypeLightning, RX3_EFFects::kTypeFlares,
                   RX3_EFFects::kTypeLasso}) {
    modfuzz::Fields f;
    f.U32(0x00310043).U16(type).U16(0).U8(2).U32(0).U16(1);
    for (int i = 0; i < 24; ++i) f.U32(0);
    GfxFuzzBox(f);
    seeds.push_back(modfuzz::SelectedSeed(type == RX3_EFFects::kTypeLasso ? 3 : 1,
                                modfuzz::ModifierFileOf(kGfxFuzzEffResource, EffModifier::kType, 1, f)));
  }
  {
    modfuzz::Fields f;
    f.U32(0).U16(RX3_EFFects::kTypeLines).U16(0).U8(2).U16(0);
    GfxFuzzBox(f);
    seeds.push_back(modfuzz::SelectedSeed(1, modfuzz::ModifierFileOf(kGfxFuzzEffResource, EffModifier::kType, 0, f)));
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpGfxOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteGfxSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  const bool trail = (data[0] & 1) == 0;
  g_GfxFiles.files[kGfxFuzzKey].assign(data + 1, data + size);
  const loa::Loader loader = trail ? &LoadTrgObject : &LoadEffObject;
  loa::RequestSlot slot = {kGfxFuzzKey, Keel::ToRef32(g_GfxOwner), nullptr, loader};
  if (auto* modifier = static_cast<Modifier*>(loader(&slot))) {
    if (!(data[0] & 2)) {
      modifier->PostLoadResolve();
      mth::Bounds box{};
      modifier->GetGlobalBoundingBox(box, 0);
    }
    modifier->Destroy(1);
  }
  if (!g_GfxLoader.uses.empty()) {
    std::fprintf(stderr, "%zu delivered multi-materials still held after the modifier went\n", g_GfxLoader.uses.size());
    std::abort();
  }
  return 0;
}
