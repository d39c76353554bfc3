// The flat interface's shape calls: the host adds spheres, boxes, capsules, convex hulls
// (built from points and prepared) and mesh shapes to a static or rigid body, removes
// them, and reads and changes each entry's filters, flags, mass, density, material,
// user value, local and world placement and the primitives' sizes. A shape is named by
// its body and its entry index. Each change keeps the body's state up to date (the
// filter unions, the no-colliding and no-responding bits, the flagged set, the mass of a
// rigid body, the bounds) and wakes the body in its world as each call says. Host
// thread, between world steps. The host derives indices from its data: an index not
// below the entry count, or naming a hole, makes a per-shape call do nothing and answer
// 0 (a handle {null, 0}); so does a body that carries no shapes.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Body;
class Material;
class TriangleMesh;

// A shape of a body: the body and the index of its entry (-1 from BodyGetShape when
// there is no such shape).
struct ShapeHandle {
  Body* body;
  s32 index;
};

// The add calls place the new shape by a packed transform (twelve floats: rotation rows,
// translation), tell the observer (body-shape event 0) and return out holding
// {body, index}; {null, 0} when nothing was added (the body holds 0x7FFF entries, or
// storage could not be had). Names are not kept.
ShapeHandle* BodyAddSphereShape(ShapeHandle* out, const char* name, f32 radius, Body* body, const f32* transform);
ShapeHandle* BodyAddBoxShape(ShapeHandle* out, const char* name, const f32* halfExtents, Body* body,
                             const f32* transform);
ShapeHandle* BodyAddCapsuleShape(ShapeHandle* out, const char* name, f32 halfHeight, f32 radius, Body* body,
                                 const f32* transform);
// A mesh shape holding the mesh (one hold).
ShapeHandle* BodyAddMeshShape(ShapeHandle* out, const char* name, TriangleMesh* mesh, Body* body,
                              const f32* transform);
// The convex hull of count points (three floats each) with the builder's tolerance,
// prepared with a one-cell support grid; {null, 0} when no hull can be built (fewer than
// four points, all on a line or in a plane).
ShapeHandle* BodyAddConvexHullShape(ShapeHandle* out, const char* name, const f32* points, u32 count, Body* body,
                                    const f32* transform, f32 tolerance);
// Removes the shape (a rigid body's mass follows) and sets the handle to {null, 0}.
void BodyRemoveShape(ShapeHandle* shape);

// Queries. Vectors are three floats, transforms twelve.
ShapeHandle* BodyGetShape(ShapeHandle* out, Body* body, u32 rank);  // the rank-th live shape
// Sphere 1, box 2, capsule 3, convex hull 4, mesh 5, heightfield 6.
u32 BodyGetShapeType(const Body* body, u32 index);
u32 BodyGetShapeUserData(const Body* body, u32 index);
Material** BodyGetShapeMaterial(Material** out, const Body* body, u32 index);
f32 BodyGetShapeVolume(const Body* body, u32 index);  // convex kinds; 0 otherwise
f32 BodyGetShapeMass(const Body* body, u32 index);
u64 BodyGetShapeFilter(const Body* body, u32 index);
u64 BodyGetShapeResponseFilter(const Body* body, u32 index);
u32 BodyGetShapeLocalFilter(const Body* body, u32 index);
u32 BodyGetShapeLocalResponseFilter(const Body* body, u32 index);
u64 BodyGetShapeRayCastFlags(const Body* body, u32 index);
bool BodyGetShapeCollides(const Body* body, u32 index);
bool BodyGetShapeResponds(const Body* body, u32 index);
bool BodyGetShapeFlagged(const Body* body, u32 index);
void BodyGetShapeLocalPosition(const Body* body, u32 index, f32* out);
void BodyGetShapeLocalTransform(const Body* body, u32 index, f32* out);
void BodyGetShapeWorldPosition(const Body* body, u32 index, f32* out);
void BodyGetShapeWorldTransform(const Body* body, u32 index, f32* out);
// The world point in the shape, boundary included (convex kinds; false otherwise).
bool BodyShapeContainsPoint(const Body* body, u32 index, const f32* point);
// A sphere's radius, or a capsule's half height; 0 for other kinds.
f32 BodyGetShapeSphereRadius(const Body* body, u32 index);
f32 BodyGetShapeCapsuleRadius(const Body* body, u32 index);
void BodyGetShapeBoxHalfExtents(const Body* body, u32 index, f32* out);
void BodyGetShapeMeshScale(const Body* body, u32 index, f32* out);
// A mesh shape's triangle mesh; null for other kinds.
TriangleMesh* BodyGetShapeMesh(const Body* body, u32 index);

// Setters.
void BodySetShapeUserData(Body* body, u32 index, u32 value);
// One hold on the new material (null allowed), the old one released; a mesh shape's
// triangle materials and a heightfield's cell materials are emptied.
void BodySetShapeMaterial(Body* body, u32 index, Material* material);
// A mesh shape's triangle materials: the first min(count, 255) of materials, each held
// once (the table's previous materials released), and one index byte per mesh triangle:
// the low byte of indexSource[i], i being the triangle's number in the caller's
// numbering (before degenerate triangles were removed). A byte past the table names the
// shape's own material. Nothing for another kind.
void BodySetShapeMeshMaterials(Body* body, u32 index, const u32* indexSource, u32 unused, Material* const* materials,
                               u32 count);
// Mass = density x volume, or the mass itself; a rigid body's mass, centre and inertia
// follow; wakes.
void BodySetShapeDensity(Body* body, u32 index, f32 density);
void BodySetShapeMass(Body* body, u32 index, f32 mass);
// The filter words: the body's union of that word follows; all but the ray-cast word
// wake.
void BodySetShapeFilter(Body* body, u32 index, u64 flags);
void BodySetShapeResponseFilter(Body* body, u32 index, u64 flags);
void BodySetShapeLocalFilter(Body* body, u32 index, u32 flags);
void BodySetShapeLocalResponseFilter(Body* body, u32 index, u32 flags);
void BodySetShapeRayCastFlags(Body* body, u32 index, u64 flags);
// Collides off: the narrow phase forgets the shape. Both wake.
void BodySetShapeCollides(Body* body, u32 index, bool collides);
void BodySetShapeResponds(Body* body, u32 index, bool responds);
void BodySetShapeFlagged(Body* body, u32 index, bool flagged);
// Placement in the body (or in the world, through the body's transform). update: bounds
// now (hook 0), else the bounds are marked stale for the world. All wake.
void BodySetShapeLocalPosition(Body* body, u32 index, const f32* position, bool update);
void BodySetShapeLocalTransform(Body* body, u32 index, const f32* transform, bool update);
void BodySetShapeWorldPosition(Body* body, u32 index, const f32* position, bool update);
void BodySetShapeWorldTransform(Body* body, u32 index, const f32* transform, bool update);
// Sizes: a rigid body's centre and inertia follow, its mass stays until the density is
// set again; bounds and hook 0; no wake. Nothing for another kind.
void BodySetShapeSphereRadius(Body* body, u32 index, f32 radius);  // or a capsule's half height
void BodySetShapeCapsuleRadius(Body* body, u32 index, f32 radius);
void BodySetShapeBoxHalfExtents(Body* body, u32 index, const f32* halfExtents);
void BodySetShapeMeshScale(Body* body, u32 index, const f32* scale);

}  // namespace Motion
