// The walk of one cast entry: its candidate bodies (a broad-phase gather or its listed
// groups) through the body test, the shapes of each body through the adapters, and the
// hits kept in the claimed scratch slot. One template per step over the typed list: the
// lists differ only in their query shape, their hit family and the adapters they call.
#pragma once

#include <cmath>
#include <new>
#include <type_traits>

#include "motion/query/castexecute.h"
#include "motion/query/castlist.h"
#include "motion/runtime/scratcharray.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/world/bodygroup.h"
#include "motion/world/broadphase.h"
#include "motion/world/clothrayquery.h"
#include "motion/world/staticbody.h"

namespace Motion {

namespace CastWalk {

// The hit record sorts the lists into families at compile time; the family selects the scratch
// array, the adapters and the finishing step, so the branches of another family are not
// instantiated with the wrong record type.
template <class List>
inline constexpr bool kCastFamily = std::is_same_v<typename List::Hit, CastHit>;
template <class List>
inline constexpr bool kOverlapFamily = std::is_same_v<typename List::Hit, OverlapHit>;
// Rays are set apart because they are the one query that TestBody also takes to cloth bodies.
template <class List>
inline constexpr bool kRayList = std::is_same_v<typename List::Shape, CastRay>;
// Holds for two lists, the one that records overlap hits and the one that records plain values, so
// it says nothing about the hit family.
template <class List>
inline constexpr bool kPrimitiveList = std::is_same_v<typename List::Shape, CastPrimitive>;
// The solver's overlap lists: a sphere, capsule or box with overlap hits.
template <class List>
inline constexpr bool kSolverList = kOverlapFamily<List> && !kPrimitiveList<List>;

// Static and rigid bodies carry shape entries; cloth bodies and unknown kinds do not.
inline bool IsShapedKind(u16 kind) { return kind == BodyKind::kStatic || kind == BodyKind::kRigid; }

inline Aabb BoundsBox(const CastBounds& bounds) {
  return Aabb{{bounds.lower[0], bounds.lower[1], bounds.lower[2]}, {bounds.upper[0], bounds.upper[1], bounds.upper[2]}};
}

// The broad-phase gather of a world query, by query shape: a ray with a zero box, the
// swept shapes with their start box, the placed primitive by its world box.
inline void Gather(const TypedCastEntry<CastRay>& entry, PtrArray<BodyState>& out) {
  CastBatch::GatherRayCandidates(entry, out);
}
template <class Q>
void Gather(const TypedCastEntry<Q>& entry, PtrArray<BodyState>& out) {
  // Without a broad phase the output stays as it was; ProcessEntry then counts zero gathered
  // candidates and completes the cast without a hit.
  BroadPhaseInterface* broadPhase = entry.entry.broadPhase;
  if (!broadPhase) return;
  const Q& q = entry.Shape();
  if constexpr (std::is_same_v<Q, CastPrimitive>) {
    broadPhase->GatherInBox(BoundsBox(q.bounds), entry.entry.options.ToQueryFilter(), out);
  } else {
    const f32 start[3] = {q.centre[0], q.centre[1], q.centre[2]};
    broadPhase->GatherSwept(start, q.direction, q.length, entry.entry.options.ToQueryFilter(), out,
                            BoundsBox(q.bounds));
  }
}

// The segment-box test of a ray against a listed body's box; the cross axes are widened
// by 0.0001 of the box's half size, so a graze of an edge passes.
inline bool RayMeetsBox(const CastRay& ray, const Aabb& box) {
  // A separating-axis test: h is half the segment, m the segment's midpoint relative to the box
  // centre, e the box's half size, and a is |h| with the small widening. A ray from the origin
  // along x with length 10 has h = (5, 0, 0); for a box from (4, -1, -1) to (6, 1, 1) m is zero
  // and the ray passes.
  f32 h[3], m[3], e[3], a[3];
  for (u32 i = 0; i < 3; ++i) {
    h[i] = ray.direction[i] * ray.length * 0.5f;
    const f32 centre = (box.min[i] + box.max[i]) * 0.5f;
    e[i] = box.max[i] - centre;
    m[i] = ray.origin[i] + h[i] - centre;
    a[i] = std::fabs(h[i]) + 0.0001f * e[i];
    // The box's own axes use the unwidened |h|. For the same ray and a box from 12 to 14 in x, m
    // is -8 and 8 exceeds 5 + 1, a miss. The negated comparison also turns a NaN into a miss.
    if (!(std::fabs(m[i]) <= std::fabs(h[i]) + e[i])) return false;
  }
  // The three axes across the segment and a box edge catch rays that overlap the box on every
  // coordinate yet pass its corner. With h = (5, 5, 0), m = (3, -3, 0) and e = (1, 1, 1) the loop
  // above accepts 3 against 6, but here 30 exceeds about 10.0002 and the ray misses.
  return std::fabs(h[1] * m[0] - h[0] * m[1]) <= a[0] * e[1] + a[1] * e[0] &&
         std::fabs(h[2] * m[1] - h[1] * m[2]) <= a[1] * e[2] + a[2] * e[1] &&
         std::fabs(h[0] * m[2] - h[2] * m[0]) <= a[0] * e[2] + a[2] * e[0];
}

// The bounds test of a listed body, by list; the solver's lists test none.
template <class List>
bool ListedBodyInBounds(const typename List::Shape& q, const Aabb& box) {
  using Q = typename List::Shape;
  if constexpr (std::is_same_v<Q, CastRay>) {
    return RayMeetsBox(q, box);
  } else if constexpr (std::is_same_v<Q, CastPrimitive>) {
    // Touching boxes pass, since both comparisons include equality: an upper bound of 2 meets a
    // minimum of 2. The value list comes through here too, as it shares the primitive shape.
    for (u32 i = 0; i < 3; ++i)
      if (!(box.max[i] >= q.bounds.lower[i] && q.bounds.upper[i] >= box.min[i])) return false;
    return true;
  } else if constexpr (kOverlapFamily<List>) {
    return true;
  } else {
    return CastSweptBoxTest(q, box);
  }
}

// Whether a shape of the body passes the cast's shape filter: in the standard mode the
// entry's query filter word, then the material's flags against words 6 and 7 unless the
// target has per-triangle (per-cell) materials, which the triangle routines filter
// themselves; in the collision-filter mode CastBatch::ShapePassesCollisionFilter.
inline bool ShapePasses(const CastOptions& options, const ShapeEntry& entry, const BodyState& state) {
  // The two modes do not mix: with this flag set, neither the query filter word nor words 6 and 7
  // are consulted below.
  if (options.Flags() & CastOptions::kFullFilter) return CastBatch::ShapePassesCollisionFilter(options, entry, state);
  if (options.RejectsShape(entry.rayCastFlags)) return false;
  const Shape& shape = *entry.shape;
  const u16 code = ShapeKind::Index(shape.kind);
  // A mesh with material indices is let through whole; rejecting it on its single shape material
  // could drop triangles whose own materials pass.
  if (code == ShapeKind::Index(ShapeKind::kMesh) && static_cast<const MeshShape&>(shape).materialIndices.count != 0)
    return true;
  if (code == ShapeKind::Index(ShapeKind::kHeightField) &&
      static_cast<const HeightField&>(shape).cellMaterials.count != 0)
    return true;
  // A shape without a material has no flags to be rejected by, so it passes.
  const Material* material = shape.material;
  return !material || !MaterialFilter::Rejects(&options.words[6], static_cast<u32>(material->tag));
}

inline u64 RequiredBits(const CastOptions& options) {
  // Word 5 is the high half: words 4 and 5 holding 1 and 2 give 0x200000001. Widening before the
  // shift matters, because shifting a 32-bit value by 32 is undefined.
  return static_cast<u64>(options.words[5]) << 32 | options.words[4];
}

// Writes the query into the shape's frame from its kept world form.
inline void MoveToShapeFrame(const ShapeQuery& query, const Transform& transform, const CastRay& world) {
  // The overloads differ in the type of the world form, so TestBody makes one call for every list
  // and the compiler picks the conversion.
  query.MoveRayToShapeFrame(transform, world);
}
inline void MoveToShapeFrame(const ShapeQuery& query, const Transform& transform, const CastSphere& world) {
  query.MoveSphereToShapeFrame(transform, world);
}
inline void MoveToShapeFrame(const ShapeQuery& query, const Transform& transform, const CastCapsule& world) {
  query.MoveCapsuleToShapeFrame(transform, world);
}
inline void MoveToShapeFrame(const ShapeQuery& query, const Transform& transform, const CastBox& world) {
  query.MoveBoxToShapeFrame(transform, world);
}
// The placed primitive stays in world space: the agents take both world transforms.
inline void MoveToShapeFrame(const ShapeQuery&, const Transform&, const CastPrimitive&) {}

// The list's collect adapter (Hit: the family's record) and any-hit adapter.
template <class List, class Hit>
bool Collect(const ShapeQuery& query, Body* body, u32 index, const Shape& shape, const Transform& transform,
             CollisionAgentMatrix* agents, ContactPoint* contacts, Hit* first, u16* order, u32* count) {
  using Q = typename List::Shape;
  // The answer tells whether this shape contributed a hit, while count carries the running number
  // of kept hits from shape to shape. The branches are resolved at compile time because the
  // adapters of the two families take different hit records.
  if constexpr (kCastFamily<List>) {
    if constexpr (std::is_same_v<Q, CastRay>)
      return query.CollectRayHits(body, index, shape, transform, agents, contacts, first, order, count);
    else if constexpr (std::is_same_v<Q, CastSphere>)
      return query.CollectSphereHits(body, index, shape, transform, agents, contacts, first, order, count);
    else if constexpr (std::is_same_v<Q, CastCapsule>)
      return query.CollectCapsuleHits(body, index, shape, transform, agents, contacts, first, order, count);
    else
      return query.CollectBoxHits(body, index, shape, transform, agents, contacts, first, order, count);
  } else if constexpr (kOverlapFamily<List>) {
    if constexpr (std::is_same_v<Q, CastPrimitive>)
      return query.CollectPrimitiveOverlaps(body, index, shape, transform, agents, contacts, first, order, count);
    else if constexpr (std::is_same_v<Q, CastSphere>)
      return query.CollectSphereOverlaps(body, index, shape, transform, agents, contacts, first, order, count);
    else if constexpr (std::is_same_v<Q, CastCapsule>)
      return query.CollectCapsuleOverlaps(body, index, shape, transform, agents, contacts, first, order, count);
    else
      return query.CollectBoxOverlaps(body, index, shape, transform, agents, contacts, first, order, count);
  } else {
    // The value list: what a body shape would add is open; nothing is recorded.
    return false;
  }
}

// The counterpart of Collect for a maximum of 0: it stores no record and leaves the hit count
// alone, so its answer is the whole outcome for the shape.
template <class List>
bool AnyHit(const ShapeQuery& query, const Shape& shape, const Transform& transform, CollisionAgentMatrix* agents) {
  using Q = typename List::Shape;
  // The order of the branches matters. The solver's lists use the same sphere, capsule and box
  // types as the swept casts, so they must be turned away before those types are compared.
  if constexpr (std::is_same_v<Q, CastPrimitive>)
    return query.AnyPrimitiveOverlap(shape, transform, agents);
  else if constexpr (kSolverList<List>)
    return false;  // the solver's lists always keep hits
  else if constexpr (std::is_same_v<Q, CastRay>)
    return query.AnyRayHit(shape, transform, agents);
  else if constexpr (std::is_same_v<Q, CastSphere>)
    return query.AnySphereHit(shape, transform, agents);
  else if constexpr (std::is_same_v<Q, CastCapsule>)
    return query.AnyCapsuleHit(shape, transform, agents);
  else
    return query.AnyBoxHit(shape, transform, agents);
}

// Completes a result that no walk fills: done, no hit, the entry's user value.
inline void CompleteWithoutHit(CastResult& result, const CastEntry& entry) {
  // The state is published last, because another worker may be observing it as a dependency and
  // should find the other fields already filled in.
  result.firstHit = 0;
  result.userValue = entry.userValue;
  result.PublishState(CastResult::State(true, false, 0, 0));
}

}  // namespace CastWalk

inline bool CastBatch::ShapePassesCollisionFilter(const CastOptions& options, const ShapeEntry& entry,
                                                  const BodyState& state) {
  // The filter is tested between the cast's record and the shape entry's own; only a pair that
  // passes goes on to the material.
  const QueryFilter query = options.ToQueryFilter();
  const CollisionFilter own = {entry.collisionFlags, entry.responseFlags, entry.localCollisionFlags,
                               entry.localResponseFlags};
  if (!CollisionFilter::Test(query.filter, own, query.owner == state.group,
                             (state.flags & BodyStateFlag::kGroupFiltering) != 0))
    return false;
  const Material* material = entry.shape->material;
  if (!material) return true;
  const u64 first = static_cast<u64>(options.words[9]) << 32 | options.words[8];
  const u64 second = static_cast<u64>(options.words[11]) << 32 | options.words[10];
  // The words cross over: words 8 and 9 meet the material's response flags, words 10 and 11 its
  // collision flags, and one common bit in either pair is enough. With 4 in word 8 and response
  // flags of 6 the shape passes; with all four words zero a shape that has a material is rejected.
  return ((second & material->filter.collisionFlags) | (first & material->filter.responseFlags)) != 0;
}

inline bool CastBatch::NoRequiredShapeInBody(const Body& body, u64 required) {
  // Both callers negate the answer, so a cloth body inside the bounds counts as a hit without a
  // look at its contents.
  if (!body.state || !CastWalk::IsShapedKind(body.state->kind)) return false;
  const StaticBody& shaped = static_cast<const StaticBody&>(body);
  for (u32 k = 0; k < shaped.EntryCount(); ++k) {
    const ShapeEntry& entry = shaped.Entry(k);
    // Each required bit must be present: for a mask of 6, flags of 2 do not qualify and flags of 7
    // do. A mask of 0 is met by the first entry that has a shape.
    if (entry.shape && (entry.rayCastFlags & required) == required) return false;
  }
  return true;
}

inline bool CastBatch::NoRequiredShapeInRange(BodyState* const* candidates, u32 count, u64 required) {
  for (u32 k = 0; k < count; ++k) {
    const BodyState* state = candidates[k];
    // The first candidate that is not ruled out ends the scan, and one without an owner is not
    // ruled out.
    if (!state->owner || !NoRequiredShapeInBody(*state->owner, required)) return false;
  }
  return true;
}

template <class List>
auto& CastBatch::HitArrayOf(CastScratch& scratch, u32 scratchSlot) {
  // The three arrays have different element types, so the return type is deduced separately for
  // each list from the one branch that is compiled.
  if constexpr (CastWalk::kCastFamily<List>)
    return scratch.hits[scratchSlot];
  else if constexpr (CastWalk::kOverlapFamily<List>)
    return scratch.overlapHits[scratchSlot];
  else
    return scratch.values[scratchSlot];
}

template <class List>
bool CastBatch::ProcessEntry(u32 index, CastWorkerContext& context, u32 scratchSlot) {
  List& typed = ListAs<List>();
  typename List::Entry& typedEntry = typed.entries.data[index];
  CastEntry& entry = typedEntry.entry;
  CastResult& result = typed.results.data[index];
  if (!entry.Active()) {
    CastWalk::CompleteWithoutHit(result, entry);
    return true;
  }
  const CastHandle dependency = entry.options.Dependency();
  // The index is checked against the results of this same list before it is used, so a dependency
  // on another kind or beyond the list has no effect and the cast runs normally.
  if (CastHandleKind(dependency) == List::kDependencyKind && CastHandleIndex(dependency) < typed.results.count) {
    const u32 state = typed.results.data[CastHandleIndex(dependency)].ObserveState();
    // Bit 0 means done and bit 1 hit. A dependency that is still running on another worker skips
    // nothing here: this cast runs in full, and ApplyDependencies takes its hit away after the run
    // if the flags ask for it.
    if (state & 1) {
      const bool hit = (state & 2) != 0;
      const u32 flags = entry.options.Flags();
      if (((flags & CastOptions::kSkipIfDependencyHit) && hit) ||
          ((flags & CastOptions::kSkipIfDependencyMissed) && !hit)) {
        // Registration raised the use counts of listed targets, and this path does not reach the
        // walk that lowers them, so they are given back here.
        if (entry.Form() == CastForm::kListed)
          for (u32 g = 0; g < entry.listedCount; ++g)
            ReleaseListedGroup(typed.listedGroups.data[entry.FirstListed() + g]);
        CastWalk::CompleteWithoutHit(result, entry);
        return true;
      }
    }
  }
  if (entry.Mode() == CastMode::kWorld) {
    PtrArray<BodyState>& candidates = context.scratch->candidates[scratchSlot];
    // Entries processed on the same scratch slot append to one candidate array, so the entry's
    // share is the difference: 40 before and 47 after give a range of 7 starting at 40.
    const u32 before = candidates.count;
    CastWalk::Gather(typedEntry, candidates);
    const u32 gathered = candidates.count - before;
    if (gathered == 0) {
      CastWalk::CompleteWithoutHit(result, entry);
      return true;
    }
    // The first index keeps all its bits: a slot may gather more than 2^20 candidates in a run.
    items.data[index] = CastGatheredRange{gathered, before, scratchSlot};
    return WalkCandidates<List>(index, context, scratchSlot);
  }
  if (entry.Mode() == CastMode::kListed) return WalkCandidates<List>(index, context, scratchSlot);
  // AddEntry admits only the two modes above; an entry with another mode value still ends with a
  // done result.
  CastWalk::CompleteWithoutHit(result, entry);
  return true;
}

template <class List>
bool CastBatch::WalkCandidates(u32 index, CastWorkerContext& context, u32 scratchSlot) {
  List& typed = ListAs<List>();
  CastEntry& entry = typed.entries.data[index].entry;
  CastResult& result = typed.results.data[index];
  if (result.Done()) return true;
  const u32 maximum = entry.MaxHits();
  CastScratch& scratch = *context.scratch;
  auto& hits = HitArrayOf<List>(scratch, scratchSlot);
  IndexArray& order = scratch.order[scratchSlot];
  // The scratch arrays are reused from entry to entry. The hits of the previous entry were moved
  // to the worker's array when it finished, so resetting the counts loses none of them.
  hits.count = 0;
  order.count = 0;
  CastRun::GrowToAtLeast(hits, maximum);
  if constexpr (CastWalk::kCastFamily<List>) CastRun::GrowToAtLeast(order, maximum);
  // Growth may fail, so the capacity is what decides. A maximum of 0 passes without storage,
  // because such a cast only asks whether there is a hit.
  if (maximum > hits.capacity || (CastWalk::kCastFamily<List> && maximum > order.capacity)) {
    // No room for the hits this cast may keep: it completes without them.
    CastWalk::CompleteWithoutHit(result, entry);
    // Only listed mode raised use counts at registration; the groups of a world cast that excludes
    // them were not counted and must not be released.
    if (entry.Form() == CastForm::kListed)
      for (u32 g = 0; g < entry.listedCount; ++g) ReleaseListedGroup(typed.listedGroups.data[entry.FirstListed() + g]);
    return true;
  }

  // Contact scratch of the overlap lists: room for the maximum, at least 2.
  u32 contactCapacity = 0;
  if constexpr (CastWalk::kOverlapFamily<List>) {
    const bool wanted =
        !CastWalk::kPrimitiveList<List> || (entry.options.Flags() & CastOptions::kCollectContacts) != 0;
    // A maximum of 1 gives room for 2 contacts and a maximum of 8 for 8. The placed primitive gets
    // contacts only when its flags ask for them; the solver's lists get them regardless.
    if (wanted) contactCapacity = maximum > 2 ? maximum : 2;
  }
  ScratchElements contactScratch(contactCapacity, static_cast<u32>(sizeof(ContactPoint)),
                                 ScratchElements::Rule::kContacts);
  ContactPoint* contacts = contactCapacity ? static_cast<ContactPoint*>(contactScratch.Data()) : nullptr;
  // If the scratch could not be had, the walk still runs, with a null contact pointer and a
  // capacity of 0.
  if (!contacts) contactCapacity = 0;

  if (entry.Mode() == CastMode::kWorld) {
    TestCandidateRange<List>(index, contacts, contactCapacity, context, scratchSlot);
  } else {
    u8 proceed = 1;
    const u32 firstListed = entry.FirstListed();
    for (u32 g = 0; g < entry.listedCount; ++g) {
      BodyGroup* group = typed.listedGroups.data[firstListed + g];
      // RemoveBodyGroup may have emptied this listing between registration and run.
      if (!group) continue;
      TestBodyGroup<List>(index, entry, result, contacts, group, &proceed, context, scratchSlot);
      // The count is lowered once this walk has finished with the group, so the group must not be
      // touched through this pointer afterwards.
      ReleaseListedGroup(group);
      if (!proceed) {
        // The groups not reached still hold the count taken at registration. If the second of five
        // groups answers the cast, the first two were released in the outer loop and the other
        // three are released here.
        for (u32 rest = g + 1; rest < entry.listedCount; ++rest)
          ReleaseListedGroup(typed.listedGroups.data[firstListed + rest]);
        break;
      }
    }
  }
  contactScratch.Release();

  // A hit with a count of 0, as from an any-hit or bounds-only cast, has no records to move and
  // keeps only its hit bit.
  if (result.HitCount() >= 1) {
    if constexpr (CastWalk::kCastFamily<List>)
      FinishCastResult<List>(result, hits, order, context, scratchSlot);
    else if constexpr (CastWalk::kOverlapFamily<List>)
      FinishOverlapResult<List>(result, hits, order, context, scratchSlot);
    else
      FinishValueResult<List>(result, hits, order, context, scratchSlot);
  }
  result.userValue = entry.userValue;
  // Adds the done bit to whatever hit bit and count the walk left. It comes after the hits have
  // been moved and the user value stored, since a dependent cast may observe this state from
  // another worker.
  result.PublishState(result.state | 1);
  return true;
}

template <class List>
bool CastBatch::TestCandidateRange(u32 index, ContactPoint* contacts, u32, CastWorkerContext& context,
                                   u32 scratchSlot) {
  List& typed = ListAs<List>();
  CastEntry& entry = typed.entries.data[index].entry;
  CastResult& result = typed.results.data[index];
  const CastGatheredRange& range = items.data[index];
  if (range.count == 0 || range.scratchSlot >= kCastWorkers) return true;
  // The range keeps an index rather than a pointer, because a later gather on the same slot may
  // grow the array and move its block.
  BodyState* const* candidates = context.scratch->candidates[range.scratchSlot].data + range.first;
  const u32 flags = entry.options.Flags();
  if (flags & CastOptions::kBoundsOnly) {
    // In the collision-filter mode the required bits are not consulted: a range that is not empty
    // is a hit by itself. The count stays 0, as no hit record exists.
    if ((flags & CastOptions::kFullFilter) ||
        !NoRequiredShapeInRange(candidates, range.count, CastWalk::RequiredBits(entry.options)))
      result.state |= 2;
    return true;
  }
  u8 proceed = 1;
  // Stops as soon as a body answers the cast, by a first hit when none are kept or by a full
  // overlap list.
  for (u32 k = 0; k < range.count && proceed; ++k)
    TestBody<List>(index, entry, result, contacts, candidates[k]->owner, &proceed, context, scratchSlot);
  return true;
}

template <class List>
bool CastBatch::TestBodyGroup(u32 index, CastEntry& entry, CastResult& result, ContactPoint* contacts,
                              BodyGroup* group, u8* proceed, CastWorkerContext& context, u32 scratchSlot) {
  // This is the entry's own query, which TestBody moves into shape frames and then restores. The
  // bounds test of the next body relies on that restoration.
  const typename List::Shape& q = *static_cast<const typename List::Shape*>(entry.QueryShape());
  const u32 flags = entry.options.Flags();
  for (u32 b = 0; b < group->BodyCount() && *proceed; ++b) {
    Body* body = group->GetBody(b);
    if (!body || !body->state) continue;
    const BodyState& state = *body->state;
    // Listed bodies do not come from a broad-phase gather, so the body filter is applied here.
    if (!entry.options.AcceptsBody(state)) continue;
    // The solver's lists take no listed targets: past the filters nothing is tested.
    if constexpr (CastWalk::kSolverList<List>) continue;
    if (!CastWalk::ListedBodyInBounds<List>(q, state.bounds)) continue;
    if (flags & CastOptions::kBoundsOnly) {
      if ((flags & CastOptions::kFullFilter) ||
          !NoRequiredShapeInBody(*body, CastWalk::RequiredBits(entry.options))) {
        // One qualifying body answers the whole cast: clearing proceed ends this loop and makes
        // WalkCandidates release the remaining groups.
        result.state |= 2;
        *proceed = 0;
      }
      continue;
    }
    TestBody<List>(index, entry, result, contacts, body, proceed, context, scratchSlot);
  }
  return true;
}

template <class List>
bool CastBatch::TestBody(u32 index, CastEntry& entry, CastResult& result, ContactPoint* contacts, Body* body,
                         u8* proceed, CastWorkerContext& context, u32 scratchSlot) {
  using Q = typename List::Shape;
  (void)index;
  if (!body || !body->state) return true;
  const u16 kind = body->state->kind;
  const bool shaped = CastWalk::IsShapedKind(kind);
  // Cloth and unknown kinds have no shape entries to walk, so every query other than a ray passes
  // them over.
  if (!CastWalk::kRayList<List> && !shaped) return true;
  // Exclusion is applied body by body against the entry's range of listed groups, so a body whose
  // group is listed leaves no trace in the result.
  if (entry.Form() == CastForm::kWorldExcluding) {
    const PtrArray<BodyGroup>& listed = ListAs<List>().listedGroups;
    const BodyGroup* group = body->state->group;
    for (u32 g = 0; g < entry.listedCount; ++g)
      if (listed.data[entry.FirstListed() + g] == group) return true;
  }
  CastScratch& scratch = *context.scratch;
  auto& hits = HitArrayOf<List>(scratch, scratchSlot);
  IndexArray& order = scratch.order[scratchSlot];
  const ShapeQuery query{&entry};
  if constexpr (CastWalk::kCastFamily<List>) {
    // When the hits already kept rule the body out, it is left before its shapes are tested, with
    // the result and the array counts unchanged.
    if (query.BodyBeyondKeptHits(*body, result, hits, order)) return true;
  }
  const u32 maximum = entry.MaxHits();
  // First and count continue from the result, so the hits of successive bodies gather in one run
  // and the maximum holds for the cast as a whole, not per body.
  const u32 first = result.firstHit;
  u32 count = result.HitCount();
  bool bodyHit = false;

  if (!shaped) {
    // Only a ray reaches here: a cloth body answers through its ray query; a body of a
    // kind the cast does not know is passed over.
    if constexpr (CastWalk::kRayList<List>) {
      if (kind != BodyKind::kCloth) return true;
      ClothRayQuery cloth(entry, *body);
      // When hits are kept, the walk goes on after a cloth hit, since a later body may hold a
      // nearer one; when none are kept, the first hit settles the cast.
      if (maximum > 0) {
        bodyHit = cloth.CollectHits(hits.data + first, order.data + first, &count);
      } else if (cloth.AnyHit()) {
        bodyHit = true;
        *proceed = 0;
      }
    }
  } else {
    StaticBody& shapedBody = static_cast<StaticBody&>(*body);
    Q& q = *static_cast<Q*>(entry.QueryShape());
    // The world form of the query, written back when the body is done (the placed
    // primitive is never moved).
    alignas(Q) unsigned char keptStorage[sizeof(Q)];
    Q* kept = nullptr;
    // The query is moved in place, inside the entry, so its world form is copied first. The
    // primitive stays unmoved and needs no copy; world then refers to the entry itself.
    if constexpr (!CastWalk::kPrimitiveList<List>) kept = ::new (static_cast<void*>(keptStorage)) Q(q);
    const Q& world = kept ? *kept : q;
    // These pointers are taken afresh for each body, because the growth at the end of this method
    // may move the arrays. A null block stays null instead of being offset.
    auto* at = hits.data ? hits.data + first : nullptr;
    u16* orderAt = order.data ? order.data + first : nullptr;
    CollisionAgentMatrix* agents = context.agentMatrix;
    for (u32 k = 0; k < shapedBody.EntryCount() && *proceed; ++k) {
      if constexpr (CastWalk::kCastFamily<List>) {
        // Once the maximum is reached, the query's length becomes the distance of the hit that is
        // last in order. With a maximum of 2, distances 7 and 3 stored in that sequence and an
        // order of 1, 0, that is at[0], so 7. The write-back after the loop brings the full length
        // back.
        if (k > 0 && maximum != 0 && count == maximum) q.length = at[orderAt[count - 1]].distance;
      }
      const ShapeEntry& shapeEntry = shapedBody.Entry(k);
      if (!shapeEntry.shape) continue;
      if (!CastWalk::ShapePasses(entry.options, shapeEntry, *body->state)) continue;
      Transform transform;
      shapedBody.GetShapeWorldTransform(k, &transform);
      const Shape& shape = *shapeEntry.shape;
      // Starts from the world form for each shape; starting from the moved query would pile one
      // shape's transform on top of the previous one's.
      CastWalk::MoveToShapeFrame(query, transform, world);
      bool hit = false;
      if (maximum > 0) {
        hit = CastWalk::Collect<List>(query, body, k, shape, transform, agents, contacts, at, orderAt, &count);
        // Overlaps are not ranked by distance, so a full list ends the walk: with a maximum of 4,
        // the fourth hit clears proceed. Casts carry on, because a later shape may still give a
        // nearer hit.
        if constexpr (!CastWalk::kCastFamily<List>) *proceed = count < maximum ? 1 : 0;
      } else {
        hit = CastWalk::AnyHit<List>(query, shape, transform, agents);
        if (hit) *proceed = 0;
      }
      bodyHit |= hit;
    }
    if (kept) {
      // Puts back both the frame and the length, which the next body depends on. The copy was
      // built by placement new in raw storage, so its destructor has to be called by hand.
      q = *kept;
      kept->~Q();
    }
  }

  // The count sits from bit 7 up, and 0x7D keeps the low seven bits except the hit bit, which is
  // then set. Three hits with the other bits clear give 0x182. Without a hit on this body the
  // state stays as it was.
  if (bodyHit) result.state = count << 7 | (result.state & 0x7D) | 2;
  const u32 needed = first + count;
  // The array counts follow the kept hits, and a count moves only if its array has room for it.
  // The two arrays are handled separately, so one failing to grow leaves the other's count
  // correct.
  if (CastRun::GrowDoubling(hits, needed)) hits.count = needed;
  if (CastRun::GrowDoubling(order, needed)) order.count = needed;
  return true;
}

}  // namespace Motion
