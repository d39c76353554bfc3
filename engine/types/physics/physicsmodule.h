// The physics service, published as "physics::Interface" (class record
// "Implementation"). Initialize starts the physics library (one worker thread beside the
// caller, the engine's allocator service through the host allocator), builds the
// collision-group tables and makes the two worlds: "Physics Main World" (two equal
// sub-steps a frame) and "Physics Zde World" (one step a frame, one solver iteration).
// The frame step steps both by the frame time cut to the maximum step (1/15 s), main
// world first, unless a pause is set, counts the step and its time, and then runs the
// casts of cast set 1, also while paused. Shutdown destroys the worlds and stops the
// library. When the library cannot start that is said once on standard error; the
// worlds stay null and the operations do nothing. Operations whose classes come with
// the physics types answer null or 0. Main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/containers/array.h"
#include "engine/types/physics/hostallocator.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"

namespace Motion {
class Allocator;
class World;
}  // namespace Motion

class PhysicsModule : public physics::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // The frame step's default bound: 1/15 s.
  static constexpr f32 kDefaultMaxStep = 1.0f / 15.0f;
  // The worlds Initialize makes, by index.
  static constexpr u32 kMainWorld = 0;
  static constexpr u32 kZoneWorld = 1;

  PhysicsModule();
  // Shuts the library down when it still runs (a service released without its shutdown).
  ~PhysicsModule() override;

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Starts the library once; nothing while it runs.
  void Initialize() override;
  // Destroys the worlds (their entries stay, null) and stops the library it started.
  void Shutdown() override;
  // Null while the library does not run.
  physics::World* CreateWorld(const char* name) override;
  // A world of the array leaves its entry null.
  void DestroyWorld(physics::World* world) override;
  // Null past the array.
  physics::World* GetWorld(u32 index) override;
  u32 GetWorldCount() override { return m_Worlds.Count(); }
  // In the main world.
  physics::BodyGroup* CreateBodyGroup(const char* name) override;
  void DestroyBodyGroup(physics::BodyGroup* group) override;
  // Null: 0.
  u32 GetContactDetailCount(physics::Body* body) override;
  physics::Body* CreateDynamicBody(const char* name, physics::BodyGroup* group) override;
  physics::Body* CreateStaticBody(const char* name, physics::BodyGroup* group) override;
  // Shapes on a body through the creation functions of shape.h, each notified.
  physics::Shape* AddSphereShape(const char* name, f32 radius, const mth::Matrix44& transform,
                                 physics::Body* body) override;
  physics::Shape* AddCapsuleShape(const char* name, f32 halfHeight, f32 radius, const mth::Matrix44& transform,
                                  physics::Body* body) override;
  physics::Shape* AddBoxShape(const char* name, const f32* halfExtents, const mth::Matrix44& transform,
                              physics::Body* body) override;
  physics::Shape* AddConvexHullShape(const char* name, const f32* points, u32 pointCount,
                                     const mth::Matrix44& transform, physics::Body* body) override;
  physics::Shape* AddMeshShape(const char* name, physics::MeshHandle* mesh, const f32* scale,
                               const mth::Matrix44& transform, physics::Body* body) override;
  // Null: nothing.
  void DestroyShape(physics::Shape* shape) override;
  // Mesh handles (meshhandle.h); a handle holds no mesh while the library does not run.
  physics::MeshHandle* CreateMeshFromData(const char* name, const void* bytes, u32 byteCount) override;
  physics::MeshHandle* CreateMeshFromArrays(const char* name, const f32* vertices, u32 vertexCount, u32 stride,
                                            const u16* indices, u32 triangleCount, u32 flags,
                                            bool buildTree) override;
  void ReleaseMesh(physics::MeshHandle* mesh) override;
  // The engine constraints; null without a descriptor. A hinge gets its bodies as (b, a).
  physics::Constraint* CreatePointToPointJoint(const char* name, physics::Body* a, physics::Body* b,
                                               const mth::Vector3& pivotA, const mth::Vector3& pivotB) override;
  physics::Constraint* CreateHingeJoint(const char* name, physics::Body* a, physics::Body* b,
                                        const physics::HingeDescriptor* descriptor) override;
  physics::Constraint* CreateSixDofJoint(const char* name, physics::Body* a, physics::Body* b,
                                         const physics::SixDofDescriptor* descriptor) override;
  physics::Constraint* CreateSphericalJoint(const char* name, physics::Body* a, physics::Body* b,
                                            const physics::SphericalDescriptor* descriptor) override;
  void DestroyJoint(physics::Constraint* constraint) override;
  void DestroyObject(physics::Body* body) override;
  // The wrapper of the library's default material that Initialize made (null before).
  physics::Material* GetDefaultMaterial() override { return m_DefaultMaterial; }
  // Friction a, restitution b, flags c.
  physics::Material* CreateMaterial(const char* name, f32 a, f32 b, f32 c) override;
  void ReleaseMaterial(physics::Material* material) override;
  // The casts: registered in the set against the world or the listed groups, with the
  // prepared descriptor and options (null: the default filter); null when the library
  // refuses the cast or the pool gives none.
  physics::Cast* CastRayInGroups(u32 set, const Array<physics::BodyGroup*>* groups, const physics::RayDesc* ray,
                                 u32 hitLimit, const physics::QueryOptions* options) override;
  physics::Cast* CastRay(u32 set, physics::World* world, const physics::RayDesc* ray, u32 hitLimit,
                         const physics::QueryOptions* options) override;
  physics::Cast* CastSphereInGroups(u32 set, const Array<physics::BodyGroup*>* groups,
                                    const physics::SphereSweepDesc* sweep, u32 hitLimit,
                                    const physics::QueryOptions* options) override;
  physics::Cast* CastSphere(u32 set, physics::World* world, const physics::SphereSweepDesc* sweep, u32 hitLimit,
                            const physics::QueryOptions* options) override;
  physics::Cast* CastCapsuleInGroups(u32 set, const Array<physics::BodyGroup*>* groups,
                                     const physics::CapsuleSweepDesc* sweep, u32 hitLimit,
                                     const physics::QueryOptions* options) override;
  physics::Cast* CastCapsule(u32 set, physics::World* world, const physics::CapsuleSweepDesc* sweep, u32 hitLimit,
                             const physics::QueryOptions* options) override;
  physics::Cast* CastBoxInGroups(u32 set, const Array<physics::BodyGroup*>* groups, const physics::BoxSweepDesc* sweep,
                                 u32 hitLimit, const physics::QueryOptions* options) override;
  physics::Cast* CastBox(u32 set, physics::World* world, const physics::BoxSweepDesc* sweep, u32 hitLimit,
                         const physics::QueryOptions* options) override;
  physics::Cast* OverlapSphereInGroups(u32 set, const Array<physics::BodyGroup*>* groups,
                                       const physics::SphereOverlapDesc* overlap, u32 hitLimit,
                                       const physics::QueryOptions* options) override;
  physics::Cast* OverlapSphere(u32 set, physics::World* world, const physics::SphereOverlapDesc* overlap,
                               u32 hitLimit, const physics::QueryOptions* options) override;
  physics::Cast* OverlapCapsuleInGroups(u32 set, const Array<physics::BodyGroup*>* groups,
                                        const physics::CapsuleOverlapDesc* overlap, u32 hitLimit,
                                        const physics::QueryOptions* options) override;
  physics::Cast* OverlapCapsule(u32 set, physics::World* world, const physics::CapsuleOverlapDesc* overlap,
                                u32 hitLimit, const physics::QueryOptions* options) override;
  physics::Cast* OverlapBoxInGroups(u32 set, const Array<physics::BodyGroup*>* groups,
                                    const physics::BoxOverlapDesc* overlap, u32 hitLimit,
                                    const physics::QueryOptions* options) override;
  physics::Cast* OverlapBox(u32 set, physics::World* world, const physics::BoxOverlapDesc* overlap, u32 hitLimit,
                            const physics::QueryOptions* options) override;
  // Null: nothing.
  void DestroyCast(physics::Cast* cast) override;
  // The pooled descriptors and options (null when the pool gives none), each Reset.
  physics::RayDesc* CreateRayDesc() override;
  void DestroyRayDesc(physics::RayDesc* desc) override;
  physics::SphereSweepDesc* CreateSphereSweepDesc() override;
  void DestroySphereSweepDesc(physics::SphereSweepDesc* desc) override;
  physics::CapsuleSweepDesc* CreateCapsuleSweepDesc() override;
  void DestroyCapsuleSweepDesc(physics::CapsuleSweepDesc* desc) override;
  physics::BoxSweepDesc* CreateBoxSweepDesc() override;
  void DestroyBoxSweepDesc(physics::BoxSweepDesc* desc) override;
  physics::SphereOverlapDesc* CreateSphereOverlapDesc() override;
  void DestroySphereOverlapDesc(physics::SphereOverlapDesc* desc) override;
  physics::CapsuleOverlapDesc* CreateCapsuleOverlapDesc() override;
  void DestroyCapsuleOverlapDesc(physics::CapsuleOverlapDesc* desc) override;
  physics::BoxOverlapDesc* CreateBoxOverlapDesc() override;
  void DestroyBoxOverlapDesc(physics::BoxOverlapDesc* desc) override;
  physics::QueryOptions* CreateQueryOptions() override;
  void DestroyQueryOptions(physics::QueryOptions* options) override;
  // Executes the set's registered casts, then hands each its results (its library cast
  // forgets it). Nothing while the library does not run.
  void RunCasts(u32 set) override;
  // The ballistic solvers (gravity signed, z up). False, the velocity untouched, for a
  // target out of reach, gravity 0, a zero horizontal direction (jump) or an apex height
  // of the other sign than -gravity.
  bool SolveJumpVelocity(f32 distance, f32 apexHeight, f32 directionX, f32 directionY, f32 unused, f32 gravity,
                         mth::Vector3* velocity) override;
  bool SolveLaunchAlongDirection(const mth::Vector3& direction, const mth::Vector3& from, const mth::Vector3& to,
                                 f32 gravity, mth::Vector3* velocity) override;
  bool SolveLaunchForSpeed(f32 speed, const mth::Vector3& from, const mth::Vector3& to, f32 gravity,
                           mth::Vector3* velocity) override;
  s32 GetRagdollMaxCount() override { return RagdollMaxCount(); }
  void NotifyObject(void*) override {}
  bool IsObjectNotified(void*) override { return false; }
  void NotifyObject2(void*) override {}
  bool IsObjectNotified2(void*) override { return false; }
  void NotifyObject3(void*) override {}
  bool IsObjectNotified3(void*) override { return false; }
  void NotifyObject4(void*) override {}
  bool IsObjectNotified4(void*) override { return false; }

  void Step(bool run) override;
  void SetPause(u32 kind) override;
  void ClearPauses() override;
  u32 GetStepCount() const override { return m_StepCount; }
  f32 GetSimulatedTime() const override { return m_SimulatedTime; }
  // A group at or past the 20 groups reads no entry: 0, said once on standard error.
  u64 GetGroupCollisionRules(u32 group) override;
  void GetGroupQueryFlags(u64* flags, u32 group, bool whole) override;
  // Null, with every pooled object given back, when the library does not run or the
  // pools give none.
  GameObject* CastSegmentFirstHit(const mth::Vector3& centre, const mth::Vector3& direction, f32 length,
                                  u64 queryFlags) override;
  u32 GetTriangleMaterialId(physics::ShapeInterface* shape, u32 triangle) override;
  physics::Material* GetTriangleMaterial(physics::BodyGroup* owner, physics::ShapeInterface* shape,
                                         u32 triangle) override;
  u16 GetTrianglePartMaterialIndex(physics::ShapeInterface* shape, u32 triangle) override;
  bool FindMeshPart(const physics::MeshHandle* mesh, u32 triangle, u32* part, u32* indexInPart) override;

  // The ragdoll limit option ("RagdollMaxCount", default 5): engine creation installs
  // the option's variable; the physics types read its current value here.
  static void SetRagdollMaxCountOption(const s32* option);
  static s32 RagdollMaxCount();

  // Seconds; a frame time longer than a positive maximum is cut to it. 0 or less: no maximum.
  void SetMaxStep(f32 seconds) { m_MaxStep = seconds; }
  f32 MaxStep() const { return m_MaxStep; }
  // Where the frame time comes from: the frame timer's delta by default.
  using FrameTimeSource = f32 (*)();
  void SetFrameTimeSource(FrameTimeSource source) { m_FrameTime = source; }
  bool IsApplyPaused() const { return m_ApplyPause != 0; }
  bool IsSecondPaused() const { return m_SecondPause != 0; }

  // The allocator the next Initialize hands to the library in place of the host
  // allocator (tests); null: the host allocator.
  static void UseLibraryAllocator(Motion::Allocator* allocator);
  // Whether this service runs the physics library, and the modules of its tree.
  bool IsLibraryRunning() const { return m_LibraryRunning; }
  u32 LibraryModuleCount() const;
  // The joint descriptors' current default limits; false when the library does not run.
  bool JointDefaultLimits(f32* lower, f32* upper) const;

  // The main world's library world, which the frame steps first (null without it).
  Motion::World* FrameWorld() const;
  // Frame steps that stepped the worlds (a paused frame, or one of no time, steps none),
  // and the time of the last frame step.
  u32 WorldStepCount() const { return m_WorldSteps; }
  f32 LastStep() const { return m_LastStep; }

 private:
  void BuildGroupTables();

  Array<physics::World*> m_Worlds;
  u32 m_StepCount = 0;
  f32 m_SimulatedTime = 0.0f;
  f32 m_MaxStep = kDefaultMaxStep;
  u8 m_ApplyPause = 0;
  u8 m_SecondPause = 0;
  u64 m_GroupRules[physics::kCollisionGroupCount] = {};
  u64 m_GroupQueryFlags[physics::kCollisionGroupCount] = {};
  physics::HostAllocator m_HostAllocator;
  FrameTimeSource m_FrameTime = nullptr;
  f32 m_LastStep = 0.0f;
  u32 m_WorldSteps = 0;
  bool m_LibraryRunning = false;
  physics::Material* m_DefaultMaterial = nullptr;
};
