/*
 * Lets one routine serve both orders of a shape pair and manages the table that picks the agent.
 * MirrorPair exchanges the sides before the routine runs and FlipContacts turns its records back
 * afterwards. The matrix owns the agents in its cells, so replacing, rebuilding or destroying
 * deletes them.
 */
#include "motion/contact/collisionagent.h"

#include <cstring>

#include "motion/contact/agentcells.h"
#include "motion/shapes/shape.h"

namespace Motion {

void FlipContacts(Contact* begin, Contact* end) {
  for (Contact* c = begin; c < end; ++c) {
    for (f32& n : c->normal) {
      u32 bits;
      std::memcpy(&bits, &n, sizeof bits);
      bits ^= 0x80000000u;
      std::memcpy(&n, &bits, sizeof bits);
    }
    f32 a[3];
    std::memcpy(a, c->point0, sizeof a);
    std::memcpy(c->point0, c->point1, sizeof a);
    std::memcpy(c->point1, a, sizeof a);
  }
}

// The output must be a different object from the input: side A is written before the input's side
// A is read.
void MirrorPair(const CollisionPair& pair, CollisionPair* out, bool exchangeOptions) {
  const __m128 xyz = g_XyzMask.Load();
  for (u32 r = 0; r < 3; ++r) {
    out->transformA.rotation.Row(r).Store(_mm_and_ps(pair.transformB.rotation.Row(r).Load(), xyz));
    out->transformB.rotation.Row(r).Store(_mm_and_ps(pair.transformA.rotation.Row(r).Load(), xyz));
  }
  out->transformA.translation.Store(_mm_and_ps(pair.transformB.translation.Load(), xyz));
  out->transformB.translation.Store(_mm_and_ps(pair.transformA.translation.Load(), xyz));
  out->shapeA = pair.shapeB;
  out->shapeB = pair.shapeA;
  out->optionA = exchangeOptions ? pair.optionB : 0;
  out->optionB = exchangeOptions ? pair.optionA : 0;
}

bool CollisionAgent::Overlaps(const CollisionPair&) { return false; }

// The call is virtual, so an agent that overrides only Overlaps answers here too.
bool CollisionAgent::OverlapsFiltered(const CollisionPair& pair, u32, u32) { return Overlaps(pair); }

s32 CollisionAgent::Collide(const CollisionPair&, Contact*, s32) { return 0; }

s32 CollisionAgent::CollideFiltered(const CollisionPair& pair, Contact* contacts, s32 capacity, u32, u32) {
  return Collide(pair, contacts, capacity);
}

CollisionAgent* CollisionAgentMatrix::GetAgent(const Shape& a, const Shape& b) const { return Agent(a.kind, b.kind); }

// A refused agent stays with the caller. A null agent just empties the cell; the agent already in
// the cell must not be passed again, as it is deleted first.
bool CollisionAgentMatrix::SetAgent(u32 codeA, u32 codeB, CollisionAgent* agent) {
  if (codeA >= kTypes || codeB >= kTypes) return false;
  CollisionAgent*& cell = cells[codeA * kTypes + codeB];
  delete cell;
  cell = agent;
  return true;
}

void CollisionAgentMatrix::Build() {
  // The loop overwrites the cells without deleting, so old agents have to go first.
  Destroy();
  for (u32 a = 0; a < kTypes; ++a)
    for (u32 b = 0; b < kTypes; ++b) cells[a * kTypes + b] = MakeCellAgent(a, b);
}

void CollisionAgentMatrix::Destroy() {
  for (CollisionAgent*& cell : cells) {
    delete cell;
    // Clearing the cell lets Destroy run again, as Build and the destructor do.
    cell = nullptr;
  }
}

}  // namespace Motion
