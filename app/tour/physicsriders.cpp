// The physics tour's riders: a box carried by a turning kinematic contact body, a box slid
// over the ground mesh until its group's rolling sound starts, and the character's arm
// capsule, a touch body that its skeleton places between two bones every frame. The tour's
// own bodies leave the world before the physics section counts its bodies.
#include "app/tour/physicsriders.h"

#include <cmath>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/shape.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"

namespace tour {

namespace {

PhysicsModule* Physics() { return static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton); }

mth::Matrix44 Identity() {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

f32 Heading(physics::Body* body) {
  const mth::Matrix44 m = body->GetTransform();
  return std::atan2(m.m[0][1], m.m[0][0]);
}

// The sample's contact body: in the frame the load ends, a kinematic contact body (a slab of
// half size 1 by 1 by 0.1 over the ground mesh, away from the other bodies) is made turning
// at 0.5 radians a second about the vertical, its forward push set to 0 so that it only
// drags what lies on it along the turn; a light dynamic box ignoring gravity lies 0.05 deep
// in its top, 0.6 along its x axis and 0.2 along its y from its centre, on the side the turn
// carries forward. Each frame the drag sets the box's velocity to the chord its place on
// the slab sweeps; the box rides for kCarryFrames frames and then both leave the world.
constexpr f32 kCarryTurn = 0.5f;
constexpr s32 kCarryFrames = 20;
constexpr f32 kCarryAt[3] = {27.0f, -18.0f, -0.5f};
constexpr f32 kCarryOffset[3] = {0.6f, 0.2f, 0.3f};

struct SampleCarry {
  physics::BodyGroup* platformGroup = nullptr;
  physics::BodyGroup* boxGroup = nullptr;
  physics::Body* platform = nullptr;
  physics::Body* box = nullptr;
  mth::Vector3 boxStart = {};
  mth::Vector3 lastBox = {};
  f32 lastHeading = 0.0f;
  f32 startHeading = 0.0f;
  s32 firstMove = -1;  // frames after the load
  s32 frames = 0;      // frames ridden since
  f32 boxPath = 0.0f;      // the box's moves, frame by frame
  f32 surfacePath = 0.0f;  // the slab's turn in each frame times the box's distance from its centre
  f32 turned = 0.0f;
  f32 speed = 0.0f;  // the box's speed in its last frame
  mth::Vector3 boxEnd = {};
  bool done = false;
};

// The sample's rolling sound: a frame after the load a box of half size 0.25 is put on the
// ground mesh (0.01 deep), away from the other bodies, in a group that tracks it and plays
// motion sounds for an owner whose rolling sound is the sample sound (it has no impact sound),
// its wait counted from the placing. When the group's wait of 20 physics steps is over the box
// is set sliding along x at 2 a second; the frame its rolling sound starts, the group's speed
// and the sound's state are taken, and a frame later the box leaves the world (its sound
// stops). It comes early so that its sound is over before the sound tour releases the world's
// sounds and counts the live ones.
class RollSounds final : public physics::BodyGroupOwner {
 public:
  u32 GetOwnerKind() override { return kPhysicsObject; }
  u32 GetRollingSoundKey() override { return kSampleSound; }
};

constexpr s32 kRollAfterLoad = 1;
constexpr f32 kRollAt[3] = {32.0f, -18.0f, -0.76f};
constexpr f32 kRollSpeed = 2.0f;

struct SampleRoll {
  RollSounds owner;
  physics::BodyGroup* group = nullptr;
  physics::Body* box = nullptr;
  u32 stepsAtPlace = 0;
  s32 pushedAfter = -1;  // physics steps from the placing to the push
  s32 soundAfter = -1;   // frames after the push, -1 while no rolling sound started
  u32 soundSteps = 0;    // physics steps from the placing to it
  f32 rollingSpeed = 0.0f;
  f32 boxSpeed = 0.0f;
  u32 soundState = 0;
  bool done = false;
};

// The character's arm capsule: its second touch body's capsule and the bones it lies between,
// read ten frames after the load in the character's frame.
constexpr s32 kCapsuleAfterLoad = 10;

struct TouchCapsule {
  bool read = false;
  bool placed = false;  // the capsule's first shape is a capsule and the skeleton has its bones
  mth::Vector3 ends[2] = {};
  mth::Vector3 bones[2] = {};  // the midpoints of bones 1 and 2, and of bones 3 and 4
  f32 halfHeight = 0.0f;
  f32 radius = 0.0f;
  u32 boneIds[4] = {};
};

struct Riders {
  SampleCarry carry;
  SampleRoll roll;
  TouchCapsule capsule;
};
Riders g_Riders;

physics::Body* MakeBox(PhysicsModule* physics, physics::BodyGroup* group, const char* name, const f32* at,
                       const f32* half) {
  physics::Body* body = group ? physics->CreateDynamicBody(name, group) : nullptr;
  if (!body) return nullptr;
  body->SetPosition({at[0], at[1], at[2]});
  if (!physics->AddBoxShape(name, half, Identity(), body)) return nullptr;
  return body;
}

}  // namespace

void PlaceSampleCarry() {
  PhysicsModule* physics = Physics();
  SampleCarry& carry = g_Riders.carry;
  if (!physics || !physics->FrameWorld() || carry.platformGroup) return;
  carry.platformGroup = physics->CreateBodyGroup("sample contact body");
  carry.boxGroup = physics->CreateBodyGroup("sample carried box");
  carry.platform = carry.platformGroup ? physics::CreateKinematicContactBody("sample contact body", carry.platformGroup)
                                       : nullptr;
  if (!carry.platform || !carry.boxGroup) return;
  const f32 slab[3] = {1.0f, 1.0f, 0.1f};
  carry.platform->SetPosition({kCarryAt[0], kCarryAt[1], kCarryAt[2]});
  if (!physics->AddBoxShape("sample contact body", slab, Identity(), carry.platform)) return;
  carry.platform->EditTouchParameters().contactForwardPush = 0.0f;
  const f32 half[3] = {0.25f, 0.25f, 0.25f};
  const f32 at[3] = {kCarryAt[0] + kCarryOffset[0], kCarryAt[1] + kCarryOffset[1], kCarryAt[2] + kCarryOffset[2]};
  carry.box = MakeBox(physics, carry.boxGroup, "sample carried box", at, half);
  if (!carry.box) return;
  carry.box->SetIgnoresGravity(true);
  carry.boxStart = carry.lastBox = carry.box->GetPosition();
  carry.platformGroup->AddToWorld();
  carry.boxGroup->AddToWorld();
  carry.platform->SetAngularVelocity({0.0f, 0.0f, kCarryTurn}, true);
  carry.startHeading = carry.lastHeading = Heading(carry.platform);
}

void TrackSampleCarry(s32 frame) {
  SampleCarry& carry = g_Riders.carry;
  if (!carry.box || !carry.platform || carry.done) return;
  const mth::Vector3 box = carry.box->GetPosition();
  const f32 heading = Heading(carry.platform);
  const mth::Vector3 centre = carry.platform->GetPosition();
  const mth::Vector3 d = {carry.lastBox.x - centre.x, carry.lastBox.y - centre.y, 0.0f};
  const f32 moved = mth::Length(box - carry.lastBox);
  if (carry.firstMove < 0 && moved > 0.0001f) carry.firstMove = frame - LoadedFrame();
  if (carry.firstMove >= 0) {
    carry.boxPath += moved;
    carry.surfacePath += std::fabs(heading - carry.lastHeading) * mth::Length(d);
    carry.speed = mth::Length(carry.box->GetLinearVelocity());
    ++carry.frames;
  }
  carry.lastBox = box;
  carry.lastHeading = heading;
  if (carry.frames < kCarryFrames && frame - LoadedFrame() < 2 * kCarryFrames) return;
  carry.turned = heading - carry.startHeading;
  carry.boxEnd = box;
  carry.boxGroup->RemoveFromWorld();
  carry.platformGroup->RemoveFromWorld();
  carry.done = true;
}

void ReportSampleCarry() {
  const SampleCarry& carry = g_Riders.carry;
  if (!carry.done || carry.firstMove < 0) {
    ReportLine("physics contact body: the box on the turning contact body was not carried");
    return;
  }
  ReportLine("physics contact body: a kinematic contact body turning at %.2f a second carried the box lying on it from %d "
             "frame(s) after the load: in %d frame(s) the slab turned %.4f and its surface under the box went %.4f, the "
             "box %.4f (%.4f from where it lay), at %.4f a second at the end",
             kCarryTurn, carry.firstMove, carry.frames, carry.turned, carry.surfacePath, carry.boxPath,
             mth::Length(carry.boxEnd - carry.boxStart), carry.speed);
}

void PlaceRollingBox(s32 frame) {
  PhysicsModule* physics = Physics();
  SampleRoll& roll = g_Riders.roll;
  if (roll.group || frame - LoadedFrame() != kRollAfterLoad || !physics || !physics->FrameWorld()) return;
  roll.group = physics->CreateBodyGroup("sample rolling box");
  const f32 half[3] = {0.25f, 0.25f, 0.25f};
  roll.box = MakeBox(physics, roll.group, "sample rolling box", kRollAt, half);
  if (!roll.box) return;
  roll.group->AddTrackedBody(0);
  roll.group->SetTracksMotion(true);
  roll.group->SetOwner(&roll.owner);
  roll.group->SetPlaysMotionSounds(true);
  roll.stepsAtPlace = physics->WorldStepCount();
  roll.group->SetSoundDelayStart(roll.stepsAtPlace);
  roll.group->AddToWorld();
}

void TrackRollingBox(s32 frame) {

  PhysicsModule* physics = Physics();
  SampleRoll& roll = g_Riders.roll;
  if (!roll.box || roll.done || !physics || frame - LoadedFrame() <= kRollAfterLoad) return;
  const u32 steps = physics->WorldStepCount() - roll.stepsAtPlace;
  if (roll.soundAfter >= 0) {
    roll.group->RemoveFromWorld();
    roll.done = true;
    return;
  }
  if (roll.pushedAfter < 0) {
    if (steps <= physics::BodyGroup::kSoundDelaySteps) return;
    roll.box->SetLinearVelocity({kRollSpeed, 0.0f, 0.0f}, true);
    roll.pushedAfter = static_cast<s32>(steps);
    return;
  }
  if (const u32 handle = roll.group->GetRollingSound()) {
    roll.soundAfter = frame - LoadedFrame() - kRollAfterLoad;
    roll.soundSteps = steps;
    roll.rollingSpeed = mth::Length(roll.group->GetCurrentVelocity());
    roll.boxSpeed = mth::Length(roll.box->GetLinearVelocity());
    roll.soundState = physics::GetMotionSoundCalls().GetState(handle);
  } else if (steps > 3 * physics::BodyGroup::kSoundDelaySteps) {
    roll.group->RemoveFromWorld();
    roll.done = true;
  }
}

void ReportRollingBox() {
  const SampleRoll& roll = g_Riders.roll;
  if (roll.soundAfter < 0) {
    ReportLine("physics rolling sound: no rolling sound started for the sliding box");
    return;
  }
  ReportLine("physics rolling sound: a box on the ground mesh set sliding at %.1f a second %d physics step(s) after it was "
             "put there (the group's wait of %u steps over): rolling sound $k%08X started %u step(s) after the placing at "
             "a rolling speed of %.4f (moving above %.2f), %s (state %u)",
             kRollSpeed, roll.pushedAfter, physics::BodyGroup::kSoundDelaySteps, kSampleSound, roll.soundSteps,
             roll.rollingSpeed, roll.group ? roll.group->GetMovingSpeed() : 0.0f,
             roll.soundState == physics::MotionSoundCalls::kStateIdle ? "idle" : "playing", roll.soundState);
}

void ReadTouchCapsule(WorldManager& manager, s32 frame) {
  TouchCapsule& capsule = g_Riders.capsule;
  if (capsule.read || frame - LoadedFrame() != kCapsuleAfterLoad) return;
  capsule.read = true;
  GameObject* character = FindWorldObject(manager, kCharacterObject);
  auto* phy = character ? dynamic_cast<PhyModifier*>(character->GetModifierUncached(PhyModifier::kType, 0)) : nullptr;
  PhyBody* arm = phy ? phy->GetBody(1) : nullptr;
  physics::Body* body = arm ? arm->GetPhysicsBody() : nullptr;
  physics::ShapeInterface* shape = body ? body->GetShape(0) : nullptr;
  SklModifierBase* skeleton = phy ? phy->GetSkeleton() : nullptr;
  if (!shape || shape->GetKind() != physics::kShapeCapsule || !skeleton) return;
  auto* round = static_cast<physics::CapsuleShape*>(shape);
  const mth::Matrix44 local = shape->GetLocalTransform();
  const mth::Vector3 axis = {local.m[1][0], local.m[1][1], local.m[1][2]};
  const mth::Vector3 centre = {local.m[3][0], local.m[3][1], local.m[3][2]};
  capsule.halfHeight = round->GetHalfHeight();
  capsule.radius = round->GetRadius();
  capsule.ends[0] = centre - axis * capsule.halfHeight;
  capsule.ends[1] = centre + axis * capsule.halfHeight;
  const physics::Body::TouchParameters& touch = body->GetTouchParameters();
  mth::Vector3 bones[4];
  for (u32 k = 0; k < 4; ++k) {
    capsule.boneIds[k] = static_cast<u32>(touch.boneIds[k]);
    const s32 index = skeleton->FindBoneIndex(capsule.boneIds[k]);
    const mth::Matrix44* pose = index >= 0 ? skeleton->GetBoneMatrix(index) : nullptr;
    if (!pose) return;
    bones[k] = {pose->m[3][0], pose->m[3][1], pose->m[3][2]};
  }
  capsule.bones[0] = (bones[0] + bones[1]) * 0.5f;
  capsule.bones[1] = (bones[2] + bones[3]) * 0.5f;
  capsule.placed = true;
}

void ReportTouchCapsule() {
  const TouchCapsule& c = g_Riders.capsule;
  if (!c.placed) {
    ReportLine("physics touch capsule: the character's arm capsule was not placed by its skeleton");
    return;
  }
  const f32 off = std::fmax(mth::Length(c.ends[0] - c.bones[0]), mth::Length(c.ends[1] - c.bones[1]));
  ReportLine("physics touch capsule: the character's second touch body, a capsule of radius %.2f, placed by its skeleton "
             "%d frame(s) after the load between bones 0x%X and 0x%X: its ends at (%.4f, %.4f, %.4f) and (%.4f, "
             "%.4f, %.4f) in the character's frame, half height %.4f, %.4f from the bones' positions",
             c.radius, kCapsuleAfterLoad, c.boneIds[0], c.boneIds[2], c.ends[0].x, c.ends[0].y, c.ends[0].z, c.ends[1].x,
             c.ends[1].y, c.ends[1].z, c.halfHeight, off);
}

}  // namespace tour
