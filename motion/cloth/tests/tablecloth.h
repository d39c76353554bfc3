// The least cloth kind, for the tests and the benchmark: a W x H sheet of particles with
// a grid's constraint tables (and an edge table when it is tearable) and no hierarchies.
// Its size is given to both constructors (the stream of this kind carries none), and so
// is its triangle count (0 unless a test sets it; the triangles themselves are all
// (0, 0, 0)); after the base it reads its tables, then checks the records' triangle
// indices.
#pragma once

#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/edgetable.h"
#include "motion/runtime/chunkreader.h"

namespace clothtest {

class TableCloth final : public Motion::ClothObject {
 public:
  // Empty, for reading.
  TableCloth(u32 width, u32 height) : ClothObject(kGrid), m_Width(width), m_Height(height) {}
  TableCloth(u32 width, u32 height, const Motion::ClothFeatureFlags& descriptor,
             const Motion::ClothMappedMeshDescriptor* mappedMeshes = nullptr)
      : ClothObject(kGrid, width * height, descriptor, mappedMeshes), m_Width(width), m_Height(height) {
    if (!m_Tables.Build(width, height, descriptor)) m_AllocationFailed = 1;
    if (descriptor[Motion::ClothFeature::kTearable])
      m_EdgeTable = new Motion::ClothEdgeTable(width * height, 0, 0, 0, descriptor[Motion::ClothFeature::kStretching]);
  }

  u32 GetTriangleCount() const override { return m_TriangleCount; }
  void GetTriangle(u32, u32* a, u32* b, u32* c) const override { *a = *b = *c = 0; }
  Motion::ClothConstraintTables* GetConstraintGroups() override { return &m_Tables; }
  const Motion::ClothConstraintTables* GetConstraintGroups() const override { return &m_Tables; }
  void RefreshTriangleHierarchy() override { m_HierarchyDirty = 0; }
  // Its triangles are all (0, 0, 0): no body casts rays against it.
  const Motion::ClothCollidable* Collidable() const override { return nullptr; }
  u32 QuerySegment(const f32*, const f32*, f32, u16*, u32) override { return 0; }
  bool Read(Motion::ChunkReader& reader) override {
    ClothObject::Read(reader);
    m_Tables.Read(reader);
    CheckTriangleIndices(reader);
    return reader.failed == 0;
  }
  ClothObject* Clone() const override {
    auto* copy = new TableCloth(m_Width, m_Height, m_FeatureFlags);
    if (copy && (!CopyInto(*copy))) {
      delete copy;
      return nullptr;
    }
    if (copy) {
      m_Tables.CopyTo(copy->m_Tables);
      copy->m_TriangleCount = m_TriangleCount;
    }
    return copy;
  }
  u32 GetSerializedSize() const override {
    return ClothObject::GetSerializedSize() + m_Tables.ByteSize() + static_cast<u32>(sizeof(*this));
  }

  u32 m_Width;
  u32 m_Height;
  u32 m_TriangleCount = 0;
  Motion::ClothConstraintTables m_Tables;
};

}  // namespace clothtest
