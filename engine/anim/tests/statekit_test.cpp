// State kits: the "STK" file by version and byte order, names cut to their announced length,
// the playlists requested into their entries, the cursor of an entry, the last release, and
// the files that are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/anim/playlist.h"
#include "engine/anim/tests/playlistservicefixture.h"
#include "engine/anim/statekit.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/fieldreaders.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kKitKey = 0x00500001;
constexpr u32 kWalkListKey = 0x00600001;
constexpr u32 kRunListKey = 0x00600002;

// One stored entry: the announced name length, the stored text (its length counts the
// terminator), the value and the playlist key.
struct StoredEntry {
  u32 length;
  std::string text;
  u32 value;
  u32 playlistKey;
};

std::vector<u8> StateKitFile(u32 version, const std::vector<StoredEntry>& entries, bool big,
                             u32 declaredCount = 0xFFFFFFFF, const char* tag = "STK") {
  pack::OrderedBytes out;
  out.big = big;
  out.U32(0x12345678);  // the reference key nothing uses
  out.U32(declaredCount != 0xFFFFFFFF ? declaredCount : static_cast<u32>(entries.size()));
  for (const StoredEntry& e : entries) {
    out.U32(e.length);
    out.U32(static_cast<u32>(e.text.size() + 1));
    out.Raw(e.text.c_str(), e.text.size() + 1);
    if (version != 0) out.U32(e.value);
    out.U32(e.playlistKey);
  }
  return pack::WithDataFileHeader(ResourceTag(tag), version, out.data, big);
}

// A playlist resource of one item without a clip.
std::vector<u8> OneItemPlaylist(u32 kind, bool big) {
  pack::OrderedBytes out;
  out.big = big;
  out.U32(kind);
  out.U32(1);
  out.U32(0);  // no clip
  out.U32(2);  // repeats
  out.U32(1);  // loops
  if (kind == Playlist::kShuffled) out.U32(0xFFFFFFFF);
  return pack::WithDataFileHeader(ResourceTag("STB"), 0, out.data, big);
}

class StateKits : public PlaylistServiceFixture {
 protected:
  StateKit* Load(u32 key) {
    u32 ref = 0;
    service.Request(key, &ref, &LoadStateKit, 0, 1);
    service.Flush();
    return static_cast<StateKit*>(Keel::FromRef32(ref));
  }
};

TEST_F(StateKits, EntriesKeepFileOrderNamesCutAndTheirPlaylists) {
  for (const bool big : {false, true}) {
    for (const u32 version : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big" : " little"));
      files.files[kWalkListKey] = OneItemPlaylist(Playlist::kPlain, big);
      files.files[kRunListKey] = OneItemPlaylist(Playlist::kShuffled, big);
      files.files[kKitKey] = StateKitFile(version,
                                          {{4, "Walk", 7, kWalkListKey},
                                           {3, "Running", 8, kRunListKey},  // cut to "Run"
                                           {0, "", 9, 0},                   // no name, no playlist
                                           {10, "Idle", 10, kWalkListKey}},
                                          big);
      StateKit* kit = Load(kKitKey);
      ASSERT_NE(kit, nullptr);
      ASSERT_EQ(kit->Count(), 4u);
      const char* names[] = {"Walk", "Run", "", "Idle"};
      for (u32 i = 0; i < 4; ++i) {
        StateKitEntry* entry = kit->Entry(i);
        EXPECT_EQ(entry->kit, kit);
        EXPECT_STREQ(entry->name ? entry->name : "", names[i]) << i;
        EXPECT_EQ(entry->value, version == 0 ? 0u : 7u + i) << i;
      }
      EXPECT_EQ(kit->Entry(4), nullptr);

      // The playlists arrived in their entries; both Walk and Idle hold the one Walk list.
      ASSERT_NE(kit->Entry(0)->GetPlaylist(), nullptr);
      EXPECT_EQ(kit->Entry(0)->GetPlaylist(), kit->Entry(3)->GetPlaylist());
      EXPECT_EQ(kit->Entry(0)->GetPlaylist()->Item(0)->repeatCount, 2u);
      EXPECT_EQ(kit->Entry(1)->GetPlaylistResource()->type, Playlist::kShuffled);
      EXPECT_EQ(kit->Entry(2)->GetPlaylist(), nullptr);
      EXPECT_EQ(service.UseCountOfKey(kWalkListKey), 2);

      // The clip iterator of an entry is a cursor of its playlist's kind.
      std::unique_ptr<PlaylistCursor> walk(kit->Entry(0)->CreateCursor());
      std::unique_ptr<PlaylistCursor> run(kit->Entry(1)->CreateCursor());
      EXPECT_NE(dynamic_cast<SequentialCursor*>(walk.get()), nullptr);
      EXPECT_NE(dynamic_cast<ShuffledCursor*>(run.get()), nullptr);
      EXPECT_EQ(run->GetPlaylist(), kit->Entry(1)->GetPlaylist());
      EXPECT_EQ(kit->Entry(2)->CreateCursor(), nullptr);

      // A second user of the kit: the first release keeps everything.
      EXPECT_EQ(Load(kKitKey), kit);
      StateKit::Release(kit);
      EXPECT_EQ(service.UseCountOfKey(kKitKey), 1);
      EXPECT_EQ(service.UseCountOfKey(kWalkListKey), 2);
      // The last one releases every entry's playlist (names and entries go with the kit).
      StateKit::Release(kit);
      EXPECT_EQ(service.UseCountOfKey(kKitKey), 0);
      EXPECT_EQ(service.UseCountOfKey(kWalkListKey), 0);
      EXPECT_EQ(service.UseCountOfKey(kRunListKey), 0);
    }
  }
}

TEST_F(StateKits, DamagedOrForeignFilesAreRefused) {
  files.files[kWalkListKey] = OneItemPlaylist(Playlist::kPlain, false);
  const StoredEntry walk = {4, "Walk", 1, kWalkListKey};
  std::vector<std::vector<u8>> refused = {
      StateKitFile(2, {walk}, false, 0xFFFFFFFF, "ACK"),  // another type
      StateKitFile(3, {walk}, false),                     // newer than the program reads
      StateKitFile(2, {walk}, false, 0x01000000),         // a count beyond the data
      StateKitFile(2, {walk, {0x7FFFFFF0, "Run", 2, kWalkListKey}}, false),  // a name length beyond it
  };
  std::vector<u8> cut = StateKitFile(2, {walk, walk}, false);
  cut.resize(cut.size() - 2);  // the last playlist key cut short
  refused.push_back(cut);
  const u32 before = RefusedFileCount();
  for (size_t i = 0; i < refused.size(); ++i) {
    files.files[kKitKey] = refused[i];
    EXPECT_EQ(Load(kKitKey), nullptr) << i;
  }
  EXPECT_EQ(RefusedFileCount(), before + refused.size());
  EXPECT_EQ(service.UseCountOfKey(kWalkListKey), 0) << "a refused kit's playlist requests are withdrawn";
  EXPECT_EQ(Load(0x00500099), nullptr) << "a missing file gives no kit";
}

}  // namespace
