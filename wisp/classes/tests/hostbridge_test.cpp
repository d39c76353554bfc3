// The host bridge over small movies with a host that records what it hears: ExtendedEvents
// registration (one event object per name), listeners kept once and the event retired with
// its last one (functions a script kept answer false afterwards), the host's dispatch
// reaching onEvent; the Tween constructor's argument checks (a refused tween object gets no
// toString); register's subscriptions of the calling clip with their use counts.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/runtime/counted.h"
#include "wisp/script/hostbridge.h"

namespace Wisp::Testing {
namespace {

// Script text that pushes the boolean true. I(1) pushes a number instead, and the tween cases
// below depend on the difference.
std::string True() { return "Push b:5 b:1\n"; }

// A named-event record the test owns: the last count does not free it.
struct Token : CountedObject {
  // The tokens are held by value in BridgeHost::tokens, so freeing one here would be wrong. It
  // also lets a test read a count of 0 after the last release.
  void DestroyAndFree() override {}
};

struct BridgeHost : Player::ScriptHostHooks {
  std::vector<std::pair<std::u16string, bool>> notices;
  struct Started {
    std::string property, easing;
    double duration;
    u8 keep;
    std::u16string extra;
  };
  std::vector<Started> tweens;
  std::vector<u32> stopped;
  // Pointers to these tokens are handed out and kept by clips. A std::map does not move its
  // entries when others are added, so the pointers hold; a vector would break them.
  std::map<std::string, Token> tokens;  // the names the host knows

  s32 NotifyEvent(const char16_t* name, bool subscribed) override {
    notices.emplace_back(name, subscribed);
    return 1;
  }
  u32 StartTween(MovieClip*, const ScriptTween& t) override {
    // The text is copied during the call, and a null extra is recorded as an empty string, so the
    // record cannot tell the two apart.
    tweens.push_back({t.property, t.easing, t.duration, t.keep, t.extra ? t.extra : u""});
    // The id is the number of recorded tweens plus 40, so the first is 41 and none is 0. Clearing
    // tweens makes the ids start again at 41.
    return static_cast<u32>(tweens.size()) + 40;
  }
  void StopTween(u32 id) override { stopped.push_back(id); }
  // A known name comes back with one count added, which the caller has to release. An unknown name
  // gives null and changes no count.
  CountedObject* AcquireNamedEvent(const char* name) override {
    auto found = tokens.find(name);
    if (found == tokens.end()) return nullptr;
    found->second.AddRef();
    return &found->second;
  }
};

class WispHostBridge : public ClassTest {
 protected:
  void SetUp() override {
    ClassTest::SetUp();
    // Indexing the map is enough to create each token, with no count taken yet. The names are
    // "a.b.c" and its leading parts, which register is expected to ask for.
    for (const char* name : {"a", "a.b", "a.b.c"}) m_Host.tokens[name];
    P().SetScriptHostHooks(&m_Host);
  }
  void TearDown() override {
    // The hooks stay in place here, unlike in a fixture that clears them first, because clips that
    // go during the teardown still release tokens held by m_Host.
    ClassTest::TearDown();  // the clips give their subscriptions back
  }
  u32 Notices(bool subscribed) const {
    u32 n = 0;
    // Only notices for onPause are counted, so a test that expects no notice at all looks at the
    // list itself.
    for (const auto& notice : m_Host.notices) n += notice.first == u"onPause" && notice.second == subscribed;
    return n;
  }
  BridgeHost m_Host;
};

// function onEv() { heard = arguments.length; first = arguments[0]; }
const std::string kListener = Set("l", New("Object")) +
                              "DefineFunction s:onEv w:0 w:@onEvEnd\n" +
                              Set("heard", Field(Get("arguments"), "length")) +
                              Set("first", Field(Get("arguments"), "0")) + "onEvEnd:\n" + Get("l") + S("onEvent") +
                              Get("onEv") + "SetMember\n";

TEST_F(WispHostBridge, AnEventNameMakesOneEventObject) {
  const std::string events = Get("ExtendedEvents");
  // The first read of ExtendedEvents.onPause makes the event. Adding the same name later answers
  // true without making another, while an empty name or a second argument is refused.
  const std::string script = Set("e1", Field(events, "onPause")) + Set("add", Call("ASnative", {I(2400), I(0)})) +
                             Set("again", Call("add", {S("onPause")})) + Set("e2", Field(events, "onPause")) +
                             Set("none", Call("add", {S("")})) + Set("two", Call("add", {S("x"), S("y")}));
  ASSERT_TRUE(Run(script));
  EXPECT_EQ(Var("again"), "boolean true");
  EXPECT_EQ(Var("none"), "boolean false");
  EXPECT_EQ(Var("two"), "boolean false");
  ASSERT_NE(P().Events(false), nullptr);
  EXPECT_EQ(P().Events(false)->EventCount(), 1u);
  // The host hears of the name once, although it was read twice and added once more.
  EXPECT_EQ(Notices(true), 1u);
  // The values are fetched themselves, since Var gives only text and two different objects could
  // read the same.
  Value e1, e2;
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "e1", e1, nullptr, 0));
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "e2", e2, nullptr, 0));
  EXPECT_NE(e1.AsObject(), nullptr);
  EXPECT_EQ(e1.AsObject(), e2.AsObject()) << "the first read answers the event object itself";
  // Both values are given back by hand once compared.
  e1.Release(C());
  e2.Release(C());
}

TEST_F(WispHostBridge, EventsNeedInitialisingAndAnObjectToLiveIn) {
  // Nothing reads ExtendedEvents before the first add, so that call comes too early and answers
  // false. The global is then set to 5 before the start function runs: starting still answers
  // true, but a later add has no object to put the event in.
  const std::string script = Set("add", Call("ASnative", {I(2400), I(0)})) +
                             Set("early", Call("add", {S("onPause")})) +
                             // A global ExtendedEvents that is no object takes no event object.
                             Get("_global") + S("ExtendedEvents") + I(5) + "SetMember\n" +
                             Set("start", Call("ASnative", {I(2400), I(256)})) + Set("started", Call("start")) +
                             Set("refused", Call("add", {S("onPause")}));
  ASSERT_TRUE(Run(script));
  EXPECT_EQ(Var("early"), "boolean false");
  EXPECT_EQ(Var("started"), "boolean true");
  EXPECT_EQ(Var("refused"), "boolean false");
  EXPECT_EQ(P().Events(false)->EventCount(), 0u);
  // A refused name must not reach the host, neither as subscribed nor as dropped.
  EXPECT_TRUE(m_Host.notices.empty());
}

TEST_F(WispHostBridge, ListenersAreKeptOnceAndTheLastRetiresTheEvent) {
  // The event object is kept in k because retiring takes onPause off ExtendedEvents. Reading the
  // property again would make a new event and hide what the old functions answer.
  const std::string event = Get("k");
  const std::string script = kListener + Set("k", Field(Get("ExtendedEvents"), "onPause")) +
                             Set("a1", Method(event, "addListener", {Get("l")})) +
                             Set("a2", Method(event, "addListener", {Get("l")})) +
                             Set("plain", Method(event, "addListener", {I(3)})) +
                             Set("r1", Method(event, "removeListener", {Get("l")})) +
                             Set("r2", Method(event, "removeListener", {Get("l")})) +
                             Set("late", Method(event, "addListener", {Get("l")}));
  ASSERT_TRUE(Run(script));
  EXPECT_EQ(Var("a1"), "boolean true");
  // Adding a listener that is already there counts as success, though it makes no second record.
  // That is why the single removal in r1 is enough to retire the event.
  EXPECT_EQ(Var("a2"), "boolean true");
  EXPECT_EQ(Var("plain"), "boolean false");
  EXPECT_EQ(Var("r1"), "boolean true");
  // The retired event's functions no longer reach a record.
  EXPECT_EQ(Var("r2"), "boolean false");
  EXPECT_EQ(Var("late"), "boolean false");
  EXPECT_EQ(Notices(true), 1u);
  EXPECT_EQ(Notices(false), 1u) << "one listener added twice is one record";
  EXPECT_EQ(P().Events(false)->EventCount(), 0u);
  EXPECT_EQ(P().Events(false)->ListenerCount(), 0u);
  // The property itself is gone, so a script that reads onPause later starts with a new event.
  EXPECT_EQ(Own(Global("ExtendedEvents"), "onPause"), nullptr);
}

TEST_F(WispHostBridge, TheHostsEventCallsOnEvent) {
  const std::string event = Field(Get("ExtendedEvents"), "onPause");
  // The listener l has an onEvent that notes its arguments. The clip is added as a second listener
  // but has no onEvent, so the variables checked below come from l alone.
  const std::string script = kListener + Method(event, "addListener", {Get("l")}) + "Pop\n" +
                             Set("clip", Method(event, "addListener", {This()}));
  ASSERT_TRUE(Run(script));
  EXPECT_EQ(Var("clip"), "boolean true") << "a clip listens through its object";
  // Host calls wait for a started movie.
  P().QueueStart(m_Root.get());
  P().Start();
  ASSERT_TRUE(P().Started());
  ExtendedEvents* events = P().Events(false);
  ASSERT_NE(events, nullptr);
  const char* onlyName[] = {"onPause"};
  EXPECT_EQ(events->ListenerCount(), 2u);
  // The first entry names the event and the rest become the arguments of onEvent, so one entry
  // gives heard = 0 and three give 2.
  EXPECT_EQ(events->Dispatch(1, onlyName), 1);
  // Dispatch only queues the calls. Until the queue is processed, onEvent has not run and heard is
  // not yet set.
  ASSERT_TRUE(P().ProcessActionQueue(false));
  EXPECT_EQ(Var("heard"), "number 0");
  const char* withArguments[] = {"onPause", "now", "2"};
  EXPECT_EQ(P().CallRegisteredCallbacks(3, withArguments), 1) << "the host's script call reaches the listeners";
  ASSERT_TRUE(P().ProcessActionQueue(false));
  EXPECT_EQ(Var("heard"), "number 2");
  EXPECT_EQ(Var("first"), "string now");
  const char* unknown[] = {"onResume"};
  const char* empty[] = {""};
  // The answers differ by cause: 6 for a name that has no event, 0 for an empty name or an empty
  // list, 1 for a delivered event.
  EXPECT_EQ(events->Dispatch(1, unknown), 6);
  EXPECT_EQ(events->Dispatch(1, empty), 0);
  EXPECT_EQ(events->Dispatch(0, onlyName), 0);
}

TEST_F(WispHostBridge, TweenChecksItsArgumentsBeforeTheHostStartsOne) {
  // Builds a tween expression with nine arguments, the duration sixth and keep ninth, and an
  // optional extra text after them. Calling toString on the result shows whether the constructor
  // accepted them, as a refused object has no such method and the call gives undefined.
  auto tween = [](std::string duration, std::string keep, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {This(), S("_x"), S("EaseNone"), I(0), I(100), duration, I(0), I(0), keep};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Method(New("WispTween", arguments), "toString");
  };
  const struct {
    const char* what;
    std::string expression;
    const char* text;
    // How many tweens the host must have recorded. It is checked besides the text, so that a
    // refusal which still reached the host would fail.
    size_t started;
  } cases[] = {
      {"a tween", tween(I(2), True()), "string [object WispTween]", 1},
      {"a NaN duration", tween(D(NAN), True()), "undefined undefined", 0},
      {"an infinite duration", tween(D(INFINITY), True()), "undefined undefined", 0},
      {"a number for keep", tween(I(2), I(1)), "undefined undefined", 0},
      {"a number for the extra text", tween(I(2), True(), {I(5)}), "undefined undefined", 0},
      {"an extra text", tween(I(2), True(), {S("done")}), "string [object WispTween]", 1},
      {"eight arguments", Method(New("WispTween", {This(), S("_x"), S("EaseNone"), I(0), I(100), I(1), I(0), I(0)}),
                                 "toString"),
       "undefined undefined", 0},
      {"an empty property", Method(New("WispTween", {This(), S(""), S("EaseNone"), I(0), I(100), I(1), I(0), I(0),
                                                      True()}),
                                   "toString"),
       "undefined undefined", 0},
      {"no clip", Method(New("WispTween", {I(1), S("_x"), S("EaseNone"), I(0), I(100), I(1), I(0), I(0), True()}),
                         "toString"),
       "undefined undefined", 0},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the size counts this case's tween alone.
    m_Host.tweens.clear();
    ASSERT_TRUE(Run(Set("r", c.expression))) << c.what;
    EXPECT_EQ(Var("r"), c.text) << c.what;
    EXPECT_EQ(m_Host.tweens.size(), c.started) << c.what;
  }
  // The last case of the table was refused and left the list empty, so the tween made here is
  // entry 0.
  ASSERT_TRUE(Run(Set("r", tween(I(2), True(), {S("done")}))));
  ASSERT_EQ(m_Host.tweens.size(), 1u);
  EXPECT_EQ(m_Host.tweens[0].extra, u"done");
  EXPECT_EQ(m_Host.tweens[0].duration, 2);
  EXPECT_EQ(m_Host.tweens[0].keep, 1);
  // Through the utility package; valueOf answers the tween object.
  const std::string made = New("Tween", {This(), S("_y"), S("EaseBounceOut"), I(0), I(1), I(1), I(0), I(0), True()});
  // New looks its class up by variable name, so the class from wisp.utils is first stored as
  // Tween. The name is pushed before the value, the order SetVariable takes them in.
  ASSERT_TRUE(Run("Push b:0 s:Tween\n" + Field(Field(Get("wisp"), "utils"), "Tween") + "SetVariable\n" +
                  Set("t", made) + Set("same", Method(Get("t"), "valueOf"))));
  EXPECT_EQ(Var("same"), "object [object WispTween]");
}

TEST_F(WispHostBridge, AKeptTweenStopsWithItsObject) {
  ASSERT_TRUE(Run(""));
  for (bool keep : {true, false}) {
    m_Host.stopped.clear();
    Value flag;
    flag.SetBoolean(C(), keep);
    // The object is constructed from here and not by a script, so no script variable keeps it
    // alive and the test decides when its last count goes.
    Value made = CallObject(nullptr, Global("WispTween"),
                            {Obj(P().ClipObjectOf(m_Root.get())), Text("_alpha"), Text("EaseNone"), Number(0),
                             Number(1), Number(1), Number(0), Number(0), flag},
                            true);
    ASSERT_NE(made.AsObject(), nullptr);
    // The same sum as in StartTween. The list is not cleared between the two rounds, so the ids
    // are 41 and then 42.
    const u32 id = static_cast<u32>(m_Host.tweens.size()) + 40;
    made.Release(C());  // the object's last count
    if (keep)
      EXPECT_EQ(m_Host.stopped, std::vector<u32>{id});
    else
      EXPECT_TRUE(m_Host.stopped.empty()) << "a tween not kept is left to the host";
  }
}

TEST_F(WispHostBridge, RegisterSubscribesTheCallingClip) {
  const std::string registry = Field(Field(Get("wisp"), "utils"), "ASClass");
  // Registering "a.b.c" subscribes the clip to "a", "a.b" and "a.b.c", one entry for each leading
  // part of the name.
  const std::string call = Method(registry, "register", {S("a.b.c")}) + "Pop\n";
  // The first name is registered twice to raise the use counts. The host does not know "q" and
  // answers null, so it must add no entry: the list stays at 3, not 4.
  ASSERT_TRUE(Run(call + call + Method(registry, "register", {S("q")}) + "Pop\n"));
  const auto* list = m_Root->Subscriptions();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  // Repeats are counted in the clip's own entry, so two calls give 2 uses here.
  for (const MovieClip::Subscription& entry : *list) EXPECT_EQ(entry.uses, 2u);
  for (const char* name : {"a", "a.b", "a.b.c"}) {
    // The token's count stays at 1, since the entry holds a single count whatever its uses. Taking
    // one for each call would need as many releases when the clip goes.
    EXPECT_EQ(m_Host.tokens[name].RefCount(), 1) << name << ": one count however often";
    bool listed = false;
    // Entries are matched by address, which shows that the clip holds the host's own token.
    for (const MovieClip::Subscription& entry : *list) listed = listed || entry.event == &m_Host.tokens[name];
    EXPECT_TRUE(listed) << name;
  }
  // Giving up the clip has to release each token once, even with 2 uses, so every count falls from
  // 1 to 0.
  m_Root.reset();
  for (const char* name : {"a", "a.b", "a.b.c"}) EXPECT_EQ(m_Host.tokens[name].RefCount(), 0) << name;
}

}  // namespace
}  // namespace Wisp::Testing
