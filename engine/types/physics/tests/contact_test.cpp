// Contact events and contact details over the real library: sensor bodies overlapping in
// the main world, boxes resting on static boxes and meshes, and the record arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/world.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "motion/interface/bodycalls.h"
#include "motion/runtime/services.h"

namespace {

// The library's memory from the C heap, so that the engine allocator sees only engine work.
class ContactLibraryAllocator final : public Motion::Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override {
    void* block = nullptr;
    if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) return nullptr;
    m_Sizes[block] = size;
    return block;
  }
  void* Realloc(void* block, u32 size, u32 alignment) override {
    void* moved = Alloc(size, alignment);
    if (moved && block) {
      std::memcpy(moved, block, m_Sizes[block] < size ? m_Sizes[block] : size);
      Free(block);
    }
    return moved;
  }
  void Free(void* block) override {
    m_Sizes.erase(block);
    std::free(block);
  }

 private:
  std::map<void*, u32> m_Sizes;
};

// Counts the engine allocations made while it stands in the global allocator's place.
class ContactCountingAllocator final : public memtest::RefusingAllocator {
 public:
  void* AllocatePlain(u32 size) override {
    ++count;
    return RefusingAllocator::AllocatePlain(size);
  }
  void* AllocateAlignedPlain(u32 size, u32 alignment) override {
    ++count;
    return RefusingAllocator::AllocateAlignedPlain(size, alignment);
  }
  void* ReallocateAlignedPlain(void* block, u32 size, u32 alignment) override {
    ++count;
    return RefusingAllocator::ReallocateAlignedPlain(block, size, alignment);
  }
  u32 count = 0;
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

  ContactLibraryAllocator m_LibraryAllocator;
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

}  // namespace
