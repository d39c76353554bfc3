// The physics tour's scene: the sample physics scene read whole into a world of its own, stepped
// and reported in the physics section.
#include "app/tour/physicsscene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/tour/physics.h"
#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/physics/physicsmodule.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/world/bodygroup.h"
#include "motion/world/narrowphase.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"

namespace tour {

namespace {

// The sample's physics scene, a stream the pack tool wrote from built body groups: a
// heightfield patch beside the crate's ground, a convex-hull rock dropped onto it, two
// capsules lying one on the other, a chain of three balls on spherical joints under a
// fixed body, let go level, and a box hanging from a fixed body on a six-dof joint whose
// vertical axis is limited. The library's scene loader reads it whole, joints and all;
// its groups go into a world of their own, with the frame world's gravity and no sleeping,
// stepped kSceneSteps times at 1/60 s while the physics section is written.
constexpr u32 kSceneSteps = 90;

// A body-local point in the world: p.x row 0 + p.y row 1 + p.z row 2 + translation.
void ScenePointInWorld(const Motion::Body* body, const f32* local, f32* out) {
  f32 frame[12];
  Motion::BodyGetTransform(body, frame);
  for (u32 k = 0; k < 3; ++k)
    out[k] = local[0] * frame[k] + local[1] * frame[3 + k] + local[2] * frame[6 + k] + frame[9 + k];
}

f32 SceneDistance(const f32* a, const f32* b) {
  const f32 d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The first live shape of the body when it is of the kind, or null.
const Motion::Shape* SceneShape(const Motion::Body* body, u16 kind) {
  if (!body || !body->IsKindOf(Motion::BodyKind::kStatic)) return nullptr;
  const auto* holder = static_cast<const Motion::StaticBody*>(body);
  for (u32 e = 0; e < holder->EntryCount(); ++e)
    if (const Motion::Shape* shape = holder->Entry(e).shape) return shape->kind == kind ? shape : nullptr;
  return nullptr;
}

// The contact points of the pair of two bodies in the world, and the deepest separation.
u32 SceneContacts(const Motion::World* world, Motion::Body* a, Motion::Body* b, f32* deepest) {
  const Motion::BodyPairKey key = Motion::BodyPairKey::Make(a, b);
  auto* pair = static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
  u32 points = 0;
  for (u32 m = 0; pair && m < pair->ManifoldCount(); ++m) {
    const Motion::ContactManifold* manifold = pair->Entry(m).manifold;
    for (s32 i = 0; manifold && i < manifold->pointCount; ++i) {
      *deepest = points == 0 ? manifold->points[i].contact.separation
                             : std::min(*deepest, manifold->points[i].contact.separation);
      ++points;
    }
  }
  return points;
}

// The scene's bodies and joints by what they are.
struct SampleScene {
  std::vector<Motion::BodyGroup*> groups;
  u32 bodies = 0, shapes = 0, joints = 0;
  Motion::Body* field = nullptr;
  Motion::Body* rock = nullptr;
  std::vector<Motion::Body*> capsules;
  std::vector<Motion::Constraint*> chain;  // spherical joints
  Motion::Constraint* sixDof = nullptr;
};

void SortSampleScene(SampleScene& scene) {
  for (Motion::BodyGroup* group : scene.groups) {
    scene.bodies += group->BodyCount();
    scene.joints += group->JointCount();
    for (u32 b = 0; b < group->BodyCount(); ++b) {
      Motion::Body* body = group->GetBody(b);
      scene.shapes += Motion::BodyGetShapeCount(body);
      if (SceneShape(body, Motion::ShapeKind::kHeightField)) scene.field = body;
      if (SceneShape(body, Motion::ShapeKind::kConvexHull)) scene.rock = body;
      if (SceneShape(body, Motion::ShapeKind::kCapsule)) scene.capsules.push_back(body);
    }
    for (u32 j = 0; j < group->JointCount(); ++j) {
      Motion::Constraint* joint = group->GetJoint(j);
      if (joint->GetKind() == Motion::SphericalJoint::kKind) scene.chain.push_back(joint);
      if (joint->GetKind() == Motion::SixDofJoint::kKind) scene.sixDof = joint;
    }
  }
}

// The largest gap between a spherical joint's two anchors in the world.
f32 ChainJointError(const std::vector<Motion::Constraint*>& chain) {
  f32 error = 0.0f;
  for (const Motion::Constraint* joint : chain) {
    const auto& d = static_cast<const Motion::SphericalJoint*>(joint)->descriptor;
    const f32 a[3] = {d.anchorA.x, d.anchorA.y, d.anchorA.z};
    const f32 b[3] = {d.anchorB.x, d.anchorB.y, d.anchorB.z};
    f32 pa[3], pb[3];
    ScenePointInWorld(joint->key.first, a, pa);
    if (joint->key.second)
      ScenePointInWorld(joint->key.second, b, pb);
    else
      std::copy_n(b, 3, pb);
    error = std::max(error, SceneDistance(pa, pb));
  }
  return error;
}

void ReportSampleScene(Motion::World* world, SampleScene& scene, const f32* boxStart) {
  f32 deepest = 0.0f;
  if (scene.field && scene.rock) {
    const auto* field =
        static_cast<const Motion::HeightField*>(SceneShape(scene.field, Motion::ShapeKind::kHeightField));
    const auto* hull =
        static_cast<const Motion::ConvexHullShape*>(SceneShape(scene.rock, Motion::ShapeKind::kConvexHull));
    u32 onField = 0, points = 0;
    for (Motion::Body* body : {scene.rock, scene.capsules.empty() ? nullptr : scene.capsules[0]}) {
      f32 deep = 0.0f;
      const u32 n = body ? SceneContacts(world, scene.field, body, &deep) : 0;
      if (n) deepest = points ? std::min(deepest, deep) : deep;
      points += n;
      onField += n ? 1 : 0;
    }
    ReportLine("physics heightfield: %u x %u heights over %.0f x %.0f, %u bodies on it with %u contact point(s), "
               "deepest %.4f",
               field->columns, field->rows, field->sizeX, field->sizeY, onField, points, deepest);
    f32 at[3];
    Motion::BodyGetPosition(scene.rock, at);
    const Motion::Vector4 down{0.0f, 0.0f, -1.0f, 0.0f};
    Motion::Vector4 lowest;
    hull->Support(down, &lowest);
    const f32 local[3] = {lowest.x, lowest.y, lowest.z};
    f32 bottom[3];
    ScenePointInWorld(scene.rock, local, bottom);
    deepest = 0.0f;
    const u32 rockPoints = SceneContacts(world, scene.field, scene.rock, &deepest);
    ReportLine("physics convex hull: a rock of %u vertices and %u faces at rest on the heightfield, its lowest point "
               "at z = %.4f, %u contact point(s)",
               hull->VertexCount(), hull->features ? hull->features->faceCount : 0u, bottom[2], rockPoints);
  }
  if (scene.capsules.size() == 2) {
    deepest = 0.0f;
    const u32 points = SceneContacts(world, scene.capsules[0], scene.capsules[1], &deepest);
    f32 lower[3], upper[3];
    Motion::BodyGetPosition(scene.capsules[0], lower);
    Motion::BodyGetPosition(scene.capsules[1], upper);
    ReportLine("physics capsules meet: %u contact point(s), separation %.4f, the upper %.4f above the lower", points,
               deepest, upper[2] - lower[2]);
  }
  if (!scene.chain.empty()) {
    f32 lowest = 0.0f;
    u32 links = 0;
    for (const Motion::Constraint* joint : scene.chain) {
      for (const Motion::Body* body : {joint->key.first, joint->key.second}) {
        if (!body || !body->IsKindOf(Motion::BodyKind::kRigid)) continue;
        f32 at[3];
        Motion::BodyGetPosition(body, at);
        lowest = links++ ? std::min(lowest, at[2]) : at[2];
      }
    }
    ReportLine("physics chain: %zu bodies on spherical joints, lowest at z = %.4f after %u steps, joint error %.4f",
               scene.chain.size(), lowest, kSceneSteps, ChainJointError(scene.chain));
  }
  if (scene.sixDof) {
    const auto* joint = static_cast<const Motion::SixDofJoint*>(scene.sixDof);
    Motion::Body* box = joint->key.first->IsKindOf(Motion::BodyKind::kRigid) ? joint->key.first : joint->key.second;
    f32 at[3];
    Motion::BodyGetPosition(box, at);
    const f32 dx = at[0] - boxStart[0];
    const f32 dy = at[1] - boxStart[1];
    const f32 sideways = std::sqrt(dx * dx + dy * dy);
    f32 frame[12];
    Motion::BodyGetTransform(box, frame);
    // The box keeps its turn locked: its z axis stays up.
    const f32 tilt = std::acos(std::min(1.0f, std::max(-1.0f, frame[8])));
    ReportLine("physics six-dof: a box dropped %.4f to its limit %.2f after %u steps, %.4f sideways, tilted %.4f",
               boxStart[2] - at[2], joint->descriptor.axes[2].limitMax, kSceneSteps, sideways, tilt);
  }
}

// A ball of radius 0.25 swept straight down through the scene's world onto a flat part of
// the heightfield, away from the bodies on it: how far it went and where it touches.
void ReportHeightFieldSweep(Motion::World* world, PhysicsModule* physics, const SampleScene& scene) {
  if (!scene.field) return;
  Motion::SphereSweepDescriptor sweep;
  const f32 start[3] = {-48.5f, 23.5f, 3.0f};
  std::copy_n(start, 3, sweep.centre);
  sweep.radius = 0.25f;
  sweep.direction[2] = -1.0f;
  sweep.length = 10.0f;
  Motion::CastHandle handle = 0;
  Motion::CastCreate(&handle, physics::kCastSetImmediate, world, &sweep, 1, nullptr);
  physics->RunCasts(physics::kCastSetImmediate);
  Motion::CastHit* hits = nullptr;
  u32 count = 0;
  if (handle && Motion::CastGetHits(handle, &hits, &count) && count && hits[0].body == scene.field)
    ReportLine("physics heightfield sweep: a ball of radius %.2f swept down from z = %.0f stops after %.4f, touching "
               "at z = %.4f on triangle %d",
               sweep.radius, start[2], hits[0].distance, hits[0].point[2], hits[0].featureIndex);
  else
    ReportLine("physics heightfield sweep: a ball of radius %.2f swept down from z = %.0f misses the heightfield",
               sweep.radius, start[2]);
}

}  // namespace

void ReportPhysicsScene(PhysicsModule* physics) {
  std::vector<u8> bytes;
  if (physics && physics->IsLibraryRunning() && physics->FrameWorld()) bytes = ReadSampleFile("physics scene", kPhysicsScene);
  if (bytes.empty()) {
    ReportLine("physics scene $k%08X could not be opened", kPhysicsScene);
    return;
  }
  const u32 got = static_cast<u32>(bytes.size());
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, "sample scene world");
  if (!world) {
    Motion::DestroyWorld(&world);
    return;
  }
  f32 gravity[3];
  Motion::WorldGetGravity(physics->FrameWorld(), gravity);
  Motion::WorldSetGravity(world, gravity);
  // Nothing sleeps, so that the resting bodies keep their contacts for the report.
  Motion::WorldSettings settings = world->Settings();
  settings.sleepingEnabled = false;
  world->SetSettings(settings);
  Motion::Root& root = *Motion::g_Root;
  const u32 groupsBefore = root.bodyGroups.count;
  const u8 broadPhase = 1;
  bool failed;
  {
    Motion::ChunkReader reader(bytes.data(), got);
    root.LoadScene(reader, &broadPhase);
    failed = reader.failed != 0;
  }
  SampleScene scene;
  for (u32 i = groupsBefore; i < root.bodyGroups.count; ++i)
    scene.groups.push_back(static_cast<Motion::BodyGroup*>(root.bodyGroups[i]));
  if (failed && scene.groups.empty())
    SayRefusedFile("physics scene", kPhysicsScene, "its chunk stream is damaged: no body group could be read");
  else if (failed)
    SayPartlyReadFile("physics scene", kPhysicsScene, "its chunk stream is damaged after the body groups read");
  SortSampleScene(scene);
  ReportLine("physics scene $k%08X read %s: %zu group(s), %u bodies, %u shapes, %u joints, stepped %u times at 1/60 s",
             kPhysicsScene, failed ? "with faults" : "whole", scene.groups.size(), scene.bodies, scene.shapes,
             scene.joints, kSceneSteps);
  f32 boxStart[3] = {};
  if (scene.sixDof) {
    const Motion::Constraint* joint = scene.sixDof;
    Motion::BodyGetPosition(joint->key.first->IsKindOf(Motion::BodyKind::kRigid) ? joint->key.first : joint->key.second,
                            boxStart);
  }
  for (Motion::BodyGroup* group : scene.groups) Motion::WorldAddBodyGroup(world, group, false);
  for (u32 i = 0; i < kSceneSteps; ++i) Motion::StepWorld(world, FixedPhysicsStep());
  ReportSampleScene(world, scene, boxStart);
  ReportHeightFieldSweep(world, physics, scene);
  for (Motion::BodyGroup* group : scene.groups) Motion::DestroyBodyGroup(&group);
  Motion::DestroyWorld(&world);
}

}  // namespace tour
