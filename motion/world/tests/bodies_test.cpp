/*
 * Exercises static bodies, rigid bodies and body groups through their public calls and through
 * chunk streams built in memory. The fixture records the body hooks in calls, so a test clears it,
 * acts once and compares Events() with the expected numbers. Stream tests write chunks, register
 * shapes or bodies with a reader in table order and then check what was read. Ownership runs
 * through the whole set: a body destroys its shapes and a group destroys its bodies and joints, so
 * a test deletes by hand just what sits outside such an owner.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/shapes/primitives.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/staticbody.h"
#include "motion/world/tests/bodyfixture.h"
#include "motion/world/world.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::RigidBody;
using Motion::StaticBody;
using Motion::Vector4;
namespace EntryFlag = Motion::EntryFlag;
namespace BodyStateFlag = Motion::BodyStateFlag;

class MotionBodies : public MotionBodyTest {};

Motion::Transform MakeTransform(f32 angle, Vector4 axis, Vector4 translation) {
  Motion::Transform t{};
  t.SetIdentity();
  t.rotation.SetFromAxisAngle(axis, angle);
  t.translation = translation;
  return t;
}

// Compares three axes within 1e-5. The streamed k names the failing axis, as both corners of a box
// are checked in one loop.
void ExpectBox(const Motion::Aabb& expected, const Motion::Aabb& actual) {
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_NEAR(expected.min[k], actual.min[k], 1e-5f) << k;
    EXPECT_NEAR(expected.max[k], actual.max[k], 1e-5f) << k;
  }
}

// The rotation is held to 1e-6 while the translation gets 1e-5, since positions here reach several
// units and carry larger rounding errors than matrix elements of at most 1.
void ExpectTransform(const Motion::Transform& expected, const Motion::Transform& actual) {
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(expected.rotation.At(i, j), actual.rotation.At(i, j), 1e-6f);
  for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(expected.translation[k], actual.translation[k], 1e-5f);
}

// A joint the tests make, which says when it goes.
class TestJoint final : public Motion::PointToPointJoint {
 public:
  // The joint pivots on the origin of both bodies. The gone vector is borrowed, so it must outlive
  // the joint: the destructor still writes to it.
  TestJoint(std::string name, Body* first, Body* second, std::vector<std::string>* gone)
      : PointToPointJoint(first, second, Motion::Vector4{}, Motion::Vector4{}), m_Name(std::move(name)), m_Gone(gone) {}
  // Runs for a direct delete as well as for one made by the owning group, so the vector shows
  // which joints were destroyed and in what order.
  ~TestJoint() override { m_Gone->push_back(m_Name); }

 private:
  std::string m_Name;
  std::vector<std::string>* m_Gone;
};

// Checks the bounds of a body with no shape, then of one with two, against boxes worked out
// separately from the shapes themselves.
TEST_F(MotionBodies, BoundsFollowTheEntriesAndShapeWorldTransformsComposeWithTheBody) {
  StaticBody* empty = StaticBody::Create("empty");
  ASSERT_NE(nullptr, empty);
  // With no entry to enclose, the box collapses to the translation: both corners become (3, -1,
  // 2).
  empty->SetTranslation(Vector4{3, -1, 2, 0});
  ExpectBox({{3, -1, 2}, {3, -1, 2}}, empty->state->bounds);
  delete empty;

  // A sphere on the identity record and a turned, moved box, read from a stream.
  auto* sphere = new Motion::SphereShape(0.5f);
  // The arguments are half extents, so this box measures 2 by 4 by 1 before it is turned.
  auto* box = new Motion::BoxShape(1.0f, 2.0f, 0.5f);
  const Motion::Transform local = MakeTransform(0.6f, Vector4{0, 0, 1, 0}, Vector4{4, 0, 1, 0});
  EntryChunk sphereEntry{0};
  EntryChunk boxEntry{1};
  // The entry chunk takes the rotation row by row in floats 0 to 8 and the translation in 9 to 11;
  // element (1, 2), for example, goes to 1 * 3 + 2 = 5.
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) boxEntry.transform[i * 3 + j] = local.rotation.At(i, j);
  for (u32 k = 0; k < 3; ++k) boxEntry.transform[9 + k] = local.translation[k];
  ChunkWriter w;
  WriteStaticBody(w, {&sphereEntry, &boxEntry});
  ChunkReader reader(w.Data(), w.Size());
  // Registration order gives the table index: the sphere becomes 0 and the box 1, the numbers the
  // entry chunks name. Both must be registered before Read, or the entries would start as holes
  // and the live count would be 0.
  reader.Register(sphere, Motion::TypeCode::kShape);
  reader.Register(box, Motion::TypeCode::kShape);
  StaticBody* body = StaticBody::Create("two shapes");
  ASSERT_TRUE(body->Read(reader));
  ASSERT_EQ(2u, body->liveCount);
  // An identity placement read from the stream ends on the shared record rather than a pooled one.
  // GetShapeWorldTransform then answers with the body's own transform, as checked for the sphere
  // below.
  EXPECT_EQ(Motion::g_IdentityTransform, body->Entry(0).localTransform);

  // The axis is already of unit length (0.36 + 0.64 = 1), and it is tilted so that the body's turn
  // does not commute with the box's turn about z. A composition in the wrong order would therefore
  // show.
  const Motion::Transform placement = MakeTransform(1.1f, Vector4{0.6f, 0.0f, 0.8f, 0}, Vector4{-2, 5, 1, 0});
  body->SetTransform(placement);
  Motion::Transform sphereWorld;
  body->GetShapeWorldTransform(0, &sphereWorld);
  ExpectTransform(body->transform, sphereWorld);
  Motion::Transform boxWorld;
  body->GetShapeWorldTransform(1, &boxWorld);
  Motion::Transform composed;
  composed.Compose(body->transform, local);
  ExpectTransform(composed, boxWorld);

  // The expected bounds are the union of the two shapes' own world boxes, taken axis by axis, so
  // they do not depend on UpdateBounds.
  Motion::Aabb a;
  Motion::Aabb b;
  sphere->ComputeAabb(sphereWorld, &a);
  box->ComputeAabb(boxWorld, &b);
  Motion::Aabb both;
  for (u32 k = 0; k < 3; ++k) {
    both.min[k] = std::min(a.min[k], b.min[k]);
    both.max[k] = std::max(a.max[k], b.max[k]);
  }
  ExpectBox(both, body->state->bounds);
  delete body;
}

// Runs a table of operations on one body and compares the hooks raised by each. The cases depend
// on their order: a repeated disable or kinematic switch is silent only because the case before it
// already made the change.
TEST_F(MotionBodies, BodyEventsRaiseTheirHooks) {
  StaticBody* body = StaticBody::Create("hooked");
  BodyGroup* group = BodyGroup::Create("group");
  body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
  // SetKinematic makes an entry valid when it has mass or the body is kinematic. With the mass bit
  // gone, the valid bit follows the kinematic switch alone, which the two checks at the end of the
  // loop rely on.
  body->Entry(0).entryFlags &= static_cast<u8>(~EntryFlag::kMass);  // a mass-less entry
  const u8 disabled = BodyStateFlag::kDisabled;

  struct Case {
    const char* name;
    bool inGroup;
    void (*act)(StaticBody*);
    std::vector<u32> events;
    // Zero in the disabling case means hook 7 runs before the bit is set; zero in the enabling
    // case means hook 6 runs after it is cleared. In both, the hook sees an enabled body.
    u8 flagsSeen;  // the disabled bit of the state during the first hook
  };
  const std::vector<Case> cases = {
      {"translation outside a group",
       false,
       [](StaticBody* b) {
         b->SetTranslation(Vector4{1, 0, 0, 0});
       },
       {},
       0},
      {"translation in a group",
       true,
       [](StaticBody* b) {
         b->SetTranslation(Vector4{2, 0, 0, 0});
       },
       {12, 0},
       0},
      {"the base operation",
       true,
       [](StaticBody* b) {
         // The qualified name bypasses virtual dispatch, so the static body's override, the one
         // that raises hooks 12 and 0, does not run.
         b->Body::SetTranslation(Vector4{3, 0, 0, 0});
       },
       {},
       0},
      {"enabling an enabled body", true, [](StaticBody* b) { b->SetEnabled(true); }, {}, 0},
      {"disabling", true, [](StaticBody* b) { b->SetEnabled(false); }, {7}, 0},
      {"disabling a disabled body", true, [](StaticBody* b) { b->SetEnabled(false); }, {}, 0},
      {"enabling", true, [](StaticBody* b) { b->SetEnabled(true); }, {6}, 0},
      {"kinematic on", true, [](StaticBody* b) { b->SetKinematic(true); }, {8}, 0},
      {"kinematic on again", true, [](StaticBody* b) { b->SetKinematic(true); }, {}, 0},
      {"kinematic off", true, [](StaticBody* b) { b->SetKinematic(false); }, {9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body joins at the first case that wants a group and stays there for the later ones.
    // Clearing calls afterwards keeps hooks from the joining out of that case's result.
    if (c.inGroup && body->state->group == nullptr) group->AddBody(body);
    calls.clear();
    c.act(body);
    EXPECT_EQ(c.events, Events());
    if (!calls.empty()) {
      EXPECT_EQ(c.flagsSeen, calls[0].stateFlags & disabled);
    }
    if (std::string(c.name) == "kinematic on") {
      EXPECT_TRUE(body->Entry(0).entryFlags & EntryFlag::kValid);  // kinematic
    }
    if (std::string(c.name) == "kinematic off") {
      EXPECT_FALSE(body->Entry(0).entryFlags & EntryFlag::kValid);  // neither mass nor kinematic
    }
  }
  // Deleting a group destroys the bodies in it, so the body is taken out before it is deleted by
  // hand.
  group->RemoveBody(body);

  // Outside any group the end still reaches every hook.
  calls.clear();
  delete body;
  EXPECT_EQ(std::vector<u32>{10}, Events());
  delete group;
}

// Follows three bodies in one group and a fourth in another, with two joints inside the first
// group and one reaching across, through the removal of the middle body and then the deletion of
// the groups.
TEST_F(MotionBodies, GroupsMoveTheLastBodyIntoAGapAndOwnTheirJoints) {
  std::vector<std::string> gone;
  BodyGroup* group = BodyGroup::Create("three");
  BodyGroup* other = BodyGroup::Create("other");
  Body* bodies[3];
  for (Body*& body : bodies) {
    body = RigidBody::Create(nullptr);
    group->AddBody(body);
  }
  Body* outsider = StaticBody::Create(nullptr);
  other->AddBody(outsider);
  auto* inner = new TestJoint("inner 0-1", bodies[0], bodies[1], &gone);
  auto* keep = new TestJoint("inner 0-2", bodies[0], bodies[2], &gone);
  // This joint belongs to the other group although one of its bodies sits in the first. It shows
  // that leaving a group destroys the joints that group owns, but merely unlinks a foreign one.
  auto* across = new TestJoint("across", bodies[1], outsider, &gone);
  group->AddJoint(inner);
  group->AddJoint(keep);
  other->AddJoint(across);
  EXPECT_TRUE(across->IsLinked());
  EXPECT_NE(nullptr, bodies[1]->constraintList);

  // The last body fills the gap instead of the rest shifting down: slots 0, 1, 2 become 0, 2. Body
  // 2 must have its stored index changed from 2 to 1 along with the move, or its later removal
  // would address the wrong slot.
  group->RemoveBody(bodies[1]);
  EXPECT_EQ(2u, group->BodyCount());
  EXPECT_EQ(bodies[2], group->GetBody(1));
  EXPECT_EQ(1, bodies[2]->indexInGroup);
  EXPECT_EQ(group, bodies[2]->state->group);
  EXPECT_EQ(nullptr, bodies[1]->state->group);
  EXPECT_EQ(-1, bodies[1]->indexInGroup);
  // The group's joint on the body went; the other group's stays there, unlinked.
  EXPECT_EQ(std::vector<std::string>{"inner 0-1"}, gone);
  ASSERT_EQ(1u, group->JointCount());
  EXPECT_EQ(keep, group->GetJoint(0));
  ASSERT_EQ(1u, other->JointCount());
  EXPECT_FALSE(across->IsLinked());
  EXPECT_EQ(nullptr, bodies[1]->constraintList);
  EXPECT_EQ(nullptr, outsider->constraintList);
  // The joint left on body 0 is still listed in its lists, alone.
  EXPECT_EQ(keep, bodies[0]->constraintList);
  // The list is circular, so a joint that is alone on a body is its own successor; null is not the
  // end mark here.
  EXPECT_EQ(keep, keep->NextFor(bodies[0]));

  // Removing a joint the group does not hold changes nothing.
  group->RemoveJoint(across);
  EXPECT_EQ(1u, group->JointCount());

  // The removed body no longer has a group to destroy it. It goes before calls is cleared, so its
  // end hook is not counted among those of the group's bodies.
  delete bodies[1];
  calls.clear();
  gone.clear();
  delete group;  // bodies last first, then the joints
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(bodies[2], calls[0].body);
  EXPECT_EQ(bodies[0], calls[1].body);
  EXPECT_EQ(std::vector<std::string>{"inner 0-2"}, gone);
  delete other;
}

// What the group callbacks and the observer were told, in order.
std::vector<std::string> g_Told;

// Follows one group through joining, joint changes, leaving and destruction, and checks which
// callback speaks at each stage. Numbers in the recorded text are event codes, followed by an id,
// kind or user word.
TEST_F(MotionBodies, GroupCallbacksAndTheObserverHearOfBodiesAndJoints) {
  // The callbacks capture nothing and reach this vector as a global, so it must be emptied before
  // the first of them can run.
  g_Told.clear();
  // The group below claims a world that is not one: the worlds' body-event handler must
  // not see its bodies.
  Motion::RemoveBodyHook(&Motion::World::HandleBodyEvent);
  Motion::SetBodyGroupBodyCallback([](BodyGroup*, Body* body, s32 event) -> s32 {
    g_Told.push_back("body " + std::to_string(event) + " id " + std::to_string(body->state->id));
    return 0;
  });
  Motion::SetBodyGroupJointCallback([](BodyGroup*, Motion::Constraint* joint, s32 event) -> s32 {
    g_Told.push_back("joint " + std::to_string(event) + " kind " + std::to_string(joint->GetKind()));
    return 0;
  });
  Motion::ObserverCallbacks observer;
  observer.body = [](Body*, s32 event, u32 userData) {
    g_Told.push_back("observer body " + std::to_string(event) + " " + std::to_string(userData));
  };
  observer.bodyGroup = [](BodyGroup*, s32 event, u32 userData) -> s32 {
    g_Told.push_back("observer group " + std::to_string(event) + " " + std::to_string(userData));
    return 0;
  };
  observer.bodyShape = [](Body*, u32 index, s32 event, u32 userData) {
    g_Told.push_back("observer shape " + std::to_string(index) + " " + std::to_string(event) + " " +
                     std::to_string(userData));
  };
  Motion::SetObserverCallbacks(observer);

  std::vector<std::string> gone;
  BodyGroup* group = BodyGroup::Create(nullptr);
  // Different user words tell the sources apart in the log: 9 for the group, 5 for the first body,
  // and 0 for the ground, which keeps its default.
  group->userData = 9;
  RigidBody* first = RigidBody::Create(nullptr);
  StaticBody* ground = StaticBody::Create(nullptr);
  first->userData = 5;
  ground->AddShape(new Motion::BoxShape(1, 1, 1), *Motion::g_IdentityTransform);
  group->AddBody(first);
  group->AddBody(ground);
  // The log has not been cleared since the callbacks were installed, so this also shows that
  // creating the bodies and adding a shape report nothing.
  EXPECT_EQ((std::vector<std::string>{"body 0 id " + std::to_string(first->state->id),
                                      "body 0 id " + std::to_string(ground->state->id)}),
            g_Told);

  // In a world a joint is announced when both bodies take part: not with a disabled
  // body, nor between a kinematic body and a static one.
  group->world = reinterpret_cast<Motion::World*>(group);  // any non-null world
  struct JointCase {
    const char* name;
    bool disabled;
    bool kinematic;
    bool announced;
  };
  for (const JointCase& c : std::vector<JointCase>{{"plain", false, false, true},
                                                   {"first disabled", true, false, false},
                                                   {"kinematic on static", false, true, false}}) {
    SCOPED_TRACE(c.name);
    // Both switches are set anew for each round, so a case does not inherit the disabled or
    // kinematic state of the one before it.
    first->SetEnabled(!c.disabled);
    first->SetKinematic(c.kinematic);
    auto* joint = new TestJoint(c.name, first, ground, &gone);
    g_Told.clear();
    group->AddJoint(joint);
    EXPECT_EQ(c.announced, g_Told == std::vector<std::string>{"joint 2 kind 1"});
    // Linking does not depend on the announcement: a joint on a disabled body is still entered in
    // the bodies' lists.
    EXPECT_TRUE(joint->IsLinked());
    // Out of the group again: announced only when the joint sits in an island.
    g_Told.clear();
    // The joint's own address serves as a non-null island mark. With it set, the removal is
    // announced even in the two rounds where the adding was not.
    joint->island = reinterpret_cast<Motion::Island*>(joint);
    group->RemoveJoint(joint);
    EXPECT_EQ(std::vector<std::string>{"joint 3 kind 1"}, g_Told);
    EXPECT_FALSE(joint->IsLinked());
    EXPECT_EQ(0u, group->JointCount());
    // RemoveJoint hands the joint back without destroying it, so the test has to delete it.
    delete joint;
  }
  first->SetEnabled(true);
  first->SetKinematic(false);

  // Leaving a group that is in a world raises hook 3 first.
  calls.clear();
  g_Told.clear();
  group->RemoveBody(first);
  EXPECT_EQ(std::vector<u32>{3}, Events());
  EXPECT_EQ((std::vector<std::string>{"body 1 id " + std::to_string(first->state->id)}), g_Told);
  // The body joins again behind the ground, giving the order ground, first. Destruction runs from
  // the last, so the observer hears user word 5, then the ground's 0, then the ground's shape 0,
  // and the group itself at the end.
  group->AddBody(first);
  group->world = nullptr;

  g_Told.clear();
  delete group;
  EXPECT_EQ((std::vector<std::string>{"observer body 1 5", "observer body 1 0", "observer shape 0 1 0",
                                      "observer group 1 9"}),
            g_Told);
  // An empty set replaces the callbacks, which would otherwise stay installed after this test and
  // keep writing to the log.
  Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
}

// Reads entries around a hole first, then derives the entry flags from the optional trailing bytes
// and the kind and state of the body.
TEST_F(MotionBodies, StaticBodyChunksReadEntriesHolesAndFlags) {
  auto* sphere = new Motion::SphereShape(1.0f);
  auto* second = new Motion::SphereShape(2.0f);
  // Three entries with an empty slot in the middle.
  {
    EntryChunk first{0};
    EntryChunk third{1};
    ChunkWriter w;
    WriteStaticBody(w, {&first, nullptr, &third});
    ChunkReader reader(w.Data(), w.Size());
    reader.Register(sphere, Motion::TypeCode::kShape);
    reader.Register(second, Motion::TypeCode::kShape);
    StaticBody* body = StaticBody::Create(nullptr);
    EXPECT_TRUE(body->Read(reader));
    // The entry count includes the hole and the live count does not. The third entry keeps index
    // 2, so shape indexes survive gaps.
    EXPECT_EQ(3u, body->EntryCount());
    EXPECT_EQ(2u, body->liveCount);
    EXPECT_EQ(nullptr, body->Entry(1).shape);
    EXPECT_EQ(second, body->Entry(2).shape);
    delete body;  // the body owned both shapes
  }

  // The valid bit of a mass-less entry (a = 0) on a moving, non-kinematic body: 95
  // bytes leave it clear, a 97th byte decides it; a static or kinematic body or a
  // mass-bearing entry makes it valid.
  struct FlagCase {
    const char* name;
    bool rigid;
    u8 stateFlags;
    u8 a;
    s32 d, e;
    u8 flags;
  };
  // A d or e of -1 leaves that trailing byte out, giving chunks of 95, 96 or 97 bytes. The flags
  // add up from 0x0C (collides and responds): valid adds 0x02, mass 0x01 and flagged 0x10. The
  // last case has mass, which makes it valid, and d = 1, so 0x0C + 0x02 + 0x01 + 0x10 = 0x1F. A
  // 97th byte outranks the derived valid bit, even on a static body.
  const std::vector<FlagCase> flagCases = {
      {"95 bytes, moving", true, 0, 0, -1, -1, 0x0C},
      {"97th byte 1", true, 0, 0, 0, 1, 0x0E},
      {"97th byte 0 on a static body", false, 0, 0, 0, 0, 0x0C},
      {"95 bytes, static", false, 0, 0, -1, -1, 0x0E},
      {"95 bytes, kinematic", true, BodyStateFlag::kKinematic, 0, -1, -1, 0x0E},
      {"95 bytes, mass-bearing", true, 0, 1, -1, -1, 0x0F},
      {"96 bytes, flagged", true, 0, 1, 1, -1, 0x1F},
  };
  for (const FlagCase& c : flagCases) {
    SCOPED_TRACE(c.name);
    EntryChunk entry{0};
    entry.a = c.a;
    entry.d = c.d;
    entry.e = c.e;
    // Element 10 is the y translation. A shift this small is dropped, so the entry holds no
    // transform record of its own.
    entry.transform[10] = 5e-7f;  // within 1e-6: the shared record
    ChunkWriter w;
    WriteStaticBody(w, {&entry}, c.stateFlags);
    if (c.rigid) WriteRigidChunks(w);
    ChunkReader reader(w.Data(), w.Size());
    // A new shape is needed in each round because the body destroys the one it took.
    auto* shape = new Motion::SphereShape(1.0f);
    reader.Register(shape, Motion::TypeCode::kShape);
    StaticBody* body = c.rigid ? RigidBody::Create(nullptr) : StaticBody::Create(nullptr);
    EXPECT_TRUE(body->Read(reader));
    EXPECT_EQ(c.flags, body->Entry(0).entryFlags);
    EXPECT_EQ(Motion::g_IdentityTransform, body->Entry(0).localTransform);
    delete body;
  }
}

// Each block damages a stream in a different way and checks that the counts stay consistent, so
// that the partly read object can still be deleted normally.
TEST_F(MotionBodies, DamagedChunksLeaveHolesAndFailTheReader) {
  // More entries than a body holds: nothing read.
  {
    ChunkWriter w;
    WriteBodyBase(w);
    w.BeginChunk(0x0E02);
    // 0x8000 is 32768, one more than kMaxEntries (0x7FFF), so this is the smallest count that is
    // refused.
    w.U32(0x8000);
    w.EndChunk();
    ChunkReader reader(w.Data(), w.Size());
    StaticBody* body = StaticBody::Create(nullptr);
    EXPECT_FALSE(body->Read(reader));
    EXPECT_EQ(0u, body->EntryCount());
    EXPECT_EQ(0u, body->liveCount);
    delete body;
  }
  // A reference to no object stays a hole; one to a later object counts once the
  // reader resolved it and the body settled.
  {
    // Index 7 is never registered. Index 1 does not exist during Read, but the shape registered
    // afterwards receives it, because the body already holds 0.
    EntryChunk missing{7};
    EntryChunk later{1};
    ChunkWriter w;
    WriteStaticBody(w, {&missing, &later});
    ChunkReader reader(w.Data(), w.Size());
    StaticBody* body = StaticBody::Create(nullptr);  // takes table entry 0
    body->Read(reader);
    EXPECT_EQ(2u, body->EntryCount());
    EXPECT_EQ(0u, body->liveCount);
    auto* shape = new Motion::BoxShape(1.0f, 1.0f, 1.0f);
    reader.Register(shape, Motion::TypeCode::kShape);
    EXPECT_FALSE(reader.ResolveFixups());  // index 7 stays unresolved
    // Must follow ResolveFixups. Resolving supplies the shape pointer, but the live count and
    // bounds still describe a body without shapes until this call takes the resolved entry into
    // account.
    body->SettleEntries();
    EXPECT_EQ(1u, body->liveCount);
    EXPECT_EQ(nullptr, body->Entry(0).shape);
    EXPECT_EQ(shape, body->Entry(1).shape);
    ExpectBox({{-1, -1, -1}, {1, 1, 1}}, body->state->bounds);
    reader.Close();
    delete body;
  }
  // A group stream without its counts chunk: no bodies, no joints.
  {
    ChunkWriter w;
    w.BeginChunk(0x0A03);
    w.EndChunk();
    w.BeginChunk(0x0A02);
    w.EndChunk();
    ChunkReader reader(w.Data(), w.Size());
    BodyGroup* group = BodyGroup::Create(nullptr);
    EXPECT_FALSE(group->Read(reader));
    EXPECT_EQ(0u, group->BodyCount());
    EXPECT_EQ(0u, group->JointCount());
    delete group;
  }
  // A group that counts more bodies than its chunk holds reads none of them.
  {
    ChunkWriter w;
    w.BeginChunk(0x0A01);
    // The count claims 0x40000000 bodies while the chunk below carries one reference. The group
    // has to refuse the whole list rather than keep the single body that is there.
    w.U32(0x40000000);
    w.U32(0);
    w.EndChunk();
    w.BeginChunk(0x0A03);
    w.Reference(Motion::TypeCode::kBody, 0);
    w.EndChunk();
    ChunkReader reader(w.Data(), w.Size());
    BodyGroup* group = BodyGroup::Create(nullptr);
    EXPECT_FALSE(group->Read(reader));
    EXPECT_EQ(0u, group->BodyCount());
    delete group;
  }
}

// Reads a group before its bodies exist. Its references to indexes 1 and 2 are filled in by
// ResolveFixups once the two bodies are registered behind the group, which holds index 0.
TEST_F(MotionBodies, GroupChunksNameBodiesAndJoints) {
  ChunkWriter w;
  w.BeginChunk(0x0301);
  w.U32(77);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x0A01);
  // Two bodies and no joints; the body list and the empty joint list that follow have to agree
  // with these counts.
  w.U32(2);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x0A03);
  w.Reference(Motion::TypeCode::kBody, 1);
  w.Reference(Motion::TypeCode::kBody, 2);
  w.EndChunk();
  w.BeginChunk(0x0A02);
  w.EndChunk();
  w.BeginChunk(0x0A06);
  w.U8(1);
  w.EndChunk();
  ChunkReader reader(w.Data(), w.Size());
  BodyGroup* group = BodyGroup::Create(nullptr);
  EXPECT_TRUE(group->Read(reader));
  StaticBody* first = StaticBody::Create(nullptr);
  RigidBody* second = RigidBody::Create(nullptr);
  reader.Register(first, Motion::TypeCode::kBody);
  reader.Register(second, Motion::TypeCode::kBody);
  EXPECT_TRUE(reader.ResolveFixups());
  EXPECT_EQ(77u, group->userData);
  EXPECT_TRUE(group->internalFiltering);
  ASSERT_EQ(2u, group->BodyCount());
  EXPECT_EQ(first, group->GetBody(0));
  EXPECT_EQ(second, group->GetBody(1));
  calls.clear();
  delete group;  // destroys both bodies
  EXPECT_EQ((std::vector<u32>{10, 10}), Events());
}

// A scene of one material, one group with a static and a rigid body, and two spheres
// (object table: 0 root, 1 material, 2 group, 3 and 4 the bodies, 5 and 6 the shapes).
// secondEntryShape names the shape of the rigid body's entry.
ChunkWriter SceneWithBodies(u32 secondEntryShape) {
  ChunkWriter w;
  w.BeginChunk(0x0601);
  for (u32 count : {0u, 1u, 0u, 2u, 1u, 0u, 0u, 0u, 0u}) w.U32(count);
  w.EndChunk();
  w.BeginChunk(0x2201);
  w.S32(5);
  w.F32(0.5f);
  w.F32(0.25f);
  w.EndChunk();
  w.BeginChunk(0x0A01);
  w.U32(2);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x0A03);
  // The group names bodies that come later in the stream, so these references stay open until the
  // loader has read both.
  w.Reference(Motion::TypeCode::kBody, 3);
  w.Reference(Motion::TypeCode::kBody, 4);
  w.EndChunk();
  w.BeginChunk(0x0A02);
  w.EndChunk();
  EntryChunk first{5};
  EntryChunk second{secondEntryShape};
  // The static body is written first and so becomes object 3, the rigid one object 4. The group's
  // slots 0 and 1 follow from that order.
  for (u16 kind : {Motion::BodyKind::kStatic, Motion::BodyKind::kRigid}) {
    w.BeginChunk(0x0C01);
    w.U16(kind);
    w.U16(0);
    w.EndChunk();
    WriteStaticBody(w, {kind == Motion::BodyKind::kStatic ? &first : &second});
    if (kind == Motion::BodyKind::kRigid) WriteRigidChunks(w);
  }
  // The spheres take indexes 5 and 6 in this order. Their different radii let a test tell which
  // sphere an entry received.
  for (f32 radius : {1.0f, 2.0f}) {
    w.BeginChunk(0x1201);
    w.U16(2);
    w.EndChunk();
    w.BeginChunk(0x1202);
    w.Reference(Motion::TypeCode::kMaterial, 1);
    w.EndChunk();
    w.BeginChunk(0x1203);
    w.F32(radius);
    w.EndChunk();
  }
  return w;
}

// Loads the same scene twice, once with a sphere for each body and once with both bodies claiming
// the same sphere.
TEST_F(MotionBodies, ScenesBringGroupsBodiesAndTheirShapes) {
  Motion::Root& root = *Motion::g_Root;
  const u8 broadPhase = 1;
  {
    const ChunkWriter w = SceneWithBodies(6);
    ChunkReader reader(w.Data(), w.Size());
    root.LoadScene(reader, &broadPhase);
    EXPECT_EQ(0, reader.failed);
    ASSERT_EQ(1u, root.bodyGroups.count);
    auto* group = static_cast<BodyGroup*>(root.bodyGroups[0]);
    ASSERT_EQ(2u, group->BodyCount());
    auto* still = static_cast<StaticBody*>(group->GetBody(0));
    auto* moving = static_cast<StaticBody*>(group->GetBody(1));
    EXPECT_EQ(Motion::BodyKind::kStatic, still->state->kind);
    EXPECT_EQ(Motion::BodyKind::kRigid, moving->state->kind);
    EXPECT_EQ(group, moving->state->group);
    EXPECT_EQ(1, moving->indexInGroup);
    ASSERT_EQ(1u, still->liveCount);
    ASSERT_EQ(1u, moving->liveCount);
    EXPECT_EQ(1.0f, static_cast<Motion::SphereShape*>(still->Entry(0).shape)->radius);
    EXPECT_EQ(2.0f, static_cast<Motion::SphereShape*>(moving->Entry(0).shape)->radius);
    // The second load expects exactly one group in the root, so this one has to be gone by then.
    delete group;
  }
  // Both entries name the first sphere: the second entry becomes a hole and the second
  // sphere, which no entry took, goes.
  {
    // A shape has one owner, since a body destroys its shapes; two entries holding the same sphere
    // would destroy it twice. The reader is marked failed, yet the group and both bodies are still
    // delivered.
    const ChunkWriter w = SceneWithBodies(5);
    ChunkReader reader(w.Data(), w.Size());
    root.LoadScene(reader, &broadPhase);
    EXPECT_EQ(1, reader.failed);
    ASSERT_EQ(1u, root.bodyGroups.count);
    auto* group = static_cast<BodyGroup*>(root.bodyGroups[0]);
    auto* moving = static_cast<StaticBody*>(group->GetBody(1));
    EXPECT_EQ(0u, moving->liveCount);
    EXPECT_EQ(nullptr, moving->Entry(0).shape);
    delete group;
  }
}

// Clones a body whose entry is flagged but not valid, and checks what is carried over, what is
// recalculated and what is left behind.
TEST_F(MotionBodies, ClonesCopyShapesFiltersAndTransformButNoGroup) {
  auto* shape = new Motion::SphereShape(1.0f);
  EntryChunk entry{0};
  entry.d = 1;  // flagged
  entry.e = 0;  // not valid: the clone's entry does not collide
  entry.filterWord = 0x00F0F0F0;
  ChunkWriter w;
  WriteStaticBody(w, {&entry}, BodyStateFlag::kTrigger | BodyStateFlag::kGroupFiltering);
  ChunkReader reader(w.Data(), w.Size());
  reader.Register(shape, Motion::TypeCode::kShape);
  StaticBody* source = StaticBody::Create(nullptr);
  ASSERT_TRUE(source->Read(reader));
  // Brings the state's filter unions in line with the entry just read, as they are compared with
  // the clone's further down.
  source->RecomputeUnions();
  BodyGroup* group = BodyGroup::Create(nullptr);
  group->internalFiltering = true;
  group->AddBody(source);
  source->SetTransform(MakeTransform(0.4f, Vector4{1, 0, 0, 0}, Vector4{1, 2, 3, 0}));
  // The source entry still has its collides bit although it is not valid. The clone loses the bit,
  // because collides counts only together with valid.
  ASSERT_TRUE(source->Entry(0).entryFlags & EntryFlag::kCollides);

  calls.clear();
  auto* clone = static_cast<StaticBody*>(source->Clone("copy"));
  ASSERT_NE(nullptr, clone);
  EXPECT_TRUE(calls.empty());  // in no group: no hooks
  EXPECT_EQ(nullptr, clone->state->group);
  ASSERT_EQ(1u, clone->liveCount);
  const Motion::ShapeEntry& copy = clone->Entry(0);
  // The clone needs a shape object of its own, as both bodies destroy what their entries hold.
  EXPECT_NE(shape, copy.shape);
  EXPECT_EQ(Motion::ShapeKind::kSphere, copy.shape->kind);
  EXPECT_FALSE(copy.entryFlags & EntryFlag::kCollides);
  EXPECT_FALSE(copy.entryFlags & EntryFlag::kResponds);
  EXPECT_TRUE(copy.entryFlags & EntryFlag::kFlagged);
  EXPECT_EQ(1u, clone->flaggedSetMask & 1);
  // The 32-bit filter word 0x00F0F0F0 appears in both the upper and the lower half of the 64-bit
  // flags.
  EXPECT_EQ(0x00F0F0F000F0F0F0ull, copy.collisionFlags);
  EXPECT_EQ(source->state->filter.collisionFlags, clone->state->filter.collisionFlags);
  EXPECT_EQ(source->state->rayCastFlags, clone->state->rayCastFlags);
  EXPECT_TRUE(clone->state->flags & BodyStateFlag::kTrigger);
  EXPECT_TRUE(clone->state->flags & BodyStateFlag::kGroupFiltering);
  // The clone's only entry does not collide, so the body as a whole is marked as having no
  // colliding shape.
  EXPECT_TRUE(clone->state->flags & BodyStateFlag::kNoCollidingShape);
  ExpectTransform(source->transform, clone->transform);
  // The clone is in no group and is deleted by hand, while the source goes with its group.
  delete clone;
  delete group;
}

}  // namespace
