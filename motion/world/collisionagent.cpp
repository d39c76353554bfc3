#include "motion/world/collisionagent.h"

namespace Motion {

namespace {

// Stands in for every pair of shape types until the contact generation exists.
class LeastCollisionAgent final : public CollisionAgent {
 public:
  u32 Generate(const CollisionQuery&, ContactPoint*, u32) override { return 0; }
  bool Overlap(const CollisionQuery&) override { return false; }
};

}  // namespace

void CollisionAgentMatrix::Build() {
  for (CollisionAgent*& agent : agents)
    if (!agent) agent = new LeastCollisionAgent();
}

void CollisionAgentMatrix::Destroy() {
  for (CollisionAgent*& agent : agents) {
    delete agent;
    agent = nullptr;
  }
}

}  // namespace Motion
