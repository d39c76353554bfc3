#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <random>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/joints/joints.h"
#include "motion/joints/jointwriter.h"
#include "motion/runtime/root.h"
#include "motion/world/tests/worldfixture.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::RigidBody;
using Motion::StaticBody;
using Motion::TypeCode::kBody;
using Motion::TypeCode::kBodyGroup;
using Motion::TypeCode::kIsland;
using Motion::TypeCode::kMaterial;
using Motion::TypeCode::kShape;
using Motion::TypeCode::kWorld;

using MotionIslands = MotionWorldTest;

// Splitting after each loss of a link leaves exactly the connected components of the
// links that remain, and the split island keeps one of them.
TEST_P(MotionIslands, SplittingLeavesExactlyTheConnectedComponents) {
  std::mt19937 random(231);
  for (u32 round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto* islands = new Motion::IslandManager(nullptr);
    const u32 n = 6 + round * 5;
    std::vector<RigidBody*> bodies;
    for (u32 i = 0; i < n; ++i) {
      bodies.push_back(RigidBody::Create(nullptr));
      ASSERT_TRUE(islands->PlaceBody(bodies.back(), false));
    }
    std::vector<RecordedJoint*> links;
    for (u32 e = 0; e < n + round * 3; ++e) {
      const u32 a = random() % n;
      const u32 b = random() % n;
      if (a == b) continue;
      links.push_back(new RecordedJoint(bodies[a], bodies[b], nullptr));
      islands->LinkConstraint(links.back());
    }
    std::shuffle(links.begin(), links.end(), random);
    while (!links.empty()) {
      RecordedJoint* lost = links.back();
      links.pop_back();
      Motion::Island* split = lost->island;
      islands->UnlinkConstraint(lost);
      delete lost;
      ASSERT_NE(-1, islands->active.Find(split));
      // The components of what is left, by breadth-first search.
      std::map<const Body*, std::vector<const Body*>> next;
      for (const RecordedJoint* link : links) {
        next[link->key.first].push_back(link->key.second);
        next[link->key.second].push_back(link->key.first);
      }
      std::map<const Body*, u32> component;
      u32 components = 0;
      for (const Body* start : bodies) {
        if (component.count(start)) continue;
        std::queue<const Body*> open;
        open.push(start);
        component[start] = components;
        while (!open.empty()) {
          const Body* at = open.front();
          open.pop();
          for (const Body* to : next[at])
            if (component.emplace(to, components).second) open.push(to);
        }
        ++components;
      }
      ASSERT_EQ(components, islands->active.count);
      for (const Body* x : bodies)
        for (const Body* y : bodies) ASSERT_EQ(component[x] == component[y], x->island == y->island);
      for (const RecordedJoint* link : links) ASSERT_EQ(link->key.first->island, link->island);
    }
    for (RecordedJoint* link : links) delete link;
    delete islands;
    for (RigidBody* body : bodies) {
      EXPECT_EQ(nullptr, body->island);
      delete body;
    }
  }
}

// A merge past 0xFFFF bodies is refused: the new pair stays out of every island, and the
// refusal is said once.
TEST_P(MotionIslands, AMergePastTheBodyLimitLeavesThePairOut) {
  auto* islands = new Motion::IslandManager(nullptr);
  RigidBody* crowded = RigidBody::Create(nullptr);
  RigidBody* other = RigidBody::Create(nullptr);
  ASSERT_TRUE(islands->PlaceBody(crowded, false));
  ASSERT_TRUE(islands->PlaceBody(other, false));
  // The crowded island's list padded to the limit (the body named again and again).
  Motion::Island* full = crowded->island;
  ASSERT_TRUE(full->bodies.Reserve(Motion::Island::kMaxBodies));
  while (full->bodies.count < Motion::Island::kMaxBodies) full->bodies.data[full->bodies.count++] = crowded;
  EXPECT_FALSE(full->AddBody(other));
  Motion::PtrArray<Motion::ContactPair> pairs;
  for (u32 i = 0; i < 2; ++i) {
    Motion::ContactPair* pair = Motion::ContactPair::Create();
    pair->key = Motion::BodyPairKey::Make(crowded, other);
    pairs.Append(pair);
  }
  testing::internal::CaptureStderr();
  islands->AddNewContacts(pairs);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(2u, islands->RefusedMerges());
  EXPECT_NE(std::string::npos, said.find("would exceed 65535 bodies")) << said;
  EXPECT_EQ(said.find("exceed"), said.rfind("exceed"));
  for (u32 i = 0; i < pairs.count; ++i) {
    EXPECT_EQ(-1, pairs[i]->islandIndex);
    Motion::ContactPair::Destroy(pairs[i]);
  }
  pairs.Free();
  EXPECT_NE(crowded->island, other->island);
  EXPECT_EQ(1u, other->island->bodies.count);
  full->bodies.count = 1;
  delete islands;
  delete crowded;
  delete other;
}

// The writers of a small scene: one material, a group of a static and a rigid body with
// one sphere each, their three islands and a world with settings.
void BodyChunks(ChunkWriter& w, u16 kind, u32 island, f32 z, u32 shape) {
  w.BeginChunk(0x0C01);
  w.U16(kind);
  w.U16(0);
  w.EndChunk();
  w.BeginChunk(0x0C02);
  w.U16(0);
  w.EndChunk();
  w.BeginChunk(0x0C03);
  w.Reference(kIsland, island);
  w.EndChunk();
  w.BeginChunk(0x0C05);
  for (u32 i = 0; i < 6; ++i) w.F32(0.0f);
  for (u32 i = 0; i < 8; ++i) w.U32(0xFFFFFFFF);
  w.U8(0);
  w.U8(0);
  w.EndChunk();
  w.BeginChunk(0x0C06);
  w.U8(0);
  w.EndChunk();
  w.BeginChunk(0x0E01);
  for (f32 v : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, z}) w.F32(v);
  w.EndChunk();
  w.BeginChunk(0x0E02);
  w.U32(1);
  w.EndChunk();
  w.BeginChunk(0x0E03);
  w.Reference(kShape, shape);
  for (f32 v : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}) w.F32(v);
  for (u32 i = 0; i < 8; ++i) w.U32(0xFFFFFFFF);
  w.F32(0.0f);
  for (u8 v : {1, 1, 1}) w.U8(v);
  w.EndChunk();
}

void IslandChunks(ChunkWriter& w, std::vector<u32> bodies, u8 asleep, std::vector<u32> contacts = {}) {
  w.BeginChunk(0x2A01);
  w.U32(0);
  w.U32(static_cast<u32>(bodies.size()));
  w.U8(asleep);
  w.U32(static_cast<u32>(contacts.size()));
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x2A02);
  for (u32 body : bodies) w.Reference(kBody, body);
  w.EndChunk();
  w.BeginChunk(0x2A03);
  for (u32 pair : contacts) w.Reference(Motion::TypeCode::kContactPair, pair);
  w.EndChunk();
  w.BeginChunk(0x2A04);
  w.EndChunk();
}

// A contact pair of two bodies with one manifold of one point, 100 apart, and no ring links.
void ContactPairChunks(ChunkWriter& w, u32 first, u32 second) {
  w.BeginChunk(0x2E01);
  w.U32(1);
  w.EndChunk();
  w.BeginChunk(0x2E02);
  w.S32(1);
  w.EndChunk();
  w.BeginChunk(0x2E03);
  for (f32 v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f}) w.F32(v);  // far apart
  w.F32(0.0f);
  w.U32(0);
  w.U16(0);
  w.U16(0);
  w.U32(0);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x2C02);
  w.Reference(kBody, first);
  w.Reference(kBody, second);
  w.EndChunk();
  w.BeginChunk(0x2C03);
  for (u32 k = 0; k < 4; ++k) w.Reference(Motion::TypeCode::kContactPair, Motion::kNullReference);
  w.EndChunk();
  w.BeginChunk(0x2E05);
  w.EndChunk();
  w.BeginChunk(0x2E04);
  w.S32(5);  // an island index the load does not take
  w.EndChunk();
}

void WorldChunks(ChunkWriter& w, f32 gravityZ, u32 j, u32 p);

// With a joint, a point-to-point joint holds the rigid body where it starts, pinned to the
// static body, and the rigid body has a mass of 1. With a contact pair, the pair joins the
// two bodies and the rigid body's island lists it. Every world of the count names the same
// group, islands and pair.
ChunkWriter Scene(f32 gravityZ, bool joint = false, u32 worldCount = 1, bool pair = false) {
  // The object table: root 0, material 1, group 2, static body 3, rigid body 4, spheres
  // 5 and 6, (the joint 7,) islands 7 (static), 8 (kinematic rest) and 9 (the rigid
  // body's), (the pair 10,) worlds 10 on, each one further on with the joint and the pair.
  const u32 j = joint ? 1 : 0;
  const u32 p = pair ? 1 : 0;
  ChunkWriter w;
  w.BeginChunk(0x0601);
  for (u32 count : {worldCount, 1u, 0u, 2u, 1u, j, 0u, 3u, p}) w.U32(count);
  w.EndChunk();
  w.BeginChunk(0x2201);
  w.S32(-1);
  w.F32(0.5f);
  w.F32(0.0f);
  w.EndChunk();
  w.BeginChunk(0x0A01);
  w.U32(2);
  w.U32(j);
  w.EndChunk();
  w.BeginChunk(0x0A03);
  w.Reference(kBody, 3);
  w.Reference(kBody, 4);
  w.EndChunk();
  w.BeginChunk(0x0A02);
  if (joint) w.Reference(Motion::TypeCode::kJoint, 7);
  w.EndChunk();
  w.BeginChunk(0x0A04);
  w.Reference(kWorld, 10 + j + p);
  w.EndChunk();
  BodyChunks(w, Motion::BodyKind::kStatic, 7 + j, -100.0f, 5);
  BodyChunks(w, Motion::BodyKind::kRigid, 9 + j, 10.0f, 6);
  WriteRigidChunks(w, joint ? 1.0f : 0.0f);
  for (u32 i = 0; i < 2; ++i) {
    w.BeginChunk(0x1201);
    w.U16(2);  // a sphere
    w.EndChunk();
    w.BeginChunk(0x1202);
    w.Reference(kMaterial, 1);
    w.EndChunk();
    w.BeginChunk(0x1203);
    w.F32(1.0f);
    w.EndChunk();
  }
  if (joint) {
    Motion::PointToPointJoint pin;
    pin.pivotB = Motion::Vector4{0.0f, 0.0f, 110.0f, 0.0f};
    Motion::JointStreamReferences refs;
    refs.bodyA = 4;
    refs.bodyB = 3;
    Motion::WriteJoint(w, pin, refs);
  }
  IslandChunks(w, {3}, 1);
  IslandChunks(w, {}, 1);
  IslandChunks(w, {4}, 0, pair ? std::vector<u32>{10 + j} : std::vector<u32>{});
  if (pair) ContactPairChunks(w, 4, 3);
  for (u32 world = 0; world < worldCount; ++world) WorldChunks(w, gravityZ, j, p);
  return w;
}

void WorldChunks(ChunkWriter& w, f32 gravityZ, u32 j, u32 p) {
  w.BeginChunk(0x0301);
  w.U32(5);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x0801);
  for (u32 v : {1u, 0u, 0u, 0u, 0u}) w.U32(v);
  w.EndChunk();
  w.BeginChunk(0x0802);
  w.Reference(kBodyGroup, 2);
  w.EndChunk();
  w.BeginChunk(0x0803);
  w.EndChunk();
  w.BeginChunk(0x0805);
  for (f32 v : {0.0f, 0.0f, gravityZ}) w.F32(v);
  w.U8(1);
  w.F32(2.0f);
  w.F32(-0.01f);
  for (u8 v : {0, 1, 1, 1, 0, 0}) w.U8(v);
  w.U16(8);
  w.U16(0);
  for (f32 v : {0.1f, 0.2f, 0.5f, 0.5f, 0.5f, 0.001f, 0.001f}) w.F32(v);
  w.EndChunk();
  w.BeginChunk(0x2801);
  w.U32(1);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x2802);
  w.Reference(kIsland, 9 + j);
  w.EndChunk();
  w.BeginChunk(0x2803);
  w.EndChunk();
  w.BeginChunk(0x2804);
  w.Reference(kIsland, 7 + j);
  w.EndChunk();
  w.BeginChunk(0x2805);
  w.Reference(kIsland, 8 + j);
  w.EndChunk();
  w.BeginChunk(0x3001);
  w.U32(p);
  if (p) w.Reference(Motion::TypeCode::kContactPair, 10 + j);
  w.EndChunk();
}

TEST_P(MotionIslands, ALoadedSceneStepsLikeABuiltWorld) {
  const ChunkWriter w = Scene(-5.0f);
  ChunkReader reader(w.Data(), w.Size());
  const u8 broadPhase = 1;
  Motion::Root& root = *Motion::g_Root;
  root.LoadScene(reader, &broadPhase);
  ASSERT_EQ(0, reader.failed);
  ASSERT_EQ(2u, root.worlds.count);
  auto* loaded = static_cast<Motion::World*>(root.worlds[1]);
  Script(loaded);
  EXPECT_EQ(5u, loaded->id);
  EXPECT_EQ(-5.0f, loaded->Settings().gravity.z);
  ASSERT_EQ(1u, loaded->data->groups.count);
  BodyGroup* group = loaded->data->groups[0];
  EXPECT_EQ(loaded, group->world);
  ASSERT_EQ(2u, group->BodyCount());
  Body* rock = group->GetBody(0);
  Body* ball = group->GetBody(1);
  EXPECT_EQ(loaded->islands->staticIsland, rock->island);
  ASSERT_EQ(1u, loaded->islands->active.count);
  EXPECT_EQ(loaded->islands->active[0], ball->island);
  EXPECT_EQ(1, loaded->broadPhase->pending.Find(ball->state));  // until its first update

  // The same scene built through the calls.
  SetGravity(-5.0f);
  BodyGroup* built = Group();
  Rock(built, At(0, 0, -100.0f));
  RigidBody* twin = Ball(built, At(0, 0, 10.0f));
  Motion::WorldAddBodyGroup(world, built, false);
  for (u32 i = 0; i < 30; ++i) {
    Motion::StepWorld(loaded, 1.0f / 60.0f);
    Step();
    ASSERT_EQ(twin->transform.translation.z, ball->transform.translation.z) << i;
  }
  EXPECT_NEAR(10.0f - 5.0f * 465.0f / 3600.0f, ball->transform.translation.z, 1e-5f);
  EXPECT_TRUE(loaded->broadPhase->IsBodyValid(ball->state));
  Motion::DestroyWorld(&loaded);
}

// A scene whose group holds a joint is read whole, its world too: the joint is in both
// bodies' rings and in the rigid body's island once the world is linked, and it holds the
// body where it started while gravity pulls for a second.
TEST_P(MotionIslands, ALoadedSceneWithAJointHoldsItsBody) {
  const ChunkWriter w = Scene(-5.0f, true);
  ChunkReader reader(w.Data(), w.Size());
  const u8 broadPhase = 1;
  Motion::Root& root = *Motion::g_Root;
  root.LoadScene(reader, &broadPhase);
  ASSERT_EQ(0, reader.failed);
  ASSERT_EQ(2u, root.worlds.count);
  auto* loaded = static_cast<Motion::World*>(root.worlds[1]);
  BodyGroup* group = loaded->data->groups[0];
  ASSERT_EQ(1u, group->JointCount());
  Motion::Constraint* joint = group->GetJoint(0);
  Body* rock = group->GetBody(0);
  Body* ball = group->GetBody(1);
  EXPECT_EQ(ball, joint->key.first);
  EXPECT_EQ(static_cast<Motion::ListedPair*>(joint), ball->constraintList);
  EXPECT_EQ(static_cast<Motion::ListedPair*>(joint), rock->constraintList);
  ASSERT_NE(nullptr, ball->island);
  EXPECT_EQ(ball->island, joint->island);
  EXPECT_EQ(0, ball->island->constraints.Find(joint));
  for (u32 i = 0; i < 60; ++i) Motion::StepWorld(loaded, 1.0f / 60.0f);
  EXPECT_NEAR(10.0f, ball->transform.translation.z, 1e-2f);
  Motion::DestroyWorld(&loaded);
}

// The group, islands and contact pair of a scene belong to the one world that names them
// first. Without a world the islands and the pair are released with the load: the island
// and pair pools (and the pair's manifold) are where they were. A second world naming the
// same ones keeps none of them and takes special islands of its own. Destroying the worlds
// gives back everything the load kept.
TEST_P(MotionIslands, ASceneKeepsTheIslandsAndPairsOfItsWorldsOnly) {
  Motion::Root& root = *Motion::g_Root;
  struct LoadCase {
    u32 worlds;
    u32 moreIslands;
    bool failed;
  };
  for (const LoadCase& c : {LoadCase{0, 0, true}, LoadCase{1, 3, false}, LoadCase{2, 5, true}}) {
    SCOPED_TRACE(c.worlds);
    const u32 worldsBefore = root.worlds.count;
    auto live = [](u32 pool) { return Motion::g_BlockPools[pool]->liveCount; };
    const u32 islands = live(1);
    const u32 pairs = live(Motion::PairPool::kContactPairs);
    const u32 manifolds = live(Motion::PairPool::kManifolds);
    const ChunkWriter w = Scene(-5.0f, false, c.worlds, true);
    const u8 broadPhase = 1;
    {
      ChunkReader reader(w.Data(), w.Size());
      root.LoadScene(reader, &broadPhase);
      EXPECT_EQ(c.failed, reader.failed != 0);
    }
    EXPECT_EQ(islands + c.moreIslands, live(1));
    const u32 held = c.worlds ? 1 : 0;
    EXPECT_EQ(pairs + held, live(Motion::PairPool::kContactPairs));
    EXPECT_EQ(manifolds + held, live(Motion::PairPool::kManifolds));
    auto* group = static_cast<BodyGroup*>(root.bodyGroups[root.bodyGroups.count - 1]);
    Body* rock = group->GetBody(0);
    Body* ball = group->GetBody(1);
    ASSERT_EQ(worldsBefore + c.worlds, root.worlds.count);
    if (c.worlds == 0) {
      EXPECT_EQ(nullptr, rock->island);
      EXPECT_EQ(nullptr, ball->island);
      EXPECT_EQ(nullptr, rock->contactList);
      EXPECT_EQ(nullptr, ball->contactList);
      delete group;
      continue;
    }
    auto* first = static_cast<Motion::World*>(root.worlds[worldsBefore]);
    Motion::ListedPair* pair = first->narrowPhase->contactTree.Find(ball->state->id, rock->state->id);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(pair, ball->contactList);
    EXPECT_EQ(pair, rock->contactList);
    EXPECT_EQ(pair, pair->NextFor(ball));
    EXPECT_EQ(pair, pair->NextFor(rock));
    ASSERT_EQ(1u, first->islands->active.count);
    EXPECT_EQ(first->islands->active[0], ball->island);
    ASSERT_EQ(1u, ball->island->contacts.count);
    EXPECT_EQ(pair, static_cast<Motion::ListedPair*>(ball->island->contacts[0]));
    EXPECT_EQ(0, static_cast<Motion::ContactPair*>(pair)->islandIndex);
    if (c.worlds == 2) {
      auto* second = static_cast<Motion::World*>(root.worlds[worldsBefore + 1]);
      EXPECT_EQ(first, group->world);
      EXPECT_EQ(0u, second->data->groups.count);
      EXPECT_EQ(0u, second->narrowPhase->contactTree.liveCount);
      EXPECT_EQ(0u, second->islands->active.count);
      EXPECT_NE(first->islands->staticIsland, second->islands->staticIsland);
      EXPECT_NE(first->islands->kinematicRestIsland, second->islands->kinematicRestIsland);
      Motion::DestroyWorld(&second);
    } else {
      Script(first);
      for (u32 i = 0; i < 10; ++i) Motion::StepWorld(first, 1.0f / 60.0f);
      EXPECT_GT(10.0f, ball->transform.translation.z);
    }
    Motion::DestroyWorld(&first);
    EXPECT_EQ(islands, live(1));
    EXPECT_EQ(pairs, live(Motion::PairPool::kContactPairs));
    EXPECT_EQ(manifolds, live(Motion::PairPool::kManifolds));
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, MotionIslands, ::testing::Values(1u, 4u));

}  // namespace
