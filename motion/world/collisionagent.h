// The collision agents as the narrow phase calls them: one agent object for each
// ordered pair of shape type codes (0 to 7), kept in an 8 x 8 matrix (row = the first
// shape's type, column = the second's). An agent generates contact points for two
// placed shapes or answers whether they overlap. Until the contact generation lands,
// every entry is a least agent that generates no point and answers no overlap; tests
// put scripted agents into the entries. The casts reach the agents through AgentPair and
// the material words of a query (TestOverlap, CollectContacts).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/math.h"
#include "motion/shapes/contactpoint.h"

namespace Motion {

class Shape;

// Two shapes placed in the world.
struct CollisionQuery {
  Transform transformA;
  Transform transformB;
  const Shape* shapeA;
  const Shape* shapeB;
  u8 generate;        // 1
  u8 reportContacts;  // 1 when either body reports its contacts
};

// Two shapes placed in the world as a cast hands them to an agent: the query's shape
// first. merge 1 lets CollectContacts merge the contacts that share a triangle key.
struct AgentPair {
  Transform transformA;
  Transform transformB;
  const Shape* shapeA;
  const Shape* shapeB;
  u8 merge;
  u8 reserved;  // 0
};

class CollisionAgent : public LibraryObject {
 public:
  virtual ~CollisionAgent() = default;
  // Writes up to capacity points and answers how many; 0 when the shapes do not touch.
  virtual u32 Generate(const CollisionQuery& query, ContactPoint* points, u32 capacity) = 0;
  virtual bool Overlap(const CollisionQuery& query) = 0;
  // Whether the two shapes overlap. Mesh triangles whose material flags share no bit
  // with materialMask, or lack a bit of requiredBits, take no part. The base answers no.
  virtual bool TestOverlap(const AgentPair& pair, u32 materialMask, u32 requiredBits);
  // Writes at most capacity contacts of the pair in world space (point0 on A, point1 on
  // B, the normal from A toward B), triangles filtered as by TestOverlap, and answers
  // their number. The base writes none.
  virtual u32 CollectContacts(const AgentPair& pair, ContactPoint* contacts, u32 capacity, u32 materialMask,
                              u32 requiredBits);
};

class CollisionAgentMatrix : public LibraryObject {
 public:
  static constexpr u32 kTypes = 8;

  CollisionAgentMatrix() = default;
  CollisionAgentMatrix(const CollisionAgentMatrix&) = delete;
  CollisionAgentMatrix& operator=(const CollisionAgentMatrix&) = delete;
  virtual ~CollisionAgentMatrix() { Destroy(); }

  // Fills the 64 entries, one agent object each (an entry whose agent could not be made
  // stays null and its shape pairs are skipped).
  void Build();
  // Destroys every agent and clears its entry.
  void Destroy();
  // The agent of two shape type codes (masked to 15 bits); null outside 0 to 7.
  CollisionAgent* Agent(u16 typeA, u16 typeB) const {
    typeA &= 0x7FFF;
    typeB &= 0x7FFF;
    if (typeA >= kTypes || typeB >= kTypes) return nullptr;
    return agents[typeA * kTypes + typeB];
  }
  // The agent of two shapes, by their kind codes.
  CollisionAgent* GetAgent(const Shape& a, const Shape& b) const;

  CollisionAgent* agents[kTypes * kTypes] = {};
};

}  // namespace Motion
