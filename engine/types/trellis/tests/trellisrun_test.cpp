// Logic graphs at run time: the node behaviours over linked graphs, the activation lists, the
// module's frame, and the graph's engine type (TreModifier) with its loader.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/types/trellis/cachedtrigger.h"
#include "engine/types/trellis/tests/trellistestsupport.h"
#include "engine/types/trellis/tremodifier.h"
#include "engine/world/enginetypetable.h"

namespace {

using namespace trellistest;

// The cast yields null when the index names another kind of node, and Raised dereferences the
// result unchecked, so pass label indices only.
LabelNode* LabelAt(TrellisGraph* graph, u32 index) { return dynamic_cast<LabelNode*>(graph->nodes[index]); }
// Reads the label's record rather than the node. Labels of one name share a record, so raising one
// shows through the others; 1 is raised and 0 is lowered.
u32 Raised(TrellisGraph* graph, u32 index) { return LabelAt(graph, index)->record->value; }
// Looks at the applied list only. Activate and Deactivate merely queue, so a change shows here
// after the next run or an explicit ApplyPending.
bool IsActive(TrellisGraph* graph, TrellisNode* node) { return graph->active.Find(node) >= 0; }

// A cached trigger bound to an operation whose answer the test sets; it counts its calls.
struct SetTrigger {
  // Static because the operation's callback captures nothing and cannot reach an instance. All
  // SetTriggers therefore share the answer and the count, and Bind starts both again at 0.
  static inline s32 answer = 0;
  static inline int calls = 0;
  ai::Operation operation{0x1, [](void*, const ai::TypedReference&) -> s32 {
                            ++calls;
                            return answer;
                          }};
  AiNativeModifier target;
  void Bind(CachedTrigger* cached) {
    answer = 0;
    calls = 0;
    cached->Trigger()->Bind(&operation, &target);
    // A trigger without a parameter block is not called.
    cached->Trigger()->m_fileBuffer.data = mem::AllocatorAlloc(1, 8);
    cached->Trigger()->m_fileBuffer.count = cached->Trigger()->m_fileBuffer.capacity = 1;
  }
};

// Run 1 updates the source, which sets Done to 1 and queues that label. Run 2 updates Done, whose
// output raises Seen. A signal thus needs one run for each label it passes.
TEST_F(TrellisTest, AnAlwaysTrueRaisesALabelInTheFirstRunAndTheLabelEmitsInTheSecond) {
  TrellisGraphDesc desc;
  desc.nodes = {Node(1, 3), Label("Done"), Label("Seen")};
  desc.links = {LinkOf(0, 0, 1, 0), LinkOf(1, 0, 2, 0)};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph* graph = l.graph;
  graph->Link();
  // The second round starts from Reset alone, without linking again, so it fails if a run leaves
  // behind a raised label or an active node.
  for (int round = 0; round < 2; ++round) {
    graph->Reset();
    EXPECT_EQ(0u, Raised(graph, 1));
    ASSERT_EQ(1u, graph->active.Count()) << "only the unlinked source";
    graph->Run(0.1f);
    EXPECT_EQ(1u, Raised(graph, 1)) << round;
    EXPECT_EQ(0u, Raised(graph, 2)) << round;
    graph->Run(0.1f);
    EXPECT_EQ(1u, Raised(graph, 2)) << "the label emitted in the second run";
    // The third run lets Seen emit to nobody and leave. That last deactivation is only queued,
    // hence the ApplyPending before the active list is counted.
    graph->Run(0.1f);
    graph->ApplyPending();
    EXPECT_EQ(0u, graph->active.Count()) << "every node deactivated itself";
  }
}

TEST_F(TrellisTest, GatesMarkArrivalsByPeerPositionAndEmitUntilReset) {
  // Three sources into a gate whose output raises a label.
  for (u8 type : {u8{0}, u8{1}}) {
    TrellisGraphDesc desc;
    desc.nodes = {Node(1, 3), Node(1, 3), Node(1, 3), Node(1, type), Label(type ? "Or" : "And")};
    desc.links = {LinkOf(0, 0, 3, 0), LinkOf(1, 0, 3, 0), LinkOf(2, 0, 3, 0), LinkOf(3, 0, 4, 0)};
    Loaded l = Load(desc);
    ASSERT_TRUE(l.read) << l.why;
    TrellisGraph* graph = l.graph;
    graph->Link();
    graph->Reset();
    // The cast has to succeed for both types, so the OR gate is a GateAndNode too and carries the
    // same three arrival flags.
    auto* gate = dynamic_cast<GateAndNode*>(graph->nodes[3]);
    ASSERT_EQ(3u, gate->arrivals.Count());
    // Arrival from source s; whether the label was raised by it (then lowered again).
    auto arrive = [&](u32 s) {
      // Delivers straight along the link without a run, so each arrival can be judged by itself.
      // The label must be lowered afterwards, or its value of 1 would make every later arrival
      // look like an emission.
      graph->nodes[s]->Deliver(graph->nodes[s]->outputs[0], gate->inputs[0]);
      const bool emitted = Raised(graph, 4) == 1;
      LabelAt(graph, 4)->record->value = 0;
      return emitted;
    };
    const std::vector<bool> andWants = {false, false, false, true, true, true};
    const std::vector<bool> orWants = {true, true, true, true, true, true};
    // For the AND gate the repeated 1 marks a flag already set, so two of three are marked until
    // source 2 arrives at index 3. The flags then stay set, and the arrivals at indices 4 and 5
    // emit as well.
    const u32 order[] = {0, 1, 1, 2, 0, 1};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ((type ? orWants : andWants)[i], arrive(order[i])) << int(type) << " " << i;
    graph->Reset();
    // Source 2 completed the AND set before the reset. Arriving alone afterwards it marks one flag
    // of three and the AND gate stays silent, while the OR gate emits at its first arrival.
    EXPECT_EQ(type == 1, arrive(2)) << "a reset clears the flags";
  }

  // A gate whose pins were replaced by outputs alone keeps no flags and emits at any signal.
  TrellisGraphDesc bare;
  TrellisNodeDesc gate = Node(1, 0);
  gate.replacePins = true;
  gate.outputs = {PinNamed("Out")};
  bare.nodes = {gate};
  Loaded l = Load(bare);
  ASSERT_TRUE(l.read) << l.why;
  l.graph->Link();
  l.graph->Reset();
  EXPECT_EQ(0u, dynamic_cast<GateAndNode*>(l.graph->nodes[0])->arrivals.Count());
}

// A timer whose three outputs raise the labels "E", "P" and "R".
class TimerTest : public TrellisTest {
 protected:
  void SetUp() override {
    TrellisGraphDesc desc;
    TrellisNodeDesc timer = Node(1, 2);
    // The duration, the interval and the 0.5 s step are all exact in binary floating point, so the
    // tests can hit the limits precisely and compare times with plain equality.
    timer.duration = 2.5f;
    timer.interval = 1.0f;
    desc.nodes = {timer, Label("E"), Label("P"), Label("R")};
    desc.links = {LinkOf(0, 0, 1, 0), LinkOf(0, 1, 2, 0), LinkOf(0, 2, 3, 0)};
    Loaded l = Load(desc);
    ASSERT_TRUE(l.read) << l.why;
    // The graph is used long after l goes out of scope, so this relies on Loaded not owning it.
    graph = l.graph;
    graph->Link();
    graph->Reset();
    timer_ = dynamic_cast<TimerNode*>(graph->nodes[0]);
  }
  // Calls the timer directly, because no link in this graph leads to its inputs. The pin alone
  // selects what the timer does.
  void Signal(TrellisPin* input) { timer_->Receive(nullptr, input); }
  // One run of 0.5 s: the labels raised in it, as letters, each lowered again.
  std::string Step() {
    graph->Run(0.5f);
    std::string raised;
    for (u32 i = 1; i <= 3; ++i) {
      // Letters follow the node order, not the order of emission: "ER" says that both outputs
      // fired in the step, not which came first.
      if (Raised(graph, i)) raised += "EPR"[i - 1];
      LabelAt(graph, i)->record->value = 0;
    }
    return raised;
  }

  TrellisGraph* graph = nullptr;
  TimerNode* timer_ = nullptr;
};

TEST_F(TimerTest, RunningTicksPastEachIntervalAndElapsedFollowsPastTheDuration) {
  EXPECT_EQ("", Step()) << "a stopped timer does nothing";
  // Both limits must be exceeded, not just reached. The accumulator passes 1.0 at step 3 with 1.5
  // and restarts from 0, so the next tick is at step 6; keeping the surplus 0.5 would tick at step
  // 5. Elapsed is 3.0 at step 6, past 2.5, which adds the E.
  Signal(timer_->start);
  // Steps 2 and 5 bring the accumulator to exactly 1.0 and the elapsed time to exactly 2.5.
  const std::vector<std::string> wants = {"", "", "R", "", "", "ER", "", ""};
  for (u32 i = 0; i < wants.size(); ++i) EXPECT_EQ(wants[i], Step()) << "step " << i + 1;
  EXPECT_EQ(TimerNode::kStopped, timer_->state);
  // Needs no ApplyPending: the timer stopped in step 6, and the two steps after it have already
  // applied the queued deactivation.
  EXPECT_FALSE(IsActive(graph, timer_));

  // Looping: it starts over and keeps running.
  graph->Reset();
  timer_->loop = 1;
  Signal(timer_->start);
  for (u32 i = 0; i < 5; ++i) Step();
  EXPECT_EQ("ER", Step());
  EXPECT_EQ(TimerNode::kRunning, timer_->state);
  // The time starts again from zero; the 0.5 s by which step 6 overshot the duration is not
  // carried into the next loop.
  EXPECT_EQ(0.0f, timer_->elapsed);
}

TEST_F(TimerTest, PausedTicksEveryIntervalUnPauseKeepsTheTimeAndResetStops) {
  Signal(timer_->start);
  EXPECT_EQ("", Step());
  EXPECT_EQ("", Step());
  Signal(timer_->pause);
  // The two running steps left the accumulator at 1.0, so the first paused step brings it to 1.5
  // and ticks at once. It then takes three more steps, 0.5, 1.0 and 1.5, to the next tick.
  const std::vector<std::string> wants = {"P", "", "", "P"};
  for (u32 i = 0; i < wants.size(); ++i) EXPECT_EQ(wants[i], Step()) << "paused step " << i + 1;
  // Pausing freezes the elapsed time while the interval accumulator goes on: four paused steps add
  // nothing to the 1.0 s already run.
  EXPECT_EQ(1.0f, timer_->elapsed);
  Signal(timer_->unpause);
  EXPECT_EQ("", Step());
  EXPECT_EQ(1.5f, timer_->elapsed) << "resumed where it stood";
  Signal(timer_->elapsedPin);  // a signal at an output pin is ignored
  EXPECT_EQ(TimerNode::kRunning, timer_->state);
  Signal(timer_->reset);
  EXPECT_EQ(TimerNode::kStopped, timer_->state);
  EXPECT_EQ(0.0f, timer_->elapsed);
  // Eight steps make 4.0 s, longer than both the interval and the duration, so a timer still
  // running or paused would show a letter.
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ("", Step());
}

TEST_F(TrellisTest, ATriggerNodeWaitsForEveryPendingConditionOnce) {
  // Output "Go" carries a condition and raises "T"; "Free" has none and raises "F".
  TrellisGraphDesc desc;
  TrellisNodeDesc trigger = Node(2, 0);
  trigger.replacePins = true;
  TrellisPinDesc go = PinNamed("Go");
  // An empty vector is not the same as leaving the field unset: it gives the pin a cached trigger
  // without stored content, which Bind then fills.
  go.trigger = std::vector<u8>();
  trigger.outputs = {go, PinNamed("Free"), PinNamed("Alone")};
  desc.nodes = {trigger, Label("T"), Label("F")};
  desc.links = {LinkOf(0, 0, 1, 0), LinkOf(0, 1, 2, 0)};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph* graph = l.graph;
  TrellisNode* node = graph->nodes[0];
  SetTrigger condition;
  condition.Bind(node->outputs[0]->trigger);
  graph->Link();
  graph->Reset();
  ASSERT_TRUE(IsActive(graph, node)) << "nothing links into it";

  // Registered so that the module's frame drives the graph, instead of calling Run directly.
  module->RegisterGraph(graph);
  module->RunFrame(0.1f);
  // The condition answers 0 in this frame, so Go stays pending and keeps the node active, while
  // Free and Alone are settled at once and do not wait for it.
  EXPECT_EQ(0u, Raised(graph, 1));
  EXPECT_EQ(1u, Raised(graph, 2)) << "a pin without a condition counts as met";
  EXPECT_EQ(0, node->outputs[1]->pending);
  EXPECT_EQ(0, node->outputs[2]->pending) << "a pin without peers is cleared";
  SetTrigger::answer = 1;
  module->RunFrame(0.1f);
  EXPECT_EQ(1u, Raised(graph, 1));
  // One call in each of the two frames: the first was answered 0, the second 1.
  EXPECT_EQ(2, SetTrigger::calls);
  graph->ApplyPending();
  EXPECT_FALSE(IsActive(graph, node)) << "every condition met once";
  module->UnregisterGraph(graph);

  // Without output pins the node leaves at its first update.
  TrellisGraphDesc plain;
  plain.nodes = {Node(2, 0)};
  Loaded p = Load(plain);
  ASSERT_TRUE(p.read) << p.why;
  p.graph->Link();
  p.graph->Reset();
  p.graph->Run(0.1f);
  p.graph->ApplyPending();
  EXPECT_EQ(0u, p.graph->active.Count());
}

TEST_F(TrellisTest, ALinkIntoATriggerNodeRunsItsConditionAndWithoutOneDoesNothing) {
  TrellisGraphDesc desc;
  TrellisNodeDesc trigger = Node(2, 0);
  trigger.replacePins = true;
  trigger.inputs = {PinNamed("A"), PinNamed("B")};
  desc.nodes = {Node(1, 3), trigger};
  // Both links leave the same output. The condition belongs to the link and not to a pin, so only
  // the delivery to input A may evaluate it.
  TrellisLinkDesc conditioned = LinkOf(0, 0, 1, 0);
  conditioned.trigger = std::vector<u8>();
  desc.links = {conditioned, LinkOf(0, 0, 1, 1)};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph* graph = l.graph;
  graph->Link();
  CachedTrigger* linkTrigger = nullptr;
  TrellisNode* source = graph->nodes[0];
  TrellisNode* target = graph->nodes[1];
  // The link's trigger comes back through the last argument. The lookup goes by the exact pair of
  // pins in the direction from output to input, which is why the reversed pair at the end finds
  // nothing.
  ASSERT_TRUE(graph->FindLink(source->outputs[0], target->inputs[0], &linkTrigger));
  ASSERT_NE(nullptr, linkTrigger);
  SetTrigger condition;
  condition.Bind(linkTrigger);
  source->Deliver(source->outputs[0], target->inputs[1]);
  EXPECT_EQ(0, SetTrigger::calls);
  source->Deliver(source->outputs[0], target->inputs[0]);
  EXPECT_EQ(1, SetTrigger::calls);
  source->Deliver(target->inputs[0], source->outputs[0]);  // not a linked pair
  EXPECT_EQ(1, SetTrigger::calls);
}

TEST_F(TrellisTest, PendingListsLeaveANodeActivatedAndDeactivatedInOneFrameActive) {
  TrellisGraphDesc desc;
  desc.nodes = {Node(2, 0), Node(2, 0)};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph* graph = l.graph;
  TrellisNode* a = graph->nodes[0];
  TrellisNode* b = graph->nodes[1];
  // Node a ends up in both lists, because Deactivate does not withdraw a queued activation. It
  // becomes active only if the activation has the last word when the lists are applied.
  a->Activate();
  a->Deactivate();
  // The opposite order behaves differently: activating b removes its queued deactivation, and the
  // second activation adds no duplicate.
  b->Deactivate();
  b->Activate();
  b->Activate();
  EXPECT_EQ(2u, graph->pendingActivation.Count()) << "each node once";
  EXPECT_EQ(1u, graph->pendingDeactivation.Count()) << "b's activation took it out";
  graph->ApplyPending();
  EXPECT_TRUE(IsActive(graph, a));
  EXPECT_TRUE(IsActive(graph, b));
  // With no activation queued, a deactivation does take effect, and asking twice still queues the
  // node once.
  a->Deactivate();
  a->Deactivate();
  EXPECT_EQ(1u, graph->pendingDeactivation.Count());
  graph->ApplyPending();
  EXPECT_FALSE(IsActive(graph, a));
  EXPECT_TRUE(IsActive(graph, b));
}

TEST_F(TrellisTest, AGroupIsActiveWhileAChildIsAndChecksTheChildsIndex) {
  // A source raises a label inside a group; a second child names an index past the flags.
  TrellisGraphDesc desc;
  TrellisNodeDesc group = Node(3, 0);
  group.replacePins = true;  // links into children pass the group's own pin count first
  group.inputs = {PinNamed("In")};
  TrellisNodeDesc inside = Label("Inside");
  inside.indexInGroup = 0;
  TrellisNodeDesc stray = Label("Stray");
  stray.indexInGroup = 7;
  group.children = {inside, stray};
  desc.nodes = {Node(1, 3), group};
  TrellisLinkDesc in = LinkOf(0, 0, 1, 0);
  // The link's target is the group, and targetSub picks the child in it: 0 for Inside, 1 for
  // Stray.
  in.targetSub = 0;
  TrellisLinkDesc toStray = LinkOf(0, 0, 1, 0);
  toStray.targetSub = 1;
  desc.links = {in, toStray};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph* graph = l.graph;
  graph->Link();
  auto* g = dynamic_cast<GroupNode*>(graph->nodes[1]);
  // There is one flag for each child, so valid indices are 0 and 1. Stray's index 7 has to be
  // rejected, or activating it would write past the array.
  ASSERT_EQ(2u, g->activity.Count());
  graph->Reset();
  EXPECT_FALSE(IsActive(graph, g)) << "its children are linked into";
  graph->Run(0.1f);  // the source raises both labels, activating the group
  // The flag changes as the child is activated or deactivated, before ApplyPending moves any node
  // between the lists.
  EXPECT_EQ(1, g->activity[0]);
  EXPECT_EQ(0, g->activity[1]) << "index 7 has no flag";
  graph->Run(0.1f);  // the labels emit and leave; no flag is left
  EXPECT_EQ(0, g->activity[0]);
  graph->ApplyPending();
  EXPECT_FALSE(IsActive(graph, g));
}

TEST_F(TrellisTest, ALoopOfLinksIsCutAtTheEmissionDepthAndTheGraphRunsOn) {
  // A Gate OR whose output is linked to its own input emits into itself.
  TrellisGraphDesc desc;
  desc.nodes = {Node(1, 3), Node(1, 1), Label("Looped")};
  // The self link comes before the link to the label, so the gate recurses to the limit first. The
  // label is still raised, which shows that cutting the loop does not drop the remaining links.
  desc.links = {LinkOf(0, 0, 1, 0), LinkOf(1, 0, 1, 0), LinkOf(1, 0, 2, 0)};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph* graph = l.graph;
  graph->Link();
  graph->Reset();
  // Both streams are captured and joined, so the check does not depend on which of them the
  // message goes to.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  graph->Run(0.1f);
  graph->Reset();
  graph->Run(0.1f);
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // The note outlasts the Reset between the two runs, so the second run hits the limit again
  // without another message.
  EXPECT_TRUE(graph->deepSignalNoted);
  EXPECT_EQ(1u, Raised(graph, 2));
  EXPECT_NE(std::string::npos, said.find("nests more than 64 emissions deep (its links loop)")) << said;
  // The first and the last occurrence coincide only if the text appears exactly once.
  EXPECT_EQ(said.find("nests more"), said.rfind("nests more")) << "noted once per graph";
}

// A node whose update runs what the test gives it.
class CallNode : public TriggerNode {
 public:
  explicit CallNode(std::function<void()> call) : m_Call(std::move(call)) {}
  // Replaces the trigger node's own update, so the node never deactivates itself and makes its
  // call in every frame its graph runs.
  void Update(f32) override { m_Call(); }

 private:
  std::function<void()> m_Call;
};

TEST_F(TrellisTest, AFrameSkipsAGraphUnregisteredDuringItAndRunsOneAddedFromTheNext) {
  std::vector<std::string> runs;
  TrellisGraph a, b, c;
  auto add = [&](TrellisGraph& graph, std::function<void()> call) {
    TrellisNode* node = new CallNode(std::move(call));
    // The graph must be set before Activate, which queues the node in that graph's pending list.
    node->graph = &graph;
    graph.nodes.Append(node);
    node->Activate();
  };
  add(a, [&] {
    runs.push_back("a");
    // These calls come from inside RunFrame on the same thread, so nothing the frame holds may
    // block them. They also change the list being walked: b must be skipped though it was
    // registered when the frame began, and c must wait.
    module->UnregisterGraph(&b);
    module->RegisterGraph(&c);
  });
  add(b, [&] { runs.push_back("b"); });
  add(c, [&] { runs.push_back("c"); });
  module->RegisterGraph(&a);
  module->RegisterGraph(&b);
  module->RunFrame(0.1f);
  EXPECT_EQ(std::vector<std::string>({"a"}), runs);
  module->RunFrame(0.1f);
  // The second frame repeats a's calls with b already gone and c already registered; c still runs
  // just once.
  EXPECT_EQ(std::vector<std::string>({"a", "a", "c"}), runs);
  module->UnregisterGraph(&a);
  module->UnregisterGraph(&c);
}

// Graph files are read on the loading thread while the frame runs the registered graphs: the
// read's label sharing and trigger registrations and the frame's run take the module's lock.
TEST_F(TrellisTest, AGraphReadOnAnotherThreadMeetsTheFrameUnderTheModulesLock) {
  TrellisGraphDesc desc;
  TrellisNodeDesc trigger = Node(2, 0);
  trigger.replacePins = true;
  TrellisPinDesc pin = PinNamed("Go");
  pin.trigger = std::vector<u8>();
  trigger.outputs = {pin};
  desc.nodes = {Node(1, 3), Label("Shared"), trigger, Label("Shared")};
  desc.links = {LinkOf(0, 0, 1, 0), LinkOf(2, 0, 3, 0)};
  const std::vector<u8> bytes = TrellisGraphWriter::WriteBody(desc);
  constexpr u32 kGraphs = 40;
  // Sized before the thread starts, so the loader only fills existing slots. The module gets the
  // address of the heap object, which stays put.
  std::vector<std::unique_ptr<TrellisGraph>> read(kGraphs);
  std::thread loader([&] {
    for (auto& graph : read) {
      MemoryStream stream(const_cast<u8*>(bytes.data()), static_cast<u32>(bytes.size()));
      StreamReader reader(&stream, false);
      graph = std::make_unique<TrellisGraph>();
      // A failed assertion returns from the lambda only. The thread then ends early and the graph
      // count after the join falls short.
      ASSERT_TRUE(graph->Load(reader, desc.version));
      module->RegisterGraph(graph.get());
    }
  });
  // How many graphs are registered during these frames varies from run to run, so the counts are
  // checked only after the join.
  for (u32 frame = 0; frame < 200; ++frame) module->RunFrame(1.0f / 60);
  loader.join();
  EXPECT_EQ(kGraphs, module->GraphCount());
  // All 40 graphs name the same label twice, and those 80 labels come down to one shared record.
  EXPECT_EQ(1u, module->SharedNodeCount());
  // The module must let go of each graph before the vector destroys it.
  for (auto& graph : read) module->UnregisterGraph(graph.get());
}

// ---------------------------------------------------------------------------------------
// The engine type

// A loading service that counts the users of one shared object.
struct SharingLoader : NullPreloader {
  // True tells the caller to free the object. With two uses the first release leaves 1 and returns
  // false, the second leaves 0 and returns true. Other objects skip the countdown, and a count
  // below zero still answers true.
  bool Release(void* object) override { return object != shared || --uses <= 0; }
  void* shared = nullptr;
  s32 uses = 0;
};

TEST_F(TrellisTest, ACreatedTreModifierHasAnEmptyRegisteredGraph) {
  TreModifier prototype;
  auto* tre = static_cast<TreModifier*>(prototype.Create(nullptr, nullptr));
  ASSERT_NE(nullptr, tre);
  EXPECT_EQ(87u, tre->typeIndex);
  EXPECT_EQ(1u, tre->TypeFlags());
  ASSERT_NE(nullptr, tre->graph);
  EXPECT_EQ(0u, tre->graph->nodes.Count());
  ASSERT_EQ(1u, module->GraphCount());
  EXPECT_EQ(tre->graph, module->GraphAt(0));
  module->RunFrame(0.1f);
  EXPECT_EQ(0u, tre->graph->active.Count());
  tre->Destroy(1);
  EXPECT_EQ(0u, module->GraphCount());
}

TEST_F(TrellisTest, ALoadedTreModifierIsLinkedResetAndFreedByItsLastUser) {
  FakeBigFiles files;
  // The big file and loading interfaces are global and point at locals of this test, so both are
  // set back to null at the end.
  big::SetInterface(&files);
  EngineTypeTable::Build();
  SharingLoader loader;
  loa::SetInterface(&loader);
  TrellisGraphDesc desc;
  desc.instanceTag = 0x0140;
  desc.nodes = {Node(1, 3), Label("Shared")};
  desc.links = {LinkOf(0, 0, 1, 0)};
  files.files[0x00300140] = TrellisGraphWriter::WriteFile(desc);

  TreModifier prototype;
  // Starts out non-null so that the null found after the failed load proves the slot was written.
  // The call returns true even then, so callers must look at the slot to learn whether the load
  // worked.
  void* slot = &prototype;
  EXPECT_TRUE(prototype.RequestLoad(nullptr, 0x00300149, &slot, nullptr));
  EXPECT_EQ(nullptr, slot) << "a file that does not open gives no modifier";
  EXPECT_EQ(0u, module->GraphCount());

  ASSERT_TRUE(prototype.RequestLoad(nullptr, 0x00300140, &slot, nullptr));
  auto* tre = static_cast<TreModifier*>(slot);
  ASSERT_NE(nullptr, tre);
  EXPECT_EQ(0x0140, tre->instanceTag);
  ASSERT_EQ(1u, module->GraphCount()) << "registered as it is read";
  // PostLoadInit links and Reinit resets, in that order: the reset activates the nodes nothing
  // links into, which is known only once the links are in place. Here that leaves the source
  // alone.
  tre->PostLoadInit();
  EXPECT_EQ(1u, tre->graph->LinkCount());
  tre->Reinit();
  EXPECT_EQ(1u, tre->graph->active.Count());
  module->RunFrame(0.1f);
  EXPECT_EQ(1u, Raised(tre->graph, 1));
  tre->Reinit();
  EXPECT_EQ(0u, Raised(tre->graph, 1)) << "a reinit resets the graph";

  // Two objects share it: the first destroy leaves it running, the last frees it.
  loader.shared = tre;
  loader.uses = 2;
  // The loader answers false here, so tre and its graph stay valid and registered. The label was
  // lowered by the Reinit, so finding it raised after the next frame proves the graph still runs.
  tre->Destroy(1);
  ASSERT_EQ(1u, module->GraphCount());
  module->RunFrame(0.1f);
  EXPECT_EQ(1u, Raised(tre->graph, 1));
  // Now the loader answers true, the graph is unregistered and tre must not be used again.
  tre->Destroy(1);
  EXPECT_EQ(0u, module->GraphCount());
  EXPECT_EQ(files.opened, files.released);

  // A duplicate holds plain copies of the nodes, registered in place of an empty graph.
  auto* original = static_cast<TreModifier*>(prototype.Create(nullptr, nullptr));
  original->graph->nodes.Append(CreateGraphNode(1, 2));
  auto* copy = static_cast<TreModifier*>(original->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(nullptr, copy);
  ASSERT_EQ(1u, copy->graph->nodes.Count());
  // Shows only that the copy passes as a TriggerNode, not that it is still the more specific type
  // the original was created as.
  EXPECT_NE(nullptr, dynamic_cast<TriggerNode*>(copy->graph->nodes[0]));
  // One graph for the original and one for the copy, which is registered after it and so sits at
  // index 1.
  EXPECT_EQ(2u, module->GraphCount());
  EXPECT_EQ(copy->graph, module->GraphAt(1));
  copy->Destroy(1);
  original->Destroy(1);
  EXPECT_EQ(0u, module->GraphCount());

  loa::SetInterface(nullptr);
  EngineTypeTable::Destroy();
  big::SetInterface(nullptr);
}

}  // namespace
