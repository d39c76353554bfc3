/*
 * Fills and empties the matrix that owns the collision agents, and supplies the default answers of
 * an agent: no contacts and no overlap.
 */
#include "motion/world/collisionagent.h"

#include "motion/shapes/shape.h"

namespace Motion {

namespace {

// Stands in for every pair of shape types until the contact generation exists.
class LeastCollisionAgent final : public CollisionAgent {
 public:
  u32 Generate(const CollisionQuery&, ContactPoint*, u32) override { return 0; }
  bool Overlap(const CollisionQuery&) override { return false; }
};

}  // namespace

bool CollisionAgent::TestOverlap(const AgentPair&, u32, u32) { return false; }

u32 CollisionAgent::CollectContacts(const AgentPair&, ContactPoint*, u32, u32, u32) { return 0; }

CollisionAgent* CollisionAgentMatrix::GetAgent(const Shape& a, const Shape& b) const { return Agent(a.kind, b.kind); }

void CollisionAgentMatrix::Build() {
  // Entries already set are kept, so agents put in earlier survive and a repeated call fills only
  // the gaps.
  for (CollisionAgent*& agent : agents)
    if (!agent) agent = new LeastCollisionAgent();
}

void CollisionAgentMatrix::Destroy() {
  for (CollisionAgent*& agent : agents) {
    // Clearing the entry lets the destructor call Destroy again without a double delete.
    delete agent;
    agent = nullptr;
  }
}

}  // namespace Motion
