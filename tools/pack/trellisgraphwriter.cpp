/*
 * Writes trellis graphs as TRE data files and compiles text descriptions into them.
 * CompileTrellisGraphSource fills a TrellisGraphDesc statement by statement and passes it to
 * WriteFile, which puts the modifier header before the body of nodes and links. Nodes are written
 * recursively, because a group holds child nodes in the same form. The graph's version is passed
 * down through the writers and decides which parts are stored, so data that a version has no place
 * for is dropped without an error. Optional parts are marked by a presence byte or by a section
 * with another tag.
 */
#include "tools/pack/trellisgraphwriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"
#include "tools/pack/triggerwriter.h"

namespace pack {

namespace {

constexpr u32 kGraphType = 87;
// The tag written where a section should not be recognised.
constexpr u32 kOtherTag = 'z';

// Most callers leave the size at 0 even when content follows; Skipped is the one that passes a
// real byte count.
void Section(OrderedBytes& out, u32 tag, u32 size = 0) {
  out.U32(tag);
  out.U32(size);
}

void Text(OrderedBytes& out, const std::string& text) {
  // The length includes the terminating zero: a three-letter text stores 4 and then 4 bytes.
  out.U32(static_cast<u32>(text.size() + 1));
  out.Raw(text.c_str(), text.size() + 1);
}

void Skipped(OrderedBytes& out, u32 tag, const std::vector<u8>& bytes) {
  Section(out, tag, static_cast<u32>(bytes.size()));
  out.Raw(bytes.data(), bytes.size());
  // These 12 bytes are not part of the size written in the section header.
  out.Zeros(12);
}

void Trigger(OrderedBytes& out, const std::vector<u8>& block) {
  // The block is already in its stored form; the graph's byte order affects only the length in
  // front of it.
  const std::vector<u8> chunk = StoredTriggerChunk(block, out.big);
  out.Raw(chunk.data(), chunk.size());
}

void Pin(OrderedBytes& out, const TrellisPinDesc& pin) {
  if (pin.named) {
    Section(out, 'm');
    Text(out, pin.name);
    out.data.push_back(pin.trigger ? 1 : 0);
    if (pin.trigger) Trigger(out, *pin.trigger);
  } else {
    // An unnamed pin still writes a section header, so the second section follows in either case.
    // Its trigger is dropped together with the name.
    Section(out, kOtherTag);
  }
  if (pin.skipped.empty())
    Section(out, kOtherTag);
  else
    Skipped(out, 'n', pin.skipped);
}

// Declared ahead because Node and KindAndNode call each other for the children of a group.
void Node(OrderedBytes& out, const TrellisNodeDesc& node, u32 version);

void KindAndNode(OrderedBytes& out, const TrellisNodeDesc& node, u32 version) {
  out.data.push_back(node.kind);
  out.data.push_back(node.type);
  Node(out, node, version);
}

// A nonzero classTag replaces the expected tag. Node then writes the section header alone and
// leaves out the class's fields.
u32 ClassTag(const TrellisNodeDesc& node, u32 tag) { return node.classTag ? node.classTag : tag; }

void Node(OrderedBytes& out, const TrellisNodeDesc& node, u32 version) {
  // Without the common part the node is a single unrecognised section: its pins, triggers, tail
  // and children are left out too.
  if (!node.common) {
    Section(out, kOtherTag);
    return;
  }
  Section(out, 'f');
  out.U32(node.targetKey);
  if (version >= 5) {
    out.U32(static_cast<u32>(node.occurrence));
    out.U32(static_cast<u32>(node.indexInGroup));
  }
  if (version >= 7) {
    if (node.replacePins) {
      Section(out, 'k');
      // Outputs come before inputs, each list with its own count, so an empty list still takes a
      // word.
      out.U32(static_cast<u32>(node.outputs.size()));
      for (const TrellisPinDesc& pin : node.outputs) Pin(out, pin);
      out.U32(static_cast<u32>(node.inputs.size()));
      for (const TrellisPinDesc& pin : node.inputs) Pin(out, pin);
    } else {
      Section(out, kOtherTag);
    }
  }
  if (version >= 1) {
    out.U32(static_cast<u32>(node.triggers.size()));
    for (const auto& trigger : node.triggers) {
      // An empty slot takes one zero byte and still counts in the number above, which keeps the
      // later triggers at their positions.
      out.data.push_back(trigger ? 1 : 0);
      if (trigger) Trigger(out, *trigger);
    }
  }
  if (node.tailSection)
    Skipped(out, 'e', node.tail);
  else
    Section(out, kOtherTag);
  if (node.kind == 3 && version >= 5) {
    Section(out, ClassTag(node, 'i'));
    if (ClassTag(node, 'i') != 'i') return;
    out.U32(static_cast<u32>(node.children.size()));
    // The children's indices, 0 to n - 1, come as one run before the child nodes: three children
    // give 0, 1, 2 and then three nodes, each led by its kind and type bytes.
    for (size_t i = 0; i < node.children.size(); ++i) out.U32(static_cast<u32>(i));
    for (const TrellisNodeDesc& child : node.children) KindAndNode(out, child, version);
  } else if (node.kind == 1 && node.type == 2 && version >= 6) {
    Section(out, ClassTag(node, 'j'));
    if (ClassTag(node, 'j') != 'j') return;
    out.data.push_back(node.reserved);
    out.data.push_back(node.state);
    out.F32(node.duration);
    out.F32(node.interval);
    out.U32(node.loop);
  } else if (node.kind == 1 && node.type == 4 && version >= 2) {
    out.U32(static_cast<u32>(node.parameterWord));
    out.data.push_back(node.parameterByte);
  } else if (node.kind == 1 && node.type == 5 && version >= 3) {
    Section(out, ClassTag(node, 'h'));
    if (ClassTag(node, 'h') != 'h') return;
    Text(out, node.label);
    out.U32(node.labelValue);
    out.U32(node.labelWord);
  }
}

void LinkEnd(OrderedBytes& out, u32 version, u32 node, s32 sub, u32 pin) {
  if (version >= 5) {
    // From version 5 a byte tells whether a child index follows: node 3, child 1, pin 0 is stored
    // as 1, 3, 1, 0, and without a child as 0, 3, 0. Older versions store node and pin alone, so a
    // child index is lost there.
    out.data.push_back(sub >= 0 ? 1 : 0);
    out.U32(node);
    if (sub >= 0) out.U32(static_cast<u32>(sub));
  } else {
    out.U32(node);
  }
  out.U32(pin);
}

}  // namespace

std::vector<u8> StoredTriggerChunk(const std::vector<u8>& block, bool bigEndian) {
  OrderedBytes out;
  out.big = bigEndian;
  // The tag is 8 characters without a terminator. An empty block still gives a chunk of 12 bytes,
  // the tag and a zero length.
  out.Raw("TRIGGER_", 8);
  out.U32(static_cast<u32>(block.size()));
  out.Raw(block.data(), block.size());
  return out.data;
}

std::vector<u8> TrellisGraphWriter::WriteNode(const TrellisNodeDesc& node, u32 version, bool bigEndian) {
  OrderedBytes out;
  out.big = bigEndian;
  // The kind and type bytes are not written here, although both still select the class part at the
  // node's end.
  Node(out, node, version);
  return out.data;
}

std::vector<u8> TrellisGraphWriter::WriteBody(const TrellisGraphDesc& graph) {
  OrderedBytes out;
  out.big = graph.bigEndian;
  // Before version 4 there is no place for shared nodes, not even a zero count.
  if (graph.version >= 4) {
    out.U32(static_cast<u32>(graph.shared.size()));
    for (const TrellisNodeDesc& node : graph.shared) KindAndNode(out, node, graph.version);
  }
  out.U32(static_cast<u32>(graph.nodes.size()));
  for (const TrellisNodeDesc& node : graph.nodes) KindAndNode(out, node, graph.version);
  out.U32(static_cast<u32>(graph.links.size()));
  for (const TrellisLinkDesc& link : graph.links) {
    LinkEnd(out, graph.version, link.sourceNode, link.sourceSub, link.sourcePin);
    LinkEnd(out, graph.version, link.targetNode, link.targetSub, link.targetPin);
    out.data.push_back(link.trigger ? 1 : 0);
    if (link.trigger) Trigger(out, *link.trigger);
  }
  return out.data;
}

std::vector<u8> TrellisGraphWriter::WriteFile(const TrellisGraphDesc& graph) {
  OrderedBytes out;
  out.big = graph.bigEndian;
  out.ModifierHeader(0x200F, kGraphType, graph.id);
  // The instance tag lies between the modifier header and the body, so WriteBody's result does not
  // contain it.
  out.U16(graph.instanceTag);
  const std::vector<u8> body = WriteBody(graph);
  out.Raw(body.data(), body.size());
  return WithDataFileHeader(ResourceTag("TRE"), graph.version, out.data, graph.bigEndian);
}

bool IsTrellisGraphSource(const std::string& source) { return SourceFirstStatement(source) == "graph"; }

namespace {

// "N" or "N.C": a node index and an optional child index.
bool ParseNodeRef(const std::string& text, u32* node, s32* sub) {
  const size_t dot = text.find('.');
  *sub = -1;
  if (dot == std::string::npos) return SourceParseU32(text, node);
  u32 child = 0;
  // A larger child index would turn negative in the signed field and be mistaken for the -1 that
  // means no child. For 3.1 the node is 3 and the child 1.
  if (!SourceParseU32(text.substr(0, dot), node) || !SourceParseU32(text.substr(dot + 1), &child) || child > 0x7FFFFFFF)
    return false;
  *sub = static_cast<s32>(child);
  return true;
}

}  // namespace

bool CompileTrellisGraphSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                               std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "graph") return in.Fail("the first statement is graph");
  TrellisGraphDesc graph;
  TrellisNodeDesc* last = nullptr;
  // The statement's numbers from position 1 on, between least and most of them.
  std::vector<u32> u;
  // Fills u as a side effect. The conditions below test the statement's name first, so u holds the
  // numbers of the statement that matched.
  auto ints = [&](size_t least, size_t most) { return SourceParseU32s(w, 1, least, most, &u); };
  // The trigger block of the words CLASS OPERATION [OBJECT [BYTE...]] from position first on.
  std::string why;
  auto TriggerOf = [&](size_t first, std::optional<std::vector<u8>>* block) {
    TriggerSource trigger;
    // On failure the block is left unchanged and why holds the reason, which the callers add to
    // their own message.
    if (!ParseTriggerWords(w, first, &trigger, &why)) return false;
    *block = TriggerBlock(trigger);
    return true;
  };
  while (in.Next(w)) {
    const std::string& op = w[0];
    if (op == "version" && ints(1, 1)) {
      if (u[0] < 1 || u[0] > 7) return in.Fail("graph versions are 1 to 7");
      graph.version = u[0];
    } else if (op == "bigendian" && w.size() == 1) {
      graph.bigEndian = true;
    } else if (op == "instance" && ints(1, 1) && u[0] <= 0xFFFF) {
      graph.instanceTag = static_cast<u16>(u[0]);
    } else if (op == "id" && ints(1, 1)) {
      graph.id = u[0];
    } else if ((op == "shared" || op == "node" || op == "child") && ints(2, 2) && u[0] <= 255 && u[1] <= 255) {
      TrellisNodeDesc node;
      node.kind = static_cast<u8>(u[0]);
      node.type = static_cast<u8>(u[1]);
      if (op == "child") {
        // Only kind 3 stores children, and last still points to the group after earlier children,
        // so several can follow one another.
        if (!last || last->kind != 3) return in.Fail("a child follows a group node");
        last->children.push_back(node);
        // The group stays the node the next statements set, so that more children follow.
        continue;
      }
      std::vector<TrellisNodeDesc>& list = op == "shared" ? graph.shared : graph.nodes;
      list.push_back(node);
      // Adding to the list may move its nodes, so last must be taken again after each push; a
      // pointer kept from before could dangle.
      last = &list.back();
    } else if (!last) {
      // Every branch after this one may use last without a test, so those that need no node must
      // stay above it. A link, too, is accepted only once a node exists.
      return in.Fail("unknown statement or no node yet: " + op);
    } else if (op == "target" && ints(1, 3)) {
      last->targetKey = u[0];
      // Numbers left out keep the node's defaults. The words are converted to signed values, so
      // 0xFFFFFFFF gives -1.
      if (u.size() > 1) last->occurrence = static_cast<s32>(u[1]);
      if (u.size() > 2) last->indexInGroup = static_cast<s32>(u[2]);
    } else if (op == "timer" && w.size() >= 3 && w.size() <= 5) {
      if (!SourceParseF32(w[1], &last->duration) || !SourceParseF32(w[2], &last->interval))
        return in.Fail("a timer's duration and interval are numbers");
      u32 v = 0;
      if (w.size() > 3 && SourceParseU32(w[3], &v)) last->loop = v;
      if (w.size() > 4 && SourceParseU32(w[4], &v) && v <= 255) last->state = static_cast<u8>(v);
    } else if (op == "label" && (w.size() == 2 || w.size() == 3)) {
      if (w[1].size() > 127) return in.Fail("a label's name has at most 127 characters");
      last->label = w[1];
      if (w.size() == 3 && !SourceParseU32(w[2], &last->labelValue)) return in.Fail("a label's value is a number");
    } else if (op == "parameter" && ints(2, 2) && u[1] <= 255) {
      last->parameterWord = static_cast<s32>(u[0]);
      last->parameterByte = static_cast<u8>(u[1]);
    } else if ((op == "output" || op == "input") && w.size() >= 2) {
      // One pin is enough to store both lists: a node with a single output also stores an input
      // count of 0. Only version 7 writes them.
      last->replacePins = true;
      TrellisPinDesc pin;
      pin.name = w[1];
      if (w[1].size() > 127) return in.Fail("a pin's name has at most 127 characters");
      if (w.size() > 2 && !TriggerOf(2, &pin.trigger)) return in.Fail("a pin's condition: " + why);
      (op == "output" ? last->outputs : last->inputs).push_back(pin);
    } else if (op == "trigger") {
      // Starts as a present but empty block, so a bare trigger statement stores the presence byte
      // 1 and an empty chunk. With words after it, TriggerOf replaces the block.
      std::optional<std::vector<u8>> trigger = std::vector<u8>();
      if (w.size() > 1 && !TriggerOf(1, &trigger)) return in.Fail("a node's trigger: " + why);
      last->triggers.push_back(trigger);
    } else if (op == "link" && w.size() >= 5 && (w.size() == 5 || w[5] == "trigger")) {
      TrellisLinkDesc link;
      if (!ParseNodeRef(w[1], &link.sourceNode, &link.sourceSub) || !SourceParseU32(w[2], &link.sourcePin) ||
          !ParseNodeRef(w[3], &link.targetNode, &link.targetSub) || !SourceParseU32(w[4], &link.targetPin))
        return in.Fail("a link names NODE[.CHILD] PIN NODE[.CHILD] PIN");
      // Five words mean no trigger, a sixth word trigger alone means an empty block, and any
      // further words describe the block from position 6 on.
      if (w.size() == 6) link.trigger = std::vector<u8>();
      if (w.size() > 6 && !TriggerOf(6, &link.trigger)) return in.Fail("a link's trigger: " + why);
      graph.links.push_back(link);
    } else {
      return in.Fail("unknown or malformed statement for a graph: " + op);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".tlg");
  packed.key = key;
  // Writing waits until here because version and bigendian may stand after the nodes they affect.
  packed.data = TrellisGraphWriter::WriteFile(graph);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
