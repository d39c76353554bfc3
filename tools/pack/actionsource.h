// The pack tool's actions step: writers of action files ("ACT"), action-kit files ("ACK") and
// actions modifier files ("ACI"), in either byte order, and the text descriptions (".wtx") that
// compile into them. One statement a line, '#' starts a comment, numbers in C notation;
// "version N" sets the header's version and "bigendian" writes the payload big-endian.
//
//   action     loop I (the looping item, 255 for none)  flags F  item CLIP [repeat N]
//              [frequency F] [blend B] [segment S] [custom C]  transition TARGET FRAMES [via V]
//              [flags F]: an action file (".act", version 60 by default, 58 at least) whose
//              items follow in order, each transition belonging to the item above it.
//              "tree" gives the item above it a stored animation tree, whose statements follow:
//              node KIND ID CHILDREN [payload] in depth-first pre-order (the first top-level
//              node is the root; KIND is action, item, clip, mix, transition, empty, blend, state,
//              layer or the kind's number), with the payloads "clip KEY" for clip nodes, "MODE
//              LEAD WEIGHT..." for mix nodes (LEAD the stream id of the led mode's lead, -1 for
//              none) and "PARAMETER [VARIABLE]" for blend nodes; treekey KEY ID binds a key to a
//              node; variable ID int|float VALUE adds a tree variable
//   actionkit  slot N ACTION: a kit file (".ack", version 5 by default, 4 at least) naming an
//              action key per slot through its reference table
//   actions    flags F  id I  kit K  treedata K  rank N: an actions modifier file (".aci",
//              type 15, version 1 by default) with its kit key, its stored-tree-data key (version
//              1 only) and its skeleton rank
//   actiontreedata  version V (3 by default, 0 at least)  list SLOT WORD...  pair FIRST SECOND
//              record ID INDEX...  triple A B C: stored action-tree data (".dat", tag DAT_) with
//              its word lists by slot (below 64), parameter pairs, id records of 16-bit indices
//              (16-bit ids before version 3) and triples, in order; a weighting graph of
//              objects in stored order (version 2 at least): group weighted TABLE (TABLE -1 or
//              512 and above for none) or group plain, each followed by its children "child
//              INDEX [X Y...]" (an object's index; the pairs, X increasing from 0 to 1, the keys
//              of a linear curve over the unit square that weights the child), and leaf A B
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

struct ActionTransitionSource {
  u16 target = 0;
  u16 via = 0xFFFF;
  u8 blendFrames = 0;
  u8 flags = 0;
};

// One node of a stored animation tree: its kind (2 to 10), its stream id, its child count and
// the payload of its kind.
struct TreeNodeSource {
  u32 kind = 0;
  u32 id = 0;
  u32 children = 0;
  u32 clip = 0;                    // clip nodes: the clip's key (0 for none)
  u8 mode = 0;                     // mix nodes: the mode, the lead's stream id and the weights
  u32 lead = 0xFFFFFFFF;
  std::vector<f32> weights;
  f32 parameter = 0.0f;            // blend nodes: the parameter and the bound variable
  bool bound = false;
  u32 variable = 0;
};

struct TreeVariableSource {
  u32 id = 0;
  u32 type = 0;  // 0 INT, 1 FLOAT
  u32 value = 0;  // the i32 or the f32's bits
};

// A stored tree: its nodes in depth-first pre-order, its keys (key, stream id) and variables.
struct StoredTreeSource {
  std::vector<TreeNodeSource> nodes;
  std::vector<std::pair<u32, u32>> keys;
  std::vector<TreeVariableSource> variables;
};

struct ActionItemSource {
  u32 clip = 0;
  std::vector<ActionTransitionSource> transitions;
  u16 customBits = 0;
  u8 segment = 255;  // the whole clip
  u8 repeat = 1;
  u8 blendFrames = 0;
  f32 frequency = 1.0f;
  bool hasTree = false;
  StoredTreeSource tree{};
};

struct ActionSource {
  u32 version = 60;
  u8 loopItem = 255;
  u8 flags = 0;
  std::vector<ActionItemSource> items;
};

// An action file of the source's version (58 or later), with the items' stored trees.
std::vector<u8> WriteActionFile(const ActionSource& action, bool big);
// A stored tree's stream as an action of the version stores it after its item.
void AppendStoredTree(OrderedBytes& out, const StoredTreeSource& tree, u32 version);
// A kit file naming each (slot, action key) through its reference table, version 4 or later.
std::vector<u8> WriteActionKitFile(const std::vector<std::pair<u32, u32>>& slots, u32 version, bool big);
// An actions modifier file: the common modifier header, the kit key, from version 1 the tree-data
// key, the skeleton rank.
std::vector<u8> WriteActFile(u32 flags, u16 id, u32 kitKey, u32 treeDataKey, u32 rank, u32 version, bool big);
// Stored action-tree data of the version (a fixed sample for tests and fuzz seeds): lists in slots 3
// and 70, claimedPairs pairs claimed (one written), one id record, one triple, a weighted group
// (table id 9) over a plain group and a leaf, then extraKind when it is not 0xFFFFFFFF.
std::vector<u8> WriteActionTreeDataFile(u32 version, bool big, u32 extraKind = 0xFFFFFFFF, u32 claimedPairs = 1);

// Whether the description's first statement names one of the kinds above.
bool IsActionSource(const std::string& source);
// Compiles the description into one file under key, named after the source with the kind's
// extension. False with a message naming the line when the description has an error.
bool CompileActionSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error);

}  // namespace pack
