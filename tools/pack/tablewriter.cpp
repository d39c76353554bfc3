/*
 * Turns object-table descriptions into packed files. CompileTableSource collects the statements
 * into an object list or into shapes of links, and encodes them only once the whole text has
 * parsed, so a rejected description adds nothing to the output. Shape files go through
 * TblShapeTableWriter, whose record layout depends on the version; object lists are a
 * little-endian header with an empty payload, followed by a reference table.
 */
#include "tools/pack/tablewriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

std::vector<u8> TblShapeTableWriter::Write(bool bigEndian) const {
  OrderedBytes out{bigEndian, {}};
  const u32 a = m_Version;
  // A stored count replaces the count word alone; the loop below still writes the real shapes.
  // With 2 shapes and a stored count of 5, the word says 5 and two records follow.
  const u32 count = m_StoredCount != ~0u ? m_StoredCount : static_cast<u32>(m_Shapes.size());
  // The mark and the version go ahead of the count word, not in place of it.
  if (m_HeaderVersion != a) {
    out.U16(0xC0DE);
    out.U16(a);
  }
  out.U16(count);
  out.U16(0x1);  // the resolved bit, which the reader clears
  for (const auto& shape : m_Shapes) {
    out.Zeros(64);
    // These version tests fix the record sizes, so a reader must use the same limits. A link takes
    // 12 bytes at version 0, 42 at version 5, 38 at version 7 and 76 at version 9.
    if (a >= 1 && a <= 5) out.Zeros(2);
    out.U32(static_cast<u32>(shape.size()));
    for (const TblLinkSource& link : shape) {
      out.U32(link.bone);
      if (a <= 5) out.Zeros(4);
      if (a == 7) out.U16(link.linkWord);
      else if (a >= 8) out.U32(link.linkWord);
      out.U32(static_cast<u32>(link.object));
      if (a >= 4 && a <= 6) out.Zeros(2);
      if (a >= 9) {
        for (const auto& row : link.offset.m)
          for (f32 f : row) out.F32(f);
      } else if (a >= 5) {
        for (f32 q : link.rotation) out.F32(q);
        out.F32(link.position.x);
        out.F32(link.position.y);
        out.F32(link.position.z);
      }
    }
  }
  return WithDataFileHeader(ResourceTag("TBS_"), m_HeaderVersion, out.data, bigEndian);
}

std::vector<u8> WriteTblObjectList(const std::vector<std::pair<u32, u16>>& objects) {
  std::vector<u8> file = WithDataFileHeader(ResourceTag("TBO_"), 1, {}, false);
  std::vector<std::array<u32, 3>> entries;
  for (const auto& [key, id] : objects) entries.push_back({key, DataFileHeader::kNewRefState, id});
  AppendReferenceTable(file, entries);
  return file;
}

bool IsTableSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "tableobjects" || first == "tableshapes";
}

bool CompileTableSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1) return in.Fail("the first statement is tableobjects or tableshapes");
  const bool objects = w[0] == "tableobjects";
  std::vector<std::pair<u32, u16>> list;
  std::vector<std::vector<TblLinkSource>> shapes;
  u32 version = 9;
  bool big = false;
  while (in.Next(w)) {
    u32 a = 0, b = 0;
    f32 f[3] = {0.0f, 0.0f, 0.0f};
    bool floats = true;
    // Only words 3 to 5 are numbers of a link. "link 1 2" has none, so floats stays true and the
    // position stays zero.
    for (size_t i = 3; i < w.size() && i < 6; ++i) floats = floats && SourceParseF32(w[i], &f[i - 3]);
    if (objects && w[0] == "object" && w.size() == 3 && SourceParseU32(w[1], &a) && SourceParseU32(w[2], &b) &&
        b <= 0xFFFF) {
      list.push_back({a, static_cast<u16>(b)});
    } else if (!objects && w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version)) {
    } else if (!objects && w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (!objects && w[0] == "shape" && w.size() == 1) {
      shapes.emplace_back();
    } else if (!objects && w[0] == "link" && (w.size() == 3 || w.size() == 6) && floats && !shapes.empty() &&
               SourceParseU32(w[1], &a) && SourceParseU32(w[2], &b)) {
      TblLinkSource link;
      link.bone = a;
      link.object = static_cast<s32>(b);
      link.position = {f[0], f[1], f[2]};
      // The displacement is stored twice, as position for versions 5 to 8 and as the matrix's
      // translation row from 9 on, because the version may still change on a later line.
      link.offset.SetRow(3, link.position, 1.0f);
      shapes.back().push_back(link);
    } else {
      return in.Fail("unknown or malformed statement for an object table: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, (objects ? ".tbo" : ".tbs"));
  packed.key = key;
  if (objects) {
    packed.data = WriteTblObjectList(list);
  } else {
    TblShapeTableWriter writer(version);
    for (auto& shape : shapes) writer.AddShape(std::move(shape));
    packed.data = writer.Write(big);
  }
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
