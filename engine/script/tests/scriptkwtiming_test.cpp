#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptkwfixture.h"
#include "engine/script/trackrunner.h"
#include "keel/memory/ref32.h"

namespace {

using namespace kwtest;

constexpr f32 kFrame = 0.02f;

// An instance without owner whose slot 0 runs one track, and whose rule 0 runs one action
// list (put in the execution list by hand), run frame by frame with a frame time of 0.02.
class TimingTest : public KeywordTest {
 protected:
  void SetUp() override {
    KeywordTest::SetUp();
    FrameTimer::SetForcedDeltaTime(kFrame);
    FrameTimer::Reset();
    FrameTimer::Update();
    model = new ScriptModel{};
    model->tag = kScriptTagModel;
    instance = ScrModifier::CreateInstance(nullptr);
    instance->flags |= Modifier::kWorldLevel;
    instance->model = Keel::ToRef32(model);
    track.tag = kScriptTagTrack;
    rule.index = 0;
    state.rule = &rule;
    state.index = 0;
  }
  void TearDown() override {
    instance->model = 0;
    instance->ruleStates = nullptr;
    instance->ruleStateCount = 0;
    instance->executionList = nullptr;
    delete instance;
    delete model;
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::Reset();
    KeywordTest::TearDown();
  }

  // The assembled list becomes slot 0's track.
  bool UseAsTrack(const ScriptAssembler& a) {
    if (!Build(a)) return false;
    track.nodes = units.data();
    track.unitCount = static_cast<u32>(units.size() - 1);
    instance->requestedTracks[0] = instance->runningTracks[0] = &track;
    instance->resumeNodes[0] = Node(0);
    return true;
  }
  // The assembled list becomes rule 0's action list, run every frame.
  bool UseAsRule(const ScriptAssembler& a) {
    if (!Build(a)) return false;
    rule.nodes[2] = units.data();
    state.resume = Node(0);
    instance->ruleStates = &state;
    instance->ruleStateCount = 1;
    instance->executionList = &state;
    return true;
  }
  // The frame of slot n (or of rule 0) for a run straight from a node.
  void EnterSlot(s32 n, s32 mode = ScriptFrame::kContinuedRun) {
    TrackRunner::BeginInstance(instance);
    ScriptFrame& f = ScriptVm::Frame();
    f.trackSlot = n;
    f.runMode = mode;
    f.rule = nullptr;
    f.ruleIndex = -1;
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; ++i) TrackRunner::Run(instance);
  }
  static s32 Counter() { return static_cast<s32>(LvalueWords()[0]); }
  static void Add(ScriptAssembler& a, s32 v) {
    a.Function(kLvalue4, ScriptRegistry::kOwnerNone).Keyword("intplusaffect_cst", {v});
  }

  ScriptModel* model = nullptr;
  ScrModifier* instance = nullptr;
  ScriptTrack track{};
  ScriptRule rule{};
  ScriptRuleState state{};
};

TEST_F(TimingTest, WaitYieldsAndResumesAtTheNextNode) {
  for (const f32 t : {0.0f, -1.0f}) {
    SCOPED_TRACE(t);
    LvalueWords()[0] = 0;
    ScriptAssembler a;
    Add(a, 1);
    a.Float(t).Keyword("wait");
    const u32 after = a.Size();
    Add(a, 100);
    ASSERT_TRUE(UseAsTrack(a));
    Frames(1);
    EXPECT_EQ(1, Counter());
    EXPECT_EQ(Node(after), instance->resumeNodes[0]);
    Frames(1);
    EXPECT_EQ(101, Counter()) << "the next run goes on after the wait";
    EXPECT_EQ(Node(0), instance->resumeNodes[0]);
    EXPECT_FLOAT_EQ(t < 0 ? t + kFrame : 0.0f, instance->waitTimers[0]);
  }
}

TEST_F(TimingTest, DuringAnswersWhileThePeriodRunsThenOnceZero) {
  // duringinit 0.05; loop: during ? count and yield back to loop : add 100, wait 0.03, add 1000.
  ScriptAssembler a;
  a.Float(0.05f).Keyword("duringinit");
  a.Label("loop").Keyword("during").Jump("jumpfalsesp", "done");
  Add(a, 1);
  a.Meta("loop");
  a.Label("done");
  Add(a, 100);
  a.Float(0.03f).Keyword("wait");
  Add(a, 1000);
  a.Keyword("return");
  ASSERT_TRUE(UseAsTrack(a));
  Frames(3);  // timer -0.05, -0.03, -0.01: the period runs
  EXPECT_EQ(3, Counter());
  EXPECT_LT(instance->waitTimers[0], 0.0f);
  Frames(1);  // the period is over: 0 once, the timer cleared, then the wait sets it
  EXPECT_EQ(103, Counter());
  EXPECT_FLOAT_EQ(0.03f, instance->waitTimers[0]);
  Frames(1);
  EXPECT_EQ(103, Counter());
  Frames(1);
  EXPECT_EQ(1103, Counter()) << "the wait after during is not disturbed";
}

TEST_F(TimingTest, InARuleDuringKeepsAnsweringOne) {
  ScriptAssembler a;
  a.Float(0.05f).Keyword("duringinit");
  a.Label("loop").Function(kLvalue4, ScriptRegistry::kOwnerNone).Keyword("during").Keyword("intplusaffect");
  a.Meta("loop");
  ASSERT_TRUE(UseAsRule(a));
  Frames(6);
  EXPECT_EQ(6, Counter()) << "a rule state's negative timer is never counted up";
  EXPECT_FLOAT_EQ(-0.05f, state.timer);
}

TEST_F(TimingTest, MetaSetsTheResumeNodeFromItsHeaderAndKeepsTheTimer) {
  ScriptAssembler a;
  a.Keyword("cvector000").Label("back").Keyword("cvector001").Meta("back").Keyword("return");
  ASSERT_TRUE(Build(a));
  EnterSlot(2);
  instance->waitTimers[2] = 0.5f;
  EXPECT_EQ(ScriptStatusResult(kScriptStatusYield), TrackRunner::RunNodes(Node(0)));
  EXPECT_EQ(Node(1), instance->resumeNodes[2]);
  EXPECT_FLOAT_EQ(0.5f, instance->waitTimers[2]);
}

// A wait in a leaving run holds the leaving run, not the slot's new track.
TEST_F(TimingTest, ALeavingRunWaitsOnTheLeavingPair) {
  ScriptAssembler a;
  a.Float(0.25f).Keyword("wait").Keyword("return");
  ASSERT_TRUE(Build(a));
  u8* kept = Node(0);
  instance->resumeNodes[1] = kept;
  EnterSlot(1, ScriptFrame::kLeavingRun);
  EXPECT_EQ(ScriptStatusResult(kScriptStatusYield), TrackRunner::RunNodes(Node(0)));
  EXPECT_FLOAT_EQ(0.25f, instance->leavingWaitTimers[1]);
  EXPECT_EQ(Node(3), instance->leavingResumeNodes[1]);
  EXPECT_EQ(kept, instance->resumeNodes[1]);
  EXPECT_FLOAT_EQ(0.0f, instance->waitTimers[1]);
}

}  // namespace
