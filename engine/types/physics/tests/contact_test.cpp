// Contact events and contact details over the real library: sensor bodies overlapping in
// the main world, boxes resting on static boxes and meshes, and the record arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/par/parmodifier.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/tests/recordinglibraryallocator.h"
#include "engine/types/physics/world.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "motion/interface/bodycalls.h"
#include <cmath>
#include "motion/runtime/services.h"

namespace {

// Counts the allocations made on the thread that steps the world, where the fetches run. Work
// handed to other threads (how much of it depends on how busy the machine is) says nothing about
// the fetch arrays.
class ContactCountingAllocator final : public memtest::RefusingAllocator {
 public:
  void* AllocatePlain(u32 size) override {
    Count();
    return RefusingAllocator::AllocatePlain(size);
  }
  void* AllocateAlignedPlain(u32 size, u32 alignment) override {
    Count();
    return RefusingAllocator::AllocateAlignedPlain(size, alignment);
  }
  void* ReallocateAlignedPlain(void* block, u32 size, u32 alignment) override {
    Count();
    return RefusingAllocator::ReallocateAlignedPlain(block, size, alignment);
  }
  u32 count = 0;

 private:
  void Count() {
    if (std::this_thread::get_id() == m_Stepper) ++count;
  }
  std::thread::id m_Stepper = std::this_thread::get_id();
};

f32 ContactFrameTime() { return 0.02f; }

mth::Matrix44 ContactAt(f32 x, f32 y, f32 z) {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// A group owner standing for a physics object whose modifier belongs to a game object.
class ContactOwner final : public physics::BodyGroupOwner {
 public:
  u32 GetOwnerKind() override { return kPhysicsObject; }
  Modifier* GetOwnerModifier() override { return modifier; }
  Modifier* modifier = nullptr;
};

class BodyContacts : public testing::Test {
 protected:
  void SetUp() override {
    PhysicsModule::UseLibraryAllocator(&m_LibraryAllocator);
    m_Module.SetFrameTimeSource(&ContactFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
  }
  void TearDown() override {
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
    PhysicsModule::UseLibraryAllocator(nullptr);
  }
  physics::BodyGroup* Group() {
    physics::BodyGroup* group = physics::CreateBodyGroup("contacts", PhysicsModule::kMainWorld);
    group->AddToWorld();
    return group;
  }
  // A box body of a group of its own: static, dynamic, or a kinematic sensor keeping events.
  enum Kind { kStatic, kDynamic, kSensor };
  physics::Body* Box(Kind kind, const mth::Vector3& at, const mth::Vector3& half,
                     physics::BodyGroup* group = nullptr) {
    if (!group) group = Group();
    physics::Body* body =
        kind == kStatic ? physics::CreateStaticBody("box", group) : physics::CreateDynamicBody("box", group);
    body->SetPosition(at);
    const f32 extents[3] = {half.x, half.y, half.z};
    m_Module.AddBoxShape("box", extents, ContactAt(0, 0, 0), body);
    if (kind == kSensor) {
      body->SetKinematic(true);
      Motion::BodySetTrigger(body->GetLibraryBody(), true);
      body->SetKeepsContactEvents(true);
    }
    return body;
  }
  void Frame(u32 n = 1) {
    for (u32 i = 0; i < n; ++i) m_Module.Step(true);
  }
  // The kinds of the body's events naming other, in order.
  static std::vector<s32> Kinds(physics::Body* body, physics::Body* other) {
    std::vector<s32> kinds;
    for (u32 i = 0; i < body->GetContactEventCount(); ++i) {
      const physics::ContactEvent* event = body->GetContactEvent(i);
      EXPECT_EQ(body, event->a);
      if (event->b == other) kinds.push_back(event->kind);
    }
    return kinds;
  }

  RecordingLibraryAllocator m_LibraryAllocator;
  PhysicsModule m_Module;
};

TEST_F(BodyContacts, OverlappingSensorsBeginGoOnAndEndOnBoth) {
  physics::Body* a = Box(kSensor, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
  physics::Body* b = Box(kSensor, {0.5f, 0, 0}, {0.5f, 0.5f, 0.5f});
  Frame();
  // Two sub-steps a frame: the pair begins in the first and goes on in the second.
  EXPECT_EQ((std::vector<s32>{0, 1}), Kinds(a, b));
  EXPECT_EQ((std::vector<s32>{0, 1}), Kinds(b, a));
  Frame();
  EXPECT_EQ((std::vector<s32>{1, 1}), Kinds(a, b));
  b->SetPosition({5, 0, 0});
  Frame();
  const std::vector<s32> ended = Kinds(a, b);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(physics::ContactEvent::kEnd, ended.front());
  EXPECT_EQ(ended, Kinds(b, a));
  Frame(2);
  EXPECT_EQ(0u, a->GetContactEventCount());
  EXPECT_EQ(0u, b->GetContactEventCount());
}

TEST_F(BodyContacts, ARemovedBodyTurnsTheOthersEventsNamingItIntoKindThree) {
  // The removed body keeps events itself, or only learns of its pairs as it goes.
  for (const bool keeps : {true, false}) {
    SCOPED_TRACE(keeps ? "keeping" : "not keeping");
    physics::Body* a = Box(kSensor, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
    physics::Body* b = Box(keeps ? kSensor : kDynamic, {0.5f, 0, 0}, {0.5f, 0.5f, 0.5f});
    b->SetIgnoresGravity(true);
    Frame();
    ASSERT_FALSE(Kinds(a, b).empty());
    physics::DestroyBody(b);
    for (s32 kind : Kinds(a, b)) EXPECT_EQ(physics::ContactEvent::kOtherGone, kind);
    ASSERT_EQ(1u, a->GetPendingEventCount());
    const physics::ContactEvent* pending = a->GetPendingEvent(0);
    EXPECT_EQ(physics::ContactEvent::kOtherGone, pending->kind);
    EXPECT_EQ(a, pending->a);
    EXPECT_EQ(b, pending->b);
    // The gone body's side answers nothing.
    physics::ContactEvent copy = *pending;
    EXPECT_EQ(nullptr, copy.GetOwnerB());
    EXPECT_EQ(nullptr, copy.GetPhysicsObjectB());
    EXPECT_EQ(nullptr, copy.GetEventZoneB());
    // The next frame's events carry the pending event once in place of the others.
    Frame();
    EXPECT_EQ((std::vector<s32>{physics::ContactEvent::kOtherGone}), Kinds(a, b));
    EXPECT_EQ(0u, a->GetPendingEventCount());
    Frame();
    EXPECT_TRUE(Kinds(a, b).empty());
    physics::DestroyBodyGroup(a->GetGroup());
  }
}

TEST_F(BodyContacts, AnObjectBeingRemovedGivesNoEventOrDetail) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* object = new GameObject;
  PhyModifierBase modifier;
  modifier.owner = object;
  ContactOwner owner;
  owner.modifier = &modifier;

  physics::BodyGroup* group = Group();
  group->SetOwner(&owner);
  physics::Body* sensor = Box(kSensor, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, group);
  physics::Body* other = Box(kSensor, {0.5f, 0, 0}, {0.5f, 0.5f, 0.5f});
  physics::Body* ground = Box(kStatic, {10, 0, -0.5f}, {2, 2, 0.5f});
  physics::Body* crate = Box(kDynamic, {10, 0, 0.25f}, {0.25f, 0.25f, 0.25f}, group);
  crate->SetReportsContactsA(true);
  Frame(3);
  // Alive: events and a detail, which name the object.
  ASSERT_FALSE(Kinds(other, sensor).empty());
  EXPECT_EQ(object, other->GetContactEvent(0)->GetObjectB());
  EXPECT_EQ(&modifier, other->GetContactEvent(0)->GetOwnerB());
  EXPECT_EQ(&owner, other->GetContactEvent(0)->GetPhysicsObjectB());
  EXPECT_EQ(nullptr, other->GetContactEvent(0)->GetEventZoneB());
  ASSERT_EQ(1u, crate->GetContactDetailCount());
  EXPECT_EQ(object, crate->GetContactDetail(0)->GetObjectA());
  EXPECT_EQ(ground, crate->GetContactDetail(0)->b.body);
  // Flag 0x2: nothing on either side.
  object->statusFlags |= GameObject::kStDisabled;
  Frame();
  EXPECT_EQ(0u, sensor->GetContactEventCount());
  EXPECT_EQ(0u, other->GetContactEventCount());
  EXPECT_EQ(0u, crate->GetContactDetailCount());
  physics::DestroyBodyGroup(group);
  delete object;
}

// A mesh square of two triangles tagged 11 and 12 in the plane z = 0.
struct ContactGeometryDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
std::unique_ptr<RX3_geometric, ContactGeometryDeleter> ContactSquare() {
  using namespace rx3geomtest;
  StoredMesh m;
  m.points = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  StoredElement tagged;
  tagged.material = 2;
  RX3_GeometricTriangle t0{}, t1{};
  t0.points[0] = 0, t0.points[1] = 1, t0.points[2] = 2;
  t1.points[0] = 0, t1.points[1] = 2, t1.points[2] = 3;
  tagged.triangles = {t0, t1};
  m.elements = {tagged};
  m.tags = true;
  m.tagPairs = {{11, 0, 12, 0}};
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  std::unique_ptr<RX3_geometric, ContactGeometryDeleter> g(new (block) RX3_geometric());
  Bytes payload = GeometricPayload(m, 46, false);
  MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_TRUE(g->Load(reader, header));
  return g;
}

TEST_F(BodyContacts, ARestingBoxHasOneDetailPerOtherBodyWithItsMaterials) {
  physics::InstallCollisionMeshHooks();
  physics::Material* stone = m_Module.CreateMaterial("stone", 0.5f, 0.1f, 9.0f);
  physics::Material* wood = m_Module.CreateMaterial("wood", 0.5f, 0.1f, 4.0f);
  // A long box lying across a static box and a mesh.
  physics::Body* block = Box(kStatic, {-1.5f, 0, -0.5f}, {1, 1, 0.5f});
  block->GetShape(0)->SetMaterial(stone);
  auto geometry = ContactSquare();
  auto* mesh = reinterpret_cast<physics::MeshHandle*>(geometry->BuildCollisionMesh(true));
  physics::Body* floor = physics::CreateStaticBody("floor", Group());
  floor->SetPosition({2.5f, 0, 0});
  m_Module.AddMeshShape("floor", mesh, nullptr, ContactAt(0, 0, 0), floor);
  physics::Body* plank = Box(kDynamic, {0.5f, 0, 0.25f}, {2, 0.25f, 0.25f});
  plank->GetShape(0)->SetMaterial(wood);
  plank->SetReportsContactsB(true);
  Frame(10);
  ASSERT_EQ(2u, plank->GetContactDetailCount());
  bool sawBlock = false, sawFloor = false;
  for (u32 i = 0; i < 2; ++i) {
    physics::ContactDetail* detail = plank->GetContactDetail(i);
    EXPECT_EQ(plank, detail->a.body);
    EXPECT_EQ(4u, detail->GetMaterialIdA());
    EXPECT_EQ(wood, detail->GetMaterialA());
    if (detail->b.body == block) {
      sawBlock = true;
      EXPECT_EQ(9u, detail->GetMaterialIdB());
      EXPECT_EQ(stone, detail->GetMaterialB());
    } else {
      sawFloor = detail->b.body == floor;
      EXPECT_GE(detail->b.triangle, 0);
      const u32 id = detail->GetMaterialIdB();
      EXPECT_TRUE(id == 11u || id == 12u) << id;
      EXPECT_EQ(2u, detail->GetPartMaterialIndexB());
    }
  }
  EXPECT_TRUE(sawBlock);
  EXPECT_TRUE(sawFloor);
  // A segment cast down from the contact meets the static box (no object: null), and the
  // detail stays the group's report source.
  EXPECT_EQ(nullptr, plank->GetContactDetail(0)->CastSegment(1.0f, ~0ull));
  physics::DestroyBodyGroup(plank->GetGroup());
  physics::DestroyBodyGroup(floor->GetGroup());
  m_Module.ReleaseMaterial(stone);
  m_Module.ReleaseMaterial(wood);
  RX3_GetCollisionMeshHooks() = {};
}

TEST_F(BodyContacts, FetchArraysKeepTheirCapacityAcrossSteps) {
  // Boxes resting on a static floor report contacts; sensors overlap them and keep events.
  Box(kStatic, {0, 0, -0.5f}, {10, 10, 0.5f});
  std::vector<physics::Body*> boxes;
  for (u32 i = 0; i < 6; ++i) {
    physics::Body* box = Box(kDynamic, {-5.0f + 2.0f * i, 0, 0.25f}, {0.25f, 0.25f, 0.25f});
    box->SetReportsContactsA(true);
    box->SetCanSleep(false);
    boxes.push_back(box);
  }
  physics::Body* sensor = Box(kSensor, {0, 0, 0}, {8, 1, 1});
  Frame(20);
  const u32 pairs = sensor->GetPairCapacity();
  EXPECT_GE(pairs, 50u);
  EXPECT_EQ(1u, boxes[0]->GetContactDetailCount());
  {
    ContactCountingAllocator counting;
    Frame(10);
    EXPECT_EQ(0u, counting.count);
  }
  EXPECT_EQ(pairs, sensor->GetPairCapacity());
  for (physics::Body* box : boxes) EXPECT_EQ(1u, box->GetContactDetailCount());
  // Each box and the floor, in both sub-steps.
  EXPECT_EQ(14u, sensor->GetContactEventCount());
  for (physics::Body* box : boxes) EXPECT_EQ((std::vector<s32>{1, 1}), Kinds(sensor, box));
}

TEST(ContactRecords, FetchesGrowToWhatTheLibraryHasAndStopWhereTheyCannot) {
  struct Record {
    u32 words[64];
  };
  Array<Record> records;
  std::vector<u32> rooms;
  // 70 records: the minimum room of 50 is too small, the array grows to 84 and the fetch repeats.
  auto library = [&](u32 has) {
    return [&rooms, has](Record* out, u32 room) -> u32 {
      rooms.push_back(room);
      for (u32 i = 0; i < room && i < has; ++i) out[i].words[0] = i;
      return has;
    };
  };
  EXPECT_EQ(70u, physics::FetchRecords(records, library(70)));
  EXPECT_EQ((std::vector<u32>{50, 84}), rooms);
  EXPECT_EQ(84u, records.Capacity());
  EXPECT_EQ(69u, records[69].words[0]);
  // A second fetch appends into the free part; 10 more fit.
  rooms.clear();
  EXPECT_EQ(10u, physics::FetchRecords(records, library(10)));
  EXPECT_EQ((std::vector<u32>{14}), rooms);
  EXPECT_EQ(80u, records.Count());
  // A library with more than 32 bits of bytes: the array cannot grow, the fetch keeps what
  // fitted and never writes past the capacity.
  rooms.clear();
  EXPECT_EQ(4u, physics::FetchRecords(records, library(0x7FFFFFFF)));
  EXPECT_EQ((std::vector<u32>{4}), rooms);
  EXPECT_EQ(84u, records.Count());
  EXPECT_EQ(84u, records.Capacity());
}

TEST(ContactRecords, RecordArraysFollowTheArrayRuleAndCopyEachRecord) {
  physics::RecordArray<physics::ContactEvent> events;
  EXPECT_TRUE(events.InsertN(0, 2, physics::ContactEvent(1, nullptr, nullptr)));
  EXPECT_EQ(3u, events.Capacity());  // 2 + 2 / 2
  EXPECT_TRUE(events.InsertN(1, 1, physics::ContactEvent(2, nullptr, nullptr)));
  EXPECT_TRUE(events.InsertN(3, 1, physics::ContactEvent(3, nullptr, nullptr)));
  EXPECT_EQ(6u, events.Capacity());  // 4 + 4 / 2
  const s32 kinds[4] = {1, 2, 1, 3};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(kinds[i], events[i].kind) << i;
  EXPECT_FALSE(events.InsertN(9, 1, physics::ContactEvent()));
  EXPECT_FALSE(events.Reserve(0xFFFFFFFFu / sizeof(physics::ContactEvent) + 1));
  EXPECT_EQ(6u, events.Capacity());
  EXPECT_TRUE(events.Reserve(20));
  EXPECT_EQ(20u, events.Capacity());
  events.RemoveAt(1);
  EXPECT_EQ(3u, events.Count());
  EXPECT_EQ(3, events[2].kind);
  events.Clear();
  EXPECT_EQ(20u, events.Capacity());

  // SetFromPair: a null pair empties the record.
  physics::ContactEvent event(0, reinterpret_cast<physics::Body*>(8), nullptr);
  event.SetFromPair(nullptr);
  EXPECT_EQ(physics::ContactEvent::kEmpty, event.kind);
  EXPECT_EQ(nullptr, event.a);
  EXPECT_EQ(nullptr, event.GetObjectA());
}

// ---------------------------------------------------------------- fluid volumes

class FluidVolumes : public BodyContacts {
 protected:
  void SetUp() override {
    BodyContacts::SetUp();
    Camera({1000.0f, 0.0f, 0.0f});
    // A pool of water from z = -5 to 0.
    physics::BodyGroup* group = Group();
    m_Volume = physics::CreateFluidVolumeBody("water", group);
    m_Volume->SetPosition({0, 0, -2.5f});
    const f32 half[3] = {10, 10, 2.5f};
    m_Module.AddBoxShape("water", half, ContactAt(0, 0, 0), m_Volume);
    physics::Body::FluidParameters& fluid = m_Volume->EditFluidParameters();
    fluid.density = 1.0f;
    fluid.riseSpeedLimit = 0.5f;
  }
  void TearDown() override {
    Camera({0.0f, 0.0f, 0.0f});
    BodyContacts::TearDown();
  }
  static void Camera(const mth::Vector3& at) { WorldManager::Get().GetView(0)->camera.SetMatrix(ContactAt(at.x, at.y, at.z)); }
  // A unit cube of density 0.1 floating free of gravity with its centre at that height.
  physics::Body* Cube(f32 z) {
    physics::Body* cube = Box(kDynamic, {0, 0, z}, {0.5f, 0.5f, 0.5f});
    cube->SetDensity(0.1f);
    cube->SetIgnoresGravity(true);
    return cube;
  }
  // The vertical velocity one buoyancy step gives the cube from rest (or from rising).
  static f32 Lift(physics::Body* cube, f32 rising = 0.0f) {
    cube->SetLinearVelocity({0, 0, rising}, true);
    cube->SetAngularVelocity({0, 0, 0}, true);
    cube->ApplyBuoyancy(0.01f);
    return cube->GetLinearVelocity().z - rising;
  }

  physics::Body* m_Volume = nullptr;
};

TEST_F(FluidVolumes, BuoyancyFollowsTheSubmergedFractionSquaredAndTheRiseLimit) {
  physics::Body* cube = Cube(-1.0f);
  cube->SetFluidVolume(m_Volume);
  // Wholly under: volume x 1 x 1000 x 20 x dt x 0.4 over a mass of 100.
  const f32 full = Lift(cube);
  EXPECT_NEAR(1.0f * 1000.0f * 20.0f * 0.01f * 0.4f / 100.0f, full, 1e-4f);
  EXPECT_EQ(1.0f, cube->GetSubmergedFraction());
  // Rising at the limit or faster: nothing; just below it: the full lift.
  EXPECT_EQ(0.0f, Lift(cube, 0.5f));
  EXPECT_EQ(0.0f, Lift(cube, 0.8f));
  EXPECT_NEAR(full, Lift(cube, 0.49f), 1e-4f);
  // Half under, far from the camera on a flat surface: a quarter, pushed at a point on
  // the lower side of the centre (the box half extents come from the inertia).
  cube->SetPosition({0, 0, 0});
  EXPECT_NEAR(0.25f * full, Lift(cube), 1e-4f);
  EXPECT_FLOAT_EQ(0.5f, cube->GetSubmergedFraction());
  EXPECT_NEAR(-0.25f, cube->GetBuoyancyPoint().z, 1e-4f);
  // Above the surface: nothing.
  cube->SetPosition({0, 0, 2});
  EXPECT_EQ(0.0f, Lift(cube));
  // Near the camera the wave moves the surface: the fraction leaves one half.
  Camera({0, 0, 5});
  cube->SetPosition({0, 0, 0});
  m_Volume->EditFluidParameters().waveAmplitude = 0.2f;
  Lift(cube);
  EXPECT_GT(std::fabs(cube->GetSubmergedFraction() - 0.5f), 0.01f);
}

TEST_F(FluidVolumes, EnteringAndLeavingRestoresDampingAndSleepValuesExactly) {
  physics::Body* cube = Cube(-1.0f);
  cube->SetLinearDamping(0.3f);
  cube->SetAngularDamping(0.15f);
  cube->SetSleepLinearThreshold(0.7f);
  cube->SetSleepAngularThreshold(0.6f);
  cube->SetSleepDelay(1.25f);
  const Motion::Body* library = cube->GetLibraryBody();
  const f32 before[3] = {Motion::BodyGetSleepLinearSpeed(library), Motion::BodyGetSleepAngularSpeed(library),
                         Motion::BodyGetSleepTime(library)};
  Frame();
  EXPECT_EQ(m_Volume, cube->GetFluidVolume());
  const physics::Body::FluidParameters& fluid = m_Volume->GetFluidParameters();
  EXPECT_EQ(fluid.sleepLinear, Motion::BodyGetSleepLinearSpeed(library));
  EXPECT_EQ(fluid.sleepDelay, Motion::BodyGetSleepTime(library));
  // The engine answers the kept values while immersed.
  EXPECT_EQ(0.3f, cube->GetLinearDamping());
  EXPECT_EQ(1.25f, cube->GetSleepDelay());
  cube->SetPosition({0, 0, 20});
  Frame();
  EXPECT_EQ(nullptr, cube->GetFluidVolume());
  EXPECT_EQ(before[0], Motion::BodyGetSleepLinearSpeed(library));
  EXPECT_EQ(before[1], Motion::BodyGetSleepAngularSpeed(library));
  EXPECT_EQ(before[2], Motion::BodyGetSleepTime(library));
  EXPECT_EQ(0.3f, cube->GetLinearDamping());
  EXPECT_EQ(0.15f, cube->GetAngularDamping());
  EXPECT_EQ(physics::Body::kNoSavedValue, cube->GetSavedLinearDamping());
}

TEST_F(FluidVolumes, ADroppedBoxComesToFloat) {
  physics::Body* cube = Box(kDynamic, {0, 0, 1.0f}, {0.5f, 0.5f, 0.5f});
  cube->SetDensity(0.1f);
  for (u32 i = 0; i < 250; ++i) Frame();  // 5 s
  const f32 before = cube->GetPosition().z;
  for (u32 i = 0; i < 50; ++i) Frame();  // 1 s more
  EXPECT_EQ(m_Volume, cube->GetFluidVolume());
  EXPECT_LT(std::fabs(cube->GetPosition().z - before), 0.01f);
  EXPECT_GT(cube->GetSubmergedFraction(), 0.0f);
  EXPECT_LT(cube->GetSubmergedFraction(), 1.0f);
  // Its group's first body gets a wake record (the volume has no effect object: it goes
  // at once), and leaving drops the body's records.
  EXPECT_EQ(0u, m_Volume->GetSplashRecordCount());
}

// ---------------------------------------------------------------- touch and contact bodies

TEST_F(BodyContacts, ATouchBodyPushesWhatLiesInItsWayOnly) {
  physics::Body* pusher = physics::CreateKinematicTouchBody("pusher", Group());
  const f32 half[3] = {0.5f, 0.5f, 0.5f};
  m_Module.AddBoxShape("pusher", half, ContactAt(0, 0, 0), pusher);
  physics::Body* behind = Box(kDynamic, {-0.8f, 0, 0}, {0.5f, 0.5f, 0.5f});
  physics::Body* ahead = Box(kDynamic, {0.8f, 0.3f, 0}, {0.5f, 0.5f, 0.5f});
  for (physics::Body* body : {behind, ahead}) body->SetIgnoresGravity(true);
  pusher->SetLinearVelocity({2, 0, 0}, true);
  Frame();
  // Moving along +x: the box ahead goes forward and out of the path, the box behind stays.
  EXPECT_GT(ahead->GetLinearVelocity().x, 0.1f);
  EXPECT_GT(ahead->GetLinearVelocity().y, 0.0f);
  EXPECT_EQ(0.0f, mth::Length(behind->GetLinearVelocity()));
  // Flag 0x200: whatever it touches is pushed.
  pusher->SetTouchOption(true);
  pusher->SetLinearVelocity({2, 0, 0}, true);
  behind->SetPosition({pusher->GetPosition().x - 0.8f, 0, 0});
  Frame();
  EXPECT_LT(behind->GetLinearVelocity().x, 0.0f);
}

TEST_F(BodyContacts, ATurningContactBodyGivesWhatLiesOnItTheChordVelocity) {
  physics::Body* turntable = physics::CreateKinematicContactBody("turntable", Group());
  const f32 half[3] = {3, 3, 0.25f};
  m_Module.AddBoxShape("turntable", half, ContactAt(0, 0, 0), turntable);
  physics::Body* box = Box(kDynamic, {0, 1.0f, 0.45f}, {0.25f, 0.25f, 0.25f});
  box->SetIgnoresGravity(true);
  box->SetDragScale(0.5f);
  Frame();
  ASSERT_FALSE(Kinds(turntable, box).empty());
  const f32 omega = 2.0f, dt = 0.02f;
  turntable->SetAngularVelocity({0, 0, omega}, true);
  box->SetLinearVelocity({0, 0, 0.1f}, true);
  turntable->DragTouchingBodies(dt);
  // y: drag factor x drag scale x chord / dt, the chord r sin(w dt / 2) with r twice the
  // distance; x: the forward push x the drag scale.
  const f32 r = 2.0f * 1.0f;
  const mth::Vector3 v = box->GetLinearVelocity();
  EXPECT_NEAR(1.0f * 0.5f * r * std::sin(omega * dt * 0.5f) / dt, v.y, 1e-3f);
  EXPECT_NEAR(3.0f * 0.5f, v.x, 1e-4f);
  EXPECT_NEAR(0.1f, v.z, 1e-4f);
  // Turning the other way the box's side is not carried: nothing changes.
  turntable->SetAngularVelocity({0, 0, -omega}, true);
  box->SetLinearVelocity({0, 0, 0}, true);
  turntable->DragTouchingBodies(dt);
  EXPECT_EQ(0.0f, mth::Length(box->GetLinearVelocity()));
}

// The sound calls a splash makes, recorded.
class ContactSoundCalls final : public physics::MotionSoundCalls {
 public:
  s32 FindSound(u32 key) override { return key ? 3 : -1; }
  u32 CreateInstance(u32 key, u32, void*) override {
    created.push_back(key);
    return 40 + static_cast<u32>(created.size());
  }
  void Play(u32, void*, u32) override {}
  u32 GetState(u32) override { return kStateIdle; }
  void SetParameter(u32 handle, u32 parameter, f32 value) override {
    parameters.push_back({handle, parameter, value});
  }
  void SetSoundVariant(void*, s32, u32 variant) override { variants.push_back(variant); }
  void Stop(u32) override {}
  struct Parameter {
    u32 handle, parameter;
    f32 value;
  };
  std::vector<u32> created;
  std::vector<u32> variants;
  std::vector<Parameter> parameters;
};

// The surfaces' physics objects: the groups that have one, and its material library.
std::vector<physics::BodyGroup*> g_SurfaceGroups;
Modifier* g_SurfaceObject = nullptr;
const GmatLibrary* g_SurfaceMaterials = nullptr;
Modifier* SurfaceObjectOf(physics::BodyGroup* group) {
  for (physics::BodyGroup* owned : g_SurfaceGroups)
    if (owned == group) return g_SurfaceObject;
  return nullptr;
}
const GmatLibrary* SurfaceMaterialsOf(Modifier*) { return g_SurfaceMaterials; }

class SoundingGroupOwner final : public physics::BodyGroupOwner {
 public:
  u32 GetOwnerKind() override { return kPhysicsObject; }
  u32 GetImpactSoundKey() override { return 0x17F; }
};

TEST_F(BodyContacts, AnImpactSoundTakesTheSoundValueOfTheSurfaceUnderTheContact) {
  physics::InstallCollisionMeshHooks();
  ContactSoundCalls sounds;
  physics::SetMotionSoundCalls(&sounds);
  physics::Material* stone = m_Module.CreateMaterial("stone", 0.5f, 0.1f, 9.0f);
  // The surfaces' library: stone sounds 6; the mesh's part material index 2 sounds 7.
  GmatRecord records[3] = {};
  records[0].soundValue = 4;
  records[1].soundValue = 6;
  records[1].physicsMaterial = stone;
  records[2].soundValue = 7;
  GmatLibrary library{records, 3};
  PhyModifierBase surfaceObject;
  g_SurfaceObject = &surfaceObject;
  g_SurfaceMaterials = &library;
  physics::SetGroupPhysicsObjectLookup(&SurfaceObjectOf);
  physics::SetPhysicsObjectMaterialsLookup(&SurfaceMaterialsOf);
  // A stone block and a mesh of a physics object, and a stone block of none.
  physics::Body* block = Box(kStatic, {0, 0, -0.5f}, {2, 2, 0.5f});
  block->GetShape(0)->SetMaterial(stone);
  auto geometry = ContactSquare();
  auto* mesh = reinterpret_cast<physics::MeshHandle*>(geometry->BuildCollisionMesh(true));
  physics::Body* floor = physics::CreateStaticBody("floor", Group());
  floor->SetPosition({10, 0, 0});
  m_Module.AddMeshShape("floor", mesh, nullptr, ContactAt(0, 0, 0), floor);
  physics::Body* bare = Box(kStatic, {20, 0, -0.5f}, {2, 2, 0.5f});
  bare->GetShape(0)->SetMaterial(stone);
  g_SurfaceGroups = {block->GetGroup(), floor->GetGroup()};
  Frame(25);  // the sounds wait 20 steps from the delay start
  SoundingGroupOwner owner;
  const struct {
    const char* what;
    f32 x;
    u32 variant;
  } cases[] = {
      {"a shape's material found in the library", 0, 6},
      {"a mesh triangle's part material", 10, 7},
      {"a surface of no physics object", 20, 0},
  };
  for (const auto& c : cases) {
    sounds.variants.clear();
    sounds.created.clear();
    physics::Body* box = Box(kDynamic, {c.x + 0.5f, 0.5f, 0.6f}, {0.25f, 0.25f, 0.25f});
    physics::BodyGroup* group = box->GetGroup();
    group->SetOwner(&owner);
    group->SetSoundDelayStart(0);
    group->AddTrackedBody(0);
    group->SetTracksMotion(true);
    group->SetPlaysMotionSounds(true);
    Frame(40);
    ASSERT_FALSE(sounds.created.empty()) << c.what;
    EXPECT_EQ(0x17Fu, sounds.created[0]) << c.what;
    ASSERT_FALSE(sounds.variants.empty()) << c.what;
    EXPECT_EQ(c.variant, sounds.variants[0]) << c.what;
    group->SetOwner(nullptr);
    physics::DestroyBodyGroup(group);
  }
  physics::SetGroupPhysicsObjectLookup(nullptr);
  physics::SetPhysicsObjectMaterialsLookup(nullptr);
  g_SurfaceGroups.clear();
  physics::SetMotionSoundCalls(nullptr);
  physics::DestroyBodyGroup(floor->GetGroup());
  m_Module.ReleaseMaterial(stone);
  RX3_GetCollisionMeshHooks() = {};
}

// A physics object standing behind the bodies' descriptions, with an optional skeleton.
class ContactBodyOwner final : public PhyBodyOwner {
 public:
  physics::BodyGroup* GetBodyGroup() override { return nullptr; }
  const GmatLibrary* GetMaterialLibrary() override { return nullptr; }
  const ObjectTransform* GetObjectTransform() override { return nullptr; }
  bool IsApplying() override { return true; }
  void AddBody(PhyBody*) override {}
  void SortBodies() override {}
  u32 GetBodyCount() override { return 0; }
  PhyBody* GetBody(u32) override { return nullptr; }
  SklModifierBase* GetSkeleton() override { return skeleton; }
  SklModifierBase* skeleton = nullptr;
};

TEST_F(FluidVolumes, ASplashWaitsTwentyStepsAfterItsGroupWasMade) {
  ContactSoundCalls sounds;
  physics::SetMotionSoundCalls(&sounds);
  ContactBodyOwner owner;
  auto* entry = static_cast<PhyFluidVolume*>(CreatePhyBody(PhyBody::kFluidVolume, &owner));
  entry->m_soundKey = 0x51;
  m_Volume->SetEntry(entry);
  // A group made just now: its body enters without a sound.
  physics::Body* young = Cube(-1.0f);
  Frame();
  EXPECT_EQ(m_Volume, young->GetFluidVolume());
  EXPECT_TRUE(sounds.created.empty());
  // A group twenty steps old: the splash sound, with the strength of a body at rest.
  physics::Body* old = Cube(20.0f);
  old->SetPosition({3, 3, 20});
  Frame(20);
  EXPECT_TRUE(sounds.created.empty());
  old->SetPosition({3, 3, -1});
  Frame();
  EXPECT_EQ(m_Volume, old->GetFluidVolume());
  ASSERT_EQ(1u, sounds.created.size());
  EXPECT_EQ(0x51u, sounds.created[0]);
  EXPECT_EQ((std::vector<u32>{0}), sounds.variants);  // no shape sound value: variant 0
  ASSERT_EQ(1u, sounds.parameters.size());
  EXPECT_EQ(physics::BodyGroup::kSoundParameter, sounds.parameters[0].parameter);
  EXPECT_FLOAT_EQ(4.0f * 0.25f * 0.5f * 2.0f, sounds.parameters[0].value);
  // Without effect objects no wake lives on.
  EXPECT_EQ(0u, m_Volume->GetSplashRecordCount());
  m_Volume->SetEntry(nullptr);
  delete entry;
  physics::SetMotionSoundCalls(nullptr);
}

// A loading service that knows a few objects by key.
class SplashLoader final : public NullPreloader {
 public:
  void* ObjectOf(u32 key) override { return objects.count(key) ? objects[key] : nullptr; }
  std::map<u32, void*> objects;
};

// A volume whose entry names two effect objects, each with a particle modifier of one
// sub-effect, in a world manager that can duplicate them and a renderer that carries out
// the emitters' switches.
class FluidSplashes : public FluidVolumes {
 protected:
  static constexpr u32 kSplashKey = 0x00610001;
  static constexpr u32 kWakeKey = 0x00610002;
  void SetUp() override {
    FluidVolumes::SetUp();
    WorldManager& manager = WorldManager::Get();
    ASSERT_TRUE(manager.CreatePools());
    world::GetSeams() = {};
    manager.flags = 0;
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&m_Visibility);
    loa::SetInterface(&m_Loader);
    physics::SetMotionSoundCalls(&m_Sounds);
    m_Splash = Effect(kSplashKey);
    m_Wake = Effect(kWakeKey);
    m_Entry = static_cast<PhyFluidVolume*>(CreatePhyBody(PhyBody::kFluidVolume, &m_Owner));
    m_Entry->m_effectKeys[0] = kSplashKey;
    m_Entry->m_effectKeys[1] = kWakeKey;
    m_Entry->m_soundKey = 0x51;
    m_Entry->OnResolved();
    m_Volume->SetEntry(m_Entry);
  }
  void TearDown() override {
    m_Volume->SetEntry(nullptr);
    delete m_Entry;
    physics::SetMotionSoundCalls(nullptr);
    FluidVolumes::TearDown();
    // The sources and every copy the volume made, each once.
    WorldManager& manager = WorldManager::Get();
    std::vector<GameObject*> all = {m_Splash, m_Wake};
    for (const PointerArray* list : {&manager.objects, &manager.disabledObjects, &manager.reinitObjects})
      for (u32 i = 0; i < list->Count(); ++i) {
        auto* o = static_cast<GameObject*>((*list)[i]);
        if (std::find(all.begin(), all.end(), o) == all.end()) all.push_back(o);
      }
    manager.ClearObjectLists();
    for (GameObject* o : all) {
      o->statusFlags |= 0x8;  // no loading-service release
      o->key = 0;
      o->Release(false);
    }
    manager.commandBuffer.Reset(false);
    manager.flags = WorldManager::kFlagUniverse;
    world::GetSeams() = {};
    loa::SetInterface(nullptr);
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    rx3test::StopRenderer();
  }
  // An effect object of the key: one emitter, its particles at scale 2.
  GameObject* Effect(u32 key) {
    auto* o = new GameObject;
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    o->key = key;
    auto* particles = static_cast<ParModifier*>(ParModifier::CreatePrototype(ParModifier::kType));
    EXPECT_TRUE(o->InsertModifier(particles));
    particles->owner = o;
    particles->Create(o, particles);
    particles->SetSubEffectCount(1);
    particles->CreateSubEffect(0, 1);
    particles->SetGlobalScale(2.0f);
    m_Loader.objects[key] = o;
    return o;
  }
  // The copies of the source in the world's object list.
  static std::vector<GameObject*> Copies(const GameObject* source) {
    std::vector<GameObject*> copies;
    const PointerArray& objects = WorldManager::Get().objects;
    for (u32 i = 0; i < objects.Count(); ++i) {
      auto* o = static_cast<GameObject*>(objects[i]);
      if (o != source && o->sourceKey == source->key && !o->IsDying()) copies.push_back(o);
    }
    return copies;
  }
  static ParModifier* Particles(GameObject* o) {
    return static_cast<ParModifier*>(o->GetModifierByType(ParModifier::kType, 0));
  }
  // A frame of the physics service, then the renderer carries out the queued commands.
  void SplashFrame(u32 n = 1) {
    Frame(n);
    RX3_Renderer* renderer = RX3_Renderer::Get();
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
  }
  static bool Emitting(GameObject* o) {
    return (Particles(o)->GetSubEffect(0)->System().flags & ParSubEffect::kFlagEmitting) != 0;
  }

  SplashLoader m_Loader;
  ContactSoundCalls m_Sounds;
  ContactBodyOwner m_Owner;
  PhyFluidVolume* m_Entry = nullptr;
  GameObject* m_Splash = nullptr;
  GameObject* m_Wake = nullptr;
  RX3_VisibilityManager m_Visibility;

 private:
  int m_Window = 0;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
};

TEST_F(FluidSplashes, EffectCopiesSplashFollowTheBodyAndStopWhenItLeaves) {
  // A group made just now, wholly under the surface: a wake record but no splash or sound.
  physics::Body* young = Cube(-1.0f);
  SplashFrame();
  EXPECT_TRUE(m_Sounds.created.empty());
  EXPECT_TRUE(Copies(m_Splash).empty());
  ASSERT_EQ(1u, m_Volume->GetSplashRecordCount());
  EXPECT_EQ(young, m_Volume->GetSplashBody(0));
  GameObject* youngWake = m_Volume->GetSplashEffect(0);
  ASSERT_NE(nullptr, youngWake);
  EXPECT_EQ((std::vector<GameObject*>{youngWake}), Copies(m_Wake));
  // Scaled by the diagonal of the box's x and z extents; from the first buoyancy step on
  // (the next frame's), not emitting while wholly under.
  EXPECT_FLOAT_EQ(2.0f * std::sqrt(2.0f), Particles(youngWake)->GetGlobalScale());
  SplashFrame();
  EXPECT_EQ(1.0f, young->GetSubmergedFraction());
  EXPECT_FALSE(Emitting(youngWake));

  // A group twenty steps old entering half under: the splash at the group box's centre on
  // the surface, scaled by its diagonal, and the sound.
  physics::Body* old = Cube(20.0f);
  old->SetPosition({3, 4, 20});
  SplashFrame(20);
  old->SetPosition({3, 4, 0});
  SplashFrame();
  ASSERT_EQ(1u, m_Sounds.created.size());
  const std::vector<GameObject*> splashes = Copies(m_Splash);
  ASSERT_EQ(1u, splashes.size());
  EXPECT_NEAR(3.0f, splashes[0]->GetPosition()->x, 1e-3f);
  EXPECT_NEAR(4.0f, splashes[0]->GetPosition()->y, 1e-3f);
  EXPECT_NEAR(0.0f, splashes[0]->GetPosition()->z, 1e-3f);
  EXPECT_FLOAT_EQ(2.0f * std::sqrt(3.0f), Particles(splashes[0])->GetGlobalScale());
  EXPECT_TRUE(Emitting(splashes[0]));
  ASSERT_EQ(2u, m_Volume->GetSplashRecordCount());
  GameObject* oldWake = m_Volume->GetSplashBody(0) == old ? m_Volume->GetSplashEffect(0) : m_Volume->GetSplashEffect(1);
  ASSERT_NE(nullptr, oldWake);
  EXPECT_NE(youngWake, oldWake);

  // The wake follows the buoyancy point on the surface and emits while the body is not
  // wholly under it.
  old->SetLinearVelocity({1, 0, 0}, true);
  SplashFrame(3);
  const mth::Vector3 point = old->GetBuoyancyPoint();
  EXPECT_GT(point.x, 3.0f);
  EXPECT_NEAR(point.x, oldWake->GetPosition()->x, 1e-4f);
  EXPECT_NEAR(point.y, oldWake->GetPosition()->y, 1e-4f);
  EXPECT_NEAR(0.0f, oldWake->GetPosition()->z, 1e-4f);
  EXPECT_LT(old->GetSubmergedFraction(), 1.0f);
  EXPECT_TRUE(Emitting(oldWake));
  EXPECT_FALSE(Emitting(youngWake));

  // Leaving the volume removes the record and stops the wake.
  old->SetPosition({3, 4, 20});
  SplashFrame();
  EXPECT_EQ(nullptr, old->GetFluidVolume());
  ASSERT_EQ(1u, m_Volume->GetSplashRecordCount());
  EXPECT_EQ(young, m_Volume->GetSplashBody(0));
  EXPECT_TRUE(oldWake->IsDying());
  EXPECT_FALSE(Emitting(oldWake));
  EXPECT_FALSE(youngWake->IsDying());
}

// Bones 1 to 4 at fixed owner-space positions; bone ids past the count are missing.
class ContactSkeleton final : public SklModifierBase {
 public:
  s32 FindBoneIndex(u32 id) const override { return id >= 1 && id <= count ? static_cast<s32>(id - 1) : -1; }
  const mth::Matrix44* GetBoneMatrix(s32 index) override {
    return index >= 0 && index < 4 ? &bones[index] : nullptr;
  }
  u32 count = 4;
  mth::Matrix44 bones[4] = {ContactAt(0, 0, 0), ContactAt(0, 0, 2), ContactAt(0, 4, 0), ContactAt(0, 4, 2)};
};

TEST_F(BodyContacts, TheTouchCapsuleLiesBetweenItsBonesOnlyWhenAllFourAreThere) {
  ContactSkeleton skeleton;
  ContactBodyOwner owner;
  owner.skeleton = &skeleton;
  PhyBody* entry = CreatePhyBody(PhyBody::kTouchBody, &owner);
  physics::Body* pusher = physics::CreateKinematicTouchBody("pusher", Group());
  auto* capsule = static_cast<physics::CapsuleShape*>(
      m_Module.AddCapsuleShape("capsule", 0.5f, 0.25f, ContactAt(0, 0, 0), pusher));
  ASSERT_NE(nullptr, capsule);
  pusher->SetEntry(entry);
  pusher->SetTouchOption2(true);
  const s32 ids[4] = {1, 2, 3, 4};
  for (u32 k = 0; k < 4; ++k) pusher->EditTouchParameters().boneIds[k] = ids[k];
  // Bone 4 missing: the capsule stays.
  skeleton.count = 3;
  pusher->PushTouchingBodies(0.02f);
  EXPECT_FLOAT_EQ(0.5f, capsule->GetHalfHeight());
  EXPECT_EQ(0.0f, capsule->GetLocalPosition().y);
  // All four: from the middle of bones 1 and 2 to the middle of bones 3 and 4, along y.
  skeleton.count = 4;
  pusher->PushTouchingBodies(0.02f);
  EXPECT_FLOAT_EQ(2.0f, capsule->GetHalfHeight());
  const mth::Vector3 centre = capsule->GetLocalPosition();
  EXPECT_NEAR(0.0f, centre.x, 1e-5f);
  EXPECT_NEAR(2.0f, centre.y, 1e-5f);
  EXPECT_NEAR(1.0f, centre.z, 1e-5f);
  EXPECT_NEAR(1.0f, std::fabs(capsule->GetLocalTransform().m[1][1]), 1e-5f);
  pusher->SetEntry(nullptr);
  delete entry;
}

}  // namespace
