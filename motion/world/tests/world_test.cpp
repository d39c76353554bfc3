#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/world/contactpair.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/tests/worldfixture.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::RigidBody;
using Motion::StaticBody;
using Motion::World;

using MotionWorld = MotionWorldTest;

TEST_P(MotionWorld, StepsReportCountersAndSettingsAsTheWorldCasesSay) {
  EXPECT_EQ((std::vector<s32>{0}), record.worldEvents);
  // A world without bodies: one call of the step callback with two empty lists, whose
  // result the step answers.
  EXPECT_EQ(1u, world->stepCounter);
  record.stepResult = 7;
  EXPECT_EQ(7, Step());
  EXPECT_EQ(2u, world->stepCounter);
  ASSERT_EQ(1u, record.slept.size());
  EXPECT_TRUE(record.slept[0].empty());
  EXPECT_TRUE(record.woken[0].empty());
  EXPECT_EQ(0u, world->islands->active.count);

  // No step callback: 0, and the lists are emptied all the same.
  BodyGroup* group = Group();
  RigidBody* ball = Ball(group, At(0, 0, 0));
  Motion::WorldAddBodyGroup(world, group, true);
  EXPECT_TRUE(Asleep(ball));
  Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
  world->WakeBody(ball);
  EXPECT_EQ(1u, world->islands->wokenBodies.count);
  EXPECT_EQ(0, Step());
  EXPECT_EQ(0u, world->islands->wokenBodies.count);
  EXPECT_EQ(0u, world->islands->sleptBodies.count);

  // A step that is not a positive finite number steps nothing.
  const u32 counter = world->stepCounter;
  for (f32 dt : {0.0f, -1.0f, NAN, INFINITY}) EXPECT_EQ(0, Motion::StepWorld(world, dt)) << dt;
  EXPECT_EQ(counter, world->stepCounter);
}

TEST_P(MotionWorld, AStaticBodyChangedTwiceInAStepIsResynchronisedOnce) {
  SetGravity(0.0f);
  BodyGroup* group = Group();
  RigidBody* ball = Ball(group, At(0, 0, 0));
  StaticBody* rock = Rock(group, At(1.5f, 0, 0));
  Motion::WorldAddBodyGroup(world, group, false);
  Step();
  ASSERT_EQ(1u, ContactPairs());
  ASSERT_EQ(ball->island, world->islands->active[0]);
  EXPECT_EQ(1u, ball->island->contacts.count);

  // The first change drops the pair; a pair put back by hand survives the second change
  // of the same step, and goes with the first change of the next.
  rock->SetTranslation(At(1.6f, 0, 0));
  EXPECT_EQ(0u, ContactPairs());
  EXPECT_EQ(0u, ball->island->contacts.count);
  EXPECT_EQ(world->stepCounter, rock->state->stepStamp);
  Motion::ContactPair* pair = Motion::ContactPair::Create();
  pair->key = Motion::BodyPairKey::Make(ball, rock);
  ASSERT_TRUE(world->narrowPhase->contactTree.Insert(pair->key.firstId, pair->key.secondId, pair));
  pair->Link(Motion::PairList::kContact);
  rock->SetTranslation(At(1.5f, 0, 0));
  EXPECT_EQ(1u, ContactPairs());
  Step();
  rock->SetTranslation(At(1.6f, 0, 0));
  EXPECT_EQ(0u, ContactPairs());
  Step();
  EXPECT_EQ(1u, ContactPairs());
}

TEST_P(MotionWorld, PairCollisionIsDisabledWhicheverWayTheBodiesAreNamed) {
  SetGravity(0.0f);
  BodyGroup* group = Group();
  RigidBody* a = Ball(group, At(0, 0, 0));
  RigidBody* b = Ball(group, At(1.5f, 0, 0));
  Motion::WorldAddBodyGroup(world, group, false);
  Motion::DisablePairCollision(b, a);
  EXPECT_TRUE(Motion::IsPairCollisionDisabled(a, b));
  EXPECT_TRUE(Motion::IsPairCollisionDisabled(b, a));
  Step();
  EXPECT_EQ(0u, ContactPairs());
  EXPECT_NE(a->island, b->island);
  Motion::EnablePairCollision(a, b);
  EXPECT_FALSE(Motion::IsPairCollisionDisabled(b, a));
  Step();
  EXPECT_EQ(1u, ContactPairs());
  EXPECT_EQ(a->island, b->island);
}

TEST_P(MotionWorld, TheSettingsChunkReadsTheRestSpeedsOnlyWhenItHoldsThem) {
  struct Case {
    u32 bytes;
    bool read;
    f32 rest;
  };
  for (const Case& c : {Case{50, false, 0.001f}, Case{51, true, 0.001f}, Case{55, true, 0.001f},
                        Case{59, true, 0.25f}}) {
    SCOPED_TRACE(c.bytes);
    ChunkWriter w;
    w.BeginChunk(0x0805);
    for (f32 v : {1.0f, 2.0f, -3.0f}) w.F32(v);
    w.U8(0);  // sleeping off
    w.F32(3.0f);
    w.F32(-0.5f);
    for (u8 v : {1, 0, 0, 0, 1}) w.U8(v);
    w.U8(2);
    w.U16(12);
    w.U16(3);
    for (f32 v : {0.3f, 0.4f, 0.7f, 0.6f, 0.8f}) w.F32(v);
    for (u32 at = 51; at < c.bytes; at += 4) w.F32(0.25f);
    w.EndChunk();
    // A payload cut short of the fixed part.
    std::vector<unsigned char> bytes(w.Data(), w.Data() + w.Size());
    if (c.bytes == 50) {
      bytes.pop_back();
      const u32 size = static_cast<u32>(bytes.size());
      std::memcpy(&bytes[4], &size, 4);
    }
    Motion::WorldSettings settings;
    settings.kinematicRestAngularSpeed = 0.5f;
    ChunkReader reader(bytes.data(), static_cast<u32>(bytes.size()));
    EXPECT_EQ(c.read, settings.Read(reader));
    EXPECT_EQ(c.read ? 0 : 1, reader.failed);
    EXPECT_EQ(c.read ? -3.0f : -10.0f, settings.gravity.z);
    EXPECT_EQ(!c.read, settings.sleepingEnabled);
    if (!c.read) continue;
    EXPECT_TRUE(settings.solverDisabled);
    EXPECT_EQ(12u, settings.iterations);
    EXPECT_EQ(0.8f, settings.sleepAngularSpeed);
    EXPECT_EQ(c.rest, settings.kinematicRestAngularSpeed);
    EXPECT_EQ(c.bytes == 51 ? 0.001f : 0.25f, settings.kinematicRestLinearSpeed);
    EXPECT_EQ(2u | 12u << 2 | 3u << 16, settings.SolverWord());  // flags 1 and 2 off, sleeping off
  }
}

// The flagged-body sets of the world data's chunks: a set count above 2, or a capacity
// the set's chunk cannot hold, fails the reader and leaves both sets empty.
TEST_P(MotionWorld, FlaggedSetChunksThatCannotHoldTheirCountsReadNoSet) {
  BodyGroup* group = Group();
  RigidBody* body = Ball(group, At(0, 0, 0));
  looseGroups.push_back(group);
  struct Case {
    const char* name;
    u32 sets;
    u32 capacity;
    bool read;
  };
  for (const Case& c : {Case{"one set of one", 1, 1, true}, Case{"three sets", 3, 1, false},
                        Case{"a capacity past its chunk", 1, 1000, false}}) {
    SCOPED_TRACE(c.name);
    ChunkWriter w;
    w.BeginChunk(0x0801);
    w.U32(0);
    w.U32(0);
    w.EndChunk();
    for (u16 key : {0x0802, 0x0803}) {
      w.BeginChunk(key);
      w.EndChunk();
    }
    w.BeginChunk(0x0901);
    w.U32(c.sets);
    w.EndChunk();
    w.BeginChunk(0x0902);
    for (u32 i = 0; i < c.sets; ++i) w.U32(c.capacity);
    w.EndChunk();
    w.BeginChunk(0x0903);
    w.Reference(Motion::TypeCode::kBody, 0);
    w.EndChunk();
    w.BeginChunk(0x0805);
    for (u32 i = 0; i < 51; ++i) w.U8(0);
    w.EndChunk();
    Motion::WorldData data;
    ChunkReader reader(w.Data(), w.Size());
    reader.Register(body, Motion::TypeCode::kBody);
    EXPECT_EQ(c.read, data.Read(reader));
    EXPECT_EQ(c.read ? 1u : 0u, data.flaggedSets[0].Count());
    EXPECT_EQ(c.read, data.flaggedSets[0].Contains(body));
  }
}

TEST_P(MotionWorld, SettingGravityWithSleepingOffWakesSleepingIslands) {
  SetSleeping(false);
  BodyGroup* group = Group();
  RigidBody* a = Ball(group, At(0, 0, 0));
  RigidBody* b = Ball(group, At(10, 0, 0));
  Motion::WorldAddBodyGroup(world, group, true);
  EXPECT_EQ(2u, world->islands->sleeping.count);
  SetGravity(-5.0f);
  EXPECT_EQ(0u, world->islands->sleeping.count);
  EXPECT_FALSE(Asleep(a));
  Step();
  ASSERT_EQ(1u, record.woken.size());
  EXPECT_EQ((std::vector<Body*>{b, a}), record.woken[0]);
  // With sleeping off, nothing sleeps however still it lies.
  SetGravity(0.0f);
  a->linearVelocity = At(0, 0, 0);
  b->linearVelocity = At(0, 0, 0);
  Step(60);
  EXPECT_EQ(2u, world->islands->active.count);
  for (const auto& slept : record.slept) EXPECT_TRUE(slept.empty());
}

TEST_P(MotionWorld, RemovingAGroupKeepsItsOwnConstraintsAndDestroysThoseToOthers) {
  SetGravity(0.0f);
  std::vector<RecordedJoint*> gone;
  BodyGroup* mine = Group();
  BodyGroup* theirs = Group();
  RigidBody* a1 = Ball(mine, At(0, 0, 0));
  RigidBody* a2 = Ball(mine, At(10, 0, 0));
  RigidBody* b1 = Ball(theirs, At(20, 0, 0));
  auto* own = new RecordedJoint(a1, a2, &gone);
  mine->AddJoint(own);
  EXPECT_EQ(12, Motion::WorldAddBodyGroup(world, mine, false));
  Motion::WorldAddBodyGroup(world, theirs, false);
  EXPECT_EQ(a1->island, a2->island);
  auto* across = new RecordedJoint(a2, b1, &gone);
  world->LinkConstraint(across);
  EXPECT_EQ(1u, Motion::WorldGetConstraintCount(world));
  EXPECT_EQ(a1->island, b1->island);
  Step();

  Motion::WorldRemoveBodyGroup(mine);
  EXPECT_EQ((std::vector<s32>{2, 2, 3}), record.groupEvents);
  EXPECT_EQ(std::vector<RecordedJoint*>{across}, gone);
  EXPECT_EQ(0u, Motion::WorldGetConstraintCount(world));
  ASSERT_EQ(1u, mine->JointCount());
  EXPECT_EQ(own, mine->GetJoint(0));
  EXPECT_EQ(nullptr, own->island);
  EXPECT_EQ(nullptr, a1->island);
  EXPECT_FALSE(InBroadPhase(a1));
  EXPECT_EQ(nullptr, mine->world);
  EXPECT_EQ(1u, Motion::WorldGetBodyGroupCount(world));
  ASSERT_NE(nullptr, b1->island);
  EXPECT_EQ(1u, b1->island->bodies.count);
  Motion::WorldRemoveBodyGroup(mine);  // in no world: nothing
  Step();
  delete mine;
  EXPECT_EQ((std::vector<RecordedJoint*>{across, own}), gone);
}

// Each body event changes the broad phase, the islands, the pairs and the flagged sets
// as the world's handler says.
TEST_P(MotionWorld, BodyEventsReachTheBroadPhaseIslandsPairsAndFlaggedSets) {
  SetGravity(0.0f);
  BodyGroup* group = Group();
  RigidBody* ball = Ball(group, At(0, 0, 0));
  RigidBody* other = Ball(group, At(1.5f, 0, 0));
  StaticBody* rock = Rock(group, At(-1.5f, 0, 0));
  RigidBody* far = Ball(group, At(50, 0, 0));
  Motion::WorldAddBodyGroup(world, group, false);
  Step();
  ASSERT_EQ(2u, ContactPairs());
  Motion::FlaggedBodySet& set0 = world->data->flaggedSets[0];

  // 0: a sleeping moving body wakes and drops its pairs; the moving dirty bit is set.
  world->islands->SetSleepingEnabled(true);
  far->island->asleep = 1;
  far->Deactivate();
  world->islands->PutIslandsToSleep();
  ASSERT_TRUE(Asleep(far));
  world->broadPhase->dirty = 0;
  far->SetTranslation(At(51, 0, 0));
  EXPECT_FALSE(Asleep(far));
  EXPECT_EQ(0u, world->islands->sleeping.count);
  EXPECT_EQ(1, world->broadPhase->dirty & 1);
  // 1: a removed shape of the static body sets the static dirty bit.
  world->broadPhase->dirty = 0;
  rock->NotifyHooks(Motion::BodyEvent::kShapeRemoved);
  EXPECT_EQ(2, world->broadPhase->dirty);
  // 3: a kinematic body leaving its group drops its pending move.
  far->SetKinematic(true);
  world->AddMove(Motion::BodyMoveAction::Create(far, At(60, 0, 0)));
  EXPECT_EQ(1u, world->data->controllers.Count());
  far->NotifyHooks(Motion::BodyEvent::kLeavingWorld);
  EXPECT_EQ(0u, world->data->controllers.Count());
  // 8 and 9: at rest and isolated, kinematic means the rest island; back, its own island
  // with its mass properties recomputed.
  EXPECT_EQ(world->islands->kinematicRestIsland, far->island);
  far->bodyFlags |= Motion::BodyFlag::kMassPending;
  far->SetKinematic(false);
  EXPECT_NE(world->islands->kinematicRestIsland, far->island);
  ASSERT_NE(nullptr, far->island);
  EXPECT_EQ(0, far->bodyFlags & Motion::BodyFlag::kMassPending);
  // 4 and 5: flagged set 0 follows bit 0 of the mask.
  ball->flaggedSetMask = 1;
  ball->NotifyHooks(Motion::BodyEvent::kFlaggedSet);
  EXPECT_TRUE(set0.Contains(ball));
  ball->NotifyHooks(Motion::BodyEvent::kFlaggedClearing);
  EXPECT_FALSE(set0.Contains(ball));
  ball->NotifyHooks(Motion::BodyEvent::kFlaggedSet);
  // 7: disabling takes the body out of everything.
  ASSERT_EQ(ball->island, other->island);
  ball->SetEnabled(false);
  EXPECT_FALSE(InBroadPhase(ball));
  EXPECT_EQ(nullptr, ball->island);
  EXPECT_EQ(nullptr, ball->contactList);
  EXPECT_EQ(0u, ContactPairs());
  EXPECT_FALSE(set0.Contains(ball));
  EXPECT_EQ(1u, other->island->bodies.count);
  // 6: enabling brings it back, awake, with its flagged set; the next step its pairs.
  ball->SetEnabled(true);
  EXPECT_TRUE(InBroadPhase(ball));
  ASSERT_NE(nullptr, ball->island);
  EXPECT_TRUE(set0.Contains(ball));
  Step();
  EXPECT_EQ(2u, ContactPairs());
  EXPECT_EQ(ball->island, other->island);
  // 2: a wake request wakes the sleeping island.
  Motion::Island* island = ball->island;
  island->asleep = 1;
  for (u32 i = 0; i < island->bodies.count; ++i) island->bodies[i]->Deactivate();
  world->islands->PutIslandsToSleep();
  ASSERT_TRUE(Asleep(other));
  other->NotifyHooks(Motion::BodyEvent::kWakeRequest);
  EXPECT_FALSE(Asleep(ball));
  EXPECT_FALSE(island->asleep);
}

TEST_P(MotionWorld, IslandsFormFromContactsSplitWhenTheyEndAndSleepTogether) {
  SetGravity(0.0f);
  BodyGroup* group = Group();
  RigidBody* a = Ball(group, At(0, 0, 0));
  RigidBody* b = Ball(group, At(1.5f, 0, 0));
  RigidBody* lone = Ball(group, At(40, 0, 0));
  Motion::WorldAddBodyGroup(world, group, false);
  // A free body: an island of one body, weight 1.
  EXPECT_EQ(3u, world->islands->active.count);
  EXPECT_EQ(1u, lone->island->bodies.count);
  EXPECT_EQ(1u, lone->island->Weight());
  Step();
  EXPECT_EQ(a->island, b->island);
  EXPECT_EQ(1u, a->island->contacts.count);
  EXPECT_EQ(2u, world->islands->active.count);

  // The contact ends: the island splits in the next collision stage, the first
  // component staying.
  Motion::Island* joined = a->island;
  b->SetTranslation(At(5, 0, 0));
  Step();
  EXPECT_EQ(3u, world->islands->active.count);
  EXPECT_NE(a->island, b->island);
  EXPECT_TRUE(a->island == joined || b->island == joined);

  // Still bodies all become candidates and sleep in one stage, reported once.
  a->linearVelocity = At(0, 0, 0);
  record.slept.clear();
  for (u32 i = 0; i < 60 && world->islands->sleeping.count < 3; ++i) Step();
  EXPECT_EQ(3u, world->islands->sleeping.count);
  u32 reported = 0;
  for (const auto& slept : record.slept) reported += static_cast<u32>(slept.size());
  EXPECT_EQ(3u, reported);
  EXPECT_EQ(0.0f, b->linearVelocity.x);
  EXPECT_TRUE(Asleep(lone));
}

TEST_P(MotionWorld, PairsOfASleepingBodySurviveTheirLossAndComeBackOnWaking) {
  SetGravity(0.0f);
  BodyGroup* group = Group();
  RigidBody* a = Ball(group, At(0, 0, 0));
  RigidBody* b = Ball(group, At(1.5f, 0, 0));
  Motion::WorldAddBodyGroup(world, group, false);
  for (u32 i = 0; i < 60 && !Asleep(a); ++i) Step();
  ASSERT_TRUE(Asleep(a));
  Step(3);
  EXPECT_EQ(1u, ContactPairs());
  Motion::ContactPair* kept = static_cast<Motion::ContactPair*>(a->contactList);
  ASSERT_NE(nullptr, kept);
  // A moving body comes into the sleeping pair: the new contact wakes the island and
  // hands the old pair back to the broad phase.
  BodyGroup* incoming = Group();
  RigidBody* c = Ball(incoming, At(-1.5f, 0, 0));
  Motion::WorldAddBodyGroup(world, incoming, false);
  Step();
  EXPECT_FALSE(Asleep(a));
  EXPECT_EQ(a->island, c->island);
  EXPECT_EQ(a->island, b->island);
  EXPECT_NE(-1, world->islands->readdPairs.Find(kept));
}

TEST_P(MotionWorld, AKinematicBodyAtRestSitsInTheRestIslandUntilItMoves) {
  SetGravity(0.0f);
  BodyGroup* group = Group();
  RigidBody* body = Ball(group, At(0, 0, 0));
  body->SetKinematic(true);
  Motion::WorldAddBodyGroup(world, group, false);
  EXPECT_EQ(world->islands->kinematicRestIsland, body->island);
  Step(3);
  EXPECT_EQ(world->islands->kinematicRestIsland, body->island);
  body->linearVelocity = At(0.0005f, 0, 0);  // slower than the rest speed
  world->WakeBody(body);
  EXPECT_EQ(world->islands->kinematicRestIsland, body->island);
  body->linearVelocity = At(1, 0, 0);
  world->WakeBody(body);
  ASSERT_NE(world->islands->kinematicRestIsland, body->island);
  Step(6);
  EXPECT_NEAR(0.1f, body->transform.translation.x, 1e-5f);
}

TEST_P(MotionWorld, BodiesFallFreelyAsTheStepSays) {
  BodyGroup* group = Group();
  const f32 z0 = 10.0f;
  RigidBody* body = Ball(group, At(1, 2, z0));
  Motion::WorldAddBodyGroup(world, group, false);
  const f32 dt = 1.0f / 60.0f;
  for (u32 n = 1; n <= 90; ++n) {
    Motion::StepWorld(world, dt);
    const f64 want = z0 - 10.0 * dt * dt * n * (n + 1) / 2.0;
    ASSERT_NEAR(want, body->transform.translation.z, 1e-5 * (1.0 + std::fabs(want))) << n;
  }
  EXPECT_EQ(1.0f, body->transform.translation.x);
  // Damping beyond 1 is clamped: the velocity stops, never NaN.
  body->SetLinearDamping(At(3, 3, 3));
  Step();
  EXPECT_EQ(0.0f, body->linearVelocity.z);
}

TEST_P(MotionWorld, IslandBatchesWeighBelowTheLimitHeaviestFirst) {
  Motion::IslandManager& islands = *world->islands;
  BodyGroup* group = Group();
  std::vector<Motion::ContactPair*> fakes;
  const u32 weights[] = {0, 3, 30, 0, 12, 7, 24, 1, 0, 13};
  for (u32 i = 0; i < std::size(weights); ++i) {
    RigidBody* body = Ball(group, At(10.0f * i, 0, 0));  // the group is in no world
    ASSERT_TRUE(islands.PlaceBody(body, false));
    for (u32 k = 0; k < weights[i]; ++k) {
      fakes.push_back(Motion::ContactPair::Create());
      fakes.back()->key = Motion::BodyPairKey::Make(body, nullptr);
      body->island->AddContact(fakes.back());
    }
  }
  islands.SortActive();
  islands.BuildBatches();
  u32 covered = 0;
  u32 previous = 0xFFFFFFFF;
  for (u32 i = 0; i < islands.batches.count; ++i) {
    const auto& batch = islands.batches[i];
    ASSERT_GT(batch.islandCount, 0u);
    EXPECT_EQ(&islands.active.data[covered], batch.first);
    u32 sum = 0;
    for (u32 k = 0; k < batch.islandCount; ++k) {
      const u32 w = batch.first[k]->Weight();
      const bool trivial = batch.first[k]->contacts.count == 0;
      if (!trivial) {
        EXPECT_LE(w, previous);
        previous = w;
      }
      sum += w;
    }
    if (batch.islandCount > 1) {
      EXPECT_LT(sum, 25u);
    }
    covered += batch.islandCount;
  }
  EXPECT_EQ(islands.active.count, covered);
  EXPECT_EQ(30u, islands.active[0]->Weight());
  for (u32 i = 0; i < islands.active.count; ++i) EXPECT_EQ(i, islands.active[i]->index);
  // The fakes leave the islands before the bodies go.
  for (Motion::ContactPair* pair : fakes) {
    pair->key.first->island->RemoveContact(pair);
    Motion::ContactPair::Destroy(pair);
  }
  for (u32 i = 0; i < group->BodyCount(); ++i) islands.RemoveBody(group->GetBody(i));
  looseGroups.push_back(group);
}

INSTANTIATE_TEST_SUITE_P(Threads, MotionWorld, ::testing::Values(1u, 4u));

}  // namespace
