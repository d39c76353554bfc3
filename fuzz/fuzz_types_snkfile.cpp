// Feeds arbitrary bytes to the sound-bank type's loader (".skm") as the file of one key, with
// an owner object in place and a loading service that answers no bank or sound request; a
// loaded modifier is duplicated (its player copied) and both are destroyed again. With
// QEX_FUZZ_SEEDS=<folder> set, files of versions 3, 7, 10 and 17 go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/types/sound/soundbank.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"

namespace {

constexpr u32 kSnkFuzzKey = 0x00510201;
constexpr u32 kSnkFuzzResource = 103;

class SnkFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader) override { return nullptr; }
};

FakeBigFiles g_SnkFiles;
SnkFuzzLoader g_SnkLoader;
GameObject* g_SnkOwner = nullptr;

void SetUpSnkOnce() { g_SnkOwner = modfuzz::SetUpWorld(g_SnkFiles, g_SnkLoader); }

std::vector<uint8_t> SnkFuzzFile(u32 version, const modfuzz::Fields& fields) {
  return modfuzz::ModifierFileOf(kSnkFuzzResource, SnkModifier::kType, version, fields);
}

// A player block after the activation word: no event, delay, counts, stop activation, no
// stop event, stop delay, the localizer fields of the version.
void SnkFuzzPlayer(modfuzz::Fields& f, u32 version) {
  if (version >= 8) f.U8(0);
  f.F32(0.5f).U16(2).U16(1).U32(0x100);
  if (version >= 8) f.U8(0);
  f.F32(0.25f);
  if (version >= 12) f.U16(0).U16(0);
  else f.U32(0);
  f.U32(0xFFFFFFFFu).U32(0xFFFFFFFFu);
  if (version >= 5) f.U32(3);
  if (version >= 6) f.U32(0);
}

void WriteSnkSeeds(const std::string& folder) {
  modfuzz::Fields v17, v10, v7, v3;
  v17.U32(1).U32(3).U32(0x10).U32(0x11).U32(0x12).U32(0);
  v10.U32(0x20).U32(0x21).U32(5).U32(0);
  v7.U32(0).U32(0).U32(3).U32(0);
  SnkFuzzPlayer(v7, 7);
  v3.U32(0x20);
  modfuzz::WriteSeeds(folder, {SnkFuzzFile(17, v17), SnkFuzzFile(10, v10), SnkFuzzFile(7, v7), SnkFuzzFile(3, v3)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpSnkOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSnkSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_SnkFiles.files[kSnkFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kSnkFuzzKey, Keel::ToRef32(g_SnkOwner), nullptr, &LoadSnkObject};
  if (auto* snk = static_cast<SnkModifier*>(LoadSnkObject(&slot))) {
    if (Modifier* copy = snk->Duplicate(g_SnkOwner, 0, nullptr)) copy->Destroy(1);
    snk->Destroy(1);
  }
  return 0;
}
