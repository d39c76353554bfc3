/*
 * Moves particles out of boxes, spheres and capsules by three methods built alike: a public
 * function builds a small kernel for the shape and hands it to a templated loop over the particle
 * list. The projection loop puts a current position found inside onto the surface. The swept loop
 * walks the particle's path in the collider's own frame through ColliderMotion, pushing and
 * braking it at each step. The friction loop finds a contact at the current position, then lets
 * ApplyFriction shorten the motion relative to the collider. Thickness from a table is added to
 * the dimensions per particle.
 */
#include "motion/cloth/collisionkernels.h"

#include <cmath>

#include "motion/cloth/collidermotion.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/solverlanes.h"

namespace Motion {

namespace {

// The table's value for particle i, or 0 when there is no table or it does not reach i.
f32 TableValue(const QuantizedTable* table, u32 i) {
  // One table unit covers 16 particles, so with 2 units particle 31 is read and particle 32 gets
  // 0.
  if (!table || !table->bytes || i >= 16u * table->units) return 0.0f;
  return table->Value(i);
}

// The choice is made bit by bit, so each mask lane must be all ones or all zeros, as the SSE
// comparisons produce.
inline __m128 SelectLanes(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The smallest of x, y and z in all four lanes.
inline __m128 Min3(__m128 v) {
  // The fourth lane is left out because it belongs to no axis and could otherwise win the minimum.
  const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_min_ps(_mm_min_ps(x, y), z);
}

// The moved position with w 0 where the mask is set, else p unchanged (w kept). The mask
// is all lanes alike; a pinned particle (w below 0) is never moved.
inline __m128 Resolve(__m128 p, __m128 moved, __m128 mask) {
  const __m128 pw = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  mask = _mm_andnot_ps(_mm_cmplt_ps(pw, _mm_setzero_ps()), mask);
  return SelectLanes(mask, _mm_and_ps(moved, ClothLanes::XyzMask()), p);
}

struct BoxProjection {
  const Transform* t;
  __m128 h;
  // Takes p into the box's axes, snaps the axis of least depth to its face and turns the result
  // back to world. With half extents 1, 1, 1 and local (0.9, -0.2, 0.3) the depths are 0.1, 0.8
  // and 0.7, so only x changes, to 1.
  __m128 Move(__m128 p, f32 extra) const {
    const __m128 r0 = t->rotation.r0.Load(), r1 = t->rotation.r1.Load(), r2 = t->rotation.r2.Load();
    const __m128 d0 = _mm_sub_ps(p, t->translation.Load());
    const __m128 a = _mm_and_ps(_mm_movelh_ps(_mm_unpacklo_ps(Dot3Lanes(d0, r0), Dot3Lanes(d0, r1)), Dot3Lanes(d0, r2)),
                                ClothLanes::XyzMask());
    const __m128 half = _mm_add_ps(h, _mm_set1_ps(extra));
    // Clearing the sign bit gives the absolute value, so one depth per axis serves both opposite
    // faces.
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), a);
    const __m128 depth = _mm_sub_ps(half, magnitude);
    const __m128 m = Min3(depth);
    const __m128 face = SelectLanes(_mm_cmplt_ps(a, _mm_setzero_ps()), _mm_sub_ps(_mm_setzero_ps(), half), half);
    // m was copied out of a depth lane, so exact equality finds it again. Axes that tie are all
    // snapped, which puts the particle on an edge or a corner.
    const __m128 local = SelectLanes(_mm_cmpeq_ps(depth, m), face, a);
    const __m128 world = _mm_add_ps(RotateRowsLanes(local, r0, r1, r2), t->translation.Load());
    // The least depth is negative as soon as one axis lies beyond its half extent, so this one
    // test covers all three.
    return Resolve(p, world, _mm_cmpge_ps(m, _mm_setzero_ps()));
  }
};

struct SphereProjection {
  const Transform* t;
  f32 radius;
  __m128 Move(__m128 p, f32 extra) const {
    const __m128 c = t->translation.Load();
    const __m128 r = _mm_set1_ps(radius + extra);
    // Closer to the centre than this, the offset gives no dependable direction and a fixed one
    // replaces it.
    const __m128 e = _mm_set1_ps(5e-6f * radius);
    const __m128 diff = _mm_and_ps(_mm_sub_ps(p, c), ClothLanes::XyzMask());
    const __m128 l = _mm_sqrt_ps(Dot3Lanes(diff, diff));
    // _mm_set_ps takes the highest lane first, so the fixed direction is world z. The quotient is
    // computed even when it is discarded, hence the divisor held at e or above.
    const __m128 u =
        SelectLanes(_mm_cmplt_ps(l, e), _mm_set_ps(0.0f, 1.0f, 0.0f, 0.0f), _mm_div_ps(diff, _mm_max_ps(l, e)));
    return Resolve(p, _mm_add_ps(c, _mm_mul_ps(r, u)), _mm_cmple_ps(l, r));
  }
};

struct CapsuleProjection {
  const Transform* t;
  f32 halfLength;
  f32 radius;
  // A unit vector across the axis, the way out for a particle lying on the axis itself.
  __m128 perpendicular;
  __m128 Move(__m128 p, f32 extra) const {
    const __m128 c = t->translation.Load();
    const __m128 axis = _mm_and_ps(t->rotation.r1.Load(), ClothLanes::XyzMask());
    const __m128 L = _mm_set1_ps(halfLength);
    const __m128 r = _mm_set1_ps(radius + extra);
    const __m128 e = _mm_set1_ps(2.5e-6f * (halfLength + radius));
    // Clamping gives the nearest point of the core segment: with half length 2, a particle 3 along
    // the axis is measured from 2, the centre of the end cap.
    const __m128 along = _mm_min_ps(L, _mm_max_ps(_mm_sub_ps(_mm_setzero_ps(), L), Dot3Lanes(_mm_sub_ps(p, c), axis)));
    const __m128 f = _mm_add_ps(c, _mm_mul_ps(along, axis));
    const __m128 diff = _mm_and_ps(_mm_sub_ps(p, f), ClothLanes::XyzMask());
    const __m128 l = _mm_sqrt_ps(Dot3Lanes(diff, diff));
    const __m128 u = SelectLanes(_mm_cmplt_ps(l, e), perpendicular, _mm_div_ps(diff, _mm_max_ps(l, e)));
    return Resolve(p, _mm_add_ps(f, _mm_mul_ps(r, u)), _mm_cmple_ps(l, r));
  }
};

// Four list entries per pass, all four read before any is written, then one at a time.
template <class Kernel>
void RunProjection(const ProjectionCollisionArgs& args, const Kernel& kernel) {
  // The kernels carry the transform pointer and first read it in Move, so this test comes in time
  // for them.
  if (!args.positions || !args.particles || !args.transform) return;
  const QuantizedTable* table = args.thickness;
  auto extra = [&](u32 i) { return table ? TableValue(table, i) : 0.0f; };
  u32 n = 0;
  for (; n + 4 <= args.particleCount; n += 4) {
    // An index listed twice within one group is computed twice from the same old position and
    // stores the same result; in separate groups the second entry starts from the first one's
    // result.
    u32 index[4];
    __m128 moved[4];
    bool valid[4];
    for (u32 j = 0; j < 4; ++j) {
      index[j] = args.particles[n + j];
      valid[j] = index[j] < args.positionCount;
      if (valid[j]) moved[j] = kernel.Move(args.positions[index[j]].Load(), extra(index[j]));
    }
    for (u32 j = 0; j < 4; ++j)
      if (valid[j]) args.positions[index[j]].Store(moved[j]);
  }
  for (; n < args.particleCount; ++n) {
    const u32 i = args.particles[n];
    if (i < args.positionCount) args.positions[i].Store(kernel.Move(args.positions[i].Load(), extra(i)));
  }
}

f32 Length3(const Vector4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Pushes local point o out of the collider and answers the depth (0 when it is outside).
struct BoxSweep {
  Vector4 working;  // half extents less 0.0001
  f32 Push(Vector4& o, f32 extra) const {
    f32 u[3];
    // Each u is negative inside, and the largest marks the nearest face. With working 0.9999 on
    // each axis, no thickness and o at (0.9, 0, 0), u.x is -0.0999, so x becomes 0.9999 and the
    // depth answered is 0.0999.
    for (u32 a = 0; a < 3; ++a) u[a] = std::fabs(o[a]) - (working[a] + extra);
    if (!(u[0] < 0.0f && u[1] < 0.0f && u[2] < 0.0f)) return 0.0f;
    u32 axis = 0;
    if (u[1] > u[axis]) axis = 1;
    if (u[2] > u[axis]) axis = 2;
    const f32 face = working[axis] + extra;
    // Just one axis moves, the lower one on a tie, and a coordinate of exactly 0 goes to the
    // positive face.
    o[axis] = o[axis] >= 0.0f ? face : -face;
    return -u[axis];
  }
};

f32 PushRound(Vector4& o, const Vector4& f, f32 R) {
  Vector4 m;
  m.Sub(o, f);
  const f32 square = m.x * m.x + m.y * m.y + m.z * m.z;
  // Within 1e-4 of f no direction is taken from the offset: the point goes out along local x. This
  // also keeps the division below away from zero.
  if (square < 1e-8f) {
    o.x += R;
    return R;
  }
  const f32 l = std::sqrt(square);
  if (l >= R) return 0.0f;
  const f32 s = R / l;
  o.x = f.x + m.x * s;
  o.y = f.y + m.y * s;
  o.z = f.z + m.z * s;
  return R - l;
}

struct SphereSweep {
  f32 radius;
  // In the collider's own frame the sphere's centre is the origin.
  f32 Push(Vector4& o, f32 extra) const { return PushRound(o, Vector4{0.0f, 0.0f, 0.0f, 0.0f}, radius + extra); }
};

struct CapsuleSweep {
  f32 halfLength;
  f32 radius;
  f32 Push(Vector4& o, f32 extra) const {
    // The capsule runs along local y, so clamping y gives the nearest point of its core segment.
    const f32 y = o.y < -halfLength ? -halfLength : (o.y > halfLength ? halfLength : o.y);
    return PushRound(o, Vector4{0.0f, y, 0.0f, 0.0f}, radius + extra);
  }
};

template <class Kernel>
void RunSwept(const SweptCollisionArgs& args, const Kernel& kernel, f32 threshold) {
  if (!args.positions || !args.previousPositions || !args.particles || !args.transform || !args.previousTransform)
    return;
  // One motion serves the whole list, so a frame made for one particle's path is reused by the
  // next.
  ColliderMotion motion;
  if (!motion.Init(*args.previousTransform, *args.transform)) return;
  constexpr f32 kEpsilon = 1.1920929e-7f;
  Vector4 tolerance;
  tolerance.Splat(threshold);
  Vector4 path[ColliderMotion::kSlots];
  for (u32 n = 0; n < args.particleCount; ++n) {
    const u32 i = args.particles[n];
    if (i >= args.positionCount || i >= args.previousCount) continue;
    Vector4& p = args.positions[i];
    if (p.w < 0.0f) continue;
    const f32 extra = args.thickness ? TableValue(args.thickness, i) : 0.0f;
    const f32 mu = args.friction ? TableValue(args.friction, i) : args.mu;
    const u32 count = motion.LocalPath(args.previousPositions[i], p, tolerance, path, ColliderMotion::kSlots);
    // l is the position accepted so far. Later displacements are added to it and not to the raw
    // path points, so a push or a friction cut carries on through the rest of the step.
    Vector4 l = path[0];
    for (u32 k = 1; k < count; ++k) {
      Vector4 o;
      o.Store(_mm_add_ps(l.Load(), path[k].Load()));
      const f32 g = kernel.Push(o, extra);
      Vector4 move;
      move.Sub(o, l);
      const f32 square = move.x * move.x + move.y * move.y + move.z * move.z;
      // The second condition keeps the division by length away from zero.
      if (g > kEpsilon && square > kEpsilon) {
        const f32 length = Length3(move);
        // Friction takes back at most mu x depth of the move. A move of 0.5 with mu 0.4 and depth
        // 0.25 loses 0.1, so cut is 0.2; when mu x depth reaches the whole length, cut is 1 and
        // the particle sticks at l relative to the collider.
        const f32 cut = (length < mu * g ? length : mu * g) / length;
        o.x -= cut * move.x;
        o.y -= cut * move.y;
        o.z -= cut * move.z;
        l = o;
      } else if (g > kEpsilon) {
        // A move too short to measure stays where it was.
      } else {
        l = o;
      }
    }
    l.w = 0.0f;
    // The last slot is the current transform, so the local result lands where the collider ends
    // the step, carried along by its motion.
    l.TransformPoint(motion.Frame(ColliderMotion::kLastSlot));
    l.w = 0.0f;
    p = l;
  }
}

// A transform's rows with their fourth lanes cleared.
struct Frame {
  __m128 r0, r1, r2, t;
  explicit Frame(const Transform& x)
      : r0(_mm_and_ps(x.rotation.r0.Load(), ClothLanes::XyzMask())),
        r1(_mm_and_ps(x.rotation.r1.Load(), ClothLanes::XyzMask())),
        r2(_mm_and_ps(x.rotation.r2.Load(), ClothLanes::XyzMask())),
        t(_mm_and_ps(x.translation.Load(), ClothLanes::XyzMask())) {}
  // Dot products with the rows undo World only while the rows are orthonormal.
  __m128 Local(__m128 p) const {
    const __m128 d = _mm_sub_ps(p, t);
    return _mm_and_ps(_mm_movelh_ps(_mm_unpacklo_ps(Dot3Lanes(d, r0), Dot3Lanes(d, r1)), Dot3Lanes(d, r2)),
                      ClothLanes::XyzMask());
  }
  __m128 World(__m128 local) const { return _mm_add_ps(RotateRowsLanes(local, r0, r1, r2), t); }
};

// What the inside test of one particle found: the surface point, the depth and the normal
// whose outer side the result must keep (zero: no such limit).
struct Contact {
  bool inside;  // the friction step applies; otherwise only moved to s (a box face)
  __m128 s;
  f32 depth;
  __m128 n;
  bool squaredShortLength;  // the sphere's short-move rule
};

struct BoxFriction {
  Frame now;
  __m128 h;
  // Finds the nearest face as BoxProjection does, but in scalars, because the caller also needs
  // the depth and a single face normal.
  bool Test(__m128 p, f32 extra, Contact& out) const {
    const __m128 a = now.Local(p);
    // The fourth lane is cleared so that the thickness added to it cannot reach the face point.
    const __m128 half = _mm_and_ps(_mm_add_ps(h, _mm_set1_ps(extra)), ClothLanes::XyzMask());
    const __m128 depth = _mm_sub_ps(half, _mm_andnot_ps(_mm_set1_ps(-0.0f), a));
    alignas(16) f32 d[4];
    _mm_store_ps(d, depth);
    const f32 m = FloatMin(FloatMin(d[0], d[1]), d[2]);
    if (!(m >= 0.0f)) return false;
    const __m128 negative = _mm_cmplt_ps(a, _mm_setzero_ps());
    const __m128 face = SelectLanes(negative, _mm_sub_ps(_mm_setzero_ps(), half), half);
    const __m128 local = SelectLanes(_mm_cmpeq_ps(depth, _mm_set1_ps(m)), face, a);
    out.s = now.World(local);
    out.depth = m;
    out.inside = m > 0.0f;
    out.squaredShortLength = false;
    // The normal of the face the particle went out through: the first axis of the
    // smallest depth, outward on the side it lay.
    const u32 axis = d[0] == m ? 0 : (d[1] == m ? 1 : 2);
    alignas(16) f32 la[4];
    _mm_store_ps(la, a);
    const __m128 row = axis == 0 ? now.r0 : (axis == 1 ? now.r1 : now.r2);
    // With half extents of 1 and local (-0.9, 0.2, 0.3), axis is 0, the surface point lies at x =
    // -1 and the normal is minus r0.
    out.n = la[axis] < 0.0f ? _mm_sub_ps(_mm_setzero_ps(), row) : row;
    return true;
  }
};

struct SphereFriction {
  __m128 centre;
  f32 radius;  // as passed (without table thickness)
  // Answers a contact when the centre distance is at most the radius plus thickness. A particle
  // exactly on the surface counts with depth 0, so friction then cuts nothing.
  bool Test(__m128 p, f32 extra, Contact& out) const {
    const f32 r = radius + extra;
    const __m128 v = _mm_and_ps(_mm_sub_ps(p, centre), ClothLanes::XyzMask());
    const f32 d = _mm_cvtss_f32(_mm_sqrt_ss(Dot3Lanes(v, v)));
    const f32 delta = r - d;
    if (!(delta >= 0.0f)) return false;
    const f32 e = 5e-6f * radius;
    // Too near the centre for a direction, the normal falls back to world z, as in
    // SphereProjection.
    const __m128 n = d >= e ? _mm_div_ps(v, _mm_set1_ps(d)) : _mm_set_ps(0.0f, 1.0f, 0.0f, 0.0f);
    out.s = _mm_add_ps(centre, _mm_mul_ps(_mm_set1_ps(r), n));
    out.depth = delta;
    out.n = n;
    out.inside = true;
    out.squaredShortLength = true;
    return true;
  }
};

struct CapsuleFriction {
  __m128 centre;
  __m128 axis;
  __m128 perpendicular;
  f32 halfLength;
  f32 radius;
  // Works like the sphere test, measured from the nearest point k of the core segment instead of
  // the centre.
  bool Test(__m128 p, f32 extra, Contact& out) const {
    const f32 r = radius + extra;
    const f32 along = _mm_cvtss_f32(Dot3Lanes(_mm_sub_ps(p, centre), axis));
    const f32 clamped = along < -halfLength ? -halfLength : (along > halfLength ? halfLength : along);
    const __m128 k = _mm_add_ps(centre, _mm_mul_ps(_mm_set1_ps(clamped), axis));
    const __m128 v = _mm_and_ps(_mm_sub_ps(p, k), ClothLanes::XyzMask());
    const f32 d = _mm_cvtss_f32(_mm_sqrt_ss(Dot3Lanes(v, v)));
    const f32 delta = r - d;
    if (!(delta >= 0.0f)) return false;
    const f32 e = 2.5e-6f * (halfLength + radius);
    const __m128 n = d >= e ? _mm_div_ps(v, _mm_set1_ps(d)) : perpendicular;
    out.s = _mm_add_ps(k, _mm_mul_ps(_mm_set1_ps(r), n));
    out.depth = delta;
    out.n = n;
    out.inside = true;
    out.squaredShortLength = false;
    return true;
  }
};

// The friction step for a particle whose previous position is q, carried by c: the motion
// relative to the collider, ending on s, cut by at most mu x depth; then kept on the outer
// side of the plane through s with normal n.
__m128 ApplyFriction(const Contact& contact, __m128 q, __m128 c, f32 mu) {
  // Taking c off s leaves the motion relative to the collider. Along one tangent, with q = 0, c =
  // 0.1 and s = 0.5, f and g are 0.4; mu 0.5 and depth 0.2 allow a cut of 0.1, leaving 0.3, and
  // adding c back gives 0.4.
  const __m128 f = _mm_sub_ps(contact.s, c);
  const __m128 g = _mm_and_ps(_mm_sub_ps(f, q), ClothLanes::XyzMask());
  const f32 square = _mm_cvtss_f32(Dot3Lanes(g, g));
  f32 length = std::sqrt(square);
  // For such short moves the square is far smaller than the length, so the limit reaches it
  // sooner. A move of 1e-4 against a limit of 1e-6 is cut entirely, where the true length would
  // lose one hundredth.
  if (contact.squaredShortLength && square <= 1.1920929e-7f) length = square;
  __m128 r = f;
  if (length > 0.0f) {
    const f32 limit = mu * contact.depth;
    // When the limit covers the whole length, cut is 1 and r becomes q, so the particle ends at q
    // + c and rides with the collider.
    const f32 cut = (length < limit ? length : limit) / length;
    r = _mm_sub_ps(f, _mm_mul_ps(_mm_set1_ps(cut), g));
  }
  r = _mm_add_ps(r, c);
  // The cut pulls the particle back towards q + c, which may lie behind the surface plane. A
  // negative e is the distance behind it, and removing it along the normal puts the particle back
  // on the plane.
  const f32 e = _mm_cvtss_f32(Dot3Lanes(_mm_sub_ps(r, contact.s), contact.n));
  if (e < 0.0f) r = _mm_sub_ps(r, _mm_mul_ps(_mm_set1_ps(e), contact.n));
  return r;
}

// One variant of a kind: the tables' presence fixed at compile time, so the loop tests
// nothing per particle for them.
template <bool kThicknessTable, bool kFrictionTable, class Kernel>
void RunFrictionVariant(const PrimitiveCollisionArgs& args, const Kernel& kernel) {
  const Frame before(*args.previousTransform);
  const Frame now(*args.transform);
  for (u32 n = 0; n < args.particleCount; ++n) {
    const u32 i = args.particles[n];
    if (i >= args.positionCount || i >= args.previousCount) continue;
    Vector4& particle = args.positions[i];
    const __m128 p = particle.Load();
    if (particle.w < 0.0f) continue;
    const f32 extra = kThicknessTable ? TableValue(args.thickness, i) : 0.0f;
    Contact contact;
    if (!kernel.Test(p, extra, contact)) continue;
    __m128 moved = contact.s;
    if (contact.inside) {
      const __m128 q = args.previousPositions[i].Load();
      // c is how far the collider's motion, turn included, carries a point that sat at q: q is
      // fixed in the previous frame and read back through the current one.
      const __m128 c = _mm_sub_ps(now.World(before.Local(q)), _mm_and_ps(q, ClothLanes::XyzMask()));
      // Where a friction table is given but does not reach i, the coefficient is 0; args.mu does
      // not step in.
      const f32 mu = kFrictionTable ? TableValue(args.friction, i) : args.mu;
      moved = ApplyFriction(contact, q, _mm_and_ps(c, ClothLanes::XyzMask()), mu);
    }
    particle.Store(_mm_and_ps(moved, ClothLanes::XyzMask()));
  }
}

template <class Kernel>
void RunFriction(const PrimitiveCollisionArgs& args, const Kernel& kernel) {
  // The presence of each table is settled once per call, which selects one of four compiled loops.
  if (args.thickness && args.friction)
    RunFrictionVariant<true, true>(args, kernel);
  else if (args.thickness)
    RunFrictionVariant<true, false>(args, kernel);
  else if (args.friction)
    RunFrictionVariant<false, true>(args, kernel);
  else
    RunFrictionVariant<false, false>(args, kernel);
}

// This has to pass before a friction kernel is built, because building one already reads the
// current transform.
bool FrictionArgsUsable(const PrimitiveCollisionArgs& args) {
  return args.positions && args.previousPositions && args.particles && args.transform && args.previousTransform &&
         args.particleCount > 0;
}

}  // namespace

void CollideBox(const ProjectionCollisionArgs& args) {
  if (!args.halfExtents) return;
  // The transform is only stored as a pointer here; RunProjection tests it before the kernel reads
  // it.
  BoxProjection kernel{args.transform, _mm_and_ps(args.halfExtents->Load(), ClothLanes::XyzMask())};
  RunProjection(args, kernel);
}

void CollideSphere(const ProjectionCollisionArgs& args) {
  SphereProjection kernel{args.transform, args.radius};
  RunProjection(args, kernel);
}

void CollideCapsule(const ProjectionCollisionArgs& args) {
  // Unlike the box and the sphere, the capsule reads the rotation before RunProjection makes its
  // own test.
  if (!args.transform) return;
  Vector4 axis = args.transform->rotation.r1;
  axis.w = 0.0f;
  Vector4 perpendicular;
  // The axis is the same for the whole list, so the fallback direction is worked out once and kept
  // in the kernel.
  Vector4::UnitPerpendicular(axis, &perpendicular);
  perpendicular.w = 0.0f;
  CapsuleProjection kernel{args.transform, args.halfLength, args.radius, perpendicular.Load()};
  RunProjection(args, kernel);
}

void CollideBoxSwept(const SweptCollisionArgs& args) {
  if (!args.halfExtents) return;
  const Vector4& h = *args.halfExtents;
  BoxSweep kernel{{h.x - 0.0001f, h.y - 0.0001f, h.z - 0.0001f, 0.0f}};
  // The path is refined where a local step exceeds 0.8 of the smallest half extent, as far as the
  // grid allows: half extents 1, 0.5 and 2 give 0.4. The thinnest side decides, since a longer
  // step could pass through it unnoticed.
  const f32 smallest = FloatMin(FloatMin(h.x, h.y), h.z);
  RunSwept(args, kernel, 0.8f * smallest);
}

void CollideSphereSwept(const SweptCollisionArgs& args) {
  RunSwept(args, SphereSweep{args.radius}, 0.5f * args.radius);
}

void CollideCapsuleSwept(const SweptCollisionArgs& args) {
  // The radius alone sets the step limit, because the half length says nothing about how thin the
  // capsule is across.
  RunSwept(args, CapsuleSweep{args.halfLength, args.radius}, 0.5f * args.radius);
}

void CollideBoxWithFriction(const PrimitiveCollisionArgs& args) {
  if (!FrictionArgsUsable(args) || !args.halfExtents) return;
  BoxFriction kernel{Frame(*args.transform), _mm_and_ps(args.halfExtents->Load(), ClothLanes::XyzMask())};
  RunFriction(args, kernel);
}

void CollideSphereWithFriction(const PrimitiveCollisionArgs& args) {
  if (!FrictionArgsUsable(args)) return;
  SphereFriction kernel{Frame(*args.transform).t, args.radius};
  RunFriction(args, kernel);
}

void CollideCapsuleWithFriction(const PrimitiveCollisionArgs& args) {
  if (!FrictionArgsUsable(args)) return;
  const Frame now(*args.transform);
  Vector4 axis;
  // Frame has already cleared the fourth lane of this row, so the axis needs no clearing of its
  // own.
  axis.Store(now.r1);
  Vector4 perpendicular;
  Vector4::UnitPerpendicular(axis, &perpendicular);
  perpendicular.w = 0.0f;
  CapsuleFriction kernel{now.t, now.r1, perpendicular.Load(), args.halfLength, args.radius};
  RunFriction(args, kernel);
}

}  // namespace Motion
