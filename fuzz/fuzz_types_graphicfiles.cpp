// Feeds arbitrary bytes to the loaders of the graphic modifiers without a visual file of
// their own, chosen by the first byte: the lighting probe (".slp"), the lens flare (".lns"),
// the shape-sprite generator (".ssg"), the texture projector (".prj"), the lightmap layer
// (".lml"), the light (".lig"), the camera (".cam") and the viewpoint (".vp"), as the file of one key with an owner object in place and a loading service that
// answers texture and multi-material requests with new objects of their own and counts their
// uses; a loaded modifier resolves its deliveries (unless the last byte is odd: then it is
// destroyed with them pending, as a cancelled load does) and is destroyed again, after which
// nothing delivered may still be held. With QEX_FUZZ_SEEDS=<folder> set, a few valid files
// of each go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/gfxsceneobjects.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/projectormodifiers.h"
#include "engine/types/graphic/vpmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kGraphicFuzzKey = 0x00310061;
constexpr u32 kGraphicFuzzLoaders = 8;
const loa::Loader kGraphicFuzzLoader[kGraphicFuzzLoaders] = {&LoadSlpObject, &LoadLnsObject, &LoadSsgObject,
                                                              &LoadPrjObject, &LoadLmlObject, &LoadLigObject,
                                                              &LoadCamObject, &ReadViewpointData};

// Delivers a new texture or multi-material (one use, the requester's) and counts the uses of
// what it delivered; the last release frees it.
class GraphicFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader loader) override {
    void* object = nullptr;
    if (loader == &RX3_TextureLoader) object = new RX3_Texture;
    if (loader == &RX3_LoadMultiMaterialSlot) object = new RX3_MultiMaterial;
    return object;
  }
};

FakeBigFiles g_GraphicFiles;
GraphicFuzzLoader g_GraphicLoader;
GameObject* g_GraphicOwner = nullptr;

void SetUpGraphicOnce() { g_GraphicOwner = modfuzz::SetUpWorld(g_GraphicFiles, g_GraphicLoader); }

std::vector<uint8_t> GraphicFuzzSeed(uint8_t pick, u32 resource, u32 type, u32 version, const modfuzz::Fields& f) {
  return modfuzz::SelectedSeed(pick, modfuzz::ModifierFileOf(resource, type, version, f));
}

// A lens flare of the version with n elements.
modfuzz::Fields GraphicFuzzLens(u32 v, u32 n) {
  modfuzz::Fields f;
  if (v >= 6) f.U32(1);
  f.U32(0);
  if (v >= 2) f.F32(0.0f).F32(1.0f).F32(10.0f).F32(20.0f);
  if (v >= 3) f.F32(0.5f);
  if (v >= 4) f.F32(1.0f).U32(0);
  if (v >= 5) f.F32(-1.0f).F32(-1.0f).F32(-1.0f).F32(1.0f).F32(1.0f).F32(1.0f);
  f.U32(n);
  const u32 words = 2 + 8 + (v >= 1 ? 6 : 0) + (v >= 2 ? 1 : 0) - (v >= 4 ? 0 : 1);
  for (u32 i = 0; i < n; ++i)
    for (u32 w = 0; w < words; ++w) f.U32(w == 0 ? 0x00310080 + i : 0x3F800000u);
  return f;
}

void WriteGraphicSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(GraphicFuzzSeed(0, 149, SlpModifier::kType, 0, {}));
  for (u32 v : {0u, 1u, 4u, 6u}) seeds.push_back(GraphicFuzzSeed(1, 150, LnsModifier::kType, v, GraphicFuzzLens(v, 2)));
  {
    modfuzz::Fields f;
    f.U32(0xFFFFFFFFu).U32(1).U8(2).U8(1).U32(0);
    // The generator block: version 7, no material, two generators, no shapes, the set's box.
    f.U32(7).U32(0).U32(2);
    for (int g = 0; g < 2; ++g) {
      f.U8(0).F32(10.0f).F32(5.0f).F32(1.0f).F32(2.0f).U32(1);
      for (int i = 0; i < 12; ++i) f.F32(i < 6 ? 0.0f : 1.0f);
      f.F32(1.0f).F32(2.0f).F32(1.0f).F32(1.0f).F32(2.0f).F32(2.0f).U32(0xFFFFFFFFu).F32(0.5f).U32(g);
    }
    f.U32(0).U32(0);
    for (int i = 0; i < 6; ++i) f.F32(0.0f);  // the shape set's box
    seeds.push_back(GraphicFuzzSeed(2, 156, SsgModifier::kType, 1, f));
    seeds.push_back(GraphicFuzzSeed(2, 156, SsgModifier::kType, 0, {}));
  }
  {
    modfuzz::Fields f;
    f.U32(1).F32(0.5f).F32(0.0f).F32(100.0f).F32(2.0f).F32(2.0f).U8(1).U8(0).U32(0x00310090);
    seeds.push_back(GraphicFuzzSeed(3, 154, PrjModifier::kType, 1, f));
  }
  {
    modfuzz::Fields f;
    f.U32(2);
    f.U32(0x00310099).U16(2).U16(0).U16(1).U16(7).U32(0x00310091).U16(9).U32(0x00310092);
    f.U32(0x0031009A).U16(4).U16(1).U16(2);
    for (int t = 0; t < 4; ++t) f.U16(t).U32(0x00310093 + t);
    seeds.push_back(GraphicFuzzSeed(4, 155, LmlModifier::kType, 0, f));
  }
  // A light of each short form (the fuzzer grows the payloads), a camera, and viewpoints of
  // the first and the current version.
  for (u32 v : {0u, 16u, 35u}) {
    modfuzz::Fields f;
    f.U32(v).U32(0).U32(0xFFFFFFu).F32(1.0f).F32(4.0f).F32(0.0f);
    seeds.push_back(GraphicFuzzSeed(5, 67, 9, 1, f));
  }
  {
    modfuzz::Fields f;
    f.U32(0).F32(1.0f).F32(0.1f).F32(1000.0f);
    seeds.push_back(GraphicFuzzSeed(6, 8, 52, 1, f));
  }
  for (u32 v : {1u, 8u}) {
    modfuzz::Fields f;
    for (int i = 0; i < 16; ++i) f.U32(i == 0 ? 256 : 0);
    seeds.push_back(GraphicFuzzSeed(7, 133, 24, v, f));
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpGraphicOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteGraphicSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  const loa::Loader loader = kGraphicFuzzLoader[data[0] % kGraphicFuzzLoaders];
  g_GraphicFiles.files[kGraphicFuzzKey].assign(data + 1, data + size);
  loa::RequestSlot slot = {kGraphicFuzzKey, Keel::ToRef32(g_GraphicOwner), nullptr, loader};
  if (auto* modifier = static_cast<Modifier*>(loader(&slot))) {
    if (!(data[size - 1] & 1)) modifier->PostLoadResolve();
    modifier->Destroy(1);
  }
  if (!g_GraphicLoader.uses.empty()) {
    std::fprintf(stderr, "%zu delivered objects still held after the modifier went\n", g_GraphicLoader.uses.size());
    std::abort();
  }
  return 0;
}
