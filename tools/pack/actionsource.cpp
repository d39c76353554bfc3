/*
 * Turns text sources into packed binary files for actions, action kits, actions modifiers and
 * action tree data. CompileActionSource picks a compiler by the first statement and hands it the
 * same statement reader. The compiler gathers everything in memory and adds one PackFile as its
 * last step, so a source that fails leaves the output list as it was. Version and byte order may
 * be stated at any point, which is why nothing is laid out before the last statement is read. The
 * version then decides which fields the file has.
 */
#include "tools/pack/actionsource.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/anim/control/actions.h"
#include "engine/anim/control/actmodifier.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/math/curve.h"
#include "engine/anim/actionkitrecords.h"
#include "tools/pack/curvewriter.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

// The common modifier header's version in files written here.
constexpr u32 kModifierHeaderVersion = 4;
constexpr u32 kFirstKitVersionWithCount = 4;
constexpr u32 kActionFileType = Action::kTypeIndex;
constexpr u32 kKitFileType = ActionKit::kTypeIndex;

u32 TagOf(u32 type) { return ResourceTypeTable::Entries()[type].tag; }
u32 NewestVersionOf(u32 type) { return GetResourceTypeVersion(type); }

// Only the low eight bits are kept; CompileAction limits its numbers to 255 before they get here.
void PutByte(OrderedBytes& out, u32 v) { out.data.push_back(static_cast<u8>(v)); }

// "name value" pairs after the first words of a statement.
bool ParseOptions(const std::vector<std::string>& w, size_t from, const std::vector<std::string>& names,
                  std::vector<f32*> values) {
  // Options come as two words each, so an odd rest is refused. The statement must hold at least
  // from words, or the unsigned subtraction would wrap; callers check the size first.
  if ((w.size() - from) % 2) return false;
  for (size_t i = from; i < w.size(); i += 2) {
    size_t n = 0;
    while (n < names.size() && names[n] != w[i]) ++n;
    // names and values run in parallel by index. An option left out keeps the default the caller
    // put in its variable, and one given twice keeps the last value.
    if (n == names.size() || !SourceParseF32(w[i + 1], values[n])) return false;
  }
  return true;
}

// The range tests come first because converting a negative or too large float to u32 is undefined.
// The round trip then refuses fractions: 2.5 becomes 2 and no longer matches.
bool InByte(f32 v) { return v >= 0.0f && v <= 255.0f && v == static_cast<f32>(static_cast<u32>(v)); }


// A signed 32-bit number in C notation.
bool SourceParseS32(const std::string& text, s32* value) {
  char* end = nullptr;
  // Base 0 takes 0x10 as 16 and 010 as 8. Overflowing text saturates at the limits of long long,
  // which lie outside the 32-bit range and so are refused below. 0xFFFFFFFF is refused as well;
  // that bit pattern is written -1.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  // Empty text needs its own test, since strtoll stops right at the terminator and looks as if it
  // had read everything.
  if (text.empty() || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<s32>(v);
  return true;
}

// The kind a stored tree's node statement names, by name or number; 0 for none.
u32 TreeNodeKind(const std::string& word) {
  static const char* const kNames[] = {"action", "item",  "clip",  "mix",  "transition",
                                       "empty",  "blend", "state", "layer"};
  // The names start at kind 2, so clip gives 4, mix 5 and blend 8. Those three carry fields of
  // their own, and both the parser and AppendStoredTree test for them by number.
  for (u32 i = 0; i < 9; ++i)
    if (word == kNames[i]) return i + 2;
  u32 kind = 0;
  return SourceParseU32(word, &kind) && kind >= 2 && kind <= 10 ? kind : 0;
}

// A stored tree's statement (node, treekey or variable) into the tree; false with the
// message in *what when it is malformed.
bool ParseTreeStatement(const std::vector<std::string>& w, StoredTreeSource& tree, std::string* what) {
  if (w[0] == "node") {
    // The message is set before the checks so that each early return can use it. After a success
    // it still holds that text, so it means something only when the result is false.
    TreeNodeSource node;
    *what = "malformed node: node KIND ID CHILDREN [clip KEY | MODE LEAD WEIGHT... | PARAMETER [VARIABLE]]";
    if (w.size() < 4 || !(node.kind = TreeNodeKind(w[1])) || !SourceParseU32(w[2], &node.id) ||
        !SourceParseU32(w[3], &node.children))
      return false;
    if (node.kind == 4) {
      if (w.size() != 6 || w[4] != "clip" || !SourceParseU32(w[5], &node.clip)) return false;
    } else if (node.kind == 5) {
      u32 mode = 0;
      // Read as signed so that a source can write -1, which is kept as 0xFFFFFFFF.
      s32 lead = -1;
      if (w.size() < 6 || !SourceParseU32(w[4], &mode) || mode > 2 || !SourceParseS32(w[5], &lead)) return false;
      node.mode = static_cast<u8>(mode);
      node.lead = static_cast<u32>(lead);
      for (size_t i = 6; i < w.size(); ++i) {
        f32 weight = 0.0f;
        if (!SourceParseF32(w[i], &weight)) return false;
        node.weights.push_back(weight);
      }
    } else if (node.kind == 8) {
      if (w.size() < 5 || w.size() > 6 || !SourceParseF32(w[4], &node.parameter)) return false;
      // The sixth word is optional, and its presence alone marks the node as bound to a variable.
      node.bound = w.size() == 6;
      if (node.bound && !SourceParseU32(w[5], &node.variable)) return false;
    } else if (w.size() != 4) {
      return false;
    }
    tree.nodes.push_back(std::move(node));
    return true;
  }
  if (w[0] == "treekey") {
    u32 key = 0, id = 0;
    *what = "malformed treekey: treekey KEY ID";
    if (w.size() != 3 || !SourceParseU32(w[1], &key) || !SourceParseU32(w[2], &id)) return false;
    tree.keys.push_back({key, id});
    return true;
  }
  // Reached for variable statements only, because CompileAction passes no other words than node,
  // treekey and variable.
  TreeVariableSource variable;
  *what = "malformed variable: variable ID int|float VALUE";
  if (w.size() != 4 || !SourceParseU32(w[1], &variable.id)) return false;
  if (w[2] == "int") {
    s32 value = 0;
    if (!SourceParseS32(w[3], &value)) return false;
    variable.value = static_cast<u32>(value);
  } else if (w[2] == "float") {
    f32 value = 0.0f;
    if (!SourceParseF32(w[3], &value)) return false;
    // The value field holds raw bits for both types, so a float is copied bit for bit: 1.0 is kept
    // as 0x3F800000, not as 1.
    std::memcpy(&variable.value, &value, 4);
    variable.type = 1;
  } else {
    return false;
  }
  tree.variables.push_back(variable);
  return true;
}

// The number of top-level nodes of the tree's pre-order list; false when a node is still owed
// children at its end.
bool CountTopLevel(const StoredTreeSource& tree, u32* topLevel) {
  *topLevel = 0;
  // Counts the children promised but not yet seen. Child counts 2, 0, 0, 0 give one top-level node
  // owing two, two nodes that pay this off, and a second top-level node. The sum is 64-bit because
  // a single node may claim nearly the whole 32-bit range.
  u64 owed = 0;
  for (const TreeNodeSource& node : tree.nodes) {
    if (owed) --owed;
    else ++*topLevel;
    owed += node.children;
  }
  return owed == 0;
}

bool CompileAction(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  ActionSource action;
  action.version = NewestVersionOf(kActionFileType);
  bool big = false;
  std::vector<std::string> w;
  // The stored tree that node, treekey and variable statements fill: the last item's.
  StoredTreeSource* tree = nullptr;
  auto treeComplete = [&]() {
    u32 topLevel = 0;
    return !tree || CountTopLevel(*tree, &topLevel);
  };
  // The conditions below also parse and store. A statement with a bad value fails its condition,
  // matches no other branch and ends in the last else, so an empty branch body means the work is
  // already done.
  while (in.Next(w)) {
    u32 v = 0;
    // These three words count only while a stored tree is open. Without one they fall through to
    // the last else and are refused.
    if (tree && (w[0] == "node" || w[0] == "treekey" || w[0] == "variable")) {
      std::string what;
      if (!ParseTreeStatement(w, *tree, &what)) return in.Fail(what);
      continue;
    }
    // An item or tree statement ends the open tree, which must have all its children by then. The
    // pointer must be cleared before a new item is added, because push_back may move the items and
    // leave it dangling. Other statements, such as transition, leave the tree open.
    if (w[0] == "item" || w[0] == "tree") {
      if (!treeComplete()) return in.Fail("the stored tree above is owed children");
      tree = nullptr;
    }
    if (w[0] == "tree" && w.size() == 1) {
      if (action.items.empty()) return in.Fail("a stored tree belongs to an item above it");
      if (action.items.back().hasTree) return in.Fail("an item holds one stored tree");
      action.items.back().hasTree = true;
      tree = &action.items.back().tree;
    } else if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &action.version) &&
        action.version >= Action::kFirstUntaggedVersion && action.version <= NewestVersionOf(kActionFileType)) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "loop" && w.size() == 2 && SourceParseU32(w[1], &v) && v <= 255) {
      action.loopItem = static_cast<u8>(v);
    } else if (w[0] == "flags" && w.size() == 2 && SourceParseU32(w[1], &v) && v <= 255) {
      action.flags = static_cast<u8>(v);
    } else if (w[0] == "item" && w.size() >= 2 && SourceParseU32(w[1], &v)) {
      if (action.items.size() >= Action::kMaxItems) return in.Fail("an action holds at most six items");
      ActionItemSource item;
      item.clip = v;
      // These defaults stand for options left out. They are floats because ParseOptions fills
      // floats; for example, item 12 repeat 3 gives clip 12 played with repeat 3, frequency 1 and
      // no blend frames.
      f32 repeat = 1, frequency = 1, blend = 0, segment = ActionItem::kWholeClip, custom = 0;
      if (!ParseOptions(w, 2, {"repeat", "frequency", "blend", "segment", "custom"},
                        {&repeat, &frequency, &blend, &segment, &custom}) ||
          !InByte(repeat) || !InByte(blend) || !InByte(segment) || custom < 0 || custom > 65535)
        return in.Fail("malformed item: item CLIP [repeat N] [frequency F] [blend B] [segment S] [custom C]");
      item.repeat = static_cast<u8>(repeat);
      item.frequency = frequency;
      item.blendFrames = static_cast<u8>(blend);
      item.segment = static_cast<u8>(segment);
      item.customBits = static_cast<u16>(custom);
      action.items.push_back(item);
    } else if (w[0] == "transition" && w.size() >= 3) {
      if (action.items.empty()) return in.Fail("a transition belongs to an item above it");
      u32 target = 0, frames = 0;
      f32 via = 0xFFFF, flags = 0;
      if (!SourceParseU32(w[1], &target) || target > 0xFFFF || !SourceParseU32(w[2], &frames) || frames > 255 ||
          !ParseOptions(w, 3, {"via", "flags"}, {&via, &flags}) || via < 0 || via > 65535 || !InByte(flags))
        return in.Fail("malformed transition: transition TARGET FRAMES [via V] [flags F]");
      action.items.back().transitions.push_back(
          {static_cast<u16>(target), static_cast<u16>(via), static_cast<u8>(frames), static_cast<u8>(flags)});
    } else {
      return in.Fail("unknown or malformed statement for an action: " + w[0]);
    }
  }
  // The last tree has no later item or tree statement to trigger this check, so it is made once
  // more here.
  if (!treeComplete()) return in.Fail("the stored tree above is owed children");
  // A tree without nodes owes no children and passes the check above, so it needs a test of its
  // own.
  for (const ActionItemSource& item : action.items)
    if (item.hasTree && item.tree.nodes.empty()) return in.Fail("a stored tree needs a node");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".act");
  packed.key = key;
  packed.data = WriteActionFile(action, big);
  out.push_back(std::move(packed));
  return true;
}

bool CompileKit(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  u32 version = NewestVersionOf(kKitFileType);
  bool big = false;
  std::vector<std::pair<u32, u32>> slots;
  std::vector<std::string> w;
  while (in.Next(w)) {
    u32 slot = 0, action = 0;
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version) &&
        version >= kFirstKitVersionWithCount && version <= NewestVersionOf(kKitFileType)) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "slot" && w.size() == 3 && SourceParseU32(w[1], &slot) && slot < ActionKit::kSlots &&
               SourceParseU32(w[2], &action) && action) {
      // The condition has already refused action 0 and slots out of range. Pairs stay in source
      // order, and a slot named twice is kept twice.
      slots.push_back({slot, action});
    } else {
      return in.Fail("unknown or malformed statement for an action kit: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".ack");
  packed.key = key;
  packed.data = WriteActionKitFile(slots, version, big);
  out.push_back(std::move(packed));
  return true;
}

bool CompileActs(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  u32 version = ActModifier::kFileVersion, flags = Modifier::kInitialFlags, id = 0, kit = 0, tree = 0, rank = 0;
  bool big = false;
  std::vector<std::string> w;
  while (in.Next(w)) {
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version) && version <= ActModifier::kFileVersion) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "flags" && w.size() == 2 && SourceParseU32(w[1], &flags)) {
    } else if (w[0] == "id" && w.size() == 2 && SourceParseU32(w[1], &id) && id < 0x10000) {
    } else if (w[0] == "kit" && w.size() == 2 && SourceParseU32(w[1], &kit)) {
    } else if (w[0] == "treedata" && w.size() == 2 && SourceParseU32(w[1], &tree)) {
    } else if (w[0] == "rank" && w.size() == 2 && SourceParseU32(w[1], &rank)) {
    } else {
      return in.Fail("unknown or malformed statement for an actions modifier: " + w[0]);
    }
  }
  // Checked after the loop because the version statement may follow treedata. Key 0 counts as no
  // tree data and passes with any version; another key would have no field to go into in an older
  // file.
  if (tree && version < ActModifier::kFirstVersionWithTreeData) return in.Fail("tree data needs version 1");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".aci");
  packed.key = key;
  packed.data = WriteActFile(flags, static_cast<u16>(id), kit, tree, rank, version, big);
  out.push_back(std::move(packed));
  return true;
}


// One object of a weighting graph: its kind (0 weighted group, 1 plain group, 2 leaf), a weighted
// group's table id, a group's children by index with the curves that weight them, a leaf's two
// parameters.
struct GraphObjectSource {
  u32 kind = 0;
  u32 table = 0xFFFFFFFF;
  std::vector<std::pair<u32, CurveDesc>> children;  // a curve without keys stands for none
  u32 parameters[2] = {0, 0};
};

// Stored action-tree data: word lists by slot, parameter pairs, id records, triples and the
// weighting graph's objects.
bool CompileTreeData(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  u32 version = ActionTreeData::kDefaultVersion;
  bool big = false;
  std::vector<std::pair<u32, std::vector<u32>>> lists, records;
  std::vector<std::array<u32, 3>> pairs, triples;
  std::vector<GraphObjectSource> graph;
  std::vector<std::string> w;
  // Reads the current statement through the captured w. A failure may leave some numbers in the
  // target, but the statement then matches no branch and the whole compile fails.
  auto words = [&w](size_t from, std::vector<u32>& into) {
    for (size_t i = from; i < w.size(); ++i) {
      u32 v = 0;
      if (!SourceParseU32(w[i], &v)) return false;
      into.push_back(v);
    }
    return true;
  };
  while (in.Next(w)) {
    u32 a = 0;
    std::vector<u32> values;
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version) && version <= 3) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "list" && w.size() >= 2 && SourceParseU32(w[1], &a) && words(2, values)) {
      if (a >= ActionTreeData::kSlots) return in.Fail("a list's slot is below 64: " + w[1]);
      lists.emplace_back(a, std::move(values));
    } else if ((w[0] == "pair" || w[0] == "triple") && w.size() == (w[0] == "pair" ? 3u : 4u) && words(1, values)) {
      (w[0] == "pair" ? pairs : triples).push_back({values[0], values[1], values.size() > 2 ? values[2] : 0});
    } else if (w[0] == "record" && w.size() >= 2 && SourceParseU32(w[1], &a) && words(2, values)) {
      // Indices are written as 16-bit words, so larger ones are refused here rather than cut.
      for (u32 index : values)
        if (index > 0xFFFF) return in.Fail("a record's indices are 16-bit: " + std::to_string(index));
      records.emplace_back(a, std::move(values));
    } else if (w[0] == "group" && (w.size() == 2 || w.size() == 3) && (w[1] == "weighted" || w[1] == "plain")) {
      GraphObjectSource group;
      group.kind = w[1] == "weighted" ? ActionKitGraphObject::kWeightedGroup : ActionKitGraphObject::kPlainGroup;
      // The table id is signed text, so -1 can be written for 0xFFFFFFFF. A weighted group must
      // name one and a plain group must not; the plain group's default is never written out.
      s32 table = -1;
      if ((w.size() == 3) != (group.kind == ActionKitGraphObject::kWeightedGroup) ||
          (w.size() == 3 && !SourceParseS32(w[2], &table)))
        return in.Fail("malformed group: group weighted TABLE, or group plain");
      group.table = static_cast<u32>(table);
      graph.push_back(std::move(group));
    } else if (w[0] == "child" && w.size() >= 2 && w.size() % 2 == 0 && SourceParseU32(w[1], &a)) {
      if (graph.empty() || graph.back().kind == ActionKitGraphObject::kLeaf)
        return in.Fail("a child belongs to a group above it");
      CurveDesc curve;
      // The word count is even, so after the index the rest splits into X Y pairs: child 1 0 0.5 1
      // 2 gives the keys (0, 0.5) and (1, 2). X must rise strictly, so two keys at the same X are
      // refused. A child without pairs gets no curve.
      for (size_t i = 2; i < w.size(); i += 2) {
        CurveKeyDesc key;
        if (!SourceParseF32(w[i], &key.time) || !SourceParseF32(w[i + 1], &key.value) || key.time < 0.0f ||
            key.time > 1.0f || (!curve.keys.empty() && !(key.time > curve.keys.back().time)))
          return in.Fail("malformed child: child INDEX [X Y...], X rising from 0 to 1");
        curve.keys.push_back(key);
      }
      graph.back().children.emplace_back(a, std::move(curve));
    } else if (w[0] == "leaf" && w.size() == 3 && words(1, values)) {
      GraphObjectSource leaf;
      leaf.kind = ActionKitGraphObject::kLeaf;
      leaf.parameters[0] = values[0];
      leaf.parameters[1] = values[1];
      graph.push_back(leaf);
    } else {
      return in.Fail("unknown or malformed statement for action tree data: " + w[0]);
    }
  }
  // The writing code below puts a curve byte after each child whatever the version, a layout that
  // older data does not have. An empty graph is only a zero count and passes with any version.
  if (!graph.empty() && version < ActionKitGraphObject::kFirstVersionWithChildCurves)
    return in.Fail("a weighting graph needs version 2 or above");
  // Indices count all groups and leaves in source order. A child may name an object declared
  // further down, so the check has to wait until the graph is complete.
  for (const GraphObjectSource& object : graph)
    for (const auto& child : object.children)
      if (child.first >= graph.size()) return in.Fail("a child's index names no object: " + std::to_string(child.first));
  if (lists.size() > 255) return in.Fail("at most 255 lists");
  OrderedBytes p;
  p.big = big;
  // The version travels as the first word of the data itself; the file header at the end is given
  // 0 instead.
  p.U16(version);
  p.data.push_back(static_cast<u8>(lists.size()));
  for (const auto& [slot, values] : lists) {
    p.data.push_back(static_cast<u8>(slot));
    p.U32(static_cast<u32>(values.size()));
    for (u32 v : values) p.U32(v);
    p.Zeros(ActionKitValueList::kReservedBytes);
  }
  p.U32(static_cast<u32>(pairs.size()));
  // Pairs share the three-word array with triples; their third word is a filler and is not
  // written.
  for (const auto& pair : pairs) {
    p.U32(pair[0]);
    p.U32(pair[1]);
    p.Zeros(ActionKitParameter::kReservedBytes);
  }
  p.U32(static_cast<u32>(records.size()));
  for (const auto& [id, indices] : records) {
    if (version >= ActionKitIndexList::kFirstVersionWithWordIds) p.U32(id);
    else p.U16(id);
    p.U32(static_cast<u32>(indices.size()));
    for (u32 index : indices) p.U16(index);
  }
  p.U32(static_cast<u32>(triples.size()));
  for (const auto& triple : triples)
    for (u32 v : triple) p.U32(v);
  p.U32(static_cast<u32>(graph.size()));
  // All kinds come first and the bodies follow in the same order, so both loops must walk the
  // graph alike for a child's index to name the right object.
  for (const GraphObjectSource& object : graph) p.U32(object.kind);
  for (const GraphObjectSource& object : graph) {
    p.Zeros(ActionKitGraphObject::kReservedBytes + ActionKitGraphObject::kVersionedReservedBytes);
    if (object.kind == ActionKitGraphObject::kLeaf) {
      p.U32(object.parameters[0]);
      p.U32(object.parameters[1]);
      continue;
    }
    p.U32(static_cast<u32>(object.children.size()));
    for (const auto& [index, curve] : object.children) {
      p.U32(index);
      // One byte tells whether a curve follows, so a child without keys costs just this zero.
      p.data.push_back(curve.keys.empty() ? 0 : 1);
      if (!curve.keys.empty()) AppendCurve(p, curve);
    }
    if (object.kind == ActionKitGraphObject::kWeightedGroup) p.U32(object.table);
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".dat");
  packed.key = key;
  packed.data = WithDataFileHeader(ResourceTag("DAT_"), 0, p.data, big);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

// The item count takes a single byte, which the limit of Action::kMaxItems in CompileAction keeps
// in range. The fields have no names or offsets in the file, so the order of these writes is the
// format.
std::vector<u8> WriteActionFile(const ActionSource& action, bool big) {
  OrderedBytes p;
  p.big = big;
  PutByte(p, action.loopItem);
  PutByte(p, static_cast<u32>(action.items.size()));
  PutByte(p, action.flags);
  p.Zeros(4);  // reserved
  for (const ActionItemSource& item : action.items) {
    p.U32(item.clip);
    p.U16(static_cast<u32>(item.transitions.size()));
    for (const ActionTransitionSource& t : item.transitions) {
      p.U16(t.target);
      p.U16(t.via);
      PutByte(p, t.blendFrames);
      PutByte(p, t.flags);
    }
    p.U16(item.customBits);
    PutByte(p, item.segment);
    PutByte(p, item.repeat);
    PutByte(p, item.blendFrames);
    PutByte(p, 0);  // spare byte
    p.F32(item.frequency);
    // Files of older versions have no tree flag at all, so even an item without a tree must not
    // write the zero there.
    if (action.version >= Action::kFirstVersionWithTrees) {
      PutByte(p, item.hasTree ? 1 : 0);
      if (item.hasTree) AppendStoredTree(p, item.tree, action.version);
    }
  }
  return WithDataFileHeader(TagOf(kActionFileType), action.version, p.data, big);
}

// Writes the top-level count, then the nodes in list order, each ending with its child count, so
// the nesting can be rebuilt from the pre-order list. The count is meaningful only for a tree that
// owes no children, which CompileAction has checked before.
void AppendStoredTree(OrderedBytes& out, const StoredTreeSource& tree, u32 version) {
  u32 topLevel = 0;
  CountTopLevel(tree, &topLevel);
  out.U32(topLevel);
  for (const TreeNodeSource& node : tree.nodes) {
    out.U32(node.kind);
    out.U32(node.id);
    out.U32(0);  // a word kept with the stream id
    if (node.kind == 5) {
      out.U32(static_cast<u32>(node.weights.size()));
      for (f32 weight : node.weights) out.F32(weight);
      out.U32(node.lead);
      out.U32(0);  // the mix's stored word
      PutByte(out, node.mode);
      out.U32(0);  // no bindings
    } else if (node.kind == 8) {
      out.F32(node.parameter);
      out.U32(node.bound ? 1 : 0);
      if (node.bound) out.U32(node.variable);
    } else {
      // Only versions 58 and 59 have this byte, and mix and blend nodes go without it. A clip node
      // thus takes 21 bytes in version 58 and 20 in version 60.
      if (version == 58 || version == 59) PutByte(out, 0);  // the byte those versions skip
      if (node.kind == 4) out.U32(node.clip);
    }
    out.U32(node.children);
  }
  if (version >= 57) {
    out.U32(static_cast<u32>(tree.keys.size()));
    for (const auto& [key, id] : tree.keys) {
      out.U32(key);
      out.U32(id);
    }
  }
  out.U32(static_cast<u32>(tree.variables.size()));
  for (const TreeVariableSource& variable : tree.variables) {
    out.U32(variable.id);
    out.U32(variable.type);
    out.U32(variable.value);
    // This makes the value 12 bytes instead of 4, so one variable takes 20 bytes before version 56
    // and 12 from then on.
    if (version < 56) out.Zeros(8);  // older trees store every value as a vector
  }
}

std::vector<u8> WriteActionKitFile(const std::vector<std::pair<u32, u32>>& slots, u32 version, bool big) {
  OrderedBytes p;
  p.big = big;
  p.U32(static_cast<u32>(slots.size()));
  p.U32(0);  // a word the kit reader does not use
  p.U32(0);  // no records of ActionKit::kSkippedRecordBytes
  // The data holds only the number of slots. Which action sits in which slot goes into a reference
  // table appended behind the finished file, with the action key first and the slot last. A kit
  // without slots gets no table.
  std::vector<u8> file = WithDataFileHeader(TagOf(kKitFileType), version, p.data, big);
  std::vector<std::array<u32, 3>> refs;
  for (const auto& [slot, action] : slots) refs.push_back({action, 0, slot});
  if (!refs.empty()) AppendReferenceTable(file, refs);
  return file;
}

// The tree data key sits between kit key and rank, so in files without it the rank moves up four
// bytes.
std::vector<u8> WriteActFile(u32 flags, u16 id, u32 kitKey, u32 treeDataKey, u32 rank, u32 version, bool big) {
  OrderedBytes p;
  p.big = big;
  p.ModifierHeader(flags, ActModifier::kType, id, kModifierHeaderVersion);
  p.U32(kitKey);
  if (version >= ActModifier::kFirstVersionWithTreeData) p.U32(treeDataKey);
  p.U32(rank);
  return WithDataFileHeader(ResourceTag("ACI"), version, p.data, big);
}

// Writes one fixed curve in which only the third and fifth words depend on mark. The single call
// passes 4, which puts 4 and 5 there.
static void PutTreeCurve(OrderedBytes& out, f32 mark) {
  out.U32(5);
  out.F32(0.0f);
  out.F32(mark);
  out.F32(1.0f);
  out.F32(mark + 1.0f);
  out.U32(1);
  out.U32(0);
  out.U32(0);
  out.U32(0);
  out.F32(0.0f);
  out.F32(0.5f);
  out.F32(0.0f);
  out.F32(0.0f);
  out.U32(mth::Curve::kLinear);
}

// Stored tree data of the version: lists in slots 3 and 70, one pair, one id record, one
// triple, a weighted group (table id 9) over a plain group and a leaf, then extraKind when not
// one of 0 to 2.
std::vector<u8> WriteActionTreeDataFile(u32 version, bool big, u32 extraKind, u32 claimedPairs) {
  OrderedBytes p;
  p.big = big;
  p.U16(version);
  p.data.push_back(2);
  // The values follow from the slot, so a reader's result can be told apart: slot 3 holds 30 and
  // 31, slot 70 holds 700 and 701.
  for (const u32 slot : {3u, 70u}) {
    p.data.push_back(static_cast<u8>(slot));
    p.U32(2);
    p.U32(slot * 10);
    p.U32(slot * 10 + 1);
    p.Zeros(24);
  }
  // Exactly one pair follows whatever count is claimed, so any value but 1 makes the file
  // contradict itself.
  p.U32(claimedPairs);
  p.U32(0x11);
  p.U32(0x22);
  p.Zeros(64);
  p.U32(1);
  // The id 0x70000 does not fit 16 bits, so it survives only where the whole word is written and
  // read. Versions up to 2 get a shorter id in a shorter field.
  if (version > 2) p.U32(0x70000); else p.U16(0x7000);
  p.U32(2);
  p.U16(5);
  p.U16(6);
  p.U32(1);
  p.U32(1);
  p.U32(2);
  p.U32(3);
  // 0xFFFFFFFF stands for no fourth object. Any other value raises the count to 4 and adds its
  // kind word, but no body is written for it.
  const bool extra = extraKind != 0xFFFFFFFF;
  p.U32(extra ? 4 : 3);
  p.U32(0);
  p.U32(1);
  p.U32(2);
  if (extra) p.U32(extraKind);
  const u32 reserved = 64 + (version != 0 ? 4 : 0);
  const bool childCurves = version >= 2;
  // The weighted group: children 1 and 2.
  p.Zeros(reserved);
  // Before version 2 a group has one byte ahead of its child count; from 2 on each child has its
  // own instead. Behind the reserved bytes the weighted group takes 17 bytes in the old layout and
  // 18 in the new one.
  if (!childCurves) p.data.push_back(0);
  p.U32(2);
  for (const u32 child : {1u, 2u}) {
    p.U32(child);
    if (childCurves) p.data.push_back(0);
  }
  p.U32(9);
  // The plain group without children.
  p.Zeros(reserved);
  if (!childCurves) p.data.push_back(0);
  p.U32(0);
  // The leaf; old data adds a word and its own curve.
  p.Zeros(reserved);
  p.U32(0xA);
  p.U32(0xB);
  if (!childCurves) {
    p.U32(0);
    PutTreeCurve(p, 4.0f);
  }
  return WithDataFileHeader(ResourceTag("DAT_"), 0, p.data, big);
}

// Looks only at the first statement, and its four words must stay the same as those
// CompileActionSource accepts. A source with more words in that statement can pass here and still
// be refused there.
bool IsActionSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "action" || first == "actionkit" || first == "actions" || first == "actiontreedata";
}

bool CompileActionSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error) {
  // Taking the first statement here moves the reader on, so the chosen compiler starts with the
  // second one.
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 ||
      (w[0] != "action" && w[0] != "actionkit" && w[0] != "actions" && w[0] != "actiontreedata"))
    return in.Fail("the first statement is action, actionkit, actions or actiontreedata");
  if (w[0] == "action") return CompileAction(in, name, key, out);
  if (w[0] == "actiontreedata") return CompileTreeData(in, name, key, out);
  return w[0] == "actionkit" ? CompileKit(in, name, key, out) : CompileActs(in, name, key, out);
}

}  // namespace pack
