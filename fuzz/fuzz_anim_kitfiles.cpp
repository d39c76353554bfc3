// Feeds arbitrary bytes to the loaders of the shared animation resources that objects name by
// key: the first byte chooses the action-kit loader (0), the stored action-tree data loader
// (1), the state-kit loader (2) or the state-tree loader with the playlist factory (3); the
// rest is the file of one key. No loading service runs, so what a file requests (actions,
// playlists, clips) finds nothing and a release frees at once. A kit's slots and a state kit's
// entries are walked, a playlist is walked by a cursor of its kind for a few passes, and
// everything is released again. With QEX_FUZZ_SEEDS=<folder> set, kit files of versions 4
// and 5, tree data of versions 1 to 3, state kits of versions 0 to 2 and plain and shuffled
// playlists, in both byte orders, go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/anim/control/actions.h"
#include "engine/anim/control/actmodifier.h"
#include "engine/anim/playlist.h"
#include "engine/anim/statekit.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/fieldreaders.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/actionsource.h"
#include "tools/pack/statesource.h"

namespace {

constexpr u32 kKitFuzzKey = 0x00300061;

FakeBigFiles g_KitFiles;

void WriteKitSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (bool big : {false, true}) {
    for (u32 version : {4u, 5u})
      seeds.push_back(
          modfuzz::SelectedSeed(0, pack::WriteActionKitFile({{0, 0x00300071}, {7, 0x00300072}, {999, 0x00300071}}, version, big)));
    for (u32 version : {1u, 2u, 3u}) seeds.push_back(modfuzz::SelectedSeed(1, pack::WriteActionTreeDataFile(version, big)));
  }
  const std::vector<std::pair<u8, std::string>> sources = {
      {2, "statekit\nversion 0\nstate idle 0x00300073\nstate walk 0x00300074\n"},
      {2, "statekit\nbigendian\nversion 1\nstate idle 0x00300073 5\n"},
      {2, "statekit\nstate idle 0x00300073 1\nstate run 0x00300074 2\nstate idle 0x00300075\n"},
      {3, "playlist\nitem 0x00300076 2\nitem 0x00300077\n"},
      {3, "playlist\nbigendian\nitem 0x00300076\nonce\n"},
      {3, "playlist\nitem 0x00300076 3\nitem 0x00300077\nitem 0x00300078\nshuffled 1\n"},
      {3, "playlist\nbigendian\nitem 0x00300076\nitem 0x00300077\nshuffled\nonce\n"},
  };
  for (const auto& [selector, text] : sources) {
    std::vector<pack::PackFile> out;
    std::string error;
    if (pack::CompileStateSource(text, "seed.wtx", kKitFuzzKey, out, &error) && !out.empty())
      seeds.push_back(modfuzz::SelectedSeed(selector, out[0].data));
  }
  modfuzz::WriteSeeds(folder, seeds);
}

void WalkPlaylist(const Playlist* playlist) {
  PlaylistCursor* cursor = CreatePlaylistCursor(playlist->Kind(), playlist);
  if (!cursor) return;
  u32 sum = 0;
  for (u32 pass = 0; pass < 2; ++pass) {
    cursor->Reset();
    for (u32 i = 0; i < 3 * playlist->ItemCount() + 2; ++i)
      if (PlaylistItem* item = cursor->Next()) sum += item->repeatCount;
  }
  (void)cursor->Start();
  for (u32 i = 0; i < 8; ++i) (void)cursor->Advance();
  delete cursor;
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready =
      (big::SetInterface(&g_KitFiles), loa::SetInterface(nullptr), SetStateTreeFactory(PlaylistFactory()), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteKitSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  g_KitFiles.files[kKitFuzzKey].assign(data + 1, data + size);
  const u32 selector = data[0] % 4;
  static const loa::Loader kLoaders[] = {&LoadActionKit, &LoadActionTreeData, &LoadStateKit, &LoadStateTreeResource};
  loa::RequestSlot slot = {kKitFuzzKey, 0, nullptr, kLoaders[selector]};
  void* made = kLoaders[selector](&slot);
  if (!made) return 0;
  switch (selector) {
    case 0: {
      auto* kit = static_cast<ActionKit*>(made);
      u32 held = 0;
      for (u32 s = 0; s < ActionKit::kSlots; ++s) held += kit->Get(s) != nullptr;
      (void)held;
      ReleaseActionKit(kit);
      break;
    }
    case 1:
      ActionTreeData::Release(static_cast<ActionTreeData*>(made));
      break;
    case 2: {
      auto* kit = static_cast<StateKit*>(made);
      u32 named = 0;
      for (u32 i = 0; i < kit->Count(); ++i) named += kit->Entry(i) != nullptr;
      (void)named;
      StateKit::Release(kit);
      break;
    }
    default: {
      auto* record = static_cast<StateTreeRecord*>(made);
      if (const Playlist* playlist = PlaylistOf(record)) WalkPlaylist(playlist);
      ReleaseLoadedRecord(record);
      break;
    }
  }
  return 0;
}
