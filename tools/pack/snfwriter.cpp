/*
 * Turns the description of a sound-area file into bytes. WriteSnfFile sets the byte order on one
 * OrderedBytes, and the helpers then append to it in file order, so the sequence of calls is
 * itself the layout. WriteSnfFields calls WriteSnfData, whose entries may in turn hold a bind
 * description in the old or the tagged form. File, data, entry and bind have separate version
 * numbers, and the data-file header goes around the bytes once they are complete.
 */
#include "tools/pack/snfwriter.h"

#include "engine/base/stream/datafile.h"

namespace pack {

namespace {

constexpr u16 kSnfEngineType = 23;

void SnfPut(OrderedBytes& out, const SnfPoint& p) {
  for (f32 v : p) out.F32(v);
}

void SnfByte(OrderedBytes& out, u32 b) {
  const u8 v = static_cast<u8>(b);
  out.Raw(&v, 1);
}

void SnfBoundsBlock(OrderedBytes& out, const SnfPoint& min, const SnfPoint& max, const SnfPoint& centre) {
  SnfPut(out, min);
  SnfPut(out, max);
  SnfPut(out, centre);
  out.Zeros(4);
}

// Depth first: a node's bounds and edges, then each child with its whole subtree before the next
// child. A leaf writes a child count of 0, which ends the recursion. Both counts are 16-bit
// fields, so a node has room for at most 65535 of either.
void SnfTree(OrderedBytes& out, const SnfTreeNodeDesc& node) {
  SnfBoundsBlock(out, node.min, node.max, node.centre);
  out.U16(static_cast<u32>(node.edges.size()));
  for (u16 e : node.edges) out.U16(e);
  out.U16(static_cast<u32>(node.children.size()));
  for (const SnfTreeNodeDesc& child : node.children) SnfTree(out, child);
}

// An index past the end reads as 0, here and in SnfValue, so the old form keeps its fixed number
// of fields when the description gives fewer.
u32 SnfKey(const SnfBindDesc& bind, size_t i) { return i < bind.curveKeys.size() ? bind.curveKeys[i] : 0; }
f32 SnfValue(const std::vector<f32>& values, size_t i) { return i < values.size() ? values[i] : 0.0f; }

void SnfOldForm(OrderedBytes& out, const SnfBindDesc& bind) {
  // The division drops an unpaired last point: 5 points give 2 pairs, and 4 points are written.
  const u32 pairs = static_cast<u32>(bind.points.size() / 2);
  if (bind.version >= 1) out.U32(pairs);
  // Version 0 stores no count and has exactly one pair, so two points are written whatever the
  // list holds, with zeros for missing ones.
  for (u32 i = 0; i < (bind.version >= 1 ? pairs : 1u) * 2; ++i)
    SnfPut(out, i < bind.points.size() ? bind.points[i] : SnfPoint{0.0f, 0.0f, 0.0f});
  if (bind.version <= 1) return;
  out.U32(static_cast<u32>(bind.kind));
  // The kind alone fixes the length of what follows, as no size is stored. Kinds 2 and 3 take two
  // keys and eight floats, 40 bytes; kinds not listed add nothing.
  switch (bind.kind) {
    case 1:
      out.U32(0);
      out.U32(0);
      break;
    case 2:
    case 3:
      out.U32(SnfKey(bind, 0));
      out.U32(SnfKey(bind, 1));
      for (size_t i = 0; i < 4; ++i) out.F32(SnfValue(bind.radii, i));
      for (size_t i = 0; i < 4; ++i) out.F32(SnfValue(bind.sides, i));
      break;
    case 4:
      out.U32(SnfKey(bind, 0));
      out.U32(SnfKey(bind, 1));
      out.F32(SnfValue(bind.radii, 0));
      out.F32(SnfValue(bind.radii, 1));
      break;
    case 5:
      out.U32(SnfKey(bind, 0));
      out.F32(SnfValue(bind.radii, 0));
      break;
    default:
      break;
  }
  // hasBounds is not consulted here: in this form the bounds are a fixed part of the layout from
  // version 3 on.
  if (bind.version >= 3) SnfBoundsBlock(out, bind.min, bind.max, bind.centre);
  if (bind.version >= 4) {
    if (bind.hasTree) {
      SnfByte(out, 1);
      SnfTree(out, bind.tree);
    }
    // The end mark is written with or without a tree; without one it is the only byte of this
    // part.
    SnfByte(out, 255);
  }
  if (bind.version == 5)
    for (int i = 0; i < 6; ++i) out.U32(0);
}

// Each block is a tag byte followed by its contents, closed by 255. An absent optional block
// leaves out its tag too, while tags 3, 2 and 8 are written for every bind.
void SnfTagged(OrderedBytes& out, const SnfBindDesc& bind) {
  SnfByte(out, 3);
  out.U32(static_cast<u32>(bind.kind));
  SnfByte(out, 2);
  out.U32(static_cast<u32>(bind.points.size() / 2));
  for (size_t i = 0; i < bind.points.size() / 2 * 2; ++i) SnfPut(out, bind.points[i]);
  if (!bind.radii.empty()) {
    SnfByte(out, 4);
    // The count is a single byte, so at most 255 values fit; the same holds for tags 5 and 6.
    SnfByte(out, static_cast<u32>(bind.radii.size()));
    for (f32 r : bind.radii) out.F32(r);
  }
  if (!bind.sides.empty()) {
    SnfByte(out, 5);
    SnfByte(out, static_cast<u32>(bind.sides.size()));
    for (f32 s : bind.sides) out.F32(s);
  }
  if (!bind.curveKeys.empty()) {
    SnfByte(out, 6);
    SnfByte(out, static_cast<u32>(bind.curveKeys.size()));
    for (u32 k : bind.curveKeys) out.U32(k);
  }
  if (bind.hasBounds) {
    SnfByte(out, 7);
    SnfBoundsBlock(out, bind.min, bind.max, bind.centre);
  }
  SnfByte(out, 8);
  out.U32(bind.flags);
  if (bind.hasMiddle) {
    SnfByte(out, 9);
    out.F32(bind.middle[0]);
    out.F32(bind.middle[1]);
  }
  if (bind.hasTree) {
    SnfByte(out, 1);
    SnfTree(out, bind.tree);
  }
  SnfByte(out, 255);
}

void SnfBindEntry(OrderedBytes& out, const SnfBindEntryDesc& entry) {
  out.U32(entry.id);
  out.Zeros(68);
  // The major version fills the upper half and the bind mark is bit 0: major 4 with a bind gives
  // 0x00040001.
  out.U32((static_cast<u32>(entry.major) << 16) | (entry.hasBind ? 1u : 0u));
  // From major 4 on the link comes before the description and exists only with a bind. In older
  // entries it comes last, and from major 1 on it is written even without a bind.
  if (entry.major >= 4) {
    if (!entry.hasBind) return;
    out.U32(entry.link);
    SnfByte(out, entry.present ? 1 : 0);
    if (entry.present) WriteSnfBindDescription(out, entry.bind);
    return;
  }
  if (entry.hasBind) {
    out.U32(0);
    WriteSnfBindDescription(out, entry.bind);
  }
  if (entry.major < 3) out.U32(0);
  if (entry.major >= 1) out.U32(entry.link);
}

void SnfAreaEntry(OrderedBytes& out, const SnfAreaEntryDesc& entry) {
  out.U32(entry.id);
  out.Zeros(68);
  out.U32(static_cast<u32>(entry.major) << 16);
  // What follows the word depends on the major version: nothing from 4 on, one zero word for 0 and
  // 3, two for 1 and 2.
  if (entry.major >= 4) return;
  if (entry.major < 3) out.U32(0);
  if (entry.major >= 1) out.U32(0);
}

}  // namespace

void WriteSnfBindDescription(OrderedBytes& out, const SnfBindDesc& bind) {
  out.U32(bind.version);
  if (bind.version < 6) SnfOldForm(out, bind);
  else SnfTagged(out, bind);
}

void WriteSnfData(OrderedBytes& out, const SnfDataDesc& data) {
  out.U32(data.version);
  if (data.version >= 3) out.U32(data.mirror);
  if (data.version == 2) out.U32(data.shared);
  // The mark counts in version 2 alone. It makes the second channel leave out its bind list, count
  // included, but its area list is still written.
  const bool shared = data.version == 2 && data.shared;
  for (u32 c = 0; c < (data.version == 0 ? 1u : 2u); ++c) {
    if (!(c == 1 && shared)) {
      out.U32(static_cast<u32>(data.binds[c].size()));
      for (const SnfBindEntryDesc& entry : data.binds[c]) SnfBindEntry(out, entry);
    }
    out.U32(static_cast<u32>(data.areas[c].size()));
    for (const SnfAreaEntryDesc& entry : data.areas[c]) SnfAreaEntry(out, entry);
  }
  out.U32(data.areaMapKey);
  for (f32 v : data.matrix) out.F32(v);
  SnfPut(out, data.translation);
}

void WriteSnfFields(OrderedBytes& out, const SnfFileDesc& file) {
  if (file.version == 0) out.U32(0);
  WriteSnfData(out, file.data);
  if (file.version < 6) {
    out.U32(file.anchorValue);
  } else {
    SnfByte(out, file.anchorKind);
    out.U32(file.anchorValue);
  }
  out.U32(file.bankKeys[0]);
  if (file.version >= 2) out.U32(file.bankKeys[1]);
  if (file.version >= 1) out.F32(file.heightOffset);
  if (file.version >= 3) {
    const bool shared = file.data.version == 2 && file.data.shared;
    for (u32 c = 0; c < 2; ++c) {
      // The length must match the binds a channel really has: the first channel's list when
      // shared, and none for the second channel of version 0 data, which has no such channel.
      const size_t count = c == 1 && file.data.version == 0 ? 0 : file.data.binds[c == 1 && shared ? 0 : c].size();
      // Positions beyond the given order fall back to their own index: {2, 0} with four binds is
      // written as 2, 0, 2, 3.
      for (size_t i = 0; i < count; ++i)
        out.U32(i < file.order[c].size() ? file.order[c][i] : static_cast<u32>(i));
    }
  }
  if (file.version >= 4) out.U32(file.flags);
  if (file.version >= 7) out.F32(file.rayLength);
}

std::vector<u8> WriteSnfFile(const SnfFileDesc& file) {
  OrderedBytes out;
  out.big = file.bigEndian;
  out.ModifierHeader(file.modifierFlags, kSnfEngineType, 1);
  WriteSnfFields(out, file);
  return WithDataFileHeader(ResourceTag("SNF"), file.version, out.data, file.bigEndian);
}

}  // namespace pack
