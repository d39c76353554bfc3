#include "tools/pack/tablewriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"

namespace pack {

namespace {

struct TableBytes {
  bool big;
  std::vector<u8> data;
  void U16(u32 v) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<u8>(big ? v >> (8 * (1 - i)) : v >> (8 * i)));
  }
  void U32(u32 v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(big ? v >> (8 * (3 - i)) : v >> (8 * i)));
  }
  void F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Zeros(size_t n) { data.insert(data.end(), n, 0); }
};

}  // namespace

std::vector<u8> TblShapeTableWriter::Write(bool bigEndian) const {
  TableBytes out{bigEndian, {}};
  const u32 a = m_Version;
  const u32 count = m_StoredCount != ~0u ? m_StoredCount : static_cast<u32>(m_Shapes.size());
  if (m_HeaderVersion != a) {
    out.U16(0xC0DE);
    out.U16(a);
  }
  out.U16(count);
  out.U16(0x1);  // the resolved bit, which the reader clears
  for (const auto& shape : m_Shapes) {
    out.Zeros(64);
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

}  // namespace pack
