// The triangle-list cloth: particles joined by an explicit list of triangles (three u16
// particle indices each) with explicit particle pairs for its binary constraint groups,
// and index trees over a stored item order as its particle and triangle hierarchies. Read
// from the physics chunk stream by the cloth factory, or made from counts by Clone.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/runtime/arrays.h"
#include "motion/cloth/clothobjectcollidable.h"

namespace Motion {

class TriangleListCloth final : public ClothObject {
 public:
  // Empty, for reading.
  TriangleListCloth();
  // particles particles, triangles triangles (contents left to the caller) and p0, p1, p2
  // pairs in the binary groups; the hierarchies, the edge table, the surface-sample set
  // (for surfaceSamples samples) and the records the descriptor asks for. IsComplete() is
  // false when an allocation failed.
  TriangleListCloth(u32 particles, u32 triangles, u32 p0, u32 p1, u32 p2, const ClothFeatureFlags& descriptor,
                    const ClothMappedMeshDescriptor* mappedMeshes, u32 surfaceSamples);
  ~TriangleListCloth() override;

  u32 GetTriangleCount() const override { return m_Triangles.count; }
  // Bits 16 and up of t are ignored.
  void GetTriangle(u32 t, u32* a, u32* b, u32* c) const override;
  ClothConstraintTables* GetConstraintGroups() override { return &m_Tables; }
  const ClothConstraintTables* GetConstraintGroups() const override { return &m_Tables; }
  void RefreshTriangleHierarchy() override;
  // The base, the tables with their pair lists, the triangles (0x1112, 0x1113) and the
  // hierarchies that 0x1120 and 0x1121 ask for, each with its item order. A triangle
  // naming a particle at or past the count, a hierarchy over more items than it can hold,
  // a binary table shorter than its group's pairs (PairUnitsFault, refused with its
  // reason) or an edge table whose triangle flags are not one per triangle fail the
  // reader; then
  // the records' triangle indices are checked against the triangles.
  bool Read(ChunkReader& reader) override;
  // Made from this cloth's counts, flags and mapped-mesh descriptors (the copy writes to
  // the same outputs), then copied into. Null, too, when a binary table is shorter than
  // its group's pairs (PairUnitsFault).
  ClothObject* Clone() const override;
  u32 GetSerializedSize() const override;

  const ClothCollidable* Collidable() const override { return &m_Collidable; }

  ClothConstraintTables m_Tables;
  TriangleArray m_Triangles;

 private:
  ClothObjectCollidable m_Collidable{*this};
};

}  // namespace Motion
