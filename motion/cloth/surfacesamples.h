// Cloth surface samples against a primitive collider: a small collider can pass through
// the middle of a triangle between its corners, which the particle kernels never see. A
// cloth with a surface-sample set keeps a few barycentric points per triangle; for each
// triangle near a box, sphere or capsule the deepest of its points inside the collider is
// pushed out, and the push is shared among the triangle's three corners (pinned corners
// take no share). The context lives on the stack for one cloth and one collider.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class ClothBoundingHierarchy;
class ClothObject;
class SurfaceSampleSet;
struct ClothCollider;
struct QuantizedTable;
struct Vector4;

class SurfaceSampleContext {
 public:
  // Fills the context and finds the triangles whose boxes meet the collider's box grown
  // by the cloth's thickness setting (the triangle hierarchy refreshed first when it is
  // dirty), at most capacity of them into found. None without a triangle hierarchy, a
  // sample set or for a collider kind other than box, sphere and capsule.
  SurfaceSampleContext(ClothObject& cloth, const ClothCollider& collider, u16* found, u32 capacity);
  SurfaceSampleContext(const SurfaceSampleContext&) = delete;
  SurfaceSampleContext& operator=(const SurfaceSampleContext&) = delete;

  // Pushes the deepest sample of every found triangle (untorn, with samples) out of the
  // collider and shares the push among the corners. A sample at a sphere's centre goes
  // out along +z, one on a capsule's axis along the axis's unit perpendicular. Triangles,
  // corners or samples past the cloth's arrays are skipped.
  void Run();

  ClothObject* m_Cloth = nullptr;
  Vector4* m_Vertices = nullptr;
  u32 m_VerticesCount = 0;
  f32 m_Thickness = 0.0f;
  const QuantizedTable* m_ThicknessTable = nullptr;
  const ClothBoundingHierarchy* m_Hierarchy = nullptr;
  const SurfaceSampleSet* m_Samples = nullptr;
  const ClothCollider* m_Collider = nullptr;
  u16* m_Found = nullptr;
  u32 m_FoundCount = 0;
  const u8* m_TornFlags = nullptr;
  u32 m_TornCount = 0;
};

}  // namespace Motion
