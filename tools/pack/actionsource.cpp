#include "tools/pack/actionsource.h"

#include <array>

#include "engine/anim/control/actions.h"
#include "engine/anim/control/actmodifier.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/math/curve.h"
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

void PutByte(OrderedBytes& out, u32 v) { out.data.push_back(static_cast<u8>(v)); }

// "name value" pairs after the first words of a statement.
bool ParseOptions(const std::vector<std::string>& w, size_t from, const std::vector<std::string>& names,
                  std::vector<f32*> values) {
  if ((w.size() - from) % 2) return false;
  for (size_t i = from; i < w.size(); i += 2) {
    size_t n = 0;
    while (n < names.size() && names[n] != w[i]) ++n;
    if (n == names.size() || !SourceParseF32(w[i + 1], values[n])) return false;
  }
  return true;
}

bool InByte(f32 v) { return v >= 0.0f && v <= 255.0f && v == static_cast<f32>(static_cast<u32>(v)); }

bool CompileAction(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  ActionSource action;
  action.version = NewestVersionOf(kActionFileType);
  bool big = false;
  std::vector<std::string> w;
  while (in.Next(w)) {
    u32 v = 0;
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &action.version) &&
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
  if (tree && version < ActModifier::kFirstVersionWithTreeData) return in.Fail("tree data needs version 1");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".aci");
  packed.key = key;
  packed.data = WriteActFile(flags, static_cast<u16>(id), kit, tree, rank, version, big);
  out.push_back(std::move(packed));
  return true;
}


// Stored action-tree data: word lists by slot, parameter pairs, id records and triples, and no
// weighting graph (its node count is 0).
bool CompileTreeData(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  u32 version = ActionTreeData::kDefaultVersion;
  bool big = false;
  std::vector<std::pair<u32, std::vector<u32>>> lists, records;
  std::vector<std::array<u32, 3>> pairs, triples;
  std::vector<std::string> w;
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
      for (u32 index : values)
        if (index > 0xFFFF) return in.Fail("a record's indices are 16-bit: " + std::to_string(index));
      records.emplace_back(a, std::move(values));
    } else {
      return in.Fail("unknown or malformed statement for action tree data: " + w[0]);
    }
  }
  if (lists.size() > 255) return in.Fail("at most 255 lists");
  OrderedBytes p;
  p.big = big;
  p.U16(version);
  p.data.push_back(static_cast<u8>(lists.size()));
  for (const auto& [slot, values] : lists) {
    p.data.push_back(static_cast<u8>(slot));
    p.U32(static_cast<u32>(values.size()));
    for (u32 v : values) p.U32(v);
    p.Zeros(ActionKitValueList::kReservedBytes);
  }
  p.U32(static_cast<u32>(pairs.size()));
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
  p.U32(0);  // no graph nodes
  PackFile packed;
  packed.name = ReplaceExtension(name, ".dat");
  packed.key = key;
  packed.data = WithDataFileHeader(ResourceTag("DAT_"), 0, p.data, big);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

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
    if (action.version >= Action::kFirstVersionWithTrees) PutByte(p, 0);  // no stored tree
  }
  return WithDataFileHeader(TagOf(kActionFileType), action.version, p.data, big);
}

std::vector<u8> WriteActionKitFile(const std::vector<std::pair<u32, u32>>& slots, u32 version, bool big) {
  OrderedBytes p;
  p.big = big;
  p.U32(static_cast<u32>(slots.size()));
  p.U32(0);  // a word the kit reader does not use
  p.U32(0);  // no records of ActionKit::kSkippedRecordBytes
  std::vector<u8> file = WithDataFileHeader(TagOf(kKitFileType), version, p.data, big);
  std::vector<std::array<u32, 3>> refs;
  for (const auto& [slot, action] : slots) refs.push_back({action, 0, slot});
  if (!refs.empty()) AppendReferenceTable(file, refs);
  return file;
}

std::vector<u8> WriteActFile(u32 flags, u16 id, u32 kitKey, u32 treeDataKey, u32 rank, u32 version, bool big) {
  OrderedBytes p;
  p.big = big;
  p.ModifierHeader(flags, ActModifier::kType, id, kModifierHeaderVersion);
  p.U32(kitKey);
  if (version >= ActModifier::kFirstVersionWithTreeData) p.U32(treeDataKey);
  p.U32(rank);
  return WithDataFileHeader(ResourceTag("ACI"), version, p.data, big);
}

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
  for (const u32 slot : {3u, 70u}) {
    p.data.push_back(static_cast<u8>(slot));
    p.U32(2);
    p.U32(slot * 10);
    p.U32(slot * 10 + 1);
    p.Zeros(24);
  }
  p.U32(claimedPairs);
  p.U32(0x11);
  p.U32(0x22);
  p.Zeros(64);
  p.U32(1);
  if (version > 2) p.U32(0x70000); else p.U16(0x7000);
  p.U32(2);
  p.U16(5);
  p.U16(6);
  p.U32(1);
  p.U32(1);
  p.U32(2);
  p.U32(3);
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

bool IsActionSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "action" || first == "actionkit" || first == "actions" || first == "actiontreedata";
}

bool CompileActionSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error) {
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
