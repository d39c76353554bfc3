// Feeds arbitrary bytes to the category-file and propagation-configuration readers (each
// reading the input as its record after a data-file header, in both byte orders; a category
// tree read becomes a category table whose every id is walked to its root) and to the
// sound-prefetch type's loader (".sdp") as the file of one key, with an owner object in place
// and a loading service that answers no bank request; a loaded modifier is duplicated,
// re-initialised and stepped through a few distances, and both are destroyed again. With
// QEX_FUZZ_SEEDS=<folder> set, files written by the pack tool's writers go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/soundprefetch.h"
#include "fuzz/countingloader.h"
#include "fuzz/modifierfile_seeds.h"
#include "slib/data/configdata.h"
#include "slib/objects/limits.h"
#include "tools/pack/soundconfigwriter.h"

namespace {

constexpr u32 kSdpFuzzKey = 0x00510301;

class SdpFuzzLoader : public modfuzz::CountingLoader {
  void* Make(loa::Loader) override { return nullptr; }
};

FakeBigFiles g_SdpFiles;
SdpFuzzLoader g_SdpLoader;
GameObject* g_SdpOwner = nullptr;

unsigned ReadCategories(const uint8_t* data, size_t size, bool big) {
  MemoryStream stream(const_cast<uint8_t*>(data), static_cast<u32>(size));
  StreamReader reader(&stream, big);
  DataFileHeader header(true);
  SLib::CategoryData categories;
  unsigned sum = categories.Read(reader, header);
  if (!sum) return 0;
  SLib::SoundCategories table;
  table.BuildTable(categories);
  for (u32 i = 0; i < categories.count; ++i) {
    const SLib::CategoryDef* full = nullptr;
    void* owner = nullptr;
    sum += table.CategoryHasRoom(&full, &owner, categories.categories[i]->id);
    for (u32 m = 0; m < categories.categories[i]->childCount; ++m)
      sum += table.CategoryHasRoom(&full, &owner, categories.categories[i]->children[m]->id);
  }
  return sum + categories.flags;
}

unsigned ReadPropagation(const uint8_t* data, size_t size, bool big) {
  MemoryStream stream(const_cast<uint8_t*>(data), static_cast<u32>(size));
  StreamReader reader(&stream, big);
  DataFileHeader header(true);
  SLib::PropagationConfigData config;
  return config.Read(reader, header) + config.settings[36];
}

std::vector<uint8_t> Payload(const std::vector<u8>& file) {
  return std::vector<uint8_t>(file.begin() + DataFileHeader::kSize, file.end());
}

void WriteSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (u32 version = 0; version <= 5; ++version) {
    pack::CategoryFileDesc file;
    file.version = version;
    pack::CategoryDesc root;
    root.id = 1;
    root.maxCount = 4;
    pack::CategoryDesc member;
    member.id = 2;
    member.rules[2] = 1;
    root.members.push_back(member);
    file.categories.push_back(root);
    seeds.push_back(Payload(pack::WriteCategoryFile(file)));
  }
  for (u32 version = 0; version <= 2; ++version) {
    pack::PropagationConfigDesc config;
    config.version = version;
    seeds.push_back(Payload(pack::WritePropagationConfigFile(config)));
  }
  pack::SdpFileDesc sdp;
  sdp.bankKey = 0x20;
  sdp.anchorMode = 1;
  sdp.anchor = 100;
  sdp.nearDistance = 30.0f;
  sdp.farDistance = 10.0f;
  seeds.push_back(pack::WriteSdpFile(sdp));
  sdp.version = 0;
  seeds.push_back(pack::WriteSdpFile(sdp));
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (g_SdpOwner = modfuzz::SetUpWorld(g_SdpFiles, g_SdpLoader), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
    return true;
  }();
  (void)seeded;
  unsigned sum = ReadCategories(data, size, false) + ReadCategories(data, size, true);
  sum += ReadPropagation(data, size, false) + ReadPropagation(data, size, true);
  g_SdpFiles.files[kSdpFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kSdpFuzzKey, Keel::ToRef32(g_SdpOwner), nullptr, &LoadSdpObject};
  if (auto* sdp = static_cast<SdpModifier*>(LoadSdpObject(&slot))) {
    sdp->Reinit();
    for (f32 distance : {0.0f, 5.0f, 50.0f, 1e30f}) sdp->Step(distance);
    if (Modifier* copy = sdp->Duplicate(g_SdpOwner, 0, nullptr)) copy->Destroy(1);
    sdp->Destroy(1);
  }
  return sum == 0xFFFFFFFFu;
}
