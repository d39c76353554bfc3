// Track slots, rules, signals, triggers, stocks and callbacks driven by small node lists
// run through the track runner, and the AI native operation call over a published
// reflection registry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/reflx/tests/reflxfixture.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/lib/control/scrcontrol.h"
#include "engine/script/nativemodels.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/tests/runnerfixture.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace scripttest {
namespace {

constexpr u32 kNoteNode = 0x7301;

// EvalNote is a plain function without a fixture pointer, so the notes live in a static that SetUp
// clears for each test.
std::vector<s32>& Notes() {
  static std::vector<s32> notes;
  return notes;
}

// [note]: pops a 4-byte word and notes it.
u8* EvalNote(u8* node) {
  Notes().push_back(ScriptStack::PopInt());
  // The note node has no operands, so the next node follows its 8-byte header directly.
  return node + 8;
}

// Node lists mixing the script type's literals and library functions with the test nodes.
class Nodes {
 public:
  Nodes& Int(s32 v) {
    list->Header(ScriptRegistry::MakeId(ScriptValueTypes::kInteger, 0));
    list->Operand(v);
    return *this;
  }
  // Pointers travel as their 4-byte reference word, here inside an ordinary integer literal.
  Nodes& Ref(const void* p) { return Int(static_cast<s32>(Keel::ToRef32(p))); }
  // Stores the bytes inline after the header, so a function that takes the value by reference sees
  // an address inside the node list.
  Nodes& Value(u32 type, const void* value, u32 size) {
    list->Header(ScriptRegistry::MakeId(type, 0));
    list->Whole(value, size);
    return *this;
  }
  Nodes& Fn(u32 number) {
    list->Header(ScriptRegistry::MakeId(number, 0));
    return *this;
  }
  Nodes& Test(u32 entry, std::initializer_list<s32> operands = {}) {
    list->Header(TestId(entry));
    for (s32 o : operands) list->Operand(o);
    return *this;
  }
  Nodes& Rec(s32 tag) { return Test(kRecordNode, {tag}); }
  Nodes& Note() { return Test(kNoteNode); }
  // Call it once and last: the pointer goes into the list's own storage, which adding more nodes
  // could move.
  u64* Done() {
    list->End();
    return list->units.data();
  }
  // Not freed here; Build hands it to the fixture's lists while the builder object goes into
  // builders.
  NodeList* list = new NodeList;
};

class NativeCallObject : public NativeModelObject {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  // The factor shows swapped arguments: (1, 2) gives 21, (2, 1) would give 12.
  s32 Call(s32 a, s32 b) override { return a + 10 * b; }
  void Restart() override {}
  void Update(f32) override {}
};

class ControlTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    ASSERT_TRUE(ScriptValueTypes::Register());
    ASSERT_TRUE(ScriptLibraries::RegisterScr(7100, 7199));
    ScrModifier::Hooks() = {};  // no rule pass, no tasks: the tests set the rules up
    ASSERT_TRUE(ScriptRegistry::Register({&EvalNote, nullptr, TestId(kNoteNode), 0, kScriptKindKeyword, "note", 0}));
    Notes().clear();
    // Makes the instance the running one, so the tests can call the SCR_ functions directly
    // without going through a track.
    TrackRunner::BeginInstance(instance);
  }
  void TearDown() override {
    // Callback records and nodes name modifiers that are deleted further down, so they go first.
    WorldManager::Get().ClearCallbacks();
    instance->FreeCallbacks();
    for (ScrModifier* m : others) {
      m->FreeCallbacks();
      // The model belongs to the fixture and is shared by these instances, so it is detached
      // before the delete.
      m->model = 0;
      delete m;
    }
    // ControlRules points these at arrays inside the test object, which the instance does not own;
    // they are unhooked before the base fixture tears the instance down.
    instance->ruleStates = nullptr;
    instance->ruleStateCount = 0;
    instance->executionList = nullptr;
    for (ScriptFunction* f : functions) delete f;
    for (Nodes* n : builders) delete n;
    RunnerTest::TearDown();
  }

  // The vectors hold pointers, so a builder returned earlier stays valid when more are added.
  Nodes& Build() {
    builders.push_back(new Nodes);
    lists.push_back(builders.back()->list);
    return *builders.back();
  }
  // Closes the node list, so the builder must be complete. The tag matters because a reference
  // word that names no track record reads as null.
  ScriptTrack* TrackOf(Nodes& nodes, const char* name = "", u16 flags = 0) {
    auto* t = new ScriptTrack{};
    t->tag = ScriptTrack::kTag;
    t->flags = flags;
    std::strncpy(t->name, name, sizeof(t->name) - 1);
    t->nodes = nodes.Done();
    tracks.push_back(t);
    return t;
  }
  ScriptFunction* FunctionOf(Nodes& nodes) {
    auto* f = new ScriptFunction{};
    f->nodes = nodes.Done();
    functions.push_back(f);
    return f;
  }
  // A signal bound to the function on the instance (null: no instance).
  static ScriptSignal SignalOf(ScriptFunction* f, Modifier* on = nullptr) {
    ScriptSignal s{};
    s.function = f;
    s.instance = on;
    return s;
  }
  // A function that notes tag and the delivered event, then answers with its stock.
  ScriptFunction* NotingFunction(s32 tag) {
    // Each run leaves two notes, first the tag and then the event read through SCR_CBTypeGet.
    return FunctionOf(Build().Int(tag).Note().Fn(7198).Note().Test(kReturnStockNode));
  }
  // A second script instance on the same model but without a game object, freed in TearDown.
  ScrModifier* Other() {
    ScrModifier* m = ScrModifier::CreateInstance(nullptr);
    m->model = Keel::ToRef32(model);
    others.push_back(m);
    return m;
  }
  void Frame() { TrackRunner::Run(instance); }

  std::vector<Nodes*> builders;
  std::vector<ScriptFunction*> functions;
  std::vector<ScrModifier*> others;
};

// ---- Tracks ---------------------------------------------------------------------------

TEST_F(ControlTest, ChangeNowRunsTheNewTrackInTheSameFrameAndChangeFromTheNext) {
  // B notes its transition bit 1 every run.
  ScriptTrack* b = TrackOf(Build().Rec(10).Int(1).Fn(7196).Note());
  // The same script runs with both numbers, so the differences below come from the function alone:
  // 7102 switches at once, 7101 from the next frame.
  for (u32 number : {7102u, 7101u}) {
    SCOPED_TRACE(number);
    Visits().clear();
    Notes().clear();
    ScriptTrack* a = TrackOf(Build().Rec(1).Ref(b).Fn(number).Rec(2));
    Request(0, a);
    instance->runningTracks[0] = nullptr;
    instance->waitTimers[0] = -0.5f;  // counts up without delaying; only the plain change clears it
    Frame();
    if (number == 7102) {
      // Tag 2 is missing because the status ended the first track before its last node; 10 shows
      // the new track ran in the same frame.
      EXPECT_EQ(Tags(), (std::vector<s32>{1, 10}));
      // A first run has run mode 1, and 1 & 1 notes 1.
      EXPECT_EQ(Notes(), (std::vector<s32>{1}));
      EXPECT_LT(instance->waitTimers[0], 0.0f);
    } else {
      // The plain change lets the old track run to its end, so tag 2 is there and the new track
      // has noted nothing yet.
      EXPECT_EQ(Tags(), (std::vector<s32>{1, 2}));
      EXPECT_TRUE(Notes().empty());
      EXPECT_EQ(instance->waitTimers[0], 0.0f);
      Frame();
      EXPECT_EQ(Tags(), (std::vector<s32>{1, 2, 10}));
      EXPECT_EQ(Notes(), (std::vector<s32>{1}));
    }
    EXPECT_EQ(SCR_TrackGet(0), b);
    Frame();
    // A continued run has mode 4, and 1 & 4 is 0.
    EXPECT_EQ(Notes().back(), 0);  // a continued run is no transition
  }
}

TEST_F(ControlTest, ATrackThatKeepsChangingNowToItselfEndsTheFrame) {
  // The literal is patched once the track exists: the track names itself.
  Nodes& loop = Build().Rec(1).Int(0).Fn(7102);
  ScriptTrack* t = TrackOf(loop);
  const s32 ref = static_cast<s32>(Keel::ToRef32(t));
  // Every header and operand takes one unit: Rec(1) fills units 0 and 1, the integer's header is
  // unit 2, so its value is at unit 3.
  std::memcpy(loop.list->At(3), &ref, 4);
  Request(0, t);
  Frame();
  // Each round records one visit, so 64 visits mean the runner broke off after 64 rounds within
  // one frame.
  EXPECT_EQ(Visits().size(), 64u);
  Frame();  // the next frame goes on the same way
  EXPECT_EQ(Visits().size(), 128u);
}

TEST_F(ControlTest, AnOverridableTrackIsReplacedByTheFirstSameNamedTrackOfTheModelChain) {
  ScriptTrack* base = TrackOf(Build().Rec(1), "Walk", ScriptTrack::kOverridable);
  ScriptTrack* plain = TrackOf(Build().Rec(2), "Walk");
  ScriptTrack* derived = TrackOf(Build().Rec(3), "Walk");
  ScriptTrack* other = TrackOf(Build().Rec(4), "Walkx");
  auto parent = std::make_unique<ScriptModel>();
  parent->tag = ScriptModel::kTag;
  u32 parentTracks[] = {Keel::ToRef32(base)};
  parent->tracks = parentTracks;
  parent->trackCount = 1;
  // The longer name comes first, so a comparison that accepted a mere prefix would pick the wrong
  // record.
  u32 ownTracks[] = {Keel::ToRef32(other), Keel::ToRef32(derived)};
  model->tracks = ownTracks;
  model->trackCount = 2;
  model->parent = parent.get();

  SCR_TrackChange(2, base);
  // The model's own list is searched before the parent's, so its record is found rather than the
  // base.
  EXPECT_EQ(SCR_TrackGet(2), derived);
  EXPECT_EQ(instance->resumeNodes[2], reinterpret_cast<u8*>(derived->nodes));
  SCR_TrackChange(2, plain);  // without flag 0x2 the record itself
  EXPECT_EQ(SCR_TrackGet(2), plain);
  // A count of 1 leaves just Walkx in the model's own list; the parent's Walk is the base record,
  // so it comes back either way.
  model->trackCount = 1;  // no same-named record: the record itself
  SCR_TrackChange(2, base);
  EXPECT_EQ(SCR_TrackGet(2), base);
  // The parent and both reference arrays are locals of this test, so the model must let go of them
  // before it ends.
  model->parent = nullptr;
  model->tracks = nullptr;
  model->trackCount = 0;
}

TEST_F(ControlTest, StopClearsTheSlotAndSlotsOutsideZeroToFourAreIgnored) {
  ScriptTrack* t = TrackOf(Build().Rec(1));
  SCR_TrackChange(4, t);
  instance->waitTimers[4] = 1.0f;
  // Requesting the same record again still clears the timer set just above.
  SCR_TrackChange(4, t);
  EXPECT_EQ(instance->waitTimers[4], 0.0f);
  EXPECT_EQ(SCR_TrackGet(4), t);
  SCR_TrackStop(4);
  EXPECT_EQ(SCR_TrackGet(4), nullptr);
  EXPECT_EQ(instance->resumeNodes[4], nullptr);
  // One value below the range, the first one above it and one far out.
  for (s64 slot : {-1, 5, 1000}) {
    SCR_TrackChange(slot, t);
    SCR_TrackStop(slot);
    EXPECT_EQ(SCR_TrackGet(slot), nullptr);
  }
  // Outside a track the frame's slot is -1: the current-slot functions do nothing.
  ScriptVm::Frame().trackSlot = -1;
  SCR_TrackCurChange(t);
  EXPECT_EQ(SCR_TrackCurGet(), nullptr);
  // The ignored calls must not have touched a neighbouring slot either.
  for (u32 n = 0; n < ScrModifier::kSlotCount; ++n) EXPECT_EQ(instance->requestedTracks[n], nullptr);
}

TEST_F(ControlTest, CurStopAndCurGetWorkOnTheRunningSlot) {
  // Notes the slot's record before and after the stop. The second note shows that stopping does
  // not cut off the code already running.
  ScriptTrack* t = TrackOf(Build().Fn(7136).Note().Fn(7104).Fn(7136).Note());
  Request(3, t);
  Frame();
  EXPECT_EQ(Notes(), (std::vector<s32>{static_cast<s32>(Keel::ToRef32(t)), 0}));
  EXPECT_EQ(instance->requestedTracks[3], nullptr);
}

// ---- Rules ----------------------------------------------------------------------------

class ControlRules : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    rules[0].name = const_cast<char*>("Walk");
    rules[1].name = const_cast<char*>("Run");
    for (u32 i = 0; i < 2; ++i) {
      states[i] = {};
      states[i].rule = &rules[i];
      states[i].index = i;
      // Both rules start active, so a pause or an unwanted change shows in the flags.
      states[i].flags = ScriptRuleState::kActive;
    }
    // The instance borrows the fixture's array; the teardown of ControlTest unhooks it again.
    instance->ruleStates = states;
    instance->ruleStateCount = 2;
  }
  // A cached value is the index plus one, and 0 leaves the value unbound so that the name is
  // looked up.
  static ScrRuleValue Value(const char* name, u32 cached = 0) {
    ScrRuleValue v{};
    std::strncpy(v.name, name, sizeof(v.name) - 1);
    v.cachedIndex = cached;
    return v;
  }
  ScriptRule rules[2] = {};
  ScriptRuleState states[2];
};

TEST_F(ControlRules, PauseBindsByNameIgnoringCaseAndUnknownNamesChangeNothing) {
  ScrRuleValue unknown = Value("Jump");
  SCR_RulePause(instance, &unknown);
  EXPECT_EQ(unknown.cachedIndex, 0u);
  EXPECT_EQ(states[0].flags, ScriptRuleState::kActive);
  EXPECT_EQ(states[1].flags, ScriptRuleState::kActive);

  ScrRuleValue run = Value("rUN");
  SCR_RulePause(instance, &run);
  // Run has index 1, so the bound value is 2.
  EXPECT_EQ(run.cachedIndex, 2u);
  // Equality with the paused bit alone also proves that the active bit was dropped.
  EXPECT_EQ(states[1].flags, ScriptRuleState::kPaused);
  SCR_RuleUnPause(instance, &run);
  EXPECT_EQ(states[1].flags, 0u);  // the rules pass may activate it again

  // A bound value is used as it is, whatever its name says.
  ScrRuleValue bound = Value("Walk", 2);
  SCR_RulePause(instance, &bound);
  EXPECT_EQ(states[0].flags, ScriptRuleState::kActive);
  EXPECT_EQ(states[1].flags, ScriptRuleState::kPaused);
  // A cached index beyond this instance's rules changes nothing.
  ScrRuleValue stale = Value("Walk", 9);
  // 9 stands for index 8, and this instance has two rules.
  SCR_RulePause(instance, &stale);
  SCR_RulePause(nullptr, &run);
  EXPECT_EQ(states[0].flags, ScriptRuleState::kActive);
}

TEST_F(ControlRules, PauseMePausesTheRunningRuleAndEndsItsCode) {
  rules[1].nodes[2] = Build().Rec(1).Fn(7137).Rec(2).Done();
  states[1].resume = reinterpret_cast<u8*>(rules[1].nodes[2]);
  // SetUp turned the rule pass off, so the state is put on the execution list by hand.
  instance->executionList = &states[1];
  Frame();
  EXPECT_EQ(Tags(), (std::vector<s32>{1}));
  EXPECT_EQ(states[1].flags & (ScriptRuleState::kPaused | ScriptRuleState::kActive), ScriptRuleState::kPaused);
  EXPECT_EQ(states[0].flags, ScriptRuleState::kActive);
  // The code ended halfway, yet the resume point is still the start of the list.
  EXPECT_EQ(states[1].resume, reinterpret_cast<u8*>(rules[1].nodes[2]));
}

// ---- Signals, triggers and stocks -----------------------------------------------------

TEST_F(ControlTest, CallSignalPassesTheStockByReferenceAndEndsTheCallerOnlyForItsOwnInstance) {
  ScriptFunction* answer = FunctionOf(Build().Rec(5).Test(kReturnStockNode));
  ScriptStock stock{};
  stock.words[0] = 41;
  ScriptSignal signal = SignalOf(answer);
  Nodes& caller = Build().Value(ScriptValueTypes::kSignal, &signal, 88);
  // The current size is the index of the next header, so the stock's bytes begin one unit later.
  const size_t stockUnit = caller.list->units.size() + 1;
  caller.Value(ScriptValueTypes::kStock, &stock, 140).Fn(7143).Rec(6);
  Request(0, TrackOf(caller));
  Frame();
  EXPECT_EQ(Tags(), (std::vector<s32>{5, 6}));
  EXPECT_EQ(SeenStock(), caller.list->At(stockUnit));  // the literal itself, not a copy

  enum Bound { kCaller, kNone, kOther };
  struct Case {
    u32 status;
    Bound bound;
    bool ends;
  };
  // Statuses 3 and 4 end the caller when the signal is bound to nobody or to the caller, but not
  // for another instance; status 2 does not even for the caller.
  for (const Case& c : {Case{3, kCaller, true}, Case{4, kNone, true}, Case{3, kOther, false}, Case{4, kOther, false},
                        Case{2, kCaller, false}}) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.bound);
    ScriptFunction* f = FunctionOf(Build().Rec(5).Test(kStatusNode, {static_cast<s32>(c.status)}));
    Modifier* on = c.bound == kCaller ? instance : c.bound == kOther ? Other() : nullptr;
    ScriptSignal s = SignalOf(f, on);
    Request(0, TrackOf(Build().Value(ScriptValueTypes::kSignal, &s, 88)
                           .Value(ScriptValueTypes::kStock, &stock, 140)
                           .Fn(7143)
                           .Rec(6)));
    Visits().clear();
    Frame();
    // Tag 6 follows the call, so it is missing exactly when the callee ended the caller.
    EXPECT_EQ(Tags(), (c.ends ? std::vector<s32>{5} : std::vector<s32>{5, 6}));
    // The byte stack must be empty again even when the code broke off right after the call.
    EXPECT_EQ(ScriptStack::ByteTop(), 0u);
  }
}

TEST_F(ControlTest, CallTriggerUsesTheTriggersOwnSignalAndStock) {
  ScriptTrigger trigger{};
  trigger.signal = SignalOf(FunctionOf(Build().Test(kReturnStockNode)));
  trigger.stock.words[0] = 1;
  trigger.stock.words[7] = 2;
  Nodes& caller = Build();
  const size_t literal = caller.list->units.size() + 1;
  caller.Value(ScriptValueTypes::kTrigger, &trigger, 228).Fn(7134);
  Request(0, TrackOf(caller));
  Frame();
  // The stock lies 88 bytes into the trigger literal, behind the signal, and is used in place.
  EXPECT_EQ(SeenStock(), caller.list->At(literal) + offsetof(ScriptTrigger, stock));
  EXPECT_EQ(SeenStockWords(), 2u);

  // A temporary stock above the stack top is not written over by the callee.
  ScriptStock* temp = static_cast<ScriptStock*>(ScriptStack::PushSlot(140));
  *temp = trigger.stock;
  // Popping keeps the bytes but lowers the top beneath them, which leaves the stock where a
  // callee's pushes would land.
  ScriptStack::Pop(140);
  EXPECT_EQ(SCR_CallSignal(&trigger.signal, temp), 0u);
  EXPECT_EQ(SeenStock(), temp);
  EXPECT_EQ(SeenStockWords(), 2u);
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);

  ScriptTrigger ending{};
  ending.signal = SignalOf(FunctionOf(Build().Test(kStatusNode, {4})));
  // The signal is bound to no instance, so the callee's status 4 is passed on to whoever called
  // the trigger.
  EXPECT_EQ(SCR_CallTrigger(&ending), 4u);
  ExpectStacksEmpty();
}

TEST_F(ControlTest, SignalTriggerAndStockValues) {
  ScriptFunction* f = FunctionOf(Build().Rec(1));
  ScriptSignal valid = SignalOf(f);
  ScriptSignal invalid = SignalOf(nullptr, instance);  // bound instance, no function: invalid
  EXPECT_EQ(SCR_IsValidSignal(&valid), 1);
  EXPECT_EQ(SCR_IsValidSignal(&invalid), 0);
  ScriptTrigger trigger{};
  EXPECT_EQ(SCR_IsValidTrigger(&trigger), 0);
  SCR_TriggerSetSignal(&trigger, &valid);
  EXPECT_EQ(SCR_IsValidTrigger(&trigger), 1);
  ScriptStock stock{};
  // Word 34 is the last one, 140 / 4 being 35 words, so its arrival shows that the copy reaches
  // the end.
  stock.words[34] = 9;
  SCR_TriggerSetStock(&trigger, &stock);
  ScriptStock out{};
  SCR_TriggerGetStock(&trigger, &out);
  EXPECT_EQ(out.words[34], 9u);
  SCR_ResetStock(&out);
  EXPECT_EQ(out.words[34], 0u);
  SCR_SignalInvalidSet(&valid);
  const ScriptSignal zero{};
  // Compares all bytes, so the bound instance must be cleared as well as the function.
  EXPECT_EQ(std::memcmp(&valid, &zero, sizeof(zero)), 0);

  // Through the registry: the trigger's stock comes back as the result.
  ScriptStack::Push(&trigger, sizeof(trigger));
  CallLibraryFunction(7141);
  // The result is the whole stock on the byte stack, not an address inside the pushed trigger.
  EXPECT_EQ(static_cast<ScriptStock*>(ScriptStack::Pop(140))->words[34], 9u);
  ExpectStacksEmpty();
}

// ---- Callbacks ------------------------------------------------------------------------

TEST_F(ControlTest, CallbacksRunInListOrderAndDeletedNodesAreFreedAtTheNextDelivery) {
  constexpr u32 kEvent = 0x3E80000;
  ScrModifier* target = Other();
  ScriptSignal first = SignalOf(NotingFunction(1));
  ScriptSignal second = SignalOf(NotingFunction(2));
  ModifierCallback* a = SCR_CBAdd(target, kEvent, &first);
  ModifierCallback* b = SCR_CBAdd(target, kEvent, &second);
  // One event further on, so this node must stay silent in the deliveries below.
  ModifierCallback* c = SCR_CBAdd(target, kEvent + 1, &second);
  ASSERT_NE(a, nullptr);
  // New nodes go to the head, which gives the order c, b, a and makes tag 2 run before tag 1.
  EXPECT_EQ(target->Callbacks(), c);
  EXPECT_EQ(a->buffers[0], instance);  // the running instance owns it
  EXPECT_NE(a->buffers[1], &first);    // a heap copy, freed with the node
  EXPECT_EQ(std::memcmp(a->buffers[1], &first, sizeof(first)), 0);
  EXPECT_EQ(a->buffers[2], target);
  EXPECT_EQ(a->nodeFlags, 2u);

  ScriptStock stock{};
  SCR_CBCall(target, kEvent, &stock);
  EXPECT_EQ(Notes(), (std::vector<s32>{2, static_cast<s32>(kEvent), 1, static_cast<s32>(kEvent)}));
  // The callee got the test's own stock object, not a copy.
  EXPECT_EQ(SeenStock(), &stock);
  EXPECT_EQ(SCR_CBTypeGet(), 0);

  // Another modifier's node is not deleted through this target.
  SCR_CBDel(instance, b);
  EXPECT_EQ(b->nodeFlags & ModifierCallback::kDeleted, 0u);
  SCR_CBDel(target, b);
  EXPECT_NE(b->nodeFlags & ModifierCallback::kDeleted, 0u);
  EXPECT_EQ(c->next, b);  // still listed until the next delivery
  Notes().clear();
  SCR_CBCall(target, kEvent, &stock);
  EXPECT_EQ(Notes(), (std::vector<s32>{1, static_cast<s32>(kEvent)}));
  // The second delivery unlinked and skipped the marked node, joining its neighbours.
  EXPECT_EQ(c->next, a);
  SCR_CBCall(nullptr, kEvent, &stock);
}

TEST_F(ControlTest, ANestedDeliveryGivesTheOuterEventBack) {
  constexpr u32 kOuter = 0x3E80000;
  constexpr u32 kInner = 0x3E90000;
  ScriptSignal inner = SignalOf(NotingFunction(2));
  SCR_CBAdd(instance, kInner, &inner);
  // The outer callback delivers the inner event to the instance, then notes its own.
  ScriptStock innerStock{};
  ScriptSignal outer = SignalOf(FunctionOf(Build()
                                               .Int(1)
                                               .Note()
                                               .Ref(instance)
                                               .Int(kInner)
                                               .Value(ScriptValueTypes::kStock, &innerStock, 140)
                                               .Fn(7142)
                                               .Fn(7198)
                                               .Note()
                                               .Test(kReturnStockNode)));
  SCR_CBAdd(instance, kOuter, &outer);
  ScriptStock stock{};
  SCR_CBCall(instance, kOuter, &stock);
  // The outer tag comes first, then the nested callback's tag and event, then the outer event.
  EXPECT_EQ(Notes(), (std::vector<s32>{1, 2, static_cast<s32>(kInner), static_cast<s32>(kOuter)}));
  EXPECT_EQ(SCR_CBTypeGet(), 0);
}

TEST_F(ControlTest, ACallbackBoundToADestroyedInstanceRunsNothing) {
  constexpr u32 kEvent = 0x3E80000;
  ScrModifier* target = Other();
  ScrModifier* live = Other();
  ScrModifier* gone = ScrModifier::CreateInstance(nullptr);
  gone->model = Keel::ToRef32(model);
  // The registering instance binds the signals and puts the nodes on the target.
  TrackRunner::BeginInstance(gone);
  ScriptSignal toGone = SignalOf(NotingFunction(1), gone);
  ScriptSignal toLive = SignalOf(NotingFunction(2), live);
  ASSERT_NE(SCR_CBAdd(target, kEvent, &toGone), nullptr);
  ASSERT_NE(SCR_CBAdd(target, kEvent, &toLive), nullptr);
  // Another instance runs again before the registering one is deleted, so the VM is not left on a
  // dead instance.
  TrackRunner::BeginInstance(instance);
  EXPECT_TRUE(ScrModifier::IsLive(gone));
  // The reference is taken while the object still exists; afterwards only this word is used to ask
  // whether it is live.
  const u32 goneRef = Keel::ToRef32(gone);
  gone->model = 0;
  delete gone;
  EXPECT_FALSE(ScrModifier::IsLive(static_cast<Modifier*>(Keel::FromRef32(goneRef))));
  EXPECT_TRUE(ScrModifier::IsLive(live));
  ScriptStock stock{};
  SCR_CBCall(target, kEvent, &stock);
  // The second signal still runs although the instance that registered it is gone: the instance
  // bound in the signal decides.
  EXPECT_EQ(Notes(), (std::vector<s32>{2, static_cast<s32>(kEvent)}));
  EXPECT_EQ(ScriptVm::Context()->meInstance, instance);
  // The same signal kept in a trigger and called directly answers as one without a function.
  ScriptTrigger trigger{};
  trigger.signal = toGone;
  // Calling the trigger directly adds no note either, so the count below stays at 2.
  EXPECT_EQ(SCR_CallTrigger(&trigger), 0u);
  EXPECT_EQ(Notes().size(), 2u);
  ExpectStacksEmpty();
}

TEST_F(ControlTest, GlobalCallbacksUseTheWorldManagersBucketsAndEventRules) {
  WorldManager& manager = WorldManager::Get();
  ScrModifier* target = Other();
  target->flags |= Modifier::kWorldLevel | Modifier::kActiveApply;
  ScriptSignal first = SignalOf(NotingFunction(1));
  ScriptSignal second = SignalOf(NotingFunction(2));
  constexpr u32 kEvent = 0x3E80000;
  WorldCallback* a = SCR_CBGlobalAdd(target, 63, kEvent, &first);
  WorldCallback* b = SCR_CBGlobalAdd(target, 63, kEvent, &second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(manager.CallbackChain(63), b);  // at the head
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->modifier, target);
  EXPECT_EQ(a->blocks[0], instance);
  EXPECT_EQ(a->blocks[2], target);
  EXPECT_EQ(a->flags, 2u);
  // -1 and 64 are the values just outside the 64 buckets, 0 to 63.
  for (s64 bucket : {-1, 64, 1000}) EXPECT_EQ(SCR_CBGlobalAdd(target, bucket, kEvent, &first), nullptr);

  ScriptStock stock{};
  SCR_CBGlobalCall(kEvent, &stock);
  EXPECT_EQ(Notes(), (std::vector<s32>{2, static_cast<s32>(kEvent), 1, static_cast<s32>(kEvent)}));
  EXPECT_EQ(SeenStock(), &stock);

  // Event 1 reaches only records whose modifier applies; event 3 is delivered once.
  SCR_CBGlobalAdd(target, 0, 1, &first);
  SCR_CBGlobalAdd(target, 0, 3, &first);
  Notes().clear();
  SCR_CBGlobalCall(1, &stock);
  EXPECT_EQ(Notes(), (std::vector<s32>{1, 1}));
  // Without the apply flag event 1 adds nothing, while event 3 still arrives, though just the
  // first of its two broadcasts does.
  target->flags &= ~Modifier::kActiveApply;
  SCR_CBGlobalCall(1, &stock);
  SCR_CBGlobalCall(3, &stock);
  SCR_CBGlobalCall(3, &stock);
  EXPECT_EQ(Notes(), (std::vector<s32>{1, 1, 1, 3}));

  SCR_CBGlobalDel(b);
  EXPECT_EQ(manager.CallbackChain(63), a);
  SCR_CBGlobalDel(b);  // no list holds it any more: ignored
  SCR_CBGlobalDel(nullptr);
  EXPECT_EQ(manager.CallbackChain(63), a);
}

TEST_F(ControlTest, DllCallNeedsTheTargetsNativeObject) {
  // The hook exists but has no object behind it, which is answered like a missing target.
  EXPECT_EQ(SCR_CBDllCall(instance, 1, 2), -3);  // a hook, no native library
  EXPECT_EQ(SCR_CBDllCall(nullptr, 1, 2), -3);
  NativeCallObject object;
  instance->nativeHook->nativeObject = &object;
  EXPECT_EQ(SCR_CBDllCall(instance, 1, 2), 21);
  // Through the registry on the target instance.
  ScriptVm::SetTargetInstance(instance);
  ScriptStack::PushInt(3);
  ScriptStack::PushInt(4);
  CallLibraryFunction(7199);
  EXPECT_EQ(ScriptStack::PopInt(), 43);
  // The object is a local, so the hook must drop it before the test ends.
  instance->nativeHook->nativeObject = nullptr;
}

// ---- AI native operations -------------------------------------------------------------

using reflxtest::Id;

struct SeenCall {
  void* part;
  ai::TypedReference argument;
};
// The operation is a plain function pointer, so what it was given is kept in a global that the
// fixture clears.
SeenCall g_SeenCall;
s32 ControlRunOperation(void* part, const ai::TypedReference& argument) {
  g_SeenCall = {part, argument};
  return 7;
}

// Declared ahead because the records need these functions while the model class below needs the
// records.
com::Interface* MakeControlModel(void* memory);
com::Interface* MakeControlOther(void* memory);
com::ClassRecord g_ControlModelRecord = {"cm::Model", &MakeControlModel, 0, nullptr, nullptr, nullptr};
// Linked to the model's record, so passing this one to the class manager makes both classes known.
com::ClassRecord g_ControlOtherRecord = {"cm::Other", &MakeControlOther, 0, nullptr, nullptr, &g_ControlModelRecord};

// A string literal cannot be a template argument, so the class takes the address of a named
// constant holding the name.
template <const char* const* Name>
class ControlModel : public ai::ModelInstance {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &g_ControlModelRecord; }
  // The two model types differ in this id, which decides the class whose operations are searched.
  u32 GetClassId() const override { return Id(*Name); }
};
const char* const kControlModelName = "cm::Model";
const char* const kControlOtherName = "cm::Other";
com::Interface* MakeControlModel(void* memory) { return new (memory) ControlModel<&kControlModelName>; }
com::Interface* MakeControlOther(void* memory) { return new (memory) ControlModel<&kControlOtherName>; }

// A published registry where cm::Model has the operation "Run" in its direct base; the
// class cm::Other is known to the class manager and has no operation.
class ControlAiTest : public testing::Test {
 protected:
  ControlAiTest() : classes(&g_ControlOtherRecord) {
    // The sizes could not be given in the records, which are defined before the model class; they
    // are set before an instance is made.
    g_ControlModelRecord.objectSize = sizeof(ControlModel<&kControlModelName>);
    g_ControlOtherRecord.objectSize = sizeof(ControlModel<&kControlOtherName>);
    schema.Class("cm::Model");
    schema.Class("cm::Base");
    schema.Class("cm::Other");
    schema.Parent("cm::Model", "cm::Base", 0);
    // Registered in the base and not in cm::Model itself, so the call succeeds only through the
    // direct-parent search.
    run = std::make_unique<ai::OperationMember>(*schema.registry.GetOrCreateClass(Id("cm::Base"))->members, "Run",
                                                &ControlRunOperation);
    classes.RegisterChain(&reflx::ClassRegistrator::s_ClassRecord, com::kProgramModuleId);
    com::PublishObject(reflx::ClassRegistrator::s_ClassRecord, &schema.registry, "reflx::ClassRegistratorInterface");
    com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
    EngineTypeTable::Build();
    EXPECT_TRUE(WorldManager::Get().CreatePools());
    // Must follow CreatePools, as the destructor in turn deletes the object before it clears the
    // pools.
    object = new GameObject;  // from the pools
    g_SeenCall = {};
  }
  ~ControlAiTest() override {
    for (AiNativeModifier* m : natives) {
      // A modifier leaves the object's list before it is deleted, so the list does not keep a dead
      // entry.
      object->RemoveModifier(m);
      delete m;
    }
    delete object;
    WorldManager::Get().ClearPools();
    EngineTypeTable::Destroy();
    // The published objects are members of this fixture, which are destroyed after this body; the
    // records must stop naming them first.
    com::ClassManager::s_ClassRecord.Unregister();
    reflx::ClassRegistrator::s_ClassRecord.Unregister();
  }
  AiNativeModifier* AddNative(const char* className) {
    auto* m = new AiNativeModifier;
    m->SetClassName(className);
    // The name has to be set before the lookup, and the class found before an instance can be made
    // from it.
    m->LookUpClass();
    EXPECT_TRUE(m->CreateInstance());
    object->InsertModifier(m);
    natives.push_back(m);
    return m;
  }

  reflxtest::Schema schema;
  // The operations are built on member lists inside the schema; being declared after it, they are
  // destroyed before it.
  std::unique_ptr<ai::OperationMember> run;
  std::unique_ptr<ai::OperationMember> extra;
  com::ClassManager classes;
  GameObject* object = nullptr;
  std::vector<AiNativeModifier*> natives;
};

TEST_F(ControlAiTest, TheFirstAiNativeModelWithTheOperationRunsItWithTheStock) {
  ScriptStock stock{};
  EXPECT_EQ(SCR_CallAINativeOperation(object, "Run", &stock), -1);  // no AI native modifier
  EXPECT_EQ(SCR_CallAINativeOperation(nullptr, "Run", &stock), -1);
  // Placed first on purpose: the search has to pass over a model without the operation to reach
  // the next one.
  AddNative("cm::Other");
  EXPECT_EQ(SCR_CallAINativeOperation(object, "Run", &stock), -1);  // no such operation
  AiNativeModifier* model = AddNative("cm::Model");
  // 7 is the operation's own answer, distinct from the -1 of a failed search.
  EXPECT_EQ(SCR_CallAINativeOperation(object, "Run", &stock), 7);
  EXPECT_EQ(g_SeenCall.part, model->InstancePart());
  EXPECT_EQ(g_SeenCall.argument.data, &stock);
  EXPECT_EQ(g_SeenCall.argument.size, 140u);
  EXPECT_EQ(g_SeenCall.argument.classId, 0xA423B612u);
  EXPECT_EQ(g_SeenCall.argument.kind, 0u);
  EXPECT_EQ(SCR_CallAINativeOperation(object, "run", &stock), -1);  // names are hashed as written
}

TEST_F(ControlAiTest, OnlyDirectBasesAreSearched) {
  schema.Class("cm::Top");
  // Top is two levels above Other, by way of Mid, so its operation must not be found.
  schema.Parent("cm::Other", "cm::Mid", 0);
  schema.Parent("cm::Mid", "cm::Top", 0);
  extra = std::make_unique<ai::OperationMember>(*schema.registry.GetOrCreateClass(Id("cm::Top"))->members, "Deep",
                                                &ControlRunOperation);
  AddNative("cm::Other");
  ScriptStock stock{};
  EXPECT_EQ(SCR_CallAINativeOperation(object, "Deep", &stock), -1);
}

}  // namespace
}  // namespace scripttest
