/*
 * Exercises TrackRunner at three levels: single node lists, the tracks and rule actions of an
 * instance over several frames, and function calls through signals. A test builds its nodes with
 * List(), puts tracks into slots with Request() and runs the instance; record nodes log their
 * visits, which Tags() and Visits() read back. The log lasts across runs, so tests that count
 * visits per case clear it in between. The signal tests do not go through Run(): they call
 * BeginInstance first, so that the VM context has a me instance to call from, switch away from and
 * come back to.
 */
#include <gtest/gtest.h>

#include "engine/script/tests/runnerfixture.h"
#include "engine/world/gameobject.h"

namespace scripttest {
namespace {

using TrackRunnerTest = RunnerTest;

TEST_F(TrackRunnerTest, RunNodesStopsAtAStatusOrAtTheEndingUnit) {
  // A record node takes two units, its id and its tag, so two of them fill units 0 to 3 and the
  // ending unit is unit 4.
  NodeList* ends = List({{kRecordNode, 1}, {kRecordNode, 2}});
  EXPECT_EQ(TrackRunner::RunNodes(ends->At(0)), ends->At(4));  // the ending unit's address
  // The node with tag 5 follows the status and must not run, which is why the tags of both lists
  // together end at 3.
  NodeList* stops = List({{kRecordNode, 3}, {kStatusNode, 4}, {kRecordNode, 5}});
  EXPECT_EQ(TrackRunner::RunNodes(stops->At(0)), ScriptStatusResult(4));
  EXPECT_EQ(Tags(), (std::vector<s32>{1, 2, 3}));
  // An index outside the registry stops the instance.
  NodeList bad;
  bad.units = {0x7FFFFFFF, 0};
  EXPECT_EQ(TrackRunner::RunNodes(bad.At(0)), ScriptStatusResult(kScriptStatusStop));
}

TEST_F(TrackRunnerTest, WaitTimersDelayPositiveAndNeverNegative) {
  struct Case {
    f32 timer;
    std::vector<bool> runs;  // per frame of 0.02 s
    f32 after;               // the timer after the frames
  };
  // The frame time comes off before the timer is tested: 0.05 goes to 0.03 and 0.01, which still
  // wait, then stops at 0 and the track runs in the third frame. A negative timer never delays and
  // moves up towards zero, from -0.05 to -0.03 after one frame.
  for (const Case& c : {Case{0.05f, {false, false, true, true}, 0.0f}, Case{-0.05f, {true}, -0.03f},
                        Case{0.0f, {true, true}, 0.0f}}) {
    Visits().clear();
    Request(0, Track({{kRecordNode, 1}}));
    instance->waitTimers[0] = c.timer;
    for (size_t frame = 0; frame < c.runs.size(); ++frame) {
      // The log grows only if the track ran in this frame.
      const size_t before = Visits().size();
      TrackRunner::Run(instance);
      EXPECT_EQ(Visits().size() > before, c.runs[frame]) << c.timer << " frame " << frame;
    }
    EXPECT_NEAR(instance->waitTimers[0], c.after, 1e-6f) << c.timer;
  }
}

TEST_F(TrackRunnerTest, TracksRunInModeOneThenFourAndRestartAfterTheirEnd) {
  Request(2, Track({{kRecordNode, 1}, {kYieldNode}, {kRecordNode, 2}}));
  for (int frame = 0; frame < 3; ++frame) TrackRunner::Run(instance);
  // Yield, end, then the start again.
  ASSERT_EQ(Visits().size(), 3u);
  EXPECT_EQ(Tags(), (std::vector<s32>{1, 2, 1}));
  // The mode tells the very first run from the later ones: the restart in the third frame is still
  // a continued run, although it begins at the first node again.
  EXPECT_EQ(Visits()[0].mode, ScriptFrame::kFirstRun);
  EXPECT_EQ(Visits()[1].mode, ScriptFrame::kContinuedRun);
  EXPECT_EQ(Visits()[2].mode, ScriptFrame::kContinuedRun);
  EXPECT_EQ(Visits()[0].slot, 2);
  // A visit from a track carries its slot and rule -1; a visit from a rule action carries its rule
  // number and slot -1.
  EXPECT_EQ(Visits()[0].rule, -1);
}

TEST_F(TrackRunnerTest, SwitchingRunsTheLeavingPartThenTheNewTrackInTheSameFrame) {
  // With kLeavingRun the old track runs once more in mode 2 before the new one starts, so tag 1 is
  // seen twice. Without the flag the new track follows directly.
  for (u16 flags : {u16{ScriptTrack::kLeavingRun}, u16{0}}) {
    Visits().clear();
    ScriptTrack* next = Track({{kRecordNode, 2}});
    // The switch node has no operand of its own; the track to switch to is handed over here,
    // before the run.
    SwitchTarget() = next;
    Request(1, Track({{kRecordNode, 1}, {kSwitchNode}}, flags));
    TrackRunner::Run(instance);
    std::vector<std::pair<s32, s32>> seen;  // tag, mode
    for (const Visit& v : Visits()) seen.push_back({v.tag, v.mode});
    if (flags) {
      EXPECT_EQ(seen, (std::vector<std::pair<s32, s32>>{{1, 1}, {1, 2}, {2, 1}}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::pair<s32, s32>>{{1, 1}, {2, 1}}));
    }
    EXPECT_EQ(instance->runningTracks[1], next);
    Visits().clear();
    // The new track had its first run in the frame of the switch, so this frame counts as a
    // continued one.
    TrackRunner::Run(instance);
    ASSERT_EQ(Visits().size(), 1u);
    EXPECT_EQ(Visits()[0].mode, ScriptFrame::kContinuedRun);
  }
}

TEST_F(TrackRunnerTest, StatusThreeFromSlotOneLeavesTheRestOfTheFrameUnrun) {
  // Static, so that the lambdas can count without a capture.
  static u32 rulePasses, taskPasses;
  rulePasses = taskPasses = 0;
  ScrModifier::Hooks().rulePass = [](ScrModifier*) { ++rulePasses; };
  ScrModifier::Hooks().taskPass = [](ScrModifier*) { ++taskPasses; };
  NodeList* action = List({{kRecordNode, 9}});
  ScriptRule rule{};
  rule.nodes[2] = action->units.data();
  ScriptRuleState state{0, &rule, 0.0f, 0, nullptr, action->At(0)};
  instance->executionList = &state;
  // Status 3 in slot 1 ends the frame after slot 0: slots 2 and 4, the rule action with tag 9 and
  // both passes are left out. Status 0 ends only its own track, and the rule action then runs
  // after all the tracks.
  for (s32 status : {3, 0}) {
    Visits().clear();
    rulePasses = taskPasses = 0;
    Request(0, Track({{kRecordNode, 0}}));
    Request(1, Track({{kStatusNode, status}}));
    Request(2, Track({{kRecordNode, 2}}));
    Request(4, Track({{kRecordNode, 4}}));
    TrackRunner::Run(instance);
    if (status == 3) {
      EXPECT_EQ(Tags(), (std::vector<s32>{0}));
      EXPECT_EQ(rulePasses + taskPasses, 0u);
    } else {
      EXPECT_EQ(Tags(), (std::vector<s32>{0, 2, 4, 9}));
      EXPECT_EQ(rulePasses, 1u);
      EXPECT_EQ(taskPasses, 1u);
    }
  }
  // The state and its rule are locals of this test, so the instance must let go of them here.
  instance->executionList = nullptr;
}

TEST_F(TrackRunnerTest, RuleActionsWaitOnPositiveTimersAndResumeAfterAYield) {
  NodeList* action = List({{kRecordNode, 1}, {kYieldNode}, {kRecordNode, 2}});
  ScriptRule rule{};
  rule.nodes[2] = action->units.data();
  // After the rule pointer come the timer, the number that visits report as the rule, the next
  // state in the list and the node to resume at. The negative state heads the list and links to
  // this one.
  ScriptRuleState waits{0, &rule, 0.03f, 3, nullptr, action->At(0)};
  ScriptRuleState negative{0, &rule, -1.0f, 7, &waits, action->At(0)};
  instance->executionList = &negative;
  TrackRunner::Run(instance);
  // The negative timer runs at once, the positive one waits a frame.
  ASSERT_EQ(Visits().size(), 1u);
  EXPECT_EQ(Visits()[0].rule, 7);
  EXPECT_EQ(Visits()[0].slot, -1);
  EXPECT_EQ(negative.flags & ScriptRuleState::kHasRun, ScriptRuleState::kHasRun);
  // This state has run no node yet, but the flag is set for it as well.
  EXPECT_EQ(waits.flags & ScriptRuleState::kHasRun, ScriptRuleState::kHasRun);
  EXPECT_EQ(negative.resume, action->At(3));  // after the yield
  Visits().clear();
  TrackRunner::Run(instance);
  // The first state resumes after its yield with tag 2. The second has gone from 0.03 to 0.01 and
  // now to zero, so it starts with tag 1.
  EXPECT_EQ(Tags(), (std::vector<s32>{2, 1}));
  EXPECT_EQ(negative.resume, action->At(0));  // ended: back to the action list
  // Unlike a track's wait timer, a negative rule timer is not moved towards zero.
  EXPECT_FLOAT_EQ(negative.timer, -1.0f);
  instance->executionList = nullptr;
}

TEST_F(TrackRunnerTest, ADisabledOwnerRunsNothingUnlessTheInstanceIsWorldLevel) {
  GameObject owner;
  owner.statusFlags |= GameObject::kStDisabled;
  instance->owner = &owner;
  Request(0, Track({{kRecordNode, 1}}));
  TrackRunner::Run(instance);
  EXPECT_TRUE(Visits().empty());
  // The owner is still disabled; the flag alone makes the track run.
  instance->flags |= Modifier::kWorldLevel;
  TrackRunner::Run(instance);
  EXPECT_EQ(Visits().size(), 1u);
  // Without a model nothing runs at all.
  const u32 ref = instance->model;
  instance->model = 0;
  TrackRunner::Run(instance);
  // Still the one visit from the run before.
  EXPECT_EQ(Visits().size(), 1u);
  instance->model = ref;
  instance->owner = nullptr;
}

TEST_F(TrackRunnerTest, EveryRunStartsFromFrameZeroWithEmptyStacks) {
  Request(0, Track({{kRecordNode, 1}}));
  // Leaves a word on the stack, an entered frame and an event word behind, as an unfinished run
  // might. The visit below shows all three back at zero before the first node runs.
  ScriptStack::PushWord(5);
  ScriptVm::EnterFrame(0, 0);
  ScriptVm::Context()->callbackEvent = 0x123;
  TrackRunner::Run(instance);
  ASSERT_EQ(Visits().size(), 1u);
  EXPECT_EQ(Visits()[0].byteTop, 0u);
  EXPECT_EQ(Visits()[0].frameIndex, 0u);
  EXPECT_EQ(Visits()[0].callbackEvent, 0u);
  EXPECT_EQ(ScriptVm::Context()->meInstance, instance);
  EXPECT_EQ(ScriptVm::Frame().instance, instance);
}

// A function record over a node list of the test.
struct Function {
  NodeList* list;
  ScriptFunction* record;
};

// Adds function records and signals to the fixture; the records belong to the test object and are
// deleted before the base class tears down.
class SignalTest : public RunnerTest {
 protected:
  void TearDown() override {
    for (ScriptFunction* f : functions) delete f;
    RunnerTest::TearDown();
  }
  // The record only points into the units of a list from List(), so it is usable as long as that
  // list lives. Tests must not delete it.
  ScriptFunction* Make(std::initializer_list<std::vector<s32>> nodes) {
    auto* f = new ScriptFunction{};
    f->nodes = List(nodes)->units.data();
    functions.push_back(f);
    return f;
  }
  // All other fields are zero, so the signal is bound to no instance until a test sets one.
  ScriptSignal Signal(ScriptFunction* f) {
    ScriptSignal s{};
    s.function = f;
    return s;
  }
  std::vector<ScriptFunction*> functions;
};

TEST_F(SignalTest, CallSignalPushesTheStockAndAnswersTheFunctionsResult) {
  TrackRunner::BeginInstance(instance);
  ScriptSignal signal = Signal(Make({{kReturnStockNode}}));
  ScriptStock stock{};
  // The 41 comes back as 42, so the result proves that the function read this stock.
  stock.words[0] = 41;
  // The current statement has left a value on the stack; asked, the call drops it first.
  ScriptVm::MarkStatementBase();
  ScriptStack::PushWord(7);
  EXPECT_EQ(TrackRunner::CallSignal(&signal, &stock, true), 42u);
  EXPECT_EQ(SeenStock(), &stock);
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);
  EXPECT_EQ(ScriptStack::Count(), 0u);
  // Without the reset the value stays below the call.
  ScriptStack::PushWord(7);
  EXPECT_EQ(TrackRunner::CallSignal(&signal, &stock, false), 42u);
  EXPECT_EQ(ScriptStack::Count(), 1u);
  // The call has left the frame it entered.
  EXPECT_EQ(ScriptVm::Context()->frameIndex, 0u);
  for (s32 status : {3, 4}) {
    ScriptSignal stops = Signal(Make({{kStatusNode, status}}));
    EXPECT_EQ(TrackRunner::CallSignal(&stops, &stock, true), 0u) << status;
  }
}

TEST_F(SignalTest, CallFunctionAnswersStopsOnlyForTheCallersOwnInstance) {
  TrackRunner::BeginInstance(instance);
  ScriptSignal stop = Signal(Make({{kStatusNode, 3}}));
  NodeList* caller = List({{kRecordNode, 0}});
  // Unbound: the status ends the caller too.
  EXPECT_EQ(TrackRunner::CallFunction(&stop, nullptr, caller->At(0)), ScriptStatusResult(3));
  // Bound to the caller's target instance: the same.
  stop.instance = instance;
  EXPECT_EQ(TrackRunner::CallFunction(&stop, nullptr, caller->At(0)), ScriptStatusResult(3));
  // Bound to another instance: the caller goes on after its node.
  ScrModifier* other = ScrModifier::CreateInstance(nullptr);
  stop.instance = other;
  // The caller's node counts as one unit here, so going on means unit 1.
  EXPECT_EQ(TrackRunner::CallFunction(&stop, nullptr, caller->At(0)), caller->At(1));
  // Without a caller node there is no address to go on from, and the answer is status 0.
  EXPECT_EQ(TrackRunner::CallFunction(&stop, nullptr, nullptr), ScriptStatusResult(0));
  EXPECT_EQ(ScriptVm::Context()->meInstance, instance);
  delete other;
}

TEST_F(SignalTest, SwitchMeAndRestoreMeSwapMeTargetAndTheFramesInstance) {
  GameObject a, b;  // objects are never named by 32-bit references here
  instance->owner = &a;
  TrackRunner::BeginInstance(instance);
  ScriptVmContext& c = *ScriptVm::Context();
  ScrModifier* other = ScrModifier::CreateInstance(&b);
  auto* plain = new Modifier;
  plain->typeIndex = 3;
  plain->owner = &b;
  struct Case {
    Modifier* to;
    bool worldLevel;
    GameObject* object;
    Modifier* frame;
  };
  // A script instance brings its object and becomes the frame's instance. At world level the
  // object is null. A plain modifier brings its object but leaves the frame without an instance.
  const Case cases[] = {{other, false, &b, other}, {other, true, nullptr, other}, {plain, false, &b, nullptr}};
  for (const Case& k : cases) {
    if (k.worldLevel) k.to->flags |= Modifier::kWorldLevel;
    TrackRunner::MeState saved;
    TrackRunner::SwitchMe(&saved, k.to);
    EXPECT_EQ(c.meObject, k.object);
    EXPECT_EQ(c.targetObject, k.object);
    EXPECT_EQ(c.meInstance, k.to);
    EXPECT_EQ(c.targetInstance, ScriptObjectRef::Of(k.to));
    EXPECT_EQ(ScriptVm::Frame().instance, k.frame);
    TrackRunner::RestoreMe(saved);
    EXPECT_EQ(c.meObject, &a);
    EXPECT_EQ(c.targetObject, &a);
    EXPECT_EQ(c.meInstance, instance);
    EXPECT_EQ(c.targetInstance, ScriptObjectRef::Of(instance));
    EXPECT_EQ(ScriptVm::Frame().instance, instance);
    k.to->flags &= ~Modifier::kWorldLevel;
  }
  // Switching to the me instance changes nothing.
  TrackRunner::MeState saved;
  // Cleared on purpose: had SwitchMe written the target object again, it would no longer be null.
  c.targetObject = nullptr;
  TrackRunner::SwitchMe(&saved, instance);
  EXPECT_EQ(c.targetObject, nullptr);
  instance->owner = nullptr;
  delete other;
  delete plain;
}

TEST_F(SignalTest, TheCallbackHandlerSetsTheEventWordAndPassesAZeroedStockWithoutData) {
  TrackRunner::BeginInstance(instance);
  ScriptSignal signal = Signal(Make({{kRecordNode, 1}, {kReturnStockNode}}));
  ModifierCallback node{};
  node.event = 0x14FFFF;
  node.buffers[1] = &signal;
  ScriptStock data{};
  data.words[0] = 1;
  // Two words are non-zero, which gives the count of 2 below, against 0 for the zeroed stock.
  data.words[20] = 5;
  TrackRunner::HandleCallback(&node, &data);
  EXPECT_EQ(SeenStock(), &data);
  EXPECT_EQ(SeenStockWords(), 2u);
  TrackRunner::HandleCallback(&node, nullptr);
  EXPECT_NE(SeenStock(), &data);
  EXPECT_EQ(SeenStockWords(), 0u);
  ASSERT_EQ(Visits().size(), 2u);
  EXPECT_EQ(Visits()[0].callbackEvent, 0x14FFFFu);
  EXPECT_EQ(Visits()[1].callbackEvent, 0x14FFFFu);
  EXPECT_EQ(Visits()[0].frameIndex, 1u);  // the function ran in the next frame
  // The event word lasts only as long as the callback; the handler clears it again.
  EXPECT_EQ(ScriptVm::Context()->callbackEvent, 0u);
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);
}

}  // namespace
}  // namespace scripttest
