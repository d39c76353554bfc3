// The graph description's trigger statements: node triggers, pin conditions and link triggers
// carry trigger blocks, so that a graph holds a trigger node, a condition node and a node a
// signal calls into; malformed triggers are refused with their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/trellisgraphwriter.h"
#include "tools/pack/triggerwriter.h"

namespace trellisgraphstatements {

// Gives the bytes of the first packed file, or an empty vector when the source is refused; error
// is written only on a refusal, so a caller tells the two apart by the empty result.
std::vector<u8> CompiledGraph(const std::string& source, std::string* error = nullptr) {
  std::vector<pack::PackFile> out;
  std::string why;
  if (!pack::CompileTrellisGraphSource(source, "graph.wtx", 0x00300400, out, &why)) {
    if (error) *error = why;
    return {};
  }
  return out.at(0).data;
}

// The block a trigger statement should yield, without parameter bytes; an object of 0 stands for a
// statement that names none.
std::vector<u8> TriggerBlockOf(const char* model, const char* operation, u32 object) {
  pack::TriggerSource trigger;
  trigger.classId = pack::TriggerNameId(model);
  trigger.operationId = pack::TriggerNameId(operation);
  trigger.object = object;
  return pack::TriggerBlock(trigger);
}

// The text is compiled and the same graph is built by hand as a description; both must give
// identical bytes. As the expected side goes through the same writer, this checks how statements
// are understood, not the file layout itself.
TEST(TrellisGraphStatements, TriggersGoIntoTheNodesListThePinsAndTheLinks) {
  const std::string source =
      "graph\n"
      "%"
      "node 1 2\n"                                      // 0: a timer
      "timer 2 1\n"
      "node 2 0\n"                                      // 1: a trigger node with its own trigger
      "target 0x00200007\n"
      "trigger SampleModel OnStart 0x00200007\n"
      "trigger\n"
      "input In\n"
      "node 2 0\n"                                      // 2: a condition node
      "output Met SampleModel IsNear 0x00200007\n"
      "output Always\n"
      "node 1 4\n"                                      // 3: a target trigger (message)
      "target 0x00200008\n"
      "parameter 7 1\n"
      "input In\n"
      "link 0 0 1 0 trigger SampleModel OnElapsed\n"
      "link 2 0 3 0 trigger\n";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    std::string text = source;
    // The % marks where the byte order statement goes: it becomes "bigendian" for one pass and
    // vanishes for the other, so one text serves both orders.
    text.replace(text.find('%'), 1, big ? "bigendian\n" : "");
    std::string error;
    const std::vector<u8> got = CompiledGraph(text, &error);
    ASSERT_FALSE(got.empty()) << error;

    pack::TrellisGraphDesc desc;
    desc.bigEndian = big;
    pack::TrellisNodeDesc timer;
    timer.kind = 1;
    timer.type = 2;
    timer.duration = 2.0f;
    timer.interval = 1.0f;
    pack::TrellisNodeDesc trigger;
    trigger.kind = 2;
    trigger.targetKey = 0x00200007;
    // The node's two trigger statements keep their order; the bare second one gives an empty
    // block, not a missing entry.
    trigger.triggers = {TriggerBlockOf("SampleModel", "OnStart", 0x00200007), std::vector<u8>()};
    // Set for the nodes whose text lists input or output pins; the timer lists none and keeps the
    // default.
    trigger.replacePins = true;
    trigger.inputs.resize(1);
    trigger.inputs[0].name = "In";
    pack::TrellisNodeDesc condition;
    condition.kind = 2;
    condition.replacePins = true;
    condition.outputs.resize(2);
    condition.outputs[0].name = "Met";
    condition.outputs[0].trigger = TriggerBlockOf("SampleModel", "IsNear", 0x00200007);
    // This output has no condition in the text, so its trigger is left unset.
    condition.outputs[1].name = "Always";
    pack::TrellisNodeDesc message;
    message.kind = 1;
    message.type = 4;
    message.targetKey = 0x00200008;
    message.parameterWord = 7;
    message.parameterByte = 1;
    message.replacePins = true;
    message.inputs.resize(1);
    message.inputs[0].name = "In";
    desc.nodes = {timer, trigger, condition, message};
    // In "link 0 0 1 0" the first number is the source node and the third the target. The source
    // here is node 0, which the description has by default, so only the target is set.
    pack::TrellisLinkDesc elapsed;
    elapsed.targetNode = 1;
    elapsed.trigger = TriggerBlockOf("SampleModel", "OnElapsed", 0);
    pack::TrellisLinkDesc met;
    met.sourceNode = 2;
    met.targetNode = 3;
    // The link's bare trigger word means a trigger that is present but empty, so an empty block is
    // assigned explicitly instead of leaving the field alone.
    met.trigger = std::vector<u8>();
    desc.links = {elapsed, met};
    EXPECT_EQ(got, pack::TrellisGraphWriter::WriteFile(desc));
  }
}

// The words of a trigger are checked from left to right: in "trigger A B C D" the third word, C,
// is refused as an object key before D is looked at. The prefix of the message tells whether a
// node, a pin or a link held the trigger.
TEST(TrellisGraphStatements, MalformedTriggersAndPinsAreRefusedWithTheirLine) {
  const struct {
    // A std::string, because the last case builds its name of 128 characters, one more than a pin
    // may have.
    std::string source;
    const char* message;
  } cases[] = {
      {"graph\nnode 2 0\ntrigger SampleModel\n",
       "graph.wtx:3: a node's trigger: a trigger is CLASS OPERATION [OBJECT [BYTE...]]"},
      {"graph\nnode 2 0\noutput Met SampleModel IsNear far\n",
       "graph.wtx:3: a pin's condition: a trigger's object is a key: far"},
      {"graph\nnode 2 0\nnode 2 0\nlink 0 0 1 0 trigger A B C D\n",
       "graph.wtx:4: a link's trigger: a trigger's object is a key: C"},
      {"graph\nnode 2 0\nnode 2 0\nlink 0 0 1 0 trigger A B 1 999\n",
       "graph.wtx:4: a link's trigger: a trigger's parameter bytes are numbers below 256: 999"},
      {"graph\nnode 2 0\nnode 2 0\nlink 0 0 1 0 call A B\n", "graph.wtx:4: unknown or malformed statement for a graph: link"},
      {"graph\nnode 2 0\ninput " + std::string(128, 'p') + "\n", "graph.wtx:3: a pin's name has at most 127 characters"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(CompiledGraph(c.source, &error).empty()) << c.source;
    EXPECT_EQ(error, c.message) << c.source;
  }
}

}  // namespace trellisgraphstatements
