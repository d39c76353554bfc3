// The logic-graph tests' fixture: a published module, graphs loaded from bodies the pack tool's
// graph writer writes, and small builders of node and link descriptions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/trellisnode.h"
#include "tools/pack/trellisgraphwriter.h"

namespace trellistest {


using pack::TrellisGraphDesc;
using pack::TrellisGraphWriter;
using pack::TrellisLinkDesc;
using pack::TrellisNodeDesc;
using pack::TrellisPinDesc;

// Sets just the two values CreateGraphNode picks a class from; the other fields keep the
// description's defaults for the test to fill in.
inline TrellisNodeDesc Node(u8 kind, u8 type) {
  TrellisNodeDesc node;
  node.kind = kind;
  node.type = type;
  return node;
}

inline TrellisPinDesc PinNamed(const char* name) {
  TrellisPinDesc pin;
  pin.name = name;
  return pin;
}

inline TrellisNodeDesc Label(const char* name) {
  TrellisNodeDesc node = Node(1, 5);
  node.label = name;
  return node;
}

// The pins count in different lists: sourcePin among the source node's outputs, targetPin among
// the target node's inputs. So LinkOf(0, 1, 2, 0) joins output 1 of node 0 to input 0 of node 2.
inline TrellisLinkDesc LinkOf(u32 sourceNode, u32 sourcePin, u32 targetNode, u32 targetPin) {
  TrellisLinkDesc link;
  link.sourceNode = sourceNode;
  link.sourcePin = sourcePin;
  link.targetNode = targetNode;
  link.targetPin = targetPin;
  return link;
}

inline std::vector<std::string> PinNames(const Array<TrellisPin*>& pins) {
  std::vector<std::string> names;
  for (u32 i = 0; i < pins.Count(); ++i) names.push_back(pins[i]->name);
  return names;
}

// A published module for the test's graphs.
class TrellisTest : public ::testing::Test {
 protected:
  // TrellisModule::Get reads the class record, so the module must be registered before a graph
  // loads or links, or labels would not be shared.
  TrellisTest() : module(new TrellisModule) {
    TrellisModule::s_ClassRecord.Register(module.get(), "trellis::Interface");
  }
  ~TrellisTest() override {
    // The graphs go first: their destructors unregister their links' triggers from the module and
    // delete them. A module destroyed earlier would delete those same triggers itself.
    graphs.clear();
    module.reset();
    TrellisModule::s_ClassRecord.Unregister();
  }

  struct Loaded {
    TrellisGraph* graph;
    bool read;
    std::string why;
    u32 left;
  };
  Loaded Load(const TrellisGraphDesc& desc) {
    std::vector<u8> bytes = TrellisGraphWriter::WriteBody(desc);
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, desc.bigEndian);
    graphs.push_back(std::make_unique<TrellisGraph>());
    const char* why = nullptr;
    const bool read = graphs.back()->Load(reader, desc.version, &why);
    // A null reason becomes an empty string, since std::string cannot be built from null. The
    // graph stays with the fixture even after a failed read, so a test can look at the nodes read
    // before the fault.
    return {graphs.back().get(), read, why ? why : "", reader.BytesLeft()};
  }
  // One node record read on its own; the bytes left after it.
  u32 LoadNode(TrellisNode* node, const TrellisNodeDesc& desc, u32 version) {
    std::vector<u8> bytes = TrellisGraphWriter::WriteNode(desc, version, false);
    bytes.push_back(0xEE);  // what follows the record
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    TrellisReading reading;
    reading.version = version;
    EXPECT_TRUE(node->Load(reader, reading)) << (reading.why ? reading.why : "");
    // 1 when the node read exactly its record, more when it stopped short, 0 when it ran into the
    // marker byte.
    return reader.BytesLeft();
  }

  std::unique_ptr<TrellisModule> module;
  std::vector<std::unique_ptr<TrellisGraph>> graphs;
};

}  // namespace trellistest
