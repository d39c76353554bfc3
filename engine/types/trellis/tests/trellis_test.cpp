// Logic graphs over graph bodies written by the pack tool's graph writer: the node records of
// every version, the label sharing through the module, the wiring of links, the copy of a
// graph, the module's lists, and the cached triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/eventtrackset.h"
#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/types/trellis/cachedtrigger.h"
#include "engine/types/trellis/tests/trellistestsupport.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/trellisnode.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "slib/data/sounddata.h"
#include "tools/pack/trellisgraphwriter.h"
#include "tools/pack/triggerwriter.h"

namespace {

using namespace trellistest;

// ---------------------------------------------------------------------------------------
// Node records

TEST_F(TrellisTest, TheNodeTableMakesEachClassWithItsConstructorPins) {
  // Kind 1 picks its class by type, 0 to 5. Kind 2 still makes a node for type 9, and neither it
  // nor kind 3 starts with pins; their pins come from the record.
  const struct {
    u8 kind, type;
    const char* name;
    std::vector<std::string> inputs, outputs;
  } cases[] = {
      {1, 0, "Gate AND", {"In"}, {"Out"}},
      {1, 1, "Gate OR", {"In"}, {"Out"}},
      {1, 2, "Timer", {"Start", "Pause", "UnPause", "Reset"}, {"Elapsed", "Paused", "Running"}},
      {1, 3, "Always TRUE", {}, {"Out"}},
      {1, 4, "not_set", {}, {}},
      {1, 5, "Label", {"In"}, {"Out"}},
      {2, 9, "not_set", {}, {}},
      {3, 0, "not_set", {}, {}},
  };
  for (const auto& c : cases) {
    // The factory hands over a raw new node, so the caller must delete it.
    std::unique_ptr<TrellisNode> node(CreateGraphNode(c.kind, c.type));
    ASSERT_NE(nullptr, node) << int(c.kind) << "," << int(c.type);
    EXPECT_STREQ(c.name, node->GetName());
    EXPECT_EQ(c.inputs, PinNames(node->inputs)) << c.name;
    EXPECT_EQ(c.outputs, PinNames(node->outputs)) << c.name;
    for (u32 i = 0; i < node->inputs.Count(); ++i) EXPECT_EQ(node.get(), node->inputs[i]->owner);
  }
  // Null is the answer for a pair no class serves: type 6 is one past the last of kind 1, and
  // kinds 0 and 4 lie on either side of the known ones. A graph load turns it into a refusal.
  EXPECT_EQ(nullptr, CreateGraphNode(1, 6));
  EXPECT_EQ(nullptr, CreateGraphNode(0, 0));
  EXPECT_EQ(nullptr, CreateGraphNode(4, 0));
}

TEST_F(TrellisTest, RecordsKeepOrReplaceTheirPinsAndReadTheirSectionsByVersion) {
  // Every value differs from what the constructor sets, such as 2.5 against a default duration of
  // 5, so a section that was not read shows up.
  TrellisNodeDesc timer = Node(1, 2);
  timer.duration = 2.5f;
  timer.interval = 0.5f;
  timer.loop = 1;
  timer.state = 1;
  timer.reserved = 7;
  TrellisNodeDesc label = Label("Door");
  label.labelValue = 1;
  label.labelWord = 0x55;
  TrellisNodeDesc gate = Node(1, 0);
  // Asks the writer for a pin section, which only version 7 records can hold.
  gate.replacePins = true;
  gate.inputs = {PinNamed("A"), PinNamed("B")};
  gate.outputs = {PinNamed("Q")};
  TrellisNodeDesc trigger = Node(2, 0);
  trigger.replacePins = true;
  trigger.outputs = {PinNamed("Done")};
  TrellisNodeDesc target = Node(1, 4);
  target.targetKey = 0x00200001;
  target.parameterWord = 12;
  target.parameterByte = 3;

  // Version 6 knows no 'k' section: the constructor pins stay.
  {
    // The description names pins A, B and Q, yet the gate keeps its own In, because the version
    // leaves the pin section out.
    GateAndNode g;
    EXPECT_EQ(1u, LoadNode(&g, gate, 6));
    EXPECT_EQ(std::vector<std::string>{"In"}, PinNames(g.inputs));
    TriggerNode t;
    EXPECT_EQ(1u, LoadNode(&t, trigger, 6));
    // This class makes no pins in its constructor, so nothing is there to keep.
    EXPECT_EQ(0u, t.outputs.Count());
    TimerNode tm;
    EXPECT_EQ(1u, LoadNode(&tm, timer, 6));
    // The timer's four inputs and three outputs from its constructor.
    EXPECT_EQ(7u, tm.inputs.Count() + tm.outputs.Count());
    EXPECT_FLOAT_EQ(2.5f, tm.duration);
    EXPECT_FLOAT_EQ(0.5f, tm.interval);
    EXPECT_EQ(1, tm.loop);
    EXPECT_EQ(TimerNode::kPaused, tm.state);
    EXPECT_EQ(7, tm.reserved);
    LabelNode l;
    EXPECT_EQ(1u, LoadNode(&l, label, 6));
    EXPECT_STREQ("Door", l.GetName());
    EXPECT_EQ(1u, l.record->value);
    EXPECT_EQ(0x55u, l.record->word);
  }
  // Version 7 with 'k' replaces them, inputs marked as inputs and owned by the node.
  {
    GateAndNode g;
    EXPECT_EQ(1u, LoadNode(&g, gate, 7));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), PinNames(g.inputs));
    EXPECT_EQ(std::vector<std::string>{"Q"}, PinNames(g.outputs));
    EXPECT_EQ(TrellisPin::kInput, g.inputs[1]->direction);
    EXPECT_EQ(TrellisPin::kOutput, g.outputs[0]->direction);
    EXPECT_EQ(&g, g.inputs[1]->owner);
    TriggerNode t;
    EXPECT_EQ(1u, LoadNode(&t, trigger, 7));
    EXPECT_EQ(std::vector<std::string>{"Done"}, PinNames(t.outputs));
    // A timer whose pins are replaced takes its references by position.
    TrellisNodeDesc shortTimer = timer;
    // One input and no outputs: the start reference takes input 0 whatever its name, while pause
    // would need input 1 and elapsed output 0. Those references become null, so code using them
    // has to allow for that.
    shortTimer.replacePins = true;
    shortTimer.inputs = {PinNamed("Go")};
    TimerNode tm;
    EXPECT_EQ(1u, LoadNode(&tm, shortTimer, 7));
    ASSERT_NE(nullptr, tm.start);
    EXPECT_STREQ("Go", tm.start->name);
    EXPECT_EQ(nullptr, tm.pause);
    EXPECT_EQ(nullptr, tm.elapsedPin);
  }
  // Before version 6 a timer has no section of its own; version 2 on, a target trigger's words.
  {
    TimerNode tm;
    EXPECT_EQ(1u, LoadNode(&tm, timer, 5));
    // The described 2.5 is not in a version 5 record, so the constructor's 5 stands.
    EXPECT_FLOAT_EQ(5.0f, tm.duration);
    TargetTriggerNode tt;
    EXPECT_EQ(1u, LoadNode(&tt, target, 2));
    EXPECT_EQ(0x00200001u, tt.targetKey);
    EXPECT_EQ(12, tt.parameterWord);
    EXPECT_EQ(3, tt.parameterByte);
    TargetTriggerNode old;
    EXPECT_EQ(1u, LoadNode(&old, target, 1));
    // Version 1 has no parameter words either, which leaves the constructor's -1.
    EXPECT_EQ(-1, old.parameterWord);
  }
}

TEST_F(TrellisTest, ASectionOfAnotherTagLeavesTheDefaultsAndOnlyItsHeaderIsRead) {
  TrellisNodeDesc timer = Node(1, 2);
  timer.duration = 9.0f;
  // The class section carries a tag the timer does not know. Its contents must not be taken for
  // timer fields, so the duration stays 5 and not 9.
  timer.classTag = 'x';
  TimerNode tm;
  EXPECT_EQ(1u, LoadNode(&tm, timer, 7));
  EXPECT_FLOAT_EQ(5.0f, tm.duration);
  EXPECT_EQ(TimerNode::kStopped, tm.state);
  TrellisNodeDesc label = Label("Other");
  label.classTag = 'x';
  LabelNode l;
  EXPECT_EQ(1u, LoadNode(&l, label, 7));
  // The constructor's name, since the name in the unknown section is not taken.
  EXPECT_STREQ("Label", l.GetName());
  // Without its 'f' section the record is its header alone.
  TrellisNodeDesc bare = Node(1, 2);
  bare.common = false;
  const std::vector<u8> bytes = TrellisGraphWriter::WriteNode(bare, 7, false);
  // These 8 bytes are the smallest node record; a node must load from them and keep its defaults.
  EXPECT_EQ(8u, bytes.size());
  TimerNode headerOnly;
  EXPECT_EQ(1u, LoadNode(&headerOnly, bare, 7));
  // Skipped sections ('e' on nodes, 'n' on pins) are passed over with their 12 bytes.
  TrellisNodeDesc skipping = Node(1, 3);
  skipping.tailSection = true;
  // Five bytes of content that no field receives; the output pin read afterwards has the right
  // name only if the reader does not lose its place.
  skipping.tail = {1, 2, 3, 4, 5};
  skipping.replacePins = true;
  TrellisPinDesc pin = PinNamed("Out");
  pin.skipped = {9, 9};
  skipping.outputs = {pin};
  AlwaysTrueNode at;
  EXPECT_EQ(1u, LoadNode(&at, skipping, 7));
  EXPECT_EQ(std::vector<std::string>{"Out"}, PinNames(at.outputs));
}

TEST_F(TrellisTest, BothByteOrdersReadAlike) {
  for (bool big : {false, true}) {
    TrellisGraphDesc desc;
    desc.bigEndian = big;
    TrellisNodeDesc timer = Node(1, 2);
    timer.duration = 0.25f;
    // Four different bytes: a missing or doubled swap would give 0x04030201.
    timer.targetKey = 0x01020304;
    desc.nodes = {Node(1, 3), timer, Label("Big")};
    desc.links = {LinkOf(0, 0, 1, 0)};
    const Loaded l = Load(desc);
    ASSERT_TRUE(l.read) << l.why;
    // Nothing may be left over, or some field was read with the wrong width.
    EXPECT_EQ(0u, l.left);
    ASSERT_EQ(3u, l.graph->nodes.Count());
    auto* tm = dynamic_cast<TimerNode*>(l.graph->nodes[1]);
    ASSERT_NE(nullptr, tm);
    EXPECT_FLOAT_EQ(0.25f, tm->duration);
    EXPECT_EQ(0x01020304u, tm->targetKey);
    EXPECT_STREQ("Big", l.graph->nodes[2]->GetName());
    ASSERT_EQ(1u, l.graph->linkRecords.Count());
    EXPECT_EQ(1u, l.graph->linkRecords[0].targetNode);
  }
}

// ---------------------------------------------------------------------------------------
// Faults in the file

TEST_F(TrellisTest, CountsAndRecordsThatDoNotFitAndUnknownNodesRefuseTheGraph) {
  TrellisGraphDesc good;
  good.nodes = {Node(1, 0), Node(1, 3)};
  good.links = {LinkOf(1, 0, 0, 0)};
  // One sound body that the damaged cases are cut or patched from. It begins with the shared-node
  // count at byte 0 and the node count at byte 4, and ends with the link count and one link
  // record.
  const std::vector<u8> whole = TrellisGraphWriter::WriteBody(good);
  // Overwrites one 32-bit word in a copy. The link count sits 23 bytes before the end: 4 bytes of
  // its own and the 19 of the single link. Cutting 3 bytes leaves less than one record, so the
  // count check already refuses that body.
  auto withWord = [&](size_t at, u32 value) {
    std::vector<u8> bytes = whole;
    std::memcpy(&bytes[at], &value, 4);
    return bytes;
  };
  TrellisGraphDesc unknown;
  unknown.nodes = {Node(1, 0), Node(7, 7)};
  TrellisGraphDesc nested;
  TrellisNodeDesc group = Node(3, 0);
  // The innermost group plus 17 wrappers make 18 levels, which must be refused. The other loop
  // below adds 15 wrappers for 16 levels, which must load; 17 levels are not covered.
  for (int i = 0; i < 17; ++i) {
    TrellisNodeDesc outer = Node(3, 0);
    outer.children = {group};
    group = outer;
  }
  nested.nodes = {group};
  TrellisGraphDesc shallow;
  TrellisNodeDesc fine = Node(3, 0);
  for (int i = 0; i < 15; ++i) {
    TrellisNodeDesc outer = Node(3, 0);
    outer.children = {fine};
    fine = outer;
  }
  shallow.nodes = {fine};
  TrellisGraphDesc triggers;
  TrellisNodeDesc manyTriggers = Node(2, 0);
  // One trigger with 3 bytes of content, so the body holds a trigger chunk whose length can be
  // damaged.
  manyTriggers.triggers = {std::vector<u8>{1, 2, 3}};
  triggers.nodes = {manyTriggers};
  std::vector<u8> longTrigger = TrellisGraphWriter::WriteBody(triggers);

  const struct {
    const char* what;
    std::vector<u8> bytes;
    bool read;
    const char* why;
  } cases[] = {
      {"whole", whole, true, ""},
      {"shared-node count too large", withWord(0, 0x10000000), false,
       "the shared-node count runs past the end of the file"},
      {"node count too large", withWord(4, 0x40000000), false, "the node count runs past the end of the file"},
      {"link count too large", withWord(whole.size() - 23, 1000), false,
       "the link count runs past the end of the file"},
      {"cut in a link", std::vector<u8>(whole.begin(), whole.end() - 3), false,
       "the link count runs past the end of the file"},
      {"cut in a node", std::vector<u8>(whole.begin(), whole.begin() + 30), false, "a node record ends early"},
      {"unknown kind", TrellisGraphWriter::WriteBody(unknown), false, "a node of an unknown kind and type"},
      {"groups 18 deep", TrellisGraphWriter::WriteBody(nested), false, "groups are nested too deep"},
      {"groups 16 deep", TrellisGraphWriter::WriteBody(shallow), true, ""},
      {"trigger chunk longer than the file",
       [&] {
         // Finds the chunk by its 8-byte id and sets the low byte of its length to 0x70, or 112
         // bytes, more than the body still holds. The loop bound keeps the length word inside the
         // buffer.
         std::vector<u8> b = longTrigger;
         // The chunk's length word follows the 8-byte id after the node's trigger byte.
         for (size_t i = 0; i + 12 < b.size(); ++i)
           if (std::memcmp(&b[i], "TRIGGER_", 8) == 0) b[i + 8] = 0x70;
         return b;
       }(),
       false, "a node's trigger does not fit the file"},
  };
  for (const auto& c : cases) {
    std::vector<u8> bytes = c.bytes;
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    TrellisGraph graph;
    const char* why = nullptr;
    EXPECT_EQ(c.read, graph.Load(reader, 7, &why)) << c.what;
    // A successful load leaves the reason null, which is compared here as an empty text.
    EXPECT_STREQ(c.why, why ? why : "") << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// Links

TEST_F(TrellisTest, LinkWiresPeersOnceInTheMapAndDropsRecordsThatFailTheChecks) {
  // Node 0 is an Always TRUE, 1 a gate, 2 a group with a gate and a label as children, 3 a timer.
  // Ten links start from these: three are valid and seven must each fail a different check or the
  // same check on another field.
  TrellisGraphDesc desc;
  TrellisNodeDesc group = Node(3, 0);
  group.replacePins = true;  // the group's own pins pass the index checks of its children's links
  group.inputs = {PinNamed("GroupIn"), PinNamed("GroupIn2")};
  group.children = {Node(1, 0), Node(1, 5)};
  desc.nodes = {Node(1, 3), Node(1, 0), group, Node(1, 2)};
  TrellisLinkDesc first = LinkOf(0, 0, 1, 0);
  // An empty trigger content still means that the link has a trigger; leaving the field unset
  // means it has none, as in the link into the child.
  first.trigger = std::vector<u8>();
  TrellisLinkDesc second = LinkOf(0, 0, 1, 0);
  second.trigger = std::vector<u8>();
  TrellisLinkDesc intoChild = LinkOf(0, 0, 2, 0);
  intoChild.targetSub = 1;  // the group's label
  TrellisLinkDesc missingChild = LinkOf(0, 0, 2, 0);
  missingChild.targetSub = 5;
  // Pin 1 exists on the group, as GroupIn2, so this link passes the check against the group and
  // has to be caught by the check against the child.
  TrellisLinkDesc childWithoutPin = LinkOf(0, 0, 2, 1);
  childWithoutPin.targetSub = 0;  // the child gate has one input only
  TrellisLinkDesc subOfNonGroup = LinkOf(0, 0, 3, 0);
  subOfNonGroup.targetSub = 0;  // a timer has no children
  desc.links = {first, second, intoChild, missingChild, childWithoutPin, subOfNonGroup};
  // A node that does not exist, a source pin and a target pin beyond the node's, a target node
  // beyond the list.
  for (const TrellisLinkDesc& bad : {LinkOf(9, 0, 1, 0), LinkOf(0, 1, 1, 0), LinkOf(0, 0, 1, 4), LinkOf(0, 0, 4, 0)})
    desc.links.push_back(bad);
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  TrellisGraph& graph = *l.graph;
  // Taken before the link step, which empties the record list and moves the trigger into the map.
  CachedTrigger* firstTrigger = graph.linkRecords[0].trigger;
  ASSERT_NE(nullptr, firstTrigger);
  graph.Link();

  EXPECT_EQ(0u, graph.linkRecords.Count());
  // The first link, its duplicate and the link into the group's label. The other three described
  // links and the four bad ones make up the seven dropped.
  EXPECT_EQ(3u, graph.linksWired);
  EXPECT_EQ(7u, graph.linksDropped);
  TrellisPin* out = graph.nodes[0]->outputs[0];
  TrellisPin* in = graph.nodes[1]->inputs[0];
  auto* g = dynamic_cast<GroupNode*>(graph.nodes[2]);
  ASSERT_NE(nullptr, g);
  TrellisPin* childIn = g->children[1]->inputs[0];
  // The peer list gets an entry for each wired link, duplicates included, while the map holds one
  // entry per pair of pins. That is why there are 3 peers here but 2 map entries below.
  ASSERT_EQ(3u, out->peers.Count());
  EXPECT_EQ(in, out->peers[0]);
  EXPECT_EQ(in, out->peers[1]);
  EXPECT_EQ(childIn, out->peers[2]);
  ASSERT_EQ(2u, in->peers.Count());
  EXPECT_EQ(out, in->peers[1]);
  ASSERT_EQ(1u, childIn->peers.Count());
  // The link that named a child of the timer must not fall back to the timer's own pin.
  EXPECT_EQ(0u, graph.nodes[3]->inputs[0]->peers.Count());

  EXPECT_EQ(2u, graph.LinkCount());
  CachedTrigger* mapped = nullptr;
  ASSERT_TRUE(graph.FindLink(out, in, &mapped));
  EXPECT_EQ(firstTrigger, mapped) << "the first link's trigger";
  ASSERT_TRUE(graph.FindLink(out, childIn, &mapped));
  EXPECT_EQ(nullptr, mapped);
  // The map is keyed from output to input, so the reversed pair finds nothing.
  EXPECT_FALSE(graph.FindLink(in, out));
  // The mapped trigger is registered for the per-frame reset; the duplicate's went.
  ASSERT_EQ(1u, module->TriggerCount());
  EXPECT_EQ(firstTrigger, module->TriggerAt(0));
  // Counts peers, so the duplicate link is included.
  EXPECT_EQ(3u, graph.nodes[0]->OutputLinkCount());
  EXPECT_EQ(1u, graph.nodes[2]->InputLinkCount()) << "a group counts its children's links";

  // The graph unregisters its triggers as it goes.
  graphs.clear();
  EXPECT_EQ(0u, module->TriggerCount());
}

TEST_F(TrellisTest, AFrameClearsTheRegisteredTriggersOnce) {
  // A trigger bound to an operation that counts its calls.
  static int calls = 0;
  // A lambda without captures can become the operation's function pointer, so the counter must be
  // static; it is set to 0 here because it keeps its value if the test runs again.
  calls = 0;
  // Each call answers a new number, 1 and then 2, so a kept answer can be told from a second run.
  const ai::Operation operation{0x1, [](void*, const ai::TypedReference&) -> s32 { return ++calls; }};
  AiNativeModifier target;
  CachedTrigger cached;
  cached.Trigger()->Bind(&operation, &target);
  cached.Trigger()->m_fileBuffer.data = mem::AllocatorAlloc(1, 8);
  cached.Trigger()->m_fileBuffer.count = cached.Trigger()->m_fileBuffer.capacity = 1;
  EXPECT_EQ(1, cached.Evaluate());
  EXPECT_EQ(1, cached.Evaluate()) << "the kept answer";
  EXPECT_EQ(1, calls);
  module->RegisterTrigger(&cached);
  // Registering the same holder twice must leave one entry, otherwise one unregister call would
  // leave a stale pointer in the list.
  module->RegisterTrigger(&cached);
  EXPECT_EQ(1u, module->TriggerCount());
  // Only forgets the kept answer; the operation runs again at the next Evaluate and not during the
  // frame step.
  module->RunFrame(1.0f / 60);
  EXPECT_EQ(0, cached.evaluated);
  EXPECT_EQ(-1, cached.result);
  EXPECT_EQ(2, cached.Evaluate());
  EXPECT_EQ(2, calls);
  // The holder lives on the stack, and a module deletes the triggers still registered with it when
  // it goes, so it has to be taken out first.
  EXPECT_TRUE(module->UnregisterTrigger(&cached));
  EXPECT_FALSE(module->UnregisterTrigger(&cached));

  // Without an operation the base trigger's answer passes through; a copy keeps the word.
  CachedTrigger unbound;
  EXPECT_EQ(-1, unbound.word);
  EXPECT_EQ(ai::Trigger::kUnbound, unbound.Evaluate());
  // Differs from the default of -1, so the copy below shows that the word was carried over.
  unbound.word = 4;
  CachedTrigger copy(unbound);
  EXPECT_EQ(4, copy.word);
  EXPECT_EQ(0, copy.evaluated);
  EXPECT_NE(unbound.Trigger(), copy.Trigger());
  copy.Destroy();
  EXPECT_EQ(nullptr, copy.Trigger());
  // The copy was never evaluated, so there is no kept answer and Evaluate reaches the missing
  // trigger.
  EXPECT_EQ(ai::Trigger::kUnbound, copy.Evaluate());
}

// ---------------------------------------------------------------------------------------
// Labels and the module

TEST_F(TrellisTest, LabelsOfOneNameShareTheModulesRecord) {
  TrellisGraphDesc a;
  // The same name twice in one graph: the first label brings the record to the module, the second
  // has to find it there.
  a.nodes = {Label("Door"), Node(1, 3), Label("Door")};
  Loaded first = Load(a);
  ASSERT_TRUE(first.read) << first.why;
  ASSERT_EQ(1u, module->SharedNodeCount());
  auto* shared = dynamic_cast<LabelNode*>(module->FindSharedNode("Door"));
  ASSERT_NE(nullptr, shared);
  // Exactly one label owns the record: the module's has 1 here and the graph's clone 0 below. With
  // two owners the record would be freed twice.
  EXPECT_EQ(1, shared->ownsSharedData);
  EXPECT_EQ(nullptr, shared->graph) << "the module's label forgets the graph it was read with";
  auto* inA = dynamic_cast<LabelNode*>(first.graph->nodes[0]);
  auto* againInA = dynamic_cast<LabelNode*>(first.graph->nodes[2]);
  ASSERT_NE(nullptr, inA);
  ASSERT_NE(nullptr, againInA);
  EXPECT_NE(shared, inA) << "the graph keeps a clone";
  EXPECT_EQ(first.graph, inA->graph);
  EXPECT_EQ(shared->record, inA->record);
  // All three labels point to one record, so a value set through one of them is seen by the
  // others.
  EXPECT_EQ(shared->record, againInA->record);
  EXPECT_EQ(0, inA->ownsSharedData);

  TrellisGraphDesc b;
  b.nodes = {Label("Door"), Label("Window")};
  Loaded second = Load(b);
  ASSERT_TRUE(second.read) << second.why;
  // Door was already known from the first graph, so only Window is added.
  EXPECT_EQ(2u, module->SharedNodeCount());
  EXPECT_EQ(shared->record, dynamic_cast<LabelNode*>(second.graph->nodes[0])->record);
  // Graph A goes long before the module: the record stays with the module's label.
  graphs.erase(graphs.begin());
  shared->record->value = 1;
  // Written through the module's label and read through the second graph's, which shows that the
  // record is shared and not copied.
  EXPECT_EQ(1u, dynamic_cast<LabelNode*>(second.graph->nodes[0])->record->value);
  EXPECT_STREQ("Door", second.graph->nodes[0]->GetName());
}

TEST_F(TrellisTest, TheSharedTableKeepsTheFirstNodeOfEachName) {
  TrellisGraphDesc desc;
  // The shared table is read from version 4 on and comes before the graph's own nodes.
  desc.version = 4;
  TrellisNodeDesc gate = Node(1, 0);
  // Each name appears twice. A plain gate is shared by its name just like a label, so four entries
  // leave two nodes.
  desc.shared = {Label("Lamp"), gate, Label("Lamp"), gate};
  desc.nodes = {Label("Lamp")};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  // The repeated entries are dropped but still read to their end, or the nodes after the table
  // would start in the wrong place.
  EXPECT_EQ(0u, l.left);
  ASSERT_EQ(2u, module->SharedNodeCount());
  EXPECT_STREQ("Lamp", module->SharedNodeAt(0)->GetName());
  EXPECT_STREQ("Gate AND", module->SharedNodeAt(1)->GetName());
  EXPECT_EQ(dynamic_cast<LabelNode*>(module->SharedNodeAt(0))->record,
            dynamic_cast<LabelNode*>(l.graph->nodes[0])->record);
  // Version 3 has no shared table; without a module a label keeps its own record.
  TrellisModule::s_ClassRecord.Unregister();
  TrellisGraphDesc old;
  old.version = 3;
  old.nodes = {Label("Lamp")};
  Loaded alone = Load(old);
  ASSERT_TRUE(alone.read) << alone.why;
  // With no module to hold the record, the label owns it and frees it itself.
  EXPECT_EQ(1, alone.graph->nodes[0]->ownsSharedData);
  // Publishes the fixture's module again under the name it is looked up by.
  TrellisModule::s_ClassRecord.Register(module.get(), "trellis::Interface");
}

TEST_F(TrellisTest, ACopyHoldsTriggerNodesWithClonedPinsAndNoLinks) {
  TrellisGraphDesc desc;
  TrellisNodeDesc timer = Node(1, 2);
  // One of the fields a copied node must take over, next to its name and its pins.
  timer.targetKey = 0x77;
  TrellisNodeDesc withTrigger = Node(2, 0);
  withTrigger.replacePins = true;
  TrellisPinDesc condition = PinNamed("Cond");
  // Gives the output pin a trigger of its own, which the copy has to duplicate rather than share.
  condition.trigger = std::vector<u8>();
  withTrigger.outputs = {condition};
  desc.nodes = {Node(1, 3), timer, withTrigger};
  desc.links = {LinkOf(0, 0, 1, 0)};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  l.graph->Link();
  // The link itself has no trigger, so the one entry belongs to the third node's pin.
  EXPECT_EQ(1u, module->TriggerCount()) << "the pin's trigger";

  TrellisGraph copy;
  copy.CopyFrom(*l.graph);
  ASSERT_EQ(3u, copy.nodes.Count());
  for (u32 i = 0; i < copy.nodes.Count(); ++i) {
    // The copy does not keep the classes: the timer and the Always TRUE node come back as trigger
    // nodes too, so code working on a copy must not cast to the original class.
    EXPECT_NE(nullptr, dynamic_cast<TriggerNode*>(copy.nodes[i])) << i;
    EXPECT_EQ(&copy, copy.nodes[i]->graph);
    EXPECT_EQ(0, copy.nodes[i]->ownsSharedData);
  }
  EXPECT_STREQ("Timer", copy.nodes[1]->GetName());
  EXPECT_EQ(0x77u, copy.nodes[1]->targetKey);
  EXPECT_EQ(PinNames(l.graph->nodes[1]->inputs), PinNames(copy.nodes[1]->inputs));
  // A cloned pin must name the cloned node as its owner, not the one it was copied from.
  EXPECT_EQ(copy.nodes[1], copy.nodes[1]->inputs[0]->owner);
  // The original output has a peer after the link step; a peer carried over would tie the copy to
  // pins of another graph.
  EXPECT_EQ(0u, copy.nodes[0]->outputs[0]->peers.Count());
  EXPECT_EQ(0u, copy.LinkCount());
  TrellisPin* clonedPin = copy.nodes[2]->outputs[0];
  ASSERT_NE(nullptr, clonedPin->trigger);
  // Each pin deletes or unregisters its own trigger, so two pins sharing one would release it
  // twice.
  EXPECT_NE(l.graph->nodes[2]->outputs[0]->trigger, clonedPin->trigger);
  EXPECT_EQ(2u, module->TriggerCount()) << "the cloned pin's trigger is registered too";
}

TEST_F(TrellisTest, TheModuleRegistersAGraphOnceAndOwnsItsSharedNodesAndTriggers) {
  TrellisGraph a, b;
  module->RegisterGraph(&a);
  module->RegisterGraph(&b);
  // Registering a graph again must not add a second entry, or the one unregister call below would
  // leave it in the list.
  module->RegisterGraph(&a);
  EXPECT_EQ(2u, module->GraphCount());
  EXPECT_TRUE(module->UnregisterGraph(&a));
  EXPECT_FALSE(module->UnregisterGraph(&a));
  ASSERT_EQ(1u, module->GraphCount());
  EXPECT_EQ(&b, module->GraphAt(0));
  module->RunFrame(0.5f);
  // This graph is a local object, so the module must let go of it before the test ends.
  module->UnregisterGraph(&b);

  // A module destroyed with shared nodes (a pin trigger among them) and a trigger left
  // registered frees them all (the sanitizer checks the leaks and double frees).
  TrellisModule::s_ClassRecord.Unregister();
  {
    // Lives in a block of its own, so that its destructor runs inside the test and its effects can
    // be checked after it.
    TrellisModule owner;
    TrellisModule::s_ClassRecord.Register(&owner, "trellis::Interface");
    TrellisGraphDesc desc;
    TrellisNodeDesc label = Label("Kept");
    label.replacePins = true;
    TrellisPinDesc in = PinNamed("In");
    in.trigger = std::vector<u8>();
    label.inputs = {in};
    desc.nodes = {label};
    {
      Loaded l = Load(desc);
      ASSERT_TRUE(l.read) << l.why;
      // Destroys the graph and its clone of the label. The clone's pin trigger leaves the module's
      // list with it, which leaves one shared node and one trigger, both belonging to the module.
      graphs.clear();
    }
    EXPECT_EQ(1u, owner.SharedNodeCount());
    EXPECT_EQ(1u, owner.TriggerCount());
    // Nothing else holds this pointer; the module's destructor is what deletes it.
    owner.RegisterTrigger(new CachedTrigger);
  }
  // The module withdraws itself from the lookup when it is destroyed, so nobody can reach the dead
  // one.
  EXPECT_EQ(nullptr, TrellisModule::Get());
  TrellisModule::s_ClassRecord.Register(module.get(), "trellis::Interface");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The pack tool's graph descriptions

TEST_F(TrellisTest, AGraphDescriptionBecomesAGraphFileTheReaderTakes) {
  // Nodes are numbered by their node lines and children do not count: 0 is the Always TRUE, 1 the
  // group, 2 the timer, 3 the label. In a link 1.1 means child 1 of node 1, here the label inside
  // the group. The first link has a trigger, the second has none.
  const std::string text =
      "graph\n"
      "version 7\n"
      "instance 0x0140\n"
      "node 1 3\n"
      "node 3 0      # a group\n"
      "input GroupIn\n"
      "child 1 0\n"
      "child 1 5\n"
      "node 1 2\n"
      "timer 0.1 0.05 1\n"
      "node 1 5\n"
      "label Done 1\n"
      "link 0 0 1.1 0 trigger\n"
      "link 0 0 2 0\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::IsTrellisGraphSource(text));
  ASSERT_TRUE(pack::CompileTrellisGraphSource(text, "0x00300140_logicgraph.wtx", 0x00300140, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("0x00300140_logicgraph.tlg", out[0].name);
  // The body follows the data-file header, the common modifier header and the instance tag.
  std::vector<u8>& file = out[0].data;
  // 32 + 18 + 2 = 52 bytes precede the body. The instance tag 0x0140 is the last two of them, low
  // byte first, so byte 50 is 0x40 and byte 51 is 0x01.
  constexpr size_t kBody = 32 + 18 + 2;
  // Has to stop the test on a short file: the reads below would run past its end, and the size
  // subtraction would wrap around.
  ASSERT_GT(file.size(), kBody);
  EXPECT_EQ(0x40, file[kBody - 2]);
  EXPECT_EQ(0x01, file[kBody - 1]);
  MemoryStream stream(file.data() + kBody, static_cast<u32>(file.size() - kBody));
  StreamReader reader(&stream, false);
  TrellisGraph graph;
  const char* why = nullptr;
  ASSERT_TRUE(graph.Load(reader, 7, &why)) << why;
  // The reader must use up exactly what the tool wrote.
  EXPECT_EQ(0u, reader.BytesLeft());
  ASSERT_EQ(4u, graph.nodes.Count());
  auto* group = dynamic_cast<GroupNode*>(graph.nodes[1]);
  ASSERT_NE(nullptr, group);
  ASSERT_EQ(2u, group->children.Count());
  EXPECT_EQ(std::vector<std::string>{"GroupIn"}, PinNames(group->inputs));
  auto* timer = dynamic_cast<TimerNode*>(graph.nodes[2]);
  ASSERT_NE(nullptr, timer);
  EXPECT_FLOAT_EQ(0.1f, timer->duration);
  EXPECT_EQ(1, timer->loop);
  EXPECT_STREQ("Done", graph.nodes[3]->GetName());
  graph.Link();
  EXPECT_EQ(2u, graph.linksWired);
  // The link written as 1.1 must end at the child label's input and not at the group's own GroupIn
  // pin.
  EXPECT_EQ(1u, group->children[1]->InputLinkCount());
  EXPECT_EQ(1u, module->TriggerCount());

  // Each message names the source and the line at fault, counted from 1, so an error in the second
  // line of the text reads a.wtx:2.
  const struct {
    const char* text;
    const char* error;
  } faults[] = {
      {"graph\ntimer 1 1\n", "a.wtx:2: unknown statement or no node yet: timer"},
      {"graph\nnode 1 0\nchild 1 0\n", "a.wtx:3: a child follows a group node"},
      {"graph\nversion 8\n", "a.wtx:2: graph versions are 1 to 7"},
      {"graph\nnode 1 0\nlink 0 0 x 0\n", "a.wtx:3: a link names NODE[.CHILD] PIN NODE[.CHILD] PIN"},
  };
  for (const auto& f : faults) {
    std::vector<pack::PackFile> none;
    EXPECT_FALSE(pack::CompileTrellisGraphSource(f.text, "a.wtx", 1, none, &error)) << f.text;
    EXPECT_EQ(f.error, error);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Graph files

TEST_F(TrellisTest, AGraphFileIsReadInItsByteOrderAndARefusedOneIsNamed) {
  // Serves file contents from a map by key and counts what is opened and released. It is a local
  // object, so the interface is set back to null before the test ends.
  FakeBigFiles files;
  big::SetInterface(&files);
  EngineTypeTable::Build();  // the graph type's record names its data files' type
  for (bool big : {false, true}) {
    TrellisGraphDesc desc;
    desc.bigEndian = big;
    // Two different bytes, so a tag read in the wrong order would come out as 0xEFBE.
    desc.instanceTag = 0xBEEF;
    desc.nodes = {Node(1, 3), Node(1, 0)};
    desc.links = {LinkOf(0, 0, 1, 0)};
    files.files[0x00300140] = TrellisGraphWriter::WriteFile(desc);
    u16 tag = 0;
    std::unique_ptr<TrellisGraph> graph(TrellisGraph::LoadFile(0x00300140, &tag));
    ASSERT_NE(nullptr, graph) << big;
    EXPECT_EQ(0xBEEF, tag);
    EXPECT_EQ(2u, graph->nodes.Count());
    EXPECT_EQ(1u, graph->linkRecords.Count());
  }
  // Each file opened by a load must also be released, in either byte order, and the same holds
  // below after a refusal.
  EXPECT_EQ(files.opened, files.released);

  // A node of a kind no class makes cannot be skipped: the whole file is refused, with a line.
  TrellisGraphDesc unknown;
  unknown.nodes = {Node(1, 3), Node(5, 0)};
  files.files[0x00300141] = TrellisGraphWriter::WriteFile(unknown);
  // The count covers more than this test, so the checks compare against the value from before.
  const u32 refusedBefore = RefusedFileCount();
  // Catches both output streams, so the check does not depend on which of them the line goes to.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, TrellisGraph::LoadFile(0x00300141));
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusedBefore + 1, RefusedFileCount());
  EXPECT_EQ(0x00300141u, LastRefusedFileKey());
  EXPECT_NE(std::string::npos, said.find("$k00300141 refused: a node of kind 5 and type 0, which no node class makes")) << said;
  EXPECT_EQ(nullptr, TrellisGraph::LoadFile(0x00300142)) << "no such file";
  // A missing file gives no graph either, but it is not a refusal and must not raise the count.
  EXPECT_EQ(refusedBefore + 1, RefusedFileCount());
  EXPECT_EQ(files.opened, files.released);
  EngineTypeTable::Destroy();
  big::SetInterface(nullptr);
}

}  // namespace

namespace {

// A loading service that knows one object by its key.
struct OneObjectLoader : NullPreloader {
  // Answers null for an unknown key, which is how a target that is not loaded looks to the link
  // step.
  void* ObjectOf(u32 key) override { return key == objectKey ? object : nullptr; }
  u32 objectKey = 0;
  void* object = nullptr;
};

TEST_F(TrellisTest, LinkResolvesTargetsToTheObjectsNativeAiModifiersAndEmptiesTheTriggerLists) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());  // objects come from the world's pool
  auto* object = new GameObject;
  auto* first = new AiNativeModifier;
  auto* second = new AiNativeModifier;
  // The order of insertion decides the occurrence: the first modifier is number 0, the second is
  // number 1.
  object->InsertModifier(first);
  object->InsertModifier(second);
  OneObjectLoader loader;
  loader.objectKey = 0x00200005;
  loader.object = object;
  loa::SetInterface(&loader);

  TrellisGraphDesc desc;
  TrellisNodeDesc byOccurrence = Node(2, 0);
  byOccurrence.targetKey = 0x00200005;
  byOccurrence.occurrence = 1;
  // Three entries, of which the middle one has no trigger; the load keeps the two that do.
  byOccurrence.triggers = {std::vector<u8>(), std::nullopt, std::vector<u8>()};
  TrellisNodeDesc targetTrigger = Node(1, 4);
  targetTrigger.targetKey = 0x00200005;
  targetTrigger.occurrence = 1;  // a target trigger takes the first one all the same
  TrellisNodeDesc missing = Node(2, 0);
  // The loader does not hold this key, so the node must come through the link step with no target
  // and no modifier.
  missing.targetKey = 0x00200006;
  TrellisNodeDesc group = Node(3, 0);
  TrellisNodeDesc child = Node(2, 0);
  child.targetKey = 0x00200005;
  group.children = {child};
  desc.nodes = {byOccurrence, targetTrigger, missing, group};
  Loaded l = Load(desc);
  ASSERT_TRUE(l.read) << l.why;
  EXPECT_EQ(2u, l.graph->nodes[0]->triggers.Count()) << "the entries with a trigger";
  l.graph->Link();
  EXPECT_EQ(object, l.graph->nodes[0]->target);
  EXPECT_EQ(second, l.graph->nodes[0]->aiModifier);
  // The link step works through the trigger list and empties it, so a caller wanting these
  // triggers has to look before linking.
  EXPECT_EQ(0u, l.graph->nodes[0]->triggers.Count());
  EXPECT_EQ(first, l.graph->nodes[1]->aiModifier);
  EXPECT_EQ(nullptr, l.graph->nodes[2]->target);
  EXPECT_EQ(nullptr, l.graph->nodes[2]->aiModifier);
  // The link step goes down into groups; the child asked for occurrence 0 and gets the first
  // modifier.
  EXPECT_EQ(first, dynamic_cast<GroupNode*>(l.graph->nodes[3])->children[0]->aiModifier);

  // The loader is a local object, so it must not stay installed.
  loa::SetInterface(nullptr);
  // The modifiers leave the object before they are deleted, so it never holds a dead pointer; the
  // object itself goes before the pools its memory came from.
  for (AiNativeModifier* m : {first, second}) {
    object->RemoveModifier(m);
    delete m;
  }
  delete object;
  WorldManager::Get().ClearPools();
}

// A described graph with a timer, a trigger node with triggers of its own, a condition node
// whose output pin polls a condition, a target trigger and a link trigger, as the pack tool
// writes it: the reader takes every part, each trigger re-reads into its class, operation and
// object, and the link step prepares the pin's condition with the links' triggers.
TEST_F(TrellisTest, ADescribedGraphWithTriggersConditionsAndLinkTriggersReadsBack) {
  FakeBigFiles files;
  big::SetInterface(&files);
  EngineTypeTable::Build();
  // Preparing a trigger turns its stored bytes into class, operation and object. The script
  // classes and value converters registered here, published below under the names they are looked
  // up by, are set up for that.
  reflx::ClassRegistrator registry;
  reflx::IdentifiableServices services;
  services.SetRegistrator(&registry);
  ai::RegisterAiValueConverters(services);
  ai::RegisterAiClasses(registry);
  com::ClassManager classes;
  com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
  com::PublishObject(reflx::IdentifiableServices::s_ClassRecord, &services, "reflx::IdentifiableServicesInterface");
  // Stored triggers refer to classes and operations by the 32-bit hash of the name, so the checks
  // compare hashes.
  const u32 model = ScriptNameHash("SampleModel", 32);
  // A failed ASSERT inside leaves only this lambda, which must therefore return nothing; the test
  // goes on after it.
  auto expectTrigger = [&](StoredTrigger* trigger, const char* operation, u32 object) {
    ASSERT_NE(nullptr, trigger);
    ASSERT_TRUE(trigger->Prepare());
    EXPECT_EQ(model, trigger->m_classId);
    EXPECT_EQ(ScriptNameHash(operation, 32), trigger->m_operationId);
    EXPECT_EQ(object, trigger->m_obj);
  };
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileTrellisGraphSource(std::string("graph\n") + order +
                                                    "node 1 2\ntimer 2 1\n"
                                                    "node 2 0\ntrigger SampleModel OnStart 0x00200007\ninput In\n"
                                                    "node 2 0\noutput Met SampleModel IsNear 0x00200007\n"
                                                    "node 1 4\nparameter 7 1\ninput In\n"
                                                    "link 0 0 1 0 trigger SampleModel OnElapsed\n"
                                                    "link 2 0 3 0\n",
                                                "graph.wtx", 0x00300201, out, &error))
        << error;
    // The same key is filled again on each pass, first with the little-endian file and then with
    // the big-endian one.
    files.files[0x00300201] = out.at(0).data;
    std::unique_ptr<TrellisGraph> graph(TrellisGraph::LoadFile(0x00300201));
    ASSERT_NE(nullptr, graph);
    ASSERT_EQ(4u, graph->nodes.Count());
    ASSERT_EQ(1u, graph->nodes[1]->triggers.Count());
    expectTrigger(graph->nodes[1]->triggers[0]->Trigger(), "OnStart", 0x00200007);
    ASSERT_EQ(1u, graph->nodes[2]->outputs.Count());
    // Not passed to expectTrigger, because that calls Prepare itself and would hide whether the
    // link step did so.
    StoredTrigger* condition = graph->nodes[2]->outputs[0]->trigger->Trigger();
    ASSERT_NE(nullptr, condition);
    EXPECT_NE(model, condition->m_classId) << "a pin's trigger is only kept at the load";
    EXPECT_EQ(7, dynamic_cast<TargetTriggerNode*>(graph->nodes[3])->parameterWord);
    // Wires both links and prepares the triggers on pins and links; the condition is compared
    // again below without any call on it in between.
    graph->Link();
    EXPECT_EQ(2u, graph->linksWired);
    // The link step prepares the pins' triggers as it prepares the links': the condition is read
    // into its class, operation and object without being asked.
    EXPECT_EQ(model, condition->m_classId);
    EXPECT_EQ(ScriptNameHash("IsNear", 32), condition->m_operationId);
    EXPECT_EQ(0x00200007u, condition->m_obj);
    CachedTrigger* elapsed = nullptr;
    ASSERT_TRUE(graph->FindLink(graph->nodes[0]->outputs[0], graph->nodes[1]->inputs[0], &elapsed));
    // This trigger was described without an object, so its object key reads back as 0.
    expectTrigger(elapsed->Trigger(), "OnElapsed", 0);
  }
  // The published objects are locals, so their records are withdrawn before they go out of scope.
  reflx::IdentifiableServices::s_ClassRecord.Unregister();
  com::ClassManager::s_ClassRecord.Unregister();
  EngineTypeTable::Destroy();
  big::SetInterface(nullptr);
}

// A loading service that knows its objects by key.
struct KeyedLoader : NullPreloader {
  // Hands out untyped pointers, as the loading service does, so the link step has to find out for
  // itself whether an object is a game object.
  void* ObjectOf(u32 key) override {
    for (auto [k, object] : objects)
      if (k == key) return object;
    return nullptr;
  }
  std::vector<std::pair<u32, void*>> objects;
};

TEST_F(TrellisTest, ATargetKeyHoldingAnotherKindOfResourceIsRefusedWithALineNamingTheFileAndTheKey) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  FakeBigFiles files;
  big::SetInterface(&files);
  EngineTypeTable::Build();
  auto* object = new GameObject;
  auto* ai = new AiNativeModifier;
  object->InsertModifier(ai);
  // No game object may be created between this delete and the link step: it could take the slot
  // again and turn the freed key into a valid one.
  auto* freed = new GameObject;  // a slot given back to the pool: no object any more
  delete freed;
  std::unique_ptr<SLib::SoundData> sound(SLib::CreateSoundData(10));
  ASSERT_NE(nullptr, sound);
  auto* set = new EventTrackSet;
  KeyedLoader loader;
  // One proper game object and three wrong ones: a sound, an event track set and a slot that no
  // longer holds an object.
  loader.objects = {{0x00200005, object}, {0x00A00050, sound.get()}, {0x00300039, set}, {0x00200006, freed}};
  loa::SetInterface(&loader);

  // Group children are checked too; a target trigger takes no modifier of a refused key.
  TrellisGraphDesc desc;
  TrellisNodeDesc good = Node(1, 4);
  good.targetKey = 0x00200005;
  TrellisNodeDesc onSound = Node(2, 0);
  onSound.targetKey = 0x00A00050;
  TrellisNodeDesc onSet = Node(1, 4);
  onSet.targetKey = 0x00300039;
  TrellisNodeDesc onFreed = Node(2, 0);
  onFreed.targetKey = 0x00200006;
  TrellisNodeDesc group = Node(3, 0);
  TrellisNodeDesc child = Node(2, 0);
  // The same key as on the target trigger above, but inside a group, so the check has to reach
  // children as well.
  child.targetKey = 0x00300039;
  group.children = {child};
  desc.nodes = {good, onSound, onSet, onFreed, group};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    desc.bigEndian = big;
    files.files[0x00300200] = TrellisGraphWriter::WriteFile(desc);
    std::unique_ptr<TrellisGraph> graph(TrellisGraph::LoadFile(0x00300200));
    ASSERT_NE(nullptr, graph);
    // Starts after the load, so the captured text comes from the link step alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    graph->Link();
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(object, graph->nodes[0]->target);
    EXPECT_EQ(ai, graph->nodes[0]->aiModifier);
    // Refusing a target must not refuse the graph: each of these nodes stays, with both pointers
    // null.
    for (TrellisNode* refused : {graph->nodes[1], graph->nodes[2], graph->nodes[3],
                                 dynamic_cast<GroupNode*>(graph->nodes[4])->children[0]}) {
      EXPECT_EQ(nullptr, refused->target);
      EXPECT_EQ(nullptr, refused->aiModifier);
    }
    for (const char* key : {"$k00A00050", "$k00300039", "$k00200006"})
      EXPECT_NE(std::string::npos,
                said.find(std::string("[TRE] graph $k00300200: target ") + key +
                          " of node \"not_set\" refused: the object loaded under that key is not a game object"))
          << key << ": " << said;
    // The valid key must not be named, so a line is written for refused targets only.
    EXPECT_EQ(std::string::npos, said.find("$k00200005")) << said;
  }

  // The interfaces go first, then the objects behind them. The set is given back through Release,
  // the sound by its unique_ptr, and the game object before the pool that holds it is cleared.
  loa::SetInterface(nullptr);
  EngineTypeTable::Destroy();
  big::SetInterface(nullptr);
  set->Release();
  object->RemoveModifier(ai);
  delete ai;
  delete object;
  WorldManager::Get().ClearPools();
}

}  // namespace
