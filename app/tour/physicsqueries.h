// The physics section's queries: sweeps, overlaps, group and any-hit casts against the sample
// bodies at rest, and a ray through the sample cloth.
#pragma once

namespace Motion {
class Body;
class ClothBody;
}  // namespace Motion

namespace tour {

// The sample bodies the queries aim at (any may be null: its lines are left out).
struct QueryBodies {
  Motion::Body* ground = nullptr;       // the ground mesh's static body
  Motion::Body* hingeSphere = nullptr;  // the first falling sphere
  Motion::Body* boxBelow = nullptr;     // the stacked boxes and the capsule lying on them
  Motion::Body* boxAbove = nullptr;
  Motion::Body* capsule = nullptr;
  Motion::Body* hullBelow = nullptr;  // the lower run-time hull
  Motion::Body* hanging = nullptr;    // the box hanging under its post
  Motion::ClothBody* cloth = nullptr;  // the sample cloth, hanging from its pinned row
};

void ReportPhysicsQueries(const QueryBodies& bodies);

}  // namespace tour
