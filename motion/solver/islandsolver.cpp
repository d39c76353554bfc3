/*
 * Advances one island by one step: contacts and joints become constraint rows, the rows are solved
 * for velocities, penetration is then corrected in a separate position pass, and the bodies are
 * moved or put to sleep. SolveIsland counts the rows per list, has one scratch block laid out to
 * those counts, loads the step's settings into it and calls Solve, which fills the lists and runs
 * the passes. The counting, building, impulse and position steps share the same filters and
 * visiting order, because a list's place in the block is fixed before its first row is written.
 * Body velocities are worked on in the frame and copied back; stored contact impulses carry over
 * to the next step when warm starting is on. Without a frame, bodies get gravity but no contact or
 * joint response.
 */
#include "motion/solver/islandsolver.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "motion/joints/constraint.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/services.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/solver/jointrows.h"
#include "motion/solver/rowpasses.h"
#include "motion/solver/rows.h"
#include "motion/solver/solverframe.h"
#include "motion/world/body.h"
#include "motion/world/contactpair.h"
#include "motion/world/island.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"
#include "motion/world/worldsettings.h"

namespace Motion {

namespace {

// Three-lane helpers on the fourth-lane-zero vectors of the contact geometry.
Vector4 SolveVec(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }
Vector4 SolveAdd(const Vector4& a, const Vector4& b) { return SolveVec(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector4 SolveSub(const Vector4& a, const Vector4& b) { return SolveVec(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector4 SolveScale(const Vector4& a, f32 s) { return SolveVec(a.x * s, a.y * s, a.z * s); }
f32 SolveDot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 SolveCross(const Vector4& a, const Vector4& b) {
  return SolveVec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// R p = p.x r_x + p.y r_y + p.z r_z: a body-local vector turned into the world.
Vector4 SolveRotate(const Matrix33& r, const Vector4& p) {
  return SolveVec(p.x * r.r0.x + p.y * r.r1.x + p.z * r.r2.x, p.x * r.r0.y + p.y * r.r1.y + p.z * r.r2.y,
                  p.x * r.r0.z + p.y * r.r1.z + p.z * r.r2.z);
}
// Fills the fourth lane too, unlike the helpers above: row scalars such as bias and mu are stored
// as one value across a whole vector.
Vector4 SolveSplat(f32 s) { return Vector4{s, s, s, s}; }
Vector4 SolveLoad3(const f32* p) { return SolveVec(p[0], p[1], p[2]); }

// Null for a null body and for a kind other than rigid, so callers can test the result instead of
// checking the kind before the cast.
RigidBody* SolveRigidOf(Body* body) {
  return body && body->state->kind == BodyKind::kRigid ? static_cast<RigidBody*>(body) : nullptr;
}

// The all-zero inverse inertia every fixed body shares; it never changes.
const SolverBodyMass kFixedBodyMass{};

// Needs a body that is not null. A side that is not simulated gets index 0 and keeps its default
// velocities, even if the body itself has some; one-body rows ignore that index.
ContactBodyInput SideOf(Body* body, bool simulated) {
  ContactBodyInput side;
  side.index = simulated ? body->indexInIsland : 0;
  side.rotation = body->transform.rotation;
  side.origin = SolveLoad3(&body->transform.translation.x);
  if (RigidBody* rigid = SolveRigidOf(body)) {
    side.localCentre = SolveLoad3(&rigid->centerOfMass.x);
    if (simulated) {
      side.linear = SolveLoad3(&rigid->linearVelocity.x);
      side.angular = SolveLoad3(&rigid->angularVelocity.x);
    }
  }
  // The centre of mass in the world. For a body that is not rigid the local centre keeps its
  // default, as it has no mass properties to read.
  side.centre = SolveAdd(side.origin, SolveRotate(side.rotation, side.localCentre));
  return side;
}

// A pair without a second body touches the world's frame.
ContactBodyInput WorldOrigin() {
  // Identity rotation, so contact points on this side are read as world coordinates; the other
  // fields keep the defaults of ContactBodyInput.
  ContactBodyInput side;
  side.rotation.r0 = SolveVec(1.0f, 0.0f, 0.0f);
  side.rotation.r1 = SolveVec(0.0f, 1.0f, 0.0f);
  side.rotation.r2 = SolveVec(0.0f, 0.0f, 1.0f);
  return side;
}

// The material of a manifold's shape: a mesh triangle's or a heightfield cell's from
// the key of point 0, else the shape's own (the default one for a hole).
const Material* ShapeMaterial(Body* body, u16 shapeIndex, u32 manifoldKey) {
  // Stays null for no body, a base-kind body (which must not be cast to StaticBody), an index past
  // the entries or an empty entry; these cases end at the default material.
  const Shape* shape = nullptr;
  if (body && body->state->kind != BodyKind::kBase) {
    const auto* owner = static_cast<const StaticBody*>(body);
    if (shapeIndex < owner->EntryCount()) shape = owner->Entry(shapeIndex).shape;
  }
  if (!shape) return PeekDefaultMaterial();
  // Both lookups fall back to the shape's material for an index past the table or
  // past the stored bytes.
  if (shape->kind == ShapeKind::kMesh) return static_cast<const MeshShape*>(shape)->GetTriangleMaterial(manifoldKey >> 16);
  // Two neighbouring keys share a cell: 6 and 7 both give cell 3. For a mesh the triangle is in
  // the upper sixteen bits, so 0x00050003 gives triangle 5.
  if (shape->kind == ShapeKind::kHeightField) return static_cast<const HeightField*>(shape)->GetCellMaterial(manifoldKey / 2);
  return shape->material;
}

// A contact pair's second body takes two-body rows when it moves and is solved in the
// same island (a body of another island, such as a kinematic body at rest, is treated
// as one that does not move).
bool SecondSimulated(const ContactPair& pair, const Island& island) {
  // The stored index alone proves nothing, so the slot must also hold this very body. The range
  // test has to come before the array read. The index is used later to address the frame's masses
  // and velocities.
  Body* b = pair.key.second;
  return b && b->state->IsMoving() && b->island == &island && b->indexInIsland < island.bodies.count &&
         island.bodies[b->indexInIsland] == b;
}

// The second body may be null (contact with the world), but the first must exist, since the row
// builders dereference it without a test.
bool PairSolved(const ContactPair* pair) { return pair && pair->IsTouching() && pair->key.first; }

// The world points of a manifold point: pA from A's centre, pB from B's (two-body) or
// from B's origin.
struct PointGeometry {
  // rA and rB are world-space arms from each centre of mass, needed for the angular parts of a
  // row; pA and pB are the two contact points in the world.
  Vector4 rA, rB, pA, pB;
};
// point0 is local to A and point1 local to B. Both branches describe the same pB up to rounding,
// because the centre is the origin plus the rotated local centre; they differ in whether the arm
// or the point is computed first.
PointGeometry GeometryOf(const ManifoldPoint& point, const ContactBodyInput& a, const ContactBodyInput& b, bool twoBody) {
  PointGeometry g;
  g.rA = SolveRotate(a.rotation, SolveSub(SolveLoad3(point.contact.point0), a.localCentre));
  g.pA = SolveAdd(a.centre, g.rA);
  if (twoBody) {
    g.rB = SolveRotate(b.rotation, SolveSub(SolveLoad3(point.contact.point1), b.localCentre));
    g.pB = SolveAdd(b.centre, g.rB);
  } else {
    g.pB = SolveAdd(SolveRotate(b.rotation, SolveLoad3(point.contact.point1)), b.origin);
    g.rB = SolveSub(g.pB, b.centre);
  }
  return g;
}

// Velocity of the body's material at arm r from its centre of mass: v + w x r.
Vector4 PointVelocity(const ContactBodyInput& side, const Vector4& r) {
  return SolveAdd(side.linear, SolveCross(side.angular, r));
}

// The body numbers are indices in the island, and rowIndex is the row's place in the frame's
// impulse array.
void WriteHeader(RowHeader& header, u16 bodyA, u16 bodyB, u32 rowIndex) {
  header.bodyA = bodyA;
  header.bodyB = bodyB;
  header.rowIndex = rowIndex;
  header.reserved[0] = 0;
  header.reserved[1] = 0;
}

// Stores three directions transposed: row k holds the k-th world component of each.
Matrix33 Transposed(const Vector4& d0, const Vector4& d1, const Vector4& d2) {
  Matrix33 m;
  m.r0 = SolveVec(d0.x, d1.x, d2.x);
  m.r1 = SolveVec(d0.y, d1.y, d2.y);
  m.r2 = SolveVec(d0.z, d1.z, d2.z);
  return m;
}

// Takes the next free row of a list and clears it, which is needed because the scratch block is
// reused and Layout does not clear the rows. The row must have been counted before Layout: the
// next list starts right after the reserved ones. The reference stays valid while further rows are
// taken, as the block does not move.
template <class Row>
Row& NextRow(SolverFrame& frame, u32 list) {
  Row& row = frame.ListRows<Row>(list)[frame.listCount[list]++];
  std::memset(static_cast<void*>(&row), 0, sizeof(Row));
  return row;
}

}  // namespace

namespace {

// Manifold or point friction, one or two bodies: the normal rows of every point, then
// the friction of the manifold or two friction rows after each point's normal row.
template <bool kTwoBody, bool kManifoldFriction>
void BuildManifoldRows(SolverFrame& frame, const ManifoldRowsInput& in) {
  constexpr RowBodies kBodies = kTwoBody ? kTwoBodyRow : kOneBodyRow;
  constexpr u32 kNormalList = kTwoBody ? kListContactNormalTwoBodies : kListContactNormalOneBody;
  constexpr u32 kManifoldList = kTwoBody ? kListManifoldFrictionTwoBodies : kListManifoldFrictionOneBody;
  constexpr u32 kPointList = kTwoBody ? kListPointFrictionTwoBodies : kListPointFrictionOneBody;
  using NormalRow = UnilateralRow<kBodies>;
  using FrictionBlock = ManifoldFrictionRow<kBodies>;
  using FrictionRow = PointFrictionRow<kBodies>;

  ContactManifold& manifold = *in.manifold;
  const ContactBodyInput& a = *in.a;
  const ContactBodyInput& b = *in.b;
  const u16 bodyB = kTwoBody ? b.index : 0;
  // Turns depth into a correcting speed. With a correction of 0.2, a step of 1/60 and no slop, k
  // is -12 and a depth of 0.01 gives a bias of -0.12. At a step of 0 inverseDt is 0, so no
  // correction is made.
  const f32 k = -frame.velocityCorrection * frame.inverseDt;
  // Bounds the loops to the size of pointsA and turns a negative count into 0 before the cast to
  // unsigned.
  const u32 count = static_cast<u32>(std::clamp(manifold.pointCount, 0, static_cast<s32>(ContactManifold::kMaxPoints)));
  Vector4* impulses = frame.Impulses();

  FrictionBlock* block = nullptr;
  u32 blockIndex = 0;
  if constexpr (kManifoldFriction) {
    // Taken before the normal rows because each of them stores its distance to this block. Its
    // contents follow after the loop, once the centroid and the impulse sum are known.
    block = &NextRow<FrictionBlock>(frame, kManifoldList);
    blockIndex = frame.TakeRowIndex();
  }

  Vector4 centroid{};
  Vector4 pointsA[ContactManifold::kMaxPoints];
  f32 impulseSum = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    ManifoldPoint& point = manifold.points[i];
    const Vector4 n = SolveLoad3(point.contact.normal);
    const PointGeometry g = GeometryOf(point, a, b, kTwoBody);
    const Vector4 separation = SolveSub(g.pB, g.pA);
    // The normal points from A towards B, so overlap is positive: with n = (0, 1, 0), pA at y = 1
    // and pB at y = 0.98, the depth is 0.02.
    const f32 depth = -SolveDot(n, separation);
    const Vector4 velocityA = PointVelocity(a, g.rA);
    // Negative while the bodies approach. In the one-body form B counts as standing still.
    const f32 vn = kTwoBody ? SolveDot(n, SolveSub(PointVelocity(b, g.rB), velocityA)) : -SolveDot(n, velocityA);
    const f32 j = k * (depth + frame.penetrationSlop);
    // Bounce applies only to an approach faster than the cutoff. With a cutoff of -1 and a
    // restitution of 0.5, vn = -3 gives -1.5, while vn = -0.5 gives 0 and lets a slow contact come
    // to rest.
    const f32 r = vn < frame.restitutionCutoff ? in.restitution * vn : 0.0f;
    // The stronger of the two is used, not their sum: j = -0.12 and r = -1.5 give -1.5, so a
    // bounce is not increased by the penetration correction.
    const f32 bias = std::fabs(j) < std::fabs(r) ? r : j;

    NormalRow& row = NextRow<NormalRow>(frame, kNormalList);
    const u32 rowIndex = frame.TakeRowIndex();
    WriteHeader(row.header, a.index, bodyB, rowIndex);
    row.bias = SolveSplat(bias);
    const Vector4 d = SolveScale(n, -1.0f);
    row.direction = d;
    const Vector4 half = SolveScale(separation, 0.5f);
    // Both arms are moved to the midpoint between pA and pB. With one common point of action the
    // opposite impulses on A and B produce no net torque on the pair, even when the points are
    // apart.
    row.angularA = SolveCross(SolveAdd(g.rA, half), d);
    if constexpr (kTwoBody) row.angularB = SolveCross(SolveSub(g.rB, half), n);
    if constexpr (kManifoldFriction) {
      const auto* target = reinterpret_cast<const u8*>(&block->normalImpulseSum);
      // A relative distance in 16-byte slots rather than a pointer: a target 320 bytes ahead is
      // stored as 20.
      row.link.link = static_cast<u32>((target - reinterpret_cast<const u8*>(&row)) / 16);
    }
    // Solve uses this index after the passes to find the point's impulse again.
    point.rowIndex = rowIndex;
    // The impulse kept from the last step is the starting guess; it is 0 when warm starting was
    // off then.
    impulses[rowIndex] = SolveSplat(point.impulse);
    impulseSum += point.impulse;
    pointsA[i] = g.pA;
    centroid = SolveAdd(centroid, g.pA);

    if constexpr (!kManifoldFriction) {
      // Friction at the contact point itself, along the sliding direction.
      Vector4 u = kTwoBody ? SolveSub(PointVelocity(b, g.rB), velocityA) : SolveScale(velocityA, -1.0f);
      // The part of B's velocity relative to A that lies in the contact plane: the normal
      // component is taken out.
      const Vector4 ut = SolveSub(u, SolveScale(n, SolveDot(u, n)));
      const f32 utSquared = SolveDot(ut, ut);
      Vector4 t1;
      // Below a sliding speed of 0.001 the direction is noise and normalizing would divide by
      // almost nothing, so an arbitrary perpendicular to the normal is used. Its fourth lane is
      // cleared to match the other vectors here.
      if (utSquared < 1e-6f) {
        Vector4::UnitPerpendicular(n, &t1);
        t1.w = 0.0f;
      } else {
        t1 = SolveScale(ut, 1.0f / std::sqrt(utSquared));
      }
      const Vector4 t2 = SolveCross(n, t1);
      // Two rows per point, each with an impulse index of its own; SolveIsland reserves 2 * points
      // for them.
      for (const Vector4& t : {t1, t2}) {
        FrictionRow& friction = NextRow<FrictionRow>(frame, kPointList);
        WriteHeader(friction.header, a.index, bodyB, frame.TakeRowIndex());
        friction.reserved = Vector4{0.0f, 0.0f, 0.0f, FLT_MAX};
        friction.direction = t;
        friction.angularA = SolveCross(g.rA, t);
        // A is pushed along t and B along -t, and t x rB equals rB x -t.
        if constexpr (kTwoBody) friction.angularB = SolveCross(t, g.rB);
        // Ties the friction row to the impulse of this point's normal row, which was given its
        // index above.
        friction.normalRow.rowIndex = rowIndex;
        friction.mu = SolveSplat(in.mu);
      }
    }
  }

  if constexpr (kManifoldFriction) {
    WriteHeader(block->header, a.index, bodyB, blockIndex);
    const f32 inverseCount = count ? 1.0f / static_cast<f32>(count) : 0.0f;
    centroid = SolveScale(centroid, inverseCount);
    f32 spread = 0.0f;
    for (u32 i = 0; i < count; ++i) {
      const Vector4 offset = SolveSub(pointsA[i], centroid);
      spread += std::sqrt(SolveDot(offset, offset));
    }
    // Mean distance of the points from their centroid, used as the lever arm against twisting
    // about the normal. Two points 0.5 from the centre give 1.0 / 2 = 0.5. The floor applies to
    // the sum, so coinciding points still get 0.001 / 2 = 0.0005.
    spread = std::max(spread, 0.001f) * inverseCount;
    const Vector4 rcA = SolveSub(centroid, a.centre);
    const Vector4 rcB = SolveSub(centroid, b.centre);
    Vector4 g = PointVelocity(a, rcA);
    if constexpr (kTwoBody) g = SolveSub(g, PointVelocity(b, rcB));
    // The normal of point 0 stands for the whole manifold, so this needs at least one point.
    const Vector4 normal = SolveLoad3(manifold.points[0].contact.normal);
    const Vector4 m = SolveScale(normal, -1.0f);
    auto small = [](const Vector4& v) {
      return std::fabs(v.x) < 0.001f && std::fabs(v.y) < 0.001f && std::fabs(v.z) < 0.001f;
    };
    // t0 is perpendicular to the sliding direction and t1, below, lies along it. With hardly any
    // sliding the cross product vanishes and the x axis is tried; if the normal itself lies along
    // x, that vanishes as well and the y axis serves.
    Vector4 t0 = SolveCross(m, g);
    if (small(t0)) t0 = SolveCross(m, SolveVec(1.0f, 0.0f, 0.0f));
    if (small(t0)) t0 = SolveCross(m, SolveVec(0.0f, 1.0f, 0.0f));
    t0 = SolveScale(t0, 1.0f / std::sqrt(SolveDot(t0, t0)));
    const Vector4 t1 = SolveCross(m, t0);
    // The third direction has no linear part: it only resists twisting, and its angular part is
    // the normal times the spread.
    block->tangents = Transposed(t0, t1, Vector4{});
    block->angularA = Transposed(SolveCross(rcA, t0), SolveCross(rcA, t1), SolveScale(m, spread));
    if constexpr (kTwoBody) {
      block->angularB = Transposed(SolveCross(rcB, SolveScale(t0, -1.0f)), SolveCross(rcB, SolveScale(t1, -1.0f)),
                                   SolveScale(normal, spread));
    }
    // Starts from the points' stored impulses, so the block has a normal load to work with before
    // the normal rows are solved.
    block->normalImpulseSum = SolveSplat(impulseSum);
    block->mu = SolveSplat(in.mu);
  }
}

}  // namespace

// The four forms share one signature so that BuildContactRows can choose between them by function
// pointer. The template flags are two bodies first, manifold friction second.
void BuildManifoldRowsTwoBody(SolverFrame& frame, const ManifoldRowsInput& in) { BuildManifoldRows<true, true>(frame, in); }
void BuildManifoldRowsOneBody(SolverFrame& frame, const ManifoldRowsInput& in) { BuildManifoldRows<false, true>(frame, in); }
void BuildPointRowsTwoBody(SolverFrame& frame, const ManifoldRowsInput& in) { BuildManifoldRows<true, false>(frame, in); }
void BuildPointRowsOneBody(SolverFrame& frame, const ManifoldRowsInput& in) { BuildManifoldRows<false, false>(frame, in); }

// Geometric mean: 0.4 and 0.9 give 0.6, and a frictionless side makes the whole contact
// frictionless.
f32 CombineFriction(f32 a, f32 b) {
  // A negative friction counts as none: its root would be NaN.
  return std::sqrt(std::max(a, 0.0f) * std::max(b, 0.0f));
}
// The bouncier material decides: 0.1 against 0.8 gives 0.8.
f32 CombineRestitution(f32 a, f32 b) { return std::max(a, b); }

// ---------------------------------------------------------------- the frame

SolverFrame* SolverFrame::Layout(u32 bodyCount, const u32 counts[kRowListCount], void** buffer, u32* bufferSize) {
  // The block holds, in order, the frame, the rows list by list, the masses (64 bytes per body),
  // the velocities (32 per body) and one 16-byte impulse per row. For 2 bodies and 3 rows of 10
  // slots together, 160 + 192 + 48 bytes follow the frame.
  u32 starts[kRowListCount];
  u64 slots = 0;
  u64 rows = 0;
  for (u32 list = 0; list < kRowListCount; ++list) {
    starts[list] = static_cast<u32>(slots);
    slots += static_cast<u64>(counts[list]) * RowSlotCounts[list];
    rows += counts[list];
  }
  const u64 rowsEnd = sizeof(SolverFrame) + 16 * slots;
  const u64 impulses = rowsEnd + 96ull * bodyCount;
  const u64 total = impulses + 16 * rows;
  // The sums are 64-bit so that huge counts fail here instead of wrapping round to a small size
  // that would pass.
  if (total > ScratchPool::kMaxBlock) return nullptr;
  if (!*buffer || *bufferSize < total) {
    // A block that is too small is released before the new one is requested, since its contents
    // are not needed. If that fails, the caller is left with null and size 0, and the next call
    // starts afresh.
    if (*buffer && g_ScratchPool) g_ScratchPool->Free(*buffer);
    *buffer = g_ScratchPool ? g_ScratchPool->Alloc(static_cast<u32>(total)) : nullptr;
    *bufferSize = *buffer ? static_cast<u32>(total) : 0;
    if (!*buffer) return nullptr;
  }
  auto* frame = static_cast<SolverFrame*>(*buffer);
  // Resets the list and row counters. The rows are cleared one at a time as they are taken, and
  // Solve writes the masses and velocities.
  std::memset(static_cast<void*>(frame), 0, sizeof(SolverFrame));
  for (u32 list = 0; list < kRowListCount; ++list) {
    frame->listStart[list] = starts[list];
    frame->listReserved[list] = counts[list];
  }
  frame->rowsOffset = sizeof(SolverFrame);
  frame->massesOffset = static_cast<u32>(rowsEnd);
  frame->velocitiesOffset = static_cast<u32>(rowsEnd + 64ull * bodyCount);
  frame->impulsesOffset = static_cast<u32>(impulses);
  frame->totalSize = static_cast<u32>(total);
  // Rows whose builder stores no starting impulse begin at 0.
  std::memset(static_cast<void*>(frame->Impulses()), 0, static_cast<size_t>(16 * rows));
  return frame;
}

// Must follow Layout, which zeroes these fields, and come before Solve, which reads them.
void SolverFrame::SetStep(f32 step, const Island& solved, const WorldSettings& s) {
  gravity[0] = s.gravity.x;
  gravity[1] = s.gravity.y;
  gravity[2] = s.gravity.z;
  // A step of 0 has no rate to correct at: the contact bias would be infinite.
  inverseDt = step != 0.0f ? 1.0f / step : 0.0f;
  dt = step;
  velocityCorrection = s.velocityCorrection;
  positionCorrection = s.positionCorrection;
  penetrationSlop = s.penetrationSlop;
  restitutionCutoff = s.restitutionCutoff;
  sleepTime = s.sleepTime;
  sleepLinearSpeed = s.sleepLinearSpeed;
  sleepAngularSpeed = s.sleepAngularSpeed;
  island = solved.index;
  // Packs the options into one word, and values too large for their field lose their upper bits:
  // 2049 position iterations become 1. SolveIsland applies the same mask to the friction mode when
  // counting, so that both choose the same kind of rows.
  settings = (s.frictionMode & 3u) | (static_cast<u32>(s.iterations & kIterationMask) << kIterationShift) |
             (static_cast<u32>(s.positionIterations & 0x7FF) << 16) | (s.warmStart ? 1u << 29 : 0u) |
             (s.sleepingEnabled ? 1u << 30 : 0u);
}

namespace {

// Calls visit(manifold, twoBody) for every manifold to be solved of the island's
// active contact pairs, in order.
template <class Visit>
void ForEachSolvedManifold(Island& island, Visit&& visit) {
  // Used for counting, building, reading impulses back and the position pass. These must visit the
  // same manifolds in the same order, so pairs, activity and point counts may not change in
  // between. Visitors can rely on at least one point.
  for (u32 p = 0; p < island.contacts.count; ++p) {
    ContactPair* pair = island.contacts[p];
    if (!PairSolved(pair)) continue;
    const bool twoBody = SecondSimulated(*pair, island);
    for (u32 e = 0; e < pair->ManifoldCount(); ++e) {
      ManifoldEntry& entry = pair->Entry(e);
      if (!entry.manifold || !entry.manifold->IsActive() || entry.manifold->pointCount <= 0) continue;
      visit(*pair, entry, *entry.manifold, twoBody);
    }
  }
}

u32 PointCount(const ContactManifold& manifold) {
  // Only the upper end is limited, because the filter above has already dropped counts of 0 and
  // less; a negative one would become a huge unsigned number.
  return static_cast<u32>(std::min(manifold.pointCount, static_cast<s32>(ContactManifold::kMaxPoints)));
}

// Bodies of the island in solver order; a body that cannot move is fixed.
bool IsFixed(Body* body) {
  // Kinematic bodies count as fixed here: they keep their velocity, but impulses cannot change it.
  RigidBody* rigid = SolveRigidOf(body);
  return !rigid || body->state->IsKinematic();
}

void RunPasses(SolverFrame& frame, u32 iterations) {
  const SolverState state{frame.Impulses(), frame.Masses(), frame.Velocities()};
  RowPasses::Run(frame, state, iterations);
}

}  // namespace

void SolverFrame::BuildContactRows(Island& solved) {
  const bool pointFriction = FrictionMode() != 0;
  ForEachSolvedManifold(solved, [&](ContactPair& pair, ManifoldEntry& entry, ContactManifold& manifold, bool twoBody) {
    // The first body is addressed by its island index without the membership test made for the
    // second, so a pair must be listed in the island of its first body.
    const ContactBodyInput a = SideOf(pair.key.first, true);
    const ContactBodyInput b = pair.key.second ? SideOf(pair.key.second, twoBody) : WorldOrigin();
    // The tag of point 0 picks one triangle or cell, hence one material per side for the whole
    // manifold.
    const u32 key = manifold.points[0].contact.tag;
    const Material* ma = ShapeMaterial(pair.key.first, entry.shapeA, key);
    const Material* mb = ShapeMaterial(pair.key.second, entry.shapeB, key);
    const ManifoldRowsInput in{&manifold, &a, &b, CombineFriction(ma ? ma->friction : 0.0f, mb ? mb->friction : 0.0f),
                               CombineRestitution(ma ? ma->restitution : 0.0f, mb ? mb->restitution : 0.0f)};
    // Has to match the choice made while counting in SolveIsland. A single point has no spread to
    // resist twisting with, so it gets two friction rows even in manifold mode.
    const bool manifoldFriction = !pointFriction && PointCount(manifold) >= 2;
    if (twoBody)
      (manifoldFriction ? BuildManifoldRowsTwoBody : BuildPointRowsTwoBody)(*this, in);
    else
      (manifoldFriction ? BuildManifoldRowsOneBody : BuildPointRowsOneBody)(*this, in);
  });
}

namespace {

// Whether the body's rows may address it by its index in the island: it is solved in
// this island at that index.
bool SolvedHere(const Body* body, const Island& island) {
  return body->island == &island && body->indexInIsland < island.bodies.count &&
         island.bodies[body->indexInIsland] == body;
}

// A joint takes rows when both its bodies are enabled, its first body moves in this
// island and a moving second body does too (a body of another island has no record in
// this frame). The counting and the build pass both ask this, so that the rows built
// are the rows counted.
bool JointSolved(const Constraint* joint, const Island& island) {
  if (!joint) return false;
  const Body* a = joint->key.first;
  const Body* b = joint->key.second;
  // Tested from cheap to specific, with the null test first. The first body needs a record in this
  // frame because rows address it by index.
  if (!a || !a->IsEnabled() || !a->state->IsMoving() || !SolvedHere(a, island)) return false;
  // No second body means a joint to the world. A second body that does not move may belong
  // elsewhere, since it takes no impulse.
  return !b || (b->IsEnabled() && (!b->state->IsMoving() || SolvedHere(b, island)));
}

}  // namespace

void SolverFrame::CountJointRows(u32 counts[kRowListCount], const Island& solved) {
  // Adds to counts already holding the contact rows, and must run before Layout.
  for (u32 c = 0; c < solved.constraints.count; ++c) {
    const Constraint* joint = solved.constraints[c];
    if (JointSolved(joint, solved)) Motion::CountJointRows(*joint, counts);
  }
}

// The qualifier selects the free function; the plain name would find this member instead.
void SolverFrame::BuildJointRows(Constraint* joint) { Motion::BuildJointRows(*joint, *this, penetrationSlop); }

void SolverFrame::Solve(Island& solved) {
  const u32 bodyCount = std::min(BodyCount(), solved.bodies.count);
  SolverBodyMass* masses = Masses();
  SolverBodyVelocity* velocities = Velocities();
  // Solver bodies: world inverse inertia and mass; gravity and damping into the velocities.
  for (u32 i = 0; i < bodyCount; ++i) {
    Body* body = solved.bodies[i];
    RigidBody* rigid = SolveRigidOf(body);
    SolverBodyVelocity& velocity = velocities[i];
    velocity.linear = rigid ? SolveLoad3(&rigid->linearVelocity.x) : Vector4{};
    velocity.angular = rigid ? SolveLoad3(&rigid->angularVelocity.x) : Vector4{};
    // Zero inverse mass and inertia make impulses on this body come to nothing. It skips gravity
    // and damping but keeps its velocity, so contacts and joints still feel its motion.
    if (IsFixed(body)) {
      masses[i] = kFixedBodyMass;
      continue;
    }
    rigid->GetWorldInverseInertia(&masses[i].inverseInertia);
    masses[i].inverseInertia.r0.w = masses[i].inverseInertia.r1.w = masses[i].inverseInertia.r2.w = 0.0f;
    masses[i].inverseMass = SolveSplat(rigid->inverseMass);
    // Damping is the share of speed lost per unit of time, so the result does not depend on the
    // step length: 0.19 over a step of 0.5 gives 0.81 ^ 0.5 = 0.9, and two such steps give 0.81.
    f32 factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (rigid->damping && dt != 0.0f) {
      const f32 c[4] = {rigid->damping->linear[0], rigid->damping->linear[1], rigid->damping->linear[2],
                        rigid->damping->angular};
      // A damping outside [0, 1] would turn the base negative (NaN) or the factor above 1.
      for (u32 k = 0; k < 4; ++k) factors[k] = std::pow(1.0f - std::clamp(c[k], 0.0f, 1.0f), dt);
    }
    const bool ignoreGravity = (body->bodyFlags & BodyFlag::kIgnoreGravity) != 0;
    for (u32 k = 0; k < 3; ++k) {
      const f32 pull = ignoreGravity ? 0.0f : gravity[k] * dt;
      // Gravity is added before the factor, so it is damped as well: from rest, a pull of -1 with
      // a factor of 0.9 gives -0.9.
      velocity.linear[k] = factors[k] * (velocity.linear[k] + pull);
      velocity.angular[k] *= factors[3];
    }
  }

  // Contact rows read velocities from the bodies, which do not have this step's gravity yet; only
  // the frame's copies do. A resting contact therefore does not bounce from the speed gravity adds
  // in this step.
  BuildContactRows(solved);
  SetPassMode(kPassModeVelocity);
  for (u32 c = 0; c < solved.constraints.count; ++c)
    if (JointSolved(solved.constraints[c], solved)) BuildJointRows(solved.constraints[c]);
  RunPasses(*this, IterationCount());

  // Normal impulses back into the manifold points (the next step's warm start).
  const bool keep = WarmStart();
  Vector4* impulses = Impulses();
  ForEachSolvedManifold(solved, [&](ContactPair&, ManifoldEntry&, ContactManifold& manifold, bool) {
    for (u32 i = 0; i < PointCount(manifold); ++i) {
      ManifoldPoint& point = manifold.points[i];
      // Has to happen before the position pass, which sets these impulses to zero. Without warm
      // starting the stored value is cleared, so the next build starts from nothing.
      point.impulse = keep ? impulses[point.rowIndex].x : 0.0f;
    }
  });
  // The final velocities are saved now because the position pass reuses the same array.
  for (u32 i = 0; i < bodyCount; ++i) {
    RigidBody* rigid = SolveRigidOf(solved.bodies[i]);
    if (!rigid) continue;
    for (u32 k = 0; k < 3; ++k) {
      rigid->linearVelocity[k] = velocities[i].linear[k];
      rigid->angularVelocity[k] = velocities[i].angular[k];
    }
  }

  const u32 positionIterations = PositionIterationCount();
  if (positionIterations == 0) return;
  // The position pass: the normal rows again, their bias the remaining penetration,
  // solved as velocities over a step of 1 and applied to the poses only.
  SetPassMode(kPassModePosition);
  // From here the array holds corrections, starting at no displacement.
  std::memset(static_cast<void*>(velocities), 0, sizeof(SolverBodyVelocity) * bodyCount);
  // Rewinds only the normal lists. The loop below meets the rows in build order and rewrites them
  // in place; their directions and arms still hold, as Solve has not moved a body yet.
  listCount[kListContactNormalOneBody] = 0;
  listCount[kListContactNormalTwoBodies] = 0;
  ForEachSolvedManifold(solved, [&](ContactPair& pair, ManifoldEntry&, ContactManifold& manifold, bool twoBody) {
    const ContactBodyInput a = SideOf(pair.key.first, true);
    const ContactBodyInput b = pair.key.second ? SideOf(pair.key.second, twoBody) : WorldOrigin();
    const u32 list = twoBody ? kListContactNormalTwoBodies : kListContactNormalOneBody;
    for (u32 i = 0; i < PointCount(manifold); ++i) {
      const ManifoldPoint& point = manifold.points[i];
      const PointGeometry g = GeometryOf(point, a, b, twoBody);
      const f32 depth = -SolveDot(SolveLoad3(point.contact.normal), SolveSub(g.pB, g.pA));
      // Never positive, so a gap is not pulled shut: with a correction of 0.2 and no slop, a depth
      // of 0.03 gives -0.006, while a gap of 0.01 would give +0.002 and becomes 0.
      const f32 bias = std::min(-positionCorrection * (depth + 2.0f * penetrationSlop), 0.0f);
      // Both forms share the slots the position pass rewrites.
      Vector4* slots = Rows() + listStart[list] + listCount[list]++ * RowSlotCounts[list];
      auto& normal = *reinterpret_cast<UnilateralRow<kOneBodyRow>*>(slots);
      normal.bias = SolveSplat(bias);
      // Detaches the row from the friction block it was linked to in the velocity pass.
      normal.link.link = 0;
      normal.link.linkHigh = 0;
      impulses[normal.header.rowIndex] = Vector4{};
    }
  });
  // With a step of 1 a solved velocity equals a displacement. The real step is put back after the
  // passes.
  const f32 savedInverseDt = inverseDt;
  const f32 savedDt = dt;
  inverseDt = 1.0f;
  dt = 1.0f;
  RunPasses(*this, positionIterations);
  inverseDt = savedInverseDt;
  dt = savedDt;
  for (u32 i = 0; i < bodyCount; ++i) {
    RigidBody* rigid = SolveRigidOf(solved.bodies[i]);
    if (!rigid || IsFixed(rigid)) continue;
    const Vector4 linear = rigid->linearVelocity;
    const Vector4 angular = rigid->angularVelocity;
    // Integrate moves a body by its velocity, so the correction is lent to it for one step of 1
    // and the real velocity then restored. The pose shifts without the body gaining speed.
    rigid->linearVelocity = velocities[i].linear;
    rigid->angularVelocity = velocities[i].angular;
    rigid->Integrate(1.0f);
    rigid->linearVelocity = linear;
    rigid->angularVelocity = angular;
  }
}

// ---------------------------------------------------------------- the island

void SolveIsland(Island* island, SolverJobContext& context, u32) {
  const WorldSettings& settings = *context.settings;
  // A single kinematic body has nothing to integrate into its velocities.
  const bool lonelyKinematic = island->bodies.count == 1 && island->bodies[0]->state->IsKinematic();
  SolverFrame* frame = nullptr;
  if (!settings.solverDisabled && !lonelyKinematic) {
    u32 counts[kRowListCount] = {};
    const bool pointFriction = (settings.frictionMode & 3u) != 0;
    // Mirrors the builders row for row. A manifold of four points needs 4 normal rows and 1
    // friction block, or 4 normal and 8 friction rows in point mode; a single point needs 1 and 2
    // in either mode.
    ForEachSolvedManifold(*island, [&](ContactPair&, ManifoldEntry&, ContactManifold& manifold, bool twoBody) {
      const u32 points = PointCount(manifold);
      counts[twoBody ? kListContactNormalTwoBodies : kListContactNormalOneBody] += points;
      if (!pointFriction && points >= 2)
        counts[twoBody ? kListManifoldFrictionTwoBodies : kListManifoldFrictionOneBody] += 1;
      else
        counts[twoBody ? kListPointFrictionTwoBodies : kListPointFrictionOneBody] += 2 * points;
    });
    SolverFrame::CountJointRows(counts, *island);
    // The scratch block stays with the context and is reused for the next island, so two solves
    // running at once must not share a context.
    frame = SolverFrame::Layout(island->bodies.count, counts, &context.scratch, &context.scratchSize);
    if (!frame) {
      static std::atomic<bool> s_Reported{false};
      // The exchange lets only the first thread to get here print, so the message appears once per
      // process.
      if (!s_Reported.exchange(true))
        std::fprintf(stderr, "Motion: no scratch memory for an island's solver frame; islands are integrated without contacts\n");
    }
  }
  if (frame) {
    // Loads the step into the zeroed frame first; Solve takes gravity, step and iteration counts
    // from there.
    frame->SetStep(context.dt, *island, settings);
    frame->Solve(*island);
  } else if (!lonelyKinematic) {
    // Reached when the solver is disabled or the frame could not be allocated.
    IntegrateVelocities(island->bodies.data, island->bodies.count, context.dt, settings.gravity);
  }
  // Runs on every path, so a lone kinematic body is moved here too.
  island->IntegrateAndSleep(context.dt, settings.sleepingEnabled, settings.sleepTime, settings.sleepLinearSpeed,
                            settings.sleepAngularSpeed);
}

}  // namespace Motion
