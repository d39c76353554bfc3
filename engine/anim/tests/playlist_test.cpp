// Playlists and their cursors: the playlist stream loaded through the state-tree resource
// loader, repeats, sequential and shuffled passes, and the kinds that make nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "engine/anim/clipresource.h"
#include "engine/anim/playlist.h"
#include "engine/anim/tests/playlistservicefixture.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/math/randomseed.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/fieldreaders.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"

namespace {

// An item's animation stands for its index: each item gets a resource of its own.
struct IndexedPlaylist {
  IndexedPlaylist(u32 kind, const std::vector<u32>& repeats, bool loop, u32 first = ShuffledPlaylist::kNoFirstItem)
      : list(CreatePlaylist(kind)) {
    list->loop = loop ? 1 : 0;
    if (kind == Playlist::kShuffled) static_cast<ShuffledPlaylist*>(list.get())->firstItem = first;
    for (u32 i = 0; i < repeats.size(); ++i) {
      auto* item = new PlaylistItem;
      item->repeatCount = repeats[i];
      auto* animation = new ResourceData();
      item->animation = Keel::ToRef32(animation);
      index[animation] = static_cast<int>(i);
      list->items.Append(item);
    }
  }
  // The index of the item whose animation this is; -1 for null.
  int Of(const ResourceData* animation) const { return animation ? index.at(animation) : -1; }
  // Start, then count - 1 advances: the indices handed out.
  std::vector<int> Walk(PlaylistCursor& cursor, int count) const {
    std::vector<int> seen = {Of(cursor.Start())};
    for (int i = 1; i < count; ++i) seen.push_back(Of(cursor.Advance()));
    return seen;
  }
  std::unique_ptr<Playlist> list;
  std::map<const ResourceData*, int> index;
};

TEST(Playlists, RepeatsAndSequentialPasses) {
  // Repeat count 3 plays the item three times; 0 and 1 play once.
  IndexedPlaylist repeats(Playlist::kPlain, {3, 0, 1, 2}, false);
  std::unique_ptr<PlaylistCursor> cursor(CreatePlaylistCursor(Playlist::kPlain, repeats.list.get()));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(repeats.Walk(*cursor, 9), (std::vector<int>{0, 0, 0, 1, 2, 3, 3, -1, -1}));
  EXPECT_EQ(cursor->CurrentItem(), nullptr);
  // Start begins again from the first item, its repeats counted anew.
  EXPECT_EQ(repeats.Walk(*cursor, 4), (std::vector<int>{0, 0, 0, 1}));

  IndexedPlaylist looping(Playlist::kPlain, {1, 1}, true);
  cursor.reset(CreatePlaylistCursor(Playlist::kPlain, looping.list.get()));
  EXPECT_EQ(looping.Walk(*cursor, 5), (std::vector<int>{0, 1, 0, 1, 0}));
  IndexedPlaylist once(Playlist::kPlain, {1, 1}, false);
  cursor.reset(CreatePlaylistCursor(Playlist::kPlain, once.list.get()));
  EXPECT_EQ(once.Walk(*cursor, 3), (std::vector<int>{0, 1, -1}));

  // Empty playlists (and none at all) start with null, of either kind.
  for (const u32 kind : {Playlist::kPlain, Playlist::kShuffled}) {
    IndexedPlaylist empty(kind, {}, true);
    cursor.reset(CreatePlaylistCursor(kind, empty.list.get()));
    EXPECT_EQ(cursor->Start(), nullptr);
    EXPECT_EQ(cursor->Advance(), nullptr);
    cursor.reset(CreatePlaylistCursor(kind, nullptr));
    EXPECT_EQ(cursor->Start(), nullptr);
  }
  // Kinds other than 0 and 1 make nothing.
  EXPECT_EQ(CreatePlaylist(2), nullptr);
  EXPECT_EQ(CreatePlaylistCursor(2, once.list.get()), nullptr);
  EXPECT_EQ(CreatePlaylistCursor(0xFFFFFFFF, once.list.get()), nullptr);
}

// The shuffled cursor draws from the published random service.
class ShuffledPlaylists : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, com::GetClassManager());
    com::PublishService(com::ClassManager::s_ClassRecord, "com::ClassManagerInterface");
    ASSERT_NE(nullptr, com::PublishService(mth::RandomSeedImplementation::s_ClassRecord, "mth::RandomSeedInterface"));
    ASSERT_NE(nullptr, mth::GetRandomSeed());
  }
  void TearDown() override {
    com::ReleaseService(mth::RandomSeedImplementation::s_ClassRecord);
    com::ReleaseService(com::ClassManager::s_ClassRecord);
  }
};

TEST_F(ShuffledPlaylists, FirstItemLeadsEveryPassAndEachItemComesOnce) {
  mth::GetRandomSeed()->Seed(99);
  IndexedPlaylist looping(Playlist::kShuffled, {1, 1, 1, 1, 1, 1}, true, 2);
  std::unique_ptr<PlaylistCursor> cursor(CreatePlaylistCursor(Playlist::kShuffled, looping.list.get()));
  const std::vector<int> seen = looping.Walk(*cursor, 6 * 8);
  std::vector<std::vector<int>> passes;
  for (u32 pass = 0; pass < 8; ++pass) {
    std::vector<int> order(seen.begin() + pass * 6, seen.begin() + pass * 6 + 6);
    EXPECT_EQ(order[0], 2) << "pass " << pass;
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "pass " << pass;
    passes.push_back(order);
  }
  // The passes are reshuffled, not one order repeated.
  EXPECT_NE(std::count(passes.begin(), passes.end(), passes[0]), 8);

  // Not looping: one pass, then null.
  IndexedPlaylist once(Playlist::kShuffled, {1, 1, 1}, false, 1);
  cursor.reset(CreatePlaylistCursor(Playlist::kShuffled, once.list.get()));
  const std::vector<int> single = once.Walk(*cursor, 4);
  EXPECT_EQ(single[0], 1);
  EXPECT_EQ(single[3], -1);
}

TEST_F(ShuffledPlaylists, AFixedSeedGivesAFixedOrder) {
  // Recorded: seed 7, five items, no first item; each position i takes the item at a position
  // drawn from [i, 5).
  IndexedPlaylist list(Playlist::kShuffled, {1, 1, 1, 1, 1}, false);
  std::unique_ptr<PlaylistCursor> cursor(CreatePlaylistCursor(Playlist::kShuffled, list.list.get()));
  mth::GetRandomSeed()->Seed(7);
  const std::vector<int> first = list.Walk(*cursor, 5);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 3, 2, 4}));
  mth::GetRandomSeed()->Seed(7);
  EXPECT_EQ(list.Walk(*cursor, 5), first);
  // A plain playlist walked by a shuffled cursor has no first item.
  IndexedPlaylist plain(Playlist::kPlain, {1, 1, 1, 1, 1}, false);
  cursor.reset(CreatePlaylistCursor(Playlist::kShuffled, plain.list.get()));
  mth::GetRandomSeed()->Seed(7);
  EXPECT_EQ(plain.Walk(*cursor, 5), first);
}

TEST_F(ShuffledPlaylists, AFirstIndexBeyondTheItemsCountsAsNone) {
  IndexedPlaylist beyond(Playlist::kShuffled, {1, 1, 1}, false, 3);
  IndexedPlaylist none(Playlist::kShuffled, {1, 1, 1}, false);
  std::unique_ptr<PlaylistCursor> a(CreatePlaylistCursor(Playlist::kShuffled, beyond.list.get()));
  std::unique_ptr<PlaylistCursor> b(CreatePlaylistCursor(Playlist::kShuffled, none.list.get()));
  mth::GetRandomSeed()->Seed(5);
  const std::vector<int> withBeyond = beyond.Walk(*a, 4);
  mth::GetRandomSeed()->Seed(5);
  EXPECT_EQ(withBeyond, none.Walk(*b, 4));
  EXPECT_EQ(withBeyond[3], -1);
}

// Playlist files loaded as the state kits load them: through the loading service, with the
// state-tree resource loader and the playlist factory; item clips through the clip loader.
class PlaylistFiles : public PlaylistServiceFixture {
 protected:
  // A clip file without a block: frame time and speed only.
  void AddClip(u32 key, bool big) {
    pack::OrderedBytes out;
    out.big = big;
    out.U32(0);  // flags
    out.F32(1.0f / 30.0f);
    out.U32(0);  // no block
    out.U32(0);
    out.F32(2.0f);
    files.files[key] = pack::WithDataFileHeader(ResourceTag("TRL_"), 34, out.data, big);
  }
  // The playlist stream behind the header and the kind word.
  void AddPlaylist(u32 key, u32 kind, const std::vector<std::pair<u32, u32>>& items, u32 loop, u32 first, bool big,
                   u32 declaredCount = 0xFFFFFFFF) {
    pack::OrderedBytes out;
    out.big = big;
    out.U32(kind);
    out.U32(declaredCount != 0xFFFFFFFF ? declaredCount : static_cast<u32>(items.size()));
    for (const auto& [clip, repeats] : items) {
      out.U32(clip);
      out.U32(repeats);
    }
    out.U32(loop);
    if (kind == Playlist::kShuffled) out.U32(first);
    files.files[key] = pack::WithDataFileHeader(ResourceTag("STB"), 0, out.data, big);
  }
  StateTreeRecord* Load(u32 key) {
    u32 ref = 0;
    service.Request(key, &ref, &LoadStateTreeResource, 0, 1);
    service.Flush();
    return static_cast<StateTreeRecord*>(Keel::FromRef32(ref));
  }
};

TEST_F(PlaylistFiles, LoadInBothByteOrdersAndRequestTheirClips) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    AddClip(0x00700001, big);
    AddClip(0x00700002, big);
    AddPlaylist(0x00600001, Playlist::kPlain, {{0x00700001, 3}, {0, 1}, {0x00700002, 0}}, 0, 0, big);
    AddPlaylist(0x00600002, Playlist::kShuffled, {{0x00700002, 2}}, 1, 0, big);
    StateTreeRecord* plain = Load(0x00600001);
    StateTreeRecord* shuffled = Load(0x00600002);
    ASSERT_TRUE(plain && shuffled);
    EXPECT_EQ(plain->type, Playlist::kPlain);
    Playlist* list = PlaylistOf(plain);
    ASSERT_EQ(list->ItemCount(), 3u);
    EXPECT_EQ(list->loop, 0u);
    EXPECT_EQ(list->Item(0)->repeatCount, 3u);
    ASSERT_NE(list->Item(0)->GetAnimation(), nullptr);
    EXPECT_EQ(list->Item(0)->GetAnimation()->speed, 2.0f);
    EXPECT_EQ(list->Item(1)->GetAnimation(), nullptr) << "the null key names no clip";
    EXPECT_EQ(list->Item(3), nullptr);
    EXPECT_EQ(shuffled->type, Playlist::kShuffled);
    auto* shuffledList = static_cast<ShuffledPlaylist*>(PlaylistOf(shuffled));
    EXPECT_EQ(shuffledList->loop, 1u);
    EXPECT_EQ(shuffledList->firstItem, 0u);
    EXPECT_EQ(service.UseCountOfKey(0x00700002), 2) << "two items share the clip";

    ReleaseLoadedRecord(plain);
    ReleaseLoadedRecord(shuffled);
    EXPECT_EQ(service.UseCountOfKey(0x00700001), 0) << "the items released their clips";
    EXPECT_EQ(service.UseCountOfKey(0x00700002), 0);
  }
}

TEST_F(PlaylistFiles, DamagedStreamsAreRefused) {
  AddClip(0x00700001, false);
  AddPlaylist(0x00600001, Playlist::kPlain, {{0x00700001, 1}}, 1, 0, false, 0x10000000);  // count beyond the data
  AddPlaylist(0x00600002, Playlist::kShuffled, {{0x00700001, 1}}, 1, 0, false);
  files.files[0x00600002].resize(files.files[0x00600002].size() - 2);  // the first index cut short
  AddPlaylist(0x00600003, 2, {}, 1, 0, false);                          // a kind nothing makes
  AddPlaylist(0x00600004, Playlist::kPlain, {}, 1, 0, false);
  files.files[0x00600004].resize(20);  // cut inside its data-file header
  AddPlaylist(0x00600005, Playlist::kPlain, {}, 1, 0, false);
  files.files[0x00600005].resize(34);  // cut inside its kind
  const u32 refused = RefusedFileCount();
  for (const u32 key : {0x00600001u, 0x00600002u, 0x00600003u, 0x00600004u, 0x00600005u}) {
    EXPECT_EQ(Load(key), nullptr) << key;
    EXPECT_EQ(LastRefusedFileKey(), key) << "said with its key";
  }
  EXPECT_EQ(RefusedFileCount(), refused + 5);
  EXPECT_EQ(service.UseCountOfKey(0x00700001), 0) << "a refused playlist's clip requests are withdrawn";
}

}  // namespace
