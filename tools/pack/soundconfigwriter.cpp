/*
 * Writes sound category, propagation configuration and SDP files, and compiles the first two from
 * text. One compile function serves both: the first statement picks the kind and gives the
 * version, later statements fill the matching description, and one PackFile is appended at the
 * end. Category and propagation files pass 0 to the data-file header and carry their version as
 * the first word of the contents, while an SDP file has its version in that header.
 */
#include "tools/pack/soundconfigwriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

constexpr u32 kCategoryNameBytes = 64;
constexpr u32 kSdpEngineType = 57;
constexpr u32 kSdpModifierHeaderVersion = 4;

void WriteCategoryRules(OrderedBytes& out, const CategoryDesc& c) {
  for (u32 rule : c.rules) out.U32(rule);
}

// Writes a node and then its members depth first, each with a node version of its own, so any
// depth can be stored. The id comes before the maximum count here, the reverse of file versions 0
// to 2.
void WriteCategoryNode(OrderedBytes& out, const CategoryDesc& c) {
  out.U16(c.nodeVersion);
  out.Zeros(kCategoryNameBytes + 4);
  out.U32(c.id);
  out.U32(c.maxCount);
  out.U32(0);
  out.U32(c.flags);
  WriteCategoryRules(out, c);
  out.U32(static_cast<u32>(c.members.size()));
  for (const CategoryDesc& member : c.members) WriteCategoryNode(out, member);
}

}  // namespace

std::vector<u8> WriteCategoryFile(const CategoryFileDesc& file) {
  OrderedBytes out;
  out.big = file.bigEndian;
  out.U32(file.version);
  out.U32(static_cast<u32>(file.categories.size()));
  for (const CategoryDesc& c : file.categories) {
    // These versions know two levels only: members of members are not written. Version 1 adds the
    // member list, and version 2 adds the rules to categories and members alike.
    if (file.version <= 2) {
      out.Zeros(kCategoryNameBytes);
      out.U32(c.maxCount);
      out.U32(c.id);
      // A version 0 category ends here, after 72 bytes, without even a member count.
      if (file.version == 0) continue;
      out.U32(static_cast<u32>(c.members.size()));
      if (file.version == 2) WriteCategoryRules(out, c);
      for (const CategoryDesc& member : c.members) {
        out.Zeros(kCategoryNameBytes);
        out.U32(member.maxCount);
        out.U32(member.id);
        if (file.version == 2) WriteCategoryRules(out, member);
      }
    } else if (file.version == 3) {
      // The node layout without the node version and the flags, so those two fields of a top-level
      // category have no effect in version 3. Its members are full nodes.
      out.Zeros(kCategoryNameBytes + 4);
      out.U32(c.id);
      out.U32(c.maxCount);
      out.U32(0);
      WriteCategoryRules(out, c);
      out.U32(static_cast<u32>(c.members.size()));
      for (const CategoryDesc& member : c.members) WriteCategoryNode(out, member);
    } else {
      WriteCategoryNode(out, c);
    }
  }
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, file.bigEndian);
}

std::vector<u8> WritePropagationConfigFile(const PropagationConfigDesc& config) {
  OrderedBytes out;
  out.big = config.bigEndian;
  out.U32(config.version);
  for (u32 i = 0; i <= 24; ++i) out.U32(config.settings[i]);
  // From 25 to 30 the file stores each pair of settings swapped, so an index is a place in the
  // array and not a position in the file. Version 0 writes 32 settings, version 1 writes 35 and
  // later ones 37.
  for (u32 index : {26u, 25u, 28u, 27u, 30u, 29u, 31u}) out.U32(config.settings[index]);
  if (config.version >= 1)
    for (u32 index : {32u, 33u, 34u}) out.U32(config.settings[index]);
  if (config.version >= 2)
    for (u32 index : {35u, 36u}) out.U32(config.settings[index]);
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, config.bigEndian);
}

std::vector<u8> WriteSdpFile(const SdpFileDesc& sdp) {
  OrderedBytes out;
  out.big = sdp.bigEndian;
  out.ModifierHeader(sdp.flags, kSdpEngineType, sdp.id, kSdpModifierHeaderVersion);
  out.U32(sdp.bankKey);
  // Version 0 has no mode byte, and the anchor follows the bank key directly.
  if (sdp.version != 0) out.Raw(&sdp.anchorMode, 1);
  out.U32(sdp.anchor);
  out.F32(sdp.nearDistance);
  out.F32(sdp.farDistance);
  return WithDataFileHeader(ResourceTag("SDP"), sdp.version, out.data, sdp.bigEndian);
}

bool IsSoundConfigSource(const std::string& source) {
  // Looks at the first statement's word only; a missing or unreadable version is reported later by
  // CompileSoundConfigSource.
  const std::string first = SourceFirstStatement(source);
  return first == "soundcategories" || first == "propagationconfig";
}

bool CompileSoundConfigSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                              std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  u32 version = 0;
  if (!in.Next(w) || w.size() != 2 || (w[0] != "soundcategories" && w[0] != "propagationconfig") ||
      !SourceParseU32(w[1], &version))
    return in.Fail("the first statement is soundcategories or propagationconfig, with a version");
  const bool categories = w[0] == "soundcategories";
  CategoryFileDesc categoryFile;
  categoryFile.version = version;
  PropagationConfigDesc config;
  config.version = version;
  while (in.Next(w)) {
    // Either the id and maximum count alone or all six numbers; a count in between is malformed.
    if (categories && (w[0] == "category" || w[0] == "member") && (w.size() == 3 || w.size() == 7)) {
      CategoryDesc c;
      // Defaults for the numbers a short statement leaves out: "category 5 2" gives id 5, maximum
      // 2, flags 0 and rules 0, 1, 0.
      u32 numbers[6] = {0, 1, 0, 0, 1, 0};
      for (size_t i = 1; i < w.size(); ++i)
        if (!SourceParseU32(w[i], &numbers[i - 1])) return in.Fail("not a number: " + w[i]);
      c.id = numbers[0];
      c.maxCount = numbers[1];
      c.flags = numbers[2];
      for (u32 r = 0; r < 3; ++r) c.rules[r] = numbers[3 + r];
      if (w[0] == "category") {
        categoryFile.categories.push_back(c);
      } else {
        if (categoryFile.categories.empty()) return in.Fail("a member before any category");
        // A member belongs to the latest category above it, so a source can describe two levels,
        // though the file description allows more.
        categoryFile.categories.back().members.push_back(c);
      }
    } else if (!categories && w[0] == "setting" && w.size() == 3) {
      u32 index = 0;
      // The bound protects the array write below; 36 is also the highest setting the writer
      // stores. Settings 32 to 34 reach the file from version 1 on, 35 and 36 from version 2.
      if (!SourceParseU32(w[1], &index) || index >= 37) return in.Fail("a setting's index is 0 to 36");
      // The point decides the type: "1.0" is stored as the float's bits, 0x3F800000, and "1" as
      // the integer 1. A float setting therefore needs its point even for a whole number.
      if (w[2].find('.') != std::string::npos) {
        f32 value = 0.0f;
        if (!SourceParseF32(w[2], &value)) return in.Fail("not a number: " + w[2]);
        std::memcpy(&config.settings[index], &value, 4);
      } else if (!SourceParseU32(w[2], &config.settings[index])) {
        return in.Fail("not a number: " + w[2]);
      }
    } else {
      return in.Fail("unknown or malformed statement: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, categories ? ".sct" : ".spc");
  packed.key = key;
  packed.data = categories ? WriteCategoryFile(categoryFile) : WritePropagationConfigFile(config);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
