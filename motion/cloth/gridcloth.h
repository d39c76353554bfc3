// The grid cloth: W columns by H rows of particles (particle x + W y), optionally closed
// into a tube or a torus by wrapping in x, in y or both. Its binary constraints follow
// from the grid, so its constraint tables keep only their rest lengths and distances; a
// particle grid pyramid and a triangle grid pyramid are its hierarchies. Read from the
// physics chunk stream by the cloth factory, or made from a descriptor by Clone.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/clothobject.h"
#include "motion/cloth/clothobjectcollidable.h"
#include "motion/cloth/constrainttables.h"

namespace Motion {

class GridCloth final : public ClothObject {
 public:
  static constexpr u32 kWrapX = 1u << 16;
  static constexpr u32 kWrapY = 1u << 17;

  // Empty, for reading.
  GridCloth();
  // W x H particles (W and H below 256), wrapping where asked (bit 0 of each); the
  // constraint tables, the hierarchies, the edge table, the surface-sample set (for
  // surfaceSamples samples) and the records the descriptor asks for. IsComplete() is
  // false when an allocation failed.
  GridCloth(u32 width, u32 height, const ClothFeatureFlags& descriptor, u32 wrapX, u32 wrapY,
            const ClothMappedMeshDescriptor* mappedMeshes, u32 surfaceSamples);
  ~GridCloth() override;

  u32 Width() const { return m_Grid & 0xFF; }
  u32 Height() const { return (m_Grid >> 8) & 0xFF; }
  u32 WrapX() const { return (m_Grid & kWrapX) != 0 ? 1u : 0u; }
  u32 WrapY() const { return (m_Grid & kWrapY) != 0 ? 1u : 0u; }

  // (W - 1 + wrapX) x (H - 1 + wrapY) x 2 (0 for an empty grid).
  u32 GetTriangleCount() const override;
  // The corners of triangle id t (512 y + 2 x + half, the triangle grid's ids), from the
  // triangle hierarchy; (0, 0, 0) for a cloth without one.
  void GetTriangle(u32 t, u32* a, u32* b, u32* c) const override;
  ClothConstraintTables* GetConstraintGroups() override { return &m_Tables; }
  const ClothConstraintTables* GetConstraintGroups() const override { return &m_Tables; }
  void RefreshTriangleHierarchy() override;
  // The base, chunk 0x1114 (W, H, the wrap bytes; the read stops when it is missing),
  // the constraint tables and the hierarchies the feature bytes ask for. A size whose
  // W x H is not the particle count, binary tables that do not fit the grid
  // (ClothConstraintTables::GridUnitsFault, refused with its reason), or an edge table
  // whose triangle flags are not one per triangle, fail the reader; then the records'
  // triangle indices are checked.
  bool Read(ChunkReader& reader) override;
  // Made from this cloth's size, flags, wrap and mapped-mesh descriptors, then copied
  // into (the hierarchies this cloth has copied into the clone's). Null, too, when the
  // binary tables do not fit the grid (GridUnitsFault).
  ClothObject* Clone() const override;
  u32 GetSerializedSize() const override;
  // Grid ids are 512 y + 2 x + half: the cell must lie in the grid.
  bool ValidTriangleId(u32 id) const override;
  const ClothCollidable* Collidable() const override { return &m_Collidable; }

  u32 m_Grid = 0;  // bits 0-7 W, 8-15 H, 16 wraps in x, 17 wraps in y
  ClothConstraintTables m_Tables;

 private:
  // The hierarchies the flags ask for: particle pyramid for bytes 8 to 10, triangle
  // pyramid for 25 or 12. False when one could not be made.
  bool MakeHierarchies(const ClothFeatureFlags& flags);

  ClothObjectCollidable m_Collidable{*this};
};

}  // namespace Motion
