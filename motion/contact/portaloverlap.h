// The overlap test of two placed convex shapes by portal refinement on their Minkowski
// difference B - A: whether the origin lies inside it. It needs only each shape's inner
// point (GetCenter) and support point, so it serves every pair of convex kinds that has no
// test of its own. The only tolerance is 2^-14 per component on the starting ray.
#pragma once

#include "motion/contact/collisionagent.h"

namespace Motion {

// Both shapes of the pair must be convex kinds. Discovery and refinement each stop after
// 64 rounds, answering false then, and a support point that is not finite answers false
// at once, so that degenerate or NaN shapes cannot stall a step.
bool PortalOverlapTest(const CollisionPair& pair);

}  // namespace Motion
