/*
 * Turns a shape pair into contacts by unpacking its hull feature blocks, treating a box as a
 * polyhedron too, and passing both through one path that first finds the separating feature and
 * then builds contacts from it.
 */
#include "motion/contact/hullpairs.h"

#include "motion/contact/boxpolyhedron.h"
#include "motion/shapes/convexhull.h"

namespace Motion {

s32 BoxHullContacts(ContactPoint* contacts, s32 capacity, const Transform& transformA, const f32 halfA[3],
                    const Transform& transformB, const ConvexHull& hullB, u32 reduceToFour, u32 edgeAxes) {
  // Lives on this stack frame, so box.hull is valid only until the return below.
  const BoxPolyhedron box(halfA);
  return HullHullContacts(contacts, capacity, transformA, box.hull, transformB, hullB, reduceToFour, edgeAxes);
}

s32 HullHullContacts(ContactPoint* contacts, s32 capacity, const Transform& transformA, const ConvexHull& hullA,
                     const Transform& transformB, const ConvexHull& hullB, u32 reduceToFour, u32 edgeAxes) {
  // Must precede the unsigned cast below: a capacity of -1 would become 4294967295 and no longer
  // bound the writes.
  if (capacity <= 0) return 0;
  HullSeparation result;
  FindSeparatingFeature(&result, transformA, hullA, transformB, hullB, edgeAxes);
  return static_cast<s32>(BuildSatContacts(contacts, static_cast<u32>(capacity), transformA, hullA, transformB, hullB,
                                           result, reduceToFour));
}

s32 BoxHullCollide(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  // The casts are unchecked, so the caller must put the box in shapeA and the hull in shapeB.
  const ConvexHull* hullB = static_cast<const ConvexHullShape*>(pair.shapeB)->features;
  if (!hullB) return 0;
  return BoxHullContacts(contacts, capacity, pair.transformA, static_cast<const BoxShape*>(pair.shapeA)->halfExtents,
                         pair.transformB, *hullB, pair.optionA, pair.optionB);
}

s32 HullHullCollide(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  const ConvexHull* hullA = static_cast<const ConvexHullShape*>(pair.shapeA)->features;
  const ConvexHull* hullB = static_cast<const ConvexHullShape*>(pair.shapeB)->features;
  // Both blocks are dereferenced below, so one missing is enough to give no contacts.
  if (!hullA || !hullB) return 0;
  return HullHullContacts(contacts, capacity, pair.transformA, *hullA, pair.transformB, *hullB, pair.optionA,
                          pair.optionB);
}

}  // namespace Motion
