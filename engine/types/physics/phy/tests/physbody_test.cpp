// Physics-object bodies over the real physics library: body records of the file versions
// in both byte orders (kind data, the kinematic rule of old records, refused records),
// building and applying the flags, reading back, duplicates and attaching, the body's
// setters writing into its entry, the entry hierarchy and the connectivity check.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phyaction.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/world.h"
#include "tools/pack/physhapewriter.h"

namespace {

f32 PhyBodyTestFrameTime() { return 1.0f / 60.0f; }

// Zeroed first, then ones on the diagonal. The translation sits in the last row, so a test that
// moves something up by 2 writes m[3][2] = 2.
mth::Matrix44 PhyBodyTestIdentity() {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// The physics object that lists the bodies: a body group, a body list and an applying bit.
class TestObject : public PhyBodyOwner {
 public:
  ~TestObject() override {
    for (PhyBody* body : bodies) delete body;
  }
  physics::BodyGroup* GetBodyGroup() override { return group; }
  const GmatLibrary* GetMaterialLibrary() override { return nullptr; }
  const ObjectTransform* GetObjectTransform() override { return transform; }
  bool IsApplying() override { return applying; }
  void AddBody(PhyBody* body) override { bodies.push_back(body); }
  // Only counts the calls and leaves the order alone, so a body's index stays the order in which
  // it was added; the parent indexes used further down rely on that.
  void SortBodies() override { ++sorts; }
  u32 GetBodyCount() override { return static_cast<u32>(bodies.size()); }
  PhyBody* GetBody(u32 index) override { return index < bodies.size() ? bodies[index] : nullptr; }

  physics::BodyGroup* group = nullptr;
  const ObjectTransform* transform = nullptr;
  bool applying = true;
  std::vector<PhyBody*> bodies;
  u32 sorts = 0;
};

class PhyBodies : public testing::Test {
 protected:
  void SetUp() override {
    m_Module.SetFrameTimeSource(&PhyBodyTestFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    loa::SetInterface(&m_Loading);
    m_Object.group = physics::CreateBodyGroup("phy", PhysicsModule::kMainWorld);
    ASSERT_NE(nullptr, m_Object.group);
    m_Object.group->AddToWorld();
    m_Other.group = physics::CreateBodyGroup("copy", PhysicsModule::kMainWorld);
    m_Placement.world = PhyBodyTestIdentity();
    m_Placement.rotation = PhyBodyTestIdentity();
    m_Placement.position = {0.0f, 0.0f, 3.0f};
    m_Object.transform = &m_Placement;
  }
  // The bodies go first, while the module still runs, and g_Interface is cleared last, after the
  // shutdown. Emptying the lists after the deletes keeps ~TestObject from deleting the same bodies
  // again.
  void TearDown() override {
    for (PhyBody* body : m_Object.bodies) delete body;
    m_Object.bodies.clear();
    for (PhyBody* body : m_Other.bodies) delete body;
    m_Other.bodies.clear();
    loa::SetInterface(nullptr);
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
  }
  // A body of the kind read from the record, or null when the reader refuses it.
  std::unique_ptr<PhyBody> Read(const pack::PhyBodySourceRecord& record, u32 version, bool big, u32* left = nullptr) {
    // The record is laid out for one version and byte order and read back under the same two, so a
    // field that only one side knows in some version shifts whatever follows it.
    pack::OrderedBytes out;
    out.big = big;
    pack::WritePhyBodyRecord(out, record, version);
    MemoryStream stream(out.data.data(), static_cast<u32>(out.data.size()));
    StreamReader reader(&stream, big);
    // m_Object is the owner the body refers to, but the body is not put on its list: the
    // unique_ptr alone deletes it, and listing it as well would delete it twice.
    std::unique_ptr<PhyBody> body(CreatePhyBody(static_cast<s32>(record.kind), &m_Object));
    if (!body || !body->ReadRecord(reader, nullptr, version)) return nullptr;
    // Written only on success, so callers start from 99: a value that was not written cannot pass
    // for the 0 they expect.
    if (left) *left = reader.BytesLeft();
    return body;
  }
  // A built body with one unit box, listed by the object.
  PhyBody* Built(s32 kind, u32 flags) {
    // The body is listed, given its box and its flags, and only then built, since Build carries
    // shapes and flags into the engine body. The object's list owns the result, so a test that
    // deletes it must also take it off the list.
    PhyBody* body = CreatePhyBody(kind, &m_Object);
    m_Object.AddBody(body);
    auto* box = static_cast<PhyBoxShape*>(CreatePhyShape(PhyShape::kBox, body));
    box->halfExtents = {0.5f, 0.5f, 0.5f};
    box->m_transformInBody = PhyBodyTestIdentity();
    body->AddShape(box);
    body->m_bodyFlags = flags;
    body->Build();
    return body;
  }

  PhysicsModule m_Module;
  UseCountingPreloader<> m_Loading;
  TestObject m_Object;
  TestObject m_Other;
  ObjectTransform m_Placement = {};
};

// Each row is written in both byte orders from the same source values, and the checks work out
// from the row's version whether the file's value or a default must come back. The source values
// differ from those defaults, so the two cannot be confused.
TEST_F(PhyBodies, RecordsOfEveryVersionRule) {
  // wantKind departs from kind in a single row. All rows carry flag 0x10, yet kind 1 becomes 2 at
  // v35 only: v36 leaves it alone, and at v14 the flags do not come from the record. The bit
  // itself stays in m_bodyFlags, which reads 0x30 at v35 too.
  struct Case {
    const char* what;
    u32 kind;
    u32 version;
    u32 wantKind;
  };
  const Case cases[] = {
      {"v14 dynamic", 1, 14, 1},     {"v35 flag 0x10 becomes kinematic", 1, 35, 2},
      {"v36 stays dynamic", 1, 36, 1}, {"v45 fluid volume", 3, 45, 3},
      {"v51 fluid volume", 3, 51, 3}, {"v38 touch body", 4, 38, 4},
      {"v46 touch body", 4, 46, 4},  {"v52 touch body", 4, 52, 4},
      {"v54 contact body", 5, 54, 5}, {"v55 contact body", 5, 55, 5},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big ? " big-endian" : " little-endian"));
      pack::PhyBodySourceRecord r;
      r.kind = c.kind;
      r.sleep[0] = 0.7f;
      r.linearDamping = 0.25f;
      r.targetMode = 1;
      r.boneId = 0xB0;
      r.parent = 2;
      r.children = {4, 5};
      r.mass = 3.0f;
      r.density = 0.5f;
      r.centreOfMass[2] = 0.125f;
      r.impulseScale = 0.6f;
      r.pushScale = 0.9f;
      r.dragScale = 0.8f;
      r.flags = 0x10 | 0x20;
      r.reservedWord = 0x77;
      pack::PhyShapeSourceRecord sphere;
      sphere.radius = 0.5f;
      r.shapes = {sphere, sphere};
      r.effectKeys = {0x11, 0x12, 0x13};  // the third is more than the body holds
      r.fluid[0] = 0.9f;
      r.fluid[4] = 0.6f;
      r.fluid[10] = 2.0f;
      r.touch[0] = 10.0f;
      r.touch[2] = 0.75f;
      r.touchBones[3] = 7;
      r.contact[0] = 1.5f;
      r.contact[1] = 4.5f;
      u32 left = 99;
      std::unique_ptr<PhyBody> body = Read(r, c.version, big, &left);
      ASSERT_NE(nullptr, body);
      EXPECT_EQ(0u, left);
      // Neighbouring rows bring out the thresholds: 35 and 36 for the kinematic rule, 36 and 38
      // for the push scale, 46 and 51 for the sleep threshold, 52 and 54 for the drag scale. A new
      // rule needs rows on both sides of its version to show.
      const u32 v = c.version;
      EXPECT_EQ(static_cast<s32>(c.wantKind), body->GetKind());
      EXPECT_EQ(2u, body->GetShapeCount());
      EXPECT_EQ(v >= 15 ? 0x30u : 1u, body->m_bodyFlags);
      EXPECT_EQ(v >= 15 ? 0x77u : 0u, body->m_reservedWord);
      EXPECT_EQ(v >= 18 ? 1u : 0u, body->m_targetMode);
      EXPECT_EQ(v >= 18 ? 0xB0u : 0u, body->m_boneId);
      EXPECT_EQ(v >= 21 ? 2 : -1, body->m_parentIndex);
      EXPECT_EQ(v >= 21 ? 2u : 0u, body->m_children.Count());
      EXPECT_EQ(v >= 48 ? 0.7f : 0.5f, body->m_sleepLinearThreshold);
      EXPECT_EQ(0.25f, body->m_linearDamping);
      EXPECT_EQ(v >= 24 ? 3.0f : 0.0f, body->m_mass);
      EXPECT_EQ(0.125f, body->m_localCenterOfMass.z);
      EXPECT_EQ(v >= 25 ? 0.6f : 0.4f, body->m_impulseScale);
      EXPECT_EQ(v >= 38 ? 0.9f : 1.0f, body->m_pushScale);
      EXPECT_EQ(v >= 54 ? 0.8f : 1.0f, body->m_dragScale);
      if (c.kind == 3) {
        auto* fluid = static_cast<PhyFluidVolume*>(body.get());
        EXPECT_EQ(0x11u, fluid->m_effectKeys[0]);
        EXPECT_EQ(0x12u, fluid->m_effectKeys[1]);
        EXPECT_EQ(0.9f, fluid->m_fluid[0]);
        EXPECT_EQ(v >= 53 ? 0.6f : 0.4f, fluid->m_fluid[4]);
      }
      if (c.kind == 4) {
        auto* touch = static_cast<PhyTouchBody*>(body.get());
        EXPECT_EQ(10.0f, touch->m_parameters[0]);
        EXPECT_EQ(v >= 46 ? 0.75f : 0.5f, touch->m_parameters[2]);
        EXPECT_EQ(v >= 52 ? 7 : -1, touch->m_boneIds[3]);
      }
      if (c.kind == 5) {
        auto* contact = static_cast<PhyContactBody*>(body.get());
        EXPECT_EQ(1.5f, contact->m_parameters[0]);
        EXPECT_EQ(v >= 55 ? 4.5f : 3.0f, contact->m_parameters[1]);
      }
    }
  }
}

TEST_F(PhyBodies, RecordsThatCannotBeReadAreRefused) {
  pack::PhyShapeSourceRecord sphere;
  sphere.radius = 0.5f;
  pack::PhyBodySourceRecord unknownShape;
  pack::PhyShapeSourceRecord odd = sphere;
  // A shape kind the factory does not know must fail the whole body, not just leave that shape
  // out.
  odd.kind = 7;
  unknownShape.shapes = {odd};
  EXPECT_EQ(nullptr, Read(unknownShape, 55, false));

  pack::PhyBodySourceRecord whole;
  whole.shapes = {sphere};
  whole.children = {1};
  pack::OrderedBytes out;
  pack::WritePhyBodyRecord(out, whole, 55);
  auto refused = [&](const std::vector<u8>& bytes, size_t size) {
    MemoryStream stream(const_cast<u8*>(bytes.data()), static_cast<u32>(size));
    StreamReader reader(&stream, false);
    std::unique_ptr<PhyBody> body(CreatePhyBody(1, &m_Object));
    return !body->ReadRecord(reader, nullptr, 55);
  };
  // The uncut record has to pass first; otherwise the refusals below could have another cause than
  // the cut or the count.
  EXPECT_FALSE(refused(out.data, out.data.size()));
  // Cut anywhere, the record is refused.
  for (size_t cut : {size_t{4}, size_t{30}, size_t{60}, out.data.size() - 1}) EXPECT_TRUE(refused(out.data, cut)) << cut;
  // Counts of shapes (byte 20) and children (byte 36) beyond the bytes left.
  for (size_t at : {size_t{20}, size_t{36}}) {
    // A fresh copy per offset, so only one count is spoilt at a time. The bytes are little-endian,
    // which makes at + 3 the count's top byte: the stored 1 turns into 0x10000001, far more
    // entries than the bytes left can hold.
    std::vector<u8> bytes = out.data;
    bytes[at + 3] = 0x10;
    EXPECT_TRUE(refused(bytes, bytes.size())) << at;
  }
  // A fluid record's extra sound is read and dropped.
  pack::PhyBodySourceRecord fluid;
  fluid.kind = 3;
  fluid.effectKeys = {1, 2, 3};
  // The first sound has key 0 and the second 0x44. m_soundKey must come out as 0, the first one's
  // key, while left == 0 shows that the second one's bytes were consumed.
  fluid.sounds = {{0, 0}, {0x44, 5}};
  u32 left = 99;
  std::unique_ptr<PhyBody> read = Read(fluid, 56, true, &left);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(0u, static_cast<PhyFluidVolume*>(read.get())->m_soundKey);
}

TEST_F(PhyBodies, ApplyingPushesTheFlagsAndValues) {
  struct Case {
    const char* what;
    s32 kind;
    u32 flags;
    bool (*holds)(physics::Body*, PhyBody*);
  };
  const Case cases[] = {
      {"mass given", 1, 0x1, [](physics::Body* b, PhyBody* d) { return b->GetMass() == 2.0f && d->m_mass == 2.0f; }},
      {"density", 1, 0,
       [](physics::Body* b, PhyBody* d) {
         // Without flag 0x1 the density wins: Build pushes 0.2, the mass follows from it, and that
         // mass is written back over the 2.0 in the entry.
         return b->GetDensity() == 0.2f && d->m_mass == b->GetMass() && b->GetMass() != 2.0f;
       }},
      {"reports", 1, 0x2 | 0x80 | 0x100,
       [](physics::Body* b, PhyBody*) {
         return b->ReportsContactsA() && b->ReportsContactsB() && (b->GetFlags() & physics::Body::kFlagTimerReports);
       }},
      {"no reports", 1, 0,
       [](physics::Body* b, PhyBody*) { return !b->ReportsContactsA() && !b->ReportsContactsB(); }},
      {"kinematic", 2, 0, [](physics::Body* b, PhyBody*) { return b->IsKinematic(); }},
      {"ignores gravity", 1, 0x20, [](physics::Body* b, PhyBody*) { return b->IgnoresGravity(); }},
      {"disabled", 1, 0x40, [](physics::Body* b, PhyBody*) { return !b->IsEnabled(); }},
      {"may not sleep", 1, 0x8, [](physics::Body* b, PhyBody*) { return !b->CanSleep() && !b->IsKinematic(); }},
      {"suspends overlaps and edge contacts", 1, 0x800 | 0x1000,
       [](physics::Body* b, PhyBody*) {
         return (b->GetFlags() & physics::Body::kFlagSuspendsOverlaps) && b->HasEdgeContacts();
       }},
      {"sleep and damping read back", 1, 0,
       [](physics::Body* b, PhyBody* d) {
         return d->m_linearDamping == b->GetLinearDamping() && b->GetLinearDamping() == 0.5f &&
                d->m_sleepDelay == b->GetSleepDelay() && b->GetSleepDelay() == 2.0f;
       }},
      {"the transform is the object's", 0, 0, [](physics::Body* b, PhyBody*) { return b->GetTransform().m[3][2] == 3.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhyBody* body = CreatePhyBody(c.kind, &m_Object);
    m_Object.AddBody(body);
    auto* box = static_cast<PhyBoxShape*>(CreatePhyShape(PhyShape::kBox, body));
    box->halfExtents = {0.5f, 0.5f, 0.5f};
    box->m_transformInBody = PhyBodyTestIdentity();
    body->AddShape(box);
    body->m_bodyFlags = c.flags;
    // Mass and density are both set in each row, so flag 0x1 alone decides which of them Build
    // goes by.
    body->m_mass = 2.0f;
    body->m_density = 0.2f;
    body->m_linearDamping = 0.5f;
    body->m_sleepDelay = 2.0f;
    body->Build();
    ASSERT_NE(nullptr, body->GetPhysicsBody());
    EXPECT_TRUE(box->HasValidHandle());
    EXPECT_TRUE(c.holds(body->GetPhysicsBody(), body));
  }
}

// A scale below zero does not reach the engine body: the body keeps its own 0.4, which Build
// writes back over the -1 in the entry. 0.25 is not negative and goes through unchanged.
TEST_F(PhyBodies, ANegativeScaleTakesTheBodysOwn) {
  PhyBody* body = CreatePhyBody(PhyBody::kDynamic, &m_Object);
  m_Object.AddBody(body);
  body->m_impulseScale = -1.0f;
  body->m_pushScale = 0.25f;
  body->Build();
  EXPECT_EQ(0.4f, body->m_impulseScale);
  EXPECT_EQ(0.4f, body->GetPhysicsBody()->GetImpulseScale());
  EXPECT_EQ(0.25f, body->GetPhysicsBody()->GetPushScale());
}

TEST_F(PhyBodies, ReadingBackRebuildsKindAndFlags) {
  // Starts with 0x125 and ends with 0x20: ReadBack builds the flags anew from the engine body
  // instead of merging, so 0x1, 0x4 and 0x100 are gone afterwards.
  PhyBody* body = Built(PhyBody::kKinematic, 0x1 | 0x4 | 0x100 | 0x20);
  body->GetPhysicsBody()->SetKinematic(false);  // a script makes it dynamic
  body->ReadBack();
  EXPECT_EQ(PhyBody::kDynamic, body->GetKind());
  EXPECT_EQ(0x20u, body->m_bodyFlags);

  auto* touch = static_cast<PhyTouchBody*>(Built(PhyBody::kTouchBody, 0x400));
  physics::Body* touchBody = touch->GetPhysicsBody();
  ASSERT_NE(nullptr, touchBody);
  EXPECT_NE(0u, touchBody->GetFlags() & physics::Body::kFlagTouchOption);
  touchBody->SetTouchPushStrength(12.0f);
  touchBody->EditTouchParameters().boneIds[1] = 4;
  touch->ReadBack();
  EXPECT_EQ(12.0f, touch->m_parameters[0]);
  EXPECT_EQ(4, touch->m_boneIds[1]);
  EXPECT_EQ(0x400u, touch->m_bodyFlags & 0x400u);

  auto* fluid = static_cast<PhyFluidVolume*>(CreatePhyBody(PhyBody::kFluidVolume, &m_Object));
  m_Object.AddBody(fluid);
  // The entry keeps the fluid values as a plain array, and the checks fix four of its places: 0 is
  // the density, 1 the horizontal damping, 7 the sleep delay and 9 the wave amplitude. No shape is
  // added; Build still makes an engine body.
  fluid->m_fluid[1] = 0.6f;
  fluid->m_fluid[9] = 0.5f;
  fluid->Build();
  ASSERT_NE(nullptr, fluid->GetPhysicsBody());
  EXPECT_EQ(0.6f, fluid->GetPhysicsBody()->GetFluidHorizontalDamping());
  EXPECT_EQ(0.5f, fluid->GetPhysicsBody()->GetFluidParameters().waveAmplitude);
  fluid->GetPhysicsBody()->SetFluidDensity(0.8f);
  fluid->GetPhysicsBody()->EditFluidParameters().sleepDelay = 1.5f;
  fluid->ReadBack();
  EXPECT_EQ(0.8f, fluid->m_fluid[0]);
  EXPECT_EQ(1.5f, fluid->m_fluid[7]);
}

TEST_F(PhyBodies, ADuplicateKeepsItsOwnCentreAndCopiesShapesAndBlending) {
  PhyBody* body = Built(PhyBody::kDynamic, 0x4);
  // Different from zero on each axis, so a copied centre would show. The duplicate must start at
  // zero instead, while flags, children and shapes are taken over.
  body->m_localCenterOfMass = {1.0f, 2.0f, 3.0f};
  body->m_children.Append(3);
  physics::World* world = body->ListWorld();
  ASSERT_NE(nullptr, world);
  // The list belongs to the world, not to the body, so Duplicate has to enter the copy there as
  // well. Find gives an index, or a negative number for a body that is not listed.
  world->AddToList(physics::World::kListBlendingBodies, body);
  PhyBody* copy = body->Duplicate(&m_Other);
  ASSERT_NE(nullptr, copy);
  ASSERT_EQ(1u, m_Other.bodies.size());
  // Duplicate itself adds the copy to the new owner's list, which then owns it.
  EXPECT_EQ(copy, m_Other.bodies[0]);
  EXPECT_EQ(nullptr, copy->GetPhysicsBody());
  EXPECT_EQ(0.0f, copy->m_localCenterOfMass.x);
  EXPECT_EQ(0x4u, copy->m_bodyFlags);
  EXPECT_EQ(1u, copy->m_children.Count());
  ASSERT_EQ(1u, copy->GetShapeCount());
  EXPECT_EQ(copy, copy->GetShape(0)->GetOwner());
  EXPECT_FALSE(copy->GetShape(0)->HasValidHandle());
  EXPECT_GE(world->GetList(physics::World::kListBlendingBodies).Find(copy), 0);
  EXPECT_GE(m_Other.sorts, 1u);
  copy->Build();
  EXPECT_NE(nullptr, copy->GetPhysicsBody());
  // Destroying a body takes it off the blending list.
  delete copy;
  // The copy was deleted by hand, so its pointer must leave the list before TearDown goes through
  // it.
  m_Other.bodies.clear();
  EXPECT_LT(world->GetList(physics::World::kListBlendingBodies).Find(copy), 0);
}

TEST_F(PhyBodies, AttachingFollowsTheObjectsApplyingAndNamesTheDescription) {
  // Cleared before Built because Build attaches the engine body, and attaching copies the object's
  // applying state into kFlagOwnerApplying.
  m_Object.applying = false;
  PhyBody* body = Built(PhyBody::kDynamic, 0);
  physics::Body* engineBody = body->GetPhysicsBody();
  ASSERT_NE(nullptr, engineBody);
  EXPECT_EQ(body, engineBody->GetEntry());
  EXPECT_EQ(0u, engineBody->GetFlags() & physics::Body::kFlagOwnerApplying);
  m_Object.applying = true;
  body->AttachBody(engineBody);
  EXPECT_NE(0u, engineBody->GetFlags() & physics::Body::kFlagOwnerApplying);
  // Attaching null lets go: the engine body forgets its entry. The test attaches it again at the
  // end, so the entry holds its body when TearDown deletes it.
  body->AttachBody(nullptr);
  EXPECT_EQ(nullptr, engineBody->GetEntry());
  body->AttachBody(engineBody);
}

TEST_F(PhyBodies, RunTimeShapesAreBuiltAndChangeTheMass) {
  PhyBody* body = CreatePhyBody(PhyBody::kDynamic, &m_Object);
  m_Object.AddBody(body);
  body->Build();
  EXPECT_EQ(nullptr, body->AddHullShape(nullptr, PhyBodyTestIdentity()));
  PhyShape* box = body->AddBoxShape({0.5f, 0.5f, 0.5f}, PhyBodyTestIdentity());
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->HasValidHandle());
  const f32 boxMass = body->m_mass;
  EXPECT_GT(boxMass, 0.0f);
  mth::Matrix44 above = PhyBodyTestIdentity();
  // Two units above the box, whose centre is at 0, so the common centre of mass must move to a
  // positive z.
  above.m[3][2] = 2.0f;
  ASSERT_NE(nullptr, body->AddSphereShape(0.5f, above));
  EXPECT_GT(body->m_mass, boxMass);
  EXPECT_GT(body->m_localCenterOfMass.z, 0.0f);
  EXPECT_EQ(2u, body->GetShapeCount());
}

TEST_F(PhyBodies, TheBodysSettersWriteIntoItsEntrySoADuplicateKeepsThem) {
  PhyBody* body = Built(PhyBody::kDynamic, 0);
  physics::Body* engine = body->GetPhysicsBody();
  ASSERT_NE(nullptr, engine);
  // An action of the object's library sets the mass and a damping.
  PhyActionEntry action(nullptr);
  action.m_mass = 5.0f;
  action.m_linearDamping = 0.3f;
  action.ApplyTo(body);
  EXPECT_EQ(5.0f, body->m_mass);
  // Only a mass was given, but the density moves with it and has to reach the entry too, since the
  // duplicate at the end is built from it.
  EXPECT_EQ(engine->GetDensity(), body->m_density);
  EXPECT_EQ(0.3f, body->m_linearDamping);
  // Nothing calls ReadBack from here on: each setter has to write through to the entry at once.
  // The body was built with flags 0, so the bits found later come from these calls.
  engine->SetAngularDamping(0.7f);
  engine->SetIgnoresGravity(true);
  engine->SetCanSleep(false);
  engine->SetEnabled(false);
  engine->SetSuspendsOverlapCollisions(true);
  engine->SetEdgeContacts(true);
  engine->SetSleepLinearThreshold(0.25f);
  engine->SetSleepAngularThreshold(0.125f);
  engine->SetSleepDelay(1.5f);
  engine->SetImpulseScale(0.9f);
  engine->SetBuoyancyScale(0.8f);
  engine->SetPushScale(0.6f);
  engine->SetDragScale(0.5f);
  engine->SetKinematic(true);
  EXPECT_EQ(PhyBody::kKinematic, body->GetKind());
  engine->SetKinematic(false);
  EXPECT_EQ(PhyBody::kDynamic, body->GetKind());
  // 0x1868 in all. The exact match also shows that setting the mass did not set 0x1, and that
  // switching kinematic on and off left no bit behind.
  EXPECT_EQ(0x20u | 0x8u | 0x40u | 0x800u | 0x1000u, body->m_bodyFlags);
  EXPECT_EQ(0.7f, body->m_angularDamping);
  EXPECT_EQ(0.25f, body->m_sleepLinearThreshold);
  EXPECT_EQ(0.125f, body->m_sleepAngularThreshold);
  EXPECT_EQ(1.5f, body->m_sleepDelay);
  EXPECT_EQ(0.9f, body->m_impulseScale);
  EXPECT_EQ(0.8f, body->m_buoyancyScale);
  EXPECT_EQ(0.6f, body->m_pushScale);
  EXPECT_EQ(0.5f, body->m_dragScale);
  engine->SetEnabled(true);
  engine->SetCanSleep(true);
  EXPECT_EQ(0x20u | 0x800u | 0x1000u, body->m_bodyFlags);
  // A centre given sets the entry's flag; the shapes' own centre clears it again.
  engine->SetCenterOfMass({0.25f, 0.0f, 0.0f});
  EXPECT_EQ(0.25f, body->m_localCenterOfMass.x);
  EXPECT_NE(0u, body->m_bodyFlags & PhyBody::kCentreGiven);
  engine->ResetCenterOfMass();
  EXPECT_EQ(0.0f, body->m_localCenterOfMass.x);
  EXPECT_EQ(0u, body->m_bodyFlags & PhyBody::kCentreGiven);

  PhyBody* copy = body->Duplicate(&m_Other);
  ASSERT_NE(nullptr, copy);
  copy->Build();
  physics::Body* copied = copy->GetPhysicsBody();
  ASSERT_NE(nullptr, copied);
  // Flag 0x1 is not set, so the copy's Build takes the stored density and works the mass out
  // again; the comparison with 5 therefore allows for rounding.
  EXPECT_FLOAT_EQ(5.0f, copied->GetMass());
  EXPECT_FLOAT_EQ(0.3f, copied->GetLinearDamping());
  EXPECT_TRUE(copied->IgnoresGravity());
  EXPECT_TRUE(copied->HasEdgeContacts());
  EXPECT_EQ(0.9f, copied->GetImpulseScale());
  EXPECT_EQ(1.5f, copied->GetSleepDelay());
}

TEST_F(PhyBodies, ParentAndChildEntriesReadBackThroughTheBody) {
  PhyBody* parent = Built(PhyBody::kDynamic, 0);
  PhyBody* child = Built(PhyBody::kDynamic, 0);
  // Entries are named by their place in the object's list: the parent was built first and is 0,
  // the child is 1. This one call links both ends, as the parent then reports child 1.
  child->GetPhysicsBody()->SetParentEntry(0);
  EXPECT_EQ(0, child->m_parentIndex);
  EXPECT_EQ(0, child->GetPhysicsBody()->GetParentEntry());
  physics::Body* top = parent->GetPhysicsBody();
  EXPECT_EQ(-1, top->GetParentEntry());
  ASSERT_EQ(1u, top->GetChildEntryCount());
  EXPECT_EQ(1, top->GetChildEntry(0));
  EXPECT_EQ(-1, top->GetChildEntry(1));
  child->GetPhysicsBody()->SetParentEntry(-1);
  EXPECT_EQ(0u, top->GetChildEntryCount());
  // A body made outside physics objects has no entry: nothing, -1, 0, -1.
  physics::Body* bare = physics::CreateDynamicBody("bare", m_Object.group);
  bare->SetParentEntry(0);
  EXPECT_EQ(-1, bare->GetParentEntry());
  EXPECT_EQ(0u, bare->GetChildEntryCount());
  EXPECT_EQ(-1, bare->GetChildEntry(0));
  // With no entry to write to, the setter must simply act on the engine body. No PhyBody owns that
  // body, so the test destroys it itself.
  bare->SetMass(3.0f);
  physics::DestroyBody(bare);
}

// A parent at the origin with a child 4 units along x and a grandchild beyond it; a wall
// (query flag 0x2, the path rays' flag) stands between parent and child or out of the way.
class PhyConnectivity : public PhyBodies {
 protected:
  void SetUp() override {
    PhyBodies::SetUp();
    const mth::Vector3 at[3] = {{0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {4.0f, 3.0f, 0.0f}};
    for (u32 i = 0; i < 3; ++i) {
      // Flag 0x20 makes the bodies ignore gravity; otherwise the step in PlaceWall would start
      // them falling away from the positions set here.
      m_Bodies[i] = Built(PhyBody::kDynamic, 0x20);
      m_Bodies[i]->GetPhysicsBody()->SetPosition(at[i]);
      // The bodies' own shapes are seen by the probe only.
      m_Bodies[i]->GetPhysicsBody()->SetShapesQueryFlags(0x20000);
    }
    // The base fixture lists no bodies, so the three built above have the indexes 0, 1 and 2 that
    // these calls use.
    m_Bodies[1]->SetParent(0);
    m_Bodies[2]->SetParent(1);
    m_Walls = physics::CreateBodyGroup("walls", PhysicsModule::kMainWorld);
    m_Wall = physics::CreateStaticBody("wall", m_Walls);
    // Half extents: thin along x, the way from parent to child, and 2 to each side in y and z.
    // Placed at x = 2 the wall fills 1.9 to 2.1 and cuts the path; placed at y = 20 it spans 18 to
    // 22, clear of the bodies at y 0 and 3.
    const f32 half[3] = {0.1f, 2.0f, 2.0f};
    mth::Matrix44 here = PhyBodyTestIdentity();
    m_Module.AddBoxShape("wall", half, here, m_Wall)->SetQueryFlags(0x2);
    m_Walls->AddToWorld();
  }
  // The walls' group has to be destroyed while the module still runs, so this comes before the
  // base TearDown, which shuts the module down.
  void TearDown() override {
    physics::DestroyBodyGroup(m_Walls);
    PhyBodies::TearDown();
  }
  mth::Vector3 At(u32 i) { return m_Bodies[i]->GetPhysicsBody()->GetPosition(); }
  void PlaceWall(const mth::Vector3& at) {
    m_Wall->SetPosition(at);
    m_Module.Step(true);  // the broad phase takes the bodies where they are
  }

  PhyBody* m_Bodies[3] = {};
  physics::BodyGroup* m_Walls = nullptr;
  physics::Body* m_Wall = nullptr;
};

TEST_F(PhyConnectivity, AChildBehindAWallIsPulledOntoItsParentWithEverythingBelowIt) {
  PlaceWall({2.0f, 0.0f, 0.0f});
  const mth::Vector3 parent = At(0);
  m_Object.group->CheckConnectivityNow();
  // The grandchild's own way to its parent, from (4, 0) to (4, 3), does not touch the wall. It
  // moves because its parent does, and lands on the root as well instead of keeping its 3 units of
  // distance.
  for (u32 i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(parent.x, At(i).x, 1e-4f);
    EXPECT_NEAR(parent.y, At(i).y, 1e-4f);
  }
}

TEST_F(PhyConnectivity, AClearPathMovesNothing) {
  PlaceWall({2.0f, 20.0f, 0.0f});
  const mth::Vector3 child = At(1), grandchild = At(2);
  m_Object.group->CheckConnectivityNow();
  EXPECT_EQ(child.x, At(1).x);
  EXPECT_EQ(grandchild.y, At(2).y);
  // The periodic check is two-way: a wall seen from both ends is no reason to move.
  PlaceWall({2.0f, 0.0f, 0.0f});
  const mth::Vector3 before = At(1);
  // A period of 0 makes the check due at the next call. With the wall in this same place
  // CheckConnectivityNow pulls the child over; the periodic check must leave it where it is.
  m_Object.group->SetConnectivityPeriod(0.0f);
  m_Object.group->RunConnectivityCheck(1.0f);
  EXPECT_EQ(before.x, At(1).x);
}

}  // namespace
