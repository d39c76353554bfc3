// The physics tour's scene: the sample physics scene read whole into a world of its own by the
// engine's host loader (no object type carries a scene stream), stepped and reported in the
// physics section.
#include "app/tour/physicsscene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/tour/physics.h"
#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/physics/hoststreams.h"
#include "engine/types/physics/physicsmodule.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/joints/customjoint.h"
#include "motion/interface/worldcalls.h"

namespace tour {

namespace {

// The sample's physics scene, a stream the pack tool wrote from built body groups: a
// heightfield patch beside the crate's ground, a convex-hull rock dropped onto it, two
// capsules lying one on the other, a chain of three balls on spherical joints under a
// fixed body, let go level, and a box hanging from a fixed body on a six-dof joint whose
// vertical axis is limited. The engine's host loader reads it whole, joints and all, into
// a world of its own with the frame world's gravity and no sleeping, stepped kSceneSteps
// times at 1/60 s while the physics section is written.
constexpr u32 kSceneSteps = 90;

// The shape types of Motion::BodyGetShapeType that the scene's bodies are found by.
constexpr u32 kBoxShape = 2;
constexpr u32 kCapsuleShape = 3;
constexpr u32 kConvexHullShape = 4;
constexpr u32 kHeightFieldShape = 6;

// The scene's bodies and joints by what they are (the last of a kind where one is kept).
struct SampleScene {
  Motion::Body* field = nullptr;
  Motion::Body* rock = nullptr;
  std::vector<Motion::Body*> capsules;
  std::vector<Motion::Constraint*> chain;  // spherical joints
  Motion::Constraint* sixDof = nullptr;
  Motion::Constraint* custom = nullptr;  // its box is the joint's rigid body
};

SampleScene SortSampleScene(const physics::HostScene& host) {
  SampleScene scene;
  const std::vector<Motion::Body*> fields = host.BodiesWithShape(kHeightFieldShape);
  const std::vector<Motion::Body*> rocks = host.BodiesWithShape(kConvexHullShape);
  const std::vector<Motion::Constraint*> sixDofs = host.JointsOfType(Motion::SixDofJoint::kKind);
  scene.field = fields.empty() ? nullptr : fields.back();
  scene.rock = rocks.empty() ? nullptr : rocks.back();
  scene.capsules = host.BodiesWithShape(kCapsuleShape);
  scene.chain = host.JointsOfType(Motion::SphericalJoint::kKind);
  scene.sixDof = sixDofs.empty() ? nullptr : sixDofs.back();
  const std::vector<Motion::Constraint*> customs = host.JointsOfType(Motion::CustomJoint::kKind);
  scene.custom = customs.empty() ? nullptr : customs.back();
  return scene;
}

// A joint's moving body (the six-dof's, the custom joint's): the one of its two that is a rigid body.
Motion::Body* SixDofBox(const Motion::Constraint* joint) {
  Motion::Body* first = physics::GetJointBody(joint, 0);
  return physics::IsRigidBody(first) ? first : physics::GetJointBody(joint, 1);
}

// The largest gap between a spherical joint's two anchors in the world.
f32 ChainJointError(const std::vector<Motion::Constraint*>& chain) {
  f32 error = 0.0f;
  for (const Motion::Constraint* joint : chain) error = std::max(error, physics::GetSphericalAnchorGap(joint));
  return error;
}

void ReportSampleScene(Motion::World* world, SampleScene& scene, const f32* boxStart, const f32* customStart) {
  physics::HeightFieldFigures field;
  physics::ConvexHullFigures hull;
  if (physics::GetHeightFieldFigures(scene.field, &field) && physics::GetConvexHullFigures(scene.rock, &hull)) {
    f32 deepest = 0.0f;
    u32 onField = 0, points = 0;
    for (Motion::Body* body : {scene.rock, scene.capsules.empty() ? nullptr : scene.capsules[0]}) {
      const physics::PairContacts contacts = physics::GetPairContacts(world, scene.field, body);
      if (contacts.points) deepest = points ? std::min(deepest, contacts.deepest) : contacts.deepest;
      points += contacts.points;
      onField += contacts.points ? 1 : 0;
    }
    ReportLine("physics heightfield: %u x %u heights over %.0f x %.0f, %u bodies on it with %u contact point(s), "
               "deepest %.4f",
               field.columns, field.rows, field.sizeX, field.sizeY, onField, points, deepest);
    const u32 rockPoints = physics::GetPairContacts(world, scene.field, scene.rock).points;
    ReportLine("physics convex hull: a rock of %u vertices and %u faces at rest on the heightfield, its lowest point "
               "at z = %.4f, %u contact point(s)",
               hull.vertices, hull.faces, hull.lowest[2], rockPoints);
  }
  if (scene.capsules.size() == 2) {
    const physics::PairContacts contacts = physics::GetPairContacts(world, scene.capsules[0], scene.capsules[1]);
    f32 lower[3], upper[3];
    Motion::BodyGetPosition(scene.capsules[0], lower);
    Motion::BodyGetPosition(scene.capsules[1], upper);
    ReportLine("physics capsules meet: %u contact point(s), separation %.4f, the upper %.4f above the lower",
               contacts.points, contacts.deepest, upper[2] - lower[2]);
  }
  if (!scene.chain.empty()) {
    f32 lowest = 0.0f;
    u32 links = 0;
    for (const Motion::Constraint* joint : scene.chain) {
      for (const Motion::Body* body : {physics::GetJointBody(joint, 0), physics::GetJointBody(joint, 1)}) {
        if (!physics::IsRigidBody(body)) continue;
        f32 at[3];
        Motion::BodyGetPosition(body, at);
        lowest = links++ ? std::min(lowest, at[2]) : at[2];
      }
    }
    ReportLine("physics chain: %zu bodies on spherical joints, lowest at z = %.4f after %u steps, joint error %.4f",
               scene.chain.size(), lowest, kSceneSteps, ChainJointError(scene.chain));
  }
  if (scene.sixDof) {
    Motion::Body* box = SixDofBox(scene.sixDof);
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
               boxStart[2] - at[2], physics::GetSixDofLimitMax(scene.sixDof, 2), kSceneSteps, sideways, tilt);
  }
  // The custom joint's fixed rows: the vertical speed held at 0, the speed along x driven
  // towards 0.5, over the scene's steps.
  if (scene.custom) {
    const auto* custom = static_cast<const Motion::CustomJoint*>(scene.custom);
    Motion::Body* box = SixDofBox(scene.custom);
    f32 at[3];
    Motion::BodyGetPosition(box, at);
    ReportLine("physics custom joint: %u fixed row(s) from the stream kept the box at height %.4f (from %.4f) and "
               "carried it %.4f along x in %u steps (its row's target speed 0.5)",
               custom->rowCount, at[2], customStart[2], at[0] - customStart[0], kSceneSteps);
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

// The rock scene: a box floor and two hull rocks dropped one onto the other, stepped
// kSceneSteps times in a world of its own: the box's contacts with the lower rock and the
// rocks' with each other.
void ReportRockScene(PhysicsModule* physics) {
  const std::vector<u8> bytes = ReadSampleFile("physics scene", kRockScene);
  f32 gravity[3];
  Motion::WorldGetGravity(physics->FrameWorld(), gravity);
  physics::HostScene host;
  if (bytes.empty() || !host.Load(bytes.data(), static_cast<u32>(bytes.size()), gravity, "rock scene world")) {
    ReportLine("physics rock scene $k%08X could not be opened", kRockScene);
    return;
  }
  const std::vector<Motion::Body*> boxes = host.BodiesWithShape(kBoxShape);
  const std::vector<Motion::Body*> rocks = host.BodiesWithShape(kConvexHullShape);
  if (host.Failed() || boxes.size() != 1 || rocks.size() != 2) {
    ReportLine("physics rock scene $k%08X read with faults", kRockScene);
    return;
  }
  host.Step(kSceneSteps, FixedPhysicsStep());
  const physics::PairContacts onBox = physics::GetPairContacts(host.GetWorld(), boxes[0], rocks[0]);
  const physics::PairContacts onRock = physics::GetPairContacts(host.GetWorld(), rocks[0], rocks[1]);
  f32 lower[3], upper[3];
  Motion::BodyGetPosition(rocks[0], lower);
  Motion::BodyGetPosition(rocks[1], upper);
  ReportLine("physics hull contacts: box against hull %u contact point(s), deepest %.4f, the rock at z = %.4f; hull "
             "against hull %u contact point(s), deepest %.4f, the second rock %.4f above the first, after %u steps",
             onBox.points, onBox.deepest, lower[2], onRock.points, onRock.deepest, upper[2] - lower[2], kSceneSteps);
  // A body controller: a pending move of the upper rock 0.2 along x, where it still lies
  // on the lower one. The world keeps the move as the rock's controller, which gives the
  // rock the velocities that reach the target in one step and stops it in the next.
  const f32 target[3] = {upper[0] + 0.2f, upper[1], upper[2]};
  Motion::BodyMoveTo(rocks[1], target);
  const u32 pending = physics::CountBodyControllers(host.GetWorld());
  host.Step(1, FixedPhysicsStep());
  f32 moved[3];
  Motion::BodyGetPosition(rocks[1], moved);
  const f32 dx = moved[0] - target[0], dy = moved[1] - target[1], dz = moved[2] - target[2];
  host.Step(2, FixedPhysicsStep());
  ReportLine("physics body controller: a move of the second rock 0.2 along x, %u controller(s) pending, %.4f from "
             "its target after 1 step, %u controller(s) left after 3",
             pending, std::sqrt(dx * dx + dy * dy + dz * dz), physics::CountBodyControllers(host.GetWorld()));
}

}  // namespace

void ReportPhysicsScene(PhysicsModule* physics) {
  std::vector<u8> bytes;
  if (physics && physics->IsLibraryRunning() && physics->FrameWorld())
    bytes = ReadSampleFile("physics scene", kPhysicsScene);
  if (bytes.empty()) {
    ReportLine("physics scene $k%08X could not be opened", kPhysicsScene);
    return;
  }
  f32 gravity[3];
  Motion::WorldGetGravity(physics->FrameWorld(), gravity);
  physics::HostScene host;
  if (!host.Load(bytes.data(), static_cast<u32>(bytes.size()), gravity, "sample scene world")) return;
  if (host.Failed() && host.GroupCount() == 0)
    SayRefusedFile("physics scene", kPhysicsScene, "its chunk stream is damaged: no body group could be read");
  else if (host.Failed())
    SayPartlyReadFile("physics scene", kPhysicsScene, "its chunk stream is damaged after the body groups read");
  SampleScene scene = SortSampleScene(host);
  ReportLine("physics scene $k%08X read %s: %u group(s), %u bodies, %u shapes, %u joints, stepped %u times at 1/60 s",
             kPhysicsScene, host.Failed() ? "with faults" : "whole", host.GroupCount(), host.BodyCount(),
             host.ShapeCount(), host.JointCount(), kSceneSteps);
  f32 boxStart[3] = {};
  if (scene.sixDof) Motion::BodyGetPosition(SixDofBox(scene.sixDof), boxStart);
  f32 customStart[3] = {};
  if (scene.custom) Motion::BodyGetPosition(SixDofBox(scene.custom), customStart);
  host.Step(kSceneSteps, FixedPhysicsStep());
  ReportSampleScene(host.GetWorld(), scene, boxStart, customStart);
  ReportHeightFieldSweep(host.GetWorld(), physics, scene);
  ReportRockScene(physics);
}

}  // namespace tour
