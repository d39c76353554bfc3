// Logic-graph files as the engine reads them (TrellisGraph::Load): the data-file header (type
// "TRE"), the common modifier header (engine type 87), a 16-bit instance tag, then the graph
// body of the file's version (1 to 7): the shared-node table (version 4 on), the node records
// and the link records. Every section the readers know can be written, with the tag the reader
// expects or another one, in either byte order; stored-trigger chunks wrap a block of bytes.
//
// The pack tool's graph step: a text description (".wtx") whose first statement is "graph"
// becomes a graph file (".tlg"). Statements, one a line ('#' starts a comment):
//   graph                          the first statement
//   version V   bigendian   instance TAG   id I
//   shared KIND TYPE | node KIND TYPE | child KIND TYPE
//                                  a shared-table node, a graph node, a child of the last
//                                  group node (kind 1: type 0 Gate AND, 1 Gate OR, 2 Timer,
//                                  3 Always TRUE, 4 target trigger, 5 Label; kind 2 a trigger
//                                  node; kind 3 a group); the statements below set the last one
//   target KEY [OCCURRENCE [INDEX]]  its target object, native-AI occurrence, index in its group
//   timer DURATION INTERVAL [LOOP [STATE]]   a timer's settings
//   label NAME [VALUE]             a label's name and value
//   parameter WORD BYTE            a target trigger's parameters
//   output NAME [TRIGGER] | input NAME [TRIGGER]
//                                  replaces the node's pins by the ones listed (version 7); a
//                                  trigger node polls an output pin's trigger as its condition
//   trigger [TRIGGER]              a trigger (empty without one) in the node's trigger list
//   link NODE[.CHILD] PIN NODE[.CHILD] PIN [trigger [TRIGGER]]
//                                  from an output pin to an input pin, by indexes; a signal
//                                  into a trigger node runs the link's trigger
// TRIGGER is CLASS OPERATION [OBJECT [BYTE...]] (triggerwriter.h): the operation of a native-AI
// model class, run by the model of that class on the object of the key (0 or none: the AI
// universe) over the parameter bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

// A stored-trigger chunk: an 8-byte id, the block's length (in the file's byte order) and the
// block itself (always little-endian); an empty block gives a chunk of length 0.
std::vector<u8> StoredTriggerChunk(const std::vector<u8>& block, bool bigEndian);

struct TrellisPinDesc {
  std::string name = "not_set";
  bool named = true;                       // the 'm' section (another tag otherwise)
  std::optional<std::vector<u8>> trigger;  // a trigger record's block
  std::vector<u8> skipped;                 // an 'n' section's bytes (12 more follow)
};

struct TrellisNodeDesc {
  u8 kind = 1;
  u8 type = 0;
  bool common = true;  // the 'f' section; another tag ends the record after its header
  u32 targetKey = 0;
  s32 occurrence = 0;
  s32 indexInGroup = -1;
  bool replacePins = false;  // the 'k' section (version 7)
  std::vector<TrellisPinDesc> outputs;
  std::vector<TrellisPinDesc> inputs;
  // The node's trigger list: an entry without a block is written with the byte 0.
  std::vector<std::optional<std::vector<u8>>> triggers;
  std::vector<u8> tail;  // the 'e' section's bytes (12 more follow), when tailSection
  bool tailSection = false;
  // The class's own section is written with its tag, or with this one when not 0.
  u32 classTag = 0;
  // Group: the children ('i' section, version 5 on).
  std::vector<TrellisNodeDesc> children;
  // Timer ('j' section, version 6 on).
  u8 reserved = 1;
  u8 state = 2;
  f32 duration = 5.0f;
  f32 interval = 1.0f;
  u32 loop = 0;
  // Target trigger (version 2 on).
  s32 parameterWord = -1;
  u8 parameterByte = 0;
  // Label ('h' section, version 3 on).
  std::string label = "Label";
  u32 labelValue = 0;
  u32 labelWord = 0;
};

struct TrellisLinkDesc {
  u32 sourceNode = 0;
  s32 sourceSub = -1;
  u32 sourcePin = 0;
  u32 targetNode = 0;
  s32 targetSub = -1;
  u32 targetPin = 0;
  std::optional<std::vector<u8>> trigger;
};

struct TrellisGraphDesc {
  u32 version = 7;
  bool bigEndian = false;
  u16 instanceTag = 0x1234;
  u32 id = 0;
  std::vector<TrellisNodeDesc> shared;
  std::vector<TrellisNodeDesc> nodes;
  std::vector<TrellisLinkDesc> links;
};

class TrellisGraphWriter {
 public:
  // The graph body alone, in the graph's version and byte order.
  static std::vector<u8> WriteBody(const TrellisGraphDesc& graph);
  // One node record (kind and type bytes not included).
  static std::vector<u8> WriteNode(const TrellisNodeDesc& node, u32 version, bool bigEndian);
  // The whole file: headers, instance tag and body.
  static std::vector<u8> WriteFile(const TrellisGraphDesc& graph);
};

bool IsTrellisGraphSource(const std::string& source);
// Compiles the description into its graph file under key (".tlg"). False with a message naming
// the line when the description has an error.
bool CompileTrellisGraphSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                               std::string* error);

}  // namespace pack
