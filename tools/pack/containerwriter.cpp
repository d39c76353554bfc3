/*
 * Turns text descriptions of sound containers, sound variables and cluster data into binary files
 * tagged SND_. CompileContainerSource picks the kind from the first statement, gathers the
 * remaining ones into a description and passes it to the matching Write function, whose bytes
 * become a PackFile. The Write functions put the fields in the description's byte order, add the
 * data file header and, for containers and clusters, append the references. On an error nothing is
 * added to the output list.
 */
#include "tools/pack/containerwriter.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

// Length of the name field after each variable and each value, which is written as zeros.
constexpr u32 kVariableNameBytes = 64;

}  // namespace

// The version decides which fields exist, and the play mode which block follows. Version 2 with
// play mode 1 and three children gives 4 + 4 + 2 + 4 + 6 = 20 bytes of payload, without the repeat
// rule that version 3 adds.
std::vector<u8> WriteContainerList(const ContainerListDesc& list) {
  OrderedBytes out;
  out.big = list.bigEndian;
  out.U32(list.version);
  out.U32(list.childCount);
  if (list.version >= 1) out.U16(list.flags);
  if (list.version >= 2) {
    out.U32(list.playMode);
    if (list.playMode == 1) {
      // Writes exactly one weight a child: missing ones become 0 and surplus ones are ignored.
      for (u32 i = 0; i < list.childCount; ++i) out.U16(i < list.weights.size() ? list.weights[i] : 0);
      if (list.version >= 3) out.Raw(&list.repeatRule, 1);
    } else if (list.playMode == 2) {
      out.U16(list.variableId);
      if (list.version >= 6) out.U32(list.follow);
      for (u32 i = 0; i < list.childCount; ++i) {
        // A child without a switch value gets 255.
        const u8 value = i < list.switchValues.size() ? list.switchValues[i] : 255;
        out.Raw(&value, 1);
      }
    }
  }
  std::vector<u8> file = WithDataFileHeader(ResourceTag("SND_"), 0, out.data, list.bigEndian);
  // References are appended after the header has been built around the payload, and an empty list
  // adds no table.
  if (!list.references.empty()) AppendReferenceTable(file, list.references);
  return file;
}

std::vector<u8> WriteSoundVariablesFile(const SoundVariablesFileDesc& file) {
  OrderedBytes out;
  out.big = file.bigEndian;
  out.U32(file.version);
  out.U16(static_cast<u32>(file.variables.size()));
  for (const SoundVariableDesc& v : file.variables) {
    out.U32(v.version);
    out.U16(v.id);
    out.U32(v.scope);
    // The count is a single byte, so a variable can have at most 255 values; the parser enforces
    // this.
    const u8 count = static_cast<u8>(v.values.size());
    out.Raw(&count, 1);
    // Together with the fields before it this makes 79 bytes a variable, and each value adds 65:
    // two values give 209, or 213 in version 2.
    out.Zeros(kVariableNameBytes + 4);
    for (u8 value : v.values) {
      out.Raw(&value, 1);
      out.Zeros(kVariableNameBytes);
    }
    if (v.version == 2) out.U32(0);
  }
  out.Zeros(4);
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, file.bigEndian);
}

// Rows and entries are each preceded by their count. One row with two entries takes 20 + 8 + 16 =
// 44 bytes of payload.
std::vector<u8> WriteClusterData(const ClusterDataDesc& cluster) {
  OrderedBytes out;
  out.big = cluster.bigEndian;
  out.U32(cluster.version);
  out.U32(cluster.variableId);
  out.U32(cluster.maximum);
  out.F32(cluster.movementThreshold);
  out.U32(static_cast<u32>(cluster.rows.size()));
  for (const ClusterRowDesc& row : cluster.rows) {
    out.U32(row.word);
    out.U32(static_cast<u32>(row.entries.size()));
    for (const ClusterEntryDesc& entry : row.entries) {
      out.U32(entry.rise);
      out.U32(entry.fall);
    }
  }
  std::vector<u8> file = WithDataFileHeader(ResourceTag("SND_"), 0, out.data, cluster.bigEndian);
  if (!cluster.references.empty()) AppendReferenceTable(file, cluster.references);
  return file;
}

bool IsContainerSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "containerlist" || first == "soundvariables" || first == "clusterdata";
}

namespace {

// On entry w holds the clusterdata statement already read by the caller; it is then reused for
// each later statement.
bool CompileClusterSource(SourceStatements& in, std::vector<std::string>& w, const std::string& name, u32 key,
                          std::vector<PackFile>& out) {
  ClusterDataDesc cluster;
  if (w.size() != 5 || !SourceParseU32(w[1], &cluster.version) || !SourceParseU32(w[2], &cluster.variableId) ||
      !SourceParseU32(w[3], &cluster.maximum) || !SourceParseF32(w[4], &cluster.movementThreshold))
    return in.Fail("clusterdata takes a version, a variable, a maximum and a movement threshold");
  while (in.Next(w)) {
    std::vector<u32> v;
    // Arguments are parsed before the keyword is checked, so a bad number is reported first.
    for (size_t i = 1; i < w.size(); ++i) {
      u32 value = 0;
      if (!SourceParseU32(w[i], &value)) return in.Fail("not a number in: " + w[0]);
      v.push_back(value);
    }
    if (w[0] == "row" && v.size() == 1) {
      cluster.rows.push_back({v[0], {}});
    } else if (w[0] == "entry" && v.size() == 4 && !cluster.rows.empty()) {
      // An entry needs a row before it. Its four numbers are split: "entry 10 20 7 9" puts 10 and
      // 20 in the latest row and 7, 0, 9 in the references, so references follow the order of
      // entries across all rows.
      cluster.rows.back().entries.push_back({v[0], v[1]});
      cluster.references.push_back({v[2], 0, v[3]});
    } else {
      return in.Fail("unknown or malformed statement: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".scd");
  packed.key = key;
  packed.data = WriteClusterData(cluster);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

bool CompileContainerSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                            std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.empty()) return in.Fail("the first statement is containerlist, soundvariables or clusterdata");
  if (w[0] == "clusterdata") return CompileClusterSource(in, w, name, key, out);
  const bool list = w[0] == "containerlist";
  ContainerListDesc listDesc;
  SoundVariablesFileDesc variables;
  if (list ? w.size() != 3 || !SourceParseU32(w[1], &listDesc.version) || !SourceParseU32(w[2], &listDesc.playMode)
           : w.size() != 2 || !SourceParseU32(w[1], &variables.version))
    return in.Fail("containerlist takes a version and a play mode, soundvariables a version");
  // Parses the current statement's words from the given index on, and stops at the first that is
  // not a number.
  auto numbers = [&](size_t from, std::vector<u32>& values) {
    for (size_t i = from; i < w.size(); ++i) {
      u32 v = 0;
      if (!SourceParseU32(w[i], &v)) return false;
      values.push_back(v);
    }
    return true;
  };
  while (in.Next(w)) {
    std::vector<u32> v;
    if (!numbers(1, v)) return in.Fail("not a number in: " + w[0]);
    if (list && w[0] == "flags" && v.size() == 1) {
      listDesc.flags = static_cast<u16>(v[0]);
    } else if (list && w[0] == "weights") {
      // Repeated weights statements add to the list instead of replacing it.
      for (u32 weight : v) listDesc.weights.push_back(static_cast<u16>(weight));
    } else if (list && w[0] == "repeat" && v.size() == 1) {
      listDesc.repeatRule = static_cast<u8>(v[0]);
    } else if (list && w[0] == "switch" && v.size() >= 2) {
      // A second switch statement replaces the variable and the follow word but appends its
      // values.
      listDesc.variableId = static_cast<u16>(v[0]);
      listDesc.follow = v[1];
      for (size_t i = 2; i < v.size(); ++i) listDesc.switchValues.push_back(static_cast<u8>(v[i]));
    } else if (list && w[0] == "child" && v.size() == 2) {
      listDesc.references.push_back({v[0], 0, v[1]});
    } else if (!list && w[0] == "variable" && v.size() >= 2 && v.size() <= 257) {
      // The limit of 257 numbers is the id, the scope and 255 values, the most that the file's
      // count byte can hold.
      SoundVariableDesc variable;
      variable.id = static_cast<u16>(v[0]);
      variable.scope = v[1];
      for (size_t i = 2; i < v.size(); ++i) variable.values.push_back(static_cast<u8>(v[i]));
      variables.variables.push_back(std::move(variable));
    } else {
      return in.Fail("unknown or malformed statement: " + w[0]);
    }
  }
  // The child count comes from the child statements once all are read, so weights and switch
  // values may stand before or after them.
  listDesc.childCount = static_cast<u32>(listDesc.references.size());
  PackFile packed;
  packed.name = ReplaceExtension(name, list ? ".scl" : ".svf");
  packed.key = key;
  packed.data = list ? WriteContainerList(listDesc) : WriteSoundVariablesFile(variables);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
