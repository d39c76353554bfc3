// URL requests on a player serving a real display list: the per-frame limits, replacing a
// queued request, "asfunction:" calls, print and FSCommand URLs, unloading a clip with an
// empty URL, URL-encoded variables, query strings and the header names scripts may not set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

// The tests queue request records on a player, serve the queue by hand, and compare the counters,
// the links of the queue and the recorded texts. Two recorders stand in for outside effects: this
// list, filled by a native script function, and the lists of a player subclass that overrides the
// transfer and window calls. The list is a global shared by the tests, so the fixture empties it
// before each one. Serving spends a per-frame budget that lasts until a test resets the frame
// counters itself.
std::vector<std::vector<std::string>> g_UrlCalls;

// Appends one entry per call, an empty one when there are no arguments, so a test can tell a call
// without arguments from no call at all. The text from ValueToString belongs to the caller and is
// freed once it has been copied.
void RecordUrlCall(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  auto* player = static_cast<Player*>(core);
  std::vector<std::string> texts;
  for (u32 i = 0; i < count; ++i) {
    char* text = player->ValueToString(arguments[i]);
    texts.push_back(text ? text : "(null)");
    MemFree(text);
  }
  g_UrlCalls.push_back(texts);
}

// A player whose host opens windows and starts transfers: both are recorded.
class HostPlayer : public Player {
 public:
  using Player::Player;
  // The return value is the host's verdict on the start: the default 0 lets the load stand, while
  // LoadRequest::kNotStarted makes the player take the request back.
  s32 StartTransfer(LoadRequest* request) override {
    started.push_back(request->GetUrl().Text());
    return answer;
  }
  void OpenWindowUrl(const char* url, const char* window, const std::string&) override {
    opened.push_back(std::string(url) + " in " + window);
  }
  std::vector<std::string> started;
  std::vector<std::string> opened;
  s32 answer = 0;
};

class WispUrlRequests : public Testing::MoviePlayerTest {
 protected:
  // Builds the player here because it has to be a HostPlayer. The order matters: the display list
  // is constructed from the player, the player then gets the list, and only after that is the root
  // clip attached at level 0 and put on its first frame.
  void SetUp() override {
    g_UrlCalls.clear();
    ToolHooks::SetUp();
    m_Player = std::make_unique<HostPlayer>(&m_Context);
    m_List = std::make_unique<DisplayList>(&m_Context, m_Player.get(), m_Player.get());
    m_Player->AttachDisplayList(m_List.get());
    m_Bytes = Testing::NestedMovie();
    m_Root = std::make_unique<MovieClip>();
    ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    ASSERT_EQ(m_Root->GotoFrame(0, false), 0);
  }
  // The downcast holds because SetUp puts a HostPlayer into m_Player.
  HostPlayer& P() { return *static_cast<HostPlayer*>(m_Player.get()); }
  Context* C() { return &m_Context; }
  ScriptObject* Level0Object() { return P().ClipObjectOf(m_Root.get()); }
  // Makes a script object callable through the native recorder and stores it as a member. The
  // value and the creation count are both released afterwards, so the helper keeps no count of its
  // own.
  void SetFunction(ScriptObject* object, const char* name) {
    ScriptObject* f = P().CreateObject();
    f->SetNativeHandler(&RecordUrlCall);
    Value v;
    v.InitObject(C(), f);
    object->SetMemberByName(name, v, false, 0, 1);
    v.Release(C());
    f->Release();
  }
  // The requester is a borrowed pointer without a count of its own: the queue's copy adds one, and
  // a request passed straight to ExecuteUrl does not need one. The scope stays null unless a test
  // sets it.
  UrlRequestRecord Request(const char* url, const char* target = "") {
    UrlRequestRecord r;
    r.url = url;
    r.target = target;
    r.requester = Level0Object();
    return r;
  }
  // Absent members and members of another type give marker texts, so a failed comparison shows
  // which case it was and an empty string stays distinct from both. The type is written with its
  // full path because this method's name hides it.
  std::string Member(ScriptObject* object, const char* name) {
    ::Wisp::Member* m = object->GetMemberByName(name);
    if (!m) return "(none)";
    if (m->value.GetType() != Value::kString) return "(not a string)";
    return m->value.GetStringText();
  }
};

// Print requests are handled without starting a load, so the limit on requests is the one reached
// here, not the one on loads: of 40 queued, 30 are served and 10 stay.
TEST_F(WispUrlRequests, AFrameServesThirtyRequestsAndTheRestWait) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(P().QueueUrlRequest(Request("Print:", "_blank")));
  EXPECT_EQ(P().QueuedUrlRequestCount(), 40u);
  P().ServeUrlQueue(false);
  EXPECT_EQ(P().UrlRequestsServed(), 30u);
  EXPECT_EQ(P().QueuedUrlRequestCount(), 10u);
  P().ServeUrlQueue(false);
  EXPECT_EQ(P().UrlRequestsServed(), 30u) << "the frame's budget is spent";
  // Resetting clears the count of this frame but not the running total, so the total goes on from
  // 30 to 40 when the last ten are served.
  P().ResetFrameCounters();
  P().ServeUrlQueue(false);
  EXPECT_EQ(P().UrlRequestsServed(), 40u);
  EXPECT_EQ(P().QueuedUrlRequestCount(), 0u);

  // Flushing frees without serving.
  P().QueueUrlRequest(Request("Print:", "_blank"));
  // A flush frees each request before the counters are raised, which is why the total is still 40.
  P().ServeUrlQueue(true);
  EXPECT_EQ(P().QueuedUrlRequestCount(), 0u);
  EXPECT_EQ(P().UrlRequestsServed(), 40u);
}

// The print request queued first shows that the replacement keeps its position: the queue is
// print, then "b.txt", with no third entry at the end.
TEST_F(WispUrlRequests, ARequestWithReplaceTakesThePlaceOfTheQueuedOneForTheSameObject) {
  ScriptObject* target = P().CreateObject();
  UrlRequestRecord first = Request("a.txt");
  first.targetObject = target;
  first.flags = UrlRequestRecord::kDataLoad | UrlRequestRecord::kReplace;
  UrlRequestRecord second = first;
  second.url = "b.txt";
  P().QueueUrlRequest(Request("Print:", "_blank"));
  P().QueueUrlRequest(first);
  P().QueueUrlRequest(second);
  ASSERT_EQ(P().QueuedUrlRequestCount(), 2u);
  EXPECT_EQ(P().QueuedUrlRequests()->next->url, "b.txt");
  P().ServeUrlQueue(false);
  // The "./" in front comes from the base path ".", against which the reference is resolved.
  EXPECT_EQ(P().started, (std::vector<std::string>{"./b.txt"})) << "only the second loads";
  target->Release();
}

// The prefix matches in any case, and neither request has a target: "asfunction:" is recognised
// before the target is looked at. Calls are recorded in queue order, so entry 0 belongs to the
// request with the argument.
TEST_F(WispUrlRequests, AsfunctionCallsAVariableOfTheRequestingClip) {
  SetFunction(Level0Object(), "myFunc");
  P().QueueUrlRequest(Request("asfunction:myFunc,hello"));
  P().QueueUrlRequest(Request("ASFUNCTION:myFunc"));
  P().ServeUrlQueue(false);
  ASSERT_EQ(g_UrlCalls.size(), 2u);
  EXPECT_EQ(g_UrlCalls[0], (std::vector<std::string>{"hello"}));
  EXPECT_TRUE(g_UrlCalls[1].empty()) << "without a comma the function gets no argument";
}

TEST_F(WispUrlRequests, PrintIsHandledFsCommandNeverAndOtherWindowsGoToTheHost) {
  LoadRequest* made = nullptr;
  EXPECT_TRUE(P().ExecuteUrl(Request("print:#bframe", "/"), &made));
  EXPECT_TRUE(P().ExecuteUrl(Request("PrintAsBitmap:", ""), &made));
  // ExecuteUrl answers false for a host command whether or not a host takes it, so false does not
  // mean here that the command failed.
  EXPECT_FALSE(P().ExecuteUrl(Request("FSCommand:quit", "now,later"), &made));
  EXPECT_FALSE(P().ExecuteUrl(Request("FSCommand:launch", "x"), &made));
  // Nothing follows the "embedded:" prefix, so the command is refused before its arguments are
  // split.
  EXPECT_FALSE(P().RunFsCommand("embedded:", "a,b", nullptr));
  EXPECT_TRUE(P().ExecuteUrl(Request("http://h/page.html", "_blank"), &made));
  // The name means the player's own window and the request has no scope, so the URL is not handed
  // to the host; the list below therefore holds just the "_blank" one.
  EXPECT_FALSE(P().ExecuteUrl(Request("http://h/page.html", "_self"), &made)) << "this window, no scope";
  EXPECT_EQ(P().opened, (std::vector<std::string>{"http://h/page.html in _blank"}));
  for (const char* name : {"", "_self", "_PARENT", "_top"}) EXPECT_TRUE(Player::IsThisWindow(name)) << name;
  EXPECT_FALSE(Player::IsThisWindow("_blank"));
}

// A host that takes calls: FSCommand hands it the command and its comma-split arguments,
// "embedded:" stripped; "launch" never reaches it.
TEST_F(WispUrlRequests, FsCommandsReachTheHostsCallHook) {
  struct Calls : Player::ScriptHostHooks {
    s32 CallHost(u32 count, const char* const* strings) override {
      // The strings are copied because the array and the texts it points to live only as long as
      // the call.
      calls.emplace_back(strings, strings + count);
      return 0;
    }
    std::vector<std::vector<std::string>> calls;
  } hooks;
  P().SetScriptHostHooks(&hooks);
  LoadRequest* made = nullptr;
  P().ExecuteUrl(Request("FSCommand:clicked", "12,20"), &made);
  EXPECT_TRUE(P().RunFsCommand("embedded:score", "", nullptr));
  EXPECT_FALSE(P().RunFsCommand("launch", "x", nullptr));
  // The hooks object is a local of this test, so the player must let go of it before it goes out
  // of scope.
  P().SetScriptHostHooks(nullptr);
  ASSERT_EQ(hooks.calls.size(), 2u);
  EXPECT_EQ(hooks.calls[0], (std::vector<std::string>{"clicked", "12", "20"}));
  // An empty argument text still makes one empty piece, so the host gets two strings, not one.
  EXPECT_EQ(hooks.calls[1], (std::vector<std::string>{"score", ""}));
}

// "_level3" parses as a level, so the load gets a number as its target and carries the level flag,
// although no flag is set on the request.
TEST_F(WispUrlRequests, LoadsStartThroughTheHostAndAnEmptyUrlUnloadsTheClip) {
  UrlRequestRecord load = Request("menu.swf", "_level3");
  P().QueueUrlRequest(load);
  P().ServeUrlQueue(false);
  ASSERT_EQ(P().started.size(), 1u);
  EXPECT_EQ(P().LoadsStarted(), 1u);
  LoadRequest* request = P().LoadRequests().Head();
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->GetUrl().IsLocal());
  EXPECT_EQ(request->RequestFlags() & LoadRequest::kLevelTarget, LoadRequest::kLevelTarget);

  // A host that cannot start leaves no request behind.
  P().answer = LoadRequest::kNotStarted;
  // The negative answer makes StartLoad unregister, unlink and delete the new request, so both
  // counts stay at the 1 left by the first load.
  P().QueueUrlRequest(Request("other.swf", "_level4"));
  P().ServeUrlQueue(false);
  EXPECT_EQ(P().LoadsStarted(), 1u);
  EXPECT_EQ(P().LoadRequests().CountActive(), 1u);

  ASSERT_NE(ClipA(), nullptr);
  UrlRequestRecord unload = Request("", "/a");
  unload.flags = UrlRequestRecord::kTargetIsPath;
  // False means that no load was made, which is also the result of a successful unload; the
  // removed clip is the real evidence.
  EXPECT_FALSE(P().ExecuteUrl(unload, nullptr));
  EXPECT_EQ(ClipA(), nullptr) << "loadMovie with an empty URL unloads the clip";
}

TEST_F(WispUrlRequests, RequestsResolveAgainstTheMoviesUrlOrAnotherBasePath) {
  Url out(C());
  // The base path "." stands for the movie's own URL.
  P().MovieUrl().SetFromPath("C:\\ui\\menu.swf");
  // The last part of the movie's URL is replaced by the reference, so "menu.swf" gives way to
  // "sub/data.txt" under "/ui/"; "../top.swf" below climbs one directory further, to "C|/".
  P().ResolveUrlAgainstBase("sub/data.txt", out);
  EXPECT_STREQ(out.Text(), "file:///C|/ui/sub/data.txt");
  P().ResolveUrlThroughBase("../top.swf", out);
  EXPECT_STREQ(out.Text(), "file:///C|/top.swf");
  P().ResolveUrlAgainstBase("http://host/a.swf", out);
  EXPECT_STREQ(out.Text(), "http://host/a.swf") << "a URL of its own stays";
  // Any other base path is read as a URL first, the movie's own notwithstanding.
  P().SetBasePath("http://cdn.example/menus/main.swf");
  P().ResolveUrlAgainstBase("icons.swf", out);
  EXPECT_STREQ(out.Text(), "http://cdn.example/menus/icons.swf");
  EXPECT_EQ(out.Kind(), Url::kWeb);
  // Loads go through it.
  P().QueueUrlRequest(Request("menu2.swf", "_level3"));
  P().ServeUrlQueue(false);
  ASSERT_EQ(P().started.size(), 1u);
  EXPECT_EQ(P().started[0], "http://cdn.example/menus/menu2.swf");
  ASSERT_NE(P().LoadRequests().Head(), nullptr);
  // The target is put on the URL after resolving, so it survives a change of base path.
  EXPECT_STREQ(P().LoadRequests().Head()->GetUrl().Target(), "_level3");
  // Normalising: schemes stay, bare names become web URLs, paths local ones.
  for (auto [text, url] : {std::pair{"https://h/x", "https://h/x"}, std::pair{"a-b", "http://a-b"},
                           std::pair{"C:\\dir\\a b.swf", "file:///C|/dir/a%20b.swf"}}) {
    P().NormalizeUrl(text, out);
    EXPECT_STREQ(out.Text(), url) << text;
  }
  P().ResetBasePath();
  EXPECT_STREQ(P().BasePath(), ".");
}

// One loader serves two loads and is found by a different key in each: by level number for
// "_level3" and by path for "/a". The loop gathers both results over the whole list, so the test
// does not depend on the order of the loads.
TEST_F(WispUrlRequests, AClipLoaderCarriedByARequestListensToItsLoad) {
  ScriptObject* loader = P().CreateObject();
  UrlRequestRecord level = Request("menu.swf", "_level3");
  level.loader = loader;
  P().QueueUrlRequest(level);
  ASSERT_NE(ClipA(), nullptr);
  UrlRequestRecord clip = Request("b.swf", "/a");
  clip.flags = UrlRequestRecord::kTargetIsPath;
  clip.loader = loader;
  P().QueueUrlRequest(clip);
  P().ServeUrlQueue(false);
  ASSERT_EQ(P().LoadsStarted(), 2u);
  bool byLevel = false;
  bool byPath = false;
  for (LoadRequest* r = P().LoadRequests().Head(); r; r = r->next) {
    byLevel |= r->FindListenerByLevel(3) == loader;
    byPath |= r->FindListenerByPath("/a") == loader;
  }
  EXPECT_TRUE(byLevel);
  EXPECT_TRUE(byPath);
  loader->Release();
}

// Import numbers start at 1 and rise with each call, and the number is also the level in the
// target text, so the first request aims at "_level1". The flush then drops both imports before a
// load can start.
TEST_F(WispUrlRequests, ImportLoadsTargetTheNextRootAndARefusedPolicyCallsOnData) {
  EXPECT_EQ(P().QueueImportLoad("lib.swf", nullptr), 1);
  EXPECT_EQ(P().QueueImportLoad("lib2.swf", nullptr), 2);
  ASSERT_NE(P().QueuedUrlRequests(), nullptr);
  EXPECT_EQ(P().QueuedUrlRequests()->target, "_level1");
  EXPECT_EQ(P().QueuedUrlRequests()->flags, UrlRequestRecord::kImportRoot);
  P().ServeUrlQueue(true);

  ScriptObject* target = P().CreateObject();
  SetFunction(target, "onData");
  UrlRequestRecord data = Request("vars.txt");
  data.flags = UrlRequestRecord::kDataLoad;
  data.targetObject = target;
  // OnPolicyChecked releases the request's target object and clears the pointer. This record is a
  // local, not a counted copy from the queue, so without the extra count the release would take
  // the test's own.
  target->AddRef();  // the count the waiting request held
  PolicyCheck check;
  check.request = &data;
  // With the answer "refused" no load is tried, and the target's onData is called with one
  // undefined argument instead, which the recorder turns into the text "undefined".
  P().OnPolicyChecked(check, false);
  EXPECT_EQ(data.targetObject, nullptr);
  ASSERT_EQ(g_UrlCalls.size(), 1u);
  EXPECT_EQ(g_UrlCalls[0], (std::vector<std::string>{"undefined"}));
  target->Release();
}

// The first object's holder sends its load through a policy check, which is queued and answered
// inside the same ServeUrlQueue call, so both transfers have started by the time it returns. The
// second object's holder is cleared explicitly so that its load takes the direct way.
TEST_F(WispUrlRequests, ADataLoadIntoAnObjectOfAHolderWaitsForItsPolicyCheck) {
  SecurityScope* scope = P().Security()->GetScope("http://example.com/m.swf", 3, 1);
  ASSERT_NE(scope, nullptr);
  ScriptObject* target = P().CreateObject();
  target->SetHolder(scope);
  UrlRequestRecord data = Request("vars.txt");
  data.flags = UrlRequestRecord::kDataLoad;
  data.targetObject = target;
  P().QueueUrlRequest(data);
  ScriptObject* plain = P().CreateObject();
  plain->SetHolder(nullptr);
  UrlRequestRecord other = Request("other.txt");
  other.flags = UrlRequestRecord::kDataLoad;
  other.targetObject = plain;
  P().QueueUrlRequest(other);
  P().ServeUrlQueue(false);
  EXPECT_EQ(P().PolicyChecksAnswered(), 1u) << "only the object of a holder is checked";
  EXPECT_EQ(P().started.size(), 2u) << "both load: the check allowed the first";
  target->Release();
  plain->Release();
}

TEST_F(WispUrlRequests, UrlEncodedVariablesBecomeStringMembers) {
  ScriptObject* object = P().CreateObject();
  // The pair with an empty name is skipped, and "d" without '=' becomes a member with an empty
  // text. A '+' turns into a space and "%41" into 'A' (4 * 16 + 1 = 65).
  ASSERT_TRUE(P().ParseUrlVariables(object, "a=1&b=hello+world&c=%41&=skipped&d", false, true));
  EXPECT_EQ(Member(object, "a"), "1");
  EXPECT_EQ(Member(object, "b"), "hello world");
  EXPECT_EQ(Member(object, "c"), "A");
  EXPECT_EQ(Member(object, "d"), "");
  // A bad escape inside the text is dropped; one cut by the end stays as text and nothing
  // past the end is read.
  ASSERT_TRUE(P().ParseUrlVariables(object, "e=x%4&f=y%&g=z%4", false, true));
  // In "x%4&" the digit 4 is good but '&' is not, so "%4" goes and "x" is left; in "y%&" only the
  // '%' goes. The '&' still ends the value in both cases.
  EXPECT_EQ(Member(object, "e"), "x");
  EXPECT_EQ(Member(object, "f"), "y");
  ASSERT_TRUE(P().ParseUrlVariables(object, "h=y%", false, true));
  EXPECT_EQ(Member(object, "g"), "z%4");
  EXPECT_EQ(Member(object, "h"), "y%");

  // The variables begin after the first '?' and land on the root clip's script object.
  EXPECT_TRUE(P().ParseQueryIntoClip(m_Root.get(), "http://h/m.swf?lang=en&v=2"));
  EXPECT_EQ(Member(Level0Object(), "lang"), "en");
  EXPECT_EQ(Member(Level0Object(), "v"), "2");
  object->Release();
}

TEST_F(WispUrlRequests, PercentCodingAndQueryStrings) {
  EXPECT_EQ(Player::PercentEncode("a b&c"), "a%20b%26c");
  EXPECT_EQ(Player::PercentDecode("a%20b%26c"), "a b&c");
  // PercentDecode keeps malformed escapes as they are, unlike the variable parser, which drops
  // those inside the text.
  EXPECT_EQ(Player::PercentDecode("100%"), "100%") << "a '%' without two digits stays text";
  EXPECT_EQ(Player::PercentDecode("%4"), "%4");
  EXPECT_EQ(Player::PercentDecode("%zz"), "%zz");

  ScriptObject* object = P().CreateObject();
  object->SetStringMember("q", "a b");
  object->SetStringMember("amp", "&");
  object->SetStringMember("$skip", "1");
  object->SetStringMember("hidden", "1", ScriptObject::kHidden);
  StringBuffer url(C(), "http://h/x", 5);
  ASSERT_TRUE(EncodeVariables(url, &P(), object, false));
  // The '$' name and the hidden member are left out. The URL holds none of '&', '=' and '?', so
  // the first pair is introduced by '?'; here a space becomes '+', not "%20" as in PercentEncode.
  EXPECT_STREQ(url.CStr(), "http://h/x?q=a+b&amp=%26");
  StringBuffer body(C(), 5);
  body.Assign("");
  ASSERT_TRUE(EncodeVariables(body, &P(), object, true));
  EXPECT_STREQ(body.CStr(), "q=a+b&amp=%26");
  object->Release();
}

// "Content_Length" is refused because '_' counts as '-', and case is ignored. The empty name, the
// space and the ':' are refused by the character checks before the table is consulted.
TEST_F(WispUrlRequests, ScriptsMayNotSetTheReservedHeaders) {
  for (const char* name : {"Content-Length", "Content_Length", "content-length", "Referer", "X-Flash-Version", "",
                           "Bad Name", "a:b", "Cookie"})
    EXPECT_FALSE(Player::IsAllowedHeaderName(name)) << name;
  for (const char* name : {"X-Custom", "Accept", "SOAPAction"}) EXPECT_TRUE(Player::IsAllowedHeaderName(name)) << name;
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// The link is only queued: nothing is opened until the queue is served, so the record can be
// examined and then flushed without reaching the host.
TEST_F(WispUrlRequests, ATextFieldsLinkIsQueuedAsAGetUrlFromTheFieldsClip) {
  ASSERT_TRUE(P().OpenTextLink(m_Root.get(), "http://example.invalid/menu", "_self"));
  const UrlRequestRecord* queued = P().QueuedUrlRequests();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->url, "http://example.invalid/menu");
  EXPECT_EQ(queued->target, "_self");
  EXPECT_EQ(queued->method, UrlRequestRecord::kMethodNone);
  P().ServeUrlQueue(true);
}

// Remote code may not load a local file (resolved as it would be loaded) into a target
// that belongs to a holder; remote URLs, and local code, go on.
TEST_F(WispUrlRequests, RemoteCodeCannotLoadALocalFileIntoATarget) {
  // The clip must have its script object before the loads are served: the holder is read from that
  // object, and without a holder the refusal checked here does not apply.
  ASSERT_NE(P().ClipObjectOf(ClipA()), nullptr);  // the target's object and its holder
  SecurityScope* remote = P().Security()->GetScope("http://remote.example/a.uef", 3, 1);
  SecurityScope* local = P().Security()->GetScope("file:///a.uef", 1, 1);
  ASSERT_TRUE(remote && local);
  remote->AddRef();  // the test's counts: each queued copy drops its own
  local->AddRef();
  HeldScope holdRemote(remote), holdLocal(local);
  struct Case {
    const char* url;
    SecurityScope* scope;
    bool started;
  };
  // The relative "menu.swf" becomes a local file against the base path, so the remote scope is
  // refused it just as it is the full "file:" URL; the same text from the local scope starts a
  // load.
  const Case cases[] = {
      {"menu.swf", remote, false},
      {"file:///C|/menu.swf", remote, false},
      {"http://remote.example/menu.swf", remote, true},
      {"menu.swf", local, true},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the expected size is 0 or 1 for that case alone.
    P().started.clear();
    UrlRequestRecord load = Request(c.url, "/a");
    load.flags = UrlRequestRecord::kTargetIsPath;
    load.scope = c.scope;
    P().QueueUrlRequest(load);
    P().ServeUrlQueue(false);
    EXPECT_EQ(P().started.size(), c.started ? 1u : 0u) << c.url;
  }
}

}  // namespace
}  // namespace Wisp
