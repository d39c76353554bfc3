// The six dispatchers of the shape queries: one per query core and family, each
// choosing the routine for the target by its kind code. Every target sits at its own
// origin with identity axes: the caller has moved the query into the target's frame.
#include "motion/convex/convexdistance.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"

namespace Motion {

namespace {

// The routines of one query core, by target.
template <class Query>
struct DpRoutines;

// Each specialisation offers the same member names, because DpSweep and DpProximity reach the
// routines only through them. A new query core needs the full set of names before it can be passed
// to those two templates.
template <>
struct DpRoutines<ConvexBox> {
  static constexpr auto kSweepSphere = &ShapeQuery::SweepBoxVsSphere;
  static constexpr auto kSweepBox = &ShapeQuery::SweepBoxVsBox;
  static constexpr auto kSweepCapsule = &ShapeQuery::SweepBoxVsCapsule;
  static constexpr auto kSweepPolyhedron = &ShapeQuery::SweepBoxVsPolyhedron;
  // Mesh and height field sweeps come in pairs, and DpSweep takes the All or the Closest one by
  // the kAllHits flag. Both of a pair are called with the same arguments.
  static constexpr auto kSweepMeshAll = &ShapeQuery::SweepBoxVsTriangleMeshAll;
  static constexpr auto kSweepMeshClosest = &ShapeQuery::SweepBoxVsTriangleMeshClosest;
  static constexpr auto kSweepFieldAll = &ShapeQuery::SweepBoxVsHeightFieldAll;
  static constexpr auto kSweepFieldClosest = &ShapeQuery::SweepBoxVsHeightFieldClosest;
  // The two kClosest entries are called without a ShapeQuery object, while the sweep and
  // kProximity entries are member pointers that need one. Their argument lists differ too, so the
  // entries cannot be swapped freely.
  static constexpr auto kClosestSphere = &ShapeQuery::ClosestBoxVsSphere;
  static constexpr auto kProximityBox = &ShapeQuery::ProximityBoxVsBox;
  static constexpr auto kClosestCapsule = &ShapeQuery::ClosestBoxVsCapsule;
  static constexpr auto kProximityPolyhedron = &ShapeQuery::ProximityBoxVsPolyhedron;
  static constexpr auto kProximityMesh = &ShapeQuery::ProximityBoxVsTriangleMesh;
  static constexpr auto kProximityField = &ShapeQuery::ProximityBoxVsHeightField;
};

// A sphere query is its centre point plus a radius that travels separately as queryRadius, which
// is why the point core maps to the Sphere routines.
template <>
struct DpRoutines<ConvexPoint> {
  static constexpr auto kSweepSphere = &ShapeQuery::SweepSphereVsSphere;
  static constexpr auto kSweepBox = &ShapeQuery::SweepSphereVsBox;
  static constexpr auto kSweepCapsule = &ShapeQuery::SweepSphereVsCapsule;
  static constexpr auto kSweepPolyhedron = &ShapeQuery::SweepSphereVsPolyhedron;
  static constexpr auto kSweepMeshAll = &ShapeQuery::SweepSphereVsTriangleMeshAll;
  static constexpr auto kSweepMeshClosest = &ShapeQuery::SweepSphereVsTriangleMeshClosest;
  static constexpr auto kSweepFieldAll = &ShapeQuery::SweepSphereVsHeightFieldAll;
  static constexpr auto kSweepFieldClosest = &ShapeQuery::SweepSphereVsHeightFieldClosest;
  static constexpr auto kClosestSphere = &ShapeQuery::ClosestSphereVsSphere;
  static constexpr auto kProximityBox = &ShapeQuery::ProximitySphereVsBox;
  static constexpr auto kClosestCapsule = &ShapeQuery::ClosestSphereVsCapsule;
  static constexpr auto kProximityPolyhedron = &ShapeQuery::ProximitySphereVsPolyhedron;
  static constexpr auto kProximityMesh = &ShapeQuery::ProximitySphereVsTriangleMesh;
  static constexpr auto kProximityField = &ShapeQuery::ProximitySphereVsHeightField;
};

// A capsule query is likewise its inner segment, with the radius handed over beside it.
template <>
struct DpRoutines<ConvexSegment> {
  static constexpr auto kSweepSphere = &ShapeQuery::SweepCapsuleVsSphere;
  static constexpr auto kSweepBox = &ShapeQuery::SweepCapsuleVsBox;
  static constexpr auto kSweepCapsule = &ShapeQuery::SweepCapsuleVsCapsule;
  static constexpr auto kSweepPolyhedron = &ShapeQuery::SweepCapsuleVsPolyhedron;
  static constexpr auto kSweepMeshAll = &ShapeQuery::SweepCapsuleVsTriangleMeshAll;
  static constexpr auto kSweepMeshClosest = &ShapeQuery::SweepCapsuleVsTriangleMeshClosest;
  static constexpr auto kSweepFieldAll = &ShapeQuery::SweepCapsuleVsHeightFieldAll;
  static constexpr auto kSweepFieldClosest = &ShapeQuery::SweepCapsuleVsHeightFieldClosest;
  static constexpr auto kClosestSphere = &ShapeQuery::ClosestCapsuleVsSphere;
  static constexpr auto kProximityBox = &ShapeQuery::ProximityCapsuleVsBox;
  static constexpr auto kClosestCapsule = &ShapeQuery::ClosestCapsuleVsCapsule;
  static constexpr auto kProximityPolyhedron = &ShapeQuery::ProximityCapsuleVsPolyhedron;
  static constexpr auto kProximityMesh = &ShapeQuery::ProximityCapsuleVsTriangleMesh;
  static constexpr auto kProximityField = &ShapeQuery::ProximityCapsuleVsHeightField;
};

// The target cores at the origin.
ConvexPoint DpSphereCore() { return ConvexPoint{{0.0f, 0.0f, 0.0f, 0.0f}}; }
// The values fill the fields by position: three unit axes, the zero position, then the half
// extents. Reordering the fields of ConvexBox would change the meaning here without a compile
// error.
ConvexBox DpBoxCore(const BoxShape& box) {
  return ConvexBox{{1.0f, 0.0f, 0.0f, 0.0f},
                   {0.0f, 1.0f, 0.0f, 0.0f},
                   {0.0f, 0.0f, 1.0f, 0.0f},
                   {0.0f, 0.0f, 0.0f, 0.0f},
                   {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0.0f}};
}
// The segment lies along the local y axis and leaves the radius out. With halfHeight 1 and radius
// 0.5 the ends are at y = 1 and y = -1, and the surface reaches y = 1.5 and y = -1.5 once the
// caller adds the radius.
ConvexSegment DpCapsuleCore(const CapsuleShape& capsule) {
  return ConvexSegment{{0.0f, capsule.halfHeight, 0.0f, 0.0f}, {0.0f, -capsule.halfHeight, 0.0f, 0.0f}};
}
// The core keeps a pointer to the hull instead of its data, so it must not outlive the target
// shape.
ConvexPolyhedron DpPolyhedronCore(const PolyhedronShape& hull) {
  return ConvexPolyhedron{{1.0f, 0.0f, 0.0f, 0.0f},
                          {0.0f, 1.0f, 0.0f, 0.0f},
                          {0.0f, 0.0f, 1.0f, 0.0f},
                          {0.0f, 0.0f, 0.0f, 0.0f},
                          &hull};
}
// The kClosest routines take their radii as vectors, so a scalar radius is spread over the lanes
// first.
Vector4 DpSplat(f32 value) {
  Vector4 out;
  out.Splat(value);
  return out;
}

// Builds the target's core where it is convex, then hands it with the query to the routine from
// the table. The result is that routine's own, or false when no routine applies.
template <class Query>
bool DpSweep(const ShapeQuery& context, const Shape& target, const Query& query, f32 queryRadius,
             SweepHitList* hits) {
  using R = DpRoutines<Query>;
  // Clearing comes before the choice of routine, so a mesh shape without a mesh or an unhandled
  // kind leaves an empty list and not the hits of an earlier sweep. A null list is accepted at
  // this point.
  if (hits) hits->count = 0;
  // The convex routines see only a core and a radius, so the material has to be passed beside
  // them. Mesh and field routines receive the shape object itself.
  Material* material = target.material;
  // Only the mesh and height field cases look at this flag; the convex cases have a single routine
  // each.
  const bool all = (context.Flags() & CastOptions::kAllHits) != 0;
  // The kind code alone decides the downcast, with no check at run time, so it must agree with the
  // object's real type.
  switch (ShapeKind::Index(target.kind)) {
    case 2:
      return (context.*R::kSweepSphere)(DpSphereCore(), static_cast<const SphereShape&>(target).radius, material,
                                        query, queryRadius, hits);
    case 3:
      // Boxes and hulls have no rounding, hence the target radius of zero here and in the
      // polyhedron case.
      return (context.*R::kSweepBox)(DpBoxCore(static_cast<const BoxShape&>(target)), 0.0f, material, query,
                                     queryRadius, hits);
    case 4: {
      const CapsuleShape& capsule = static_cast<const CapsuleShape&>(target);
      return (context.*R::kSweepCapsule)(DpCapsuleCore(capsule), capsule.radius, material, query, queryRadius, hits);
    }
    case 5:
      return (context.*R::kSweepPolyhedron)(DpPolyhedronCore(static_cast<const PolyhedronShape&>(target)), 0.0f,
                                            material, query, queryRadius, hits);
    case 6: {
      const MeshShape& shape = static_cast<const MeshShape&>(target);
      // A mesh shape may carry no mesh; that counts as a miss, and the test must precede the
      // dereference below.
      if (!shape.mesh) return false;
      return all ? (context.*R::kSweepMeshAll)(*shape.mesh, query, queryRadius, hits, shape)
                 : (context.*R::kSweepMeshClosest)(*shape.mesh, query, queryRadius, hits, shape);
    }
    case 7: {
      const HeightField& field = static_cast<const HeightField&>(target);
      return all ? (context.*R::kSweepFieldAll)(field, query, queryRadius, hits)
                 : (context.*R::kSweepFieldClosest)(field, query, queryRadius, hits);
    }
    default:
      return false;
  }
}

// Returns the number of contacts written. Nothing in the array is cleared beforehand, so the
// caller must read no further than that count and must supply the room.
template <class Query>
u32 DpProximity(const ShapeQuery& context, const Shape& target, const Query& query, f32 queryRadius,
                ContactPoint* contacts) {
  using R = DpRoutines<Query>;
  switch (ShapeKind::Index(target.kind)) {
    case 2:
      // Target comes first and query second. The order matters: PxClosest points the normal from
      // the query towards the target and puts point1 on the target, so swapping them would reverse
      // the contact.
      return R::kClosestSphere(DpSphereCore(), DpSplat(static_cast<const SphereShape&>(target).radius), query,
                               DpSplat(queryRadius), contacts);
    case 3:
      // The box goes in as a shape and not as a core, since the face path derives its planes from
      // the half extents.
      return (context.*R::kProximityBox)(static_cast<const BoxShape&>(target), query, queryRadius, contacts);
    case 4: {
      const CapsuleShape& capsule = static_cast<const CapsuleShape&>(target);
      return R::kClosestCapsule(DpCapsuleCore(capsule), DpSplat(capsule.radius), query, DpSplat(queryRadius),
                                contacts);
    }
    case 5:
      return (context.*R::kProximityPolyhedron)(static_cast<const PolyhedronShape&>(target), query, queryRadius,
                                                contacts);
    case 6: {
      const MeshShape& shape = static_cast<const MeshShape&>(target);
      if (!shape.mesh) return 0;
      // The shape accompanies its mesh, as it does in the sweeps.
      return (context.*R::kProximityMesh)(*shape.mesh, query, queryRadius, contacts, shape);
    }
    case 7:
      return (context.*R::kProximityField)(static_cast<const HeightField&>(target), query, queryRadius, contacts);
    default:
      // Kinds outside 2 to 7 give no contacts, matching the false that DpSweep returns for them.
      return 0;
  }
}

}  // namespace

// The type of the query core selects the routine table at compile time, so the public entry points
// differ only in that type.
bool ShapeQuery::SweepBox(const Shape& target, const ConvexBox& query, f32 queryRadius, SweepHitList* hits) const {
  return DpSweep(*this, target, query, queryRadius, hits);
}
bool ShapeQuery::SweepSphere(const Shape& target, const ConvexPoint& query, f32 queryRadius,
                             SweepHitList* hits) const {
  return DpSweep(*this, target, query, queryRadius, hits);
}
bool ShapeQuery::SweepCapsule(const Shape& target, const ConvexSegment& query, f32 queryRadius,
                              SweepHitList* hits) const {
  return DpSweep(*this, target, query, queryRadius, hits);
}
// The target must already be at the origin of the query's frame, because the cores built below
// carry no transform.
u32 ShapeQuery::ProximityBox(const Shape& target, const ConvexBox& query, f32 queryRadius,
                             ContactPoint* contacts) const {
  return DpProximity(*this, target, query, queryRadius, contacts);
}
u32 ShapeQuery::ProximitySphere(const Shape& target, const ConvexPoint& query, f32 queryRadius,
                                ContactPoint* contacts) const {
  return DpProximity(*this, target, query, queryRadius, contacts);
}
u32 ShapeQuery::ProximityCapsule(const Shape& target, const ConvexSegment& query, f32 queryRadius,
                                 ContactPoint* contacts) const {
  return DpProximity(*this, target, query, queryRadius, contacts);
}

}  // namespace Motion
