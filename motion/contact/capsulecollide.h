// The capsule-capsule pair: the overlap test by the distance of the two core segments
// against the radius sum, and the contacts: up to two when the capsules lie nearly
// parallel and their cores overlap along B's axis (A's ends clipped to B's end planes,
// feature 0x80000000 for A's -y end and 0x81000000 for its +y end), else one at the
// closest points of the cores (feature 0). A capsule whose half height is below 1e-6 is
// collided as a sphere of its radius. Pure functions: any thread, no allocation.
#pragma once

#include "motion/contact/collisionagent.h"

namespace Motion {

bool CapsuleCapsuleOverlaps(const CollisionPair& pair);
// 0 to 2 contacts; the capacity is not read (callers pass room for at least two).
s32 CapsuleCapsuleCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);

}  // namespace Motion
