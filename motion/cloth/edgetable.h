// The edge table of a tearable cloth: per-triangle torn flags and per-particle flags that
// the tear passes write, the map from each edge of the triangle topology to the two
// triangles that share it, the changed byte of the last pass and, when the cloth has
// stretching constraints, per-triangle lists of constraints that tear with their
// triangle. Made with its cloth (from counts, or empty and read), copied by Clone.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/edgeset.h"
#include "motion/runtime/arrays.h"

namespace Motion {

class ChunkReader;

// Per triangle a run of constraint indices ended by 0xFFFF; three arrays in one block.
class TriangleConstraintLists : public OwnedObject {
 public:
  static constexpr u16 kEnd = 0xFFFF;

  ~TriangleConstraintLists() override { Free(); }

  // One block for 16 x units + 2 x starts + 2 x entries bytes, the three arrays in that
  // order. False, with no arrays, when it could not be had.
  bool Layout(u32 units, u32 starts, u32 entries);
  void Free();
  // Triangle t's list and the number of its entries before the end mark (never past the
  // entries); an empty list for a triangle the starts do not hold.
  const u16* ListOf(u32 t, u32* length) const;
  u32 ByteSize() const { return 2u * m_EntryCount + 16u * m_Units + 2u * m_StartCount + sizeof(*this); }

  u8* m_UnitBytes = nullptr;
  u32 m_Units = 0;  // 16 bytes each
  u16* m_Starts = nullptr;
  u32 m_StartCount = 0;
  u16* m_Entries = nullptr;
  u32 m_EntryCount = 0;
  void* m_Block = nullptr;
  u32 m_BlockBytes = 0;
};

class ClothEdgeTable : public OwnedObject {
 public:
  // The edge map: key EdgeKey(a, b), value triangle 0 | triangle 1 << 16.
  using EdgeMap = EdgeSet<u32>;

  // For p particles and t triangles, with a constraint byte block for binary groups 0 and
  // 1 of bytes0 and bytes1 (each rounded up to 16); lists: the cloth has stretching
  // constraints. IsComplete() is false when an allocation failed.
  ClothEdgeTable(u32 particles, u32 triangles, u32 bytes0, u32 bytes1, bool lists);
  // Empty, for reading: the edge map has room for 256 entries.
  explicit ClothEdgeTable(bool lists);
  ~ClothEdgeTable() override;
  ClothEdgeTable(const ClothEdgeTable&) = delete;
  ClothEdgeTable& operator=(const ClothEdgeTable&) = delete;

  // Chunks 0x1191 to 0x1199. A missing required chunk, a count its chunk cannot hold, an
  // edge naming a triangle at or past the triangle count, or a failed allocation fails the
  // reader; what that chunk would have set keeps its previous contents. Answers whether
  // the reader is still good.
  bool Read(ChunkReader& reader);
  // The flags, block, changed byte, every edge and the lists into other (made for the
  // same cloth); no more than other holds of each array. False when an allocation failed
  // or an edge names a triangle that other has no flag for (other's map is left empty).
  bool CopyTo(ClothEdgeTable& other) const;
  // Bytes for memory accounting.
  u32 ByteSize() const;
  bool IsComplete() const { return m_Complete; }

  Array<u8, u32> m_TriangleFlags;    // count = capacity = triangles
  Array<u8, u32> m_ConstraintBytes;  // the tear passes of this library do not use it
  Array<u8, u32> m_ParticleFlags;
  EdgeMap m_Edges;
  u8 m_Changed = 0;
  TriangleConstraintLists* m_Lists = nullptr;

 private:
  bool m_Complete = true;
};

}  // namespace Motion
