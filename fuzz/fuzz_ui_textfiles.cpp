// Feeds arbitrary bytes to the text-list type's three readers as the file of one key: the first
// byte picks the text-list modifier's loader, the dialog-list loader or the text-entry loader;
// a loaded modifier runs its post-load step and is duplicated and destroyed, a loaded list or
// entry is released again. With QEX_FUZZ_SEEDS=<folder> set, a file of each kind (dialog lists
// of versions 5 to 10) goes there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/ui/text/textlist.h"
#include "engine/world/enginetypetable.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/textlistsource.h"

namespace {

constexpr u32 kTextFuzzKey = 0x00610000;

FakeBigFiles g_TextFiles;

void WriteTextSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  auto tagged = [&](uint8_t kind, std::vector<uint8_t> file) {
    file.insert(file.begin(), kind);
    seeds.push_back(std::move(file));
  };
  tagged(0, pack::WriteTextListModifier({0x00610001, 0x00610002}));
  for (u32 version = 5; version <= 10; ++version) {
    pack::DialogListSource list;
    list.version = version;
    list.items.resize(2);
    list.items[0].id = 1;
    list.items[0].children = {2};
    list.items[0].texts[0] = 0x00610003;
    list.items[1].id = 2;
    list.items[1].flags = 0x2000;
    tagged(1, pack::WriteDialogList(list));
  }
  pack::TextEntrySource entry;
  entry.pairs = {{u"QEX_Output", u"radio"}};
  entry.columns.resize(3);
  entry.columns[0].text = u"Hello";
  entry.columns[2].text = u"Bonjour";
  tagged(2, pack::WriteTextEntry(entry));
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (EngineTypeTable::Build(), big::SetInterface(&g_TextFiles), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteTextSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size == 0) return 0;
  g_TextFiles.files[kTextFuzzKey].assign(data + 1, data + size);
  loa::RequestSlot slot = {kTextFuzzKey, 0, nullptr, nullptr};
  switch (data[0] % 3) {
    case 0:
      if (auto* txt = static_cast<TextListModifier*>(LoadTextListModifier(&slot))) {
        txt->PostLoadResolve();
        if (Modifier* copy = txt->Duplicate(nullptr, 0, nullptr)) copy->Destroy(1);
        txt->Destroy(1);
      }
      break;
    case 1:
      ReleaseDialogList(static_cast<DialogList*>(LoadDialogList(&slot)));
      break;
    default:
      ReleaseTextEntry(static_cast<TextEntry*>(LoadTextEntry(&slot)));
      break;
  }
  return 0;
}
