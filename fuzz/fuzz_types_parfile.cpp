// Feeds arbitrary bytes to the particle-type loader (".par") as the file of one key, with an
// owner object in place and a loading service that answers every model request with a new
// empty model of its own; a loaded modifier binds its models, rebuilds its slot table and
// reads its parameters, or (when the last byte is odd) is destroyed with its models still
// pending, as a cancelled load does. Every delivered model must be gone with the modifier.
// With QEX_FUZZ_SEEDS=<folder> set, files of versions 41, 50, 51 and 53 go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/types/par/parmodifier.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kParFuzzKey = 0x00310061;
constexpr u32 kParFuzzResource = 88;

class ParFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader loader) override {
    if (loader != &LoadParticleAnimationModel) return nullptr;
    return new ParticleAnimationModel;
  }
};

FakeBigFiles g_ParFiles;
ParFuzzLoader g_ParLoader;
GameObject* g_ParOwner = nullptr;

void SetUpParOnce() { g_ParOwner = modfuzz::SetUpWorld(g_ParFiles, g_ParLoader); }

// A sub-effect record of version e with a model key.
void ParFuzzRecord(modfuzz::Fields& f, u32 e, u32 model) {
  f.U32(e).U32(0x107);
  if (e >= 2) f.U8(1);
  if (e >= 1) {
    for (int m = 0; m < 2; ++m)
      for (int i = 0; i < 16; ++i) f.F32(i % 5 == 0 ? 1.0f : 0.0f);
    f.F32(0.0f).F32(0.0f).F32(0.0f).U32(0);
  }
  if (e >= 4) f.F32(1.0f);
  if (e >= 6)
    for (int i = 0; i < 6; ++i) f.F32(1.0f);
  if (e < 3) f.U8(3).U8(1).U32(0x014E4231);
  f.U32(0).U32(model);
}

std::vector<uint8_t> ParFuzzFile(u32 version, std::vector<u32> records) {
  modfuzz::Fields f;
  if (version == 50) f.U8(3).U8(1).U32(0x014E4231).U32(0).U32(0x00310062);
  if (version >= 51) {
    f.U32(static_cast<u32>(records.size()));
    for (u32 e : records) {
      f.U32(e == 0 ? 0 : 1);
      if (e) ParFuzzRecord(f, e, 0x00310062);
    }
    if (version >= 52) f.U8(3).U32(0x014E4231);
    if (version >= 53) f.U32(0xFFFFFFFFu).F32(1.0f);
  }
  return modfuzz::ModifierFileOf(kParFuzzResource, ParModifier::kType, version, f);
}

void WriteParSeeds(const std::string& folder) {
  modfuzz::WriteSeeds(folder, {ParFuzzFile(41, {}), ParFuzzFile(50, {}), ParFuzzFile(51, {1, 0, 2}),
                               ParFuzzFile(53, {6, 4, 5, 0})});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpParOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteParSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_ParFiles.files[kParFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kParFuzzKey, Keel::ToRef32(g_ParOwner), nullptr, &LoadParObject};
  if (auto* par = static_cast<ParModifier*>(LoadParObject(&slot))) {
    if (!size || !(data[size - 1] & 1)) {
      // Object references are the world's business, not the loader's.
      for (u32 i = 0; i < par->GetSubEffectCount(); ++i)
        if (ParSubEffect* sub = par->GetSubEffect(i)) sub->m_RayCastObject = 0;
      par->PostLoadResolve();
      par->Reinit();
      (void)par->GetIntProperty(50);
      (void)par->GetFloatProperty(1 | (1u << 24));
      (void)par->GetMultiMaterial(0);
    }
    par->Destroy(1);
  }
  if (!g_ParLoader.uses.empty()) {
    std::fprintf(stderr, "%zu delivered models still held after the modifier went\n", g_ParLoader.uses.size());
    std::abort();
  }
  return 0;
}
