// Feeds arbitrary bytes to the logic-graph reader: the first byte picks the graph version (its
// low three bits, 0 read as 7) and the byte order (bit 3), the rest is the graph body. A
// module of its own is published for each input, so that the shared nodes and the registered
// triggers go with it; a graph that reads is linked and copied, then everything is destroyed.
// With QEX_FUZZ_SEEDS=<folder> set, graph bodies of every version written by the pack tool's
// graph writer go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellismodule.h"
#include "tools/pack/trellisgraphwriter.h"

namespace {

pack::TrellisNodeDesc FuzzNode(u8 kind, u8 type) {
  pack::TrellisNodeDesc node;
  node.kind = kind;
  node.type = type;
  return node;
}

// A graph with every class and section the version has: shared labels, a group with children,
// replaced pins with triggers and skipped sections, links into a child, a link trigger.
pack::TrellisGraphDesc FuzzGraph(u32 version, bool big) {
  pack::TrellisGraphDesc graph;
  graph.version = version;
  graph.bigEndian = big;
  pack::TrellisNodeDesc label = FuzzNode(1, 5);
  label.label = "Shared";
  graph.shared = {label, FuzzNode(1, 0)};
  pack::TrellisNodeDesc timer = FuzzNode(1, 2);
  timer.duration = 0.5f;
  timer.interval = 0.1f;
  timer.tailSection = true;
  timer.tail = {1, 2, 3};
  pack::TrellisNodeDesc trigger = FuzzNode(2, 0);
  trigger.replacePins = true;
  pack::TrellisPinDesc condition;
  condition.name = "Cond";
  condition.trigger = std::vector<u8>{'a', 'b'};
  condition.skipped = {7, 7};
  trigger.outputs = {condition};
  trigger.triggers = {std::vector<u8>(), std::nullopt};
  pack::TrellisNodeDesc group = FuzzNode(3, 0);
  group.replacePins = true;
  pack::TrellisPinDesc in;
  in.name = "In";
  group.inputs = {in};
  group.children = {FuzzNode(1, 1), label};
  pack::TrellisNodeDesc target = FuzzNode(1, 4);
  target.targetKey = 0x00200001;
  graph.nodes = {FuzzNode(1, 3), timer, trigger, group, label, target};
  pack::TrellisLinkDesc start;
  start.targetNode = 1;
  pack::TrellisLinkDesc intoChild;
  intoChild.sourceNode = 1;
  intoChild.targetNode = 3;
  intoChild.targetSub = 1;
  intoChild.trigger = std::vector<u8>();
  graph.links = {start, start, intoChild};
  return graph;
}

void WriteTrellisSeeds(const std::string& folder) {
  for (u32 version = 1; version <= 7; ++version)
    for (bool big : {false, true}) {
      std::vector<u8> bytes = {static_cast<u8>((version & 7) | (big ? 8 : 0))};
      const std::vector<u8> body = pack::TrellisGraphWriter::WriteBody(FuzzGraph(version, big));
      bytes.insert(bytes.end(), body.begin(), body.end());
      const std::string path = folder + "/graph_v" + std::to_string(version) + (big ? "_be" : "_le");
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteTrellisSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  const u32 version = (data[0] & 7) ? (data[0] & 7) : 7;
  const bool big = (data[0] & 8) != 0;
  std::vector<u8> body(data + 1, data + size);
  MemoryStream stream(body.data(), static_cast<u32>(body.size()));
  StreamReader reader(&stream, big);
  auto* module = new TrellisModule;
  TrellisModule::s_ClassRecord.Register(module, "trellis::Interface");
  auto* graph = new TrellisGraph;
  module->RegisterGraph(graph);
  if (graph->Load(reader, version)) {
    graph->Link();
    TrellisGraph copy;
    copy.CopyFrom(*graph);
    module->RunFrame(1.0f / 60);
  }
  module->UnregisterGraph(graph);
  delete graph;
  delete module;
  TrellisModule::s_ClassRecord.Unregister();
  return 0;
}
