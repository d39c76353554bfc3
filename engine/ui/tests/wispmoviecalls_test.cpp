// Calls from movies to the engine and their text lookup: the name hash, placeholders and the
// arguments that fill them (keys among them), the not-found texts, the script localizer, the
// value query's fixed answer, and a call reaching the service's listeners or, without the
// service, the script callbacks of the object that holds the movie.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/base/containers/pointerarray.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispscripthost.h"
#include "engine/ui/wisptextlookup.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

// The texts the test's text lists hold, by name hash.
std::map<u32, std::u16string> g_Texts;

const char16_t* TestTextOfHash(Modifier*, u32 hash) {
  auto it = g_Texts.find(hash);
  return it == g_Texts.end() ? nullptr : it->second.c_str();
}

struct Collected : Wisp::TextSink {
  void Receive(const char16_t* t) override { text = t ? t : u"(null)"; }
  std::u16string text;
};

class WispTextLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    g_Texts = {{WispTextLookup::Hash(u"UI_SCORE"), u"Score: #0# of #1#"},
               {WispTextLookup::Hash(u"UI_PLAYER"), u"Ada"},
               {WispTextLookup::Hash(u"UI_SPACED"), u"# 0# and #0 #"},
               {WispTextLookup::Hash(u"UI_TWICE"), u"##-#0#"},
               {WispTextLookup::Hash(u"UI_FAR"), u"#99999999999#"}};
    WispTextLookup::SetTextOfHash(&TestTextOfHash);
    object = new GameObject;
    list.typeIndex = WispTextLookup::kTextListType;
    ASSERT_TRUE(object->InsertModifierAt(&list, 0));
  }
  void TearDown() override {
    object->RemoveModifier(&list);
    delete object;
    WispTextLookup::SetTextOfHash(nullptr);
    WispTextLookup::SetLocalizerMaker(nullptr);
  }
  // The lookup's text and answer.
  std::pair<std::u16string, s32> Look(const char16_t* key, std::vector<const char16_t*> arguments) {
    Collected sink;
    s32 result = 99;
    lookup.Lookup(result, key, static_cast<u32>(arguments.size()), arguments.data(), sink);
    return {sink.text, result};
  }
  GameObject* object = nullptr;
  Modifier list;
  WispTextLookup lookup;
};

TEST(WispTextLookupHash, IsTheMultiplyBy65599Hash) {
  EXPECT_EQ(WispTextLookup::Hash(u"A"), 65u);
  EXPECT_EQ(WispTextLookup::Hash(u"AB"), 4264001u);
  EXPECT_EQ(WispTextLookup::Hash(u""), 0u);
}

TEST_F(WispTextLookupTest, PlaceholdersTakeTheirArgumentsOnce) {
  EXPECT_EQ(lookup.SetTextSource(object), 1u);
  struct Case {
    const char16_t* key;
    std::vector<const char16_t*> arguments;
    std::u16string text;
    s32 result;
  };
  const Case cases[] = {
      {u"UI_SCORE", {u"12", u"20"}, u"Score: 12 of 20", 0},
      {u"UI_SCORE", {u"12"}, u"Score: 12 of #1#", -12},
      {u"UI_SCORE", {}, u"Score: #0# of #1#", 0},                    // no arguments: the text as it is
      {u"UI_SCORE", {u"12", u"20", u"3"}, u"Score: 12 of 20", -12},  // an argument left unused
      {u"UI_SCORE", {u"", u"20"}, u"Score: #0# of 20", -12},         // an empty argument
      {u"UI_SCORE", {u"UI_PLAYER", u"20"}, u"Score: Ada of 20", 0},  // a key spelt by an argument
      {u"UI_SCORE", {u"NOBODY", u"20"}, u"Score: NOBODY_NOT_FOUND of 20", -1},
      {u"UI_SPACED", {u"5"}, u"# 0# and #0 #", -12},  // neither is a placeholder
      {u"UI_TWICE", {u"7"}, u"7-7", -12},             // "##" is argument 0; used twice
      {u"UI_FAR", {u"1"}, u"#99999999999#", -12},     // an index past the arguments
      {u"UI_MISSING", {u"1"}, u"UI_MISSING NOT FOUND", -1},
  };
  for (const Case& c : cases) {
    const auto [text, result] = Look(c.key, c.arguments);
    EXPECT_EQ(text, c.text) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(result, c.result) << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(WispTextLookupTest, PlaceholderScanRestartsAtTheNextHash) {
  WispTextLookup::Placeholder p{};
  const std::u16string spaced = u"# 0# x";
  EXPECT_FALSE(WispTextLookup::FindPlaceholder(spaced.c_str(), static_cast<u32>(spaced.size()), 0, p));
  const std::u16string later = u"#0 #1#";
  ASSERT_TRUE(WispTextLookup::FindPlaceholder(later.c_str(), static_cast<u32>(later.size()), 0, p));
  EXPECT_EQ(p.open, 3u) << "the scan goes on at the second '#'";
  EXPECT_EQ(p.close, 5u);
  EXPECT_EQ(p.index, 1u);
}

TEST_F(WispTextLookupTest, WithoutTextListsOrSourceNothingIsFound) {
  EXPECT_EQ(Look(u"UI_SCORE", {u"12", u"20"}), std::make_pair(std::u16string(u"UI_SCORE NOT FOUND"), -1))
      << "no text source yet";
  EXPECT_EQ(lookup.SetTextSource(nullptr), 0u);
  EXPECT_TRUE(lookup.LocalizerTried());
  GameObject* bare = new GameObject;
  lookup.SetTextSource(bare);
  EXPECT_EQ(Look(u"UI_PLAYER", {}).second, -1) << "an object without text lists";
  delete bare;
  lookup.SetTextSource(object);
  EXPECT_EQ(Look(u"UI_PLAYER", {}), std::make_pair(std::u16string(u"Ada"), 0));
}

// A script localizer answers for the text lists, and its texts are not substituted.
TEST_F(WispTextLookupTest, TheScriptLocalizerIsAskedOnceAndAnswersAsItIs) {
  struct Localizer : WispScriptLocalizer {
    const char16_t* Localize(const char16_t* key, u32 count, const char16_t* const*) override {
      ++asked;
      last = key;
      return count ? u"#0# from the script" : nullptr;
    }
    u32 asked = 0;
    std::u16string last;
  };
  static u32 made = 0;
  static Localizer* instance = nullptr;
  made = 0;
  WispTextLookup::SetLocalizerMaker([]() -> WispScriptLocalizer* {
    ++made;
    return instance = new Localizer;
  });
  lookup.SetTextSource(object);
  lookup.SetTextSource(object);
  EXPECT_EQ(made, 1u);
  ASSERT_EQ(lookup.Localizer(), instance);
  EXPECT_EQ(Look(u"UI_SCORE", {u"1"}), std::make_pair(std::u16string(u"#0# from the script"), 0));
  EXPECT_EQ(instance->last, u"UI_SCORE");
  EXPECT_EQ(Look(u"UI_PLAYER", {}).second, -1) << "the text lists are not asked";
}

TEST(WispScriptHostTest, ValueQueriesAnswerOutputValue) {
  WispScriptHost host;
  Collected sink;
  s32 result = 5;
  const char16_t* name[1] = {u"anything"};
  host.OnGetValue(result, nullptr, 1, name, sink);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sink.text, u"OutputValue");
  result = 5;
  host.OnTrace(result, nullptr, 0, nullptr, u"trace", Wisp::CallContext());
  EXPECT_EQ(result, 0);
}

// The script callbacks an object's script modifier gets for event 0x1CFFFF.
std::vector<UiEventRecord> g_Events;
void KeepEvent(ModifierCallback*, void* data) { g_Events.push_back(*static_cast<UiEventRecord*>(data)); }

struct CountingListener : WispMovieCallListener {
  void OnMovieCall(u32 player, u32 count, const char16_t* const* arguments) override {
    calls.push_back({player, count, arguments[0] ? std::u16string(arguments[0]) : u""});
  }
  struct Call {
    u32 player;
    u32 count;
    std::u16string name;
  };
  std::vector<Call> calls;
};

TEST(WispScriptHostTest, CallsGoToTheListenersElseToTheHoldingObjectsScripts) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  auto* service = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
  WispModuleData* data = WispModuleData::Get();
  ASSERT_NE(data, nullptr);
  WispPlayer* player = data->CreatePlayer(nullptr);
  data->CreatePlayer(nullptr);
  WispPlayer* second = data->CreatePlayer(nullptr);
  ASSERT_TRUE(player && second);
  // The object that holds the player's movie: a holder modifier and a script modifier on it.
  GameObject* object = new GameObject;
  Modifier holder, script, other;
  script.typeIndex = WispScriptHost::kScriptType;
  holder.typeIndex = 55;
  other.typeIndex = 3;
  object->InsertModifierAt(&holder, 0);
  object->InsertModifierAt(&script, 1);
  object->InsertModifierAt(&other, 2);
  script.AddCallback(&KeepEvent, UiEventRecord::kEvent, nullptr, nullptr, nullptr, nullptr, 0);
  other.AddCallback(&KeepEvent, UiEventRecord::kEvent, nullptr, nullptr, nullptr, nullptr, 0);
  data->GetModifierList(second)->Append(&holder);

  const char16_t* call[11] = {u"7", u"1", u"-2", u"3", u"4", u"0.5", u"1.5", u"2.5", u"3.5", u"4.5", u"99"};
  s32 result = 5;
  WispScriptHost* host = data->ScriptHost();
  ASSERT_NE(host, nullptr);
  // With the service: its listeners get the call, the scripts nothing.
  service->s_ClassRecord.Register(service, "Wisp::Wisp_Interface");
  CountingListener listener;
  service->AddListener(&listener);
  host->OnCall(result, second, 11, call, Wisp::CallContext());
  EXPECT_EQ(result, 0);
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0].player, second->Index());
  EXPECT_EQ(listener.calls[0].count, 11u);
  EXPECT_TRUE(g_Events.empty());
  // Without it: event 0x1CFFFF to the script modifiers of the holding object, ten arguments read.
  service->RemoveListener(&listener);
  service->s_ClassRecord.Register(nullptr, nullptr);
  host->OnCall(result, second, 11, call, Wisp::CallContext());
  ASSERT_EQ(g_Events.size(), 1u) << "the script modifier only";
  const UiEventRecord& e = g_Events[0];
  EXPECT_EQ(e.eventId, 7);
  EXPECT_EQ(e.integers[0], 1);
  EXPECT_EQ(e.integers[1], -2);
  EXPECT_EQ(e.integers[3], 4);
  EXPECT_FLOAT_EQ(e.floats[0], 0.5f);
  EXPECT_FLOAT_EQ(e.floats[4], 4.5f);
  EXPECT_EQ(e.owner, object);
  // A player whose movie no object holds calls nobody.
  host->OnCall(result, player, 2, call, Wisp::CallContext());
  EXPECT_EQ(g_Events.size(), 1u);
  EXPECT_EQ(WispScriptHost::FindPlayer(nullptr), nullptr);

  data->GetModifierList(second)->Truncate(0);
  for (Modifier* m : {&holder, &script, &other}) object->RemoveModifier(m);
  script.FreeCallbacks();
  other.FreeCallbacks();
  delete object;
  g_Events.clear();
  WispModuleData::Destroy();
  delete service;
}

}  // namespace
