// The agents of a triangle mesh (code 6) or a heightfield (code 7) against a convex
// shape: one skeleton over a triangle source. The convex shape B is placed in A's local
// frame, its box there (divided by the mesh's scale) asks the source for the triangles
// under it (up to 128 in a stack list; exactly 128 gathers again into a scratch-pool list
// sized for every triangle), each candidate passes the material filter (Overlaps,
// Collide) or the mask filter (the filtered forms), and one primitive test per triangle
// answers or writes contacts, oriented from the triangle shape toward B, keyed by the
// triangle (mesh: face id | triangle << 16; heightfield: the triangle). A mesh's contact
// routines with optionA keep, per key, only the contacts whose normal is that of the
// key's deepest one. Re-entrant: shapes and materials are only read.
#pragma once

#include "motion/contact/collisionagent.h"

namespace Motion {

class HeightField;
class SphereShape;
class ConvexHullShape;

// Keeps, for each distinct low 16 bits of the contacts' keys, the contacts whose normal
// lies within 0.001 per component of the normal of that key's deepest contact (the first
// of the smallest separation); a removed contact is replaced by the last one. Returns
// the new count.
u32 FilterNormalsPerKey(Contact* contacts, u32 count);

// The heightfield workers of the sphere and hull agents: the material filter when
// useMaterialFilter is set (masks ignored), else the mask filter.
s32 CollideHeightFieldSphere(const CollisionPair& pair, Contact* contacts, s32 capacity, bool useMaterialFilter,
                             u32 anyMask, u32 allMask);
bool HeightFieldOverlapsSphere(const HeightField& field, const Transform& transformA, const SphereShape& sphere,
                               const Transform& transformB, bool useMaterialFilter, u32 anyMask, u32 allMask);
s32 CollideHeightFieldHull(const CollisionPair& pair, Contact* contacts, s32 capacity, bool useMaterialFilter,
                           u32 anyMask, u32 allMask);
bool HeightFieldOverlapsHull(const HeightField& field, const Transform& transformA, const ConvexHullShape& hull,
                             const Transform& transformB, bool useMaterialFilter, u32 anyMask, u32 allMask);

}  // namespace Motion
