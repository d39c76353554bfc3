// The UI module service: the player system's start and stop, the listener places (a free-place
// list in registration order, refusals), the movie-call dispatch (at most 20 copied arguments,
// listeners leaving during a call), and its operations on the module data's players, movies
// and elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "engine/ui/wispelement.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplatform.h"
#include "wisp/api/elementhandle.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/system.h"
#include "wisp/runtime/fixedpool.h"

namespace {

// The player system is process-wide state, so the test first makes sure that no service is up: a
// leftover one would make every later answer meaningless. The factory alone must start the system,
// and deleting the service must stop it again.
TEST(WispService, StartsThePlayerSystemWithTheEngineHooksAndStopsIt) {
  ASSERT_FALSE(Wisp::System::IsInitialized());
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
  EXPECT_EQ(6u, wisp->GetInterfaceVersion());
  EXPECT_STREQ("Wisp::Wisp_Implementation", wisp->GetClassRecord()->className);
  EXPECT_EQ(2, WispLogVerbosity);
  const auto& start = wisp->StartResults();
  EXPECT_EQ(start.pageHooks, Wisp::kResultOk);
  // These hooks are refused one by one, and the start goes on regardless: the initialize answer
  // below is still OK. A refusal here is therefore an expected answer and not a failed start.
  for (Wisp::ResultCode answer : start.hooks) EXPECT_EQ(answer, Wisp::kResultHookNotSupported);
  EXPECT_EQ(start.memoryHooks, Wisp::kResultOk);
  EXPECT_EQ(start.platformObject, Wisp::kResultOk);
  EXPECT_EQ(Wisp::System::GetPlatformObject(), &WispPlatform::Shared());
  EXPECT_EQ(start.initialize, Wisp::kResultOk);
  EXPECT_TRUE(Wisp::System::IsInitialized());
  EXPECT_EQ(Wisp::g_HostHooks.chunkSize, 0x10000u);
  // A pool set over the engine's chunks: its blocks are recognised by address and go back.
  Wisp::HeapOwner owner;
  {
    // The inner scope destroys the pool set while the service, and with it the hooks its chunks
    // come from, still exists. Deleting the service first would take the hooks away under the
    // pools.
    Wisp::HandlePoolSet pools(&owner);
    owner.pools = &pools;
    void* small = Wisp::Heap::Allocate(40, 8, &owner, 0, 0);
    void* large = Wisp::Heap::Allocate(400, 8, &owner, 0, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    // The 40-byte block is asked for with 48 and comes back as itself, which marks it as a pool's.
    // The 400-byte block gives null even for a size of 1: it was too large for the pools. Both are
    // then freed through the same call, so the heap has to tell them apart by itself.
    EXPECT_EQ(Wisp::Heap::CheckPoolBlock(small, 48), small);
    EXPECT_EQ(Wisp::Heap::CheckPoolBlock(large, 1), nullptr);
    Wisp::Heap::Free(small);
    Wisp::Heap::Free(large);
  }
  delete wisp;
  EXPECT_FALSE(Wisp::System::IsInitialized());
  EXPECT_NE(Wisp::System::GetPlatformObject(), &WispPlatform::Shared()) << "the default object again";
}

// A listener that keeps every call; optionally removes another listener during its call.
struct Recorder : WispMovieCallListener {
  void OnMovieCall(u32 player, u32 count, const char16_t* const* arguments) override {
    Call call{player, count, {}};
    // Reads all kMaxArguments places whatever the count is, so a dispatch must pass a full array
    // with null in the unused places. The texts are copied, so a record does not depend on how
    // long the caller's strings live, and "(null)" keeps a missing argument apart from an empty
    // one.
    for (u32 i = 0; i < kMaxArguments; ++i) call.arguments.push_back(arguments[i] ? arguments[i] : u"(null)");
    calls.push_back(call);
    // Runs after the call is recorded, so a listener that removes itself still counts the call it
    // left in. With either pointer null, the default, nothing is removed.
    if (service && leaving) service->RemoveListener(leaving);
  }
  struct Call {
    u32 player;
    u32 count;
    std::vector<std::u16string> arguments;
  };
  // Each entry's argument vector has kMaxArguments elements; how many were really passed is told
  // by its count field alone.
  std::vector<Call> calls;
  Wisp::Wisp_Implementation* service = nullptr;
  WispMovieCallListener* leaving = nullptr;
};

// Gives each test a service of its own, so that listener places start out free and no player is
// left from an earlier test.
class WispServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
    ASSERT_NE(wisp, nullptr);
  }
  void TearDown() override {
    // The module data goes first, while the player system its players and movies live in is still
    // running; deleting the service stops that system.
    WispModuleData::Destroy();
    delete wisp;
  }
  Wisp::Wisp_Implementation* wisp = nullptr;
};

TEST_F(WispServiceTest, ListenerPlacesComeFromTheFrontOfTheFreeList) {
  ASSERT_EQ(wisp->FreePlaces().Count(), 8u);
  EXPECT_EQ(wisp->FreePlaces().Capacity(), 8u);
  // One more than there are places, so that the ninth can be refused.
  Recorder listeners[9];
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(wisp->AddListener(&listeners[i]), 0u);
    EXPECT_EQ(listeners[i].place, static_cast<s32>(i));
  }
  EXPECT_EQ(wisp->AddListener(&listeners[8]), 3u) << "no free place";
  // A place of -1 is the mark of an unregistered listener, and a refused registration must leave
  // it so.
  EXPECT_EQ(listeners[8].place, -1);
  // Asked while no place is free, and the answer is 2 and not 3: the check for a duplicate comes
  // before the search for a place.
  EXPECT_EQ(wisp->AddListener(&listeners[3]), 2u) << "already registered";
  EXPECT_EQ(wisp->RemoveListener(&listeners[8]), 1u) << "not registered";
  // Places return to the end of the list. After 5 and then 2 are given back, the next two
  // registrations get 5 and then 2; if the last place returned were taken first, they would get 2
  // and then 5.
  EXPECT_EQ(wisp->RemoveListener(&listeners[5]), 0u);
  EXPECT_EQ(wisp->RemoveListener(&listeners[2]), 0u);
  EXPECT_EQ(listeners[5].place, -1);
  EXPECT_EQ(wisp->AddListener(&listeners[8]), 0u);
  EXPECT_EQ(listeners[8].place, 5);
  EXPECT_EQ(wisp->AddListener(&listeners[5]), 0u);
  EXPECT_EQ(listeners[5].place, 2);
  // Listener 2 is not registered at this point, so its removal is refused and must not add a ninth
  // place. The other eight have to leave because they are locals and the service outlives them.
  for (Recorder& r : listeners) wisp->RemoveListener(&r);
  EXPECT_EQ(wisp->FreePlaces().Count(), 8u);
}

TEST_F(WispServiceTest, MovieCallsReachEveryListenerWithAtMostTwentyCopies) {
  Recorder first, second;
  wisp->AddListener(&first);
  wisp->AddListener(&second);
  std::vector<std::u16string> texts;
  std::vector<const char16_t*> arguments;
  // Gives "aA" for 0, "aT" for 19 and "aY" for 24. As each text is different, an argument copied
  // to the wrong place would show.
  for (u32 i = 0; i < 25; ++i) texts.push_back(u"a" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
  // A loop of its own, since the pointers are good only once the vector has stopped growing: a
  // reallocation can move short strings together with their characters.
  for (const std::u16string& t : texts) arguments.push_back(t.c_str());
  EXPECT_EQ(wisp->DispatchMovieCall(4, 25, arguments.data()), 0u);
  for (Recorder* r : {&first, &second}) {
    ASSERT_EQ(r->calls.size(), 1u);
    EXPECT_EQ(r->calls[0].player, 4u);
    // Listeners are told the cut count, 20 and not 25, so they never look for the five arguments
    // that were dropped.
    EXPECT_EQ(r->calls[0].count, 20u);
    EXPECT_EQ(r->calls[0].arguments[0], u"aA");
    EXPECT_EQ(r->calls[0].arguments[19], u"aT");
  }
  // Fewer arguments: the slots past the count are null.
  const char16_t* two[2] = {u"clicked", u"12"};
  wisp->DispatchMovieCall(0, 2, two);
  EXPECT_EQ(first.calls[1].count, 2u);
  EXPECT_EQ(first.calls[1].arguments[2], u"(null)");
  // A listener that removes a later one during its call: the walk goes on without it.
  first.service = wisp;
  // The first listener has the earlier place and is called before the second. It removes the
  // second within the third dispatch, which leaves three calls on one and two on the other.
  first.leaving = &second;
  wisp->DispatchMovieCall(0, 2, two);
  EXPECT_EQ(first.calls.size(), 3u);
  EXPECT_EQ(second.calls.size(), 2u) << "removed before its turn";
  EXPECT_EQ(second.place, -1);
  first.leaving = &first;  // and one that removes itself
  wisp->DispatchMovieCall(0, 2, two);
  EXPECT_EQ(first.place, -1);
  // Nobody is registered any more: the first listener took its fourth call, removed itself within
  // it, and must not get a fifth.
  wisp->DispatchMovieCall(0, 2, two);
  EXPECT_EQ(first.calls.size(), 4u);
}

TEST_F(WispServiceTest, PlayerMovieAndElementOperations) {
  WispModuleData* data = WispModuleData::Get();
  ASSERT_NE(data, nullptr);
  const std::vector<u8> bytes = Wisp::Testing::MenuMovie();
  const s32 slot = data->AcquireMovieSlot(0x700);
  WispMovieRecord* record = WispMovieRecord::Create(bytes.data(), static_cast<u32>(bytes.size()));
  data->SetSlotMovie(slot, record);
  WispPlayer* player = data->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  // The service names players by index, so the test changes things through this number and checks
  // the results on the player object itself.
  const u32 p = player->Index();
  // A missing player: nothing done, 0 (or -1 for an element index).
  EXPECT_EQ(wisp->IsPlayerActive(31), 0u);
  // An element index of 0 is a valid one, hence -1 for failure, where the other operations answer
  // 0.
  EXPECT_EQ(wisp->CreateElement(31, u"_level0.menu"), -1);
  EXPECT_EQ(wisp->SetElementAlpha(p, 7, 1.0f), 0u) << "no such element";
  // Slot 18: an empty movie slot attaches nothing; the filled one attaches its movie.
  const s32 empty = data->AcquireMovieSlot(0x701);
  EXPECT_EQ(wisp->AttachMovieSlot(p, empty), 0u);
  EXPECT_EQ(player->Movie(), nullptr);
  EXPECT_EQ(wisp->FindMovieSlot(0x700), slot);
  EXPECT_EQ(wisp->AttachMovieSlot(p, slot), 1u);
  EXPECT_EQ(player->Movie(), record);
  player->StartMovie();
  EXPECT_EQ(wisp->IsMovieLoaded(p), 1u);
  // Flags of the player and bits of its movie's settings.
  wisp->SetPlayerActive(p, false);
  EXPECT_EQ(wisp->IsPlayerActive(p), 0u);
  wisp->SetPlayerActive(p, true);
  EXPECT_EQ(wisp->IsPlayerActive(p), 1u);
  wisp->SetKeptOnReset(p, true);
  EXPECT_NE(player->Flags() & WispPlayer::kKeepOnReset, 0u);
  wisp->SetDrawnByPass(p, false);
  EXPECT_EQ(wisp->IsDrawnByPass(p), 0u);
  wisp->SetMovieActive(p, true);
  EXPECT_EQ(wisp->IsMovieActive(p), 1u);
  wisp->SetMovieBackground(p, true);
  EXPECT_EQ(wisp->HasMovieBackground(p), 1u);
  // Read again through the module data, to show that the service changes the shared setting and
  // not a copy of its own.
  EXPECT_TRUE(data->HasMovieBackground(p));
  wisp->SetMovieBackground(p, false);
  EXPECT_EQ(wisp->HasMovieBackground(p), 0u);
  // The viewport lookup further down answers for index 3 alone, so the world position works only
  // if this value is used.
  wisp->SetViewportIndex(p, 3);
  EXPECT_EQ(player->ViewportIndex(), 3u);
  // Elements: a rotation in radians reaches the clip in degrees.
  const s32 menu = wisp->CreateElement(p, u"_level0.menu");
  ASSERT_GE(menu, 0);
  EXPECT_EQ(wisp->IsElementValid(p, static_cast<u32>(menu)), 1u);
  EXPECT_EQ(wisp->SetElementRotation(p, static_cast<u32>(menu), 1.5708f), 1u);
  // Goes down to the clip inside the movie, so the check does not rely on the service reading back
  // its own value. 1.5708 * 180 / pi is about 90.0002.
  Wisp::MovieClip* clip = player->Element(static_cast<u32>(menu))->Handle().Wrapper()->Object()->OwnClip();
  double degrees = 0;
  constexpr s32 kRotation = 10;
  Wisp::Core::GetClipProperty(player->Impl()->movie->Core(), clip, kRotation, degrees);
  EXPECT_NEAR(degrees, 90.0002, 0.0002);
  EXPECT_EQ(wisp->SetElementPosition(p, static_cast<u32>(menu), 12.0f, 34.0f), 1u);
  f32 x = 0, y = 0;
  EXPECT_EQ(wisp->GetElementPosition(p, static_cast<u32>(menu), &x, &y), 1u);
  EXPECT_FLOAT_EQ(x, 12.0f);
  EXPECT_FLOAT_EQ(y, 34.0f);
  // A world point straight ahead of the player's viewport's camera lands on its centre.
  static RX3_Viewport viewport;
  viewport.SetScreen(0, 0, 640, 480);
  viewport.SetFromScreenFractions(0.0f, 0.0f, 1.0f, 1.0f);
  WispElement::SetViewportLookup([](u32 index) -> const RX3_Viewport* { return index == 3 ? &viewport : nullptr; });
  // The point lies 10 units along the second axis, which is straight ahead here. The centre of a
  // 640 by 480 viewport is (320, 240), and that replaces the position set before.
  const f32 ahead[3] = {0.0f, 10.0f, 0.0f};
  EXPECT_EQ(wisp->SetElementWorldPosition(p, static_cast<u32>(menu), ahead), 1u);
  EXPECT_EQ(wisp->GetElementPosition(p, static_cast<u32>(menu), &x, &y), 1u);
  EXPECT_NEAR(x, 320.0f, 0.5f);
  EXPECT_NEAR(y, 240.0f, 0.5f);
  EXPECT_EQ(wisp->SetElementWorldPosition(p, 9, ahead), 0u) << "no such element";
  // The lookup is set on the class and not on an element, so it would stay in force for later
  // tests if it were not taken back.
  WispElement::SetViewportLookup(nullptr);
  EXPECT_EQ(wisp->SetElementVisible(p, static_cast<u32>(menu), false), 1u);
  EXPECT_EQ(wisp->GetElementVisible(p, static_cast<u32>(menu)), 0u);
  // A movie function call the player refuses answers 0.
  EXPECT_EQ(wisp->CallMovieFunctionNow(p, nullptr, 0, nullptr), 0u) << "a null name is refused";
  EXPECT_EQ(wisp->CallMovieFunction(31, u"twice", 0, nullptr), 0u) << "no player";
  EXPECT_EQ(wisp->RemoveElement(p, static_cast<u32>(menu)), 1u);
  // The index names nothing after the first removal, so a second one is refused.
  EXPECT_EQ(wisp->RemoveElement(p, static_cast<u32>(menu)), 0u);
}

}  // namespace
