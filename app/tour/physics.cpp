// The physics tour: the ground mesh, the fixed step, the falling bodies, the crate, joints, casts,
// contacts, materials and the visual mesh, reported once the crate rests; the physics objects
// are in physicsobjects.cpp, the physics scene in physicsscene.cpp, the cloth in cloth.cpp.
#include "app/tour/physics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/tour/cloth.h"
#include "app/tour/physicsobjects.h"
#include "app/tour/physicsqueries.h"
#include "app/tour/physicsriders.h"
#include "app/tour/physicsscene.h"
#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/hoststreams.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "keel/core/debugoutput.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"

namespace tour {

namespace {

struct SampleCrate {
  physics::Shape* box = nullptr;
  bool kinematic = false;
  // Its moves: two frames after the load a move a quarter unit along y, then a move to a
  // transform turned a quarter about z and a quarter unit up; where each step after left it.
  // It still stands across the line between the sound behind it and its reference point.
  physics::Body* body = nullptr;
  mth::Vector3 afterMove = {};
  mth::Vector3 speedAfterMove = {};
  mth::Vector3 afterTurn = {};
  f32 heading = 0.0f;
  bool moved = false, turned = false;
};

// The sample's push: the character's physics object ($k003001F0) is a kinematic touch body, a
// box of half extents 0.25 half a unit up, which follows the character as it walks. In the
// frame the load ends a light dynamic box of the same size, ignoring gravity, is put 0.1 ahead
// of it along the character's Y axis, the way it walks. When their pair begins the touch body
// pushes the box out of its way; the frame after, the box leaves the world, so that it flies
// nowhere.
struct SamplePush {
  physics::BodyGroup* group = nullptr;
  physics::Body* pusher = nullptr;  // the character's touch body
  physics::Body* box = nullptr;
  mth::Vector3 boxStart = {};
  mth::Vector3 ahead = {};  // the character's Y axis at the load
  f32 mass = 0.0f;
  s32 pushedAfter = -1;  // frames after the load
  mth::Vector3 speedAfterPush = {};
  mth::Vector3 boxAfter = {};
  bool done = false;
};

// The sample's motion sound: a body group makes no motion sound until 20 physics steps after
// its owner became active, so the impact it sounds for comes well after that. Six frames
// after the load (after the world report, whose counts it stays out of) a dynamic box of half
// size 0.25 is put 1.5 above the ground mesh, far from the other bodies; its group tracks it
// and plays motion sounds for an owner whose impact sound is the sample sound, its wait
// counted from the drop as a physics object's is from its activation. The box falls for more
// than the 20 steps; its landing starts the impact sound, and a frame later the box leaves the
// world (which stops the sound), before the physics section reports the world's bodies.
class DropSounds final : public physics::BodyGroupOwner {
 public:
  u32 GetOwnerKind() override { return kPhysicsObject; }
  u32 GetImpactSoundKey() override { return kSampleSound; }
};

struct SampleDrop {
  DropSounds owner;
  physics::BodyGroup* group = nullptr;
  physics::Body* box = nullptr;
  u32 stepsAtDrop = 0;
  mth::Vector3 lastVelocity = {};  // after the frame before
  s32 soundAfter = -1;             // frames after the drop, -1 while no impact sound started
  u32 soundSteps = 0;              // physics steps from the drop to it
  f32 impactSpeed = 0.0f;          // the change of the box's velocity in that frame
  u32 soundState = 0;
  bool done = false;
};
constexpr s32 kDropAfterLoad = 6;
constexpr f32 kDropStart[3] = {30.0f, -15.0f, 0.75f};

// The sample's contact bodies: in the frame the load ends, three rigid spheres of radius 0.5
// half a unit above the ground level z -1 (touching the ground mesh) at fixed places, in one
// body group added to the frame world, with the bodies below. The mesh-sphere agent's contacts
// with the ground mesh hold them there.
struct FallingBodies {
  Motion::BodyGroup* group = nullptr;
  std::vector<Motion::Body*> bodies;
  u32 stepsAtDrop = 0;
  // The hinge between the first two falling bodies: its pin halfway between them, its
  // axis the line through both centres, so that its motor turns each sphere about its
  // own centre and neither moves.
  physics::Constraint* constraint = nullptr;
  Motion::Constraint* hinge = nullptr;  // the constraint's library joint
  f32 hingeAnchors[2][3] = {};
  f32 hingeAxis[3] = {};
  f32 hingeLimits[2] = {};    // as made, from the interface's defaults
  u32 motorStoppedAfter = 0;  // steps from the drop to the motor's stop at its target, 0 while it drives
  // A sphere dropped 0.9 above the last, so the two overlap by 0.1: the sample's one
  // pair of convex shapes, whose contacts the sphere pair's agent makes (away from the
  // hinge's spheres, whose turning would rub it). Straight above, the solver parts them
  // along the vertical and the upper comes to rest on the lower.
  Motion::Body* leaning = nullptr;
  // Two unit boxes on the ground three units short of the first sphere (no other near),
  // the upper resting 0.01 deep on the lower: the sample's box pair, whose face contacts
  // the box pair's agent makes.
  Motion::Body* boxBelow = nullptr;
  Motion::Body* boxAbove = nullptr;
  // A capsule (along its y, radius 0.2, core 0.6 long) lying on the upper box, 0.01 into
  // it: the sample's capsule and box pair, whose contacts the box-capsule agent makes.
  Motion::Body* capsule = nullptr;
  // Two convex hulls built at run time from the corners of a unit cube with its side faces
  // cut at the corners (twelve points), on the ground 0.01 deep and the upper 0.01 into the
  // lower, and a unit box 0.01 into the upper: the sample's hull pairs with a triangle, a
  // hull and a box.
  Motion::Body* hullBelow = nullptr;
  Motion::Body* hullAbove = nullptr;
  Motion::Body* boxOnHull = nullptr;
  // The hull stack's joints: a point-to-point joint pinning the box to the upper hull at the
  // middle of their shared face, and a six-dof joint holding the upper hull on the lower at
  // theirs, its vertical axis a soft row (a spring and a damper) and the other five rigid.
  physics::Constraint* pointToPoint = nullptr;
  physics::Constraint* sixDof = nullptr;
  // A box hanging 0.5 under a still post on a spherical joint with an elliptical cone (0.5 by
  // 0.3) and its motor on, driving the box towards a turn of 0.4 about the vertical.
  Motion::Body* post = nullptr;
  Motion::Body* hanging = nullptr;
  physics::Constraint* spherical = nullptr;
};

// The sample's fast body: a fifth sphere of radius 0.5 with swept collision on, over
// the ground away from the others, starting at height 2.4 and moving down at 240 units a
// second, 2 units in each of the main world's sub-steps of 1/120 s: its second sub-step
// would carry it from above the ground to wholly below it, so the world's swept stage stops
// it with a one-step contact joint. Each frame notes its height and speed; the frame that
// ends with less than half the speed it began with is the one it was stopped in.
struct FastBody {
  Motion::Body* body = nullptr;
  // The falling bodies' group tracks its motion: the states it went through, each the first
  // frame after the drop it was seen in (-1: never).
  physics::BodyGroup* trackingGroup = nullptr;
  s32 startedMoving = -1, contactBegan = -1, impact = -1, stoppedMoving = -1;
  u32 lastState = 0;
  f32 speed = 0.0f;   // downwards, at the end of the last frame
  u32 steps = 0;      // the frame world's steps then
  bool stopped = false;
  f32 stoppedAt = 0.0f;
  f32 lowest = 0.0f;
};

// The sample's casts: in every frame after the load, a ray straight down from the crate's
// centre, keeping its nearest hit, is registered through the physics service in cast set 1,
// which the next frame's physics step executes; the frame after reads them (each cast handed
// its hits by its library cast when the set ran) and destroys them.
struct SampleCastCounts {
  u32 frames = 0;
  u32 registered = 0;
  u32 results = 0;
  u32 objectsBack = 0;  // casts whose library cast handed them their results
  u32 hits = 0;
  // The last frame's rays, those whose nearest hit is the crate's ground, and the nearest
  // of those hits.
  u32 lastRays = 0;
  u32 lastGroundHits = 0;
  f32 lastNearest = 0.0f;
};

// A sample visual's collision mesh, made as a physics mesh handle through the renderer's
// hooks in the frame the load ends and placed as the mesh shape of a static body far from
// the other bodies; the physics section casts a segment through its first triangle.
struct SampleVisualMesh {
  physics::MeshHandle* handle = nullptr;
  physics::Shape* shape = nullptr;
  mth::Vector3 centre = {};  // the first triangle's centre in the world, and its normal
  mth::Vector3 normal = {};
};

struct ContactSample {
  u32 crateFrames = 0;  // frames with a contact detail
  u32 crateDetails = 0;
  u32 crateTouched = 0;  // key of the first detail's other object
  u32 poolKinds = 0;  // bit k: an event of kind k named the floater
};

// The physics tour's state: what its samples took and hold until the report.
struct PhysicsState {
  Motion::TriangleMesh* groundMesh = nullptr;
  bool groundMeshTried = false;
  bool physicsStepFixed = false;
  u32 physicsStepsAtFix = 0;
  Motion::BodyGroup* groundGroup = nullptr;
  Motion::Body* groundBody = nullptr;
  u32 sampleMaterials = 0;  // the library's reference
  SampleCrate crate;
  SamplePush push;
  SampleDrop drop;
  FallingBodies falling;
  FastBody fast;
  SampleCastCounts casts;
  SampleVisualMesh visualMesh;
  std::vector<physics::Cast*> pendingRays;
  // The contact lines as they stood at the world report.
  std::vector<std::string> contactLines;
  ContactSample contactSample;
};
PhysicsState g_Physics;

// The sample's physics ground, a triangle mesh stream packed by the pack tool, opened by
// key and loaded into the physics library in the frame the load ends. The program holds it
// as the library's host does; the library releases it when it shuts down.

void LoadGroundMesh() {
  g_Physics.groundMeshTried = true;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->IsLibraryRunning()) return;
  const std::vector<u8> bytes = ReadSampleFile("ground mesh", kGroundMesh);
  const u32 got = static_cast<u32>(bytes.size());
  if (got == 0) return;
  g_Physics.groundMesh = Motion::CreateTriangleMeshFromData(bytes.data(), got);
  if (g_Physics.groundMesh)
    physics::HoldMesh(g_Physics.groundMesh);
  else
    SayRefusedFile("ground mesh", kGroundMesh, "it holds no triangle mesh that could be read");
}

}  // namespace

// The physics worlds step by a fixed 1/60 s from the end of the first frame on, so that
// the physics figures of a run are the same on every machine. The service's step counts
// only grow: the report counts the steps from here on.
f32 FixedPhysicsStep() { return 1.0f / 60.0f; }

namespace {

void FixPhysicsStep() {
  if (g_Physics.physicsStepFixed) return;
  g_Physics.physicsStepFixed = true;
  if (auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton)) {
    physics->SetFrameTimeSource(&FixedPhysicsStep);
    g_Physics.physicsStepsAtFix = physics->WorldStepCount();
  }
}

// The sample's ground in the frame world: in the frame the load ends, the ground mesh
// becomes the mesh shape of a static body in a body group of its own.
const f32 kPhysicsIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

void PlaceGround() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->FrameWorld() || !g_Physics.groundMesh) return;
  physics::BodyGroup* group = physics::CreateBodyGroup("sample ground", PhysicsModule::kMainWorld);
  if (!group) return;
  g_Physics.groundGroup = group->GetLibraryGroup();
  physics::Body* body = physics::CreateStaticBody("sample ground", group);
  Motion::Body* ground = body ? body->GetLibraryBody() : nullptr;
  g_Physics.groundBody = ground;
  Motion::ShapeHandle shape{};
  if (ground) Motion::BodyAddMeshShape(&shape, "sample ground mesh", g_Physics.groundMesh, ground, kPhysicsIdentity);
  group->AddToWorld();
}

// The sample's game material library, loaded through the loading service in the frame the
// load ends and given back after the physics section; and a crate made through the physics
// service's body and shape operations: a box handle on a kinematic body far from the other
// bodies, put in group 4 (which a kinematic body keeps as 5) and given the library's stone.
constexpr u32 kSampleStone = 7;
constexpr u32 kSampleMissingMaterial = 99;

void PlaceSampleCrate() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  loa::Interface* loading = loa::GetInterface();
  if (!physics || !physics->FrameWorld() || !loading) return;
  loading->Request(kSampleMaterials, &g_Physics.sampleMaterials, &LoadGmatLibrary, 0, 1);
  loading->Flush();
  physics::BodyGroup* group = physics->CreateBodyGroup("sample crate");
  physics::Body* body = group ? physics->CreateDynamicBody("sample crate", group) : nullptr;
  if (!body) return;
  body->SetPosition({100.0f, 0.0f, 0.0f});
  body->SetKinematic(true);
  g_Physics.crate.body = body;
  g_Physics.crate.kinematic = body->IsKinematic();
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  const f32 half[3] = {0.5f, 0.5f, 0.5f};
  g_Physics.crate.box = physics->AddBoxShape("sample crate box", half, identity, body);
  if (!g_Physics.crate.box) return;
  g_Physics.crate.box->SetCollisionGroup(4, true);
  const auto* library = static_cast<const GmatLibrary*>(Keel::FromRef32(g_Physics.sampleMaterials));
  g_Physics.crate.box->SetMaterial(GmatLibrary::Find(library, kSampleStone)->physicsMaterial);
  group->AddToWorld();
}

// The kinematic crate's moves (see SampleCrate), one a frame: each is carried out by the
// next frame's physics step.
void MoveSampleCrate(s32 frame) {
  SampleCrate& crate = g_Physics.crate;
  if (!crate.body || !crate.box) return;
  const s32 after = frame - LoadedFrame();
  if (after == 2) {
    crate.body->MoveToPosition({100.0f, 0.25f, 0.0f});
  } else if (after == 3) {
    crate.afterMove = crate.body->GetPosition();
    crate.speedAfterMove = crate.body->GetLinearVelocity();
    crate.moved = true;
    mth::Matrix44 turned = {};
    turned.m[0][1] = 1.0f;
    turned.m[1][0] = -1.0f;
    turned.m[2][2] = 1.0f;
    turned.SetRow(3, {100.0f, 0.25f, 0.25f}, 1.0f);
    crate.body->MoveToTransform(turned);
  } else if (after == 4) {
    const mth::Matrix44 now = crate.body->GetTransform();
    crate.afterTurn = now.GetRow(3);
    crate.heading = std::atan2(now.m[0][1], now.m[0][0]);
    crate.turned = true;
  }
}

void ReportCrateMoves() {
  const SampleCrate& crate = g_Physics.crate;
  if (!crate.moved) return;
  ReportLine("physics body moves: the kinematic crate moved to (%.4f, %.4f, %.4f) by the next step, its speed along y "
             "%.2f there",
             crate.afterMove.x, crate.afterMove.y, crate.afterMove.z, crate.speedAfterMove.y);
  if (crate.turned)
    ReportLine("physics body moves: then to a transform turned %.4f about z at (%.4f, %.4f, %.4f)", crate.heading,
               crate.afterTurn.x, crate.afterTurn.y, crate.afterTurn.z);
}

void PlaceSamplePush(WorldManager& manager) {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  GameObject* character = FindWorldObject(manager, kCharacterObject);
  auto* phy = character && character->transforms
                  ? dynamic_cast<PhyModifier*>(character->GetModifierUncached(PhyModifier::kType, 0))
                  : nullptr;
  if (!physics || !physics->FrameWorld() || !phy || !phy->GetBody(0)) return;
  SamplePush& push = g_Physics.push;
  push.pusher = phy->GetBody(0)->GetPhysicsBody();
  push.group = physics->CreateBodyGroup("sample push");
  push.box = push.group && push.pusher ? physics->CreateDynamicBody("sample pushed box", push.group) : nullptr;
  if (!push.box) return;
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  const f32 half[3] = {0.25f, 0.25f, 0.25f};
  const ObjectTransform* at = character->GetWorldTransform();
  push.ahead = at->rotation.GetRow(1);
  push.boxStart = at->position + push.ahead * 0.6f + mth::Vector3{0.0f, 0.0f, 0.5f};
  push.box->SetPosition(push.boxStart);
  if (!physics->AddBoxShape("sample pushed box", half, identity, push.box)) return;
  push.box->SetIgnoresGravity(true);
  push.mass = push.box->GetMass();
  push.group->AddToWorld();
}

// Watches the pushed box: the first frame it moves it was pushed; a frame later its move is
// taken and it leaves the world.
void TrackSamplePush(s32 frame) {
  SamplePush& push = g_Physics.push;
  if (!push.box || push.done) return;
  if (push.pushedAfter >= 0) {
    push.boxAfter = push.box->GetPosition();
    push.group->RemoveFromWorld();
    push.done = true;
    return;
  }
  const mth::Vector3 speed = push.box->GetLinearVelocity();
  if (mth::Length(speed) <= 0.001f) return;
  push.pushedAfter = frame - LoadedFrame();
  push.speedAfterPush = speed;
}

void ReportSamplePush() {
  const SamplePush& push = g_Physics.push;
  if (!push.done) {
    ReportLine("physics touch push: no box was pushed");
    return;
  }
  const mth::Vector3 up = {0.0f, 0.0f, 1.0f};
  const mth::Vector3 right = mth::Cross(push.ahead, up);
  ReportLine("physics touch push: the character's kinematic touch body met a box of mass %.4f put 0.1 ahead of it %d "
             "frame(s) after the load and pushed it out of its way: the box left at %.4f ahead and %.4f to its right, an "
             "impulse of %.4f, and moved %.4f ahead by the next frame",
             push.mass, push.pushedAfter, mth::Dot(push.speedAfterPush, push.ahead), mth::Dot(push.speedAfterPush, right),
             push.mass * mth::Length(push.speedAfterPush), mth::Dot(push.boxAfter - push.boxStart, push.ahead));
}

void DropSoundingBox(s32 frame) {
  SampleDrop& drop = g_Physics.drop;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (drop.group || frame - LoadedFrame() != kDropAfterLoad || !physics || !physics->FrameWorld()) return;
  drop.group = physics->CreateBodyGroup("sample sounding box");
  drop.box = drop.group ? physics->CreateDynamicBody("sample sounding box", drop.group) : nullptr;
  if (!drop.box) return;
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  const f32 half[3] = {0.25f, 0.25f, 0.25f};
  drop.box->SetPosition({kDropStart[0], kDropStart[1], kDropStart[2]});
  if (!physics->AddBoxShape("sample sounding box", half, identity, drop.box)) return;
  drop.group->AddTrackedBody(0);
  drop.group->SetTracksMotion(true);
  drop.group->SetOwner(&drop.owner);
  drop.group->SetPlaysMotionSounds(true);
  drop.stepsAtDrop = physics->WorldStepCount();
  drop.group->SetSoundDelayStart(drop.stepsAtDrop);
  drop.group->AddToWorld();
}

// Watches the dropped box's group for its impact sound: the frame it starts, its speed change
// and the sound's state are taken; the frame after, the box leaves the world.
void TrackSoundingBox(s32 frame) {
  SampleDrop& drop = g_Physics.drop;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!drop.box || drop.done || !physics || frame - LoadedFrame() <= kDropAfterLoad) return;
  if (drop.soundAfter >= 0) {
    drop.group->RemoveFromWorld();
    drop.done = true;
    return;
  }
  const mth::Vector3 velocity = drop.box->GetLinearVelocity();
  if (const u32 handle = drop.group->GetImpactSound()) {
    drop.soundAfter = frame - LoadedFrame() - kDropAfterLoad;
    drop.soundSteps = physics->WorldStepCount() - drop.stepsAtDrop;
    drop.impactSpeed = mth::Length(velocity - drop.lastVelocity);
    drop.soundState = physics::GetMotionSoundCalls().GetState(handle);
  }
  drop.lastVelocity = velocity;
}

void ReportSoundingBox() {
  const SampleDrop& drop = g_Physics.drop;
  if (drop.soundAfter < 0) {
    ReportLine("physics motion sound: no impact sound started for the dropped box");
    return;
  }
  ReportLine("physics motion sound: a box dropped 1.5 onto the ground mesh %d frame(s) after the load landed %u physics "
             "step(s) later (the group's wait of %u steps over), its speed changed by %.4f: impact sound $k%08X "
             "started, %s (state %u)",
             kDropAfterLoad, drop.soundSteps, physics::BodyGroup::kSoundDelaySteps, drop.impactSpeed, kSampleSound,
             drop.soundState == physics::MotionSoundCalls::kStateIdle ? "idle" : "playing", drop.soundState);
}

void ReleaseSampleMaterials() {
  physics::ReleaseMaterialLibrary(static_cast<GmatLibrary*>(Keel::FromRef32(g_Physics.sampleMaterials)));
  g_Physics.sampleMaterials = 0;
}

void ReportSampleMaterials() {
  const auto* library = static_cast<const GmatLibrary*>(Keel::FromRef32(g_Physics.sampleMaterials));
  if (!library) {
    ReportLine("physics materials: library $k%08X could not be loaded", kSampleMaterials);
    return;
  }
  const GmatRecord* stone = GmatLibrary::Find(library, kSampleStone);
  const GmatRecord* missing = GmatLibrary::Find(library, kSampleMissingMaterial);
  ReportLine("physics materials: library $k%08X of %u records; id %u: friction %.2f, restitution %.2f, sound %u, "
             "speed factors %.2f and %.2f; id %u answers the %s record", kSampleMaterials, library->count,
             stone->id, stone->physicsFriction, stone->physicsRestitution, stone->soundValue,
             stone->tangentialSpeedFactor, stone->restitution, kSampleMissingMaterial,
             missing == &GmatLibrary::DefaultRecord() ? "default" : "wrong");
  physics::Shape* box = g_Physics.crate.box;
  if (!box || !box->IsAttached()) return;
  physics::Material* material = box->GetMaterial();
  ReportLine("physics shape handle: a box (kind %u) on a %s body, group 4 set and %u kept, density %.2f, mass %.2f, "
             "the stone's material shared (%u holds, friction %.2f)", box->GetKind(),
             g_Physics.crate.kinematic ? "kinematic" : "dynamic", box->GetCollisionGroup(), box->GetDensity(), box->GetMass(),
             material ? material->GetReferenceCount() : 0u, material ? material->GetFriction() : 0.0f);
}

// A world ray cast as a script makes one: straight down from 5 above the grandchild, the
// cast seeing collision maps only, with the hit position and material id read back.
void ReportCollisionMapRay() {
  WorldManager& manager = WorldManager::Get();
  GameObject* grandchild = FindWorldObject(manager, kReportedChild);
  if (!grandchild) return;
  const mth::Vector3 origin = grandchild->GetWorldTransform()->position + mth::Vector3{0.0f, 0.0f, 5.0f};
  const mth::Vector3 down = {0.0f, 0.0f, -10.0f};
  SCR_AddFilter(0x10001, CobModifier::kType, 0, 0, 0);
  Modifier* hit = RAY_CastWorld(&origin, &down, 0);
  if (!hit || !hit->IsType(CobModifier::kType)) {
    ReportLine("world ray hit no collision map");
    return;
  }
  mth::Vector3 at = {};
  RAY_PosGet(&at);
  ReportLine("world ray hit a collision map at height %.2f, material id %lld", at.z,
             static_cast<long long>(RAY_MatIdGet()));
}

// The navigation cells the collision maps read from their files' navigation blocks.
void ReportCollisionMapCells() {
  ForEachWorldModifier(WorldManager::Get(), CobModifier::kType, [](Modifier* modifier) {
    auto* map = static_cast<CobModifier*>(modifier);
    GameObject* owner = map->OwnerObject();
    if (map->NavigationCellCount() && owner)
      ReportLine("collision map of $k%08X: %u navigation cell(s) read", owner->key, map->NavigationCellCount());
  });
}

constexpr f32 kFastStart[3] = {-2.0f, -15.0f, 2.4f};
constexpr f32 kFastSpeed = 240.0f;

constexpr f32 kFallStartZ = -0.5f;
// The spheres' places: the hinge's two, then the one the leaning sphere rests on.
constexpr f32 kSpherePlaces[3][2] = {{20.0f, 10.0f}, {21.5f, 10.0f}, {20.0f, 0.0f}};

// The joints beside the hinge, made once their bodies' group is in the world (below).
void PlaceJointSamples(PhysicsModule* physics, physics::BodyGroup* group);

// The hull stack's place on the ground, away from the other bodies.
constexpr f32 kHullPlace[2] = {25.0f, -5.0f};

template <class MakeBody>
void PlaceHullStack(PhysicsModule* physics, MakeBody rigidBody) {
  // A unit cube with its four upright edges cut 0.1 in: an octagonal prism 1 high.
  f32 points[16][3];
  u32 count = 0;
  for (const f32 z : {-0.5f, 0.5f})
    for (const f32 sx : {-1.0f, 1.0f})
      for (const f32 sy : {-1.0f, 1.0f}) {
        const f32 corner[2][3] = {{0.5f * sx, 0.4f * sy, z}, {0.4f * sx, 0.5f * sy, z}};
        for (const auto& p : corner) std::memcpy(points[count++], p, sizeof(p));
      }
  const f32 heights[3] = {-0.51f, 0.48f, 1.47f};
  Motion::Body** stack[3] = {&g_Physics.falling.hullBelow, &g_Physics.falling.hullAbove, &g_Physics.falling.boxOnHull};
  for (u32 k = 0; k < 3; ++k) {
    Motion::Body* body = rigidBody(k < 2 ? "sample hull" : "sample box on the hulls");
    if (!body) continue;
    const f32 at[3] = {kHullPlace[0], kHullPlace[1], heights[k]};
    Motion::BodySetPosition(body, at);
    mth::Matrix44 identity = {};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    physics::Body* owner = physics::Body::FromLibrary(body);
    physics::Shape* shape = k < 2 ? physics->AddConvexHullShape("sample hull", &points[0][0], count, identity, owner)
                                  : physics->AddBoxShape("sample box on the hulls", half, identity, owner);
    if (shape && shape->IsAttached()) *stack[k] = body;
  }
}

void DropPhysicsBodies() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->FrameWorld()) return;
  physics::BodyGroup* group = physics::CreateBodyGroup("sample falling bodies", PhysicsModule::kMainWorld);
  if (!group) return;
  g_Physics.falling.group = group->GetLibraryGroup();
  // A rigid body of the falling bodies' group, or null.
  auto rigidBody = [group](const char* name) {
    physics::Body* body = physics::CreateDynamicBody(name, group);
    return body ? body->GetLibraryBody() : nullptr;
  };
  for (const f32* place : kSpherePlaces) {
    Motion::Body* body = rigidBody("sample falling body");
    if (!body) continue;
    const f32 position[3] = {place[0], place[1], kFallStartZ};
    Motion::BodySetPosition(body, position);
    Motion::ShapeHandle sphere{};
    Motion::BodyAddSphereShape(&sphere, "sample falling sphere", 0.5f, body, kPhysicsIdentity);
    g_Physics.falling.bodies.push_back(body);
  }
  if (!g_Physics.falling.bodies.empty()) {
    g_Physics.falling.leaning = rigidBody("sample leaning body");
    if (g_Physics.falling.leaning) {
      f32 at[3];
      Motion::BodyGetPosition(g_Physics.falling.bodies.back(), at);
      at[2] += 0.9f;
      Motion::BodySetPosition(g_Physics.falling.leaning, at);
      Motion::ShapeHandle sphere{};
      Motion::BodyAddSphereShape(&sphere, "sample leaning sphere", 0.5f, g_Physics.falling.leaning, kPhysicsIdentity);
    }
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    const f32 lift[2] = {0.0f, 0.99f};
    Motion::Body** boxes[2] = {&g_Physics.falling.boxBelow, &g_Physics.falling.boxAbove};
    for (u32 k = 0; k < 2; ++k) {
      *boxes[k] = rigidBody("sample stacked body");
      if (!*boxes[k]) continue;
      f32 at[3];
      Motion::BodyGetPosition(g_Physics.falling.bodies[0], at);
      at[0] -= 3.0f;
      at[2] += lift[k];
      Motion::BodySetPosition(*boxes[k], at);
      Motion::ShapeHandle box{};
      Motion::BodyAddBoxShape(&box, "sample stacked box", half, *boxes[k], kPhysicsIdentity);
    }
    if (g_Physics.falling.boxAbove) {
      g_Physics.falling.capsule = rigidBody("sample lying capsule");
      if (g_Physics.falling.capsule) {
        f32 at[3];
        Motion::BodyGetPosition(g_Physics.falling.boxAbove, at);
        at[2] += 0.5f + 0.2f - 0.01f;
        Motion::BodySetPosition(g_Physics.falling.capsule, at);
        Motion::ShapeHandle capsule{};
        Motion::BodyAddCapsuleShape(&capsule, "sample lying capsule", 0.3f, 0.2f, g_Physics.falling.capsule, kPhysicsIdentity);
      }
    }
  }
  PlaceHullStack(physics, rigidBody);
  g_Physics.fast.body = rigidBody("sample fast body");
  if (g_Physics.fast.body) {
    Motion::BodySetPosition(g_Physics.fast.body, kFastStart);
    Motion::ShapeHandle sphere{};
    Motion::BodyAddSphereShape(&sphere, "sample fast sphere", 0.5f, g_Physics.fast.body, kPhysicsIdentity);
    Motion::BodySetShapeFlagged(g_Physics.fast.body, sphere.index, true);
    const f32 down[3] = {0.0f, 0.0f, -kFastSpeed};
    Motion::BodySetLinearVelocity(g_Physics.fast.body, down, true);
    g_Physics.fast.lowest = kFastStart[2];
    g_Physics.fast.speed = kFastSpeed;
    g_Physics.fast.steps = physics->WorldStepCount();
  }
  group->AddToWorld();
  PlaceJointSamples(physics, group);
  // The group tracks the fast body's motion (its contacts reported for it).
  for (u32 i = 0; g_Physics.fast.body && i < group->GetBodyCount(); ++i) {
    physics::Body* body = group->GetBody(i);
    if (!body || body->GetLibraryBody() != g_Physics.fast.body) continue;
    group->AddTrackedBody(static_cast<s32>(i));
    group->SetTracksMotion(true);
    g_Physics.fast.trackingGroup = group;
  }
  g_Physics.falling.stepsAtDrop = physics->WorldStepCount();
  // The first two falling bodies are joined by a hinge (between bodies of one group, so
  // the group holds it), its motor turning them apart about their common axis at 1 rad/s
  // up to 0.3; the joint's rows do it, both rest alike on the ground.
  if (g_Physics.falling.bodies.size() >= 2) {
    f32 first[3];
    f32 second[3];
    Motion::BodyGetPosition(g_Physics.falling.bodies[0], first);
    Motion::BodyGetPosition(g_Physics.falling.bodies[1], second);
    const f32 d[3] = {second[0] - first[0], second[1] - first[1], second[2] - first[2]};
    const f32 length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length > 0.0f) {
      Motion::HingeDescriptor hinge;
      Motion::HingeDescriptorInit(&hinge);
      for (u32 k = 0; k < 3; ++k) {
        g_Physics.falling.hingeAnchors[0][k] = 0.5f * d[k];
        g_Physics.falling.hingeAnchors[1][k] = -0.5f * d[k];
        g_Physics.falling.hingeAxis[k] = d[k] / length;
        hinge.anchorPointOnAttached[k] = g_Physics.falling.hingeAnchors[0][k];
        hinge.anchorPointOnBase[k] = g_Physics.falling.hingeAnchors[1][k];
        hinge.rotationAxisOnAttached[k] = g_Physics.falling.hingeAxis[k];
        hinge.rotationAxisOnBase[k] = g_Physics.falling.hingeAxis[k];
      }
      // The angle's zero: up in both bodies, across the horizontal line between them.
      const f32 up[3] = {0.0f, 0.0f, 1.0f};
      std::memcpy(hinge.secondaryAxisOnAttached, up, sizeof(up));
      std::memcpy(hinge.secondaryAxisOnBase, up, sizeof(up));
      hinge.useLimits = 1;       // motor mode 1: towards the angle
      hinge.angleSetting = 0.3f;
      hinge.hingeFactor = 1.0f;  // at most 1 rad/s
      // An engine constraint over the library hinge, its motor at full strength (the
      // library's largest motor force 10^6 - 1).
      physics::HingeDescriptor engineHinge;
      static_cast<Motion::HingeDescriptor&>(engineHinge) = hinge;
      engineHinge.stiffness = 1.0f;
      g_Physics.falling.constraint = physics::CreateHingeConstraint("sample hinge", physics::Body::FromLibrary(g_Physics.falling.bodies[0]),
                                                            physics::Body::FromLibrary(g_Physics.falling.bodies[1]), engineHinge);
      g_Physics.falling.hinge = g_Physics.falling.constraint ? g_Physics.falling.constraint->GetLibraryJoint() : nullptr;
      if (g_Physics.falling.hinge) {
        Motion::JointGetDescriptor(g_Physics.falling.hinge, &hinge);
        g_Physics.falling.hingeLimits[0] = hinge.minLimit;
        g_Physics.falling.hingeLimits[1] = hinge.maxLimit;
      }
    }
  }
}

// The hull stack's joints and the hanging box's spherical joint, between bodies of the
// falling bodies' group (which holds them).
constexpr f32 kPostPlace[3] = {25.0f, -15.0f, 3.0f};
constexpr f32 kSphericalTarget = 0.4f;

void PlaceJointSamples(PhysicsModule* physics, physics::BodyGroup* group) {
  FallingBodies& falling = g_Physics.falling;
  const auto engine = [](Motion::Body* body) { return body ? physics::Body::FromLibrary(body) : nullptr; };
  if (falling.boxOnHull && falling.hullAbove)
    falling.pointToPoint = physics::CreatePointToPointConstraint("sample point-to-point", engine(falling.boxOnHull),
                                                                 engine(falling.hullAbove), {0.0f, 0.0f, -0.495f},
                                                                 {0.0f, 0.0f, 0.495f});
  if (falling.hullBelow && falling.hullAbove) {
    physics::SixDofDescriptor sixDof = physics::SixDofDescriptorDefaults();
    sixDof.anchorA[2] = 0.495f;
    sixDof.anchorB[2] = -0.495f;
    sixDof.axes[2].stiffness = 500.0f;
    sixDof.axes[2].damping = 5.0f;
    falling.sixDof =
        physics::CreateSixDofConstraint("sample six-dof", engine(falling.hullBelow), engine(falling.hullAbove), sixDof);
  }
  physics::Body* post = physics::CreateStaticBody("sample post", group);
  physics::Body* hanging = physics::CreateDynamicBody("sample hanging box", group);
  if (!post || !hanging) return;
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  post->SetPosition({kPostPlace[0], kPostPlace[1], kPostPlace[2]});
  physics->AddSphereShape("sample post", 0.1f, identity, post);
  hanging->SetPosition({kPostPlace[0], kPostPlace[1], kPostPlace[2] - 0.5f});
  const f32 half[3] = {0.3f, 0.3f, 0.3f};
  physics->AddBoxShape("sample hanging box", half, identity, hanging);
  falling.post = post->GetLibraryBody();
  falling.hanging = hanging->GetLibraryBody();
  physics::SphericalDescriptor spherical;
  Motion::SphericalDescriptorInit(&spherical);
  const f32 up[3] = {0.0f, 0.0f, 1.0f};
  const f32 x[3] = {1.0f, 0.0f, 0.0f};
  for (u32 k = 0; k < 3; ++k) {
    spherical.anchorPointOnAttached[k] = k == 2 ? 0.5f : 0.0f;
    spherical.anchorPointOnBase[k] = 0.0f;
    spherical.mainAxisOnAttached[k] = spherical.mainAxisOnBase[k] = up[k];
    spherical.secondaryAxisOnAttached[k] = spherical.secondaryAxisOnBase[k] = x[k];
  }
  spherical.coneLimit1 = 0.5f;
  spherical.coneLimit2 = 0.3f;
  const f32 c = std::cos(kSphericalTarget), sn = std::sin(kSphericalTarget);
  const f32 target[9] = {c, sn, 0.0f, -sn, c, 0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(spherical.targetOrientation, target, sizeof(target));
  spherical.useTargetOrientation = 1;
  spherical.sphericalFactor = 2.0f;  // at most 2 rad/s: at its target in a quarter second
  spherical.stiffness = 1.0f;        // the motor at full strength
  falling.spherical = physics::CreateSphericalConstraint("sample spherical", hanging, post, spherical);
}

// The sample's physics-object crate, written back from its body after each step, and its
// ground object: the crate's box (half extents 0.5) starts with its bottom one unit above the
// ground's static box (40 x 40 x 1, its top at z -1), falls from the load on and comes to
// rest half a unit above the ground's top.
constexpr f32 kCrateStartZ = 0.5f;  // where the sample world places it
constexpr f32 kCrateRestZ = -0.5f;

PhyModifier* SamplePhysicsObject(u32 key) {
  GameObject* object = FindWorldObject(WorldManager::Get(), key);
  return object && object->transforms
             ? dynamic_cast<PhyModifier*>(object->GetModifierUncached(PhyModifier::kType, 0))
             : nullptr;
}

// The crate's one physics body, or null.
physics::Body* CrateBody() {
  PhyModifier* phy = SamplePhysicsObject(kCrateObject);
  PhyBody* body = phy && phy->GetBodyCount() == 1 ? phy->GetBody(0) : nullptr;
  return body ? body->GetPhysicsBody() : nullptr;
}

bool CrateAsleep() {
  physics::Body* body = CrateBody();
  return body && body->IsSleeping();
}

void PlaceSampleVisualMesh(WorldManager& manager) {
  physics::Interface* service = physics::g_Interface;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!service || !renderer) return;
  renderer->LockRenderer();
  ForEachWorldModifier(manager, VisModifier::kType, [](Modifier* modifier) {
    RX3_Visual* visual = static_cast<VisModifier*>(modifier)->Visual();
    if (g_Physics.visualMesh.handle || !visual ||
        visual->GetTemplate() != RX3_GetVisualKindTemplate(RX3_VisualKindId::kGeometric))
      return;
    auto* mesh = reinterpret_cast<physics::MeshHandle*>(static_cast<RX3_geometric*>(visual)->BuildCollisionMesh(true));
    if (mesh && physics::GetMeshTriangleCount(mesh->GetMesh())) g_Physics.visualMesh.handle = mesh;
  });
  renderer->UnlockRenderer();
  const Motion::TriangleMesh* mesh = g_Physics.visualMesh.handle ? g_Physics.visualMesh.handle->GetMesh() : nullptr;
  physics::BodyGroup* group = mesh ? service->CreateBodyGroup("sample visual mesh") : nullptr;
  physics::Body* body = group ? service->CreateStaticBody("sample visual mesh", group) : nullptr;
  if (!body) return;
  const mth::Vector3 at = {-200.0f, 0.0f, 0.0f};
  body->SetPosition(at);
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  g_Physics.visualMesh.shape = service->AddMeshShape("sample visual mesh", g_Physics.visualMesh.handle, nullptr, identity, body);
  if (!g_Physics.visualMesh.shape || !g_Physics.visualMesh.shape->IsAttached()) return;
  g_Physics.visualMesh.shape->SetQueryFlags(0x2);
  group->AddToWorld();
  f32 corners[9];
  physics::GetMeshTriangle(mesh, 0, corners);
  mth::Vector3 p[3];
  for (int k = 0; k < 3; ++k) p[k] = {corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]};
  g_Physics.visualMesh.centre = {at.x + (p[0].x + p[1].x + p[2].x) / 3.0f, at.y + (p[0].y + p[1].y + p[2].y) / 3.0f,
                         at.z + (p[0].z + p[1].z + p[2].z) / 3.0f};
  g_Physics.visualMesh.normal = RX3_FaceNormal(p[0], p[1], p[2]);
}

// The segment cast through the visual's first triangle, along its normal, and the lookups
// of the triangle the same ray hits.
void ReportSampleVisualMesh() {
  physics::Interface* service = physics::g_Interface;
  physics::MeshHandle* handle = g_Physics.visualMesh.handle;
  if (!service || !handle || !g_Physics.visualMesh.shape || !g_Physics.visualMesh.shape->IsAttached()) return;
  Motion::TriangleMesh* mesh = handle->GetMesh();
  ReportLine("physics mesh handle: a sample visual's collision mesh of %u triangles in %u part(s), %d host hold(s), "
             "as a mesh shape (kind %u)",
             physics::GetMeshTriangleCount(mesh), handle->GetPartCount(), physics::GetMeshHolds(mesh),
             g_Physics.visualMesh.shape->GetKind());
  const mth::Vector3& c = g_Physics.visualMesh.centre;
  const mth::Vector3& d = g_Physics.visualMesh.normal;
  GameObject* object = service->CastSegmentFirstHit(c, d, 2.0f, 0x2);
  physics::RayDesc* ray = service->CreateRayDesc();
  physics::QueryOptions* options = service->CreateQueryOptions();
  if (!ray || !options) return;
  ray->Set({c.x + d.x, c.y + d.y, c.z + d.z}, {-d.x, -d.y, -d.z}, 2.0f);
  ray->Prepare();
  options->queryFlags = 0x2;
  options->Prepare();
  physics::Cast* cast =
      service->CastRay(physics::kCastSetImmediate, service->GetWorld(PhysicsModule::kMainWorld), ray, 1, options);
  service->RunCasts(physics::kCastSetImmediate);
  physics::CastHit* hit = cast ? cast->GetSweepHit(0) : nullptr;
  if (hit && hit->shape == g_Physics.visualMesh.shape)
    ReportLine("physics segment cast: through its first triangle, first hit's object %s; the same ray hits triangle "
               "%d, part material index %u, material id %u",
               object ? "found" : "none", hit->triangleIndex, hit->GetTrianglePartMaterialIndex(),
               hit->GetTriangleMaterialId());
  else
    ReportLine("physics segment cast: through its first triangle, first hit's object %s; the same ray hits nothing",
               object ? "found" : "none");
  service->DestroyCast(cast);
  service->DestroyQueryOptions(options);
  service->DestroyRayDesc(ray);
}

void ReleaseSampleCasts() {
  if (physics::Interface* service = physics::g_Interface)
    for (physics::Cast* cast : g_Physics.pendingRays) service->DestroyCast(cast);
  g_Physics.pendingRays.clear();
}

void SampleCasts() {
  physics::Interface* service = physics::g_Interface;
  physics::World* world = service ? service->GetWorld(PhysicsModule::kMainWorld) : nullptr;
  physics::Body* crate = CrateBody();
  PhyModifier* ground = SamplePhysicsObject(kCrateGroundObject);
  if (!crate || !world) return;
  if (!g_Physics.pendingRays.empty()) {
    ++g_Physics.casts.frames;
    g_Physics.casts.lastRays = 0;
    g_Physics.casts.lastGroundHits = 0;
    for (physics::Cast* cast : g_Physics.pendingRays) {
      ++g_Physics.casts.registered;
      ++g_Physics.casts.lastRays;
      if (!cast->IsCurrent()) continue;
      ++g_Physics.casts.results;
      if (!cast->IsBound()) ++g_Physics.casts.objectsBack;
      g_Physics.casts.hits += cast->GetHitCount();
      const physics::CastHit* nearest = cast->GetSweepHit(0);
      if (nearest && nearest->group && ground && nearest->group == ground->GetBodyGroup()) {
        if (g_Physics.casts.lastGroundHits == 0 || nearest->hitParameter < g_Physics.casts.lastNearest)
          g_Physics.casts.lastNearest = nearest->hitParameter;
        ++g_Physics.casts.lastGroundHits;
      }
    }
    ReleaseSampleCasts();
  }
  physics::RayDesc* ray = service->CreateRayDesc();
  if (!ray) return;
  const mth::Vector3 at = crate->GetTransform().GetRow(3);
  ray->Set(at, {0.0f, 0.0f, -1.0f}, 10.0f);
  ray->Prepare();
  if (physics::Cast* cast = service->CastRay(physics::kCastSetFrame, world, ray, 1, nullptr))
    g_Physics.pendingRays.push_back(cast);
  service->DestroyRayDesc(ray);
}

// After each frame: the fast body's height, and whether its steps of this frame took more
// than half its downward speed.
void TrackFastBody() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!g_Physics.fast.body || !physics) return;
  const u32 steps = physics->WorldStepCount() - g_Physics.fast.steps;
  if (steps == 0) return;
  f32 at[3];
  f32 velocity[3];
  Motion::BodyGetPosition(g_Physics.fast.body, at);
  Motion::BodyGetLinearVelocity(g_Physics.fast.body, velocity);
  if (!g_Physics.fast.stopped && -velocity[2] < 0.5f * g_Physics.fast.speed) {
    g_Physics.fast.stopped = true;
    g_Physics.fast.stoppedAt = at[2];
  }
  g_Physics.fast.lowest = std::min(g_Physics.fast.lowest, at[2]);
  g_Physics.fast.speed = -velocity[2];
  g_Physics.fast.steps = physics->WorldStepCount();
}

// The tracking group's motion state after each frame: the first frame of each state.
void TrackFastBodyMotion(s32 frame) {
  FastBody& fast = g_Physics.fast;
  if (!fast.trackingGroup) return;
  const u32 state = fast.trackingGroup->GetMotionState();
  const s32 after = frame - LoadedFrame();
  const auto first = [&](u32 bit, s32* at) {
    if ((state & bit) && *at < 0) *at = after;
  };
  first(physics::BodyGroup::kStartedMoving, &fast.startedMoving);
  first(physics::BodyGroup::kContactBegan, &fast.contactBegan);
  first(physics::BodyGroup::kImpact, &fast.impact);
  first(physics::BodyGroup::kStopped, &fast.stoppedMoving);
  fast.lastState = state;
}

void ReportFastBodyMotion() {
  const FastBody& fast = g_Physics.fast;
  if (!fast.trackingGroup) return;
  ReportLine("physics motion tracking of the fast body by its group: started moving in frame %d after the load, "
             "contact began in frame %d, impact in frame %d, stopped in frame %d; state now 0x%X",
             fast.startedMoving, fast.contactBegan, fast.impact, fast.stoppedMoving, fast.lastState);
}

// The fast body's height in the frame the swept stage stopped it (its centre half a unit
// above the ground level z -1 when it stopped on the ground's surface).
void ReportFastBody() {
  if (!g_Physics.fast.body) return;
  if (g_Physics.fast.stopped)
    ReportLine("physics fast body stopped at height %.4f", g_Physics.fast.stoppedAt);
  else
    ReportLine("physics fast body was not stopped: lowest height %.4f", g_Physics.fast.lowest);
}

// How far the crate fell from where the world placed it (its body joins the world as the
// load ends), and the steps since the load.
void ReportFallingBodies(const PhysicsModule* physics) {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  if (!CrateBody() || !crate || !physics) return;
  ReportLine("physics bodies fell: 1 body (the crate), fall %.4f in %u steps",
             kCrateStartZ - crate->GetWorldTransform()->position.z, physics->WorldStepCount() - g_Physics.falling.stepsAtDrop);
}

// What the hinge's rows did: the angle its motor turned the two bodies apart (the turn
// about the hinge axis that carries the second body's up onto the first's) and how far
// apart its anchors are.
f32 HingeAngle(f32* anchorGap) {
  f32 frames[2][12];
  Motion::BodyGetTransform(g_Physics.falling.bodies[0], frames[0]);
  Motion::BodyGetTransform(g_Physics.falling.bodies[1], frames[1]);
  // A body-local vector v in the world: v.x row 0 + v.y row 1 + v.z row 2.
  auto turned = [](const f32* frame, const f32* v, f32* out) {
    for (u32 k = 0; k < 3; ++k) out[k] = v[0] * frame[k] + v[1] * frame[3 + k] + v[2] * frame[6 + k];
  };
  auto cross = [](const f32* a, const f32* b, f32* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto dot = [](const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const f32 up[3] = {0.0f, 0.0f, 1.0f};
  f32 upA[3], upB[3], axis[3], across[3];
  turned(frames[0], up, upA);
  turned(frames[1], up, upB);
  turned(frames[1], g_Physics.falling.hingeAxis, axis);
  cross(axis, upB, across);
  const f32 angle = std::atan2(dot(upA, across), dot(upA, upB));
  f32 pins[2][3];
  turned(frames[0], g_Physics.falling.hingeAnchors[0], pins[0]);
  turned(frames[1], g_Physics.falling.hingeAnchors[1], pins[1]);
  f32 gap = 0.0f;
  for (u32 k = 0; k < 3; ++k) {
    const f32 apart = (pins[0][k] + frames[0][9 + k]) - (pins[1][k] + frames[1][9 + k]);
    gap += apart * apart;
  }
  *anchorGap = std::sqrt(gap);
  return angle;
}

// The hinge's motor (mode 1, towards its angle) wakes its bodies in every step it drives:
// once the bodies reach the angle it is switched off and both limits are set to the angle,
// whose rows hold the bodies there without waking them, so that they can sleep.
void StopHingeMotorAtTarget() {
  if (!g_Physics.falling.constraint || !g_Physics.falling.hinge || g_Physics.falling.motorStoppedAfter) return;
  Motion::HingeDescriptor hinge;
  Motion::JointGetDescriptor(g_Physics.falling.hinge, &hinge);
  f32 gap = 0.0f;
  if (std::fabs(HingeAngle(&gap) - hinge.angleSetting) > 1e-3f) return;
  g_Physics.falling.constraint->SetHingeMotorMode(0);
  Motion::JointGetDescriptor(g_Physics.falling.hinge, &hinge);
  hinge.minLimit = hinge.maxLimit = hinge.angleSetting;
  Motion::JointSetDescriptor(g_Physics.falling.hinge, &hinge);
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  g_Physics.falling.motorStoppedAfter = physics ? physics->WorldStepCount() - g_Physics.falling.stepsAtDrop : 1;
}

// The hinge between the first two falling bodies, as its group holds it and in the
// order it stores its bodies.
void ReportJoints() {
  if (!g_Physics.falling.hinge || !g_Physics.falling.constraint) return;
  bool held = false;
  for (u32 i = 0; i < physics::GetGroupJointCount(g_Physics.falling.group); ++i) {
    Motion::Constraint* joint = nullptr;
    held = held || *Motion::BodyGroupGetJoint(&joint, g_Physics.falling.group, i) == g_Physics.falling.hinge;
  }
  Motion::HingeDescriptor hinge;
  Motion::JointGetDescriptor(g_Physics.falling.hinge, &hinge);
  // The joint keeps its bodies in pair order (a simulated body first, else the smaller
  // id) and says when that is not the order the program named them in.
  ReportLine("physics joints: a hinge (type %u) %s, limits %.0f to %.0f, bodies stored %s; an engine constraint of "
             "kind %u, motor strength %.2f",
             Motion::JointGetType(g_Physics.falling.hinge), held ? "in the falling bodies' group" : "outside its group",
             g_Physics.falling.hingeLimits[0], g_Physics.falling.hingeLimits[1],
             g_Physics.falling.hinge->reversed ? "reversed" : "in the program's order", g_Physics.falling.constraint->GetKind(),
             static_cast<double>(g_Physics.falling.constraint->GetMotorStrength()));
  f32 gap = 0.0f;
  const f32 angle = HingeAngle(&gap);
  ReportLine("physics hinge: its motor turned the bodies %.4f apart (towards %.2f at %.0f rad/s), anchors %.4f apart, "
             "motor off and limits at its target after %u steps",
             angle, hinge.angleSetting, hinge.hingeFactor, gap, g_Physics.falling.motorStoppedAfter);
}

// How far apart two body-local points are in the world.
f32 PivotGap(Motion::Body* a, const f32* onA, Motion::Body* b, const f32* onB) {
  f32 frames[2][12];
  Motion::BodyGetTransform(a, frames[0]);
  Motion::BodyGetTransform(b, frames[1]);
  f32 gap = 0.0f;
  for (u32 k = 0; k < 3; ++k) {
    const f32 pa = onA[0] * frames[0][k] + onA[1] * frames[0][3 + k] + onA[2] * frames[0][6 + k] + frames[0][9 + k];
    const f32 pb = onB[0] * frames[1][k] + onB[1] * frames[1][3 + k] + onB[2] * frames[1][6 + k] + frames[1][9 + k];
    gap += (pa - pb) * (pa - pb);
  }
  return std::sqrt(gap);
}

// The hull stack's point-to-point and six-dof joints and the hanging box's spherical joint:
// how well each held its anchors, and the turn the spherical motor gave the box about the
// vertical (its x axis's heading).
void ReportMoreJoints() {
  const FallingBodies& falling = g_Physics.falling;
  const f32 below[3] = {0.0f, 0.0f, -0.495f}, above[3] = {0.0f, 0.0f, 0.495f};
  if (falling.pointToPoint && falling.boxOnHull && falling.hullAbove)
    ReportLine("physics point-to-point joint (kind %u): the box on the hulls pinned to the upper hull, pivots %.4f apart",
               falling.pointToPoint->GetKind(), PivotGap(falling.boxOnHull, below, falling.hullAbove, above));
  if (falling.sixDof && falling.hullBelow && falling.hullAbove)
    ReportLine("physics six-dof joint (kind %u): the upper hull on the lower, its vertical axis a soft row (stiffness "
               "500, damping 5), anchors %.4f apart",
               falling.sixDof->GetKind(), PivotGap(falling.hullBelow, above, falling.hullAbove, below));
  if (falling.spherical && falling.hanging && falling.post) {
    Motion::SphericalDescriptor spherical;
    Motion::JointGetSphericalDescriptor(falling.spherical->GetLibraryJoint(), &spherical);
    f32 frame[12];
    Motion::BodyGetTransform(falling.hanging, frame);
    const f32 pin[3] = {0.0f, 0.0f, 0.5f}, centre[3] = {0.0f, 0.0f, 0.0f};
    ReportLine("physics spherical joint (kind %u): cones %.2f and %.2f, motor %s at strength %.2f; the hanging box "
               "turned %.4f about the vertical (target %.2f), tilted %.4f, anchors %.4f apart",
               falling.spherical->GetKind(), spherical.coneLimit1, spherical.coneLimit2,
               falling.spherical->IsMotorOn() ? "on" : "off", static_cast<double>(falling.spherical->GetMotorStrength()),
               std::atan2(frame[1], frame[0]), kSphericalTarget, std::acos(std::min(1.0f, std::fabs(frame[8]))),
               PivotGap(falling.hanging, pin, falling.post, centre));
  }
}

// The rays of the frame world's cast slot, from the load on.
void ReportCasts() {
  if (!g_Physics.casts.frames) return;
  ReportLine("physics casts: %u rays in %u frames, %u results, %u with their host object, %u hits", g_Physics.casts.registered,
             g_Physics.casts.frames, g_Physics.casts.results, g_Physics.casts.objectsBack, g_Physics.casts.hits);
  // The last frame's ray starts at the crate's centre, half a unit above its ground's top
  // once it rests.
  if (g_Physics.casts.lastRays)
    ReportLine("physics rays down: %u of %u hit the crate's ground, nearest at %.4f", g_Physics.casts.lastGroundHits,
               g_Physics.casts.lastRays, g_Physics.casts.lastGroundHits ? g_Physics.casts.lastNearest : 0.0f);
}

// The main world, which the physics service steps first in every frame, and every world
// of the service with the sub-steps of its last frame.
void ReportPhysicsWorld(PhysicsModule* physics) {
  if (!physics || !physics->FrameWorld()) return;
  const u32 steps = physics->WorldStepCount() - g_Physics.physicsStepsAtFix;
  if (steps == 0) return;
  if (physics->LastStep() == FixedPhysicsStep())
    ReportLine("physics world stepped %u times at 1/60 s", steps);
  else
    ReportLine("physics world stepped %u times, the last at %.4f s", steps, physics->LastStep());
  std::string worlds;
  for (u32 i = 0; i < physics->GetWorldCount(); ++i) {
    const physics::World* world = physics->GetWorld(i);
    if (!world) continue;
    char one[96];
    std::snprintf(one, sizeof(one), "%s%s in %u sub-step(s) of %.4f s", worlds.empty() ? "" : ", ", world->GetName(),
                  world->GetSubStepCount(), world->GetSubStepLength());
    worlds += one;
  }
  if (!worlds.empty()) ReportLine("physics worlds stepped: %s", worlds.c_str());
}

// The frame world's contact pairs of the crate after its last step: its pair with its
// ground (a sleeping body's pairs stay, without their manifolds).
void ReportCratePairs(const PhysicsModule* physics) {
  const Motion::World* world = physics ? physics->FrameWorld() : nullptr;
  physics::Body* crate = CrateBody();
  if (!world || !crate || !crate->GetLibraryBody()) return;
  u32 pairs = 0;
  const u32 live = physics::CountContactPairs(world, crate->GetLibraryBody(), &pairs);
  ReportLine("physics contact pairs: %u of the crate's, %u in the world", pairs, live);
}

// The frame world's contact figures after its last step (the contact bodies' pairs).
void ReportContactPairs(const PhysicsModule* physics) {
  const Motion::World* world = physics ? physics->FrameWorld() : nullptr;
  if (!world || !g_Physics.groundGroup) return;

  // The narrow phase's agent matrix: every ordered pair of shape codes 2 to 7 but the four
  // triangle-shape pairs.
  const u32 cells = physics::CountCollisionAgents(world);
  if (cells) ReportLine("physics collision agents: %u of 64 cells filled", cells);
  // The first manifold's contact of a pair, or "no contact".
  const auto reportPair = [world](const char* name, Motion::Body* a, Motion::Body* b) {
    const physics::PairContacts contacts = physics::GetPairContacts(world, a, b);
    if (contacts.firstPoints > 0)
      ReportLine("physics %s pair: %d contact point(s), separation %.4f", name, contacts.firstPoints,
                 contacts.firstSeparation);
    else
      ReportLine("physics %s pair: no contact", name);
  };
  // The leaning sphere's pair with the last falling sphere: its one manifold holds the
  // contact the sphere pair's agent found (0.1 deep at the drop, less as the solver parts them).
  if (g_Physics.falling.leaning && !g_Physics.falling.bodies.empty())
    reportPair("sphere", g_Physics.falling.bodies.back(), g_Physics.falling.leaning);
  // The falling spheres' pairs with the ground mesh: the mesh-sphere agent's contacts,
  // one per ground triangle a sphere reaches, in the manifolds of its pair.
  if (g_Physics.groundBody && !g_Physics.falling.bodies.empty()) {
    u32 touching = 0, points = 0;
    f32 deepest = 0.0f;
    for (Motion::Body* body : g_Physics.falling.bodies) {
      const physics::PairContacts contacts = physics::GetPairContacts(world, body, g_Physics.groundBody);
      if (contacts.points) deepest = std::min(deepest, contacts.deepest);
      points += contacts.points;
      touching += contacts.points ? 1 : 0;
    }
    ReportLine("physics ground contacts: %u of %zu falling spheres on the ground mesh, %u contact point(s), deepest %.4f",
               touching, g_Physics.falling.bodies.size(), points, deepest);
  }
  // The stacked boxes fall alike too: their manifold keeps the box pair agent's face
  // contacts, four corners 0.01 deep.
  if (g_Physics.falling.boxBelow && g_Physics.falling.boxAbove)
    reportPair("box", g_Physics.falling.boxBelow, g_Physics.falling.boxAbove);
  // The capsule lying on the upper box: the box-capsule agent's contacts along its core.
  if (g_Physics.falling.boxAbove && g_Physics.falling.capsule)
    reportPair("capsule", g_Physics.falling.boxAbove, g_Physics.falling.capsule);
  // The run-time hulls: the lower on the ground mesh (the hull-triangle agent), the upper on
  // the lower (the hull pair's agent), the box on the upper (the box-hull agent).
  if (g_Physics.groundBody && g_Physics.falling.hullBelow)
    reportPair("hull-triangle", g_Physics.groundBody, g_Physics.falling.hullBelow);
  if (g_Physics.falling.hullBelow && g_Physics.falling.hullAbove)
    reportPair("hull", g_Physics.falling.hullBelow, g_Physics.falling.hullAbove);
  if (g_Physics.falling.hullAbove && g_Physics.falling.boxOnHull)
    reportPair("hull-box", g_Physics.falling.hullAbove, g_Physics.falling.boxOnHull);
}

// The crate comes to rest on its ground: the run goes on after the world report until it
// sleeps, at most kRestFrames frames more. The rest line gives the frames from the load and
// how far the crate's centre is from half a unit above the ground's top.
constexpr s32 kRestFrames = 60;

// Frames counts from the frame the load ended in; asleep is the crate's state before the
// physics section (whose object-table lift wakes it). A run that reached its last frame
// first says so.
void ReportRest(s32 frames, bool asleep) {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  if (!CrateBody() || !crate) return;
  const f32 error = std::fabs(crate->GetWorldTransform()->position.z - kCrateRestZ);
  if (asleep)
    ReportNote("physics bodies at rest after %d frames, largest height error %.4f", frames, error);
  else
    ReportNote("physics bodies not at rest after %d frames (0 of 1 asleep), largest height error %.4f", frames,
               error);
}

// The first physics body of a sample physics object, or null.
physics::Body* SamplePhysicsBody(GameObject* object) {
  auto* phy = object ? dynamic_cast<PhyModifier*>(object->GetModifierUncached(PhyModifier::kType, 0)) : nullptr;
  PhyBody* entry = phy && phy->GetBodyCount() ? phy->GetBody(0) : nullptr;
  return entry ? entry->GetPhysicsBody() : nullptr;
}

u32 SampleObjectKey(GameObject* object) {
  u32 key = 0;
  if (object) object->GetKey(&key);
  return key;
}

// The crate reports its contacts and the pool, a fluid volume, keeps its contact events.
// Both are sampled every frame after the load (a resting island that falls asleep gives its
// contacts back): the crate's contact details, one per body it touches, and the kinds of
// the pool's events naming the floater, which falls in and comes to float.

void SampleContacts() {
  WorldManager& manager = WorldManager::Get();
  if (physics::Body* crate = SamplePhysicsBody(FindWorldObject(manager, kCrateObject))) {
    if (physics::ContactDetail* detail = crate->GetContactDetail(0)) {
      ++g_Physics.contactSample.crateFrames;
      g_Physics.contactSample.crateDetails = crate->GetContactDetailCount();
      g_Physics.contactSample.crateTouched = SampleObjectKey(detail->GetObjectB());
    }
  }
  GameObject* floaterObject = FindWorldObject(manager, kFloaterObject);
  physics::Body* pool = SamplePhysicsBody(FindWorldObject(manager, kPoolObject));
  physics::Body* floater = SamplePhysicsBody(floaterObject);
  if (!pool || !floater) return;
  for (u32 i = 0; i < pool->GetContactEventCount(); ++i) {
    physics::ContactEvent* event = pool->GetContactEvent(i);
    if (event->b == floater && event->GetObjectB() == floaterObject && event->kind >= 0 && event->kind < 4)
      g_Physics.contactSample.poolKinds |= 1u << event->kind;
  }
}

void ReportContactsAndFluid() {
  const ContactSample& sample = g_Physics.contactSample;
  ReportLine("crate contact details: %u in %u frame(s), the first touching $k%08X", sample.crateDetails,
             sample.crateFrames, sample.crateTouched);
  WorldManager& manager = WorldManager::Get();
  physics::Body* pool = SamplePhysicsBody(FindWorldObject(manager, kPoolObject));
  physics::Body* floater = SamplePhysicsBody(FindWorldObject(manager, kFloaterObject));
  if (!pool || !floater) {
    ReportLine("fluid volume missing");
    return;
  }
  ReportLine("fluid volume $k%08X: contact events naming $k%08X began %s, went on %s; it is %s the volume", kPoolObject,
             kFloaterObject, (sample.poolKinds & 1u) ? "yes" : "no", (sample.poolKinds & 2u) ? "yes" : "no",
             floater->GetFluidVolume() == pool ? "in" : "not in");
  ReportLine("fluid volume $k%08X floats $k%08X at height %.2f, submerged fraction %.2f", kPoolObject, kFloaterObject,
             floater->GetPosition().z, floater->GetSubmergedFraction());
}

// A ray straight down onto the triangle ground through the frame world, away from the
// bodies on it: its hit on the ground mesh, the triangle and the distance.
void ReportGroundRay() {
  physics::Interface* service = physics::g_Interface;
  if (!service || !g_Physics.groundBody) return;
  physics::RayDesc* ray = service->CreateRayDesc();
  if (!ray) return;
  const mth::Vector3 from = {30.0f, -15.0f, 4.0f};
  ray->Set(from, {0.0f, 0.0f, -1.0f}, 10.0f);
  ray->Prepare();
  physics::Cast* cast =
      service->CastRay(physics::kCastSetImmediate, service->GetWorld(PhysicsModule::kMainWorld), ray, 1, nullptr);
  service->RunCasts(physics::kCastSetImmediate);
  physics::CastHit* hit = cast ? cast->GetSweepHit(0) : nullptr;
  if (hit && hit->body && hit->body->GetLibraryBody() == g_Physics.groundBody)
    ReportLine("physics ground ray: down from (%.0f, %.0f, %.0f) hits the ground mesh at z = %.4f, triangle %d, "
               "at distance %.4f",
               from.x, from.y, from.z, hit->point[2], hit->triangleIndex, hit->hitParameter);
  else
    ReportLine("physics ground ray: down from (%.0f, %.0f, %.0f) misses the ground mesh", from.x, from.y, from.z);
  service->DestroyCast(cast);
  service->DestroyRayDesc(ray);
}

void ReportPhysicsSection() {
  ReportSection("physics");
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (physics && physics->IsLibraryRunning())
    ReportLine("physics library running with %u modules", physics->LibraryModuleCount());
  else
    ReportLine("physics library not running");
  if (g_Physics.groundMesh)
    ReportLine("ground mesh of %u triangles", physics::GetMeshTriangleCount(g_Physics.groundMesh));
  else if (g_Physics.groundMeshTried)
    ReportLine("ground mesh $k%08X could not be loaded", kGroundMesh);
  f32 lower = 0.0f, upper = 0.0f;
  if (physics && physics->JointDefaultLimits(&lower, &upper))
    ReportLine("joint defaults: limits %.0f to %.0f", lower, upper);
  ReportPhysicsWorld(physics);
  ReportFallingBodies(physics);
  ReportFastBody();
  ReportFastBodyMotion();
  ReportCratePairs(physics);
  if (g_Physics.contactLines.empty()) ReportContactPairs(physics);
  for (const std::string& line : g_Physics.contactLines) ReportLine("%s", line.c_str());
  ReportJoints();
  ReportMoreJoints();
  ReportCasts();
  ReportGroundRay();
  ReportPhysicsQueries({g_Physics.groundBody, g_Physics.falling.bodies.empty() ? nullptr : g_Physics.falling.bodies[0],
                        g_Physics.falling.boxBelow, g_Physics.falling.boxAbove, g_Physics.falling.capsule,
                        g_Physics.falling.hullBelow, g_Physics.falling.hanging, SampleClothBody()});
  ReportPhysicsScene(physics);
  ReportClothLines();
  ReportDynamics();
  ReportSampleVisualMesh();
  ReportSampleMaterials();
  ReportCrateMoves();
  ReportSamplePush();
  ReportSoundingBox();
  ReportSampleCarry();
  ReportRollingBox();
  ReportTouchCapsule();
  ReportCollisionMapRay();
  ReportCollisionMapCells();
  // The contacts first: the object table's lift below moves the crate off its ground.
  ReportContactsAndFluid();
  ReportPhysicsObjects();
  ReportEventZones();
}

class PhysicsTour final : public Tour {
 public:
  void StartFrame(s32) override { FixPhysicsStep(); }
  void OnLoad(WorldManager& manager, s32) override {
    LoadGroundMesh();
    PlaceGround();
    DropPhysicsBodies();
    PlaceSampleCrate();
    PlaceSamplePush(manager);
    PlaceSampleCarry();
    WatchCrateTouch();
    PlaceSampleVisualMesh(manager);
  }
  void Frame(WorldManager& manager, s32 frame) override {
    if (frame <= LoadedFrame()) return;
    SampleCasts();
    MoveSampleCrate(frame);
    TrackSamplePush(frame);
    TrackSoundingBox(frame);
    DropSoundingBox(frame);
    TrackSampleCarry(frame);
    TrackRollingBox(frame);
    PlaceRollingBox(frame);
    ReadTouchCapsule(manager, frame);
    TrackFastBody();
    TrackFastBodyMotion(frame);
    StopHingeMotorAtTarget();
    SampleContacts();
  }
  // The contact figures are taken with the world report: a sleeping island gives its
  // manifolds back, so by the physics section the resting bodies would show none.
  void Report(WorldManager&) override {
    LineCapture capture(g_Physics.contactLines);
    ReportContactPairs(static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton));
  }
  // The physics section waits for the crate to sleep; the casts and the materials it reports
  // go back after it.
  // The section is taken in the frame the crate falls asleep (its figures are that frame's)
  // and printed once the earlier tours have printed theirs (the sound at the end and the input
  // wait on the frame timer and the mixer, so their frame counts vary).
  bool ReportAtRest(s32 frame, bool lastFrame) override {
    if (!m_Section.Taken()) {
      const bool asleep = CrateAsleep();
      if (!asleep && !lastFrame) return false;
      m_Section.Hold([&] {
        ReportPhysicsSection();
        ReleaseSampleCasts();
        ReleaseSampleMaterials();
        ReportRest(frame - LoadedFrame(), asleep);
      });
    }
    if (!EarlierToursReportedAtRest(this) && !lastFrame) return false;
    m_Section.Print();
    return true;
  }

 private:
  HeldSections m_Section;
};

}  // namespace

Motion::TriangleMesh* GroundMesh() { return g_Physics.groundMesh; }

Tour& PhysicsTour() {
  static class PhysicsTour tour;
  return tour;
}

}  // namespace tour
