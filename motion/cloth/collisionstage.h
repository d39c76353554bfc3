// The collision stage of the processor cloth solver: one pass of Collide walks the bound
// cloth's colliders, finds for each the particles (or triangles) that may touch it and
// hands them to the kernels. The flags choose the pass: bit 3 the surface-sample pass,
// else bit 4 the swept pass, else the regular pass; bit 0 lets the regular pass visit
// boxes, spheres and capsules, bit 1 other cloths, bit 2 triangle meshes. For a
// triangle-list cloth the pairs that the first pass of a run found against meshes and
// other cloths are cached, and later passes of the run replay them without a search; a run
// therefore expects the same collider list in all its passes. The solver's End ends the run.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/holders.h"
#include "motion/runtime/math.h"

namespace Motion {

class ClothObject;
struct ClothCollider;
struct QuantizedTable;

// What Collide receives: the first collider entry and the count.
struct ClothColliderList {
  const ClothCollider* entries = nullptr;
  u32 count = 0;
};

namespace ClothCollideFlag {
inline constexpr u32 kPrimitives = 1;
inline constexpr u32 kCloths = 2;
inline constexpr u32 kMeshes = 4;
inline constexpr u32 kSurfaceSamples = 8;
inline constexpr u32 kSwept = 16;
}  // namespace ClothCollideFlag

// The world box of a box, sphere or capsule entry at transform x, grown by margin on every
// side (a box's extent along each world axis sums its three half extents, each grown by
// margin, turned onto that axis; a capsule spans its two axis end points). Zero size for
// other kinds.
void ColliderQueryBox(const ClothCollider& collider, const Transform& x, f32 margin, f32 box[6]);

class ClothCollisionStage {
 public:
  ClothCollisionStage() = default;
  ~ClothCollisionStage() { End(); }
  ClothCollisionStage(const ClothCollisionStage&) = delete;
  ClothCollisionStage& operator=(const ClothCollisionStage&) = delete;

  void Begin(ClothObject* cloth) { m_Cloth = cloth; }
  // One pass over the list. Entries of other kinds, meshes and cloths without their
  // object are skipped. A cloth without a particle hierarchy tests all its particles in
  // play against the primitives.
  void Run(const ClothColliderList& colliders, u32 flags);
  // Unbinds the cloth, invalidates and frees both caches and empties the word counts.
  void End();

  ClothObject* m_Cloth = nullptr;
  u8 m_ClothCacheValid = 0;
  u8 m_MeshCacheValid = 0;
  ScratchWordArray m_ClothCache;
  ScratchWordArray m_MeshCache;
  SmallWordArray m_ClothWordCounts;
  SmallWordArray m_MeshWordCounts;
  // The pass's particles.
  const Vector4* m_PreviousPositions = nullptr;
  u32 m_PreviousCount = 0;
  Vector4* m_Positions = nullptr;
  u32 m_PositionCount = 0;
  u16* m_Particles = nullptr;
  u32 m_ParticleCapacity = 0;
  // The collider being visited.
  Transform m_PreviousTransform{};
  Transform m_Transform{};
  f32 m_Thickness = 0.0f;
  u8 m_HasThicknessTable = 0;
  const QuantizedTable* m_ThicknessTable = nullptr;
  f32 m_Friction = 0.0f;
  u8 m_HasFrictionTable = 0;
  u8 m_FrictionEnabled = 0;
  const QuantizedTable* m_FrictionTable = nullptr;

 private:
  // Cache sizing, the particle list and the cloth's thickness and friction data; false
  // when the pass cannot run (no cloth or positions).
  bool Prepare(const ClothColliderList& colliders, u32 flags, bool sizeCaches);
  void FreeParticles();
  // The particles the primitive's query box (minimum, maximum) finds: the hierarchy's
  // answer, or every particle in play without one.
  u32 FindParticles(const f32 box[6], bool swept);
  void CollidePrimitive(const ClothCollider& collider, bool swept);
  // Kinds 4 and 5; the running replay positions in counts and offset.
  void CollideTriangles(const ClothCollider& collider, u32 index[2], u32 offset[2], bool broken[2]);
  void MarkCaches(u32 flags, const bool broken[2]);
  void SurfaceSamplePass(const ClothColliderList& colliders);
};

}  // namespace Motion
