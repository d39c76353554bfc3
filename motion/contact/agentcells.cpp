/*
 * Implements the convex agents as thin static forwards to the pair tests, and picks the agent for
 * a cell of the matrix. MakeCellAgent first brings a pair of shape codes into the one order the
 * direct agents are written for, then looks the ordered pair up in a switch. When the order had to
 * be exchanged, MakeCell wraps the same direct class in a ReversedAgent, so no routine is written
 * twice. The forwards hold no state and pass the pair, buffer and capacity through unaltered.
 */
#include "motion/contact/agentcells.h"

#include "motion/contact/boxbox.h"
#include "motion/contact/capsulecollide.h"
#include "motion/contact/capsulepolyhedron.h"
#include "motion/contact/hullpairs.h"
#include "motion/contact/portaloverlap.h"
#include "motion/contact/spherecollide.h"

namespace Motion {

// The convex pairs: the sphere, capsule and box-box pairs have their own tests; the pairs
// with a hull and box-capsule overlap by the portal test.
bool SphereSphereAgent::OverlapsPair(const CollisionPair& pair) { return SphereSphereOverlaps(pair); }
s32 SphereSphereAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return SphereSphereCollide(pair, contacts, capacity);
}

bool SphereBoxAgent::OverlapsPair(const CollisionPair& pair) { return SphereBoxOverlaps(pair); }
s32 SphereBoxAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return SphereBoxCollide(pair, contacts, capacity);
}

bool SphereCapsuleAgent::OverlapsPair(const CollisionPair& pair) { return SphereCapsuleOverlaps(pair); }
s32 SphereCapsuleAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return SphereCapsuleCollide(pair, contacts, capacity);
}

// The yes-or-no answer and the contacts come from different routines here, so a change to one does
// not carry over to the other.
bool SphereHullAgent::OverlapsPair(const CollisionPair& pair) { return PortalOverlapTest(pair); }
s32 SphereHullAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return SphereHullCollide(pair, contacts, capacity);
}

// Boxes that just touch count as overlapping, since the test rejects only on a gap strictly above
// the reach.
bool BoxBoxAgent::OverlapsPair(const CollisionPair& pair) { return BoxBoxOverlaps(pair); }
// The count returned is at most capacity and at most 8, and 0 when capacity is zero or negative.
s32 BoxBoxAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return BoxBoxCollide(pair, contacts, capacity);
}

bool BoxCapsuleAgent::OverlapsPair(const CollisionPair& pair) { return PortalOverlapTest(pair); }
s32 BoxCapsuleAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return BoxCapsuleCollide(pair, contacts, capacity);
}

bool BoxHullAgent::OverlapsPair(const CollisionPair& pair) { return PortalOverlapTest(pair); }
s32 BoxHullAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return BoxHullCollide(pair, contacts, capacity);
}

bool CapsuleCapsuleAgent::OverlapsPair(const CollisionPair& pair) { return CapsuleCapsuleOverlaps(pair); }
s32 CapsuleCapsuleAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return CapsuleCapsuleCollide(pair, contacts, capacity);
}

bool CapsuleHullAgent::OverlapsPair(const CollisionPair& pair) { return PortalOverlapTest(pair); }
s32 CapsuleHullAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return CapsuleHullCollide(pair, contacts, capacity);
}

bool HullHullAgent::OverlapsPair(const CollisionPair& pair) { return PortalOverlapTest(pair); }
s32 HullHullAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return HullHullCollide(pair, contacts, capacity);
}

// The triangle mesh and heightfield agents' routines are in triangleagents.cpp.

namespace {

// Folds two codes into one switch key, row by row. It must stay constexpr because the case labels
// use it, and the keys are distinct only while b is below kTypes.
constexpr u32 CellIndex(u32 a, u32 b) { return a * CollisionAgentMatrix::kTypes + b; }

// Direct must convert to CollisionAgent, as must its ReversedAgent. The result is a new heap
// object on either path, which the caller receives as a raw pointer.
template <class Direct>
CollisionAgent* MakeCell(bool mirrored) {
  if (mirrored) return new ReversedAgent<Direct>();
  return new Direct();
}

}  // namespace

CollisionAgent* MakeCellAgent(u32 codeA, u32 codeB) {
  // A cell below the diagonal among the convex codes, and a convex shape against a
  // triangle shape, mirror the direct agent of the exchanged codes.
  const bool mirrored = codeA <= 5 ? codeA > codeB || codeB >= 6 : false;
  // For example (3, 2) is exchanged to (2, 3) and gives a reversed SphereBoxAgent, and (2, 6)
  // becomes (6, 2) and gives a reversed MeshSphereAgent. The pair (6, 2) is already in order.
  const u32 a = mirrored ? codeB : codeA, b = mirrored ? codeA : codeB;
  switch (CellIndex(a, b)) {
    case CellIndex(2, 2):
      return MakeCell<SphereSphereAgent>(mirrored);
    case CellIndex(2, 3):
      return MakeCell<SphereBoxAgent>(mirrored);
    case CellIndex(2, 4):
      return MakeCell<SphereCapsuleAgent>(mirrored);
    case CellIndex(2, 5):
      return MakeCell<SphereHullAgent>(mirrored);
    case CellIndex(3, 3):
      return MakeCell<BoxBoxAgent>(mirrored);
    case CellIndex(3, 4):
      return MakeCell<BoxCapsuleAgent>(mirrored);
    case CellIndex(3, 5):
      return MakeCell<BoxHullAgent>(mirrored);
    case CellIndex(4, 4):
      return MakeCell<CapsuleCapsuleAgent>(mirrored);
    case CellIndex(4, 5):
      return MakeCell<CapsuleHullAgent>(mirrored);
    case CellIndex(5, 5):
      return MakeCell<HullHullAgent>(mirrored);
    // From here on shape A is the triangle shape, so its higher code comes first, unlike the
    // convex cells above.
    case CellIndex(6, 2):
      return MakeCell<MeshSphereAgent>(mirrored);
    case CellIndex(6, 3):
      return MakeCell<MeshBoxAgent>(mirrored);
    case CellIndex(6, 4):
      return MakeCell<MeshCapsuleAgent>(mirrored);
    case CellIndex(6, 5):
      return MakeCell<MeshHullAgent>(mirrored);
    case CellIndex(7, 2):
      return MakeCell<HeightFieldSphereAgent>(mirrored);
    case CellIndex(7, 3):
      return MakeCell<HeightFieldBoxAgent>(mirrored);
    case CellIndex(7, 4):
      return MakeCell<HeightFieldCapsuleAgent>(mirrored);
    case CellIndex(7, 5):
      return MakeCell<HeightFieldHullAgent>(mirrored);
    // Two triangle shapes land here, as codes above 5 in A are not exchanged. So does code 0 or 1
    // on either side: (0, 6) turns into (6, 0), which has no case.
    default:
      return nullptr;
  }
}

}  // namespace Motion
