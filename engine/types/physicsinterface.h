// The physics service as the world and the engine frame reach it: the abstract
// "physics::Interface" whose one implementation (engine/types/physics) starts the physics
// library, owns the main and event-zone worlds and steps them once per engine frame. Its
// operations keep their table order; those whose classes have not come yet answer null
// or 0. Engine code reads the published service through the shortcut g_Interface (null
// before the service is published and after it is released). Main thread only.
#pragma once

#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class GameObject;

namespace physics {

class World;
class BodyGroup;
class Body;
class Shape;
class ShapeInterface;
class MeshHandle;
class Constraint;
class Material;
class Cast;
class HingeDescriptor;
class SixDofDescriptor;
class SphericalDescriptor;
class RayDesc;
class SphereSweepDesc;
class CapsuleSweepDesc;
class BoxSweepDesc;
class SphereOverlapDesc;
class CapsuleOverlapDesc;
class BoxOverlapDesc;
class QueryOptions;

// The engine's collision groups; a group index from data at or past it has no entry.
inline constexpr u32 kCollisionGroupCount = 20;
// The query-flag bits a shape keeps of its own when it takes its group's flags.
inline constexpr u64 kOwnQueryFlags = 0xFC;

// The cast sets the engine uses: 0 run at once by the caller, 1 by the frame step, 2 by
// the sound engine.
inline constexpr u32 kCastSetImmediate = 0;
inline constexpr u32 kCastSetFrame = 1;
inline constexpr u32 kCastSetSound = 2;

// The pause kinds of SetPause.
enum PauseKind : u32 {
  kPauseApply = 0,
  kResumeApply = 1,
  kPauseSecond = 2,
  kResumeSecond = 3,
};

class Interface : public com::Interface {
 public:
  // Slots 3 and 4: starts the library and makes the two worlds; destroys them and stops it.
  virtual void Initialize() = 0;
  virtual void Shutdown() = 0;
  // Slots 5 to 8: a new world (it steps only once its state bit 0 is set), its
  // destruction (null: nothing), the world at an index (0 main, 1 event zones; not
  // checked) and the number of world entries.
  virtual World* CreateWorld(const char* name) = 0;
  virtual void DestroyWorld(World* world) = 0;
  virtual World* GetWorld(u32 index) = 0;
  virtual u32 GetWorldCount() = 0;
  // Slots 9 to 13: body groups and bodies (a body's contact details; a rigid body, its
  // group's lists updated; a static body).
  virtual BodyGroup* CreateBodyGroup(const char* name) = 0;
  virtual void DestroyBodyGroup(BodyGroup* group) = 0;
  virtual u32 GetContactDetailCount(Body* body) = 0;
  virtual Body* CreateDynamicBody(const char* name, BodyGroup* group) = 0;
  virtual Body* CreateStaticBody(const char* name, BodyGroup* group) = 0;
  // Slots 14 to 19: shapes on a body (transform: the shape's placement in the body).
  virtual Shape* AddSphereShape(const char* name, f32 radius, const mth::Matrix44& transform, Body* body) = 0;
  virtual Shape* AddCapsuleShape(const char* name, f32 halfHeight, f32 radius, const mth::Matrix44& transform,
                                 Body* body) = 0;
  virtual Shape* AddBoxShape(const char* name, const f32* halfExtents, const mth::Matrix44& transform,
                             Body* body) = 0;
  virtual Shape* AddConvexHullShape(const char* name, const f32* points, u32 pointCount,
                                    const mth::Matrix44& transform, Body* body) = 0;
  virtual Shape* AddMeshShape(const char* name, MeshHandle* mesh, const f32* scale, const mth::Matrix44& transform,
                              Body* body) = 0;
  virtual void DestroyShape(Shape* shape) = 0;
  // Slots 20 to 22: triangle meshes.
  virtual MeshHandle* CreateMeshFromData(const char* name, const void* bytes, u32 byteCount) = 0;
  virtual MeshHandle* CreateMeshFromArrays(const char* name, const f32* vertices, u32 vertexCount, u32 vertexStride,
                                           const u16* indices, u32 triangleCount, u32 flags, bool buildTree) = 0;
  virtual void ReleaseMesh(MeshHandle* mesh) = 0;
  // Slots 23 to 28: joints, and the destruction of a body (DestroyObject; null: nothing).
  virtual Constraint* CreatePointToPointJoint(const char* name, Body* a, Body* b, const mth::Vector3& pivotA,
                                              const mth::Vector3& pivotB) = 0;
  virtual Constraint* CreateHingeJoint(const char* name, Body* a, Body* b, const HingeDescriptor* descriptor) = 0;
  virtual Constraint* CreateSixDofJoint(const char* name, Body* a, Body* b, const SixDofDescriptor* descriptor) = 0;
  virtual Constraint* CreateSphericalJoint(const char* name, Body* a, Body* b,
                                           const SphericalDescriptor* descriptor) = 0;
  virtual void DestroyJoint(Constraint* constraint) = 0;
  virtual void DestroyObject(Body* body) = 0;
  // Slots 29 to 31: materials.
  virtual Material* GetDefaultMaterial() = 0;
  virtual Material* CreateMaterial(const char* name, f32 a, f32 b, f32 c) = 0;
  virtual void ReleaseMaterial(Material* material) = 0;
  // Slots 32 to 45: casts registered in a cast set, against a world or only the listed
  // groups; null when the library gives no cast.
  virtual Cast* CastRayInGroups(u32 set, const Array<BodyGroup*>* groups, const RayDesc* ray, u32 hitLimit,
                                const QueryOptions* options) = 0;
  virtual Cast* CastRay(u32 set, World* world, const RayDesc* ray, u32 hitLimit, const QueryOptions* options) = 0;
  virtual Cast* CastSphereInGroups(u32 set, const Array<BodyGroup*>* groups, const SphereSweepDesc* sweep,
                                   u32 hitLimit, const QueryOptions* options) = 0;
  virtual Cast* CastSphere(u32 set, World* world, const SphereSweepDesc* sweep, u32 hitLimit,
                           const QueryOptions* options) = 0;
  virtual Cast* CastCapsuleInGroups(u32 set, const Array<BodyGroup*>* groups, const CapsuleSweepDesc* sweep,
                                    u32 hitLimit, const QueryOptions* options) = 0;
  virtual Cast* CastCapsule(u32 set, World* world, const CapsuleSweepDesc* sweep, u32 hitLimit,
                            const QueryOptions* options) = 0;
  virtual Cast* CastBoxInGroups(u32 set, const Array<BodyGroup*>* groups, const BoxSweepDesc* sweep, u32 hitLimit,
                                const QueryOptions* options) = 0;
  virtual Cast* CastBox(u32 set, World* world, const BoxSweepDesc* sweep, u32 hitLimit,
                        const QueryOptions* options) = 0;
  virtual Cast* OverlapSphereInGroups(u32 set, const Array<BodyGroup*>* groups, const SphereOverlapDesc* overlap,
                                      u32 hitLimit, const QueryOptions* options) = 0;
  virtual Cast* OverlapSphere(u32 set, World* world, const SphereOverlapDesc* overlap, u32 hitLimit,
                              const QueryOptions* options) = 0;
  virtual Cast* OverlapCapsuleInGroups(u32 set, const Array<BodyGroup*>* groups, const CapsuleOverlapDesc* overlap,
                                       u32 hitLimit, const QueryOptions* options) = 0;
  virtual Cast* OverlapCapsule(u32 set, World* world, const CapsuleOverlapDesc* overlap, u32 hitLimit,
                               const QueryOptions* options) = 0;
  virtual Cast* OverlapBoxInGroups(u32 set, const Array<BodyGroup*>* groups, const BoxOverlapDesc* overlap,
                                   u32 hitLimit, const QueryOptions* options) = 0;
  virtual Cast* OverlapBox(u32 set, World* world, const BoxOverlapDesc* overlap, u32 hitLimit,
                           const QueryOptions* options) = 0;
  virtual void DestroyCast(Cast* cast) = 0;
  // Slots 47 to 62: the pooled query descriptors and options.
  virtual RayDesc* CreateRayDesc() = 0;
  virtual void DestroyRayDesc(RayDesc* desc) = 0;
  virtual SphereSweepDesc* CreateSphereSweepDesc() = 0;
  virtual void DestroySphereSweepDesc(SphereSweepDesc* desc) = 0;
  virtual CapsuleSweepDesc* CreateCapsuleSweepDesc() = 0;
  virtual void DestroyCapsuleSweepDesc(CapsuleSweepDesc* desc) = 0;
  virtual BoxSweepDesc* CreateBoxSweepDesc() = 0;
  virtual void DestroyBoxSweepDesc(BoxSweepDesc* desc) = 0;
  virtual SphereOverlapDesc* CreateSphereOverlapDesc() = 0;
  virtual void DestroySphereOverlapDesc(SphereOverlapDesc* desc) = 0;
  virtual CapsuleOverlapDesc* CreateCapsuleOverlapDesc() = 0;
  virtual void DestroyCapsuleOverlapDesc(CapsuleOverlapDesc* desc) = 0;
  virtual BoxOverlapDesc* CreateBoxOverlapDesc() = 0;
  virtual void DestroyBoxOverlapDesc(BoxOverlapDesc* desc) = 0;
  virtual QueryOptions* CreateQueryOptions() = 0;
  virtual void DestroyQueryOptions(QueryOptions* options) = 0;
  // Slot 63: runs every cast registered in the set now.
  virtual void RunCasts(u32 set) = 0;
  // Slots 64 to 66: ballistic solvers (out: the velocity); false when there is none.
  virtual bool SolveJumpVelocity(f32 distance, f32 apexHeight, f32 directionX, f32 directionY, f32 unused,
                                 f32 gravity, mth::Vector3* velocity) = 0;
  virtual bool SolveLaunchAlongDirection(const mth::Vector3& direction, const mth::Vector3& from,
                                         const mth::Vector3& to, f32 gravity, mth::Vector3* velocity) = 0;
  virtual bool SolveLaunchForSpeed(f32 speed, const mth::Vector3& from, const mth::Vector3& to, f32 gravity,
                                   mth::Vector3* velocity) = 0;
  // Slot 67: the "RagdollMaxCount" option (5 without it).
  virtual s32 GetRagdollMaxCount() = 0;
  // Slots 68 to 75: object notifications, which keep nothing.
  virtual void NotifyObject(void* object) = 0;
  virtual bool IsObjectNotified(void* object) = 0;
  virtual void NotifyObject2(void* object) = 0;
  virtual bool IsObjectNotified2(void* object) = 0;
  virtual void NotifyObject3(void* object) = 0;
  virtual bool IsObjectNotified3(void* object) = 0;
  virtual void NotifyObject4(void* object) = 0;
  virtual bool IsObjectNotified4(void* object) = 0;

  // The operations engine code calls directly.
  // The frame step (run true): the worlds by the frame time, capped by the maximum
  // step, unless paused; then the casts of set 1, also while paused.
  virtual void Step(bool run) = 0;
  // A PauseKind; other values change nothing.
  virtual void SetPause(u32 kind) = 0;
  virtual void ClearPauses() = 0;
  // Frame steps run and their summed time, seconds; both only grow.
  virtual u32 GetStepCount() const = 0;
  virtual f32 GetSimulatedTime() const = 0;
  // A collision group's default rules (bit k: collides with group k); 0 for a group at
  // or past kCollisionGroupCount.
  virtual u64 GetGroupCollisionRules(u32 group) = 0;
  // whole: flags becomes the group's query flags; otherwise the kOwnQueryFlags bits of
  // flags stay and every other bit comes from the group.
  virtual void GetGroupQueryFlags(u64* flags, u32 group, bool whole) = 0;
  // The game object of the first thing the segment from centre + direction x length / 2 to
  // centre - direction x length / 2 meets (direction of unit length) among the main
  // world's bodies with one of the query flags, run at once; null when it meets nothing.
  virtual GameObject* CastSegmentFirstHit(const mth::Vector3& centre, const mth::Vector3& direction, f32 length,
                                          u64 queryFlags) = 0;
  // The lookups of a triangle of a mesh shape (other kinds: the shape's material).
  virtual u32 GetTriangleMaterialId(ShapeInterface* shape, u32 triangle) = 0;
  virtual Material* GetTriangleMaterial(BodyGroup* owner, ShapeInterface* shape, u32 triangle) = 0;
  virtual u16 GetTrianglePartMaterialIndex(ShapeInterface* shape, u32 triangle) = 0;
  virtual bool FindMeshPart(const MeshHandle* mesh, u32 triangle, u32* part, u32* indexInPart) = 0;
};

// The published physics service, or null.
extern Interface* g_Interface;

}  // namespace physics
