// Load requests on a player serving a real display list: loaded text decoding (byte order
// marks, the code page), variables and data delivered at the end of a load, onHttpStatus,
// the clip-loader events, binding with request ids and replacing level 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/port/codepages.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

std::vector<std::string> g_Events;

void RecordEvent(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  auto* player = static_cast<Player*>(core);
  std::string line;
  for (u32 i = 0; i < count; ++i) {
    char* text = player->ValueToString(arguments[i]);
    line += (i ? "," : "") + std::string(text ? text : "(null)");
    MemFree(text);
  }
  g_Events.push_back(line);
}

class WispLoadRequests : public Testing::MoviePlayerTest {
 protected:
  void SetUp() override {
    MoviePlayerTest::SetUp();
    P().SetAutomaticCollection(false);  // the tests hold their objects outside the script roots
    g_Events.clear();
  }
  Player& P() { return *m_Player; }
  Context* C() { return &m_Context; }
  std::string Decode(const std::string& bytes, bool variables) {
    char* text = P().DecodeLoadedText(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()),
                                      variables);
    std::string out = text ? text : "(null)";
    MemFree(text);
    return out;
  }
  void SetUseCodepage(bool on) {
    ScriptObject* global = P().GlobalObject();
    ScriptObject* system = P().CreateObject();
    system->SetBooleanMember("useCodepage", on);
    Value v;
    v.InitObject(C(), system);
    global->SetMemberByName("System", v, false, 0, 1);
    v.Release(C());
    system->Release();
  }
  // An object whose named method records its arguments.
  ScriptObject* Recorder(const char* method) {
    ScriptObject* object = P().CreateObject();
    ScriptObject* f = P().CreateObject();
    f->SetNativeHandler(&RecordEvent);
    Value v;
    v.InitObject(C(), f);
    object->SetMemberByName(method, v, false, 0, 1);
    v.Release(C());
    f->Release();
    return object;
  }
  LoadRequest* NewRequest(const char* url, const Value& target, u16 flags, LoaderListener* listener = nullptr) {
    auto* request = new LoadRequest(&P());
    Url u(C(), url, nullptr, false, nullptr);
    Value caller;
    request->Setup(u, nullptr, 0, "GET", listener, target, flags, caller, nullptr);
    return request;
  }
  std::string Member(ScriptObject* object, const char* name) {
    ::Wisp::Member* m = object->GetMemberByName(name);
    return m && m->value.GetType() == Value::kString ? m->value.GetStringText() : "(none)";
  }
};

TEST_F(WispLoadRequests, LoadedTextDropsByteOrderMarksAndFollowsTheCodePageSetting) {
  EXPECT_EQ(Decode("\xEF\xBB\xBFv=1", true), "v=1");
  EXPECT_EQ(Decode(std::string("\xFF\xFEh\0i\0", 6), false), "hi");
  EXPECT_EQ(Decode(std::string("\xFE\xFF\0h\0i", 6), false), "hi");
  EXPECT_EQ(Decode("caf\xC3\xA9", false), "caf\xC3\xA9") << "UTF-8 while useCodepage is off";
  EXPECT_FALSE(P().CodePageLoaded());

  HostApi::InstallCodePageConversion();
  SetUseCodepage(true);
  EXPECT_EQ(Decode("caf\xE9", false), "caf\xC3\xA9");
  EXPECT_TRUE(P().CodePageLoaded());
  // Variables are URL-decoded before the conversion: %E9 is the code page's byte, and
  // the escapes of the separators stay for the pairs.
  EXPECT_EQ(Decode("n=caf%E9&m=a%26b", true), "n=caf\xC3\xA9&m=a%26b");
  HostApi::RemoveCodePageConversion();
}

TEST_F(WispLoadRequests, AVariablesLoadSetsTheClipsMembersAndADataLoadCallsOnData) {
  Value path;
  path.SetString(C(), "/a");
  LoadRequest* vars = NewRequest("http://h/v.txt", path, LoadRequest::kVariablesLoad);
  ASSERT_TRUE(vars->DeliverBuffer(reinterpret_cast<const u8*>("\xEF\xBB\xBFlang=en&n=hello+world"), 24, 0, false));
  vars->Complete(200);
  EXPECT_TRUE(vars->IsFinished());
  ScriptObject* clipObject = P().ClipObjectOf(ClipA());
  EXPECT_EQ(Member(clipObject, "lang"), "en");
  EXPECT_EQ(Member(clipObject, "n"), "hello world");
  EXPECT_EQ(Member(clipObject, "_movieClipLoaded"), "true");
  path.Release(C());

  ScriptObject* target = Recorder("onData");
  Value object;
  object.InitObject(C(), target);
  LoadRequest* data = NewRequest("http://h/d.txt", object, LoadRequest::kObjectTarget);
  data->DeliverBuffer(reinterpret_cast<const u8*>("payload"), 7, 0, false);
  data->Complete(200);
  LoadRequest* failed = NewRequest("http://h/missing.txt", object, LoadRequest::kObjectTarget);
  failed->Cancel();
  EXPECT_EQ(g_Events, (std::vector<std::string>{"payload", "undefined"}));
  object.Release(C());
  target->Release();
  P().LoadRequests().Purge();
  EXPECT_EQ(P().LoadRequests().Head(), nullptr);
}

TEST_F(WispLoadRequests, AMovieLoadedIntoALevelTakesItsUrlsQueryAsVariables) {
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  w.OpenTag(1, false);
  w.CloseTag();
  const std::vector<u8> movie = w.Finish();
  Value level;
  level.SetNumber(C(), 3);
  LoadRequest* load = NewRequest("http://h/m.swf?lang=en&n=a+b", level, LoadRequest::kLevelTarget);
  ASSERT_TRUE(load->DeliverBuffer(movie.data(), static_cast<u32>(movie.size()), 1, true));
  MovieClip* clip = P().FindLevel(3);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(clip->Object(), nullptr) << "not on the stage before its first frame";
  ASSERT_EQ(clip->GotoFrame(0, false), 0);
  ScriptObject* object = P().ClipObjectOf(clip);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Member(object, "lang"), "en");
  EXPECT_EQ(Member(object, "n"), "a b");
  level.Release(C());
}

TEST_F(WispLoadRequests, HttpStatusPassesNegativeValuesAsUnsigned) {
  ScriptObject* target = Recorder("onHttpStatus");
  Value object;
  object.InitObject(C(), target);
  LoadRequest* request = NewRequest("http://h/x.txt", object, LoadRequest::kObjectTarget);
  request->SetStatus(-1);
  request->SendHttpStatus();
  request->SetStatus(404);
  request->SendHttpStatus();
  EXPECT_FALSE(request->IsHttpSuccess());
  LoadRequest* local = NewRequest("file:///C|/x.txt", object, LoadRequest::kObjectTarget);
  local->SendHttpStatus();  // local URLs have no status
  EXPECT_EQ(g_Events, (std::vector<std::string>{"4294967295", "404"}));
  object.Release(C());
  target->Release();
}

TEST_F(WispLoadRequests, ClipLoaderListenersHearErrorsWithTheirReason) {
  ScriptObject* listener = Recorder("broadcastMessage");
  Value path;
  path.SetString(C(), "/a");
  LoadRequest* missing =
      NewRequest("http://h/none.swf", path, 0, LoaderListener::Create("/a", listener, -1));
  missing->SetStatus(404);
  missing->Cancel();
  ASSERT_EQ(g_Events.size(), 1u);
  EXPECT_EQ(g_Events[0].substr(0, 12), "onLoadError,");
  EXPECT_NE(g_Events[0].find(".a,URLNotFound,404"), std::string::npos) << g_Events[0];

  g_Events.clear();
  LoadRequest* cut = NewRequest("http://h/cut.swf", path, 0, LoaderListener::Create("/a", listener, -1));
  ASSERT_NE(cut->BindLoaderClip(), nullptr);
  cut->SendLoaderEvent(LoadRequest::kEventStart);
  EXPECT_TRUE(cut->ListenerStarted());
  cut->Cancel();
  ASSERT_EQ(g_Events.size(), 3u);
  EXPECT_EQ(g_Events[0].substr(0, 12), "onLoadStart,");
  EXPECT_EQ(g_Events[1].substr(g_Events[1].size() - 4), ",0,0") << g_Events[1];
  EXPECT_NE(g_Events[2].find(".a,LoadNeverCompleted,0"), std::string::npos) << g_Events[2];
  path.Release(C());
  listener->Release();
}

TEST_F(WispLoadRequests, TheNewerOfTwoLoadsIntoOneClipBindsAndReplacingLevelZeroEndsTheOthers) {
  Value path;
  path.SetString(C(), "/a/b");
  LoadRequest* older = NewRequest("one.swf", path, 0);
  LoadRequest* newer = NewRequest("two.swf", path, 0);
  ASSERT_GT(newer->Id(), older->Id());
  MovieClip* bound = newer->BindLoaderClip();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->requestId, newer->Id());
  EXPECT_EQ(older->BindLoaderClip(), nullptr) << "the clip belongs to a newer request";
  EXPECT_EQ(FindLoadRequest(&P(), bound), newer);
  path.Release(C());

  Value level;
  level.SetNumber(C(), 2);
  LoadRequest* toLevel2 = NewRequest("x.swf", level, LoadRequest::kLevelTarget);
  level.SetNumber(C(), 0);
  LoadRequest* toLevel0 = NewRequest("menu.swf", level, LoadRequest::kLevelTarget);
  EXPECT_EQ(P().LoadRequests().CountActive(), 4u);
  EXPECT_NE(toLevel0->BindLoaderClip(), nullptr);
  EXPECT_TRUE(older->IsFinished());
  EXPECT_TRUE(newer->IsFinished());
  EXPECT_TRUE(toLevel2->IsFinished());
  EXPECT_FALSE(toLevel0->IsFinished());
  EXPECT_EQ(P().LoadRequests().FindActive(toLevel0->Id()), toLevel0);
  EXPECT_EQ(P().LoadRequests().FindFinished(older->Id()), older);
  level.Release(C());
}

TEST_F(WispLoadRequests, ATransferEndingWithoutTheReplacedLevelZerosMovieReportsCode8) {
  // Level 0 taken without keeping its movie records the replacement.
  EXPECT_EQ(P().LevelZeroReset(), 0);
  ASSERT_EQ(P().GetOrCreateLevel(0, false, false), P().FindLevel(0));
  EXPECT_EQ(P().LevelZeroReset(), 1);
  Value level;
  level.SetNumber(C(), 2);
  LoadRequest* toLevel2 = NewRequest("x.swf", level, LoadRequest::kLevelTarget);
  ASSERT_NE(toLevel2->BindLoaderClip(), nullptr);
  toLevel2->EndTransfer();
  EXPECT_FALSE(P().Aborted()) << "another level's transfer is none of level 0's business";
  level.SetNumber(C(), 0);
  LoadRequest* toLevel0 = NewRequest("menu.swf", level, LoadRequest::kLevelTarget);
  level.Release(C());
  ASSERT_EQ(toLevel0->BindLoaderClip(), P().FindLevel(0));
  toLevel0->EndTransfer();
  EXPECT_TRUE(P().Aborted());
  EXPECT_EQ(P().LastError(), 8);
}

TEST_F(WispLoadRequests, ACancelledLoadOfAPendingLevelZeroRecordsItAsLoading) {
  Value level;
  level.SetNumber(C(), 0);
  LoadRequest* toLevel0 = NewRequest("menu.swf", level, LoadRequest::kLevelTarget);
  level.Release(C());
  ASSERT_NE(toLevel0->BindLoaderClip(), nullptr);
  P().CancelRequest(toLevel0);
  EXPECT_EQ(P().LevelZeroReset(), 0) << "no reset pending, nothing recorded";
  ASSERT_NE(P().GetOrCreateLevel(0, false, false), nullptr);
  level.SetNumber(C(), 0);
  LoadRequest* again = NewRequest("menu.swf", level, LoadRequest::kLevelTarget);
  level.Release(C());
  ASSERT_NE(again->BindLoaderClip(), nullptr);
  P().CancelRequest(again);
  EXPECT_EQ(P().LevelZeroReset(), 3);
  EXPECT_FALSE(P().Aborted()) << "a cancelled transfer is given up: no code 8 of its own";
}

std::vector<u8> OneFrameMovie() {
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

// A movie loaded into a level takes the holder of its URL for the sandbox chosen at the
// load: another origin gets a domain (and so a global object) of its own, a local file the
// local-with-file one; an object the level already has changes holder with the next load.
TEST_F(WispLoadRequests, ALoadedMovieTakesTheHolderOfItsUrlForItsSandbox) {
  const std::vector<u8> movie = OneFrameMovie();
  const SecurityDomain* own = P().EnsureGlobalHolder()->Domain();
  struct Case {
    const char* url;
    s32 level;
    u32 type;
    bool ownDomain;
  };
  const Case cases[] = {
      {"http://other.example/m.uef", 3, SecurityDomain::kRemote, false},
      {"menu.uef", 4, SecurityDomain::kLocalWithFile, true},
      {"http://third.example/n.uef", 3, SecurityDomain::kRemote, false},  // level 3 again
  };
  for (const Case& c : cases) {
    Value level;
    level.SetNumber(C(), c.level);
    LoadRequest* load = NewRequest(c.url, level, LoadRequest::kLevelTarget);
    level.Release(C());
    ASSERT_TRUE(load->DeliverBuffer(movie.data(), static_cast<u32>(movie.size()), 1, true)) << c.url;
    MovieClip* clip = P().FindLevel(c.level);
    ASSERT_NE(clip, nullptr);
    if (!clip->GetScriptObject()) {
      ASSERT_EQ(clip->GotoFrame(0, false), 0) << c.url;
    }
    ScriptObject* object = P().ClipObjectOf(clip);
    ASSERT_NE(object, nullptr);
    const SecurityScope* holder = object->Holder();
    ASSERT_NE(holder, nullptr) << c.url;
    EXPECT_EQ(holder->Url().text, clip->GetUrl()->Text()) << c.url;
    ASSERT_NE(holder->Domain(), nullptr);
    EXPECT_EQ(holder->Domain()->Type(), c.type) << c.url;
    EXPECT_EQ(holder->Domain() == own, c.ownDomain) << c.url;
  }
}

// A local movie loaded for a clip loader whose listener runs in the other local sandbox
// is cancelled; one of the same sandbox goes on.
TEST_F(WispLoadRequests, AClipLoaderOfTheOtherLocalSandboxIsCancelled) {
  const std::vector<u8> movie = OneFrameMovie();  // no network use: local with file
  struct Case {
    u32 listenerKind;
    bool cancelled;
  };
  const Case cases[] = {{2, true}, {1, false}};
  s32 number = 5;
  for (const Case& c : cases) {
    ScriptObject* listener = P().CreateObject();
    SecurityScope* holder = P().Security()->GetScope("file:///loader.uef", c.listenerKind, 1);
    ASSERT_NE(holder, nullptr);
    holder->AddRef();
    HeldScope held(holder);
    Value level;
    level.SetNumber(C(), number);
    auto* load = new LoadRequest(&P());
    Url url(C(), "menu.uef", nullptr, false, nullptr);
    Value caller;
    load->Setup(url, nullptr, 0, "GET", LoaderListener::Create("", listener, number), level,
                LoadRequest::kLevelTarget, caller, holder);
    level.Release(C());
    load->DeliverBuffer(movie.data(), static_cast<u32>(movie.size()), 1, true);
    EXPECT_EQ(load->Cancelled(), c.cancelled) << c.listenerKind;
    listener->Release();
    ++number;
  }
}

// A movie of its own size for level 0 to take in place of the fixture's.
std::vector<u8> SmallMovie() {
  MovieWriter w;
  w.Begin(Rect{0, 4000, 0, 3000}, 0x0C00, 1);
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

// Level 0 plays on while a movie for it loads and while its completion record runs from the
// action queue; the next advance resets the player and level 0 takes the new movie, and the
// one after starts it. The old movie's members, records and listener are gone by then and
// not reached again (the sanitizers watch the frees).
TEST_F(WispLoadRequests, ALoadIntoAPlayingLevelZeroReplacesItsMovieAtTheNextAdvance) {
  const std::vector<u8> next = SmallMovie();
  ScriptObject* listener = Recorder("broadcastMessage");
  ASSERT_TRUE(P().SetVariableText(m_Root.get(), "old", "yes", 0));
  Value level;
  level.SetNumber(C(), 0);
  LoadRequest* load = NewRequest("http://h/next.uef?lang=en", level, LoadRequest::kLevelTarget,
                                 LoaderListener::Create("", listener, 0));
  level.Release(C());
  PendingLoader pending;
  pending.key = load->Id();
  pending.levelZero = true;
  ASSERT_TRUE(P().RegisterLoader(pending));  // its completion goes through the action queue

  ASSERT_TRUE(load->DeliverBuffer(next.data(), static_cast<u32>(next.size()), 1, true));
  ASSERT_EQ(load->LoaderClip(), m_Root.get());
  EXPECT_EQ(m_Root->Data(), m_Bytes.data()) << "the old movie is not overwritten";
  load->Complete(200);
  ASSERT_EQ(P().PendingCount(), 1u);
  ASSERT_TRUE(P().ProcessActionQueue(false));
  ASSERT_EQ(g_Events.size(), 1u);
  EXPECT_EQ(g_Events[0].substr(0, 15), "onLoadComplete,") << g_Events[0];
  EXPECT_TRUE(load->IsFinished());
  EXPECT_TRUE(P().LevelZeroMovieHeld());
  EXPECT_EQ(m_Root->Data(), m_Bytes.data()) << "replaced only at the advance";
  EXPECT_EQ(Member(P().ClipObjectOf(m_Root.get()), "old"), "yes");

  P().Advance(false, true, 0);
  EXPECT_FALSE(P().LevelZeroMovieHeld());
  EXPECT_EQ(P().LevelZeroReset(), 1);
  EXPECT_NE(m_Root->Data(), m_Bytes.data());
  EXPECT_EQ(m_Root->DeclaredLength(), static_cast<s32>(next.size()));
  EXPECT_EQ(m_Root->FrameRect().xmax, 4000);
  EXPECT_EQ(P().PendingCount(), 0u);

  P().Advance(false, true, 0);
  EXPECT_FALSE(P().Aborted());
  EXPECT_EQ(P().LevelZeroReset(), 0) << "started, the reset is closed";
  EXPECT_EQ(m_Root->CurrentFrame(), 0);
  EXPECT_EQ(P().FindLevel(0), m_Root.get()) << "the host's root plays the new movie";
  ScriptObject* object = P().ClipObjectOf(m_Root.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Member(object, "old"), "(none)");
  EXPECT_EQ(Member(object, "lang"), "en") << "the new URL's query";
  EXPECT_EQ(g_Events.size(), 1u) << "the old movie's listener hears nothing more";
  listener->Release();
}

// Bytes that are no movie (or a movie cut short) leave level 0 as it is, and the load ends
// as failed, by either way the bytes came.
TEST_F(WispLoadRequests, BytesThatAreNoMovieFailALevelZeroLoadAndKeepItsMovie) {
  std::vector<u8> cut = SmallMovie();
  cut.resize(cut.size() - 2);
  const std::string texts[] = {"not a movie at all", std::string(cut.begin(), cut.end())};
  ScriptObject* listener = Recorder("broadcastMessage");
  for (const std::string& text : texts) {
    for (bool direct : {true, false}) {
      g_Events.clear();
      Value level;
      level.SetNumber(C(), 0);
      LoadRequest* load = NewRequest("http://h/bad.uef", level, LoadRequest::kLevelTarget,
                                     LoaderListener::Create("", listener, 0));
      level.Release(C());
      const bool taken = load->DeliverBuffer(reinterpret_cast<const u8*>(text.data()),
                                             static_cast<u32>(text.size()), 1, direct);
      EXPECT_EQ(taken, !direct) << "held as received text only";
      load->Complete(200);
      EXPECT_TRUE(load->IsFinished());
      ASSERT_EQ(g_Events.size(), 1u) << direct;
      EXPECT_EQ(g_Events[0].substr(0, 12), "onLoadError,") << g_Events[0];
      EXPECT_FALSE(P().LevelZeroMovieHeld());
      P().Advance(false, true, 0);
      EXPECT_EQ(m_Root->Data(), m_Bytes.data());
      EXPECT_FALSE(P().Aborted());
    }
  }
  listener->Release();
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// A clip that is emptied ends the loads bound to it before the one it now loads for: a
// second load into a level ends the first, a load into a level's path ends the one whose
// movie the level holds; emptying the clip while its own load goes on, or emptying an
// object load's private clip, ends nothing.
TEST_F(WispLoadRequests, EmptyingAClipEndsTheOlderLoadsIntoIt) {
  const std::vector<u8> movie = OneFrameMovie();
  Value level;
  level.SetNumber(C(), 6);
  LoadRequest* first = NewRequest("first.uef", level, LoadRequest::kLevelTarget);
  LoadRequest* second = NewRequest("second.uef", level, LoadRequest::kLevelTarget);
  level.Release(C());
  MovieClip* clip = first->BindLoaderClip();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(second->BindLoaderClip(), clip);
  EXPECT_TRUE(first->IsFinished());
  EXPECT_EQ(first->LoaderClip(), nullptr);
  EXPECT_FALSE(second->IsFinished());

  ASSERT_TRUE(second->DeliverBuffer(movie.data(), static_cast<u32>(movie.size()), 1, true));
  clip->Unload();  // its own load's movie goes: the load goes on
  EXPECT_FALSE(second->IsFinished());
  ASSERT_TRUE(second->DeliverBuffer(movie.data(), static_cast<u32>(movie.size()), 1, true));
  ASSERT_EQ(clip->GotoFrame(0, false), 0);  // on the stage, so its path finds it
  Value path;
  path.SetString(C(), "_level6");
  LoadRequest* third = NewRequest("third.uef", path, 0);
  path.Release(C());
  EXPECT_EQ(third->BindLoaderClip(), clip);
  EXPECT_EQ(clip->Data(), nullptr);
  EXPECT_TRUE(second->IsFinished());
  EXPECT_FALSE(third->IsFinished());

  ScriptObject* target = P().CreateObject();
  Value object;
  object.InitObject(C(), target);
  LoadRequest* data = NewRequest("http://h/d.txt", object, LoadRequest::kObjectTarget);
  object.Release(C());
  MovieClip* own = data->BindLoaderClip();
  ASSERT_NE(own, nullptr);
  own->Unload();
  EXPECT_FALSE(data->IsFinished());
  EXPECT_EQ(data->LoaderClip(), own);
  target->Release();
}

}  // namespace
}  // namespace Wisp
