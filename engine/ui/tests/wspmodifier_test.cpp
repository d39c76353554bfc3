// The UI engine type as the world load reaches it: ".wsp" files written by the pack tool's writer
// (or laid out by hand for the old layout) read by the type's data loader and applied to a fresh
// UI module data on the real player system; then the input forwarder's queued calls, the
// element wrappers and the platform's data sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/ui/languages.h"
#include "engine/ui/tests/uitestfixtures.h"
#include "engine/ui/wispelement.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplatform.h"
#include "engine/ui/wisptextlookup.h"
#include "engine/ui/wspmodifier.h"
#include "engine/world/enginetypetable.h"
#include "tools/pack/hostfilesource.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/wspsource.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/moviewriter.h"
#include "wisp/player/coreplayer.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/system.h"

namespace wsptest {

using uitest::CountingLoader;
using uitest::EmptyMovie;
using uitest::RecordingPlayer;

constexpr u32 kListKey = 0x00600000;
constexpr u32 kMovieKey = 0x00600001;
constexpr u32 kSecondMovieKey = 0x00600002;

// The old layout (versions 1 to 4): its entries of {key, active, background[, render side[,
// restart]]} and the list's flag word.
std::vector<u8> OldList(u32 version, const std::vector<std::vector<u32>>& entries, u32 listFlag = 0) {
  pack::OrderedBytes p;
  p.ModifierHeader(0x5, 56, 0);
  p.U32(static_cast<u32>(entries.size()));
  for (const std::vector<u32>& entry : entries)
    for (u32 word : entry) p.U32(word);
  if (version >= 2) p.U32(listFlag);
  p.U32(0);  // spare bytes after the list
  return pack::WithDataFileHeader(ResourceTag("WSP"), version, p.data);
}

pack::WspSource OneScreenList(u32 version, u32 playerFlags, u32 movieKey = kMovieKey) {
  pack::WspSource source;
  source.version = version;
  source.movies = {{movieKey, 0x75, 256}};
  pack::WspPlayerSource player;
  player.name = "menu";
  player.flags = playerFlags;
  player.movieKey = movieKey;
  source.players = {player};
  return source;
}


class WspType : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTypeTable::Build();
    saved = loa::GetInterface();
    loa::SetInterface(&loader);
    big::SetInterface(&files);
    service = Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr);
    ASSERT_TRUE(Wisp::System::IsInitialized());
    data = WispModuleData::Get();
    ASSERT_NE(data, nullptr);
    files.files[kMovieKey] = EmptyMovie();
    files.files[kSecondMovieKey] = EmptyMovie();
    SetFrameWaitTime(1.0f);  // every advance inline
  }
  void TearDown() override {
    for (WspModifier* m : loaded) delete m;
    WispModuleData::Destroy();
    delete service;
    SetFrameWaitTime(0.0f);
    ui::SetLanguage(0);
    big::SetInterface(nullptr);
    loa::SetInterface(saved);
    EngineTypeTable::Destroy();
  }
  WspModifier* Load(const std::vector<u8>& file, u32 key = kListKey) {
    files.files[key] = file;
    loa::RequestSlot slot = {key, 0, nullptr, nullptr};
    auto* modifier = static_cast<WspModifier*>(LoadWspModifier(&slot));
    if (modifier) loaded.push_back(modifier);
    return modifier;
  }
  WispPlayer* ScreenPlayerOf(u32 movieKey) {
    const s32 slot = data->FindMovieSlot(movieKey);
    for (u32 i = 0; i < data->PlayerCount(); ++i)
      if (WispPlayer* p = data->Player(i); p && p->MovieSlot() == slot && (p->Flags() & WispPlayer::kScreen)) return p;
    return nullptr;
  }
  FakeBigFiles files;
  CountingLoader loader;
  loa::Interface* saved = nullptr;
  com::Interface* service = nullptr;
  WispModuleData* data = nullptr;
  std::vector<WspModifier*> loaded;
};

TEST_F(WspType, SlotSettingsAndPlayerFlagsByVersion) {
  // The old layout: 0x70 and a bit per value that is not 0 (restart 1 when absent).
  const struct {
    u32 version;
    std::vector<u32> values;
    u32 settings;
  } old[] = {
      {2, {1, 1}, 0x77}, {2, {1, 0}, 0x75}, {2, {0, 1}, 0x73}, {4, {0, 0, 0, 0}, 0x70}, {3, {1, 0, 1}, 0x7D},
  };
  for (const auto& c : old) {
    SCOPED_TRACE(c.version);
    std::vector<u32> entry = {kMovieKey};
    entry.insert(entry.end(), c.values.begin(), c.values.end());
    WspModifier* list = Load(OldList(c.version, {entry}));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Kind(), WspModifier::kMovieList);
    EXPECT_EQ(list->RenderObject(), nullptr) << "a movie list draws nothing";
    ASSERT_EQ(list->MovieList().movies.size(), 1u);
    EXPECT_EQ(list->MovieList().movies[0].flags, c.settings);
    EXPECT_EQ(data->GetMovieSettings(data->FindMovieSlot(kMovieKey))->loaded, c.settings);
  }
  // The old layout's flag word gives every player flag 0x4.
  WspModifier* flagged = Load(OldList(2, {{kSecondMovieKey, 1, 0}}, 1));
  ASSERT_NE(flagged, nullptr);
  EXPECT_EQ(flagged->MovieList().players[0].flags, WispPlayer::kDefaultFlags | WispPlayer::kFromData);
  // The current layout: older file versions add the flags their players lacked.
  const struct {
    u32 version, added;
  } current[] = {{5, 0x130}, {6, 0x120}, {7, 0x100}, {8, 0}};
  for (const auto& c : current) {
    SCOPED_TRACE(c.version);
    WspModifier* list = Load(pack::WriteWspModifier(OneScreenList(c.version, 0x1)));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->MovieList().players[0].flags, 0x1u | c.added);
    EXPECT_EQ(list->MovieList().movies[0].flags, c.version < 7 ? 0x75u | 0x40u : 0x75u);
  }
}

TEST_F(WspType, TheFirstListStaysCurrentAndItsPlayerPlays) {
  WspModifier* first = Load(pack::WriteWspModifier(OneScreenList(8, 0x117)));
  WspModifier* second = Load(pack::WriteWspModifier(OneScreenList(8, 0x117, kSecondMovieKey)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(data->GetCurrentMovieList(), first);
  // Both lists' players exist and play; the second list is in no screen player's list.
  WispPlayer* a = ScreenPlayerOf(kMovieKey);
  WispPlayer* b = ScreenPlayerOf(kSecondMovieKey);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(a->IsLoaded());
  EXPECT_TRUE(b->IsLoaded());
  EXPECT_EQ(a->Flags(), 0x117u);
  EXPECT_EQ(data->GetModifierList(b)->Find(second), -1);
  EXPECT_GE(data->GetModifierList(a)->Find(first), 0);
  WispModuleData::AdvanceFrame(0.04f, false);
  EXPECT_EQ(a->AdvanceCount(), 1u);
  // The current list goes: no list is current, its players stay.
  loaded.erase(loaded.begin());
  delete first;
  EXPECT_EQ(data->GetCurrentMovieList(), nullptr);
  EXPECT_EQ(data->GetModifierList(a)->Find(first), -1);
}

TEST_F(WspType, EveryResolvedMovieListHandsItsOwnerToTheTextLookup) {
  WspModifier* first = Load(pack::WriteWspModifier(OneScreenList(8, 0x117)));
  WspModifier* second = Load(pack::WriteWspModifier(OneScreenList(8, 0x117, kSecondMovieKey)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Only the owner's identity is kept here; any block of the arena serves as one.
  void* ownerA = mem::AllocatorAlloc(64, 16);
  void* ownerB = mem::AllocatorAlloc(64, 16);
  first->owner = ownerA;
  second->owner = ownerB;
  WispTextLookup* lookup = data->TextLookup();
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->TextSource(), nullptr);
  first->PostLoadResolve();
  EXPECT_EQ(lookup->TextSource(), ownerA);
  EXPECT_TRUE(lookup->LocalizerTried());
  second->PostLoadResolve();
  EXPECT_EQ(lookup->TextSource(), ownerB) << "the last list resolved wins";
  first->owner = nullptr;
  first->PostLoadResolve();
  EXPECT_EQ(lookup->TextSource(), ownerB) << "a list without owner changes nothing";
  second->owner = nullptr;
  mem::AllocatorFree(ownerA);
  mem::AllocatorFree(ownerB);
}

TEST_F(WspType, ObjectMoviesBorrowTheirPoolsPlayersEveryAdvance) {
  pack::WspSource list = OneScreenList(8, 0x115);
  list.definitions = {{0x10, 1, 7}};
  ASSERT_NE(Load(pack::WriteWspModifier(list)), nullptr);
  pack::WspSource object;
  object.kind = 2;
  object.definitionId = 7;
  object.movieKey = kMovieKey;
  object.width = 4.0f;
  object.height = 0.0f;  // one size not above 0 keeps the default quad
  // Object movies need an owner for their render object; any block of the arena serves here.
  void* ownerA = mem::AllocatorAlloc(64, 16);
  void* ownerB = mem::AllocatorAlloc(64, 16);
  files.files[0x00600010] = pack::WriteWspModifier(object);
  files.files[0x00600011] = pack::WriteWspModifier(object);
  loa::RequestSlot slotA = {0x00600010, Keel::ToRef32(ownerA), nullptr, nullptr};
  loa::RequestSlot slotB = {0x00600011, Keel::ToRef32(ownerB), nullptr, nullptr};
  auto* first = static_cast<WspModifier*>(LoadWspModifier(&slotA));
  auto* second = static_cast<WspModifier*>(LoadWspModifier(&slotB));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  loaded.push_back(first);
  loaded.push_back(second);
  ASSERT_NE(first->RenderObject(), nullptr);
  EXPECT_EQ(first->RenderObject()->QuadWidth(), 2.0f);
  EXPECT_EQ(data->ObjectMovieCount(), 2u);
  for (int frame = 0; frame < 2; ++frame) {
    data->AdvanceAll();
    ASSERT_NE(first->BoundPlayer(), nullptr) << frame;
    EXPECT_EQ(second->BoundPlayer(), nullptr) << "the pool has one player";
    EXPECT_EQ(first->BoundPlayer()->GetRenderObject(), first->RenderObject());
    EXPECT_TRUE(first->BoundPlayer()->IsLoaded());
  }
  // The first goes: the second gets the player at the next advance.
  loaded.erase(loaded.end() - 2);
  delete first;
  data->AdvanceAll();
  EXPECT_NE(second->BoundPlayer(), nullptr);
  mem::AllocatorFree(ownerA);
  mem::AllocatorFree(ownerB);
}

TEST_F(WspType, AnObjectMovieDestroyedOnAnotherThreadLeavesThePlayersAtOnce) {
  pack::WspSource list = OneScreenList(8, 0x115);
  list.definitions = {{0x10, 1, 7}};
  ASSERT_NE(Load(pack::WriteWspModifier(list)), nullptr);
  pack::WspSource object;
  object.kind = 2;
  object.definitionId = 7;
  object.movieKey = kMovieKey;
  files.files[0x00600012] = pack::WriteWspModifier(object);
  void* owner = mem::AllocatorAlloc(64, 16);
  for (int round = 0; round < 3; ++round) {
    loa::RequestSlot slot = {0x00600012, Keel::ToRef32(owner), nullptr, nullptr};
    auto* movie = static_cast<WspModifier*>(LoadWspModifier(&slot));
    ASSERT_NE(movie, nullptr);
    data->AdvanceAll();
    WispPlayer* player = movie->BoundPlayer();
    ASSERT_NE(player, nullptr);
    // The loading thread destroys it while this thread keeps advancing the players: the
    // advance never meets it half destroyed, and it is gone from them when the delete returns.
    std::atomic<bool> done{false};
    std::thread loading([&] {
      delete movie;
      done = true;
    });
    while (!done) data->AdvanceAll();
    loading.join();
    EXPECT_EQ(data->ObjectMovieCount(), 0u) << round;
    EXPECT_EQ(player->GetRenderObject(), nullptr) << round;
    data->AdvanceAll();
  }
  WispModuleData::AdvanceFrame(0.04f, false);
  EXPECT_EQ(data->PendingCount(), 0u) << "its release ran at the advance";
  mem::AllocatorFree(owner);
}

TEST_F(WspType, ObjectMoviesAreReboundUnderTheLockTheRenderThreadDrawsUnder) {
  // Two object movies with movies of their own share a pool of one player, and take turns
  // at it: every advance rebinds the player and changes its movie, while a render thread
  // draws the object movies and advances the players of the UI pass, as the renderer's
  // frame does, under the renderer's lock. The two meet at a barrier every round.
  ASSERT_NE(RX3_CreateRenderer(), nullptr);
  pack::WspSource list = OneScreenList(8, 0x115);
  list.movies.push_back({kSecondMovieKey, 0x75, 256});
  list.definitions = {{0x10, 1, 7}};
  ASSERT_NE(Load(pack::WriteWspModifier(list)), nullptr);
  void* owners[2] = {mem::AllocatorAlloc(64, 16), mem::AllocatorAlloc(64, 16)};
  WspModifier* movies[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    pack::WspSource object;
    object.kind = 2;
    object.definitionId = 7;
    object.movieKey = i ? kSecondMovieKey : kMovieKey;
    files.files[0x00600030 + i] = pack::WriteWspModifier(object);
    loa::RequestSlot slot = {0x00600030 + i, Keel::ToRef32(owners[i]), nullptr, nullptr};
    movies[i] = static_cast<WspModifier*>(LoadWspModifier(&slot));
    ASSERT_NE(movies[i], nullptr);
    loaded.push_back(movies[i]);
  }
  RX3_Renderer* renderer = RX3_Renderer::Get();
  constexpr int kRounds = 200;
  std::barrier meet(2);
  std::thread render([&] {
    for (int round = 0; round < kRounds; ++round) {
      meet.arrive_and_wait();
      renderer->LockRenderer();
      for (WspModifier* movie : movies) movie->RenderObject()->Draw();
      data->AdvanceRenderSide(1000);
      renderer->UnlockRenderer();
    }
  });
  s32 previousSlot = -1;
  u32 changes = 0;
  for (int round = 0; round < kRounds; ++round) {
    meet.arrive_and_wait();
    data->AdvanceAll();
    // The other one first at the next advance (the owner thread changes the list under
    // the renderer's lock, as its posts do).
    renderer->LockRenderer();
    WspModifier* first = data->ObjectMovie(0);
    WispPlayer* bound = first->BoundPlayer();
    const s32 slot = bound && bound->IsLoaded() ? bound->MovieSlot() : -1;
    if (slot >= 0 && slot != previousSlot) ++changes;
    previousSlot = slot;
    data->DropModifier(first);
    data->AddObjectMovie(first);
    renderer->UnlockRenderer();
  }
  render.join();
  EXPECT_EQ(changes, static_cast<u32>(kRounds)) << "the player's movie changed at every advance";
  EXPECT_GT(movies[0]->RenderObject()->Draws(), 0u);
  for (WspModifier* movie : movies) {
    loaded.erase(std::find(loaded.begin(), loaded.end(), movie));
    delete movie;
  }
  for (void* owner : owners) mem::AllocatorFree(owner);
  RX3_DestroyRenderer();
}

TEST_F(WspType, BadFilesYieldNoModifier) {
  std::vector<u8> good = pack::WriteWspModifier(OneScreenList(8, 0x115));
  // Counts beyond the bytes: the movie count, then the player count.
  pack::OrderedBytes p;
  p.ModifierHeader(0x5, 56, 0);
  const u8 kind = 1;
  p.Raw(&kind, 1);
  for (u32 counts : {0x10000000u, 0u, 0u}) p.U32(counts);
  p.U32(0);
  EXPECT_EQ(Load(pack::WithDataFileHeader(ResourceTag("WSP"), 8, p.data), 0x00600020), nullptr);
  pack::WspSource many = OneScreenList(8, 0x115);
  many.players[0].name = std::string(100, 'n');  // a long name is cut, not refused
  EXPECT_NE(Load(pack::WriteWspModifier(many), 0x00600021), nullptr);
  // Every truncation of a good file is refused.
  for (size_t cut = DataFileHeader::kSize + 20; cut < good.size(); cut += 3) {
    std::vector<u8> shorter(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    const u32 payload = static_cast<u32>(cut - DataFileHeader::kSize);
    std::memcpy(shorter.data() + 4, &payload, 4);
    EXPECT_EQ(Load(shorter, 0x00600022), nullptr) << cut;
  }
  // An old-layout entry count beyond the bytes.
  EXPECT_EQ(Load(OldList(2, {{kMovieKey, 1, 1}}), 0x00600023) == nullptr, false);
  std::vector<u8> old = OldList(2, {{kMovieKey, 1, 1}});
  const u32 huge = 0x01000000;
  std::memcpy(old.data() + DataFileHeader::kSize + 18, &huge, 4);
  EXPECT_EQ(Load(old, 0x00600024), nullptr);
}

TEST_F(WspType, ListsFromAnotherThreadWaitForTheNextAdvance) {
  files.files[kListKey] = pack::WriteWspModifier(OneScreenList(8, 0x115));
  files.files[0x00600030] = pack::WriteWspModifier(OneScreenList(8, 0x115, kSecondMovieKey));
  WspModifier* kept = nullptr;
  std::thread loading([&] {
    loa::RequestSlot slot = {kListKey, 0, nullptr, nullptr};
    kept = static_cast<WspModifier*>(LoadWspModifier(&slot));
    // One that goes before the advance takes its list with it.
    loa::RequestSlot gone = {0x00600030, 0, nullptr, nullptr};
    delete static_cast<WspModifier*>(LoadWspModifier(&gone));
  });
  loading.join();
  ASSERT_NE(kept, nullptr);
  loaded.push_back(kept);
  EXPECT_EQ(data->GetCurrentMovieList(), nullptr);
  EXPECT_EQ(data->PlayerCount(), 0u);
  WispModuleData::AdvanceFrame(0.04f, false);
  EXPECT_EQ(data->GetCurrentMovieList(), kept);
  EXPECT_NE(ScreenPlayerOf(kMovieKey), nullptr);
  EXPECT_EQ(data->FindMovieSlot(kSecondMovieKey), -1);
  EXPECT_EQ(data->PendingCount(), 0u);
}

// ---- queued movie calls and pad input ----

CommandBuffer* g_Buffer = nullptr;
std::atomic<s32>* PushToBuffer(const CommandRecord* record) {
  if (!g_Buffer || !g_Buffer->Append(record)) return nullptr;
  return reinterpret_cast<std::atomic<s32>*>(1);
}

struct FakeInput {
  WispInputForwarder::Vector sticks[4][3] = {};
  u32 pressed = 0, released = 0;
  WispInputForwarder::Vector cursor = {0, 0, 0};
  u32 mouseQueries = 0;
  std::vector<u32> keysPressed, keysReleased;  // the engine's key codes of this frame
};
FakeInput g_Input;

WispInputForwarder::InputQueries FakeQueries() {
  WispInputForwarder::InputQueries q = WispInputForwarder::EngineQueries();
  q.joystickHere = [](u32 pad, u32) { return pad == 1; };
  q.buttonJustPressed = [](u32, u32 mask) { return (g_Input.pressed & mask) != 0; };
  q.buttonJustReleased = [](u32, u32 mask) { return (g_Input.released & mask) != 0; };
  q.stickGet = [](u32 pad, s32 stick, WispInputForwarder::Vector* out) { *out = g_Input.sticks[pad][stick]; };
  q.mouseMoveGet = [](WispInputForwarder::Vector* out) { *out = {1, 0, 0}; };
  q.cursorGet = [](WispInputForwarder::Vector* out) { *out = g_Input.cursor; };
  q.mouseJustPressed = [](u32) { return ++g_Input.mouseQueries, false; };
  q.mouseJustReleased = [](u32) { return false; };
  q.keyJustPressed = [](u32 key) {
    return std::find(g_Input.keysPressed.begin(), g_Input.keysPressed.end(), key) != g_Input.keysPressed.end();
  };
  q.keyJustReleased = [](u32 key) {
    return std::find(g_Input.keysReleased.begin(), g_Input.keysReleased.end(), key) != g_Input.keysReleased.end();
  };
  q.displaySize = [](u32* w, u32* h) { *w = 640, *h = 480; };
  return q;
}

class QueuedCalls : public WspType {
 protected:
  void SetUp() override {
    WspType::SetUp();
    g_Input = FakeInput();
    g_Buffer = &buffer;
    WispInputForwarder::SetPushCommand(&PushToBuffer);
    forwarder = WispInputForwarder::Get();
    forwarder->SetInputQueries(FakeQueries());
    player = new RecordingPlayer;
  }
  void TearDown() override {
    delete player;
    buffer.Reset(true);
    WispInputForwarder::SetPushCommand(nullptr);
    g_Buffer = nullptr;
    WspType::TearDown();
  }
  CommandBuffer buffer;
  WispInputForwarder* forwarder = nullptr;
  RecordingPlayer* player = nullptr;
};

TEST_F(QueuedCalls, SticksAndTriggersBecomeCallsWhenTheListsRun) {
  forwarder->ForwardPads(player);
  buffer.ExecuteAll();
  EXPECT_TRUE(player->calls.empty()) << "still sticks and no buttons call nothing";
  buffer.Reset(false);
  g_Input.sticks[1][2].y = 0.5f;  // the left trigger of pad 1
  g_Input.pressed = 1 | 512;
  g_Input.released = 1 | 16;  // pressed and released in one frame: pressed only
  forwarder->ForwardPads(player);
  EXPECT_TRUE(player->calls.empty()) << "nothing runs before the lists execute";
  buffer.ExecuteAll();
  const std::vector<std::u16string> expected = {
      u"WispPadButtonPressed|1|Button1", u"WispPadButtonPressed|1|Start", u"WispPadButtonReleased|1|ShoulderLeft1",
      u"WispPadButtonValueChanged|0|ShoulderLeft2|127", u"WispPadButtonPressed|0|ShoulderLeft2"};
  EXPECT_EQ(player->calls, expected);
  // The same trigger value again: no call.
  player->calls.clear();
  buffer.Reset(false);
  g_Input.pressed = g_Input.released = 0;
  forwarder->ForwardPadSticks(player, 1);
  buffer.ExecuteAll();
  EXPECT_TRUE(player->calls.empty());
}

TEST_F(QueuedCalls, CallsAreCutBoundedAndPurgedWithTheirPlayer) {
  const std::u16string longText(300, u'x');
  const char16_t* arguments[64];
  for (auto& a : arguments) a = longText.c_str();
  EXPECT_EQ(forwarder->QueueCall(player, longText.c_str(), 1, arguments), 1u);
  EXPECT_EQ(forwarder->QueueCall(player, u"f", 64, arguments), 0u) << "beyond 63 arguments";
  EXPECT_EQ(forwarder->QueueCall(player, u"f", 63, arguments), 1u);
  EXPECT_EQ(forwarder->QueueCallInt(player, "WSP_Event", -42), 1u);
  buffer.ExecuteAll();
  ASSERT_EQ(player->calls.size(), 3u);
  EXPECT_EQ(player->calls[0], std::u16string(254, u'x') + u"|" + std::u16string(254, u'x'));
  EXPECT_EQ(player->calls[2], u"WSP_Event|-42");
  // Calls of a player that goes are dropped with their buffers.
  buffer.Reset(false);
  player->calls.clear();
  forwarder->QueueCall(player, u"late", 0, nullptr);
  forwarder->PurgePlayer(player, &buffer);
  buffer.ExecuteAll();
  EXPECT_TRUE(player->calls.empty());
  EXPECT_EQ(forwarder->PendingCount(), 0);
}

TEST_F(QueuedCalls, ShiftRidesOnlyInItsPressedFrame) {
  ASSERT_NE(Load(pack::WriteWspModifier(OneScreenList(8, 0x117))), nullptr);
  WispPlayer* screen = ScreenPlayerOf(kMovieKey);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(screen->IsLoaded());
  const Wisp::KeyRecord& last = screen->Impl()->movie->Core()->instance->lastKey;
  // Frame 1: left Shift and A go down together: the frame's key events (A, then Shift's own,
  // code 16) carry Shift.
  g_Input.keysPressed = {160, 65};
  forwarder->ForwardKeys(screen);
  EXPECT_EQ(last.code, 16u);
  EXPECT_EQ(last.modifiers, 1u);
  // Frame 2: Shift still held (no longer just pressed), A goes up without it.
  g_Input.keysPressed.clear();
  g_Input.keysReleased = {65};
  forwarder->ForwardKeys(screen);
  EXPECT_EQ(last.code, 65u);
  EXPECT_EQ(last.modifiers, 0u);
  // Control (right, 163) and Alt (left, 164) pressed in one frame with B.
  g_Input.keysPressed = {163, 164, 66};
  g_Input.keysReleased.clear();
  forwarder->ForwardKeys(screen);
  EXPECT_EQ(last.modifiers, 2u | 4u);
  g_Input.keysPressed.clear();
}

TEST_F(QueuedCalls, TheMouseSkipsTheViewportsEdges) {
  player->SetFlags(WispPlayer::kScreen);
  Wisp::ResultCode r = Wisp::kResultFailed;
  player->SetViewportSize(r, 320, 240);
  for (const auto& [x, y, sent] : {std::tuple{0.0f, 100.0f, false}, {100.0f, 0.0f, false}, {100.0f, 100.0f, true},
                                   {640.0f, 100.0f, false}}) {
    g_Input.mouseQueries = 0;
    g_Input.cursor = {x, y, 0};
    EXPECT_EQ(forwarder->ForwardMouse(player), 1u);
    EXPECT_EQ(g_Input.mouseQueries, sent ? 1u : 0u) << x << " " << y;
  }
}

// ---- elements, loads and sources ----

TEST_F(WspType, ElementsByPathAndTheirRecords) {
  ASSERT_NE(Load(pack::WriteWspModifier(OneScreenList(8, 0x115))), nullptr);
  WispPlayer* player = ScreenPlayerOf(kMovieKey);
  ASSERT_NE(player, nullptr);
  const s32 a = player->CreateElement(u"_level0");
  EXPECT_EQ(player->CreateElement(u"_level0"), a);
  const s32 b = player->CreateElement(u"_level0.title");
  EXPECT_NE(a, b);
  EXPECT_EQ(player->RemoveElement(static_cast<u32>(a)), 1u);
  EXPECT_EQ(player->CreateElement(u"_level0.other"), a) << "the freed index is taken again";
  // Property 16 with frame 2, then frame 1: the first frame is frame 1.
  const s32 root = player->CreateElement(u"_level0");
  WispElement* element = player->Element(static_cast<u32>(root));
  ASSERT_NE(element, nullptr);
  Wisp::CorePlayer* core = player->Impl() && player->Impl()->movie ? player->Impl()->movie->Player() : nullptr;
  ASSERT_NE(core, nullptr);
  for (s32 frame : {2, 1}) {
    const s32 value[2] = {frame, 0};
    u8 record[64];
    ASSERT_GT(WispElement::WriteRecord(record, sizeof record, element, WispElement::kGotoFrame, value, 8), 0u);
    EXPECT_EQ(element->Execute(reinterpret_cast<CommandRecord*>(record)), 1u);
    EXPECT_EQ(core->Level0().CurrentFrame(), frame - 1);
  }
  // A kind that is not a set answers 0.
  u8 other[32];
  WispElement::WriteRecord(other, sizeof other, element, WispElement::kX, nullptr, 0);
  other[8] = 2;
  EXPECT_EQ(element->Execute(reinterpret_cast<CommandRecord*>(other)), 0u);
}

TEST_F(WspType, LoadNamesAndDataSources) {
  // The image source takes a JPEG name only with a registered stream between the carets.
  u8 bytes[4] = {1, 2, 3, 4};
  auto* stream = new MemoryStream(bytes, 4);  // the arena's, so that it has a 32-bit identity
  const u32 id = RegisterEmbeddedStream(stream);
  ASSERT_NE(id, 0u);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", id);
  auto name = [&](const char* before, const char* digits, const char* after) {
    std::string text = std::string(before) + digits + after;
    return std::u16string(text.begin(), text.end());
  };
  RecordingPlayer player;
  const struct {
    std::u16string name;
    u32 mode;
  } cases[] = {{name("menu^", hex, "^.JPG"), 0}, {name("menu^", hex + 1, "^.jpg"), 6},
               {name("menu^", hex, "^.png"), 6}, {name("menu^", "0000ABCD", "^.jpg"), 6}};
  for (const auto& c : cases) {
    u32 mode = 6;
    Wisp::ResultCode r = Wisp::kResultFailed;
    EXPECT_EQ(player.ResolveLoad(r, 6, c.name.c_str(), c.name.c_str(), mode), Wisp::kResultOk);
    EXPECT_EQ(mode, c.mode) << std::string(c.name.begin(), c.name.end());
  }
  UnregisterEmbeddedStream(stream);
  delete stream;
  // Data sources: hexadecimal names are keys, others go through the key map.
  files.files[0x1A2B] = {7, 8, 9};
  files.files[0x00600077] = {5};
  std::vector<u8> map(WispModuleData::kKeyMapHeaderBytes + 4 + 264, 0);
  map[WispModuleData::kKeyMapHeaderBytes] = 1;
  std::memcpy(map.data() + WispModuleData::kKeyMapHeaderBytes + 4, "intro.swf", 9);
  const u32 mapped = 0x00600077;
  std::memcpy(map.data() + WispModuleData::kKeyMapHeaderBytes + 4 + 260, &mapped, 4);
  ASSERT_TRUE(data->LoadKeyMapBytes(map.data(), static_cast<u32>(map.size())));
  WispPlatform platform;
  auto* byKey = static_cast<WispDataSource*>(platform.CreateDataSource());
  auto* byName = static_cast<WispDataSource*>(platform.CreateDataSource());
  EXPECT_EQ(byKey->Load("1A2B"), 0);
  EXPECT_EQ(byName->Load("intro.swf"), 0);
  // Names relative to the movie's folder, as the player resolves a movie's URLs.
  auto* relative = static_cast<WispDataSource*>(platform.CreateDataSource());
  EXPECT_EQ(relative->Load("./1A2B"), 0);
  EXPECT_EQ(relative->Load("././intro.swf"), 0);
  EXPECT_EQ(relative->Resource()->key, mapped);
  EXPECT_EQ(relative->Load("../1A2B"), -1) << "only the folder itself is the resources' folder";
  platform.ReleaseDataSource(relative);
  u8 out[8] = {};
  u32 size = 0;
  EXPECT_EQ(byKey->Read(out, 2, size), -1) << "the destination must hold it all";
  EXPECT_EQ(byKey->Read(out, sizeof out, size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(byName->Resource()->key, mapped);
  auto* missing = static_cast<WispDataSource*>(platform.CreateDataSource());
  EXPECT_EQ(missing->Load("unknown.swf"), -1);
  EXPECT_EQ(missing->GetSize(size), -1);
  for (auto* source : {byKey, byName, missing}) platform.ReleaseDataSource(source);
}

// Device fonts: the platform object opens the host font file the UI key map names for the
// family (or the key a name of hexadecimal digits gives), and its glyph table answers the
// device font's glyphs at any size; a family naming nothing, a file that does not parse and a
// scalable font (which names a device font again) open none.
TEST_F(WspType, TheHostFontOfADeviceFontsFamilyComesFromTheKeyMap) {
  std::vector<u8> font, scalable, map;
  std::string error;
  ASSERT_TRUE(pack::WriteHostFont("hostfont\nversion 9\nsize 12\npage glyphs.png\n"
                                  "glyph 68 0 0 0 0.5 0.5 2 3 7 10\nglyph 101 0 0.5 0 1 0.5 2 4 6 8\n",
                                  "serif.hfs", font, &error))
      << error;
  ASSERT_TRUE(pack::WriteHostFont("hostfont\nsize 0\nfamily Serif 0\n", "scaled.hfs", scalable, &error)) << error;
  ASSERT_TRUE(pack::WriteKeyMap("keymap\nname Serif 0x00600090\nname Scaled 0x00600091\nname Broken 0x00600092\n",
                                "names.hkm", map, &error))
      << error;
  files.files[0x00600090] = font;
  files.files[0x00600091] = scalable;
  files.files[0x00600092] = {9, 0};  // a version the reader does not know
  ASSERT_TRUE(data->LoadKeyMapBytes(map.data(), static_cast<u32>(map.size())));
  WispPlatform platform;
  for (const char16_t* family : {u"Sans", u"Scaled", u"Broken", u"", u"Ser\u00EFf"})
    EXPECT_EQ(platform.OpenFont(family, 0, 12), nullptr);
  auto* opened = static_cast<Wisp::HostFont*>(platform.OpenFont(u"Serif", 1, 30));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->GetUnitsPerEm(), 12);
  Wisp::GlyphDescription glyph;
  s32 result = 1;
  opened->GetGlyph(result, 'D', glyph);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(glyph.textureKey, 0x60009000u) << "the font's key and the page";
  EXPECT_FLOAT_EQ(glyph.floats[2], 0.5f);
  EXPECT_EQ(glyph.values[0], 0) << "the stored offset less the reader's 2";
  EXPECT_EQ(glyph.values[1], 1);
  EXPECT_EQ(glyph.values[2], 7);
  EXPECT_EQ(glyph.values[3], 10);
  opened->GetGlyph(result, 'x', glyph);
  EXPECT_LT(result, 0);
  s32 advance = 0;
  opened->GetAdvance(result, 'e', advance);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(advance, 6);
  platform.CloseFont(opened);
  // By key, and through a device font of the family: each glyph asked is cached.
  auto* byKey = platform.OpenFont(u"00600090", 0, 12);
  EXPECT_NE(byKey, nullptr);
  platform.CloseFont(byKey);
  Wisp::DeviceFont device(&platform);
  device.SetFamily(u"Serif");
  EXPECT_TRUE(device.AcquireGlyph('D', 12));
  EXPECT_NE(device.CachedGlyph('D', 12), nullptr);
  device.AcquireGlyph('v', 12);
  EXPECT_EQ(device.CachedGlyph('v', 12), nullptr);
  EXPECT_EQ(device.OpenSizes(), 1u);
}

}  // namespace wsptest

namespace wsptest {

TEST_F(WspType, TheMovieLoaderReadsBareMoviesAndHeaderedOnes) {
  const std::vector<u8> movie = EmptyMovie();
  files.files[0x00600040] = pack::WithDataFileHeader(ResourceTag("WSPM"), 0, movie);
  std::vector<u8> tooLong = files.files[0x00600040];
  const u32 huge = 0x7FFFFFFF;
  std::memcpy(tooLong.data() + 4, &huge, 4);  // a payload size beyond the file
  files.files[0x00600041] = tooLong;
  const struct {
    u32 key;
    bool loads;
  } cases[] = {{kMovieKey, true}, {0x00600040, true}, {0x00600041, false}, {0x00600042, false}};
  for (const auto& c : cases) {
    WispMovieRecord* record = LoadWispMovie(c.key, data->AcquireMovieSlot(c.key));
    EXPECT_EQ(record != nullptr, c.loads) << std::hex << c.key;
    if (!record) continue;
    EXPECT_EQ(record->count, movie.size());
    EXPECT_EQ(std::memcmp(record->bytes, movie.data(), movie.size()), 0);
    EXPECT_EQ(record->settings, data->GetMovieSettings(data->FindMovieSlot(c.key)));
    WispMovieRecord::Release(record);
  }
}

}  // namespace wsptest
