// Feeds arbitrary bytes to the UI engine type's readers: the first byte picks the type's data
// loader (the bytes are the ".wsp" file of one key; a loaded movie list or object movie is
// applied to the UI module data, which creates its slots and players, then destroyed) or the
// key-map reader of the UI module data. Movies the lists name are not in the files, so their
// slots stay empty. With QEX_FUZZ_SEEDS=<folder> set, a movie list, an object movie and a key
// map go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wspmodifier.h"
#include "engine/world/enginetypetable.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/wspsource.h"

namespace {

constexpr u32 kWspFuzzKey = 0x00600000;

FakeBigFiles g_WspFiles;

void WriteWspSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  pack::WspSource list;
  list.movies = {{0x00600001, 0x75, 256}, {0x00600002, 0x4, 256}};
  list.definitions = {{0x10, 2, 7}};
  list.players.resize(1);
  list.players[0].name = "menu";
  list.players[0].flags = 0x117 | 0x48;
  list.players[0].movieKey = 0x00600001;
  std::vector<uint8_t> file = pack::WriteWspModifier(list);
  file.insert(file.begin(), 0);
  seeds.push_back(file);
  pack::WspSource object;
  object.kind = 2;
  object.definitionId = 7;
  object.movieKey = 0x00600002;
  file = pack::WriteWspModifier(object);
  file.insert(file.begin(), 0);
  seeds.push_back(file);
  std::vector<uint8_t> map(1 + WispModuleData::kKeyMapHeaderBytes + 4 + 264, 0);
  map[0] = 1;
  map[1 + WispModuleData::kKeyMapHeaderBytes] = 1;
  std::memcpy(map.data() + 1 + WispModuleData::kKeyMapHeaderBytes + 4, "intro.swf", 9);
  seeds.push_back(map);
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (EngineTypeTable::Build(), big::SetInterface(&g_WspFiles), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteWspSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size == 0) return 0;
  WispModuleData* module = WispModuleData::Get();
  if (!module) return 0;
  if (data[0] % 2 == 0) {
    g_WspFiles.files[kWspFuzzKey].assign(data + 1, data + size);
    loa::RequestSlot slot = {kWspFuzzKey, 0, nullptr, nullptr};
    if (auto* wsp = static_cast<WspModifier*>(LoadWspModifier(&slot))) {
      module->RebindObjectMovies();
      delete wsp;
    }
  } else {
    module->LoadKeyMapBytes(data + 1, static_cast<u32>(size - 1));
    module->FindKeyByName("intro.swf");
  }
  WispModuleData::Destroy();
  return 0;
}
