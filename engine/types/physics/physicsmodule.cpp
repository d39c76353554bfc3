/*
 * Starts and stops the physics library, steps its two standing worlds once a frame and hands out
 * the bodies, shapes, joints, materials, meshes and casts built on it. Initialize fills the
 * collision group tables, then brings up the object pools, the library, the worlds and the default
 * material; Shutdown takes them down again, and m_LibraryRunning tells the other methods which
 * side of that pair they are on. Step advances the worlds unless paused and then runs the frame's
 * casts, so query results reflect the new positions. Most creation calls forward to physics::
 * functions after filling in defaults for null arguments. The ballistic solvers at the end are
 * plain arithmetic and work without the library.
 */
#include "engine/types/physics/physicsmodule.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/base/timer/timer.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/query.h"
#include "engine/types/physics/shape.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/world/jointdefaults.h"

com::ClassRecord PhysicsModule::s_ClassRecord = {"Implementation", &PhysicsModule::Create, sizeof(PhysicsModule),
                                                 nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_PhysicsModuleLink(PhysicsModule::s_ClassRecord);
// The address of the option is kept, not its value, so a changed option shows at the next
// RagdollMaxCount call. The pointed-to value must outlive its use here.
const s32* s_RagdollMaxCount = nullptr;
// Borrowed, and read only when Initialize runs.
Motion::Allocator* s_LibraryAllocatorOverride = nullptr;
constexpr s32 kDefaultRagdollMaxCount = 5;

// Which collision groups collide, read at [min(i, k)][max(i, k)]: 1 they collide, 0 they
// don't, 2 below the diagonal (never read).
constexpr u8 kPhysicsGroupTable[physics::kCollisionGroupCount][physics::kCollisionGroupCount] = {
    {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // 0
    {2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1},  // 1
    {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},  // 2
    {2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},  // 3
    {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1},  // 4
    {2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},  // 5
    {2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 6
    {2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},  // 7
    {2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 8
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 9
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 10
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 0, 0, 0, 0, 1, 0},  // 11
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 1, 1, 0, 1, 1},  // 12
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0},  // 13
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0},  // 14
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 1, 0},  // 15
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0},  // 16
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0},  // 17
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0},  // 18
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},  // 19
};

// The default query flags of each group.
constexpr u64 kPhysicsGroupQueryFlags[physics::kCollisionGroupCount] = {
    0xAA,  0x1854, 0x40A8,  0x20A4, 0x200A8, 0x200A8, 0x10064, 0x55,     0x100,    0x200,
    0x400, 0x57,   0x10A8,  0x854,  0,       0x40058, 0x800A8, 0x8000,   0x1000A8, 0x2000A8,
};

// The worlds Initialize makes: name, sub-steps a frame, solver iterations (0: the library's).
struct PhysicsWorldSetup {
  const char* name;
  u32 subSteps;
  u16 solverIterations;
};
// An entry's position is its index in m_Worlds, which GetWorld takes and kMainWorld refers to, so
// reordering the entries changes which world callers get. Initialize sizes m_Worlds from this
// array.
constexpr PhysicsWorldSetup kPhysicsWorlds[] = {
    {"Physics Main World", 2, 0},
    {"Physics Zde World", 1, 1},
};

// Never cleared: the rules lookup and the flags lookup share it, so one bad index silences the
// message for both until the process ends.
bool s_PhysicsGroupReported = false;

// A group index from data past the tables: said once.
void ReportGroupOutOfRange(u32 group) {
  if (s_PhysicsGroupReported) return;
  s_PhysicsGroupReported = true;
  std::fprintf(stderr,
               "qex: warning: collision group %u is past the %u groups; it collides with nothing and has no query "
               "flags\n",
               group, physics::kCollisionGroupCount);
}

}  // namespace

// Null brings back the built-in default of 5.
void PhysicsModule::SetRagdollMaxCountOption(const s32* option) { s_RagdollMaxCount = option; }
s32 PhysicsModule::RagdollMaxCount() { return s_RagdollMaxCount ? *s_RagdollMaxCount : kDefaultRagdollMaxCount; }

// Takes effect at the next Initialize, so call it before the module starts; null selects the
// module's own m_HostAllocator. The allocator must stay alive until the library has shut down.
void PhysicsModule::UseLibraryAllocator(Motion::Allocator* allocator) { s_LibraryAllocatorOverride = allocator; }

// Given memory must be large enough and aligned for a PhysicsModule, as the object is constructed
// in place; without it the object comes from the heap.
com::Interface* PhysicsModule::Create(void* memory) {
  return memory ? new (memory) PhysicsModule() : new PhysicsModule();
}

PhysicsModule::PhysicsModule() = default;

// The worlds are deleted by Shutdown while the array still lists them; only then is the array
// freed. Shutdown does nothing if the library never started.
PhysicsModule::~PhysicsModule() {
  Shutdown();
  m_Worlds.Free();
}

// Turns the half-filled table into one symmetric bit mask per group: bit k of m_GroupRules[i] is
// set when groups i and k collide. For group 2, k = 0 and 1 read rows 0 and 1 at column 2, both 0,
// and k = 18 reads row 2 at column 18, which is 1, so its mask is 0x40000.
void PhysicsModule::BuildGroupTables() {
  for (u32 i = 0; i < physics::kCollisionGroupCount; ++i) {
    u64 rules = 0;
    for (u32 k = 0; k < physics::kCollisionGroupCount; ++k) {
      // Ordering the pair keeps the read on or above the diagonal and makes the result the same
      // for (i, k) and (k, i).
      const u32 low = i < k ? i : k;
      const u32 high = i < k ? k : i;
      if (kPhysicsGroupTable[low][high] == 1) rules |= u64(1) << k;
    }
    m_GroupRules[i] = rules;
    m_GroupQueryFlags[i] = kPhysicsGroupQueryFlags[i];
  }
}

// A second call while running does nothing. A failed start leaves m_LibraryRunning false with the
// pools destroyed or never made, so a later call can try again from the top.
void PhysicsModule::Initialize() {
  if (m_LibraryRunning) return;
  // Built before anything can fail, because the group lookups answer from these tables even when
  // the library is not running.
  BuildGroupTables();
  // Both entries exist (null) whether or not the library starts.
  m_Worlds.Resize(static_cast<u32>(sizeof(kPhysicsWorlds) / sizeof(kPhysicsWorlds[0])));
  if (!physics::CreatePools()) {
    std::fprintf(stderr, "qex: warning: the physics object pools could not be made (out of memory); "
                         "the game runs without physics\n");
    return;
  }
  // The thread count and the allocator are set ahead of Motion::Initialize so that the library
  // starts up with them. The allocator must not change while the library holds memory from it.
  Motion::SetWorkerThreads(1, nullptr);
  Motion::SetAllocator(s_LibraryAllocatorOverride ? s_LibraryAllocatorOverride : &m_HostAllocator);
  if (Motion::Initialize() != 0) {
    std::fprintf(stderr, "qex: warning: the physics library could not start (out of memory); "
                         "the game runs without physics\n");
    physics::DestroyPools();
    return;
  }
  // Set before the worlds are made, so Shutdown undoes the library and the pools even if a world
  // below could not be created.
  m_LibraryRunning = true;
  for (u32 i = 0; i < m_Worlds.Count(); ++i) {
    const PhysicsWorldSetup& setup = kPhysicsWorlds[i];
    physics::World* world = physics::CreateWorld(setup.name);
    m_Worlds[i] = world;
    // A failed world leaves its slot null and the other one is still made; Step, GetWorld and
    // FrameWorld accept a null slot.
    if (!world) continue;
    world->SetState(physics::World::kStateSteps);
    world->SetStepMode(0);
    world->SetMaxSubSteps(setup.subSteps);
    if (setup.solverIterations) Motion::WorldSetSolverCount(world->GetLibraryWorld(), setup.solverIterations);
  }
  // The module keeps this reference and gives it back in Shutdown; GmatLibrary is only told the
  // pointer.
  m_DefaultMaterial = physics::GetDefaultMaterialWrapper();
  GmatLibrary::SetDefaultMaterial(m_DefaultMaterial);
}

// Undoes Initialize in reverse: worlds and material go while the library still runs, then the
// library, then the pools that were made first. A repeated call returns at once.
void PhysicsModule::Shutdown() {
  if (!m_LibraryRunning) return;
  for (u32 i = 0; i < m_Worlds.Count(); ++i) {
    delete m_Worlds[i];
    // The slot is emptied, not removed, so GetWorld gives null after shutdown and the indices keep
    // their meaning.
    m_Worlds[i] = nullptr;
  }
  // Cleared before the release below, so GmatLibrary is not left holding a material that may be
  // gone.
  GmatLibrary::SetDefaultMaterial(nullptr);
  physics::ReleaseMaterial(m_DefaultMaterial);
  m_DefaultMaterial = nullptr;
  Motion::Shutdown();
  physics::DestroyPools();
  m_LibraryRunning = false;
}

// The new world is not entered in m_Worlds: Step does not advance it, Shutdown does not delete it,
// and it gets none of the state or sub-step settings Initialize applies. The caller steps it and
// returns it through DestroyWorld.
physics::World* PhysicsModule::CreateWorld(const char* name) {
  return m_LibraryRunning ? physics::CreateWorld(name) : nullptr;
}

// Takes a standing world as well as one from CreateWorld. A standing world's slot is set to null
// so that Step and Shutdown do not touch the deleted object and the other world keeps its index.
void PhysicsModule::DestroyWorld(physics::World* world) {
  if (!world) return;
  const s32 at = m_Worlds.Find(world);
  if (at >= 0) m_Worlds[static_cast<u32>(at)] = nullptr;
  delete world;
}

u32 PhysicsModule::GetContactDetailCount(physics::Body* body) { return body ? body->GetContactDetailCount() : 0; }

physics::Body* PhysicsModule::CreateDynamicBody(const char* name, physics::BodyGroup* group) {
  return physics::CreateDynamicBody(name, group);
}

physics::Body* PhysicsModule::CreateStaticBody(const char* name, physics::BodyGroup* group) {
  return physics::CreateStaticBody(name, group);
}

void PhysicsModule::DestroyObject(physics::Body* body) { physics::DestroyBody(body); }

// The group is made for the kMainWorld index; there is no parameter to place it in the second
// standing world.
physics::BodyGroup* PhysicsModule::CreateBodyGroup(const char* name) {
  return m_LibraryRunning ? physics::CreateBodyGroup(name, static_cast<s32>(kMainWorld)) : nullptr;
}

void PhysicsModule::DestroyBodyGroup(physics::BodyGroup* group) { physics::DestroyBodyGroup(group); }

// Like the other Add shape methods, passes the created shape to NotifyObject before returning it,
// so code that bypasses these methods also bypasses the notification.
physics::Shape* PhysicsModule::AddSphereShape(const char* name, f32 radius, const mth::Matrix44& transform,
                                              physics::Body* body) {
  physics::Shape* shape = physics::CreateSphereShape(name, radius, transform, body);
  NotifyObject(shape);
  return shape;
}

physics::Shape* PhysicsModule::AddCapsuleShape(const char* name, f32 halfHeight, f32 radius,
                                               const mth::Matrix44& transform, physics::Body* body) {
  physics::Shape* shape = physics::CreateCapsuleShape(name, halfHeight, radius, transform, body);
  NotifyObject(shape);
  return shape;
}

physics::Shape* PhysicsModule::AddBoxShape(const char* name, const f32* halfExtents, const mth::Matrix44& transform,
                                           physics::Body* body) {
  // Reads three floats; a null pointer gives zero half extents, unlike the scale of AddMeshShape,
  // where null means 1 on each axis.
  const mth::Vector3 half = halfExtents ? mth::Vector3{halfExtents[0], halfExtents[1], halfExtents[2]}
                                        : mth::Vector3{0.0f, 0.0f, 0.0f};
  physics::Shape* shape = physics::CreateBoxShape(name, half, transform, body);
  NotifyObject(shape);
  return shape;
}

physics::Shape* PhysicsModule::AddConvexHullShape(const char* name, const f32* points, u32 pointCount,
                                                  const mth::Matrix44& transform, physics::Body* body) {
  physics::Shape* shape = physics::CreateConvexHullShape(name, points, pointCount, transform, body);
  NotifyObject(shape);
  return shape;
}

physics::Shape* PhysicsModule::AddMeshShape(const char* name, physics::MeshHandle* mesh, const f32* scale,
                                            const mth::Matrix44& transform, physics::Body* body) {
  // Null means unscaled. Zeros here would flatten the mesh to a point.
  const mth::Vector3 s = scale ? mth::Vector3{scale[0], scale[1], scale[2]} : mth::Vector3{1.0f, 1.0f, 1.0f};
  physics::Shape* shape = physics::CreateMeshShape(name, mesh, s, transform, body);
  NotifyObject(shape);
  return shape;
}

void PhysicsModule::DestroyShape(physics::Shape* shape) { delete shape; }

physics::Constraint* PhysicsModule::CreatePointToPointJoint(const char* name, physics::Body* a, physics::Body* b,
                                                            const mth::Vector3& pivotA, const mth::Vector3& pivotB) {
  return physics::CreatePointToPointConstraint(name, a, b, pivotA, pivotB);
}

physics::Constraint* PhysicsModule::CreateHingeJoint(const char* name, physics::Body* a, physics::Body* b,
                                                     const physics::HingeDescriptor* descriptor) {
  // The bodies go in as b, a, whereas the other joint calls pass a first. Keep the order in step
  // with the parameters of CreateHingeConstraint, since exchanging them exchanges the bodies'
  // roles. A null descriptor gives no joint.
  return descriptor ? physics::CreateHingeConstraint(name, b, a, *descriptor) : nullptr;
}

physics::Constraint* PhysicsModule::CreateSixDofJoint(const char* name, physics::Body* a, physics::Body* b,
                                                      const physics::SixDofDescriptor* descriptor) {
  return descriptor ? physics::CreateSixDofConstraint(name, a, b, *descriptor) : nullptr;
}

physics::Constraint* PhysicsModule::CreateSphericalJoint(const char* name, physics::Body* a, physics::Body* b,
                                                         const physics::SphericalDescriptor* descriptor) {
  return descriptor ? physics::CreateSphericalConstraint(name, a, b, *descriptor) : nullptr;
}

void PhysicsModule::DestroyJoint(physics::Constraint* constraint) { physics::DestroyConstraint(constraint); }

// c holds the flag bits as a number and is truncated: 5.0 gives 0x5, -1.0 gives 0. A 32-bit float
// represents whole numbers exactly only up to 2^24, so a combination of high and low bits beyond
// that can lose its low bits.
physics::Material* PhysicsModule::CreateMaterial(const char* name, f32 a, f32 b, f32 c) {
  // The flags come as a float: one outside the 32-bit range (or not a number) saturates
  // rather than overflowing the conversion.
  const u32 flags = !(c > 0.0f) ? 0u : (c >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<u32>(c));
  return m_LibraryRunning ? physics::CreateMaterial(name, a, b, flags) : nullptr;
}

void PhysicsModule::ReleaseMaterial(physics::Material* material) { physics::ReleaseMaterial(material); }

// Null for an index past the array, for an emptied slot and before Initialize has sized the array.
physics::World* PhysicsModule::GetWorld(u32 index) { return index < m_Worlds.Count() ? m_Worlds[index] : nullptr; }

Motion::World* PhysicsModule::FrameWorld() const {
  const physics::World* main = kMainWorld < m_Worlds.Count() ? m_Worlds[kMainWorld] : nullptr;
  return main ? main->GetLibraryWorld() : nullptr;
}

u32 PhysicsModule::LibraryModuleCount() const { return m_LibraryRunning ? Motion::ModuleCount() : 0; }

// On false the outputs are not written, so callers must set their own fallback beforehand or test
// the result.
bool PhysicsModule::JointDefaultLimits(f32* lower, f32* upper) const {
  const Motion::JointDefaults* defaults = m_LibraryRunning ? Motion::GetJointDefaults() : nullptr;
  if (!defaults) return false;
  *lower = defaults->current.lowerLimit;
  *upper = defaults->current.upperLimit;
  return true;
}

// With run false, or the library stopped, neither worlds nor casts run. A pause holds back only
// the worlds and the counters: casts still execute, against bodies that have not moved.
void PhysicsModule::Step(bool run) {
  if (!run || !m_LibraryRunning) return;
  if (!m_ApplyPause && !m_SecondPause) {
    // m_FrameTime, when set, replaces the frame timer as the source of the step length.
    f32 step = m_FrameTime ? m_FrameTime() : FrameTimer::GetDeltaTime();
    // Time beyond the limit is dropped, not carried over: with a limit of 0.05, a 0.2 second frame
    // simulates 0.05. A limit of 0 or less means no limit.
    if (m_MaxStep > 0.0f && step > m_MaxStep) step = m_MaxStep;
    for (u32 i = 0; i < m_Worlds.Count(); ++i)
      if (physics::World* world = m_Worlds[i]) world->Step(step);
    // Counts only steps that move time forward by a finite amount; m_StepCount below also counts
    // unpaused calls with a zero step.
    if (step > 0.0f && std::isfinite(step)) ++m_WorldSteps;
    m_LastStep = step;
    m_SimulatedTime += step;
    ++m_StepCount;
  }
  RunCasts(physics::kCastSetFrame);
}

// Executes the whole set first, then walks the library's casts by index and lets the engine-side
// Cast of each take its results. The count is read once, so TakeResults must not add casts to the
// set or remove them from it.
void PhysicsModule::RunCasts(u32 set) {
  if (!m_LibraryRunning) return;
  Motion::CastExecuteAll(set, 1);
  const u32 count = Motion::CastGetCount(set);
  for (u32 i = 0; i < count; ++i) {
    Motion::CastHandle handle = 0;
    Motion::CastGetHandle(&handle, set, i);
    // A library cast with no engine-side Cast is skipped.
    if (physics::Cast* cast = physics::Cast::FromLibrary(handle)) cast->TakeResults();
  }
}

// Generates two methods per query: the InGroups form passes groups and a null world, the other a
// world and null groups, so Register can tell the scope from which one is set. The last argument
// separates overlaps from sweeps. Null groups are turned away here, because otherwise both scopes
// would be null.
#define QEX_PHYSICS_CASTS(Name, Desc, overlap)                                                                     \
  physics::Cast* PhysicsModule::Name##InGroups(u32 set, const Array<physics::BodyGroup*>* groups, const Desc* desc, \
                                               u32 hitLimit, const physics::QueryOptions* options) {               \
    return groups ? physics::Cast::Register(set, nullptr, groups, desc, hitLimit, options, overlap) : nullptr;     \
  }                                                                                                              \
  physics::Cast* PhysicsModule::Name(u32 set, physics::World* world, const Desc* desc, u32 hitLimit,             \
                                     const physics::QueryOptions* options) {                                     \
    return physics::Cast::Register(set, world, nullptr, desc, hitLimit, options, overlap);                       \
  }
QEX_PHYSICS_CASTS(CastRay, physics::RayDesc, false)
QEX_PHYSICS_CASTS(CastSphere, physics::SphereSweepDesc, false)
QEX_PHYSICS_CASTS(CastCapsule, physics::CapsuleSweepDesc, false)
QEX_PHYSICS_CASTS(CastBox, physics::BoxSweepDesc, false)
QEX_PHYSICS_CASTS(OverlapSphere, physics::SphereOverlapDesc, true)
QEX_PHYSICS_CASTS(OverlapCapsule, physics::CapsuleOverlapDesc, true)
QEX_PHYSICS_CASTS(OverlapBox, physics::BoxOverlapDesc, true)
#undef QEX_PHYSICS_CASTS

void PhysicsModule::DestroyCast(physics::Cast* cast) { delete cast; }

// Creates an object from its pool and resets it, so a reused slot does not carry over the previous
// user's values; null when the pool gives none. Type and Pool must match in each use below.
#define QEX_PHYSICS_POOLED(Type, Pool)                                                 \
  physics::Type* PhysicsModule::Create##Type() {                                       \
    physics::Type* object = physics::NewPooled<physics::Type>(physics::Pool);          \
    if (object) object->Reset();                                                       \
    return object;                                                                     \
  }                                                                                    \
  void PhysicsModule::Destroy##Type(physics::Type* object) { delete object; }
QEX_PHYSICS_POOLED(RayDesc, kPoolRayDesc)
QEX_PHYSICS_POOLED(SphereSweepDesc, kPoolSphereSweepDesc)
QEX_PHYSICS_POOLED(CapsuleSweepDesc, kPoolCapsuleSweepDesc)
QEX_PHYSICS_POOLED(BoxSweepDesc, kPoolBoxSweepDesc)
QEX_PHYSICS_POOLED(SphereOverlapDesc, kPoolSphereOverlapDesc)
QEX_PHYSICS_POOLED(CapsuleOverlapDesc, kPoolCapsuleOverlapDesc)
QEX_PHYSICS_POOLED(BoxOverlapDesc, kPoolBoxOverlapDesc)
QEX_PHYSICS_POOLED(QueryOptions, kPoolQueryOptions)
#undef QEX_PHYSICS_POOLED

void PhysicsModule::SetPause(u32 kind) {
  // The two pauses are independent flags, not counters: pausing twice needs one resume, and a
  // resume lifts only its own kind. Step runs the worlds only when both are 0. Other values are
  // ignored.
  switch (kind) {
    case physics::kPauseApply:
      m_ApplyPause = 1;
      break;
    case physics::kResumeApply:
      m_ApplyPause = 0;
      break;
    case physics::kPauseSecond:
      m_SecondPause = 1;
      break;
    case physics::kResumeSecond:
      m_SecondPause = 0;
      break;
    default:
      break;
  }
}

// Drops both pauses whoever set them, so code that still relies on its own pause has to set it
// again.
void PhysicsModule::ClearPauses() {
  m_ApplyPause = 0;
  m_SecondPause = 0;
}

// Bit k of the result says whether the group collides with group k. An index past the tables gives
// 0, which collides with nothing.
u64 PhysicsModule::GetGroupCollisionRules(u32 group) {
  if (group < physics::kCollisionGroupCount) return m_GroupRules[group];
  ReportGroupOutOfRange(group);
  return 0;
}

// With whole true, *flags is only written. With whole false it is also read, so the caller must
// have set it: the bits in kOwnQueryFlags are the shape's own and survive. A group past the tables
// counts as having no flags, leaving just those own bits in a merge.
void PhysicsModule::GetGroupQueryFlags(u64* flags, u32 group, bool whole) {
  u64 groupFlags = 0;
  if (group < physics::kCollisionGroupCount)
    groupFlags = m_GroupQueryFlags[group];
  else
    ReportGroupOutOfRange(group);
  if (whole) {
    *flags = groupFlags;
    return;
  }
  // The own bits come from the caller and the other low bits from the group; the upper 32 bits are
  // the group's in full. If the own mask were 0x3, an incoming 0x2 and group 7's 0x55 would give
  // 0x2 | 0x54 = 0x56.
  const u64 low = ((*flags & physics::kOwnQueryFlags) | (groupFlags & ~physics::kOwnQueryFlags)) & 0xFFFFFFFFull;
  *flags = (groupFlags & 0xFFFFFFFF00000000ull) | low;
}

// ---------------------------------------------------------------- mesh handles and lookups

physics::MeshHandle* PhysicsModule::CreateMeshFromData(const char* name, const void* bytes, u32 byteCount) {
  return physics::CreateMeshFromData(name, bytes, byteCount);
}

physics::MeshHandle* PhysicsModule::CreateMeshFromArrays(const char* name, const f32* vertices, u32 vertexCount,
                                                         u32 stride, const u16* indices, u32 triangleCount, u32 flags,
                                                         bool buildTree) {
  return physics::CreateMeshFromArrays(name, vertices, vertexCount, stride, indices, triangleCount, flags, buildTree);
}

void PhysicsModule::ReleaseMesh(physics::MeshHandle* mesh) { physics::ReleaseMesh(mesh); }

u32 PhysicsModule::GetTriangleMaterialId(physics::ShapeInterface* shape, u32 triangle) {
  return physics::GetTriangleMaterialId(shape, triangle);
}

physics::Material* PhysicsModule::GetTriangleMaterial(physics::BodyGroup* owner, physics::ShapeInterface* shape,
                                                      u32 triangle) {
  return physics::GetTriangleMaterial(owner, shape, triangle);
}

u16 PhysicsModule::GetTrianglePartMaterialIndex(physics::ShapeInterface* shape, u32 triangle) {
  return physics::GetTrianglePartMaterialIndex(shape, triangle);
}

bool PhysicsModule::FindMeshPart(const physics::MeshHandle* mesh, u32 triangle, u32* part, u32* indexInPart) {
  return physics::FindMeshPart(mesh, triangle, part, indexInPart);
}

GameObject* PhysicsModule::CastSegmentFirstHit(const mth::Vector3& centre, const mth::Vector3& direction, f32 length,
                                               u64 queryFlags) {
  // Null stands for both no hit and a stopped library.
  if (!m_LibraryRunning) return nullptr;
  GameObject* object = nullptr;
  // The callback writes through the address of a local, so it has to run before CastSegmentNow
  // returns. The lambda captures nothing and gets that address as its context pointer.
  physics::CastSegmentNow(*this, centre, direction, length, queryFlags, 1,
                          [](physics::Cast* cast, void* context) {
                            physics::CastHit* hit = cast && cast->HasHits() ? cast->GetSweepHit(0) : nullptr;
                            if (hit) *static_cast<GameObject**>(context) = hit->GetObject();
                          },
                          &object);
  return object;
}

// ---------------------------------------------------------------- ballistic solvers

bool PhysicsModule::SolveJumpVelocity(f32 distance, f32 apexHeight, f32 directionX, f32 directionY, f32, f32 gravity,
                                      mth::Vector3* velocity) {
  // The rise needs h and -g of one sign (and neither 0), the direction a length.
  const f32 rise = -2.0f * gravity * apexHeight;
  // Only the heading of the direction matters: dividing by this length later removes its scale.
  const f32 across = std::sqrt(directionX * directionX + directionY * directionY);
  // The negated comparisons also refuse NaN, which a plain <= 0 test would let through.
  if (!(rise > 0.0f) || !(across > 0.0f) || !std::isfinite(rise) || !std::isfinite(across)) return false;
  const f32 vz = std::sqrt(rise);
  // The flight back to launch height lasts -2 vz / g, and distance over that time is this speed.
  // With gravity -10, apex 5 and distance 20, rise is 100, vz 10, the flight 2 seconds and the
  // speed 10; direction (3, 4) then gives (6, 8, 10).
  const f32 speed = distance * gravity * -0.5f / vz;
  const mth::Vector3 result = {speed * directionX / across, speed * directionY / across, vz};
  // An infinite or NaN distance shows up only here. The output is written on success alone.
  if (!std::isfinite(result.x) || !std::isfinite(result.y)) return false;
  *velocity = result;
  return true;
}

// Finds the scale k for which k * direction hits the target. The direction must have unit length:
// the equation below takes its squared z as 1 - r2. False leaves velocity untouched.
bool PhysicsModule::SolveLaunchAlongDirection(const mth::Vector3& direction, const mth::Vector3& from,
                                              const mth::Vector3& to, f32 gravity, mth::Vector3* velocity) {
  const f32 dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  const f32 h2 = dx * dx + dy * dy;
  const f32 r2 = direction.x * direction.x + direction.y * direction.y;
  // No gravity, a vertical direction or a target straight above or below leaves the
  // speed undetermined.
  if (gravity == 0.0f || !(r2 > 0.0f) || !(h2 > 0.0f)) return false;
  // Equating the horizontal and vertical travel gives a T^2 + b T + c = 0, with T the squared
  // flight time. For direction (0.6, 0, 0.8), gravity -10 and a target 15 away at the same height:
  // a = 25, b = 0, c = 225 - 625 = -400, disc = 40000 and T = 200 / 50 = 4.
  const f32 a = gravity * gravity / 4.0f;
  const f32 b = -dz * gravity;
  const f32 c = (h2 + dz * dz) - h2 / r2;
  const f32 disc = b * b - 4.0f * a * c;
  // No real root means the target cannot be reached along this direction. A zero or NaN
  // discriminant is refused too.
  if (!(disc > 0.0f)) return false;
  // The equation in the squared flight time also holds for the direction mirrored in the
  // horizontal plane; a root is the direction's own when the rise it needs, dz - g T / 2,
  // goes the way the direction does. The larger root first.
  f32 t2 = 0.0f;
  for (const f32 root : {(std::sqrt(disc) - b) / (2.0f * a), (-std::sqrt(disc) - b) / (2.0f * a)}) {
    if (root > 0.0f && (dz - gravity * root / 2.0f) * direction.z >= 0.0f) {
      t2 = root;
      break;
    }
  }
  if (!(t2 > 0.0f)) return false;
  // From the horizontal part, k * sqrt(r2) * t = sqrt(h2). In the example above k = sqrt(225 /
  // (0.36 * 4)) = 12.5 and the velocity is (7.5, 0, 10).
  const f32 k = std::sqrt(h2 / (r2 * t2));
  if (!std::isfinite(k)) return false;
  *velocity = {k * direction.x, k * direction.y, k * direction.z};
  return true;
}

// Here the speed is fixed and the direction is the unknown. Again a quadratic in the squared
// flight time, since speed times time must equal the length of the displacement with gravity's
// share removed.
bool PhysicsModule::SolveLaunchForSpeed(f32 speed, const mth::Vector3& from, const mth::Vector3& to, f32 gravity,
                                        mth::Vector3* velocity) {
  const f32 dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  if (gravity == 0.0f) return false;
  const f32 a = gravity * gravity / 4.0f;
  const f32 b = -(dz * gravity) - speed * speed;
  const f32 disc = b * b - 4.0f * a * (dx * dx + dy * dy + dz * dz);
  // Not positive when the target is out of range at this speed; the exact limit of the range
  // counts as out of range as well.
  if (!(disc > 0.0f)) return false;
  // The shorter flight first, the longer when that one is not positive.
  f32 t2 = (-b - std::sqrt(disc)) / (2.0f * a);
  // Needed when from and to coincide: the first root is then 0 and this one is a straight throw up
  // and back. Speed 10 and gravity -10 give roots 0 and 200 / 50 = 4, so vz = 20 / 2 = 10.
  if (!(t2 > 0.0f)) t2 = (std::sqrt(disc) - b) / (2.0f * a);
  if (!(t2 > 0.0f)) return false;
  const f32 t = std::sqrt(t2);
  // The average velocity over the flight, with gravity's share taken out of z. Speed 25, gravity
  // -10 and a level target 60 away give squared times 9 and 16; the shorter is used, t = 3, and
  // the velocity is (20, 0, 15), whose length is 25 again.
  const mth::Vector3 result = {dx / t, dy / t, (dz - gravity * t2 / 2.0f) / t};
  if (!std::isfinite(result.x) || !std::isfinite(result.y) || !std::isfinite(result.z)) return false;
  *velocity = result;
  return true;
}
