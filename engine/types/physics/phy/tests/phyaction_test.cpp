// Physics-object actions over the real physics library: their file records, the random
// pick by the shared seed, delays and cancelling on the world's running list, touch
// watches, and what an entry does to a body.
#include <gtest/gtest.h>

#include "engine/base/math/tables.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/phy/tests/phytypefixture.h"
#include "tools/pack/physhapewriter.h"

namespace {

pack::PhyBodySourceRecord ActionTestBox(u32 kind) {
  pack::PhyBodySourceRecord body;
  body.kind = kind;
  pack::PhyShapeSourceRecord box;
  box.kind = 1;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 0.5f;
  box.collisionGroup = 1;
  box.flags = 0x18;
  body.shapes = {box};
  return body;
}

// An action of that id whose one entry sets the mass of the bodies given.
pack::PhyActionSourceRecord MassAction(s32 id, f32 mass, std::vector<u32> bodies = {0}) {
  pack::PhyActionSourceRecord action;
  action.id = id;
  pack::PhyActionEntrySourceRecord entry;
  entry.bodies = std::move(bodies);
  entry.mass = mass;
  action.entries = {entry};
  return action;
}

class PhyActions : public PhyType {
 protected:
  PhyModifier* PlaceWith(std::vector<pack::PhyActionSourceRecord> actions, u32 bodyKind = 1) {
    pack::PhyObjectSource source;
    source.bodies = {ActionTestBox(bodyKind)};
    source.actions = std::move(actions);
    PhyModifier* phy = Place(MakeObject(), source);
    if (phy) m_Body = phy->GetBody(0)->GetPhysicsBody();
    return phy;
  }
  physics::World* MainWorld() { return m_Module.GetWorld(PhysicsModule::kMainWorld); }
  bool Running(PhyAction* action) { return MainWorld()->GetList(physics::World::kListActions).Find(action) >= 0; }
  physics::Body* m_Body = nullptr;
};

TEST_F(PhyActions, RecordsOfEveryVersionRead) {
  pack::PhyActionSourceRecord action;
  action.id = 5;
  action.randomPick = 1;
  action.notifyGroup = 1;
  action.delayed = 1;
  action.randomDelay = 1;
  action.waitForBodies = 1;
  action.watchedBodies = {0, 3};
  pack::PhyActionEntrySourceRecord entry;
  entry.bodies = {0, 9};
  entry.motionMode = 1;
  entry.jointMotorValue = 0.5f;
  entry.mass = 2.0f;
  entry.linearDamping = 0.25f;
  entry.angularDamping = 0.75f;
  entry.setGroup = 1;
  entry.group = 6;
  entry.blendKind = 1;
  entry.motorTarget = 0.3f;
  entry.blendDuration = 4.0f;
  action.entries = {entry, entry};
  for (u32 v : {26u, 28u, 29u, 32u, 33u, 37u, 47u, 48u, 56u}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << v << (big ? " big-endian" : ""));
      pack::PhyObjectSource source;
      source.version = v;
      source.bigEndian = big;
      source.bodies = {ActionTestBox(1)};
      source.actions = {action, MassAction(2, 1.0f)};
      PhyModifier* phy = Load(MakeObject(), source);
      ASSERT_NE(nullptr, phy);
      ASSERT_EQ(2u, phy->m_actions.Count());
      const PhyAction* read = phy->m_actions[0];
      EXPECT_EQ(5, read->m_id);
      EXPECT_EQ(v >= 27 ? 1u : 0u, read->m_randomPick);
      EXPECT_EQ(v >= 37 ? 1u : 0u, read->m_notifyGroup);
      EXPECT_EQ(v >= 33 ? 1u : 0u, read->m_delayed);
      EXPECT_EQ(v >= 33 ? 2u : 0u, read->m_watchedBodies.Count());
      EXPECT_EQ(-1.0f, read->m_timer);
      ASSERT_EQ(2u, read->m_entries.Count());
      const PhyActionEntry* e = read->m_entries[1];
      ASSERT_EQ(2u, e->m_bodies.Count());
      EXPECT_EQ(9u, e->m_bodies[1]);
      EXPECT_EQ(1, e->m_motionMode);
      EXPECT_EQ(v >= 27 ? 2.0f : 0.0f, e->m_mass);
      EXPECT_EQ(v >= 27 ? 0.5f : 1.0f, e->m_jointMotorValue);
      EXPECT_EQ(v >= 48 ? 0.25f : -1.0f, e->m_linearDamping);
      EXPECT_EQ(v >= 31 ? 6 : 5, e->m_group);
      EXPECT_EQ(v >= 29 ? 1 : -1, e->m_blendKind);
      EXPECT_EQ(v >= 29 ? 0.3f : -1.0f, e->m_motorTarget);
      EXPECT_EQ(4.0f, e->m_blendDuration);
      EXPECT_EQ(2, phy->m_actions[1]->m_id);
    }
  }
  // Counts the bytes left cannot hold refuse the file before anything is made.
  pack::PhyObjectSource source;
  source.bodies = {ActionTestBox(1)};
  source.actions = {MassAction(1, 1.0f)};
  std::vector<u8> file = pack::WritePhyObjectFile(source);
  const size_t entryCount = file.size() - 4 - 4 * 13;  // before the option word and the one entry
  for (size_t at : {entryCount, entryCount + 4}) {
    std::vector<u8> bad = file;
    bad[at] = bad[at + 1] = bad[at + 2] = 0xFF;
    m_Files.files[kPhyFileKey] = bad;
    loa::RequestSlot slot = {kPhyFileKey, Keel::ToRef32(MakeObject()), nullptr, &LoadPhyObject};
    EXPECT_EQ(nullptr, LoadPhyObject(&slot)) << at;
  }
}

TEST_F(PhyActions, RandomPickDrawsFromTheSharedSeed) {
  PhyModifier* none = PlaceWith({MassAction(1, 2.0f)});
  ASSERT_NE(nullptr, none);
  const u32 seed = mth::QuickRandom::state.load();
  none->TriggerAction(PhyAction::kRandomId, 0.0f);
  EXPECT_EQ(seed, mth::QuickRandom::state.load());
  EXPECT_NE(2.0f, m_Body->GetMass());

  std::vector<pack::PhyActionSourceRecord> actions = {MassAction(1, 2.0f), MassAction(1, 3.0f), MassAction(1, 4.0f),
                                                      MassAction(1, 5.0f)};
  for (u32 i = 0; i < 3; ++i) actions[i].randomPick = 1;
  PhyModifier* phy = PlaceWith(actions);
  ASSERT_NE(nullptr, phy);
  for (u32 round = 0; round < 4; ++round) {
    const u32 before = mth::QuickRandom::state.load();
    const u32 next = (before * 3877u + 29573u) & 0x1FFFFu;
    phy->TriggerAction(PhyAction::kRandomId, 0.0f);
    EXPECT_EQ(next, mth::QuickRandom::state.load());
    EXPECT_EQ(2.0f + static_cast<f32>(((next >> 8) ^ next) % 3), m_Body->GetMass());
  }
  // Another id takes the first action of that id.
  phy->TriggerAction(1, 0.0f);
  EXPECT_EQ(2.0f, m_Body->GetMass());
  phy->TriggerAction(8, 0.0f);
  EXPECT_EQ(2.0f, m_Body->GetMass());
}

TEST_F(PhyActions, DelaysRunOnTheWorldListAndAreCancelledForGood) {
  pack::PhyActionSourceRecord delayed = MassAction(1, 3.0f);
  delayed.delayed = 1;
  PhyModifier* phy = PlaceWith({delayed, MassAction(2, 5.0f, {0, 4})});
  ASSERT_NE(nullptr, phy);
  PhyAction* first = phy->m_actions[0];
  // A delay of 0 applies at once.
  phy->TriggerAction(1, 0.0f);
  EXPECT_EQ(3.0f, m_Body->GetMass());
  EXPECT_FALSE(Running(first));
  m_Body->SetMass(1.0f);
  // A delay counts down with the frames.
  phy->TriggerAction(1, 0.1f);
  EXPECT_TRUE(Running(first));
  EXPECT_FLOAT_EQ(0.1f, first->m_timer);
  Step(3);
  EXPECT_EQ(1.0f, m_Body->GetMass());
  Step(4);
  EXPECT_EQ(3.0f, m_Body->GetMass());
  EXPECT_EQ(0.0f, first->m_timer);
  EXPECT_FALSE(Running(first));
  // A second action (whose body 4 is not there) cancels the running one for good.
  m_Body->SetMass(1.0f);
  phy->TriggerAction(1, 0.1f);
  phy->TriggerAction(2, 0.0f);
  EXPECT_EQ(5.0f, m_Body->GetMass());
  EXPECT_FALSE(Running(first));
  Step(30);
  EXPECT_EQ(5.0f, m_Body->GetMass());
  // A running action that is duplicated runs in the copy too; removing it takes it off.
  phy->TriggerAction(1, 0.5f);
  auto* copy = static_cast<PhyModifier*>(phy->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(nullptr, copy);
  m_Made.push_back(copy);
  ASSERT_EQ(2u, copy->m_actions.Count());
  EXPECT_TRUE(Running(copy->m_actions[0]));
  EXPECT_EQ(5.0f, copy->m_actions[1]->m_entries[0]->m_mass);
  copy->RemoveAction(0);
  EXPECT_EQ(1u, copy->m_actions.Count());
  EXPECT_EQ(1u, MainWorld()->GetList(physics::World::kListActions).Count());
}

TEST_F(PhyActions, TouchWatchesApplyOnTheFirstTouch) {
  pack::PhyObjectSource ground;
  ground.bodies = {ActionTestBox(PhyBody::kStatic)};
  ASSERT_NE(nullptr, Place(MakeObject({0.0f, 0.0f, -0.5f}), ground));
  pack::PhyActionSourceRecord watch = MassAction(1, 6.0f);
  watch.waitForBodies = 1;
  watch.watchedBodies = {0, 5};  // body 5 is not there
  pack::PhyObjectSource source;
  source.bodies = {ActionTestBox(PhyBody::kDynamic)};
  source.actions = {watch};
  PhyModifier* phy = Place(MakeObject({0.0f, 0.0f, 0.6f}), source);
  ASSERT_NE(nullptr, phy);
  PhyAction* action = phy->m_actions[0];
  PhyBody* body = phy->GetBody(0);
  physics::Body* engine = body->GetPhysicsBody();
  phy->TriggerAction(1, 0.0f);
  EXPECT_TRUE(Running(action));
  EXPECT_NE(0u, body->m_bodyFlags & PhyAction::kWatchedBodyFlag);
  EXPECT_NE(0u, engine->GetFlags() & physics::Body::kFlagTimerReports);
  // It falls a tenth of a unit onto the ground: the frame it first touches applies the
  // action (its contact details go with the watch).
  u32 frame = 0;
  for (; frame < 60 && engine->GetMass() != 6.0f; ++frame) {
    EXPECT_EQ(0u, engine->GetContactDetailCount()) << frame;
    Step(1);
  }
  EXPECT_EQ(6.0f, engine->GetMass());
  EXPECT_GT(frame, 1u);
  EXPECT_LT(engine->GetTransform().m[3][2], 0.52f);  // on the ground's top at 0
  EXPECT_FALSE(Running(action));
  EXPECT_EQ(0u, body->m_bodyFlags & PhyAction::kWatchedBodyFlag);
  EXPECT_EQ(0u, engine->GetFlags() & physics::Body::kFlagTimerReports);
}

TEST_F(PhyActions, EntriesChangeTheirBodies) {
  pack::PhyActionSourceRecord action;
  action.id = 1;
  pack::PhyActionEntrySourceRecord entry;
  entry.bodies = {0};
  entry.motionMode = physics::kMotionMotor;
  entry.linearDamping = 0.5f;
  entry.angularDamping = 0.25f;
  entry.setGroup = 1;
  entry.group = 6;
  entry.blendKind = 0;
  entry.blendDuration = 0.0f;
  action.entries = {entry};
  PhyModifier* phy = PlaceWith({action}, PhyBody::kKinematic);
  ASSERT_NE(nullptr, phy);
  phy->TriggerAction(1, 0.0f);
  // Driven by a parent joint it has not: dynamic.
  EXPECT_EQ(physics::kMotionDynamic, m_Body->GetMotionMode());
  EXPECT_EQ(0.5f, m_Body->GetLinearDamping());
  EXPECT_EQ(0.25f, m_Body->GetAngularDamping());
  EXPECT_EQ(6u, phy->GetBody(0)->GetShape(0)->m_collisionGroup);
  // A blend of duration 0 ends at its first update.
  PhyBody* body = phy->GetBody(0);
  EXPECT_TRUE(body->IsBlending());
  body->UpdateBlend(1.0f / 60.0f);
  EXPECT_FALSE(body->IsBlending());
}

}  // namespace
