// Cloth tearing: a binary constraint of groups 0 and 1 stretched to its rest length times
// the tear factor breaks for good (its byte becomes 255), and the break spreads to the
// triangles around it so that the cloth opens along a line. A triangle-list cloth's pass
// finds its triangles' edges through an edge set borrowed from the process-wide pool; a
// grid cloth's pass walks the grid. Both first remove the particles that left the cloth's
// kill box, and leave in the edge table's changed byte whether anything tore.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "motion/cloth/edgeset.h"
#include "motion/runtime/service.h"

namespace Motion {

class ClothConstraintTables;
class ClothEdgeTable;
class ClothObject;
class GridCloth;
class TriangleListCloth;
struct QuantizedTable;
struct Vector4;

// The tear passes' edge set: one byte per edge.
using TearEdgeSet = EdgeSet<u8>;

// Sixteen edge sets, each claimed by one pass at a time, made on first use with room for
// 256 edges and kept (with their room) until the "Cloth" module stops.
class EdgeSetPool final : public Service {
 public:
  static constexpr u32 kSlots = 16;
  static constexpr u32 kFirstRoom = 256;

  ~EdgeSetPool() override { Clear(); }

  // Claims the first free slot (compare-and-exchange of its flag), yielding the processor
  // while all sixteen are held; its set, made on first use. Null, the slot given back,
  // when the set could not be made.
  TearEdgeSet* Acquire();
  // Gives the slot of a set that Acquire answered back (a plain store).
  void Release(TearEdgeSet* set);
  // Frees every set, from the last slot to the first.
  void Clear();

  struct Slot {
    std::atomic<u32> claimed{0};
    TearEdgeSet* set = nullptr;
  };
  Slot m_Slots[kSlots];
};

class ClothTearing {
 public:
  virtual void Run() = 0;
  virtual ~ClothTearing() = default;
  // With stretching constraints (feature byte 6) and the edge table's per-triangle lists:
  // every entry listed for a torn triangle gets the stretching byte 255.
  virtual void TearTriangleConstraints(ClothObject& cloth);

 protected:
  explicit ClothTearing(ClothObject& cloth);
  // Whether pair (a, b) of rest length rest tears: rest x the tear factor at most their
  // distance; the factor is the mean of the two particles' per-particle values with
  // feature byte 33 (and the table), the uniform one otherwise.
  bool Stretched(u32 a, u32 b, f32 rest) const;

  ClothObject& m_Cloth;
  const Vector4* m_Positions;
  ClothEdgeTable* m_EdgeTable;
  const QuantizedTable* m_TearFactors = nullptr;
  f32 m_TearFactor;
};

// The pass of a triangle-list cloth: the criterion over groups 0 and 1, the kill pass,
// the spread through the edge set and the edge table's map, and the constraints of the
// torn triangles. Borrows a touched byte per particle from the scratch pool and an edge
// set from the pool; without either (or the edge table) it does nothing.
class TriangleListClothTearing final : public ClothTearing {
 public:
  explicit TriangleListClothTearing(TriangleListCloth& cloth);
  ~TriangleListClothTearing() override;
  void Run() override;
  // Every edge of the set whose value is not 1 flags both triangles the edge map names.
  void FlagEdgeTriangles();
  // Every group 1 constraint with a touched end whose edge the map knows tears when one
  // of the edge's two triangles is torn.
  void TearEdgeConstraints();

 private:
  // The criterion over one group; whether anything tore.
  bool TearGroup(u32 group);
  void KillPass();
  u8* Flags() const;
  u32 FlagCount() const;

  ClothConstraintTables& m_Tables;
  const u16* m_Triangles;
  u32 m_TriangleCount;
  u8* m_Touched = nullptr;
  u32 m_TouchedSize;
  TearEdgeSet* m_Set = nullptr;
};

// The pass of a grid cloth: each particle's horizontal, vertical, diagonal and
// anti-diagonal pairs inside the grid tested and torn (their state bytes in the kernels'
// layout of ceil(W / 8) blocks a row), the triangles beside a torn pair flagged (cell
// (x, y) owns triangles 2x + (2W - 2) y and the next), then the spread over the cells.
class GridClothTearing final : public ClothTearing {
 public:
  explicit GridClothTearing(GridCloth& cloth);
  void Run() override;

 private:
  bool TearPairs(const u8* mask);
  void Spread();
  u8& Byte(u32 table, u32 x, u32 y, u32 second) const;
  void FlagTriangle(u32 x, u32 y, u32 second) const;
  bool Flag(u32 x, u32 y, u32 second) const;

  u32 m_W, m_H, m_Blocks;
  ClothConstraintTables& m_Tables;
  u8* m_Flags = nullptr;
  u32 m_FlagCount = 0;
  bool m_Ready = false;
};

}  // namespace Motion
