// The collider entry of a cloth and the particle kernels against its primitive colliders
// (box, sphere, capsule) without friction: the projection family pushes every listed
// particle found inside the collider out to its surface; the swept family follows each
// particle's path through the collider's motion over the step (in the collider's frame)
// and pushes it out along the way, with friction. Each kind has a variant with and one
// without the per-particle thickness table. A particle whose w is negative (pinned or out
// of play) is never moved; one that is moved gets w 0.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

class ClothObject;
class ColliderMesh;
struct QuantizedTable;

enum ColliderKind : u32 {
  kColliderBox = 1,
  kColliderSphere = 2,
  kColliderCapsule = 3,
  kColliderTriangleMesh = 4,
  kColliderCloth = 5,
};

// One entry of a cloth's collider list. Transforms are three rotation rows then the
// translation row (fourth lanes ignored). The dimensions: a box's half extents x, y, z; a
// sphere's radius; a capsule's radius then half length. A triangle mesh or another cloth
// puts its reference in the dimension words instead; those colliders use only the two
// translations.
struct alignas(16) ClothCollider {
  u32 m_Kind = 0;
  u32 m_Flags = 0;
  u32 m_Index = 0;  // the caller's number for the collider
  u32 m_Pad = 0;
  Transform m_Current{};
  Transform m_Previous{};
  union {
    f32 m_Dimensions[4];
    ColliderMesh* m_Mesh;
    ClothObject* m_Cloth;
  };
  f32 m_Friction = 0.0f;
  u32 m_Reserved[3] = {};

  ClothCollider() : m_Dimensions{0.0f, 0.0f, 0.0f, 0.0f} {}
};
static_assert(sizeof(ClothCollider) == 176, "a collider entry is 176 bytes");

// The projection family: current positions only.
struct ProjectionCollisionArgs {
  Vector4* positions = nullptr;
  u32 positionCount = 0;
  const u16* particles = nullptr;  // indices into positions
  u32 particleCount = 0;
  const Vector4* halfExtents = nullptr;  // box
  f32 halfLength = 0.0f;                 // capsule
  f32 radius = 0.0f;                     // sphere, capsule
  const Transform* transform = nullptr;  // the collider's current transform
  const QuantizedTable* thickness = nullptr;
};

// The swept family: both position sets, both transforms, the friction.
struct SweptCollisionArgs {
  const Vector4* previousPositions = nullptr;
  u32 previousCount = 0;
  Vector4* positions = nullptr;
  u32 positionCount = 0;
  const u16* particles = nullptr;
  u32 particleCount = 0;
  const Transform* previousTransform = nullptr;
  const Transform* transform = nullptr;
  const Vector4* halfExtents = nullptr;  // box
  f32 halfLength = 0.0f;                 // capsule
  f32 radius = 0.0f;                     // sphere, capsule
  f32 mu = 0.0f;
  const QuantizedTable* thickness = nullptr;
  const QuantizedTable* friction = nullptr;
};

// The friction family: the projection, then Coulomb friction against the collider's own
// motion over the step. Thickness comes with the dimensions (no table) or from the
// thickness table; the friction coefficient is mu (no table) or the friction table's value.
struct PrimitiveCollisionArgs {
  const Vector4* previousPositions = nullptr;
  u32 previousCount = 0;
  Vector4* positions = nullptr;
  u32 positionCount = 0;
  const u16* particles = nullptr;
  u32 particleCount = 0;
  const Vector4* halfExtents = nullptr;  // box
  f32 halfLength = 0.0f;                 // capsule
  f32 radius = 0.0f;                     // sphere, capsule
  const Transform* previousTransform = nullptr;
  const Transform* transform = nullptr;
  const QuantizedTable* thickness = nullptr;
  f32 mu = 0.0f;
  const QuantizedTable* friction = nullptr;
};

// Listed indices at or past the position count, and table entries past a table's bytes,
// are skipped (a table that does not cover a particle adds nothing for it).
void CollideBox(const ProjectionCollisionArgs& args);
void CollideSphere(const ProjectionCollisionArgs& args);
void CollideCapsule(const ProjectionCollisionArgs& args);
// A collider whose transforms are not rigid rotations (rows orthonormal within 1e-3) is
// refused: nothing moves.
void CollideBoxSwept(const SweptCollisionArgs& args);
void CollideSphereSwept(const SweptCollisionArgs& args);
void CollideCapsuleSwept(const SweptCollisionArgs& args);
// An inside particle is projected to the surface point s, then moved against the
// collider's motion over the step (a point fixed to the collider moved by c): its motion
// relative to the collider, ending on s, is cut by at most mu x depth, and c is added back.
// The sphere and capsule keep the result on the outer side of the tangent plane through s,
// the box on the outer side of the face it was pushed out through. A particle exactly on a
// box face is only put on it. Indices past either position count are skipped.
void CollideBoxWithFriction(const PrimitiveCollisionArgs& args);
void CollideSphereWithFriction(const PrimitiveCollisionArgs& args);
void CollideCapsuleWithFriction(const PrimitiveCollisionArgs& args);

}  // namespace Motion
