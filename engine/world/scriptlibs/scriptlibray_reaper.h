// The mesh reaper: from a point on a triangle of a collision mesh it follows a direction
// across neighbouring triangles until a stop condition (element border, crease, normal-z
// band, distance or height from the start, step limit) and reports where it ended, the
// surface normal there and the normal of the next triangle. Main thread.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/world/objectfilter.h"

class CollisionMesh;
class GameObject;
class Modifier;

namespace RayLibrary {

// Where a walk starts: the point (world space), the triangle under it and the mesh's
// modifier, whose owner's world matrix places the mesh.
struct ReaperStart {
  Modifier* modifier = nullptr;
  CollisionMesh* mesh = nullptr;
  s32 shape = -1;
  s32 element = -1;
  s32 triangle = -1;
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};
};

// The walk over the mesh placed by world: fills result's position, normal, nextNormal,
// shape, element, triangle and hit modifier; answers the walk's result (1 or 0). Starts
// whose mesh, element or triangle is missing, and meshes whose indices or adjacency
// name something outside them, answer 0.
u32 WalkMesh(const ReaperStart& start, const mth::Matrix44& world, const mth::Vector3& first,
             const mth::Vector3& second, const ReaperCastParams& params, RayQuery* result);

// The reaper cast of the given kind (0: the last synchronous hit, 4: the last reaper
// result, 1 and 2: a contact of the object's dynamic body, 5: a shape of its physics
// body) with the given parameters; the parameters are the caller's to restore.
u32 ReaperCast(GameObject* object, const mth::Vector3& first, const mth::Vector3& second, s32 kind,
               ReaperCastParams params, RayQuery* result);

}  // namespace RayLibrary
