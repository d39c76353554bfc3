/*
 * Loads scene and cloth data into the Motion library, steps it and reports what happened as plain
 * figures. The free functions read worlds, bodies, joints and meshes without stepping them.
 * HostScene owns a world and the body groups a scene load adds to the root, while HostCloth puts
 * one cloth into a world of the caller. HostClothWorld owns a world, its cloth groups and their
 * colliders; most of its static trials build such a world on the stack, add cloths, step and
 * measure. Loading a scene or adding a cloth to a HostClothWorld needs Motion::g_Root to be set.
 */
#include "engine/types/physics/hoststreams.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "motion/cloth/clothbody.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/frameattachment.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gpu/clothgpuhost.h"
#include "motion/cloth/gpu/clothgpuprogram.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/joints.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/scene/narrowphase.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"

namespace physics {

namespace {

// A body-local point in the world: p.x row 0 + p.y row 1 + p.z row 2 + translation.
void PointInWorld(const Motion::Body* body, const f32* local, f32* out) {
  // The frame has three rotation rows at 0, 3 and 6 and the translation at 9. With no rotation and
  // translation (1, 2, 3), the point (1, 0, 0) comes out as (2, 2, 3).
  f32 frame[12];
  Motion::BodyGetTransform(body, frame);
  for (u32 k = 0; k < 3; ++k)
    out[k] = local[0] * frame[k] + local[1] * frame[3 + k] + local[2] * frame[6 + k] + frame[9 + k];
}

// The first live shape of the body when it is of the library's shape kind, or null.
const Motion::Shape* FirstShapeOfKind(const Motion::Body* body, u16 kind) {
  // The kind test must come before the cast, since the shape entries are read through StaticBody.
  if (!body || !body->IsKindOf(Motion::BodyKind::kStatic)) return nullptr;
  const auto* holder = static_cast<const Motion::StaticBody*>(body);
  // Entries without a shape are passed over. The first one with a shape decides, so a later shape
  // of the wanted kind is not found.
  for (u32 e = 0; e < holder->EntryCount(); ++e)
    if (const Motion::Shape* shape = holder->Entry(e).shape) return shape->kind == kind ? shape : nullptr;
  return nullptr;
}

// The shape type of Motion::BodyGetShapeType (sphere 1 ... heightfield 6) of the body's
// first live shape; 0 without one.
u32 FirstShapeType(const Motion::Body* body) {
  if (!body || !body->IsKindOf(Motion::BodyKind::kStatic)) return 0;
  const auto* holder = static_cast<const Motion::StaticBody*>(body);
  for (u32 e = 0; e < holder->EntryCount(); ++e)
    if (const Motion::Shape* shape = holder->Entry(e).shape) {
      // The library's kind index is one more than the shape type: a sphere has index 2 and type 1.
      // Kinds outside the sphere to heightfield range give 0.
      const u32 kind = Motion::ShapeKind::Index(shape->kind);
      return kind >= Motion::ShapeKind::Index(Motion::ShapeKind::kSphere) && kind <= Motion::ShapeKind::kHeightField
                 ? kind - 1
                 : 0;
    }
  return 0;
}

Motion::ContactPair* FindPair(const Motion::World* world, const Motion::Body* a, const Motion::Body* b) {
  if (!world || !world->narrowPhase || !a || !b) return nullptr;
  // The tree is searched by the two ids of a BodyPairKey, so the key is built with Make. The casts
  // just fit its parameters.
  const Motion::BodyPairKey key = Motion::BodyPairKey::Make(const_cast<Motion::Body*>(a), const_cast<Motion::Body*>(b));
  return static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
}

}  // namespace

// Without a pair the figures keep their defaults. The first-point figures come from manifold 0
// alone and stay at their defaults when it has no points, while the total and the deepest value
// run over all manifolds.
PairContacts GetPairContacts(const Motion::World* world, const Motion::Body* a, const Motion::Body* b) {
  PairContacts contacts;
  Motion::ContactPair* pair = FindPair(world, a, b);
  for (u32 m = 0; pair && m < pair->ManifoldCount(); ++m) {
    const Motion::ContactManifold* manifold = pair->Entry(m).manifold;
    if (m == 0 && manifold && manifold->pointCount > 0) {
      contacts.firstPoints = manifold->pointCount;
      contacts.firstSeparation = manifold->points[0].contact.separation;
    }
    for (s32 i = 0; manifold && i < manifold->pointCount; ++i) {
      const f32 separation = manifold->points[i].contact.separation;
      // The first point seeds the minimum, so the default of deepest never takes part. Separations
      // 0.01, -0.02 and 0.005 give -0.02, the smallest being the deepest.
      contacts.deepest = contacts.points == 0 ? separation : std::min(contacts.deepest, separation);
      ++contacts.points;
    }
  }
  return contacts;
}

// Returns the number of live pairs in the whole world; the pairs that have the body on either side
// go to withBody. That output is zeroed first, so it is valid on the early return and for a null
// body.
u32 CountContactPairs(const Motion::World* world, const Motion::Body* body, u32* withBody) {
  *withBody = 0;
  if (!world || !world->narrowPhase) return 0;
  const Motion::PairTree& tree = world->narrowPhase->contactTree;
  if (body) {
    // Make with a null second body is used just to get the id the tree stores for this body.
    const u32 id = Motion::BodyPairKey::Make(const_cast<Motion::Body*>(body), nullptr).firstId;
    for (s32 i = tree.First(); i != Motion::PairTree::kNone; i = tree.Next(i))
      *withBody += tree.nodes[i].firstId == id || tree.nodes[i].secondId == id ? 1 : 0;
  }
  return tree.liveCount;
}

// Counts the filled cells of the agent matrix; a world without a narrow phase or matrix gives 0.
u32 CountCollisionAgents(const Motion::World* world) {
  u32 cells = 0;
  if (const Motion::CollisionAgentMatrix* matrix = world && world->narrowPhase ? world->narrowPhase->agents : nullptr)
    for (const Motion::CollisionAgent* agent : matrix->cells) cells += agent ? 1 : 0;
  return cells;
}

u32 GetMeshTriangleCount(const Motion::TriangleMesh* mesh) { return mesh ? mesh->triangles.count : 0; }

// Writes nine floats, three for each corner in the triangle's vertex order. An index past the end
// returns false and leaves corners untouched.
bool GetMeshTriangle(const Motion::TriangleMesh* mesh, u32 t, f32* corners) {
  if (!mesh || t >= mesh->triangles.count) return false;
  const Motion::TriangleMesh::Triangle& triangle = mesh->triangles[t];
  for (u32 k = 0; k < 3; ++k) std::copy_n(mesh->vertices[triangle.v[k]].v, 3, corners + 3 * k);
  return true;
}

// The caller owes one release for each call.
void HoldMesh(Motion::TriangleMesh* mesh) { Motion::HandleAddRef(mesh); }

s32 GetMeshHolds(Motion::TriangleMesh* mesh) { return Motion::HandleGetUserCount(mesh); }

u32 GetGroupJointCount(const Motion::BodyGroup* group) { return group ? group->JointCount() : 0; }

// False, with the output untouched, when the body's first live shape is not a heightfield.
bool GetHeightFieldFigures(const Motion::Body* body, HeightFieldFigures* out) {
  const auto* field =
      static_cast<const Motion::HeightField*>(FirstShapeOfKind(body, Motion::ShapeKind::kHeightField));
  if (!field) return false;
  out->columns = field->columns;
  out->rows = field->rows;
  out->sizeX = field->sizeX;
  out->sizeY = field->sizeY;
  return true;
}

bool GetConvexHullFigures(const Motion::Body* body, ConvexHullFigures* out) {
  const auto* hull =
      static_cast<const Motion::ConvexHullShape*>(FirstShapeOfKind(body, Motion::ShapeKind::kConvexHull));
  if (!hull) return false;
  out->vertices = hull->VertexCount();
  out->faces = hull->features ? hull->features->faceCount : 0u;
  // The direction is in the hull's own frame, so the vertex found is the lowest along the body's z
  // axis. It is then carried into the world, and for a tilted body another vertex may lie lower
  // there.
  const Motion::Vector4 down{0.0f, 0.0f, -1.0f, 0.0f};
  Motion::Vector4 lowest;
  hull->Support(down, &lowest);
  const f32 local[3] = {lowest.x, lowest.y, lowest.z};
  PointInWorld(body, local, out->lowest);
  return true;
}

bool IsRigidBody(const Motion::Body* body) { return body && body->IsKindOf(Motion::BodyKind::kRigid); }

// The second body can be null for a joint that ties one body to the world.
Motion::Body* GetJointBody(const Motion::Constraint* joint, u32 which) {
  return which == 0 ? joint->key.first : joint->key.second;
}

// Takes both anchors into the world and measures the distance between them, which a joint that
// holds keeps near 0. An offset of (0.03, 0.04, 0) gives 0.05. Other joint kinds give 0.
f32 GetSphericalAnchorGap(const Motion::Constraint* joint) {
  if (joint->GetKind() != Motion::SphericalJoint::kKind) return 0.0f;
  const auto& d = static_cast<const Motion::SphericalJoint*>(joint)->descriptor;
  const f32 a[3] = {d.anchorA.x, d.anchorA.y, d.anchorA.z};
  const f32 b[3] = {d.anchorB.x, d.anchorB.y, d.anchorB.z};
  f32 pa[3], pb[3];
  PointInWorld(joint->key.first, a, pa);
  // With no second body, anchor B is already a world point and is used as it stands.
  if (joint->key.second)
    PointInWorld(joint->key.second, b, pb);
  else
    std::copy_n(b, 3, pb);
  const f32 g[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
  return std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
}

f32 GetSixDofLimitMax(const Motion::Constraint* joint, u32 axis) {
  // The kind is checked before the cast. Axes 0 to 2 are answered; a higher one gives 0, which
  // cannot be told from a limit of 0.
  if (joint->GetKind() != Motion::SixDofJoint::kKind || axis > 2) return 0.0f;
  return static_cast<const Motion::SixDofJoint*>(joint)->descriptor.axes[axis].limitMax;
}

u32 CountBodyControllers(const Motion::World* world) { return world && world->data ? world->data->controllers.Count() : 0; }

HostScene::~HostScene() {
  // The groups are destroyed before the world they were added to. The address passed is that of
  // the loop's copy, so m_Groups keeps old pointers and must not be read afterwards.
  for (Motion::BodyGroup* group : m_Groups) Motion::DestroyBodyGroup(&group);
  if (m_World) Motion::DestroyWorld(&m_World);
}

// Works once for each object: a second call returns false because the world exists. Gravity is
// three floats.
bool HostScene::Load(const void* bytes, u32 size, const f32* gravity, const char* worldName) {
  if (m_World || !Motion::g_Root) return false;
  Motion::CreateWorld(&m_World, worldName);
  if (!m_World) return false;
  Motion::WorldSetGravity(m_World, gravity);
  Motion::WorldSettings settings = m_World->Settings();
  // With sleeping on, resting bodies could drop out of the simulation, and Step would no longer
  // move each of them.
  settings.sleepingEnabled = false;
  m_World->SetSettings(settings);
  // The library's scene load on its root (no other engine code reaches the root): it appends
  // the groups it reads to the root's registry.
  Motion::Root& root = *Motion::g_Root;
  // The root may already have groups of other owners. With 2 before the load and 5 after it,
  // entries 2 to 4 are the ones this scene owns and destroys.
  const u32 groupsBefore = root.bodyGroups.count;
  const u8 broadPhase = 1;
  {
    Motion::ChunkReader reader(bytes, size);
    root.LoadScene(reader, &broadPhase);
    // A read failure is recorded here but does not change the result: Load still returns true, and
    // the groups read up to then are kept and added to the world. A caller that needs the whole
    // scene has to look at this flag.
    m_Failed = reader.failed != 0;
  }
  for (u32 i = groupsBefore; i < root.bodyGroups.count; ++i)
    m_Groups.push_back(static_cast<Motion::BodyGroup*>(root.bodyGroups[i]));
  for (Motion::BodyGroup* group : m_Groups) Motion::WorldAddBodyGroup(m_World, group, false);
  return true;
}

void HostScene::Step(u32 count, f32 step) {
  // Without a loaded world the loop does not run.
  for (u32 i = 0; m_World && i < count; ++i) Motion::StepWorld(m_World, step);
}

u32 HostScene::BodyCount() const {
  u32 n = 0;
  for (const Motion::BodyGroup* group : m_Groups) n += group->BodyCount();
  return n;
}

u32 HostScene::ShapeCount() const {
  u32 n = 0;
  for (const Motion::BodyGroup* group : m_Groups)
    for (u32 b = 0; b < group->BodyCount(); ++b) n += Motion::BodyGetShapeCount(group->GetBody(b));
  return n;
}

u32 HostScene::JointCount() const {
  u32 n = 0;
  for (const Motion::BodyGroup* group : m_Groups) n += group->JointCount();
  return n;
}

// Sorts bodies by their first live shape alone. Type 0 gives an empty list, because FirstShapeType
// uses 0 for bodies without a shape of a known type.
std::vector<Motion::Body*> HostScene::BodiesWithShape(u32 type) const {
  std::vector<Motion::Body*> bodies;
  for (const Motion::BodyGroup* group : m_Groups)
    for (u32 b = 0; b < group->BodyCount(); ++b)
      if (type != 0 && FirstShapeType(group->GetBody(b)) == type) bodies.push_back(group->GetBody(b));
  return bodies;
}

// The pointers belong to the groups and end with this HostScene.
std::vector<Motion::Constraint*> HostScene::JointsOfType(u32 type) const {
  std::vector<Motion::Constraint*> joints;
  for (const Motion::BodyGroup* group : m_Groups)
    for (u32 j = 0; j < group->JointCount(); ++j)
      if (group->GetJoint(j)->GetKind() == type) joints.push_back(group->GetJoint(j));
  return joints;
}

HostCloth::HostCloth() : m_Sphere(new Motion::ClothCollider) {}

// Just the collider is owned here. The cloth body belongs to the group that Place put into the
// caller's world.
HostCloth::~HostCloth() { delete m_Sphere; }

// Accepts one cloth for each object. The text in why is set to a general reason at the start and
// made more exact on two of the failures, so it means something only when the result is false.
bool HostCloth::Place(Motion::World* world, const void* bytes, u32 size, const char* groupName,
                      const f32* sphereCentre, f32 sphereRadius, const char** why) {
  const char* ignored = nullptr;
  if (!why) why = &ignored;
  *why = "it could not be placed";
  if (!world || m_Body || size == 0) return false;
  Motion::Body* body = Motion::CreateBodyFromData(bytes, size);
  // The kind check guards the later cast to ClothBody. Until the group has taken the body, each
  // failure has to destroy it here.
  if (!body || !body->IsKindOf(Motion::BodyKind::kCloth)) {
    *why = body ? "its body is not a cloth" : "it holds no body that could be read";
    Motion::DestroyBody(&body);
    return false;
  }
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, groupName);
  if (!group || !group->AddBody(body)) {
    *why = "its body group could not be made";
    Motion::DestroyBody(&body);
    Motion::DestroyBodyGroup(&group);
    return false;
  }
  Motion::WorldAddBodyGroup(world, group, false);
  // The centre is in the cloth body's own frame, the one its particles are in: GetWatch compares
  // the two without a transform.
  m_Sphere->m_Kind = Motion::kColliderSphere;
  m_Sphere->m_Current.SetIdentity();
  m_Sphere->m_Current.translation = {sphereCentre[0], sphereCentre[1], sphereCentre[2], 0.0f};
  // Equal previous and current frames mean the sphere starts without any motion between them.
  m_Sphere->m_Previous.CopyFrom(m_Sphere->m_Current);
  m_Sphere->m_Dimensions[0] = sphereRadius;
  m_SphereRadius = sphereRadius;
  m_Body = static_cast<Motion::ClothBody*>(body);
  m_Body->SetColliders(m_Sphere, 1);
  return true;
}

bool HostCloth::GetFigures(Figures* out) const {
  const Motion::ClothObject* cloth = m_Body ? m_Body->m_Cloth : nullptr;
  if (!cloth) return false;
  out->particles = cloth->m_VerticesCount;
  out->triangles = cloth->GetTriangleCount();
  out->iterations = m_Body->Iterations();
  // Computed normals are unit vectors, one per particle.
  bool unit = cloth->m_Normals.data != nullptr;
  for (u32 i = 0; unit && i < cloth->m_VerticesCount; ++i) {
    const auto& n = cloth->m_Normals.data[i];
    // Compares the squared length with 1, which saves the root. A length of 0.9999 gives 0.9998
    // and passes, 0.999 gives 0.998 and fails. The loop stops at the first failure.
    unit = std::fabs(n.x * n.x + n.y * n.y + n.z * n.z - 1.0f) < 1e-3f;
  }
  out->unitNormals = unit;
  return true;
}

// Reports on the particle with the smallest z and on how far the cloth reaches into the sphere.
// Needs a placed cloth with at least one particle.
bool HostCloth::GetWatch(f32 lastStep, Watch* out) const {
  const Motion::ClothObject* cloth = m_Body ? m_Body->m_Cloth : nullptr;
  if (!cloth || cloth->m_VerticesCount == 0) return false;
  u32 lowest = 0;
  for (u32 i = 1; i < cloth->m_VerticesCount; ++i)
    if (cloth->m_Vertices.data[i].z < cloth->m_Vertices.data[lowest].z) lowest = i;
  const auto& x = cloth->m_Vertices.data[lowest];
  const auto& p = cloth->m_PreviousVertices.data[lowest];
  // The particles are in the body's frame, so the body's height is added; its rotation is not
  // applied.
  out->lowestHeight = m_Body->transform.translation[2] + x.z;
  out->deepestInSphere = -1e30f;
  const Motion::Vector4& centre = m_Sphere->m_Current.translation;
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i) {
    const auto& q = cloth->m_Vertices.data[i];
    // Particles with a negative w are left out. If that is all of them, the depth stays at -1e30.
    if (q.w < 0.0f) continue;
    const f32 dx = q.x - centre.x, dy = q.y - centre.y, dz = q.z - centre.z;
    // Positive means inside the sphere: radius 0.5 and distance 0.48 give a depth of 0.02. Outside
    // it the value is negative, so the largest is the deepest.
    out->deepestInSphere = std::max(out->deepestInSphere, m_SphereRadius - std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  out->lowestSpeed = 0.0f;
  // The speed is the way from the previous to the current position over the step: 0.01 in 1/60 is
  // 0.6. A step of 0 leaves the speed 0 and avoids the division.
  if (lastStep > 0.0f) {
    const f32 dx = x.x - p.x, dy = x.y - p.y, dz = x.z - p.z;
    out->lowestSpeed = std::sqrt(dx * dx + dy * dy + dz * dz) / lastStep;
  }
  return true;
}

// Reports the cloth's GPU record, then, for a grid cloth, runs one step of the GPU program and of
// the CPU solver on copies and compares them. True means that a cloth was there; compared and
// programRan tell how far the comparison got. Fields that are not reached keep the values the
// caller passed in.
bool HostCloth::GetGpuFigures(GpuFigures* out) const {
  const Motion::ClothObject* cloth = m_Body ? m_Body->m_Cloth : nullptr;
  if (!cloth) return false;
  const Motion::ClothGpuShaderSet* set = Motion::g_ClothGpuShaderSet;
  u32 programs = 0;
  for (u32 i = 0; set && i < Motion::ClothGpuShaderSet::kVariants; ++i) programs += set->m_Shaders[i] != nullptr;
  // Idle means that there is no device and that the shader set has its null shader but none of its
  // variants.
  out->idle = !Motion::g_ClothGpuDevice && set && set->m_NullShader && programs == 0;
  const Motion::ClothGpuData* record = cloth->m_GpuData;
  if (record) {
    out->hasRecord = true;
    out->particles = record->m_ParticleCount;
    out->padded = record->PaddedCount();
    for (u32 g = 0; g < 3; ++g) out->groups[g] = record->m_BinaryCounts[g];
    out->fans = record->m_Fans.count;
    out->share = record->ShareSize();
    out->allocated = record->m_Allocation != -1;
  }
  if (cloth->m_Topology != Motion::ClothObject::kGrid) return true;
  // Both sides step a clone, so the cloth in the world keeps its state and serves as the starting
  // point for both.
  std::unique_ptr<Motion::ClothObject> cpu(cloth->Clone()), gpu(cloth->Clone());
  if (!cpu || !gpu) return true;
  out->compared = true;
  auto* cpuGrid = static_cast<Motion::GridCloth*>(cpu.get());
  auto* gpuGrid = static_cast<Motion::GridCloth*>(gpu.get());
  pd3d11::StandInDevice device;
  Motion::RegisterClothGpuProgram();
  u32 size = 0;
  const u8* program = Motion::ClothGpuShaderSet::ProgramBytes(0, &size);
  // Declared after the device, so the shader is destroyed before it.
  std::unique_ptr<pd3d11::ClothGpuShader> shader(
      device.CreateComputeShader(nullptr, program, size, Motion::ClothGpuShaderSet::kNames[0]));
  constexpr f32 kStep = 1.0f / 60.0f;
  // Normals are compared when the record has fans and the cloth has normals; otherwise the last
  // entry of ops is not passed on.
  const bool normals = record && record->m_Fans.count && cpu->m_Normals.data;
  const u8 ops[5] = {6, 0, 1, 2, 8};
  Motion::ClothGpuFrame frame;
  u32 group = 0;
  // Set to zero so that a run count of exactly 1 shows that this dispatch executed the program.
  Motion::ResetClothGpuProgramCounts();
  if (!shader ||
      !Motion::GatherGridCloth(*gpuGrid, nullptr, 0, kStep, ops, normals ? 5 : 4, 64, frame, &group, record) ||
      !frame.Dispatch(device, shader.get(), 1) || Motion::GetClothGpuProgramCounts().run != 1)
    return true;
  out->programRan = true;
  // The results are in the frame's buffers until this copies them into the GPU clone.
  Motion::ScatterGridCloth(frame, group, *gpuGrid);
  Motion::GridClothSolver solver;
  solver.Begin(cpuGrid);
  // The CPU side has to do the same work in one step of the same length: integrate, solve
  // constraint groups 0 to 2, then normals if they are compared. A change on one side shows up as
  // a difference in apart.
  solver.Integrate(kStep);
  for (u32 op = 0; op < 3; ++op) solver.SolveConstraints(op);
  if (normals) solver.ComputeNormals();
  solver.End();
  f32 apart = 0.0f, turned = 0.0f, moved = 0.0f;
  for (u32 i = 0; i < cpu->m_VerticesCount; ++i) {
    const Motion::Vector4 &a = cpu->m_Vertices.data[i], &b = gpu->m_Vertices.data[i];
    const Motion::Vector4& before = cloth->m_Vertices.data[i];
    // The largest difference on a single axis, not a distance. Moved is measured the same way from
    // the starting positions; without it a step that did nothing would look like perfect
    // agreement.
    apart = std::max({apart, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    moved = std::max({moved, std::fabs(a.x - before.x), std::fabs(a.y - before.y), std::fabs(a.z - before.z)});
    if (!normals) continue;
    f32 n[3];
    Motion::GpuNormalOf(frame, group, i, n);
    const Motion::Vector4& m = cpu->m_Normals.data[i];
    turned = std::max({turned, std::fabs(m.x - n[0]), std::fabs(m.y - n[1]), std::fabs(m.z - n[2])});
  }
  u32 batches = 0;
  // Each group's count is divided before adding, so a part of 64 is dropped for each group: 130
  // constraints add 2.
  for (const auto& b : frame.Definition(group).m_BinaryConstraints) batches += b.m_ConstraintsCount / 64;
  out->program = Motion::ClothGpuShaderSet::kNames[0];
  out->stepped = gpu->m_VerticesCount;
  out->batches = batches;
  out->normals = normals;
  out->apart = apart;
  out->moved = moved;
  out->turned = turned;
  return true;
}

HostClothWorld::HostClothWorld() = default;

// The groups and the world go here, before the member m_Colliders is destroyed, so the colliders
// outlive the bodies they were given to.
HostClothWorld::~HostClothWorld() {
  for (Motion::BodyGroup* group : m_Groups) Motion::DestroyBodyGroup(&group);
  if (m_World) Motion::DestroyWorld(&m_World);
}

// Makes the world on the first call, with gravity along -z and sleeping off, and reuses it after
// that. The body returned belongs to its group and lives as long as this object.
Motion::ClothBody* HostClothWorld::AddCloth(const void* bytes, u32 size, const char* groupName) {
  if (!Motion::g_Root || size == 0) return nullptr;
  if (!m_World) {
    Motion::CreateWorld(&m_World, "Host Cloth World");
    if (!m_World) return nullptr;
    const f32 gravity[3] = {0.0f, 0.0f, -9.81f};
    Motion::WorldSetGravity(m_World, gravity);
    Motion::WorldSettings settings = m_World->Settings();
    settings.sleepingEnabled = false;
    m_World->SetSettings(settings);
  }
  Motion::Body* body = Motion::CreateBodyFromData(bytes, size);
  // A body of another kind is destroyed and refused, which makes the cast at the end valid.
  if (!body || !body->IsKindOf(Motion::BodyKind::kCloth)) {
    Motion::DestroyBody(&body);
    return nullptr;
  }
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, groupName);
  if (!group || !group->AddBody(body)) {
    Motion::DestroyBody(&body);
    Motion::DestroyBodyGroup(&group);
    return nullptr;
  }
  Motion::WorldAddBodyGroup(m_World, group, false);
  m_Groups.push_back(group);
  return static_cast<Motion::ClothBody*>(body);
}

void HostClothWorld::Step(f32 step) {
  if (m_World) Motion::StepWorld(m_World, step);
}

// Gives the body a collider list with this box alone and returns the index MoveBox takes, or -1
// without a body. The frame is twelve floats: three rotation rows, then the translation.
s32 HostClothWorld::AddBox(Motion::ClothBody* body, const f32* frame, const f32* halfExtents) {
  if (!body) return -1;
  auto box = std::make_unique<Motion::ClothCollider>();
  box->m_Kind = Motion::kColliderBox;
  // Widens each row of three to four, with 0 in the fourth place.
  const f32 rows[16] = {frame[0], frame[1], frame[2],  0.0f, frame[3], frame[4],  frame[5],  0.0f,
                        frame[6], frame[7], frame[8],  0.0f, frame[9], frame[10], frame[11], 0.0f};
  box->m_Current.AssignClearW(rows);
  box->m_Previous.CopyFrom(box->m_Current);
  for (u32 k = 0; k < 3; ++k) box->m_Dimensions[k] = halfExtents[k];
  body->SetColliders(box.get(), 1);
  // Moving the unique_ptr leaves the box at the address just passed to SetColliders, and so does
  // later growth of the vector.
  m_Colliders.push_back(std::move(box));
  return static_cast<s32>(m_Colliders.size()) - 1;
}

// Spheres and boxes share one list, so a sphere added after one box has index 1. The radius goes
// into the first dimension.
s32 HostClothWorld::AddSphere(Motion::ClothBody* body, const f32* centre, f32 radius) {
  if (!body) return -1;
  auto sphere = std::make_unique<Motion::ClothCollider>();
  sphere->m_Kind = Motion::kColliderSphere;
  sphere->m_Current.SetIdentity();
  sphere->m_Current.translation = {centre[0], centre[1], centre[2], 0.0f};
  sphere->m_Previous.CopyFrom(sphere->m_Current);
  sphere->m_Dimensions[0] = radius;
  body->SetColliders(sphere.get(), 1);
  m_Colliders.push_back(std::move(sphere));
  return static_cast<s32>(m_Colliders.size()) - 1;
}

void HostClothWorld::MoveBox(s32 box, const f32* frame) {
  // Also catches the -1 of a failed AddBox.
  if (box < 0 || static_cast<size_t>(box) >= m_Colliders.size()) return;
  Motion::ClothCollider& c = *m_Colliders[static_cast<size_t>(box)];
  // The old frame becomes the previous one, so the pair describes the motion over the next step.
  // Call it once before each step: two calls going from 0 to 1 to 2 leave 1 as the previous place,
  // and the first part of the way is lost.
  c.m_Previous.CopyFrom(c.m_Current);
  const f32 rows[16] = {frame[0], frame[1], frame[2],  0.0f, frame[3], frame[4],  frame[5],  0.0f,
                        frame[6], frame[7], frame[8],  0.0f, frame[9], frame[10], frame[11], 0.0f};
  c.m_Current.AssignClearW(rows);
}

// Drops the cloth onto a fixed sphere in a world of its own and steps until its fastest particle
// is slower than bound, or maxSteps is reached. Reaching the limit still returns true with rested
// false.
bool HostClothWorld::Settle(const void* bytes, u32 size, const f32* sphereCentre, f32 sphereRadius, f32 bound,
                            u32 maxSteps, f32 step, RestFigures* out) {
  HostClothWorld world;
  Motion::ClothBody* body = world.AddCloth(bytes, size, "resting cloth");
  if (!body || !body->m_Cloth || step <= 0.0f) return false;
  world.AddSphere(body, sphereCentre, sphereRadius);
  const Motion::ClothObject& cloth = *body->m_Cloth;
  *out = RestFigures{};
  while (out->steps < maxSteps && !out->rested) {
    world.Step(step);
    ++out->steps;
    f32 fastest = 0.0f;
    for (u32 i = 0; i < cloth.m_VerticesCount; ++i) {
      const Motion::Vector4 &x = cloth.m_Vertices.data[i], &p = cloth.m_PreviousVertices.data[i];
      const f32 dx = x.x - p.x, dy = x.y - p.y, dz = x.z - p.z;
      // Speed is the way covered in the last step over its length. With a step of 0.01, a fastest
      // move of 0.0004 gives 0.04, which counts as rested under a bound of 0.05.
      fastest = std::max(fastest, std::sqrt(dx * dx + dy * dy + dz * dz) / step);
    }
    out->speed = fastest;
    out->rested = fastest < bound;
  }
  f32 lowest = 1e30f;
  for (u32 i = 0; i < cloth.m_VerticesCount; ++i) lowest = std::min(lowest, cloth.m_Vertices.data[i].z);
  // The particles' heights are relative to the body, so its own height is added.
  out->lowest = body->transform.translation[2] + lowest;
  return true;
}

namespace {

// The torn pairs of a grid's binary groups 0 and 1 (their state bytes at 255).
u32 CountTornPairs(const Motion::GridCloth& grid) {
  u32 torn = 0;
  for (u32 g = 0; g < 2; ++g) {
    const Motion::QuantizedTable& table = grid.m_Tables.m_Tables[g];
    // Each unit is 16 state bytes, so 3 units mean 48 bytes to look at. A table without bytes adds
    // nothing.
    for (u32 i = 0; table.bytes && i < table.units * 16; ++i) torn += table.bytes[i] == Motion::ClothConstraintTables::kTorn;
  }
  return torn;
}

}  // namespace

// Pulls the last row of a grid cloth down a little before each step until a pair tears. The body
// has to be in the world passed in, and must be a grid with the tearable feature, or the result is
// false.
bool HostClothWorld::PullUntilTorn(HostClothWorld& world, Motion::ClothBody* body, f32 pull, u32 maxSteps, f32 step,
                                   TearFigures* out) {
  Motion::ClothObject* cloth = body ? body->m_Cloth : nullptr;
  if (!cloth || cloth->m_Topology != Motion::ClothObject::kGrid ||
      !cloth->m_FeatureFlags[Motion::ClothFeature::kTearable])
    return false;
  auto& grid = static_cast<Motion::GridCloth&>(*cloth);
  // Particles are stored row by row: in a grid 10 wide and 8 high the last row starts at 70.
  const u32 w = grid.Width(), last = (grid.Height() - 1) * w;
  // These pointers are taken once and used across the steps, so the vertex arrays have to stay
  // where they are while the cloth is pulled.
  Motion::Vector4* x = cloth->m_Vertices.data;
  Motion::Vector4* p = cloth->m_PreviousVertices.data;
  auto rowsApart = [&] {
    const f32 dx = x[last].x - x[0].x, dy = x[last].y - x[0].y, dz = x[last].z - x[0].z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  const f32 made = rowsApart();
  // Pairs torn before the pull are subtracted, so torn counts the new ones alone.
  const u32 before = CountTornPairs(grid);
  *out = TearFigures{};
  for (u32 s = 0; s < maxSteps && !out->tore; ++s) {
    for (u32 i = last; i < last + w; ++i) {
      x[i].z -= pull;
      // The previous height is set as well, so the pull is a change of place and does not count as
      // speed.
      p[i].z = x[i].z;
    }
    world.Step(step);
    out->steps = s + 1;
    out->torn = CountTornPairs(grid) - before;
    out->tore = out->torn != 0;
  }
  // The ratio of the first column's end-to-end distance now to that at the start: 1.2 is a stretch
  // of a fifth. A start distance of 0 gives 0 instead of a division by it.
  out->stretch = made > 0.0f ? rowsApart() / made : 0.0f;
  out->particles = cloth->m_VerticesCount;
  return true;
}

namespace {

// The mean of a cloth's particles.
void ClothMiddle(const Motion::ClothObject& cloth, f32* out) {
  out[0] = out[1] = out[2] = 0.0f;
  for (u32 i = 0; i < cloth.m_VerticesCount; ++i) {
    out[0] += cloth.m_Vertices.data[i].x;
    out[1] += cloth.m_Vertices.data[i].y;
    out[2] += cloth.m_Vertices.data[i].z;
  }
  // The count in the condition skips the division for a cloth without particles, which gives (0,
  // 0, 0).
  for (u32 k = 0; k < 3 && cloth.m_VerticesCount; ++k) out[k] /= static_cast<f32>(cloth.m_VerticesCount);
}

}  // namespace

// Pushes equal boxes along y into two copies of one cloth, one with swept collision and one
// without, and reports how far each cloth was carried. Both are in one world and take the same
// steps, so the collision setting is the difference between them.
bool HostClothWorld::SweepBox(const void* bytes, u32 size, f32 half, const f32* start, f32 move, u32 steps, f32 step,
                              SweptBoxFigures* out) {
  HostClothWorld world;
  Motion::ClothBody* swept = world.AddCloth(bytes, size, "swept-box cloth");
  Motion::ClothBody* regular = world.AddCloth(bytes, size, "regular-box cloth");
  if (!swept || !regular) return false;
  swept->SetSweptCollision(true);
  f32 frame[12] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, start[0], start[1], start[2]};
  const f32 halves[3] = {half, half, half};
  // Each cloth gets its own box, because a collider keeps its own previous and current frame.
  const s32 boxes[2] = {world.AddBox(swept, frame, halves), world.AddBox(regular, frame, halves)};
  auto farthest = [](const Motion::ClothObject& cloth) {
    f32 y = -1e30f;
    // Takes the largest y, so the figures describe a push towards positive y, that is a positive
    // move.
    for (u32 i = 0; i < cloth.m_VerticesCount; ++i) y = std::max(y, cloth.m_Vertices.data[i].y);
    return y;
  };
  const f32 before[2] = {farthest(*swept->m_Cloth), farthest(*regular->m_Cloth)};
  for (u32 i = 0; i < steps; ++i) {
    // Entry 10 is the y of the translation. After 20 steps with a move of 0.1 the box is 2 further
    // on.
    frame[10] += move;
    for (s32 box : boxes) world.MoveBox(box, frame);
    world.Step(step);
  }
  // The particle farthest along y after the run need not be the one that was farthest before; the
  // figure is how far the cloth's edge advanced.
  out->carried = farthest(*swept->m_Cloth) - before[0];
  out->carriedRegular = farthest(*regular->m_Cloth) - before[1];
  return true;
}

namespace {

// The distance from point p to triangle (a, b, c): to its closest point, found by the
// region of the triangle's plane p projects into.
f32 PointTriangleDistance(const f32* p, const f32* a, const f32* b, const f32* c) {
  auto sub = [](const f32* u, const f32* v, f32* w) {
    for (u32 k = 0; k < 3; ++k) w[k] = u[k] - v[k];
  };
  auto dot = [](const f32* u, const f32* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  f32 ab[3], ac[3], ap[3], bp[3], cp[3], q[3];
  sub(b, a, ab);
  sub(c, a, ac);
  sub(p, a, ap);
  const f32 d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto at = [&](const f32* base, const f32* dir, f32 t) {
    for (u32 k = 0; k < 3; ++k) q[k] = base[k] + t * dir[k];
  };
  auto from = [&](f32 v, f32 w) {
    for (u32 k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k] + w * ac[k];
  };
  sub(p, b, bp);
  sub(p, c, cp);
  const f32 d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp), d6 = dot(ac, cp);
  // These are the unscaled weights of a, b and c. A weight of 0 or less puts the point on or
  // beyond the edge opposite that corner.
  const f32 va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
  if (d1 <= 0.0f && d2 <= 0.0f) {
    at(a, ab, 0.0f);
  } else if (d3 >= 0.0f && d4 <= d3) {
    at(b, ab, 0.0f);
  } else if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    // Closest to edge ab: d1 - d3 is the squared length of ab, so the quotient is the share of the
    // way from a to b. For a (0,0,0), b (1,0,0), c (0,1,0) and p (0.5,-1,0) it is 0.5 / 1, and the
    // distance is 1.
    at(a, ab, d1 / (d1 - d3));
  } else if (d6 >= 0.0f && d5 <= d6) {
    at(c, ac, 0.0f);
  } else if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    at(a, ac, d2 / (d2 - d6));
  } else if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    f32 bc[3];
    sub(c, b, bc);
    at(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  } else {
    // Above the inside of the triangle. With the same triangle and p (0.25,0.25,2) the weights are
    // 0.5, 0.25 and 0.25, the closest point is (0.25,0.25,0) and the distance is 2.
    const f32 sum = 1.0f / (va + vb + vc);
    from(vb * sum, vc * sum);
  }
  // Here ap is reused for the way from the closest point to p.
  sub(p, q, ap);
  return std::sqrt(dot(ap, ap));
}

}  // namespace

// Checks that the cloth's first mapped mesh stays with the cloth: it reports the largest distance
// of a mesh vertex from the cloth's surface, and how far mesh and cloth each moved after the first
// step.
bool HostClothWorld::FollowMappedMesh(const void* bytes, u32 size, u32 steps, f32 step, MappedFigures* out) {
  HostClothWorld world;
  Motion::ClothBody* body = world.AddCloth(bytes, size, "mapped-mesh cloth");
  Motion::ClothObject* cloth = body ? body->m_Cloth : nullptr;
  if (!cloth || cloth->m_MappedMeshes.count == 0 || steps == 0) return false;
  Motion::ClothMappedMesh& mesh = *cloth->m_MappedMeshes[0];
  const u32 n = mesh.VertexCount();
  // The mesh is given the addresses of these arrays, so they must not be resized while the world
  // is stepped. The stride of 12 is three packed floats.
  std::vector<f32> positions(3 * n), normals(3 * n);
  if (!mesh.SetOutputs(positions.data(), normals.data(), nullptr, nullptr, mesh.m_VertexCountAndFlags, 12, 12, 0, 0))
    return false;
  world.Step(step);
  // The starting picture is taken after one step, because before it the arrays hold just zeros.
  // With steps at 1 both moved figures are therefore 0.
  const std::vector<f32> firstMesh = positions;
  std::vector<f32> firstCloth;
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i) {
    const Motion::Vector4& x = cloth->m_Vertices.data[i];
    firstCloth.insert(firstCloth.end(), {x.x, x.y, x.z});
  }
  for (u32 s = 1; s < steps; ++s) world.Step(step);
  *out = MappedFigures{};
  out->vertices = n;
  auto particle = [&](u32 i, f32* v) {
    const Motion::Vector4& x = cloth->m_Vertices.data[i];
    v[0] = x.x;
    v[1] = x.y;
    v[2] = x.z;
  };
  for (u32 k = 0; k < n; ++k) {
    const f32* p = &positions[3 * k];
    f32 nearest = 1e30f;
    // Tries each triangle for each mesh vertex, so the cost is the product of the two counts.
    for (u32 t = 0; t < cloth->GetTriangleCount(); ++t) {
      u32 i[3];
      cloth->GetTriangle(t, &i[0], &i[1], &i[2]);
      f32 a[3], b[3], c[3];
      particle(i[0], a);
      particle(i[1], b);
      particle(i[2], c);
      nearest = std::min(nearest, PointTriangleDistance(p, a, b, c));
    }
    // The nearest triangle is a minimum and the figure over the vertices a maximum, so one vertex
    // that strays is enough to show.
    out->distance = std::max(out->distance, nearest);
    const f32* f = &firstMesh[3 * k];
    out->meshMoved = std::max(out->meshMoved, std::sqrt((p[0] - f[0]) * (p[0] - f[0]) + (p[1] - f[1]) * (p[1] - f[1]) +
                                                        (p[2] - f[2]) * (p[2] - f[2])));
  }
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i) {
    f32 x[3];
    particle(i, x);
    const f32* f = &firstCloth[3 * i];
    out->clothMoved = std::max(out->clothMoved, std::sqrt((x[0] - f[0]) * (x[0] - f[0]) + (x[1] - f[1]) * (x[1] - f[1]) +
                                                          (x[2] - f[2]) * (x[2] - f[2])));
  }
  return true;
}

// Moves the first row of two cloths sideways, one with a frame attachment and one without, and
// compares how well the attached particles keep up and keep their arrangement. Both must have the
// same particle count and the first must be a grid.
bool HostClothWorld::MoveFrame(const void* withFrame, u32 withSize, const void* without, u32 withoutSize, f32 move,
                               u32 steps, f32 step, FrameFigures* out) {
  HostClothWorld world;
  Motion::ClothBody* bodies[2] = {world.AddCloth(withFrame, withSize, "frame cloth"),
                                  world.AddCloth(without, withoutSize, "cloth without a frame")};
  if (!bodies[0] || !bodies[1]) return false;
  Motion::ClothObject* cloths[2] = {bodies[0]->m_Cloth, bodies[1]->m_Cloth};
  if (!cloths[0] || !cloths[1] || cloths[0]->m_FrameAttachments.count == 0 ||
      cloths[0]->m_VerticesCount != cloths[1]->m_VerticesCount || cloths[0]->m_Topology != Motion::ClothObject::kGrid)
    return false;
  const Motion::ClothFrameAttachment& frame = *cloths[0]->m_FrameAttachments.At(0);
  std::vector<u32> followers;
  // Attached particles with a negative w are left out of the lag, but they still count in the
  // shape figures below.
  for (u32 i = 0; i < frame.m_Points.count; ++i)
    if (cloths[0]->m_Vertices.data[frame.m_Points[i].particle].w >= 0.0f) followers.push_back(frame.m_Points[i].particle);
  const u32 width = static_cast<const Motion::GridCloth*>(cloths[0])->Width();
  // The starting places come from the first cloth and are used for both, so the two files have to
  // describe the same sheet at the same place.
  std::vector<Motion::Vector4> made(cloths[0]->m_Vertices.data, cloths[0]->m_Vertices.data + cloths[0]->m_VerticesCount);
  f32 shift = 0.0f;
  for (u32 s = 0; s < steps; ++s) {
    shift += move;
    for (Motion::ClothObject* cloth : cloths)
      for (u32 i = 0; i < width; ++i) {
        // The row is set from its starting place plus the whole shift, so nothing the solver did
        // to it adds up. Writing the previous x too keeps the shift from counting as speed.
        cloth->m_Vertices.data[i].x = made[i].x + shift;
        cloth->m_PreviousVertices.data[i].x = made[i].x + shift;
      }
    world.Step(step);
  }
  f32 lags[2] = {}, shapes[2] = {};
  auto apart = [](const Motion::Vector4& a, const Motion::Vector4& b) {
    const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (u32 c = 0; c < 2; ++c) {
    const Motion::Vector4* x = cloths[c]->m_Vertices.data;
    for (u32 i : followers) {
      // The place a follower would have if the whole cloth had moved with the row. The lag is the
      // largest distance from it.
      const Motion::Vector4 place{made[i].x + shift, made[i].y, made[i].z, 0.0f};
      lags[c] = std::max(lags[c], apart(x[i], place));
    }
    for (u32 a = 0; a < frame.m_Points.count; ++a)
      for (u32 b = a + 1; b < frame.m_Points.count; ++b) {
        const u32 i = frame.m_Points[a].particle, j = frame.m_Points[b].particle;
        // For each pair of attached points, the change in their distance since the start: 4 points
        // make 6 pairs. Moving or turning as one piece leaves it at 0.
        shapes[c] = std::max(shapes[c], std::fabs(apart(x[i], x[j]) - apart(made[i], made[j])));
      }
  }
  out->lag = lags[0];
  out->lagWithout = lags[1];
  out->shape = shapes[0];
  out->shapeWithout = shapes[1];
  out->moved = shift;
  out->followers = static_cast<u32>(followers.size());
  return true;
}

// Lets two copies of a cloth fall, one on another cloth and one on a triangle mesh, and reports
// where each came to lie. The mesh body is not added to the world, so this function destroys it
// itself on both ways out.
bool HostClothWorld::MeetClothAndMesh(const void* falling, u32 fallingSize, const void* under, u32 underSize,
                                      const void* mesh, u32 meshSize, u32 steps, f32 step, MeetFigures* out) {
  HostClothWorld world;
  Motion::ClothBody* onCloth = world.AddCloth(falling, fallingSize, "cloth falling on a cloth");
  Motion::ClothBody* onMesh = world.AddCloth(falling, fallingSize, "cloth falling on a mesh");
  Motion::ClothBody* sheet = world.AddCloth(under, underSize, "fixed cloth");
  if (!onCloth || !onMesh || !sheet || !onCloth->m_Cloth || !onMesh->m_Cloth || !sheet->m_Cloth || meshSize == 0)
    return false;
  Motion::Body* meshBody = Motion::CreateBodyFromData(mesh, meshSize);
  // The kind is checked before the cast that reads m_Mesh, and a body without a mesh is refused.
  if (!meshBody || !meshBody->IsKindOf(Motion::BodyKind::kClothSecond) ||
      !static_cast<Motion::ColliderMeshBody*>(meshBody)->m_Mesh) {
    Motion::DestroyBody(&meshBody);
    return false;
  }
  // Each collider in the falling cloth's frame: the other body's position less its own.
  auto place = [](Motion::ClothCollider& c, const Motion::Body* other, const Motion::Body* self) {
    // Only the positions are used, so the bodies are taken as not turned against each other. A
    // cloth at height 2 over a body at 0.5 gets its collider at -1.5.
    c.m_Current.SetIdentity();
    for (u32 axis = 0; axis < 3; ++axis)
      c.m_Current.translation[axis] = other->transform.translation[axis] - self->transform.translation[axis];
    c.m_Previous.CopyFrom(c.m_Current);
  };
  // The collider is a local declared after world and would be destroyed before it, which is why it
  // is taken off the cloth before the function returns.
  auto clothCollider = std::make_unique<Motion::ClothCollider>();
  clothCollider->m_Kind = Motion::kColliderCloth;
  clothCollider->m_Cloth = sheet->m_Cloth;
  place(*clothCollider, sheet, onCloth);
  onCloth->SetColliders(clothCollider.get(), 1);
  auto meshCollider = std::make_unique<Motion::ClothCollider>();
  meshCollider->m_Kind = Motion::kColliderTriangleMesh;
  meshCollider->m_Mesh = static_cast<Motion::ColliderMeshBody*>(meshBody)->m_Mesh;
  place(*meshCollider, meshBody, onMesh);
  onMesh->SetColliders(meshCollider.get(), 1);
  for (u32 s = 0; s < steps; ++s) world.Step(step);
  auto lowest = [](const Motion::ClothBody* body) {
    f32 z = 1e30f;
    for (u32 i = 0; i < body->m_Cloth->m_VerticesCount; ++i) z = std::min(z, body->m_Cloth->m_Vertices.data[i].z);
    return body->transform.translation[2] + z;
  };
  // These are world heights of the lowest particle, not gaps; the caller has to compare them with
  // the height of the sheet or mesh and the thickness.
  out->aboveCloth = lowest(onCloth);
  out->aboveMesh = lowest(onMesh);
  out->thickness = onCloth->m_Cloth->m_Settings.m_Thickness;
  out->meshTriangles = static_cast<Motion::ColliderMeshBody*>(meshBody)->m_Mesh->m_Triangles.count;
  // The colliders go before the bodies they name.
  onCloth->SetColliders(nullptr, 0);
  onMesh->SetColliders(nullptr, 0);
  Motion::DestroyBody(&meshBody);
  return true;
}

// Lets two copies of a cloth slide down a tilted box, one with the friction from its file and one
// with none, and reports how far the middle of each moved downhill. The slope is in radians.
bool HostClothWorld::SlideOnRamp(const void* bytes, u32 size, f32 slope, u32 steps, f32 step, RampFigures* out) {
  HostClothWorld world;
  Motion::ClothBody* with = world.AddCloth(bytes, size, "ramp cloth");
  Motion::ClothBody* without = world.AddCloth(bytes, size, "ramp cloth without friction");
  if (!with || !without) return false;
  out->friction = with->m_Cloth->m_Settings.m_Friction;
  // Changed before the first step, so the whole run of this copy is without friction.
  without->m_Cloth->m_Settings.m_Friction = 0.0f;
  // The ramp's top face passes through the cloth's frame origin, its normal (0, -sin, cos);
  // the box 4 wide, 0.5 thick, its middle half its thickness under that face.
  const f32 s = std::sin(slope), c = std::cos(slope), half[3] = {2.0f, 2.0f, 0.25f};
  // The middle is the normal times -0.25. For a slope of 30 degrees sin is 0.5 and cos 0.866,
  // which puts it at (0, 0.125, -0.2165).
  const f32 frame[12] = {1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c, 0.0f, 0.25f * s, -0.25f * c};
  world.AddBox(with, frame, half);
  world.AddBox(without, frame, half);
  f32 start[2][3], end[2][3];
  ClothMiddle(*with->m_Cloth, start[0]);
  ClothMiddle(*without->m_Cloth, start[1]);
  for (u32 i = 0; i < steps; ++i) world.Step(step);
  ClothMiddle(*with->m_Cloth, end[0]);
  ClothMiddle(*without->m_Cloth, end[1]);
  // Along the ramp's fall line (0, -cos, -sin): the drop onto the ramp adds sin times the
  // drop (the middle starts 0.05 to 0.1 above the face).
  auto along = [&](const f32* a, const f32* b) { return -(b[1] - a[1]) * c - (b[2] - a[2]) * s; };
  // A middle that moves by (0, -0.866, -0.5) on a 30 degree ramp gives 0.75 + 0.25 = 1. Movement
  // uphill comes out negative.
  out->slid = along(start[0], end[0]);
  out->slidWithout = along(start[1], end[1]);
  return true;
}

}  // namespace physics
