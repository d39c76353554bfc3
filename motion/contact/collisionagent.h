// The collision agents: one stateless agent object for every ordered pair of shape type
// codes, kept in an 8 x 8 matrix (row = the type code of shape A, column = that of shape
// B). An agent answers whether two placed shapes touch (Overlaps) and where (Collide,
// which writes contact records); the filtered forms let mesh and heightfield triangles
// take part only when their material flags pass two masks. A mirrored cell's agent
// (ReversedAgent) runs the direct agent of the exchanged pair and turns its records
// round. The narrow phase of a world and the cast manager each own one matrix, built once;
// it is read-only afterwards and the agents keep no state, so any number of threads call
// them at once, each with its own pair record and contact buffer.
#pragma once

#include <climits>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/math.h"
#include "motion/shapes/contactpoint.h"

namespace Motion {

class Shape;

// The contact record every contact routine writes, in world space: normal from A toward
// B, distance = separation (negative when the shapes interpenetrate), pointA = point0 on
// A, pointB = point1 on B, featureId = the word named reserved (the pair of features that
// made the point: equal ids in two steps mean the same point), manifoldKey = tag
// (0xFFFF0000 between convex shapes; face id | triangle << 16 on a mesh; the triangle
// index on a heightfield).
using Contact = ContactPoint;

// Two placed shapes as an agent reads them: world poses (rotation rows, translation; the
// fourth lanes ignored), the shapes whose type codes chose the cell, and one option byte
// per side, read only by the contact operations (the polyhedron routines: optionA
// reduces face contacts to four, optionB adds the edge-pair axes; the mesh routines:
// optionA turns on the per-key normal filter).
struct alignas(16) CollisionPair {
  Transform transformA;
  Transform transformB;
  const Shape* shapeA;
  const Shape* shapeB;
  u8 optionA;
  u8 optionB;
};
static_assert(sizeof(CollisionPair) == 160 && alignof(CollisionPair) == 16, "two poses, two shapes, two options");
// The names the narrow phase and the casts knew the pair by.
using CollisionQuery = CollisionPair;
using AgentPair = CollisionPair;

// Negates the normal of every record in [begin, end) by flipping the sign bits and
// exchanges pointA and pointB; distance, featureId and manifoldKey stay.
void FlipContacts(Contact* begin, Contact* end);

// The base of the agents and of the matrix: only the deleting destructor matters.
class AgentBase : public LibraryObject {
 public:
  virtual ~AgentBase() = default;
};

class CollisionAgent : public AgentBase {
 public:
  // Whether the two shapes touch or overlap. The base answers no.
  virtual bool Overlaps(const CollisionPair& pair);
  // Overlaps with mesh and heightfield triangles taking part only when their material
  // flags F give (F & anyMask) != 0 and (F & allMask) == allMask. The base (the shared
  // default of the convex pairs) ignores the masks and answers Overlaps.
  virtual bool OverlapsFiltered(const CollisionPair& pair, u32 anyMask, u32 allMask);
  // Writes at most capacity contacts and answers how many (0: not touching). The base
  // writes none.
  virtual s32 Collide(const CollisionPair& pair, Contact* contacts, s32 capacity);
  // Collide with the triangle filter of OverlapsFiltered; the base ignores the masks.
  virtual s32 CollideFiltered(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask,
                              u32 allMask);

  // The names the narrow phase and the casts call the operations by.
  bool Overlap(const CollisionPair& pair) { return Overlaps(pair); }
  u32 Generate(const CollisionPair& pair, Contact* contacts, u32 capacity) {
    return Count(Collide(pair, contacts, Capacity(capacity)));
  }
  bool TestOverlap(const CollisionPair& pair, u32 anyMask, u32 allMask) {
    return OverlapsFiltered(pair, anyMask, allMask);
  }
  u32 CollectContacts(const CollisionPair& pair, Contact* contacts, u32 capacity, u32 anyMask, u32 allMask) {
    return Count(CollideFiltered(pair, contacts, Capacity(capacity), anyMask, allMask));
  }

 private:
  static s32 Capacity(u32 capacity) { return capacity > INT_MAX ? INT_MAX : static_cast<s32>(capacity); }
  static u32 Count(s32 count) { return count > 0 ? static_cast<u32>(count) : 0; }
};

// A direct agent: its operations are the static routines of Routines (OverlapsPair,
// OverlapsFilteredPair, CollidePair, CollideFilteredPair), which a mirrored cell calls as
// well. The agent itself holds nothing.
template <class Routines>
class DirectAgent : public CollisionAgent {
 public:
  bool Overlaps(const CollisionPair& pair) override { return Routines::OverlapsPair(pair); }
  bool OverlapsFiltered(const CollisionPair& pair, u32 anyMask, u32 allMask) override {
    return Routines::OverlapsFilteredPair(pair, anyMask, allMask);
  }
  s32 Collide(const CollisionPair& pair, Contact* contacts, s32 capacity) override {
    return Routines::CollidePair(pair, contacts, capacity);
  }
  s32 CollideFiltered(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask,
                      u32 allMask) override {
    return Routines::CollideFilteredPair(pair, contacts, capacity, anyMask, allMask);
  }
};

// The direct agent of two convex shapes: the shared default filtered routines, which
// ignore the masks and run the agent's own OverlapsPair and CollidePair.
template <class Routines>
class ConvexPairAgent : public DirectAgent<Routines> {
 public:
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32, u32) { return Routines::OverlapsPair(pair); }
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32, u32) {
    return Routines::CollidePair(pair, contacts, capacity);
  }
};

// The pair with its sides exchanged (x, y and z lanes of the rows, w 0); the option bytes
// are exchanged when exchangeOptions is set, else 0.
void MirrorPair(const CollisionPair& pair, CollisionPair* out, bool exchangeOptions);

// The agent of a mirrored cell (b, a): every operation runs the same routine of the
// direct agent of (a, b) on the exchanged pair built on its own stack; the contact
// operations then flip the records written, so that they read from the caller's A to B.
template <class Routines>
class ReversedAgent final : public CollisionAgent {
 public:
  bool Overlaps(const CollisionPair& pair) override {
    CollisionPair mirrored;
    MirrorPair(pair, &mirrored, false);
    return Routines::OverlapsPair(mirrored);
  }
  bool OverlapsFiltered(const CollisionPair& pair, u32 anyMask, u32 allMask) override {
    CollisionPair mirrored;
    MirrorPair(pair, &mirrored, false);
    return Routines::OverlapsFilteredPair(mirrored, anyMask, allMask);
  }
  s32 Collide(const CollisionPair& pair, Contact* contacts, s32 capacity) override {
    CollisionPair mirrored;
    MirrorPair(pair, &mirrored, true);
    return Flipped(contacts, Routines::CollidePair(mirrored, contacts, capacity));
  }
  s32 CollideFiltered(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask,
                      u32 allMask) override {
    CollisionPair mirrored;
    MirrorPair(pair, &mirrored, true);
    return Flipped(contacts, Routines::CollideFilteredPair(mirrored, contacts, capacity, anyMask, allMask));
  }

 private:
  static s32 Flipped(Contact* contacts, s32 count) {
    if (count > 0) FlipContacts(contacts, contacts + count);
    return count;
  }
};

class CollisionAgentMatrix : public AgentBase {
 public:
  static constexpr u32 kTypes = 8;

  CollisionAgentMatrix() = default;
  CollisionAgentMatrix(const CollisionAgentMatrix&) = delete;
  CollisionAgentMatrix& operator=(const CollisionAgentMatrix&) = delete;
  // Destroys every agent in row-major order.
  ~CollisionAgentMatrix() override { Destroy(); }

  // Fills the cells: a direct or mirrored agent for every ordered pair of codes 2 to 7
  // but the four pairs of triangle shapes (mesh 6, heightfield 7); codes 0 and 1 and
  // those four stay null, as does a cell whose agent could not be made (its shape pairs
  // are skipped).
  void Build();
  // Destroys every agent and clears its cell.
  void Destroy();
  // The agent of two shape type words (masked to 15 bits); null outside 0 to 7.
  CollisionAgent* Agent(u16 typeA, u16 typeB) const {
    typeA &= 0x7FFF;
    typeB &= 0x7FFF;
    if (typeA >= kTypes || typeB >= kTypes) return nullptr;
    return cells[typeA * kTypes + typeB];
  }
  // The agent of two shapes, by their type words.
  CollisionAgent* GetAgent(const Shape& a, const Shape& b) const;
  // Destroys the cell's agent, if any, and stores the new one (which the matrix then
  // owns). False, with nothing changed, for a code past 7.
  bool SetAgent(u32 codeA, u32 codeB, CollisionAgent* agent);

  CollisionAgent* cells[kTypes * kTypes] = {};
};

}  // namespace Motion
