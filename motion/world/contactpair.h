// The narrow phase's pair records. A contact pair joins two bodies that may touch and
// holds one contact manifold per touching pair of shapes (and, for mesh and heightfield
// shapes, per sub-shape key); a trigger pair joins a trigger body and another body and
// holds the shape pairs that overlap. Both sit in their bodies' pair lists (ListedPair).
// Contact pairs, manifolds and snapshots come from their block pools; trigger pairs
// from the library allocator.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/contact/collisionagent.h"
#include "motion/world/pairlist.h"

namespace Motion {

class ChunkReader;
class ContactPair;
struct ContactReport;
class StaticBody;

// The block pools of the pair records.
namespace PairPool {
inline constexpr u32 kContactPairs = 5;
inline constexpr u32 kManifolds = 6;
inline constexpr u32 kSnapshots = 7;
}  // namespace PairPool

// A kept contact point: words 0-11 the contact that made it with both points turned into
// their bodies' local frames (point0 = localPointA, point1 = localPointB), then the
// solver's accumulated normal impulse (the warm-start value, carried over from the old
// point of the same featureId), the index of the point's normal row in the current step's
// solver (0 after an update) and the shape indices in the two bodies.
struct ManifoldPoint {
  Contact contact;
  f32 impulse;
  u32 rowIndex;
  u16 shapeIndexA;
  u16 shapeIndexB;
  u32 spare;
};
static_assert(sizeof(ManifoldPoint) == 64, "sixteen 32-bit words");

// Two bodies and a shape in each, as the manifold updates get them.
struct ShapePairRecord {
  Body* first;
  Body* second;
  u16 shapeA;
  u16 shapeB;
};
using ShapePairInfo = ShapePairRecord;

struct ContactManifold {
  static constexpr u32 kMaxPoints = 4;
  static constexpr u32 kActive = 0x1;  // solve: the solver builds rows for the manifold

  ContactPair* owner;  // while free: the pool's free link
  ManifoldPoint points[kMaxPoints];
  s32 pointCount;
  u32 flags;

  void Reset() {
    owner = nullptr;
    pointCount = 0;
    flags = kActive;
  }
  bool IsActive() const { return (flags & kActive) != 0; }
  void SetSolve(bool solve) { flags = solve ? (flags | kActive) : (flags & ~kActive); }
  // Stores the first min(n, 4) contacts as the points, pointA and pointB turned into the
  // local frames of the record's bodies (R^T (p - origin)); each point takes the impulse
  // of the first old point (of the old count) with its featureId, else 0.
  static void SetPoints(ContactManifold* manifold, const ShapePairInfo& info, const Contact* contacts, u32 n);
  static void UpdateConvex(ContactManifold* manifold, const ShapePairInfo& info, const Contact* contacts, u32 n) {
    SetPoints(manifold, info, contacts, n);
  }
};

// A stack of free manifolds (a worker's); null stands for "straight from the pool".
using ManifoldStack = PtrArray<ContactManifold>;

// Manifolds from the pool (under its lock), reset; null when the pool could not grow.
ContactManifold* TakeManifold(ManifoldStack* stack);
// Empties the manifold and pushes it onto the stack, or gives it back to the pool.
void GiveBackManifold(ContactManifold* manifold, ManifoldStack* stack);

struct PairSnapshot {
  f32 velocitiesA[6];  // linear, angular; zero for a body that is not a rigid body
  f32 transformA[12];  // rotation rows, translation
  f32 velocitiesB[6];
  f32 transformB[12];

  void Fill(const Body* a, const Body* b);
};

struct ManifoldEntry {
  u16 shapeA;
  u16 shapeB;
  u32 key;  // sub-shape key; 0 between two convex shapes
  ContactManifold* manifold;
};
static_assert(sizeof(ManifoldEntry) == 16, "two indices, a key and a pointer");

// The library-wide serial counter of pairs (contact and trigger).
extern std::atomic<s32> g_PairSerial;

class ContactPair : public ListedPair {
 public:
  static constexpr u32 kTouching = 0x1;
  static constexpr u32 kMarker = 0x2;

  // Storage of pool 5 only.
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  // A fresh serial, no manifolds, touching, island -1.
  ContactPair();
  // Gives every manifold and the snapshot back to their pools.
  ~ContactPair() override;
  // A new pair from the pool, or null.
  static ContactPair* Create();
  // Unlinks, destructs and gives the storage back to its pool.
  static void Destroy(ContactPair* pair);

  // The chunk stream's contact pair (type 0x9FBB); false when the reader failed.
  virtual bool Read(ChunkReader& reader);

  bool IsTouching() const { return (flags & kTouching) != 0; }
  bool IsMarker() const { return (flags & kMarker) != 0; }

  u32 ManifoldCount() const { return entryCount; }
  ManifoldEntry& Entry(u32 i) { return entries[i]; }
  // The manifold of (a, b, key), or null.
  ContactManifold* FindManifold(u16 a, u16 b, u32 key) const;
  // The manifold's first word becomes the pair. False when the list could not grow.
  bool AddManifold(u16 a, u16 b, u32 key, ContactManifold* manifold);
  // Removes the entry of (a, b, key) (the last entry takes its place) and answers its
  // manifold, or null.
  ContactManifold* RemoveManifold(u16 a, u16 b, u32 key);
  // Every manifold of a shape index on one side (first: the pair's first body) goes to
  // the stack; the touching flag is recomputed.
  void RemoveShape(bool first, u16 shape, ManifoldStack* stack);
  // Every manifold back to the pool; the list emptied.
  void ReleaseManifolds();
  // Touching = some manifold with points is to be solved.
  void UpdateTouching();
  // Key, links, manifolds and snapshot cleared (a pair going onto a free stack).
  void Clear();

  // One report per point of manifold entry manifoldIndex, in order, while room is left,
  // at records[*written] on (advancing *written, using up *room); askerIsSecond turns the
  // reports round for the pair's second body. Answers the manifold's point count.
  static s32 WriteReports(const ContactPair* pair, u32 manifoldIndex, ContactReport* records, u32* written,
                          u32* room, bool askerIsSecond);

  // UpdateManifolds and ReleaseManifolds under the names the narrow phase knew.
  static void DistributePoints(ContactPair* pair, Contact* points, u32 count, const ShapePairInfo& info,
                               ManifoldStack* stack, bool wideKeys);
  static void RemoveShapePair(ContactPair* pair, u16 a, u16 b, ManifoldStack* stack);

  s32 serial;
  ManifoldEntry* entries = &m_InlineEntry;
  u32 entryCount = 0;
  u32 entryCapacity = 1;
  PairSnapshot* snapshot = nullptr;
  s32 islandIndex = -1;
  u32 flags = kTouching;

 private:
  bool ReserveEntries(u32 n);
  ManifoldEntry m_InlineEntry{};
};

class TriggerPair : public ListedPair, public LibraryObject {
 public:
  static constexpr s32 kFresh = -1;
  static constexpr s32 kBegan = 0;
  static constexpr s32 kOverlapping = 1;
  static constexpr s32 kEnded = 2;

  TriggerPair();
  ~TriggerPair() override;

  static u32 PackShapes(u16 a, u16 b) { return static_cast<u32>(b) << 16 | a; }
  // Adds (a, b) when absent; its index, or -1 when the list could not grow.
  s32 AddShapePair(u16 a, u16 b);
  // Removes (a, b) when present.
  void RemoveShapePair(u16 a, u16 b);
  // Removes every entry with the shape index on the body's side (the last entry takes
  // the freed place); an empty list then ends the pair.
  void RemoveShape(const Body* body, u16 shape);
  // Shape list emptied, key and links cleared, state fresh (a pair going onto a free stack).
  void Clear();

  s32 serial;
  Array<u32, u32> shapePairs;
  s32 state = kFresh;
  s32 touched = 0;
};

// One contact point as the host reads it, seen from the asking body (always the first
// body). Feature indices are the triangle of a mesh or heightfield side, -1 for a convex
// side; triangle normals are unit world normals of that triangle, zero otherwise. The
// last 36 words (velocities, then transforms as rotation rows and translation) are
// written only for an asking body that keeps pair snapshots.
struct ContactReport {
  Body* body;
  Body* other;
  Body* first;
  u32 firstShape;
  Body* second;
  u32 secondShape;
  s32 firstFeature;
  s32 secondFeature;
  f32 firstLocal[3];
  f32 secondLocal[3];
  f32 normal[3];
  f32 firstTriangleNormal[3];
  f32 secondTriangleNormal[3];
  f32 firstWorld[3];
  f32 secondWorld[3];
  f32 separation;
  f32 firstVelocities[6];  // linear, angular
  f32 secondVelocities[6];
  f32 firstTransform[12];
  f32 secondTransform[12];
};

// A trigger pair as the host reads it.
struct TriggerPairReport {
  Body* body;
  Body* other;
  s32 state;
  u32 overlapCount;
};

// The contacts of a shape pair with a triangle shape (mesh or heightfield) into manifolds,
// one per key: the whole manifoldKey with fullKey set (heightfield), else its low 16 bits
// (the face id of a mesh). The contacts are sorted by key in place. Walking the pair's
// entries in order with a cursor into the sorted runs, an entry of the shape pair whose
// key is not found from the cursor on is released (count 0, onto the stack; the last
// entry moves into its slot and is looked at in a later step). Then each run finds or
// makes its manifold (from the stack, or the pool without one), sets its solve bit when
// both shapes respond, is reduced to four (ReduceContactGroup) and stored (SetPoints).
void UpdateManifolds(ContactPair* pair, Contact* contacts, u32 count, const ShapePairInfo& info,
                     ManifoldStack* stack, u32 fullKey);
// Every manifold of the shape pair (a, b), searched from the last entry backwards, removed
// (the last entry moving into its slot), emptied and pushed onto the stack.
void ReleaseManifolds(ContactPair* pair, u16 a, u16 b, ManifoldStack* stack);
// Chooses four of n > 4 contacts by SelectFourPoints over their pointA and the first
// contact's normal, moves them to the front in the order chosen (a contact chosen twice is
// stored twice) and sets n to 4. Fewer than five: nothing changes.
void ReduceContactGroup(Contact* group, u32* n);
// The contact sort orders: by the whole manifoldKey (negative, 0 or positive as a < b,
// equal, a > b), and by the difference of the keys' low 16 bits (the face ids).
s32 CompareManifoldKeys(const Contact& a, const Contact& b);
s32 CompareFaceIds(const Contact& a, const Contact& b);

// The body's trigger pairs, up to capacity records; answers how many were written.
u32 WriteTriggerReports(const Body* body, TriggerPairReport* out, u32 capacity);

}  // namespace Motion
