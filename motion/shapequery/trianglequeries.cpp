// Sphere, capsule and box queries against the triangles of a heightfield or a mesh: one
// set of walks (proximity, every hit, first hit) over a target adapter that knows how
// to collect the candidates under the query's box, fetch a triangle's corners and
// material, and number its contacts and hits.
#include <cfloat>

#include "motion/convex/convexdistance.h"
#include "motion/convex/timeofimpact.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/scratcharray.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"

namespace Motion {

namespace {

// Answers sphere, capsule and box queries against many triangles by collecting candidates under
// the query's start box and running a per-triangle routine on them. Each ShapeQuery method
// generated at the end wraps its target in an adapter and hands one of three walks the routine for
// its form. The two sweep walks first move the candidates into a list sorted by a lower bound on
// travel, so they can stop early; the proximity walk takes them as collected. Start box,
// direction, length, filter words and limits come from the context's cast entry, while the query
// core and radius come as arguments, so both must describe the same shape in the target's frame.
f32 TqDot(const Vector4& a, const f32 d[3]) { return a.x * d[0] + a.y * d[1] + a.z * d[2]; }

// The start box and the centre of the entry's query shape.
struct TqStart {
  f32 lower[3];
  f32 upper[3];
  f32 centre[3];
};

// Reads the box and centre through the concrete type the code names, so the code must match the
// object really stored there.
TqStart TqStartOf(const CastShape& shape) {
  TqStart start{};
  const CastBounds* bounds = nullptr;
  const f32* centre = nullptr;
  if (shape.code == CastCode::kSphere) {
    const auto& sphere = static_cast<const CastSphere&>(shape);
    bounds = &sphere.bounds;
    centre = sphere.centre;
  } else if (shape.code == CastCode::kCapsule) {
    const auto& capsule = static_cast<const CastCapsule&>(shape);
    bounds = &capsule.bounds;
    centre = capsule.centre;
  } else if (shape.code == CastCode::kBox) {
    const auto& box = static_cast<const CastBox&>(shape);
    bounds = &box.bounds;
    // Takes the address of x and later reads three floats from it, which relies on x, y and z
    // lying next to each other in Vector4.
    centre = &box.centre.x;
  } else if (shape.code == CastCode::kRay) {
    centre = static_cast<const CastRay&>(shape).origin;
  }
  for (u32 k = 0; k < 3; ++k) {
    // A ray has a centre but no box, so its box shrinks to that point; a code matching none of the
    // branches gives zeros throughout.
    start.centre[k] = centre ? centre[k] : 0.0f;
    start.lower[k] = bounds ? bounds->lower[k] : start.centre[k];
    start.upper[k] = bounds ? bounds->upper[k] : start.centre[k];
  }
  return start;
}

// The material-flag filter (cast words 6 and 7 against the material's flags) and the
// filter-word test (words 8-9 and 10-11 against its two 64-bit filter words). A
// triangle without any material passes both.
bool TqPassesFlags(const CastOptions& options, const Material* material) {
  return !material || !MaterialFilter::Rejects(&options.words[6], static_cast<u32>(material->tag));
}
// Passes when either pair of words shares a bit with its filter word; both need not match. With
// words 8-9 zero, word 10 = 0x4 and collision flags 0x4, the result is 0x4 and the triangle
// passes.
bool TqPassesFilterWords(const CastOptions& options, const Material* material) {
  if (!material) return true;
  // Words 9 and 11 are the high halves. The cast to u64 comes before the shift, since shifting a
  // 32-bit value by 32 is undefined.
  const u64 first = static_cast<u64>(options.words[9]) << 32 | options.words[8];
  const u64 second = static_cast<u64>(options.words[11]) << 32 | options.words[10];
  return ((second & material->filter.collisionFlags) | (first & material->filter.responseFlags)) != 0;
}

// The heightfield: 32-bit triangle numbers under the swept start box, its cells'
// materials, the flag filter for sweeps.
struct TqHeightField {
  const HeightField& field;

  u32 Total() const { return field.TriangleCount(); }
  // Must equal the size of the type Collect writes and Candidate reads, here u32, because the
  // candidate list is only told this number.
  static constexpr u32 kElementSize = 4;
  u32 Collect(const ShapeQuery& context, const TqStart& start, void* out, u32 maximum) const {
    const CastSweptShape& sweep = context.Sweep();
    f32 box[6];
    // Stretches the start box over the whole motion: a negative move lowers the lower side, a
    // positive one raises the upper side. For z from 2.75 to 3.25 moving -10, the box spans -7.25
    // to 3.25.
    for (u32 k = 0; k < 3; ++k) {
      const f32 move = sweep.direction[k] * sweep.length;
      box[k] = start.lower[k] + (move < 0.0f ? move : 0.0f);
      box[k + 3] = start.upper[k] + (move > 0.0f ? move : 0.0f);
    }
    return field.CollectTrianglesInBox(box, static_cast<u32*>(out), maximum);
  }
  u32 Candidate(const void* elements, u32 i) const { return static_cast<const u32*>(elements)[i]; }
  void Corners(u32 t, Vector4* a, Vector4* b, Vector4* c) const { field.GetTriangle(t, a, b, c); }
  // When false, the walks skip the filter test altogether and sweeps report the shape's own
  // material.
  bool Filtering() const { return field.cellMaterials.count != 0; }
  // Two triangles share each cell, so triangles 20 and 21 both take the material of cell 10.
  Material* TriangleMaterial(u32 t) const { return field.GetCellMaterial(t / 2); }
  Material* ShapeMaterial() const { return field.material; }
  bool SweepPasses(const CastOptions& options, const Material* material) const {
    return TqPassesFlags(options, material);
  }
  u32 ContactTag(u32 t) const { return t; }
  s32 HitIndex(u32 t) const { return static_cast<s32>(t); }
};

// The mesh: 16-bit indices along the sweep of the query's half extents, scaled corners,
// the filter test the cast's full-filter bit chooses, region keys in contact tags and
// the caller's numbering in hits.
struct TqMesh {
  const TriangleMesh& mesh;
  const MeshShape& shape;

  u32 Total() const { return mesh.triangles.count; }
  // Matches the u16 elements written by Collect and read by Candidate; triangle numbers therefore
  // stay below 65536, which ContactTag depends on.
  static constexpr u32 kElementSize = 2;
  u32 Collect(const ShapeQuery& context, const TqStart& start, void* out, u32 maximum) const {
    const CastSweptShape& sweep = context.Sweep();
    f32 half[3];
    // Upper side minus the box's middle: sides at 2.75 and 3.25 give 0.25. The extents go to the
    // collection together with the start centre, and the box itself is not stretched along the
    // motion.
    for (u32 k = 0; k < 3; ++k) half[k] = start.upper[k] - (start.upper[k] + start.lower[k]) * 0.5f;
    return mesh.CollectTrianglesAlongSegment(start.centre, sweep.direction, sweep.length, static_cast<u16*>(out),
                                             maximum, half, shape.scale);
  }
  u32 Candidate(const void* elements, u32 i) const { return static_cast<const u16*>(elements)[i]; }
  void Corners(u32 t, Vector4* a, Vector4* b, Vector4* c) const {
    // Vertices are stored unscaled, so the shape's scale is applied here on each axis; bounds,
    // impacts and facing tests all work on these scaled corners.
    const TriangleMesh::Triangle& triangle = mesh.triangles[t];
    Vector4* out[3] = {a, b, c};
    for (u32 k = 0; k < 3; ++k) {
      const f32* v = mesh.vertices[triangle.v[k]].v;
      *out[k] = {v[0] * shape.scale[0], v[1] * shape.scale[1], v[2] * shape.scale[2], 0.0f};
    }
  }
  bool Filtering() const { return shape.materialIndices.count != 0; }
  Material* TriangleMaterial(u32 t) const { return shape.GetTriangleMaterial(t); }
  Material* ShapeMaterial() const { return shape.material; }
  // Only sweeps choose between the two tests; the proximity walk uses the filter words whatever
  // this bit says.
  bool SweepPasses(const CastOptions& options, const Material* material) const {
    return (options.words[0] & CastOptions::kFullFilter) ? TqPassesFilterWords(options, material)
                                                         : TqPassesFlags(options, material);
  }
  // A mesh read without region keys tags key 0.
  u32 ContactTag(u32 t) const {
    // The region key fills the low 16 bits and the mesh's own triangle number the high 16.
    // Triangle 5 with key 9 gives 9 + 5 * 65536 = 327689.
    const u32 key = t < mesh.regionIds.count ? mesh.regionIds[t] : 0u;
    return (key & 0xFFFF) | t << 16;
  }
  // Hits carry the remapped input index, unlike contact tags, and the mask keeps it within 0 to
  // 65535.
  s32 HitIndex(u32 t) const { return static_cast<s32>(mesh.InputIndex(t) & 0xFFFF); }
};

// The list supplies the buffer and its capacity through the callback, and the target fills it in
// its own element width. The returned count bounds every later call to Candidate.
template <class Target>
u32 TqCollect(const ShapeQuery& context, const Target& target, const TqStart& start, CandidateList& candidates) {
  return candidates.Collect(
      [&](void* out, u32 maximum) { return target.Collect(context, start, out, maximum); });
}

// The proximity walk: the triangle routine of the query's form over every candidate
// that passes the filter-word test, until the contact limit.
template <class Target, class Query, class Member>
u32 TqProximity(const ShapeQuery& context, const Target& target, const Query& query, f32 queryRadius,
                ContactPoint* contacts, Member member) {
  CandidateList candidates(target.Total(), Target::kElementSize);
  // Candidates come from the entry's shape, not from the query argument, so a query reaching
  // outside that start box could miss triangles.
  const u32 found = TqCollect(context, target, TqStartOf(*context.entry->QueryShape()), candidates);
  const CastOptions& options = context.entry->options;
  const bool filtering = target.Filtering();
  const u32 limit = context.ContactLimit();
  Vector4 radius;
  radius.Splat(queryRadius);
  u32 count = 0;
  for (u32 i = 0; i < found && count < limit; ++i) {
    const u32 t = target.Candidate(candidates.Elements(), i);
    if (filtering && !TqPassesFilterWords(options, target.TriangleMaterial(t))) continue;
    Vector4 a, b, c;
    target.Corners(t, &a, &b, &c);
    // Marks where this triangle's contacts begin, so that the tagging below leaves those of
    // earlier triangles alone.
    const u32 before = count;
    (context.*member)(a, b, c, query, radius, contacts, &count);
    // One triangle may carry the count past the limit; the surplus is left uncounted and untagged.
    // With a limit of 2 and a count going from 1 to 4, the count returns to 2 and only contact 1
    // is tagged.
    if (count > limit) count = limit;
    for (u32 k = before; k < count; ++k) {
      contacts[k].reserved = 0;
      contacts[k].tag = target.ContactTag(t);
    }
  }
  return count;
}

// The point of the query core farthest along the unit direction.
f32 TqFront(const ConvexPoint& query, const f32 d[3]) { return TqDot(query.point, d); }
// The farthest point of a segment along any direction is an end point. When both lie equally far,
// point0 is used and the value is the same.
f32 TqFront(const ConvexSegment& query, const f32 d[3]) {
  const f32 along = TqDot(query.point1, d) - TqDot(query.point0, d);
  return along > 0.0f ? TqDot(query.point1, d) : TqDot(query.point0, d);
}
// Adds each half extent times the size of its axis's component along the direction. A box at z = 3
// with half extents 0.25, moving along -z, gives -3 + 0.25 = -2.75.
f32 TqFront(const ConvexBox& query, const f32 d[3]) {
  const Vector4* axes[3] = {&query.axisX, &query.axisY, &query.axisZ};
  const f32 h[3] = {query.halfExtents.x, query.halfExtents.y, query.halfExtents.z};
  f32 front = TqDot(query.position, d);
  for (u32 k = 0; k < 3; ++k) {
    const f32 along = TqDot(*axes[k], d);
    front += (along < 0.0f ? -h[k] : h[k]) * along;
  }
  return front;
}

struct TqOrdered {
  u32 triangle;
  // Travel along the direction, comparable with a hit's fraction times the sweep length. It is
  // negative when the triangle's rearmost corner already lies behind the query's front.
  f32 key;
};

// The candidates ordered by the lower bound of the travel before the query can reach
// them, in a block of the library allocator freed on every way out.
class TqOrderedList {
 public:
  ~TqOrderedList() { LibraryFree(m_Items); }

  // False when the block could not be had.
  template <class Target, class Query>
  bool Build(const ShapeQuery& context, const Target& target, const Query& query, f32 queryRadius,
             const CandidateList& candidates, u32 count) {
    // Computed in 64 bits so that a large count cannot wrap before the check, and the later cast
    // to u32 loses nothing. An empty candidate set also returns false, which the sweeps report as
    // no hit.
    const u64 bytes = static_cast<u64>(count) * sizeof(TqOrdered);
    if (count == 0 || bytes > 0x80000000u) return false;
    m_Items = static_cast<TqOrdered*>(LibraryAlloc(static_cast<u32>(bytes), 16));
    if (!m_Items) return false;
    const f32* d = context.Sweep().direction;
    // The leading surface of the query at the start: the front of its core plus the radius.
    const f32 front = TqFront(query, d) + queryRadius;
    for (u32 i = 0; i < count; ++i) {
      const u32 t = target.Candidate(candidates.Elements(), i);
      Vector4 a, b, c;
      target.Corners(t, &a, &b, &c);
      // A projection over a triangle is smallest at a corner, so the query cannot touch it before
      // its front has travelled to this value. A sphere of radius 0.25 at z = 3 moving down has
      // its front at -2.75; a triangle at z = 0 projects to 0, giving a key of 2.75.
      f32 low = TqDot(a, d);
      const f32 db = TqDot(b, d), dc = TqDot(c, d);
      if (db < low) low = db;
      if (dc < low) low = dc;
      Insert(t, low - front);
    }
    return true;
  }

  u32 Count() const { return m_Count; }
  const TqOrdered& operator[](u32 i) const { return m_Items[i]; }

 private:
  // Bisection: a new entry goes before an equal (or incomparable) entry the search meets.
  void Insert(u32 t, f32 key) {
    // Entries up to lo have smaller keys and entries from hi on do not. The search ends when the
    // two are adjacent, leaving hi as the insertion place. Signed values are needed for the
    // starting -1.
    s64 lo = -1, hi = m_Count;
    while (hi != lo + 1) {
      const s64 mid = (lo + hi) / 2;
      if (key < m_Items[mid].key) {
        hi = mid;
      } else if (key > m_Items[mid].key) {
        lo = mid;
      } else {
        // Reached on equal keys and also on NaN, for which both comparisons fail. With equal keys
        // the later candidate is placed first, so triangles 20 and 21 at one bound are walked as
        // 21, 20.
        hi = mid;
        break;
      }
    }
    // Moves from the back so that no entry is overwritten before it is copied. An insertion can
    // shift the whole list, so the cost of building grows with the square of the count in the
    // worst case.
    for (s64 k = m_Count; k > hi; --k) m_Items[k] = m_Items[k - 1];
    m_Items[hi] = {t, key};
    ++m_Count;
  }

  // Owned by this object and sized by Build for exactly its count. Insert does not check for room,
  // so Build may run only once per list.
  TqOrdered* m_Items = nullptr;
  u32 m_Count = 0;
};

// Here the member is a plain function pointer, unlike the ShapeQuery member pointer of the
// proximity walk. Only the query is given a radius and a motion, and the result is to be read only
// when this returns true.
template <class Query, class Member>
bool TqImpact(Member member, const Vector4& a, const Vector4& b, const Vector4& c, const Query& query,
              const Vector4& radius, const Vector4& motion, TimeOfImpactResult* result) {
  ConvexTriangle triangle;
  // The fourth component is set to 0 whatever the target left in it.
  triangle.vertex0 = {a.x, a.y, a.z, 0.0f};
  triangle.vertex1 = {b.x, b.y, b.z, 0.0f};
  triangle.vertex2 = {c.x, c.y, c.z, 0.0f};
  Vector4 zero;
  zero.SetZero();
  return member(result, triangle, zero, zero, query, radius, motion, true, 32);
}

// The every-hit walk: nearest bounds first; once the maximum is met, stops at the first
// bound past every kept hit. Without a list, answers at the first hit.
template <class Target, class Query, class Member>
bool TqSweepAll(const ShapeQuery& context, const Target& target, const Query& query, f32 queryRadius,
                SweepHitList* hits, Member member) {
  CandidateList candidates(target.Total(), Target::kElementSize);
  const u32 found = TqCollect(context, target, TqStartOf(*context.entry->QueryShape()), candidates);
  TqOrderedList ordered;
  // No candidates and a failed allocation both end here with false, and the hit list stays
  // untouched.
  if (!ordered.Build(context, target, query, queryRadius, candidates, found)) return false;
  // The ordered list now holds its own triangle numbers, so the candidates must not be read after
  // this.
  candidates.Release();
  const CastSweptShape& sweep = context.Sweep();
  const CastOptions& options = context.entry->options;
  const bool filtering = target.Filtering();
  const u32 maximum = context.MaxHits();
  Vector4 radius, motion;
  radius.Splat(queryRadius);
  motion = {sweep.direction[0] * sweep.length, sweep.direction[1] * sweep.length, sweep.direction[2] * sweep.length,
            0.0f};
  u32 count = 0;
  // With a maximum of 0 the count test below holds from the start, so this must begin at FLT_MAX
  // to keep the walk from stopping; every candidate is then tested. With a positive maximum it
  // begins low enough for the first hit to replace it.
  f32 farthest = maximum > 0 ? -FLT_MAX : FLT_MAX;
  for (u32 i = 0; i < ordered.Count(); ++i) {
    const u32 t = ordered[i].triangle;
    // The bound is only a lower limit, so a later candidate can still be hit nearer than a kept
    // one, and the list may grow past the maximum. With a maximum of 1, bounds 0.75, 0.85 and 5.0
    // and a first hit at 0.925, the second is still tested and the third ends the walk.
    if (count >= maximum && ordered[i].key > farthest) break;
    // Recorded with the hit as it stands unless the target has materials for single triangles, in
    // which case that one is filtered and recorded instead.
    Material* material = target.ShapeMaterial();
    if (filtering) {
      material = target.TriangleMaterial(t);
      if (!target.SweepPasses(options, material)) continue;
    }
    Vector4 a, b, c;
    target.Corners(t, &a, &b, &c);
    TimeOfImpactResult result;
    if (!TqImpact(member, a, b, c, query, radius, motion, &result)) continue;
    ++count;
    if (!hits) return true;
    ShapeQuery::AddSweepHit(result, sweep.length, material, target.HitIndex(t), hits);
    const f32 distance = result.fraction * sweep.length;
    if (distance > farthest) farthest = distance;
  }
  return count > 0;
}

// The first-hit walk: triangles facing away from the motion are skipped; the walk ends
// at the first bound past the best hit. A hit at the very end of the motion (fraction
// 1) counts like any other.
template <class Target, class Query, class Member>
bool TqSweepClosest(const ShapeQuery& context, const Target& target, const Query& query, f32 queryRadius,
                    SweepHitList* hits, Member member) {
  CandidateList candidates(target.Total(), Target::kElementSize);
  const u32 found = TqCollect(context, target, TqStartOf(*context.entry->QueryShape()), candidates);
  TqOrderedList ordered;
  if (!ordered.Build(context, target, query, queryRadius, candidates, found)) return false;
  candidates.Release();
  const CastSweptShape& sweep = context.Sweep();
  const CastOptions& options = context.entry->options;
  const bool filtering = target.Filtering();
  const f32* d = sweep.direction;
  Vector4 radius, motion;
  radius.Splat(queryRadius);
  motion = {d[0] * sweep.length, d[1] * sweep.length, d[2] * sweep.length, 0.0f};
  bool hit = false;
  // Starting above 1 lets a hit at fraction 1 replace it.
  f32 bestFraction = FLT_MAX;
  f32 bestDistance = FLT_MAX;
  TimeOfImpactResult best{};
  Material* bestMaterial = nullptr;
  u32 bestTriangle = 0;
  for (u32 i = 0; i < ordered.Count(); ++i) {
    const u32 t = ordered[i].triangle;
    // Keys only rise from here, so no later triangle can be hit sooner. A key equal to the best
    // distance is still tested.
    if (ordered[i].key > bestDistance) break;
    Material* material = target.ShapeMaterial();
    if (filtering) {
      material = target.TriangleMaterial(t);
      if (!target.SweepPasses(options, material)) continue;
    }
    Vector4 a, b, c;
    target.Corners(t, &a, &b, &c);
    const f32 e0[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const f32 e1[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    // Left unnormalised, as only the sign of the dot product counts. A triangle facing +z is kept
    // for a downward motion and skipped for an upward one; edge-on and zero-area triangles give 0
    // and are kept.
    const f32 n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
    if (d[0] * n[0] + d[1] * n[1] + d[2] * n[2] > 0.0f) continue;
    TimeOfImpactResult result;
    if (!TqImpact(member, a, b, c, query, radius, motion, &result)) continue;
    hit = true;
    // The strict comparison keeps the first triangle met when two are hit at the same fraction.
    if (result.fraction < bestFraction) {
      bestFraction = result.fraction;
      bestDistance = result.fraction * sweep.length;
      best = result;
      bestMaterial = material;
      bestTriangle = t;
    }
  }
  // Only the single best hit is added, after the walk has ended. Without a list the walk runs just
  // the same and only its answer is returned.
  if (hit && hits) ShapeQuery::AddSweepHit(best, sweep.length, bestMaterial, target.HitIndex(bestTriangle), hits);
  return hit;
}

}  // namespace

// Defines six ShapeQuery methods for one form: a proximity, an every-hit and a first-hit query for
// each of the two targets. The proximity routine is passed as a member pointer and the impact
// routine as a function pointer. Each body line ends in a backslash, so a line comment inside
// would swallow the rest of the macro.
#define MOTION_TRIANGLE_QUERIES(Form, Query, TriangleRoutine, Impact)                                                   \
  u32 ShapeQuery::Proximity##Form##VsHeightField(const HeightField& target, const Query& query, f32 queryRadius,  \
                                                 ContactPoint* contacts) const {                                 \
    return TqProximity(*this, TqHeightField{target}, query, queryRadius, contacts, &ShapeQuery::TriangleRoutine);       \
  }                                                                                                               \
  bool ShapeQuery::Sweep##Form##VsHeightFieldAll(const HeightField& target, const Query& query, f32 queryRadius,  \
                                                 SweepHitList* hits) const {                                     \
    return TqSweepAll(*this, TqHeightField{target}, query, queryRadius, hits, &Impact);                           \
  }                                                                                                               \
  bool ShapeQuery::Sweep##Form##VsHeightFieldClosest(const HeightField& target, const Query& query,               \
                                                     f32 queryRadius, SweepHitList* hits) const {                \
    return TqSweepClosest(*this, TqHeightField{target}, query, queryRadius, hits, &Impact);                       \
  }                                                                                                               \
  u32 ShapeQuery::Proximity##Form##VsTriangleMesh(const TriangleMesh& mesh, const Query& query, f32 queryRadius,  \
                                                  ContactPoint* contacts, const MeshShape& shape) const {        \
    return TqProximity(*this, TqMesh{mesh, shape}, query, queryRadius, contacts, &ShapeQuery::TriangleRoutine);         \
  }                                                                                                               \
  bool ShapeQuery::Sweep##Form##VsTriangleMeshAll(const TriangleMesh& mesh, const Query& query, f32 queryRadius,  \
                                                  SweepHitList* hits, const MeshShape& shape) const {            \
    return TqSweepAll(*this, TqMesh{mesh, shape}, query, queryRadius, hits, &Impact);                             \
  }                                                                                                               \
  bool ShapeQuery::Sweep##Form##VsTriangleMeshClosest(const TriangleMesh& mesh, const Query& query,               \
                                                      f32 queryRadius, SweepHitList* hits,                        \
                                                      const MeshShape& shape) const {                             \
    return TqSweepClosest(*this, TqMesh{mesh, shape}, query, queryRadius, hits, &Impact);                         \
  }

// The core type also selects the TqFront overload that gives the sweeps their bounds, so a new
// form needs one of its own.
MOTION_TRIANGLE_QUERIES(Box, ConvexBox, ProximityBoxVsTriangle, TimeOfImpactTriangleBox)
MOTION_TRIANGLE_QUERIES(Sphere, ConvexPoint, ProximitySphereVsTriangle, TimeOfImpactTrianglePoint)
MOTION_TRIANGLE_QUERIES(Capsule, ConvexSegment, ProximityCapsuleVsTriangle, TimeOfImpactTriangleSegment)

#undef MOTION_TRIANGLE_QUERIES

}  // namespace Motion
