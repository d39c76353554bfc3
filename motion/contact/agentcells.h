// The direct agents of the collision agent matrix, one class per cell whose shape A code
// is not above shape B's among the convex shapes (sphere 2, box 3, capsule 4, convex hull
// 5), and one per cell of a triangle mesh (6) or heightfield (7) against a convex shape.
// Each holds its routines as static functions (the mirrored cells call them too); the
// cells are filled in agentcells.cpp, the one place that makes agents.
#pragma once

#include "motion/contact/collisionagent.h"

namespace Motion {

// Cell (2, 2). Equal convex codes are not exchanged, so this class is made only in its direct
// form.
class SphereSphereAgent final : public ConvexPairAgent<SphereSphereAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (2, 3), and (3, 2) through the mirror. Its routines expect the sphere as shape A and the
// box as shape B.
class SphereBoxAgent final : public ConvexPairAgent<SphereBoxAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (2, 4), and (4, 2) through the mirror, with the sphere as shape A.
class SphereCapsuleAgent final : public ConvexPairAgent<SphereCapsuleAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (2, 5), and (5, 2) through the mirror. The overlap answer comes from the portal test, the
// contacts from a sphere and hull routine.
class SphereHullAgent final : public ConvexPairAgent<SphereHullAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (3, 3), made only in its direct form. Both shapes are cast to BoxShape without a check, so
// it must not be given another pair.
class BoxBoxAgent final : public ConvexPairAgent<BoxBoxAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  // The pair's optionA and optionB change the result: they are handed on as the reduceToFour and
  // edgeAxes arguments of BoxBoxContacts.
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (3, 4), and (4, 3) through the mirror. Though neither shape is a hull, overlap goes through
// the portal test.
class BoxCapsuleAgent final : public ConvexPairAgent<BoxCapsuleAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (3, 5), and (5, 3) through the mirror, with the box as shape A.
class BoxHullAgent final : public ConvexPairAgent<BoxHullAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (4, 4), made only in its direct form.
class CapsuleCapsuleAgent final : public ConvexPairAgent<CapsuleCapsuleAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (4, 5), and (5, 4) through the mirror, with the capsule as shape A.
class CapsuleHullAgent final : public ConvexPairAgent<CapsuleHullAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (5, 5), the last of the convex cells, made only in its direct form.
class HullHullAgent final : public ConvexPairAgent<HullHullAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
};

// Cell (6, 2), and (2, 6) through the mirror. The classes built on DirectAgent declare filtered
// routines that take two masks beside the plain ones; the convex classes above declare none.
class MeshSphereAgent final : public DirectAgent<MeshSphereAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (6, 3), and (3, 6) through the mirror. The mesh is shape A even though its code is the
// higher one.
class MeshBoxAgent final : public DirectAgent<MeshBoxAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (6, 4), and (4, 6) through the mirror.
class MeshCapsuleAgent final : public DirectAgent<MeshCapsuleAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (6, 5), and (5, 6) through the mirror.
class MeshHullAgent final : public DirectAgent<MeshHullAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (7, 2), and (2, 7) through the mirror. The heightfield classes declare the same four
// routines as the mesh classes, with the heightfield as shape A.
class HeightFieldSphereAgent final : public DirectAgent<HeightFieldSphereAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (7, 3), and (3, 7) through the mirror.
class HeightFieldBoxAgent final : public DirectAgent<HeightFieldBoxAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (7, 4), and (4, 7) through the mirror.
class HeightFieldCapsuleAgent final : public DirectAgent<HeightFieldCapsuleAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// Cell (7, 5), and (5, 7) through the mirror.
class HeightFieldHullAgent final : public DirectAgent<HeightFieldHullAgent> {
 public:
  static bool OverlapsPair(const CollisionPair& pair);
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask);
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity);
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask, u32 allMask);
};

// The agent of cell (codeA, codeB) as the matrix is built: a direct agent, the mirror of
// the direct agent of (codeB, codeA), or null for codes 0 and 1, the four pairs of
// triangle shapes, codes past 7 and a failed allocation.
CollisionAgent* MakeCellAgent(u32 codeA, u32 codeB);

}  // namespace Motion
