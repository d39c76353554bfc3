// The records of registered casts: handles, options, entries, results and hit records.
//
// A handle names one cast of one world slot:
//   bits 0-15  index of the entry in its typed list, and of its result after the run
//   bits 16-24 the slot's generation after the run that runs the cast
//   bits 25-27 kind, 1 to 6 (0 and 7 name no list)
//   bits 28-31 world slot, 0 to 8
// Until that run the handle addresses the pending entry; from the run on, the result.
#pragma once

#include <atomic>
#include <cstddef>

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/shapes/castshapes.h"

namespace Motion {

class BodyGroup;
class Body;
struct BodyState;
class CollisionAgentMatrix;
class Shape;
struct Aabb;
struct QueryFilter;
class BroadPhaseInterface;
class Material;
class BoxShape;
class ConvexHullShape;
class HeightField;
class MeshShape;
class TriangleMesh;
using PolyhedronShape = ConvexHullShape;
struct ConvexBox;
struct ConvexPoint;
struct ConvexSegment;
struct ConvexTriangle;
struct ConvexPolyhedron;
struct ContactPoint;
struct TimeOfImpactResult;
struct FaceClipRequest;

using CastHandle = u32;

inline constexpr u32 kCastWorldSlots = 9;
inline constexpr u32 kCastWorkers = 16;
inline constexpr u32 kCastGenerationMask = 0x1FF;
// The index has 16 bits: a list holds at most this many entries, and a cast keeps at
// most this many hits (the order array holds 16-bit positions).
inline constexpr u32 kCastListCapacity = 0xFFFF;
inline constexpr u32 kCastMaxHits = 0xFFFF;

inline constexpr CastHandle MakeCastHandle(u32 generation, u32 slot, u32 kind, u32 index) {
  return ((generation & kCastGenerationMask) | slot << 12 | kind << 9) << 16 | (index & 0xFFFF);
}
inline constexpr u32 CastHandleIndex(CastHandle handle) { return handle & 0xFFFF; }
inline constexpr u32 CastHandleGeneration(CastHandle handle) { return (handle >> 16) & kCastGenerationMask; }
inline constexpr u32 CastHandleKind(CastHandle handle) { return (handle >> 25) & 7; }
inline constexpr u32 CastHandleSlot(CastHandle handle) { return handle >> 28; }

// The nine typed lists of a world slot, in the order a run takes them.
enum CastListId : u32 {
  RayCast = 0,
  SphereCast = 1,
  CapsuleCast = 2,
  BoxCast = 3,
  ShapeOverlap = 4,
  ShapeOverlapIndex = 5,
  SphereOverlap = 6,
  CapsuleOverlap = 7,
  BoxOverlap = 8,
  CastListCount = 9,
};

// Candidate modes and forms of the entry's candidate word.
namespace CastMode {
inline constexpr u32 kWorld = 1;
inline constexpr u32 kListed = 2;
}  // namespace CastMode
namespace CastForm {
inline constexpr u32 kWorld = 1;
inline constexpr u32 kListed = 2;
inline constexpr u32 kWorldExcluding = 3;
}  // namespace CastForm

// Sixteen words: 0 flags, 1 dependency handle, 2-7 the collision filter record,
// 8-13 further shape filter words, 14 the owner value, 15 unused.
struct CastOptions {
  static constexpr u32 kBoundsOnly = 0x1;
  static constexpr u32 kExitHits = 0x2;
  static constexpr u32 kAllHits = 0x4;
  static constexpr u32 kCollectContacts = 0x8;
  static constexpr u32 kNoMerge = 0x10;
  static constexpr u32 kSkipIfDependencyHit = 0x20;
  static constexpr u32 kSkipIfDependencyMissed = 0x40;
  static constexpr u32 kClothOnly = 0x200;
  static constexpr u32 kIgnoreCloth = 0x400;
  static constexpr u32 kFullFilter = 0x80000000u;

  u32 words[16] = {};

  u32 Flags() const { return words[0]; }
  CastHandle Dependency() const { return words[1]; }
  // The filter the broad phase applies to the cast's candidates: word 0 its flags, words
  // 2 to 7 its collision filter record (2 and 3 the query words), word 14 the owner's
  // 32-bit reference.
  QueryFilter ToQueryFilter() const;
  // The broad phase's test of a candidate body: the cloth flags, then with the full
  // filter flag the collision filter test against the body's, otherwise the query words
  // against the body's ray-cast words.
  bool AcceptsBody(const BodyState& state) const;
  // Whether a shape entry's 64-bit query filter word fails the cast: it shares no bit
  // with words 2-3 or lacks a bit of words 4-5.
  bool RejectsShape(u64 queryFilter) const {
    const u64 category = static_cast<u64>(words[3]) << 32 | words[2];
    const u64 required = static_cast<u64>(words[5]) << 32 | words[4];
    return (queryFilter & category) == 0 || (queryFilter & required) != required;
  }
};
static_assert(sizeof(CastOptions) == 64, "sixteen words");

// Word 0: bit 0 done, bit 1 hit, bits 2-6 the worker whose hit array holds the hits,
// bits 7-31 the number of hits kept. Word 1: the first hit's index in that array.
// Word 2: the cast's user value.
struct CastResult {
  u32 state;
  u32 firstHit;
  u32 userValue;

  bool Done() const { return (state & 1) != 0; }
  bool Hit() const { return (state & 2) != 0; }
  u32 Worker() const { return (state >> 2) & 0x1F; }
  u32 HitCount() const { return state >> 7; }
  static u32 State(bool done, bool hit, u32 worker, u32 hitCount) {
    return (done ? 1u : 0u) | (hit ? 2u : 0u) | (worker & 0x1F) << 2 | hitCount << 7;
  }
  // Word 0 as the worker completing the cast writes it, after the other words, and as
  // another worker reads it while the run goes on (a dependency's done bit).
  void PublishState(u32 value) { std::atomic_ref<u32>(state).store(value, std::memory_order_release); }
  u32 ObserveState() const {
    return std::atomic_ref<u32>(const_cast<u32&>(state)).load(std::memory_order_acquire);
  }
};
static_assert(sizeof(CastResult) == 12, "three words");

// A pending cast; its query shape follows it in its TypedCastEntry.
struct alignas(16) CastEntry {
  static constexpr u32 kActive = 0x80000000u;

  BroadPhaseInterface* broadPhase;
  u32 context;
  u32 listedCount;
  // Bits 30-31 mode, 28-29 form, 0-27 the first of the entry's listed groups.
  u32 candidateWord;
  CastOptions options;
  // Bits 0-30 the maximum number of hits kept (0: only whether anything is hit);
  // bit 31 active.
  u32 limitWord;
  u32 userValue;

  u32 Mode() const { return candidateWord >> 30; }
  u32 Form() const { return (candidateWord >> 28) & 3; }
  u32 FirstListed() const { return candidateWord & 0x0FFFFFFF; }
  u32 MaxHits() const { return limitWord & 0x7FFFFFFF; }
  bool Active() const { return (limitWord & kActive) != 0; }
  // The query shape copied into the entry.
  CastShape* QueryShape();
  const CastShape* QueryShape() const;
};

// An entry with the query shape of its list kept in place. The shape is a plain copy
// that moves with the entry as bytes; nothing inside an entry is destroyed.
template <class Q>
struct TypedCastEntry {
  CastEntry entry;
  alignas(16) unsigned char shape[sizeof(Q)];

  Q& Shape() { return *reinterpret_cast<Q*>(shape); }
  const Q& Shape() const { return *reinterpret_cast<const Q*>(shape); }
};

inline constexpr std::size_t kCastShapeOffset = (sizeof(CastEntry) + 15) & ~std::size_t{15};

inline CastShape* CastEntry::QueryShape() {
  return reinterpret_cast<CastShape*>(reinterpret_cast<unsigned char*>(this) + kCastShapeOffset);
}
inline const CastShape* CastEntry::QueryShape() const {
  return reinterpret_cast<const CastShape*>(reinterpret_cast<const unsigned char*>(this) + kCastShapeOffset);
}

// One kept hit of a ray, sphere, capsule or box cast, in world space.
struct CastHit {
  BodyGroup* group;
  Body* body;
  Body* shapeOwner;   // null when no shape was hit
  u32 shapeIndex;     // 0 when no shape was hit
  s32 shapeIndex2;    // the same, -1 when no shape was hit
  s32 featureIndex;   // -1 for a convex primitive, else the triangle
  Material* material;
  f32 point[3];
  f32 normal[3];      // from the target toward the query
  f32 distance;       // along the cast's direction from its start
};

using CastHitArray = Array<CastHit, u32>;

// Copies n kept hits nearest first: destination[a + j] = source[b + order[b + j]], the
// order array holding for each kept hit in distance order its position from b.
inline void CopyHitsInOrder(const CastHit* source, u32 b, CastHit* destination, u32 a, u32 n, const u16* order) {
  for (u32 j = 0; j < n; ++j) destination[a + j] = source[b + order[b + j]];
}

// One hit of an overlap list; the valid mask has one bit per field group (0 body,
// 1 shape index, 2 group, 3 feature index, 4 material, 5 point on the target, 6 point
// on the query, 7 normal toward the query, 8 normal toward the target, 9 separation,
// 10 distance).
struct OverlapHit {
  Body* body;
  u32 shapeIndex;
  Body* body2;
  BodyGroup* group;
  s32 featureIndex;
  Material* material;
  f32 pointOnTarget[3];
  f32 pointOnQuery[3];
  f32 normalToQuery[3];
  f32 normalToTarget[3];
  f32 separation[3];
  f32 distance;  // negative when the shapes penetrate
  u32 validMask;

  static constexpr u32 kValidBody = 1u << 0;
  static constexpr u32 kValidShapeIndex = 1u << 1;
  static constexpr u32 kValidGroup = 1u << 2;
  static constexpr u32 kValidFeature = 1u << 3;
  static constexpr u32 kValidMaterial = 1u << 4;
  static constexpr u32 kValidPointOnTarget = 1u << 5;
  static constexpr u32 kValidPointOnQuery = 1u << 6;
  static constexpr u32 kValidNormalToQuery = 1u << 7;
  static constexpr u32 kValidNormalToTarget = 1u << 8;
  static constexpr u32 kValidSeparation = 1u << 9;
  static constexpr u32 kValidDistance = 1u << 10;
  // A bare hit (body, shape index, group); a contact against a convex primitive (all but
  // the feature index); a contact against a mesh or heightfield triangle (all).
  static constexpr u32 kBareMask = 7;
  static constexpr u32 kPrimitiveContactMask = 2039;
  static constexpr u32 kTriangleContactMask = 2047;

  // A bare hit of the body's shape: body (twice), shape index, group, feature -1, every
  // geometric field 0, valid mask 7; the shape's material is filled too.
  void InitForBody(Body* hitBody, u32 index, const Shape& shape);
  // A hit from a contact of the query (point0) against the body's shape (point1), both in
  // world space. Mesh and heightfield contacts name their triangle (a mesh's tag: the
  // stored triangle in the high half, given back in the caller's numbering) and its
  // material (the shape's own when the triangle has no table entry); mask 2047. Any other
  // shape: feature -1, the shape's material, mask 2039.
  void SetFromContact(const ContactPoint& contact, Body* hitBody, u32 index, const Shape& shape);
};

using OverlapHitArray = Array<OverlapHit, u32>;

// One hit of a shape-level sweep or ray test, in the target shape's frame.
struct SweepHit {
  f32 point[3];   // on the target's surface
  f32 normal[3];  // from the target toward the query shape
  f32 distance;   // the query's travel from its start to the contact
  Material* material;
  s32 index;  // -1 for a convex primitive, else the triangle
};

// The hits of one shape-level call: 16 items inside the list, more in a block of the
// library allocator. Starts inline with capacity 16.
struct SweepHitList : InlineItemArray<SweepHit, 16> {};

// The context of the shape-level query routines: the entry whose query shape holds
// the local copy of the query.
struct ShapeQuery {
  CastEntry* entry;

  u32 Flags() const { return entry->options.words[0]; }
  u32 MaxHits() const { return entry->MaxHits(); }
  // The direction and length of a ray, sphere, capsule or box query.
  const CastSweptShape& Sweep() const { return *static_cast<const CastSweptShape*>(entry->QueryShape()); }
  CastSweptShape& SweptShape() const { return *static_cast<CastSweptShape*>(entry->QueryShape()); }
  template <class Q>
  Q& QueryAs() const {
    return *static_cast<Q*>(entry->QueryShape());
  }

  // Dispatch by the target's kind code (convex bit ignored): the sweep of the query core
  // (in the target's frame) against a sphere, box, capsule, hull, mesh or heightfield,
  // the mesh and heightfield by their every-hit routine under the all-hits flag and their
  // closest-hit routine without it. A given list is emptied first. Any other code: false,
  // nothing written.
  bool SweepBox(const Shape& target, const ConvexBox& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepSphere(const Shape& target, const ConvexPoint& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepCapsule(const Shape& target, const ConvexSegment& query, f32 queryRadius, SweepHitList* hits) const;
  // The proximity contacts of the query core against the target, written from the start
  // of the array, which is not cleared; their number. Any other code: 0.
  u32 ProximityBox(const Shape& target, const ConvexBox& query, f32 queryRadius, ContactPoint* contacts) const;
  u32 ProximitySphere(const Shape& target, const ConvexPoint& query, f32 queryRadius, ContactPoint* contacts) const;
  u32 ProximityCapsule(const Shape& target, const ConvexSegment& query, f32 queryRadius,
                       ContactPoint* contacts) const;
  // The entry's box query (in the target's frame) packed and handed to SweepBox or
  // ProximityBox.
  bool SweepLocalBox(const Shape& target, SweepHitList* hits) const;
  u32 ProximityLocalBox(const Shape& target, ContactPoint* contacts) const;

  // The early out of a ray, sphere, capsule or box cast whose kept hits are full (its
  // result hit, with as many hits, from result.firstHit in the arrays, as its maximum):
  // the query's length becomes the farthest kept hit's distance, and the answer is
  // whether the body's world box, grown by the query's half sizes, lies at least that far
  // from the query's centre (a ray's origin). False at once in every other case.
  bool BodyBeyondKeptHits(const Body& body, const CastResult& result, const CastHitArray& hits,
                          const IndexArray& order) const;
  // Write the entry's query in the frame of a shape placed by transform, from the kept
  // world copy: points and vectors by the inverse rotation, the box's rotation turned
  // likewise, and its axis-aligned box around the moved centre. Length and sizes stay.
  void MoveRayToShapeFrame(const Transform& transform, const CastRay& world) const;
  void MoveSphereToShapeFrame(const Transform& transform, const CastSphere& world) const;
  void MoveCapsuleToShapeFrame(const Transform& transform, const CastCapsule& world) const;
  void MoveBoxToShapeFrame(const Transform& transform, const CastBox& world) const;

  // The collect adapters of one body shape (the query already in the shape's frame,
  // transform the shape's world transform): the shape-level routine, then its hits kept
  // as cast hits (RecordCastHit) or its contacts as overlap hits from *count on, while
  // the maximum allows. The agent matrix and the contact buffer serve the overlap
  // families. Answer whether the routine found anything (overlaps: whether a record was
  // written).
  bool CollectRayHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                      CollisionAgentMatrix* agents, ContactPoint* contacts, CastHit* first, u16* order,
                      u32* count) const;
  bool CollectSphereHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                         CollisionAgentMatrix* agents, ContactPoint* contacts, CastHit* first, u16* order,
                         u32* count) const;
  bool CollectCapsuleHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                          CollisionAgentMatrix* agents, ContactPoint* contacts, CastHit* first, u16* order,
                          u32* count) const;
  bool CollectBoxHits(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                      CollisionAgentMatrix* agents, ContactPoint* contacts, CastHit* first, u16* order,
                      u32* count) const;
  bool CollectSphereOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                             CollisionAgentMatrix* agents, ContactPoint* contacts, OverlapHit* first, u16* order,
                             u32* count) const;
  bool CollectCapsuleOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                              CollisionAgentMatrix* agents, ContactPoint* contacts, OverlapHit* first, u16* order,
                              u32* count) const;
  bool CollectBoxOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                          CollisionAgentMatrix* agents, ContactPoint* contacts, OverlapHit* first, u16* order,
                          u32* count) const;
  // The placed primitive of a ShapeOverlap entry against the shape, through the agent of
  // the pair: without the collect-contacts flag a bare hit per overlapping shape, with it
  // one hit per contact. No matrix or no agent: nothing found.
  bool CollectPrimitiveOverlaps(Body* body, u32 shapeIndex, const Shape& shape, const Transform& transform,
                                CollisionAgentMatrix* agents, ContactPoint* contacts, OverlapHit* first,
                                u16* order, u32* count) const;
  // The any-hit adapters: whether the query reaches the shape; nothing is written.
  bool AnyRayHit(const Shape& shape, const Transform& transform, CollisionAgentMatrix* agents) const;
  bool AnySphereHit(const Shape& shape, const Transform& transform, CollisionAgentMatrix* agents) const;
  bool AnyCapsuleHit(const Shape& shape, const Transform& transform, CollisionAgentMatrix* agents) const;
  bool AnyBoxHit(const Shape& shape, const Transform& transform, CollisionAgentMatrix* agents) const;
  bool AnyPrimitiveOverlap(const Shape& shape, const Transform& transform, CollisionAgentMatrix* agents) const;

  // Keeps item of the list as a cast hit of the body's shape when it ranks among the
  // maximum nearest: *count records from first on, with order[k] naming the k-th nearest
  // of them. Below the maximum the next record is taken; at it the farthest is reused
  // only for a strictly nearer hit. Point and normal go into world space through the
  // shape's transform (the normal by its rotation only). A new hit goes before kept hits
  // at the same distance. Answers the record's position from first, or -1 when the hit
  // was not kept (also for a maximum of 0).
  static s32 RecordCastHit(const SweepHitList& list, u32 item, Body* body, u32 shapeIndex,
                           const Transform& shapeTransform, CastHit* first, u16* order, u32* count, u32 maximum);

  // Sweeps of the cast's sphere, capsule or box (query core and radius, in the target's
  // frame) over direction x length against a target core at rest (radius: the sphere's
  // or capsule's, 0 for a box or polyhedron), by conservative advancement. The entry hit
  // goes to the list; with the exit-hits flag a second pass from the end back to the
  // start adds where the query leaves the target (its distance measured from the start
  // too). Without a list: true at the first hit, nothing written. A query that starts
  // within reach of the target gets no entry hit; a length not above 0 is a miss. True
  // when either pass hit.
  bool SweepBoxVsBox(const ConvexBox& target, f32 targetRadius, Material* material, const ConvexBox& query,
                     f32 queryRadius, SweepHitList* hits) const;
  bool SweepSphereVsBox(const ConvexBox& target, f32 targetRadius, Material* material, const ConvexPoint& query,
                        f32 queryRadius, SweepHitList* hits) const;
  bool SweepCapsuleVsBox(const ConvexBox& target, f32 targetRadius, Material* material, const ConvexSegment& query,
                         f32 queryRadius, SweepHitList* hits) const;
  bool SweepBoxVsPolyhedron(const ConvexPolyhedron& target, f32 targetRadius, Material* material,
                            const ConvexBox& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepSphereVsPolyhedron(const ConvexPolyhedron& target, f32 targetRadius, Material* material,
                               const ConvexPoint& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepCapsuleVsPolyhedron(const ConvexPolyhedron& target, f32 targetRadius, Material* material,
                                const ConvexSegment& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepSphereVsSphere(const ConvexPoint& target, f32 targetRadius, Material* material, const ConvexPoint& query,
                           f32 queryRadius, SweepHitList* hits) const;
  bool SweepBoxVsSphere(const ConvexPoint& target, f32 targetRadius, Material* material, const ConvexBox& query,
                        f32 queryRadius, SweepHitList* hits) const;
  bool SweepCapsuleVsSphere(const ConvexPoint& target, f32 targetRadius, Material* material,
                            const ConvexSegment& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepCapsuleVsCapsule(const ConvexSegment& target, f32 targetRadius, Material* material,
                             const ConvexSegment& query, f32 queryRadius, SweepHitList* hits) const;
  bool SweepBoxVsCapsule(const ConvexSegment& target, f32 targetRadius, Material* material, const ConvexBox& query,
                         f32 queryRadius, SweepHitList* hits) const;
  bool SweepSphereVsCapsule(const ConvexSegment& target, f32 targetRadius, Material* material,
                            const ConvexPoint& query, f32 queryRadius, SweepHitList* hits) const;
  // Appends the hit of a time-of-impact result: point on the target, normal toward the
  // query, distance fraction x length; the list doubles when full.
  static void AddSweepHit(const TimeOfImpactResult& result, f32 length, Material* material, s32 index,
                          SweepHitList* hits);

  // Closest-point contacts of the proximity casts (target and query cores in the target's
  // frame, radii in every lane): one contact when the surfaces are more than 1e-5 apart
  // (normal from the query toward the target, separation the gap, point0 on the query,
  // point1 on the target), else none. Answers the number written.
  static u32 ClosestBoxVsBox(const ConvexBox& target, const Vector4& targetRadius, const ConvexBox& query,
                             const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestCapsuleVsBox(const ConvexBox& target, const Vector4& targetRadius, const ConvexSegment& query,
                                 const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestBoxVsPolyhedron(const ConvexPolyhedron& target, const Vector4& targetRadius,
                                    const ConvexBox& query, const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestCapsuleVsPolyhedron(const ConvexPolyhedron& target, const Vector4& targetRadius,
                                        const ConvexSegment& query, const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestSphereVsSphere(const ConvexPoint& target, const Vector4& targetRadius, const ConvexPoint& query,
                                   const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestBoxVsSphere(const ConvexPoint& target, const Vector4& targetRadius, const ConvexBox& query,
                                const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestCapsuleVsSphere(const ConvexPoint& target, const Vector4& targetRadius,
                                    const ConvexSegment& query, const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestCapsuleVsCapsule(const ConvexSegment& target, const Vector4& targetRadius,
                                     const ConvexSegment& query, const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestBoxVsCapsule(const ConvexSegment& target, const Vector4& targetRadius, const ConvexBox& query,
                                 const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestSphereVsCapsule(const ConvexSegment& target, const Vector4& targetRadius,
                                    const ConvexPoint& query, const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestBoxVsTriangle(const ConvexTriangle& target, const Vector4& targetRadius, const ConvexBox& query,
                                  const Vector4& queryRadius, ContactPoint* contact);
  static u32 ClosestCapsuleVsTriangle(const ConvexTriangle& target, const Vector4& targetRadius,
                                      const ConvexSegment& query, const Vector4& queryRadius, ContactPoint* contact);

  // The face path of the proximity casts against a box or hull target (in its own frame):
  // the face the query's reference point stands in front of, bounded by its side planes,
  // measured by the face-contact routine of the query's form; a box or capsule query that
  // gets nothing there falls back to closest points. A point inside a hull gets nothing.
  // Answers the number of contacts written from the start of the array.
  u32 ProximityBoxVsBox(const BoxShape& target, const ConvexBox& query, f32 queryRadius, ContactPoint* contacts) const;
  u32 ProximitySphereVsBox(const BoxShape& target, const ConvexPoint& query, f32 queryRadius,
                           ContactPoint* contacts) const;
  u32 ProximityCapsuleVsBox(const BoxShape& target, const ConvexSegment& query, f32 queryRadius,
                            ContactPoint* contacts) const;
  u32 ProximityBoxVsPolyhedron(const PolyhedronShape& target, const ConvexBox& query, f32 queryRadius,
                               ContactPoint* contacts) const;
  u32 ProximitySphereVsPolyhedron(const PolyhedronShape& target, const ConvexPoint& query, f32 queryRadius,
                                  ContactPoint* contacts) const;
  u32 ProximityCapsuleVsPolyhedron(const PolyhedronShape& target, const ConvexSegment& query, f32 queryRadius,
                                   ContactPoint* contacts) const;
  // The same against one two-sided triangle (vertices A, B, C): new contacts go to the
  // array at *count, which grows. A triangle of zero area gives none.
  void ProximityBoxVsTriangle(const Vector4& a, const Vector4& b, const Vector4& c, const ConvexBox& query,
                              const Vector4& queryRadius, ContactPoint* contacts, u32* count) const;
  void ProximitySphereVsTriangle(const Vector4& a, const Vector4& b, const Vector4& c, const ConvexPoint& query,
                                 const Vector4& queryRadius, ContactPoint* contacts, u32* count) const;
  void ProximityCapsuleVsTriangle(const Vector4& a, const Vector4& b, const Vector4& c, const ConvexSegment& query,
                                  const Vector4& queryRadius, ContactPoint* contacts, u32* count) const;

  // The query against the triangles of a heightfield or a mesh (in its own frame) under
  // the box the query sweeps over. Triangles are filtered by their material only when
  // the target has per-triangle (per-cell) materials. Proximity runs the single-triangle
  // routines in the collector's order and stops at the maximum hits (at one contact for
  // a maximum of 0); each contact's tag names its triangle (a heightfield: the triangle
  // number; a mesh: its coplanar region key in the low 16 bits, the stored triangle
  // index in the high 16 bits) and its reserved word is 0. The sweeps order the
  // candidates by a lower bound of the travel before the query can touch them. All
  // appends every triangle hit (nearest bounds first) until the maximum is met and the
  // next bound lies past every kept hit; without a list it answers at its first hit.
  // Closest appends the one nearest hit on a triangle facing the motion. Hit indices:
  // the heightfield's triangle number, the mesh triangle's number as the caller gave it.
  u32 ProximityBoxVsHeightField(const HeightField& target, const ConvexBox& query, f32 queryRadius,
                                ContactPoint* contacts) const;
  u32 ProximitySphereVsHeightField(const HeightField& target, const ConvexPoint& query, f32 queryRadius,
                                   ContactPoint* contacts) const;
  u32 ProximityCapsuleVsHeightField(const HeightField& target, const ConvexSegment& query, f32 queryRadius,
                                    ContactPoint* contacts) const;
  bool SweepBoxVsHeightFieldAll(const HeightField& target, const ConvexBox& query, f32 queryRadius,
                                SweepHitList* hits) const;
  bool SweepSphereVsHeightFieldAll(const HeightField& target, const ConvexPoint& query, f32 queryRadius,
                                   SweepHitList* hits) const;
  bool SweepCapsuleVsHeightFieldAll(const HeightField& target, const ConvexSegment& query, f32 queryRadius,
                                    SweepHitList* hits) const;
  bool SweepBoxVsHeightFieldClosest(const HeightField& target, const ConvexBox& query, f32 queryRadius,
                                    SweepHitList* hits) const;
  bool SweepSphereVsHeightFieldClosest(const HeightField& target, const ConvexPoint& query, f32 queryRadius,
                                       SweepHitList* hits) const;
  bool SweepCapsuleVsHeightFieldClosest(const HeightField& target, const ConvexSegment& query, f32 queryRadius,
                                        SweepHitList* hits) const;
  // The mesh routines read the mesh's scale, materials and index bytes from its shape;
  // the sweeps take the filter words instead of the material flags when the cast's
  // flags word has kFullFilter.
  u32 ProximityBoxVsTriangleMesh(const TriangleMesh& mesh, const ConvexBox& query, f32 queryRadius,
                                 ContactPoint* contacts, const MeshShape& shape) const;
  u32 ProximitySphereVsTriangleMesh(const TriangleMesh& mesh, const ConvexPoint& query, f32 queryRadius,
                                    ContactPoint* contacts, const MeshShape& shape) const;
  u32 ProximityCapsuleVsTriangleMesh(const TriangleMesh& mesh, const ConvexSegment& query, f32 queryRadius,
                                     ContactPoint* contacts, const MeshShape& shape) const;
  bool SweepBoxVsTriangleMeshAll(const TriangleMesh& mesh, const ConvexBox& query, f32 queryRadius,
                                 SweepHitList* hits, const MeshShape& shape) const;
  bool SweepSphereVsTriangleMeshAll(const TriangleMesh& mesh, const ConvexPoint& query, f32 queryRadius,
                                    SweepHitList* hits, const MeshShape& shape) const;
  bool SweepCapsuleVsTriangleMeshAll(const TriangleMesh& mesh, const ConvexSegment& query, f32 queryRadius,
                                     SweepHitList* hits, const MeshShape& shape) const;
  bool SweepBoxVsTriangleMeshClosest(const TriangleMesh& mesh, const ConvexBox& query, f32 queryRadius,
                                     SweepHitList* hits, const MeshShape& shape) const;
  bool SweepSphereVsTriangleMeshClosest(const TriangleMesh& mesh, const ConvexPoint& query, f32 queryRadius,
                                        SweepHitList* hits, const MeshShape& shape) const;
  bool SweepCapsuleVsTriangleMeshClosest(const TriangleMesh& mesh, const ConvexSegment& query, f32 queryRadius,
                                         SweepHitList* hits, const MeshShape& shape) const;

  // Face-contact routines. ProbeFace follows the sphere's centre along the cast's
  // direction to the face plane (normal, offset in w): one contact at index when the
  // direction crosses the plane, the plane lies between the radius and the cast's length
  // away and the point reached is inside every side plane. Answers index or index + 1.
  u32 ProbeFace(const Vector4& centre, const Vector4* sidePlanes, u32 sidePlaneCount, const Vector4& facePlane,
                const Vector4& radius, ContactPoint* contacts, u32 index) const;
  // Clip the box's edges that avoid its two corners farthest along the face normal, or
  // the capsule's segment, to the side planes; the end points of what is left give
  // contacts where they stand higher than the radius above the face. They stop at the
  // cast's maximum hits (one contact for a maximum of 0). Answer the contact count.
  u32 ClipBoxEdgesToFace(FaceClipRequest& request) const;
  u32 ClipSegmentToFace(FaceClipRequest& request) const;
  // The contacts of the two end points of a clipped segment above the face plane.
  void EmitSegmentContacts(const Vector4& point0, const Vector4& point1, const Vector4& facePlane,
                           const Vector4& radius, ContactPoint* contacts, u32* count) const;
  // The most contacts a face-contact routine writes: the cast's maximum hits, at least 1.
  u32 ContactLimit() const { return MaxHits() ? MaxHits() : 1; }
};

// Whether a sphere, capsule or box cast, its box at the start moved along the direction
// over the length, can reach the box: a separating-axis test of the fat segment, each
// cross-axis term widened by 0.0001 of the combined extents. Touching passes; a NaN
// fails.
bool CastSweptBoxTest(const CastSphere& query, const Aabb& box);
bool CastSweptBoxTest(const CastCapsule& query, const Aabb& box);
bool CastSweptBoxTest(const CastBox& query, const Aabb& box);

}  // namespace Motion
