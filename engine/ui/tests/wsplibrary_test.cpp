// The UI script library through its stack adapters, as the script VM calls them: movie calls
// queued with their id and typed arguments and run at the next command-list execution, the
// object movie's bound player in place of the player argument (nothing without one), the
// element setters through the UI module service, and the registry's records.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/math/vector.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/ui/tests/uitestfixtures.h"
#include "engine/script/lib/control/scrcontrol.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptrun.h"
#include "engine/ui/wispelement.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispscripthost.h"
#include "engine/ui/wsplibrary.h"
#include "engine/ui/wspmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "tools/pack/scriptsource.h"
#include "tools/pack/wspsource.h"
#include "wisp/api/elementhandle.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/core/movieclip.h"

namespace {

// The key the object movie's own file is served under. The movie it shows has a different key,
// given inside that file.
constexpr u32 kObjectMovieKey = 0x00610010;

// The push hook is a plain function without a context argument, so it finds the current test's
// lists through this pointer. The fixture sets it before installing the hook and clears it after
// taking the hook away.
CommandBuffer* g_Lists = nullptr;
std::atomic<s32>* PushToLists(const CommandRecord* record) {
  if (!g_Lists || !g_Lists->Append(record)) return nullptr;
  // Only tells the caller that the record was accepted, where null means refused. There is no
  // counter at this address, so nothing may read through it.
  return reinterpret_cast<std::atomic<s32>*>(1);
}

class UiWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTypeTable::Build();
    // The type table has to be built first. The library fixture later gets this type's prototype
    // from it to register the script functions.
    EngineTypeTable::SetPrototypeFactory(WspModifier::kType, &WspModifier::CreatePrototype);
    saved = loa::GetInterface();
    loa::SetInterface(&loader);
    big::SetInterface(&files);
    service = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
    ASSERT_NE(service, nullptr);
    // The library reaches the service through the class record, so creating it is not enough. The
    // last test takes this registration away again to get the path without a service.
    Wisp::Wisp_Implementation::s_ClassRecord.Register(service, "Wisp::Wisp_Interface");
    data = WispModuleData::Get();
    ASSERT_NE(data, nullptr);
    g_Lists = &lists;
    // Sends the forwarder's commands into the fixture's own lists, where they wait until a test
    // runs them.
    WispInputForwarder::SetPushCommand(&PushToLists);
    recorder = new uitest::RecordingPlayer(0);  // player 0, the module data's from now on
    data->RegisterPlayer(recorder);
    // The scripts below name this player as 0, so it must have landed on exactly that index.
    ASSERT_EQ(data->Player(0), recorder);
  }
  void TearDown() override {
    // The object movie goes while the module data still exists, since the data may know it as an
    // object movie or through a player's list. In tests that load none the pointer is null and the
    // delete does nothing.
    delete objectMovie;
    // Queued commands are dropped before the module data, and player 0 with it, goes away.
    lists.Reset(true);
    WispModuleData::Destroy();
    WispInputForwarder::SetPushCommand(nullptr);
    g_Lists = nullptr;
    Wisp::Wisp_Implementation::s_ClassRecord.Unregister();
    delete service;
    big::SetInterface(nullptr);
    loa::SetInterface(saved);
    EngineTypeTable::Destroy();
    // Freed last, so that no stack word or queued command still refers to a text that is gone.
    for (void* text : texts) mem::AllocatorFree(text);
  }
  // A kind-2 modifier (an object movie) as its data loader makes it; no player bound yet.
  WspModifier* LoadObjectMovie() {
    // Writes the file with the pack tool and reads it back through the real loader, so the
    // modifier is built as in a world load. Call it once per test: the fixture keeps a single
    // pointer and deletes just that one.
    pack::WspSource source;
    source.kind = 2;
    source.definitionId = 7;
    source.movieKey = 0x00610001;
    files.files[kObjectMovieKey] = pack::WriteWspModifier(source);
    loa::RequestSlot slot = {kObjectMovieKey, 0, nullptr, nullptr};
    objectMovie = static_cast<WspModifier*>(LoadWspModifier(&slot));
    return objectMovie;
  }
  // A script's text value: the 32-bit reference of a copy in the engine arena.
  template <class C>
  u32 Text(const std::basic_string<C>& text) {
    // The size includes the terminator and counts in units of the character type: u"_level0" takes
    // (7 + 1) * 2 = 16 bytes.
    void* copy = mem::AllocatorAlloc(static_cast<u32>((text.size() + 1) * sizeof(C)), 4);
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(C));
    texts.push_back(copy);
    // A script word has 32 bits and cannot hold a host pointer, which is why the copy must come
    // from the engine's arena, whose addresses have a 32-bit form.
    return Keel::ToRef32(copy);
  }
  FakeBigFiles files;
  uitest::CountingLoader loader;
  loa::Interface* saved = nullptr;
  Wisp::Wisp_Implementation* service = nullptr;
  WispModuleData* data = nullptr;
  CommandBuffer lists;
  uitest::RecordingPlayer* recorder = nullptr;
  WspModifier* objectMovie = nullptr;
  std::vector<void*> texts;
};

class WspLibrary : public scripttest::ScriptAdapterTest<UiWorld> {
 protected:
  void SetUp() override {
    ScriptAdapterTest<UiWorld>::SetUp();
    // Registration goes through the type's prototype, so the base SetUp has to run first: it
    // builds the table and sets the factory.
    EngineTypeTable::GetPrototype(WspModifier::kType)->RegisterScriptLibrary();
  }
  // Function place of the library through its adapter, the target instance me.
  void Call(u32 place, Modifier* me = nullptr) { EXPECT_EQ(CallAdapter(place, WspModifier::kType, me), 8u) << place; }
  // What the lists run: the calls that reached player 0.
  std::vector<std::u16string> RunLists() {
    // Runs the lists, then empties both them and the recorder, so each use returns just the calls
    // queued since the last one. The final check of the movie-call test, that the lists hold
    // nothing, depends on this reset.
    lists.ExecuteAll();
    lists.Reset(false);
    std::vector<std::u16string> calls = recorder->calls;
    recorder->calls.clear();
    return calls;
  }
};

TEST_F(WspLibrary, MovieCallsCarryTheIdAndTheirArgumentsAsTextsAtTheNextListExecution) {
  // An argument of the table: an int, a narrow or a wide text.
  struct Arg {
    // Selects the field that counts: 'i' for value, 's' for narrow, 'w' for wide. The other two
    // stay empty.
    char kind;
    s32 value;
    std::string narrow;
    std::u16string wide;
  };
  auto I = [](s32 v) { return Arg{'i', v, {}, {}}; };
  auto S = [](const char* t) { return Arg{'s', 0, t, {}}; };
  auto W = [](const char16_t* t) { return Arg{'w', 0, {}, t}; };
  // The expected text is the name, the id and the arguments joined by bars: place 13 with 7 and
  // "seven" gives OnScore|3|7|seven. An empty text keeps its position, as the double bar of place
  // 11 shows, and the 300 characters of the last case arrive as 254.
  const struct {
    u32 place;
    std::vector<Arg> arguments;
    std::u16string call;
  } cases[] = {
      {1, {I(250)}, u"OnScore|3|250"},
      {2, {I(-1), I(2)}, u"OnScore|3|-1|2"},
      {4, {I(1), I(2), I(3), I(4)}, u"OnScore|3|1|2|3|4"},
      {7, {}, u"OnScore|3"},
      {8, {S("a")}, u"OnScore|3|a"},
      {11, {S("a"), S(""), S("c"), S("d")}, u"OnScore|3|a||c|d"},
      {13, {I(7), S("seven")}, u"OnScore|3|7|seven"},
      {15, {W(u"\u00e9t\u00e9")}, u"OnScore|3|\u00e9t\u00e9"},
      {18, {W(u"w"), W(u"x"), W(u"y"), W(u"z")}, u"OnScore|3|w|x|y|z"},
      {19, {I(12), W(u"of 20")}, u"OnScore|3|12|of 20"},
      {8, {S(std::string(300, 'x').c_str())}, u"OnScore|3|" + std::u16string(254, u'x')},  // cut to 254
  };
  for (const auto& c : cases) {
    // The order on the stack is fixed: name, id, player, then the arguments from first to last.
    // The player does not appear in the recorded text, since it only selects who gets the call.
    ScriptStack::PushWord(Text(std::string("OnScore")));
    ScriptStack::PushInt(3);
    ScriptStack::PushInt(0);  // player 0
    for (const Arg& a : c.arguments) {
      if (a.kind == 'i') ScriptStack::PushInt(a.value);
      else if (a.kind == 's') ScriptStack::PushWord(Text(a.narrow));
      else ScriptStack::PushWord(Text(a.wide));
    }
    Call(c.place);
    // An adapter has to take exactly what was pushed. A word left over or taken too many would
    // shift the arguments of the next call.
    scripttest::ExpectStacksEmpty();
    EXPECT_TRUE(recorder->calls.empty()) << "not during the script call: " << c.place;
    EXPECT_EQ(RunLists(), std::vector<std::u16string>{c.call}) << c.place;
  }
  // A player that does not exist queues nothing.
  ScriptStack::PushWord(Text(std::string("OnScore")));
  ScriptStack::PushInt(3);
  // No player has index 5, and the call is dropped when it is queued and not when the lists run:
  // they stay empty.
  ScriptStack::PushInt(5);
  ScriptStack::PushInt(250);
  Call(1);
  EXPECT_EQ(lists.Used(), 0u);
}

TEST_F(WspLibrary, AnObjectMovieUsesItsBoundPlayerAndWithoutOneDoesNothing) {
  WspModifier* movie = LoadObjectMovie();
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->Kind(), WspModifier::kObjectMovie);
  // Rules out that loading has already bound a player, as the first half of the test is about a
  // movie without one.
  ASSERT_EQ(movie->BoundPlayer(), nullptr);
  // Unbound: the call queues nothing though player 0 exists; the answers are 0 (-1 for an element).
  ScriptStack::PushWord(Text(std::string("Open")));
  ScriptStack::PushInt(1);
  ScriptStack::PushInt(0);
  Call(7, movie);
  EXPECT_EQ(lists.Used(), 0u);
  // Checks the forwarder as well as the lists, so that no call buffer is left waiting for a
  // command that was never queued.
  EXPECT_EQ(WispInputForwarder::Get()->PendingCount(), 0);
  ScriptStack::PushInt(0);
  Call(29, movie);  // WSP_IsPlayerActive
  EXPECT_EQ(ScriptStack::PopInt(), 0);
  // The same argument without a target instance answers 1. The 0 before it thus comes from the
  // unbound movie and not from player 0.
  ScriptStack::PushInt(0);
  Call(29);
  EXPECT_EQ(ScriptStack::PopInt(), 1) << "player 0 itself is active";
  ScriptStack::PushInt(0);
  ScriptStack::PushWord(Text(std::u16string(u"_level0")));
  Call(25, movie);  // WSP_CreateMovieElement
  // An element index can be 0, so the failure answer is -1.
  EXPECT_EQ(ScriptStack::PopInt(), -1);
  // Bound: the player argument is read and ignored.
  movie->BindPlayer(recorder);
  ScriptStack::PushWord(Text(std::string("Open")));
  ScriptStack::PushInt(1);
  // There is no player 17. If the argument were used, the call would be dropped like the one to
  // player 5 in the test before; it reaches the recorder because the bound player takes its place.
  ScriptStack::PushInt(17);
  Call(7, movie);
  scripttest::ExpectStacksEmpty();
  EXPECT_EQ(RunLists(), std::vector<std::u16string>{u"Open|1"});
  ScriptStack::PushInt(17);
  ScriptStack::PushInt(0);
  Call(28, movie);  // WSP_ActivatePlayer off
  // Player 0 was active in the first half, so the cleared flag shows that the bound player was
  // changed and not the missing player 17.
  EXPECT_EQ(recorder->Flags() & WispPlayer::kActive, 0u);
  // The test bound the player by hand and undoes it the same way, before TearDown deletes the
  // movie and then the module data that owns the player.
  movie->BindPlayer(nullptr);
}

TEST_F(WspLibrary, ElementSettersGoThroughTheService) {
  const std::vector<u8> bytes = Wisp::Testing::MenuMovie();
  const s32 slot = data->AcquireMovieSlot(0x700);
  data->SetSlotMovie(slot, WispMovieRecord::Create(bytes.data(), static_cast<u32>(bytes.size())));
  WispPlayer* player = data->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  // Not 0, which is the recorder's index: this test needs a real player with a movie, and passes
  // its index to each call.
  const s32 p = player->Index();
  ScriptStack::PushInt(0x700);
  Call(23);  // WSP_GetMovieIndexFromKey
  EXPECT_EQ(ScriptStack::PopInt(), slot);
  ScriptStack::PushInt(0x7FF);
  Call(23);
  // Slots are counted from 0, so a missing one must be told by -1.
  EXPECT_EQ(ScriptStack::PopInt(), -1) << "a key without slot";
  ScriptStack::PushInt(p);
  ScriptStack::PushInt(slot);
  Call(24);  // WSP_PlayerSetMovie
  ASSERT_NE(player->Movie(), nullptr);
  // Putting the movie on the player does not stand for starting it; the test starts it directly
  // before it asks whether it is loaded.
  player->StartMovie();
  ScriptStack::PushInt(p);
  Call(14);  // WSP_i32_IsMovieLoaded
  EXPECT_EQ(ScriptStack::PopInt(), 1);
  ScriptStack::PushInt(p);
  Call(5);  // WSP_TrackActivate
  ScriptStack::PushInt(p);
  // Place 12 reads back what places 5 and 6 switch: 1 after the first, 0 after the second. Asking
  // after both shows that the answer follows the state.
  Call(12);
  EXPECT_EQ(ScriptStack::PopInt(), 1);
  ScriptStack::PushInt(p);
  Call(6);
  ScriptStack::PushInt(p);
  Call(12);
  EXPECT_EQ(ScriptStack::PopInt(), 0);

  ScriptStack::PushInt(p);
  ScriptStack::PushWord(Text(std::u16string(u"_level0.menu")));
  Call(25);
  const s32 menu = ScriptStack::PopInt();
  ASSERT_GE(menu, 0);
  // 3.14159 radians: about 180 degrees on the clip.
  ScriptStack::PushInt(p);
  ScriptStack::PushInt(menu);
  // 3.14159 * 180 / pi is about 179.9998, which is within the 0.01 allowed below.
  ScriptStack::PushFloat(3.14159f);
  Call(32);
  scripttest::ExpectStacksEmpty();
  Wisp::MovieClip* clip = player->Element(static_cast<u32>(menu))->Handle().Wrapper()->Object()->OwnClip();
  double degrees = 0;
  constexpr s32 kRotation = 10;
  Wisp::Core::GetClipProperty(player->Impl()->movie->Core(), clip, kRotation, degrees);
  EXPECT_NEAR(degrees, 180.0, 0.01);
  // Position and size as floats; the vector argument takes its 12 bytes.
  ScriptStack::PushInt(p);
  ScriptStack::PushInt(menu);
  ScriptStack::PushFloat(12.0f);
  ScriptStack::PushFloat(34.0f);
  Call(20);
  f32 x = 0, y = 0;
  // Read through the service and not through the library, so a setter that mixed up its arguments
  // could not be hidden by a getter that does the same.
  EXPECT_EQ(service->GetElementPosition(static_cast<u32>(p), static_cast<u32>(menu), &x, &y), 1u);
  EXPECT_FLOAT_EQ(x, 12.0f);
  EXPECT_FLOAT_EQ(y, 34.0f);
  ScriptStack::PushInt(p);
  ScriptStack::PushInt(menu);
  // Three floats of 4 bytes each. The only check after this call is that the adapter took all of
  // them off the stack.
  ScriptStack::PushVector({1, 2, 3});
  Call(27);
  scripttest::ExpectStacksEmpty();
  ScriptStack::PushInt(p);
  ScriptStack::PushInt(menu);
  Call(26);  // WSP_RemoveMovieElement
  // The service must see the removal as well, since both work on the same player's elements.
  EXPECT_EQ(service->IsElementValid(static_cast<u32>(p), static_cast<u32>(menu)), 0u);
}

TEST_F(WspLibrary, RegistersThirtyFourFunctionsUnderTheTypesNumber) {
  u32 count = 0;
  const ScriptFunctionRecord* records = WspLibraryFunctions(&count);
  ASSERT_EQ(count, 34u);
  // Places are counted from 1 and the records from 0, hence the k - 1.
  for (u32 k = 1; k <= count; ++k) {
    const ScriptFunctionRecord& record = records[k - 1];
    // The place is in the upper 16 bits and the type number 56 in the lower: place 1 gives 65536 +
    // 56 = 65592 and place 34 gives 2228224 + 56 = 2228280, the two ids looked up by number below.
    EXPECT_EQ(record.id, k * 0x10000u + 56u) << record.name;
    EXPECT_EQ(record.kind, kScriptKindFunction);
    EXPECT_EQ(std::strncmp(record.name, "WSP_", 4), 0);
    EXPECT_NE(record.native, nullptr);
    // The registry can be asked by id or by index, and both ways must end at the same entry.
    EXPECT_EQ(ScriptRegistry::Find(record.id), ScriptRegistry::At(ScriptRegistry::IndexOf(record.id)));
  }
  ASSERT_NE(ScriptRegistry::Find(2228280), nullptr);
  EXPECT_STREQ(ScriptRegistry::Find(2228280)->name, "WSP_MovieElementGotoFrameLabel");
  ASSERT_NE(ScriptRegistry::Find(65592), nullptr);
  EXPECT_STREQ(ScriptRegistry::Find(65592)->name, "WSP_EventCall_1Int");
}

// The sample menu script's way back to its movie: without the UI module service a movie's
// call to its host is event 0x1CFFFF on the holding object's script, whose callback answers
// through WSP_EventCall_1Int; the answer reaches the movie at the next list execution.
TEST_F(WspLibrary, WithoutTheServiceAMovieCallReachesTheObjectsScriptWhichCallsTheMovieBack) {
  WspModifier* movie = LoadObjectMovie();
  ASSERT_NE(movie, nullptr);
  // The script's answer goes to the player bound here, which makes it visible in the recorder.
  movie->BindPlayer(recorder);
  // The script uses keywords and functions from outside the UI library, so these must be
  // registered before it runs.
  ScriptKeyword::Register();
  u32 count = 0;
  const ScriptFunctionRecord* pairs = ScrControlPairs(&count);
  for (u32 i = 0; i < count; ++i) ScriptRegistry::Register(pairs[i]);
  // As the sample's menu script: OnUiEvent answers "onScore" with the event id and the first integer.
  const std::string source =
      "table 0x0061002B\n"
      "func OnUiEvent\n"
      "  local stock Event\n"
      "  local int EventId 0\n"
      "  local int First 4\n"
      "  keyword popproc 140 0\n"
      "  string \"onScore\"\n"
      "  localvar EventId\n"
      "  int 0\n"
      "  localvar First\n"
      "  int 0x700001\n"
      "  keyword ultramdf\n"
      "  function 1 56\n"
      "  int 0\n"
      "  keyword returnpp 4\n"
      "track 0x0061002A Menu\n"
      "  int 0x1CFFFF\n"
      "  csignal OnUiEvent\n"
      "  function 7112\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> scriptFiles;
  std::string error;
  // In the source, "function 1 56" is place 1 of type 56, id 65592, which is WSP_EventCall_1Int.
  // Its four arguments are pushed in the order the library expects: "onScore", the event id,
  // player 0 and the first integer.
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x00610028_menuscript.scs", 0x00610028, scriptFiles, &error)) << error;
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* object = new GameObject;
  {
    // The run ends at the closing brace, before the object is deleted, and by then the object no
    // longer holds the script.
    ScriptRun run;
    for (const pack::PackFile& f : scriptFiles) run.AddFile(f.key, f.data);
    ASSERT_TRUE(run.Start(0x00610028));
    ScrModifier* script = run.Instance();
    // The object holds the movie (its first modifier of type 56) and the script.
    script->flags &= ~Modifier::kWorldLevel;
    // From here on the script belongs to the object, which is what lets the host find it: from the
    // player to the movie, from the movie to its object, and from there to the script.
    script->owner = object;
    object->InsertModifierAt(movie, 0);
    object->InsertModifierAt(script, 1);
    PointerArray* holders = data->GetModifierList(recorder);
    ASSERT_NE(holders, nullptr);
    // The player's list is the first step from a player to its object. The movie is appended only
    // to an empty list, so that it does not stand there twice.
    if (holders->Count() == 0) holders->Append(movie);
    // One frame of length 0 runs the track as far as its wait, and so past the csignal that
    // installs the callback. Without it the movie's call would find no callback.
    run.RunFrame(0.0f);
    ASSERT_NE(script->Callbacks(), nullptr);
    EXPECT_EQ(script->Callbacks()->event, UiEventRecord::kEvent);

    // Takes the service out of the class record, so the host turns to the holding object's script.
    // The service object itself lives on, and TearDown deletes it through the fixture's pointer.
    Wisp::Wisp_Implementation::s_ClassRecord.Register(nullptr, nullptr);
    const char16_t* call[] = {u"3", u"12", u"20"};
    // Starts at 5 so that the 0 checked below must have been written by the call.
    s32 result = 5;
    // The counter is static and may have been raised before, so only the difference counts.
    const u32 before = WispScriptHost::HoldingObjectCalls();
    data->ScriptHost()->OnCall(result, recorder, 3, call, Wisp::CallContext());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WispScriptHost::HoldingObjectCalls(), before + 1);
    EXPECT_TRUE(recorder->calls.empty()) << "queued, not run during the callback";
    // "3" came back as the event id and "12" as the first integer. "20" is missing because the
    // script answers with the first integer alone.
    EXPECT_EQ(RunLists(), std::vector<std::u16string>{u"onScore|3|12"});
    EXPECT_FALSE(ScriptVm::Faulted());

    // Undone by hand before anything is deleted: the object must not hold the movie, which the
    // fixture deletes, nor the script, which belongs to the run, and the player's list must not
    // keep the movie either.
    holders->Truncate(0);
    object->RemoveModifier(script);
    object->RemoveModifier(movie);
  }
  delete object;
}

}  // namespace
