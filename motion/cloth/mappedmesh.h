// A cloth's mapped render mesh: for each render vertex a particle triangle, where on it
// and how far off its surface, with the same encoding for the normal and, with the
// tangent-frame flag, for a tangent and a binormal; one byte per value in eight quantized
// tables. The triangle ids and the tables share one table block laid out from the vertex
// count and the flag. The output buffers and strides belong to the cloth's user.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/constrainttables.h"
#include "motion/runtime/allocator.h"

namespace Motion {

class ChunkReader;

// The first seven words of a mapped render mesh, as the host describes it: the four
// output arrays, the count word (bit 31: tangent frames) and the four strides.
struct ClothMappedMeshDescriptor {
  void* outputs[4];
  u32 countWord;
  u16 strides[4];
};

// The pair layout of a mapped mesh's two-value tables: vertices in groups of four, the
// four first values of a group, then its four second values.
inline u32 PairTableFirstIndex(u32 k) { return 8u * (k / 4) + (k % 4); }
inline u32 PairTableSecondIndex(u32 k) { return 8u * (k / 4) + 4u + (k % 4); }

class ClothMappedMesh : public LibraryObject {
 public:
  static constexpr u32 kTangentFrame = 0x80000000u;
  static constexpr u32 kTables = 8;
  static constexpr u32 kBlockAlignment = 128;

  // Empty, for reading: no outputs, no block, no name.
  ClothMappedMesh() = default;
  // The descriptor's outputs, count word and strides, the block laid out for them.
  // IsComplete() is false when the block could not be had.
  explicit ClothMappedMesh(const ClothMappedMeshDescriptor& descriptor);
  ~ClothMappedMesh();
  ClothMappedMesh(const ClothMappedMesh&) = delete;
  ClothMappedMesh& operator=(const ClothMappedMesh&) = delete;

  u32 VertexCount() const { return m_VertexCountAndFlags & ~kTangentFrame; }
  bool HasTangentFrame() const { return (m_VertexCountAndFlags & kTangentFrame) != 0; }
  // The outputs, count word and strides this mesh was made from: a clone's mesh is made
  // from them.
  ClothMappedMeshDescriptor Descriptor() const {
    return {{m_MappedVertices, m_MappedNormals, m_MappedTangents, m_MappedBinormals},
            m_VertexCountAndFlags,
            {m_VertexStride, m_NormalStride, m_TangentStride, m_BinormalStride}};
  }

  // Sizes the block for the vertex count n and the flag t: with c = ceil(2n / 16) and
  // d = ceil(n / 16), c + 2 (c + d) units, or c + 4 (c + d) with t, 128-byte aligned and
  // zeroed; then points the triangle ids and the tables at their runs. Without t the four
  // tangent and binormal tables are emptied. False, with no block, when it could not be
  // had.
  bool LayoutTables(bool t);
  // Chunks 0x1116 (count, block units, optional flag), 0x1117 (the whole block,
  // optional), 0x1129 (triangle ids, optional), per table its parameter chunk (required)
  // and data chunk (optional), and 0x1122 (the name, optional, next chunk only).
  void Read(ChunkReader& reader);
  // The block's units (no more than other holds), the eight tables' parameters and the
  // name into other, laid out for the same count and flag. False when the name could not
  // be copied.
  bool CopyTo(ClothMappedMesh& other) const;
  // The output buffers of the update, set by the cloth's owner (a mesh read from data has
  // none, and the update skips a mesh without them): positions, normals, tangents and
  // binormals with their byte strides. countWord must be this mesh's count word (the
  // tables were laid out for it); strides below 12 bytes, a missing position or normal
  // buffer, or, with the tangent-frame flag, a missing tangent or binormal buffer are
  // refused. False (nothing changed) when refused.
  bool SetOutputs(f32* vertices, f32* normals, f32* tangents, f32* binormals, u32 countWord, u16 vertexStride,
                  u16 normalStride, u16 tangentStride, u16 binormalStride);
  // Whether the update has buffers to write: positions and normals, and with the
  // tangent-frame flag tangents and binormals.
  bool HasOutputs() const {
    return m_MappedVertices && m_MappedNormals && (!HasTangentFrame() || (m_MappedTangents && m_MappedBinormals));
  }
  // Frees the name and keeps an owned copy of text (none for null). False when the copy
  // could not be had (the name is then none).
  bool SetName(const char* text);
  bool IsComplete() const { return m_Complete; }

  // The tables in block order.
  QuantizedTable& Table(u32 i) { return (&m_BarycentricCoordinates)[i]; }
  const QuantizedTable& Table(u32 i) const { return (&m_BarycentricCoordinates)[i]; }

  f32* m_MappedVertices = nullptr;
  f32* m_MappedNormals = nullptr;
  f32* m_MappedTangents = nullptr;
  f32* m_MappedBinormals = nullptr;
  u32 m_VertexCountAndFlags = 0;
  u16 m_VertexStride = 0;
  u16 m_NormalStride = 0;
  u16 m_TangentStride = 0;
  u16 m_BinormalStride = 0;
  u8* m_TableBlock = nullptr;
  u32 m_TableBlockUnits = 0;
  u16* m_TriangleIds = nullptr;
  u32 m_TriangleIdCount = 0;
  QuantizedTable m_BarycentricCoordinates = {};
  QuantizedTable m_VertexDistance = {};
  QuantizedTable m_NormalBarycentricCoordinates = {};
  QuantizedTable m_NormalDistance = {};
  QuantizedTable m_TangentBarycentricCoordinates = {};
  QuantizedTable m_TangentDistance = {};
  QuantizedTable m_BinormalBarycentricCoordinates = {};
  QuantizedTable m_BinormalDistance = {};
  char* m_Name = nullptr;

 private:
  bool m_Complete = true;
};

}  // namespace Motion
