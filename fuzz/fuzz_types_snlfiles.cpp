// Feeds arbitrary bytes to the sound-linker type's two readers: the first byte chooses the
// linker data reader (even) or the ".snl" loader (odd), the rest is the file of one key. The
// loading service answers no sound, curve or data request. Loaded linker data has every
// transition looked up and every id found again; a loaded linker is destroyed. With
// QEX_FUZZ_SEEDS=<folder> set, linker data of versions 0, 3, 5 and 6 and an SNL file go there
// first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/types/sound/snlmodifier.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/snlwriter.h"

namespace {

constexpr u32 kSnlFuzzKey = 0x00510202;

class SnlFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader) override { return nullptr; }
};

FakeBigFiles g_SnlFiles;
SnlFuzzLoader g_SnlLoader;
GameObject* g_SnlOwner = nullptr;

void SetUpSnlOnce() { g_SnlOwner = modfuzz::SetUpWorld(g_SnlFiles, g_SnlLoader); }

void WriteSnlSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (u32 version : {0u, 3u, 5u, 6u}) {
    pack::SnlDataDesc data;
    data.version = version;
    data.bigEndian = version == 5;
    data.tableRows = version == 3 ? 2 : 0;
    for (u32 i = 0; i < 3; ++i) data.entries.push_back({3, 0x100 + i, 0, 10 + i, {0, 1, 0}});
    data.transitions.resize(2);
    data.transitions[0].syncMode = 1;
    data.transitions[0].fadeInStart = -0.5f;
    seeds.push_back(modfuzz::SelectedSeed(0, pack::WriteSnlData(data)));
  }
  pack::SnlFileDesc file;
  file.dataKey = 0x00510203;
  seeds.push_back(modfuzz::SelectedSeed(1, pack::WriteSnlFile(file)));
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpSnlOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSnlSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  g_SnlFiles.files[kSnlFuzzKey].assign(data + 1, data + size);
  if ((data[0] & 1) == 0) {
    loa::RequestSlot slot = {kSnlFuzzKey, 0, nullptr, &ReadSoundLinkerData};
    if (auto* linker = static_cast<SnlData*>(ReadSoundLinkerData(&slot))) {
      for (u32 i = 0; i < linker->entryCount; ++i) {
        for (u32 j = 0; j < linker->entryCount; ++j)
          (void)linker->Transition(static_cast<s32>(i), static_cast<s32>(j));
        if (linker->entries[i]) (void)linker->EntryIndex(linker->entries[i]->id);
      }
      delete linker;
    }
    return 0;
  }
  loa::RequestSlot slot = {kSnlFuzzKey, Keel::ToRef32(g_SnlOwner), nullptr, &LoadSnlObject};
  if (auto* snl = static_cast<SnlModifier*>(LoadSnlObject(&slot))) snl->Destroy(1);
  return 0;
}
