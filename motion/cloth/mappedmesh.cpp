/*
 * Ties each render vertex to a cloth triangle through one owned allocation, carved into a run of
 * triangle ids followed by four or eight byte tables. Laying out comes first: it sizes the block
 * from the stored vertex count and sets the pointers that reading then fills through, while
 * copying moves the block's bytes in one go. A mesh built from a descriptor gets its output
 * buffers at once, and one read from chunks needs SetOutputs for them. The block and the name are
 * freed here, the output buffers are not.
 */
#include "motion/cloth/mappedmesh.h"

#include <cstring>

#include "motion/cloth/clothrecords.h"
#include "motion/cloth/clothsettings.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// Parameter and data chunk of each table, in block order.
constexpr u16 kTableKeys[ClothMappedMesh::kTables][2] = {
    {0x1118, 0x1125}, {0x1119, 0x1126}, {0x111B, 0x1127}, {0x111C, 0x1128},
    {0x1133, 0x1134}, {0x1135, 0x1136}, {0x1137, 0x1138}, {0x1139, 0x113A},
};

}  // namespace

ClothMappedMesh::ClothMappedMesh(const ClothMappedMeshDescriptor& descriptor)
    : m_MappedVertices(static_cast<f32*>(descriptor.outputs[0])),
      m_MappedNormals(static_cast<f32*>(descriptor.outputs[1])),
      m_MappedTangents(static_cast<f32*>(descriptor.outputs[2])),
      m_MappedBinormals(static_cast<f32*>(descriptor.outputs[3])),
      m_VertexCountAndFlags(descriptor.countWord),
      m_VertexStride(descriptor.strides[0]),
      m_NormalStride(descriptor.strides[1]),
      m_TangentStride(descriptor.strides[2]),
      m_BinormalStride(descriptor.strides[3]) {
  // The count word must be set by now, because LayoutTables takes the vertex count from it and not
  // from an argument.
  m_Complete = LayoutTables(HasTangentFrame());
}

ClothMappedMesh::~ClothMappedMesh() {
  LibraryFree(m_TableBlock);
  LibraryFree(m_Name);
}

bool ClothMappedMesh::LayoutTables(bool t) {
  const u64 n = VertexCount();
  // Sizes in 16-byte units, rounded up: c fits two bytes per vertex (an id or a value pair), d
  // fits one. For 20 vertices c is 3 and d is 2, so the block takes 3 + 2 * 5 = 13 units, or 23
  // with t.
  const u64 c = (2 * n + 15) / 16, d = (n + 15) / 16;
  const u64 units = c + (t ? 4 : 2) * (c + d);
  bool laidOut = true;
  if (units != m_TableBlockUnits) {
    void* block = nullptr;
    // The upper limit keeps 16 * units within the 32-bit byte count.
    if (units > 0 && units <= 0xFFFFFFFFull / 16) {
      const u32 bytes = static_cast<u32>(16 * units);
      block = m_TableBlock ? LibraryRealloc(m_TableBlock, bytes, kBlockAlignment) : LibraryAlloc(bytes, kBlockAlignment);
    }
    // Reached when nothing is wanted or the request failed. The old block is released either way,
    // but only the zero-size case counts as success.
    if (!block) {
      LibraryFree(m_TableBlock);
      laidOut = units == 0;
    }
    m_TableBlock = static_cast<u8*>(block);
    m_TableBlockUnits = block ? static_cast<u32>(units) : 0;
  }
  // A block of unchanged size is kept, so old contents have to be cleared here too.
  if (m_TableBlock) std::memset(m_TableBlock, 0, 16u * m_TableBlockUnits);
  if (!m_TableBlock) {
    m_TriangleIds = nullptr;
    m_TriangleIdCount = 0;
    // Only the storage is dropped; scale, offset and magic carry over.
    for (u32 i = 0; i < kTables; ++i) Table(i) = {nullptr, 0, Table(i).scale, Table(i).offset, Table(i).magic};
    return laidOut;
  }
  u8* at = m_TableBlock;
  m_TriangleIds = reinterpret_cast<u16*>(at);
  m_TriangleIdCount = static_cast<u32>(n);
  at += 16 * c;
  const u32 tables = t ? kTables : 4;
  for (u32 i = 0; i < tables; ++i) {
    // Pairs of values, then one value per vertex.
    const u64 run = i % 2 == 0 ? c : d;
    Table(i).bytes = at;
    Table(i).units = static_cast<u32>(run);
    at += 16 * run;
  }
  // Tables outside the block point nowhere.
  for (u32 i = tables; i < kTables; ++i) Table(i) = {nullptr, 0, Table(i).scale, Table(i).offset, Table(i).magic};
  return true;
}

void ClothMappedMesh::Read(ChunkReader& reader) {
  bool t = false;
  u32 blockUnits = 0;
  if (reader.FindChunk(0x1116, 8, kClothScanLimit, true)) {
    const u32 n = reader.ReadU32() & ~kTangentFrame;
    blockUnits = reader.ReadU32();
    if (reader.PayloadLeft() > 0) t = reader.ReadU8() != 0;
    // Every render vertex takes at least one byte of the chunks that follow.
    if (n > ClothStreamLeft(reader)) {
      reader.failed = 1;
      t = false;
    } else {
      m_VertexCountAndFlags = (t ? kTangentFrame : 0) | n;
      if (!LayoutTables(t)) {
        reader.failed = 1;
        // With t cleared, the table loop below looks for the first four tables only.
        t = false;
      }
    }
  } else if (!LayoutTables(false)) {
    reader.failed = 1;
  }
  if (reader.FindChunk(0x1117, 0, kClothScanLimit, false) && reader.CountFits(blockUnits, 16)) {
    // The stream's unit count can differ from the laid-out size, and the smaller one keeps the
    // read inside the block.
    const u32 units = blockUnits < m_TableBlockUnits ? blockUnits : m_TableBlockUnits;
    if (units > 0) reader.ReadBytes(m_TableBlock, 16u * units);
  }
  // The ids sit at the front of the block, so this chunk replaces those that came with 0x1117.
  if (reader.FindChunk(0x1129, 0, kClothScanLimit, false) && reader.CountFits(m_TriangleIdCount, 2) &&
      m_TriangleIdCount > 0)
    reader.ReadBytes(m_TriangleIds, 2u * m_TriangleIdCount);
  const u32 tables = t ? kTables : 4;
  for (u32 i = 0; i < tables; ++i) {
    QuantizedTable& table = Table(i);
    if (reader.FindChunk(kTableKeys[i][0], 12, kClothScanLimit, true)) table.ReadParameters(reader);
    if (reader.FindChunk(kTableKeys[i][1], 0, kClothScanLimit, false)) table.ReadUnits(reader);
  }
  if (reader.FindStringChunk(0x1122, 1, false) && !SetName(reinterpret_cast<const char*>(reader.cursor)))
    reader.failed = 1;
}

bool ClothMappedMesh::CopyTo(ClothMappedMesh& other) const {
  const u32 units = m_TableBlockUnits < other.m_TableBlockUnits ? m_TableBlockUnits : other.m_TableBlockUnits;
  if (units > 0) std::memcpy(other.m_TableBlock, m_TableBlock, 16u * units);
  // Pointers and unit counts stay as they are, since other's tables must keep pointing into its
  // own block.
  for (u32 i = 0; i < kTables; ++i) {
    other.Table(i).scale = Table(i).scale;
    other.Table(i).offset = Table(i).offset;
    other.Table(i).magic = Table(i).magic;
  }
  return other.SetName(m_Name);
}

bool ClothMappedMesh::SetName(const char* text) {
  // The old name goes before text is read, so text must not point into it.
  LibraryFree(m_Name);
  m_Name = nullptr;
  if (!text) return true;
  const u32 length = static_cast<u32>(std::strlen(text));
  m_Name = static_cast<char*>(LibraryAlloc(length + 1, 16));
  if (!m_Name) return false;
  std::memcpy(m_Name, text, length + 1);
  return true;
}

}  // namespace Motion

namespace Motion {

bool ClothMappedMesh::SetOutputs(f32* vertices, f32* normals, f32* tangents, f32* binormals, u32 countWord,
                                 u16 vertexStride, u16 normalStride, u16 tangentStride, u16 binormalStride) {
  // Twelve bytes are the three f32 values stored per vertex; with a smaller stride neighbouring
  // vertices would overwrite each other.
  if (countWord != m_VertexCountAndFlags || !vertices || !normals || vertexStride < 12 || normalStride < 12)
    return false;
  const bool frame = (countWord & kTangentFrame) != 0;
  if (frame && (!tangents || !binormals || tangentStride < 12 || binormalStride < 12)) return false;
  m_MappedVertices = vertices;
  m_MappedNormals = normals;
  m_MappedTangents = frame ? tangents : nullptr;
  m_MappedBinormals = frame ? binormals : nullptr;
  m_VertexStride = vertexStride;
  m_NormalStride = normalStride;
  m_TangentStride = frame ? tangentStride : 0;
  m_BinormalStride = frame ? binormalStride : 0;
  return true;
}

}  // namespace Motion
