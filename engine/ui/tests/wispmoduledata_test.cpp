/*
 * Checks the UI's module data: movie slots, players, pools, key map, locales, resets, resizes, and
 * the frame advance that runs as a job or on the calling thread. UiModule starts the player system
 * through its class factory, puts a counting loader in place of the loading interface and takes
 * both down again, failing a test that leaves a movie record in use. ShowMovie is the usual way
 * in: it fills a slot, makes a player and attaches the movie. UiAdvance adds a running job
 * scheduler around that. Language, frame wait time and frame counter are process-wide; the fixture
 * puts back the first two, while the counter only moves on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/project/projectrecord.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/ui/languages.h"
#include "engine/ui/tests/uitestfixtures.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/world/itemslotregistry.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/moviewriter.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/system.h"

namespace {

using uitest::CountingLoader;
using uitest::EmptyMovie;

// The player system started as the UI service starts it, and a fresh module data.
class UiModule : public ::testing::Test {
 protected:
  // The loader is installed before the service and the module data are made, so uses of movie
  // records are counted from the start.
  void SetUp() override {
    saved = loa::GetInterface();
    loa::SetInterface(&loader);
    service = Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr);
    ASSERT_TRUE(Wisp::System::IsInitialized());
    data = WispModuleData::Get();
    ASSERT_NE(data, nullptr);
    // A known starting value: the wait time decides which of a frame's two Advance calls does the
    // work.
    SetFrameWaitTime(0.0f);
  }
  // The order matters. Destroy lets go of the movies while the service and the loader are still
  // there, the loader is then checked to be empty, and only after that does the earlier interface
  // return.
  void TearDown() override {
    WispModuleData::Destroy();
    EXPECT_EQ(WispModuleData::GetIfCreated(), nullptr);
    delete service;
    SetFrameWaitTime(0.0f);
    ui::SetLanguage(0);
    EXPECT_TRUE(loader.uses.empty()) << "every movie record released";
    loa::SetInterface(saved);
  }
  // A screen player (default flags) showing the empty movie from slot key, tracked.
  WispPlayer* ShowMovie(u32 key, u32 settings = WispMovieSettings::kFresh | WispMovieSettings::kActive) {
    const s32 slot = data->AcquireMovieSlot(key);
    const std::vector<u8> bytes = EmptyMovie();
    WispMovieRecord* record = WispMovieRecord::Create(bytes.data(), static_cast<u32>(bytes.size()));
    // Entered by hand with one use, so the releases made during the test and in Destroy must bring
    // it back to none for the check in TearDown.
    loader.uses[record] = 1;  // the slot's use, as the loader holds an arrived movie
    data->SetSlotMovie(slot, record);
    // current is what the player works with and loaded is what a reset returns to; they start
    // equal. Both are written before the attach, so the player gets them with the movie.
    data->GetMovieSettings(slot)->current = data->GetMovieSettings(slot)->loaded = settings;
    WispPlayer* player = data->CreatePlayer(nullptr);
    player->SetMovieSlot(slot);
    player->AttachMovieAndStart(record);
    return player;
  }
  CountingLoader loader;
  loa::Interface* saved = nullptr;
  com::Interface* service = nullptr;
  WispModuleData* data = nullptr;
};

// Get adds no user of its own: after two calls of it, the two OnModifierCreated calls need exactly
// two releases, which answer 1 and then 0, and the second destroys the data.
TEST_F(UiModule, SingletonLivesWhileItHasUsers) {
  EXPECT_EQ(WispModuleData::Get(), data);
  WispModuleData::OnModifierCreated();
  WispModuleData::OnModifierCreated();
  EXPECT_EQ(WispModuleData::Release(), 1);
  EXPECT_EQ(WispModuleData::GetIfCreated(), data);
  EXPECT_EQ(WispModuleData::Release(), 0);
  EXPECT_EQ(WispModuleData::GetIfCreated(), nullptr);
  EXPECT_EQ(WispModuleData::Release(), 0) << "nothing left to release";
  // The fixture's pointer is renewed, because the object it pointed to is gone.
  data = WispModuleData::Get();
  EXPECT_NE(data, nullptr);
}

TEST_F(UiModule, MovieSlotsByKey) {
  // The same key twice: one slot; new keys: the lowest free; the 17th grows 16 to 32.
  EXPECT_EQ(data->AcquireMovieSlot(0x100), 0);
  EXPECT_EQ(data->AcquireMovieSlot(0x100), 0);
  EXPECT_EQ(data->MovieSlotCount(), 16u);
  // Keys 0x101 to 0x10F take slots 1 to 15, which fills the table without growing it.
  for (u32 k = 1; k < 16; ++k) EXPECT_EQ(data->AcquireMovieSlot(0x100 + k), static_cast<s32>(k));
  EXPECT_EQ(data->MovieSlotCount(), 16u);
  EXPECT_EQ(data->AcquireMovieSlot(0x200), 16);
  EXPECT_EQ(data->MovieSlotCount(), 32u);
  EXPECT_EQ(data->FindMovieSlot(0x105), 5);
  // The null key neither finds a slot nor takes one.
  EXPECT_EQ(data->FindMovieSlot(WispModuleData::kNullKey), -1);
  EXPECT_EQ(data->AcquireMovieSlot(WispModuleData::kNullKey), -1);
  // Released slots are taken again lowest first.
  data->ReleaseMovieSlot(7);
  data->ReleaseMovieSlot(3);
  EXPECT_EQ(data->FindMovieSlot(0x103), -1);
  // The slots were released as 7, 3 and come back as 3, 7, so the index decides and not the order
  // of release. The third key finds 0 to 16 taken and gets 17.
  EXPECT_EQ(data->AcquireMovieSlot(0x300), 3);
  EXPECT_EQ(data->AcquireMovieSlot(0x301), 7);
  EXPECT_EQ(data->AcquireMovieSlot(0x302), 17);
}

// The table stops growing at kMaxMovieSlots, 64. The key after that gets -1 and leaves no trace,
// and the same key succeeds once a slot has been released.
TEST_F(UiModule, SixtyFifthMovieKeyIsRefused) {
  for (u32 k = 0; k < WispModuleData::kMaxMovieSlots; ++k) ASSERT_EQ(data->AcquireMovieSlot(0x1000 + k), static_cast<s32>(k));
  EXPECT_EQ(data->AcquireMovieSlot(0x2000), -1);
  EXPECT_EQ(data->MovieSlotCount(), 64u);
  EXPECT_EQ(data->FindMovieSlot(0x2000), -1);
  // 0x1010 is 0x1000 + 16, hence slot 16; a full table refuses new keys only.
  EXPECT_EQ(data->AcquireMovieSlot(0x1010), 16) << "known keys still answer";
  data->ReleaseMovieSlot(40);
  EXPECT_EQ(data->AcquireMovieSlot(0x2000), 40);
}

TEST_F(UiModule, PlayersTakeTheLowestIndexUpTo32) {
  ProjectRecord* projects = ProjectRecord::Create();
  ASSERT_NE(projects, nullptr);
  SetProjectRecord(projects);
  // Two rounds, because the project changes one size: the first buffer of player 9 is 0x40000 in
  // project 1 and 0x20000, like the others, in project 0.
  for (s32 project : {1, 0}) {
    projects->Set(project);
    std::vector<WispPlayer*> made;
    for (u32 i = 0; i < WispModuleData::kMaxPlayers; ++i) {
      WispPlayer* p = data->CreatePlayer(nullptr);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Index(), i);
      EXPECT_EQ(p->Flags(), WispPlayer::kDefaultFlags);
      EXPECT_NE(data->GetModifierList(p), nullptr);
      const u32 size0 = (i == 9 && project == 1) ? 0x40000u : 0x20000u;
      EXPECT_EQ(p->BufferSize(0), size0) << i << " project " << project;
      EXPECT_EQ(p->BufferSize(1), 0x10000u);
      made.push_back(p);
    }
    EXPECT_EQ(data->CreatePlayer(nullptr), nullptr) << "a 33rd player";
    // Makes a gap in a full table; the next player must get index 4 and a modifier list of its own
    // again.
    data->DestroyPlayer(4);
    EXPECT_EQ(data->Player(4), nullptr);
    WispPlayer* again = data->CreatePlayer(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Index(), 4u);
    EXPECT_NE(data->GetModifierList(again), nullptr);
    // Empties the table, so that the next round counts from index 0 again.
    for (u32 i = 0; i < WispModuleData::kMaxPlayers; ++i) data->DestroyPlayer(i);
  }
  // The global pointer is cleared before the record it points to is destroyed.
  SetProjectRecord(nullptr);
  ProjectRecord::Destroy(projects);
}

TEST_F(UiModule, ObjectPlayersAdvanceOnceByTheTimeGatheredWhileUndrawn) {
  // Flags, number of players and id.
  const WispPlayerDefinition object = {WispPlayer::kActive | WispPlayer::kFromData, 1, 7};
  WispPlayer* player = data->CreatePlayer(&object);
  ASSERT_NE(player, nullptr);
  player->SetLastDrawnFrame(100);
  // Frames 101 to 103 lie after the last drawn frame, 100, so the time is only gathered: 3 x 16666
  // = 49998.
  for (u32 frame : {101u, 102u, 103u}) player->AdvanceBy(16666, frame);
  EXPECT_EQ(player->AdvanceCount(), 0u);
  EXPECT_EQ(player->AccumulatedTime(), 49998u);
  // Now the last drawn frame is the one being advanced, so the 49998 are played in one step and
  // the gathered time returns to 0. The call after it finds nothing gathered and steps its own
  // 16666.
  player->SetLastDrawnFrame(104);
  player->AdvanceBy(16666, 104);
  EXPECT_EQ(player->AdvanceCount(), 1u);
  EXPECT_EQ(player->LastStep(), 49998u) << "the drawn frame's own time is not added";
  EXPECT_EQ(player->AccumulatedTime(), 0u);
  player->AdvanceBy(16666, 104);
  EXPECT_EQ(player->LastStep(), 16666u);
  player->AdvanceBy(0, 104);
  EXPECT_EQ(player->AdvanceCount(), 2u) << "a step of 0 makes no call";
  // A screen player advances by each frame's time whatever was drawn.
  WispPlayer* screen = data->CreatePlayer(nullptr);
  // No drawn frame is ever set for this player, and still each of the three calls makes a step.
  for (u32 frame : {1u, 2u, 3u}) screen->AdvanceBy(16666, frame);
  EXPECT_EQ(screen->AdvanceCount(), 3u);
  EXPECT_EQ(screen->LastStep(), 16666u);
  screen->AdvanceBy(0, 4);
  EXPECT_EQ(screen->AdvanceCount(), 3u);
}

TEST_F(UiModule, AttachHandsTheMovieSettingsToThePlayer) {
  // 0x20: the extra word and the two buffer sizes, host buffers on; 0x40 the movie option.
  constexpr u32 kPlain = WispMovieSettings::kPlayStopOnReset | WispMovieSettings::kActive | WispMovieSettings::kInput;
  constexpr u32 kAll = kPlain | WispMovieSettings::kExtraWord | WispMovieSettings::kMovieOption;
  const s32 slot = data->AcquireMovieSlot(0x610);
  // ShowMovie below acquires the same key and so gets this same slot; the word written here is the
  // one the player must receive.
  data->GetMovieSettings(slot)->extra = 0x1234;
  WispPlayer* player = ShowMovie(0x610, kAll);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetExtraParameter(), 0x1234u);
  EXPECT_EQ(player->GetMovieOption(), 1u);
  EXPECT_EQ(player->GetBufferSize(0), WispPlayer::kBufferSize0);
  EXPECT_EQ(player->GetBufferSize(1), WispPlayer::kBufferSize1);
  EXPECT_TRUE(player->GetHostBuffers());
  // Without them (a fresh slot has both): no host buffers, option 0, no extra word handed.
  WispPlayer* plain = ShowMovie(0x611, kPlain);
  EXPECT_EQ(plain->GetExtraParameter(), 0u);
  // Both settings are missing from kPlain, so the values must come from the settings of this slot
  // and not from those of the first movie.
  EXPECT_EQ(plain->GetMovieOption(), 0u);
  EXPECT_FALSE(plain->GetHostBuffers());
}

TEST_F(UiModule, APlayerWithATextureAsksForItsOwnTarget) {
  WispPlayer* player = data->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetRenderTarget(), nullptr) << "no texture: the host draws to the screen";
  EXPECT_EQ(player->flags & Wisp::PlayerHandle::kOwnTarget, 0u);
  // The texture is handed over to the player, so the test does not delete it. kOwnTarget follows
  // the texture: set with one, cleared with null.
  player->SetTexture(new RX3_Texture);
  EXPECT_NE(player->flags & Wisp::PlayerHandle::kOwnTarget, 0u);
  // Without the renderer's render-target pool no target can be made yet.
  EXPECT_EQ(player->GetColorTarget(), nullptr);
  player->SetTexture(nullptr);  // released through the texture table
  EXPECT_EQ(player->flags & Wisp::PlayerHandle::kOwnTarget, 0u);
  EXPECT_EQ(player->Texture(), nullptr);
}

TEST_F(UiModule, AttachStartResetAndResize) {
  WispPlayer* player = ShowMovie(0x600);
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->IsLoaded());
  WispMovieRecord* movie = player->Movie();
  EXPECT_EQ(player->AttachMovie(movie), 0u) << "the same movie";
  EXPECT_TRUE(player->IsLoaded()) << "neither unloaded nor restarted";
  EXPECT_TRUE(data->HasMovieBackground(player->Index()) == false);
  // The query reads the current settings, so setting the bit is enough to change the answer. Index
  // 20 has no player and answers false.
  data->GetMovieSettings(player->MovieSlot())->current |= WispMovieSettings::kBackground;
  EXPECT_TRUE(data->HasMovieBackground(player->Index()));
  EXPECT_FALSE(data->HasMovieBackground(20));

  // A reset: flags and settings back to their defaults, elements gone; flag 0x80 keeps all.
  WispPlayer* kept = data->CreatePlayer(nullptr);
  kept->SetFlags(WispPlayer::kDefaultFlags | WispPlayer::kKeepOnReset);
  kept->CreateElement(u"_level0");
  player->CreateElement(u"_level0");
  // Together with the background bit set above, this gives the reset both flags and settings to
  // put back.
  player->SetFlags(WispPlayer::kScreen);
  data->ResetPlayersOnNewFrame();
  EXPECT_EQ(player->Flags(), WispPlayer::kDefaultFlags);
  EXPECT_EQ(player->ElementCount(), 0u);
  EXPECT_EQ(player->Settings()->current, player->Settings()->loaded);
  EXPECT_EQ(kept->Flags(), WispPlayer::kDefaultFlags | WispPlayer::kKeepOnReset);
  EXPECT_EQ(kept->ElementCount(), 1u);
  EXPECT_EQ(kept->FindElement(u"_level0"), 0);
  EXPECT_EQ(kept->FindElement(u"_level1"), -1);
  // Once per renderer frame.
  player->SetFlags(WispPlayer::kScreen);
  // The counter has not moved since the last reset, so this call changes nothing; the one after
  // the increment resets again.
  data->ResetPlayersOnNewFrame();
  EXPECT_EQ(player->Flags(), WispPlayer::kScreen);
  ++RX3_FrameCounter;
  data->ResetPlayersOnNewFrame();
  EXPECT_EQ(player->Flags(), WispPlayer::kDefaultFlags);

  // After a resize every loaded movie loads again at the new size; a failed one stays failed.
  WispPlayer* failed = data->CreatePlayer(nullptr);
  // These bytes are no movie, so the attach fails and the player remembers the failure.
  const u8 junk[16] = {'X', 'Y', 'Z'};
  WispMovieRecord* bad = WispMovieRecord::Create(junk, sizeof(junk));
  failed->AttachMovieAndStart(bad);
  ASSERT_TRUE(failed->LoadFailed());
  // Both players go through the resize, one loaded and one failed, and only the loaded one takes
  // part in the reload at 640 x 360.
  WispModuleData::OnDisplayResized(data, 640, 360);
  EXPECT_TRUE(player->IsLoaded());
  u16 w = 0, h = 0;
  player->GetViewportSize(w, h);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 360u);
  EXPECT_TRUE(failed->LoadFailed());
  EXPECT_FALSE(failed->IsLoaded());
  EXPECT_EQ(failed->LoadMovieGuarded(bad->bytes, bad->count, 0), -1) << "not tried again";
  // Clears the remembered failure although no movie is loaded.
  failed->UnloadIfLoaded();
  EXPECT_FALSE(failed->LoadFailed());
}

TEST_F(UiModule, AResetStopsMoviesWithSettingsBitOneAndLeavesTheOthersPlaying) {
  WispPlayer* stopping = ShowMovie(0x620, WispMovieSettings::kPlayStopOnReset | WispMovieSettings::kActive);
  WispPlayer* playing = ShowMovie(0x621, WispMovieSettings::kActive);
  ASSERT_TRUE(stopping->IsLoaded());
  ASSERT_TRUE(playing->IsLoaded());
  Wisp::CorePlayer* stopped = stopping->Impl()->movie->Player();
  Wisp::CorePlayer* other = playing->Impl()->movie->Player();
  // Starts a new renderer frame, as a reset runs once per frame.
  ++RX3_FrameCounter;
  data->ResetPlayersOnNewFrame();
  EXPECT_TRUE(stopped->Paused()) << "played, then stopped";
  EXPECT_FALSE(other->Paused());
  const u32 frames = stopped->FramesAdvanced();
  // Four steps of 80000 microseconds are 320 ms, eight frame times at the movie's 25 fps, so a
  // movie that still played would show it in its frame count.
  for (int i = 0; i < 4; ++i) stopping->AdvanceBy(80000, 0);
  EXPECT_EQ(stopped->FramesAdvanced(), frames) << "it stays on the frame it stopped on";
  EXPECT_TRUE(stopping->IsLoaded());
}

TEST_F(UiModule, ALocaleChangeOnAThreadWithoutARequestRingReloadsWithOneMadeForIt) {
  WispPlayer* player = ShowMovie(0x622);
  ASSERT_TRUE(player->IsLoaded());
  // Starts as true, so the check below passes only if the thread has really written false.
  bool ringAfter = true;
  std::thread other([&] {
    player->SetLocale("Russian");
    ringAfter = loa::HasThreadRing();
  });
  // The main thread reads ringAfter and the player after the join, when the other thread no longer
  // touches them.
  other.join();
  EXPECT_FALSE(ringAfter) << "the ring made for the reload is freed";
  EXPECT_STREQ(player->GetLocaleName(), "Russian");
  EXPECT_TRUE(player->IsLoaded());
  // A thread that has a ring keeps it.
  const bool had = loa::HasThreadRing();
  // A ring is made only when this thread has none, and only that one is freed at the end, so the
  // thread is left as it was found.
  if (!had) {
    ASSERT_TRUE(loa::CreateThreadRing());
  }
  player->SetLocale("English");
  EXPECT_TRUE(loa::HasThreadRing());
  EXPECT_TRUE(player->IsLoaded());
  if (!had) loa::FreeThreadRing();
}

TEST_F(UiModule, AResizeResetsTheWaitingItemsAndAsksForTheMissingTextures) {
  // The item is a local, so the registry must have let go of it before the test returns; the slot
  // of -1 checks that.
  struct Waiting : RegistryItem {
    void Reset() override { ++resets; }
    u32 resets = 0;
  } waiting;
  ASSERT_TRUE(ItemSlotRegistry::Create());
  ASSERT_GE(ItemSlotRegistry::Register(&waiting), 0);
  RX3_Texture texture;  // registered without a device texture
  ASSERT_GE(RX3_TextureTable::Register(&texture), 0);
  // Registering the texture marked the table dirty; the resize has to clear the mark by walking
  // the table.
  ASSERT_TRUE(RX3_TextureTable::IsDirty());
  WispModuleData::OnDisplayResized(data, 800, 600);
  EXPECT_EQ(waiting.resets, 1u);
  EXPECT_EQ(waiting.slot, -1) << "forgotten by the registry";
  EXPECT_TRUE(texture.IsRequested()) << "asked for from index 0";
  EXPECT_FALSE(RX3_TextureTable::IsDirty()) << "a whole walk";
  // The table holds the address of a local, so the texture is taken out before it goes out of
  // scope.
  RX3_TextureTable::Unregister(&texture);
  ItemSlotRegistry::Destroy();
}

TEST_F(UiModule, LocaleFollowsRegionAndTextLanguage) {
  // In region 2 the name is Japanese for both languages tried. In region 1 the text language
  // decides: 7 gives Japanese, 26 Russian and the rest of the cases English.
  const struct {
    u32 language;
    s32 region;
    s32 state;
    const char* name;
  } cases[] = {{7, 1, WispPlayer::kLocaleJapanese, "Japanese"}, {26, 1, WispPlayer::kLocaleRussian, "Russian"},
               {2, 1, WispPlayer::kLocaleEnglish, "English"},   {11, 1, WispPlayer::kLocaleEnglish, "English"},
               {0, 1, WispPlayer::kLocaleEnglish, "English"},   {26, 2, WispPlayer::kLocaleJapanese, "Japanese"},
               {0, 2, WispPlayer::kLocaleJapanese, "Japanese"}};
  // Static, so that a lambda without captures can read it.
  static s32 region = 1;
  WispPlayer::SetRegionQuery([] { return region; });
  for (const auto& c : cases) {
    ui::SetLanguage(c.language);
    region = c.region;
    // A player chooses its locale when it is made, so each case sets language and region first and
    // then makes a new one.
    WispPlayer* player = data->CreatePlayer(nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->LocaleState(), c.state) << c.language << " region " << c.region;
    EXPECT_STREQ(player->GetLocaleName(), c.name) << c.language << " region " << c.region;
    data->DestroyPlayer(player->Index());
  }
  // Removes the query, which would otherwise stay set for later tests.
  WispPlayer::SetRegionQuery(nullptr);
  // A loaded movie is unloaded around the change and loaded again.
  ui::SetLanguage(0);
  WispPlayer* player = ShowMovie(0x601);
  ASSERT_TRUE(player->IsLoaded());
  ui::SetLanguage(26);
  player->ChooseLocale();
  EXPECT_STREQ(player->GetLocaleName(), "Russian");
  EXPECT_TRUE(player->IsLoaded());
}

TEST_F(UiModule, CurrentMovieListStaysUntilCleared) {
  WispPlayer* a = data->CreatePlayer(nullptr);
  WispPlayer* b = data->CreatePlayer(nullptr);
  const WispPlayerDefinition object = {WispPlayer::kActive, 1, 3};
  WispPlayer* o = data->CreatePlayer(&object);
  // The two pointers serve only as values to store and compare and must not be read through.
  auto* first = reinterpret_cast<WspModifier*>(0x1000);
  auto* second = reinterpret_cast<WspModifier*>(0x2000);
  data->SetCurrentMovieList(first);
  // Setting the same list again must add no second entry, and another list is refused while one is
  // set: first stays until null clears it.
  data->SetCurrentMovieList(first);
  data->SetCurrentMovieList(second);
  EXPECT_EQ(data->GetCurrentMovieList(), first);
  for (WispPlayer* p : {a, b}) {
    ASSERT_EQ(data->GetModifierList(p)->Count(), 1u);
    EXPECT_EQ((*data->GetModifierList(p))[0], first);
  }
  EXPECT_EQ(data->GetModifierList(o)->Count(), 0u) << "only screen players";
  // Null also empties the modifier lists of the screen players, after which second is accepted.
  data->SetCurrentMovieList(nullptr);
  EXPECT_EQ(data->GetCurrentMovieList(), nullptr);
  for (WispPlayer* p : {a, b}) EXPECT_EQ(data->GetModifierList(p)->Count(), 0u);
  data->SetCurrentMovieList(second);
  EXPECT_EQ(data->GetCurrentMovieList(), second);
}

TEST_F(UiModule, PoolsAreMadeOncePerDefinition) {
  data->AddDefinition({WispPlayer::kActive, 3, 5});
  data->AddDefinition({WispPlayer::kActive, 2, 6});
  data->BindMovieLists();
  // The second call must make nothing new, or the player count would go beyond 3 + 2 = 5.
  data->BindMovieLists();
  ASSERT_NE(data->GetPool(5), nullptr);
  EXPECT_EQ(data->GetPool(5)->Count(), 3u);
  EXPECT_EQ(data->GetPool(6)->Count(), 2u);
  EXPECT_EQ(data->PlayerCount(), 5u);
  auto* pooled = static_cast<WispPlayer*>((*data->GetPool(6))[1]);
  EXPECT_EQ(pooled->DefinitionId(), 6u);
  // Gives the player a render object and a list entry, so that the advance has bindings to drop;
  // the pointers are only stored.
  pooled->SetRenderObject(reinterpret_cast<RX3_Object*>(0x40));
  data->GetModifierList(pooled)->Append(reinterpret_cast<void*>(0x80));
  data->AdvanceAll();
  EXPECT_EQ(pooled->GetRenderObject(), nullptr) << "bindings are rebuilt at every advance";
  EXPECT_EQ(data->GetModifierList(pooled)->Count(), 0u);
  // Takes the players along with the pools: indices 0 to 4 are empty afterwards.
  data->DestroyPools();
  EXPECT_EQ(data->GetPool(5), nullptr);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(data->Player(i), nullptr);
}

TEST_F(UiModule, AdvanceAllSkipsInactivePlayersAndMovies) {
  WispPlayer* shown = ShowMovie(0x700);
  // Without kActive in its settings the movie is neither advanced nor drawn, though its player is
  // active.
  WispPlayer* untracked = ShowMovie(0x701, WispMovieSettings::kFresh);
  WispPlayer* renderSide =
      ShowMovie(0x702, WispMovieSettings::kFresh | WispMovieSettings::kActive | WispMovieSettings::kRenderSide);
  WispPlayer* inactive = ShowMovie(0x703);
  // The opposite case: the movie is active but its player is not, which is enough to skip it.
  inactive->SetFlags(WispPlayer::kDefaultFlags & ~WispPlayer::kActive);
  // With a wait time of 0 the call with false does nothing, as the work belongs to the call with
  // true. At 0.018 the same call advances, so the two together give one advance.
  data->Advance(20000, false);
  SetFrameWaitTime(0.018f);
  data->Advance(20000, false);
  EXPECT_EQ(shown->AdvanceCount(), 1u);
  EXPECT_GE(shown->LastAdvance(), Wisp::kResultOk);
  EXPECT_EQ(untracked->AdvanceCount(), 0u);
  EXPECT_EQ(renderSide->AdvanceCount(), 0u);
  EXPECT_EQ(inactive->AdvanceCount(), 0u);
  // Reaches the kRenderSide movie that Advance passed over, and leaves the ordinary one at its
  // count of 1.
  data->AdvanceRenderSide(5000);
  EXPECT_EQ(renderSide->AdvanceCount(), 1u);
  EXPECT_EQ(renderSide->LastStep(), 5000u);
  EXPECT_EQ(shown->AdvanceCount(), 1u);
  data->RenderScreenPlayers();
  EXPECT_GE(shown->LastRender(), Wisp::kResultOk);
  EXPECT_EQ(untracked->LastRender(), -1) << "not drawn";
  // Blocking takes kInput out of the current settings, and unblocking sets it again.
  data->BlockInputAll(true);
  EXPECT_EQ(shown->Settings()->current & WispMovieSettings::kInput, 0u);
  data->BlockInputAll(false);
  EXPECT_NE(shown->Settings()->current & WispMovieSettings::kInput, 0u);
}

// Uses no movies, so it does without the fixture and makes and destroys the service and the module
// data itself.
TEST(UiKeyMap, CountsAreCheckedAndNamesEnded) {
  Wisp::Wisp_Implementation* service =
      static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
  WispModuleData* data = WispModuleData::Get();
  ASSERT_NE(data, nullptr);
  // Big-endian files carry 1 in the header's short 0 and store their words swapped.
  auto file = [](u32 count, u32 entries, bool bigEndian = false) {
    // The header is followed by a 4-byte count and entries of 264 bytes, 260 for the name and 4
    // for the key. count is what the file claims and entries what it holds, so the two can be made
    // to differ.
    std::vector<u8> bytes(WispModuleData::kKeyMapHeaderBytes + 4 + entries * 264, 0);
    auto put = [&](u8* at, u32 v) {
      if (bigEndian) v = __builtin_bswap32(v);
      std::memcpy(at, &v, 4);
    };
    bytes[28] = bigEndian ? 1 : 0;
    put(&bytes[WispModuleData::kKeyMapHeaderBytes], count);
    for (u32 i = 0; i < entries; ++i) {
      u8* at = &bytes[WispModuleData::kKeyMapHeaderBytes + 4 + i * 264];
      std::memset(at, 'a' + i, 260);  // no terminator of its own
      // The first name ends after three letters and reads aaa. The second has no zero in its 260
      // bytes, so the loader has to end it, which leaves 259 letters.
      at[3] = i == 0 ? 0 : at[3];
      put(at + 260, 0x500 + i);
    }
    return bytes;
  };
  for (bool bigEndian : {false, true}) {
    std::vector<u8> good = file(2, 2, bigEndian);
    ASSERT_TRUE(data->LoadKeyMapBytes(good.data(), static_cast<u32>(good.size()))) << bigEndian;
    EXPECT_EQ(data->KeyMapCount(), 2u) << bigEndian;
    EXPECT_EQ(data->FindKeyByName("aaa"), 0x500u) << bigEndian;
    EXPECT_EQ(data->FindKeyByName(std::string(259, 'b').c_str()), 0x501u) << "ended within its 260 bytes";
    EXPECT_EQ(data->FindKeyByName("aa"), WispModuleData::kNullKey) << "exact names only";
    // Claims three entries but holds two. The load must fail and also drop the map that the good
    // file had filled.
    std::vector<u8> lying = file(3, 2, bigEndian);
    EXPECT_FALSE(data->LoadKeyMapBytes(lying.data(), static_cast<u32>(lying.size()))) << bigEndian;
    EXPECT_EQ(data->KeyMapCount(), 0u);
    EXPECT_EQ(data->FindKeyByName("aaa"), WispModuleData::kNullKey);
  }
  // 0x80000000 x 264 is a multiple of 2 to the 32nd, so a size worked out in 32 bits would come to
  // 0 and seem to fit.
  std::vector<u8> huge = file(0x80000000u, 1);
  EXPECT_FALSE(data->LoadKeyMapBytes(huge.data(), static_cast<u32>(huge.size())));
  WispModuleData::Destroy();
  delete service;
}

// The frame's two calls: the job when the last render wait was short, inline otherwise.
class UiAdvance : public UiModule {
 protected:
  // The scheduler is started before the module data, so a job can be queued as soon as a test
  // begins.
  void SetUp() override {
    JobScheduler::SetQuitting(false);
    JobScheduler::SetWorkerCount(2);
    ASSERT_TRUE(JobScheduler::Initialize());
    UiModule::SetUp();
  }
  // The module data goes first, while the workers can still finish a job it may have to wait for.
  void TearDown() override {
    UiModule::TearDown();
    JobScheduler::Shutdown();
  }
};

TEST_F(UiAdvance, ExactlyOneOfTheTwoCallsAdvances) {
  WispPlayer* player = ShowMovie(0x800);
  // The limit lies between the two wait times. At 0.017 the first call queues a job and the second
  // does nothing; at 0.018 the first does nothing and the second advances inline. If the first
  // call is skipped after a short wait, the frame has no advance at all.
  const struct {
    f32 wait;
    bool paused;  // the first call is skipped
    u32 advances;
    bool queued;
  } cases[] = {{0.017f, false, 1, true}, {0.018f, false, 1, false}, {0.018f, true, 1, false},
               {0.017f, true, 0, false}, {0.5f, false, 1, false}};
  for (const auto& c : cases) {
    SetFrameWaitTime(c.wait);
    const u32 before = player->AdvanceCount();
    if (!c.paused) WispModuleData::AdvanceFrame(0.0166667f, true);
    EXPECT_EQ(data->PendingJob() != nullptr, c.queued) << c.wait;
    // The job must be finished before AdvanceCount is read, or the count could still change.
    data->WaitForAdvanceJob();
    WispModuleData::AdvanceFrame(0.0166667f, false);
    EXPECT_EQ(player->AdvanceCount() - before, c.advances) << c.wait << (c.paused ? " paused" : "");
    // 0.0166667 x 1,000,000 is about 16666.7, which is cut to 16666.
    EXPECT_EQ(data->FrameTime(), 16666u) << "seconds x 1,000,000 in single precision, truncated";
  }
}

TEST_F(UiAdvance, NoDescriptorLeavesAnEmptyEntryAndNoAdvance) {
  WispPlayer* player = ShowMovie(0x801);
  // Takes descriptors until none is left, so that Advance cannot get one. They are held here and
  // given back at the end.
  std::vector<JobDesc*> taken;
  while (JobDesc* d = JobScheduler::AllocJobDesc()) taken.push_back(d);
  JobList* list = JobScheduler::GetMainList();
  const u32 write = list->GetWriteEntry();
  SetFrameWaitTime(0.0f);
  data->Advance(16666, true);
  EXPECT_EQ(data->PendingJob(), nullptr);
  EXPECT_EQ(list->GetWriteEntry(), write + 1) << "one empty entry";
  // Does not make up for the lost job: with a wait time of 0 this call leaves the work to the
  // first one.
  data->Advance(16666, false);
  JobScheduler::WaitThreadJobs();
  EXPECT_EQ(player->AdvanceCount(), 0u);
  for (JobDesc* d : taken) JobScheduler::ReleaseJobDesc(d);
}

TEST_F(UiAdvance, AListWithoutRoomAdvancesThePlayersHere) {
  // A frame whose pose jobs left five entries or fewer: the advance runs on the calling
  // thread, and the frame's waits return.
  WispPlayer* player = ShowMovie(0x804);
  JobList* list = JobScheduler::GetMainList();
  while (list->HasRoomForJob()) ASSERT_TRUE(list->PushNothing());
  const u32 write = list->GetWriteEntry();
  SetFrameWaitTime(0.0f);
  // 0.02 s gives the step of 20000 checked below. The wait time asks for a job, and only the full
  // list makes this call do the work itself.
  WispModuleData::AdvanceFrame(0.02f, true);
  EXPECT_EQ(data->PendingJob(), nullptr);
  EXPECT_EQ(list->GetWriteEntry(), write) << "nothing queued";
  EXPECT_EQ(player->AdvanceCount(), 1u);
  EXPECT_EQ(player->LastStep(), 20000u);
  WispModuleData::AdvanceFrame(0.02f, false);
  EXPECT_EQ(player->AdvanceCount(), 1u) << "once per frame";
  // Hands over the filled list and waits for it, which makes room for the next frame.
  JobScheduler::FlushThreadJobs();
  JobScheduler::WaitThreadJobs();
  // The next frame's list has room again: the job again.
  WispModuleData::AdvanceFrame(0.02f, true);
  EXPECT_NE(data->PendingJob(), nullptr);
  data->WaitForAdvanceJob();
  EXPECT_EQ(player->AdvanceCount(), 2u);
}

TEST_F(UiAdvance, PlayersAndSlotsWaitForTheAdvanceJob) {
  ShowMovie(0x802);
  // Acquired before the job is queued, so that the release below is the only slot call made while
  // a job is pending.
  const s32 unused = data->AcquireMovieSlot(0x803);
  SetFrameWaitTime(0.0f);
  data->Advance(16666, true);
  ASSERT_NE(data->PendingJob(), nullptr);
  WispPlayer* more = data->CreatePlayer(nullptr);
  EXPECT_NE(more, nullptr);
  EXPECT_EQ(data->PendingJob(), nullptr) << "the job was done and its descriptor given back first";
  // Creating the player used up the first job, so another is queued to check the slot release in
  // the same way.
  data->Advance(16666, true);
  data->ReleaseMovieSlot(unused);
  EXPECT_EQ(data->PendingJob(), nullptr);
}

}  // namespace
