/*
 * Runs the narrow phase with its collision agents replaced by scripted ones, so a test decides
 * which contact points or overlaps come back without real geometry. A test creates bodies, fills
 * the script, calls Step for one stage and then looks at the contact and trigger trees, the
 * bodies' pair lists and the workers' free stacks. The script is shared by the agents on the
 * workers through g_Script, so it is changed between stages and not during one. Removal spans
 * stages: ended trigger pairs and lost contact pairs are cleared away by the stage that follows.
 * The fixture's tests run with one thread and with four.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/services.h"
#include "motion/runtime/workerpool.h"
#include "motion/scene/narrowphase.h"
#include "motion/shapes/primitives.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/bodyfixture.h"

namespace {

using Motion::Body;
using Motion::BodyPairKey;
using Motion::ContactPair;
using Motion::ContactPoint;
using Motion::NarrowPhase;
using Motion::RigidBody;
using Motion::StaticBody;
using Motion::TriggerPair;
namespace BodyKind = Motion::BodyKind;
namespace BodyStateFlag = Motion::BodyStateFlag;
namespace EntryFlag = Motion::EntryFlag;

// A non-convex stand-in (mesh 6 or heightfield 7): the agents under test never look
// inside a shape.
class FlatShape final : public Motion::Shape {
 public:
  explicit FlatShape(u16 kind) : Shape(kind, true) {}
  bool IsKindOf(s32 kindIndex) const override { return IsOwnKind(kindIndex); }
  void ComputeAabb(const Motion::Transform&, Motion::Aabb* box) const override { *box = Motion::Aabb{{-1, -1, -1}, {1, 1, 1}}; }
  bool RayCast(const Motion::RayQuery&, Motion::RayHitList&) const override { return false; }
  bool RayTest(const Motion::RayQuery&) const override { return false; }
  bool Read(Motion::ChunkReader&) override { return false; }
  Shape* Clone() const override { return nullptr; }
};

// What the scripted agents answer: the points' tags (one point each) and the overlap.
struct AgentScript {
  std::vector<u32> tags;
  bool overlap = false;
  std::atomic<u32> calls{0};  // agents run on the workers
};
// The agents are built without arguments and reach the running test's script through this pointer.
// SetUp sets it before the first stage, and TearDown clears it.
AgentScript* g_Script = nullptr;

class ScriptedAgent final : public Motion::CollisionAgent {
 public:
  // Gives one point for each scripted tag with the same geometry, stopping at capacity so that a
  // long script cannot write past the buffer. Tag 0x00030007 yields feature id 3 and, where keys
  // are 16 bits wide, key 7.
  s32 Collide(const Motion::CollisionPair&, ContactPoint* points, s32 capacity) override {
    ++g_Script->calls;
    s32 n = 0;
    for (u32 tag : g_Script->tags) {
      if (n == capacity) break;
      points[n] = ContactPoint{{0, 1, 0}, -0.01f, {0, 0, 0}, tag >> 16, {0, 0, 0}, tag};  // featureId: the high half
      ++n;
    }
    return n;
  }
  bool Overlaps(const Motion::CollisionPair&) override {
    ++g_Script->calls;
    return g_Script->overlap;
  }
};

// The parameter is the number of threads the worker pool should have, counting the calling thread.
class NarrowPhaseTest : public MotionBodyTest, public ::testing::WithParamInterface<u32> {
 protected:
  void SetUp() override {
    MotionBodyTest::SetUp();
    // The runtime is shut down and initialised again because the thread count and the allocator
    // are set in between. The calling thread takes part in the work, so a parameter of 4 asks for
    // 3 extra threads and the pool then reports 4.
    Motion::Shutdown();
    Motion::g_SystemProcessorCount = 8;
    Motion::SetWorkerThreads(static_cast<s32>(GetParam()) - 1, nullptr);
    Motion::SetAllocator(&m_Host);
    ASSERT_EQ(0, Motion::Initialize());
    ASSERT_EQ(GetParam(), Motion::g_WorkerPool->threadCount);
    g_Script = &script;
    phase = new NarrowPhase();
    ASSERT_TRUE(phase->Ready());
    // Each cell of the agent table gets a scripted agent, so the shape kinds no longer matter for
    // what an agent answers, just for how the phase groups the points. The table takes over the
    // new agents; the test keeps no pointer to them.
    for (auto*& agent : phase->agents->cells) {
      delete agent;
      agent = new ScriptedAgent();
    }
  }

 public:
  // The phase goes first, since its pairs are linked into the bodies' lists. The group pointer is
  // cleared before each delete because FiltersDropManifolds stores an address there that is not a
  // real group. The pools are checked last, when neither phase nor bodies can still hold a block.
  void TearDown() override {
    delete phase;
    for (Body* body : bodies) {
      body->state->group = nullptr;
      delete body;
    }
    for (u32 pool : {5u, 6u, 7u}) EXPECT_EQ(0u, Motion::g_BlockPools[pool]->liveCount) << pool;
    g_Script = nullptr;
    MotionBodyTest::TearDown();
    Motion::SetWorkerThreads(-1, nullptr);
  }

  // Public because the case table's lambdas reach these helpers through a NarrowPhaseTest
  // reference, which protected access from a derived test class does not permit.
  template <class B>
  B* Track(B* body) {
    // The fixture owns the body from here on and deletes it in TearDown, so bodies of earlier
    // cases stay alive until the test ends.
    bodies.push_back(body);
    return body;
  }
  RigidBody* Rigid(bool withShape = true) {
    RigidBody* body = Track(RigidBody::Create(nullptr));
    if (withShape) body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
    return body;
  }
  StaticBody* Static(u16 shapeKind = Motion::ShapeKind::kSphere, bool withShape = true) {
    StaticBody* body = Track(StaticBody::Create(nullptr));
    if (!withShape) return body;
    if (shapeKind == Motion::ShapeKind::kSphere)
      body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
    else
      body->AddShape(new FlatShape(shapeKind), *Motion::g_IdentityTransform);
    return body;
  }
  // Runs one stage over a copy of the candidates. An empty list is still a full stage and ends
  // trigger pairs that are no longer offered. The tests put nothing into removed themselves; those
  // that recycle pairs pass a list of their own.
  void Step(std::vector<BodyPairKey> candidates) {
    phase->ProcessCandidates(candidates.data(), static_cast<u32>(candidates.size()), removed);
  }
  // Builds the same key as the candidate had, so the result is the pair that candidate led to, or
  // null if the tree holds none.
  ContactPair* Pair(Body* a, Body* b) const {
    const BodyPairKey key = BodyPairKey::Make(a, b);
    return static_cast<ContactPair*>(phase->contactTree.Find(key.firstId, key.secondId));
  }
  TriggerPair* Trigger(Body* a, Body* b) const {
    const BodyPairKey key = BodyPairKey::Make(a, b);
    return static_cast<TriggerPair*>(phase->triggerTree.Find(key.firstId, key.secondId));
  }

  AgentScript script;
  NarrowPhase* phase = nullptr;
  std::vector<Body*> bodies;
  Motion::PtrArray<ContactPair> removed;
};

// One candidate between two bodies; what the stage leaves in the contact tree.
struct CandidateCase {
  const char* name;
  // Called when the case runs, with the fixture as argument, so the bodies are made one case at a
  // time.
  std::function<std::pair<Body*, Body*>(NarrowPhaseTest&)> make;
  std::vector<u32> tags;
  bool pairMade;
  // A marker pair counts as touching without holding a manifold, as the cloth case shows.
  bool marker;
  std::vector<u32> manifoldKeys;  // in list order
  bool touching;
};

// Two non-convex shapes get a pair but no manifold, though the script offers a point. A convex
// pair collects its points under key 0 whatever their tags, a mesh groups by the low 16 bits and a
// heightfield by the whole tag. The same three tags therefore give two manifolds on a mesh and
// three on a heightfield.
TEST_P(NarrowPhaseTest, CandidateCases) {
  const std::vector<CandidateCase> cases = {
      {"two meshes", [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Static(6), t.Static(6)}; }, {1}, true,
       false, {}, false},
      {"mesh and heightfield", [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Static(6), t.Static(7)}; },
       {1}, true, false, {}, false},
      {"no shapes", [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Rigid(false), t.Static(2, false)}; },
       {1}, false, false, {}, false},
      {"cloth and rigid",
       [](NarrowPhaseTest& t) {
         Body* cloth = t.Rigid(false);
         // The kind is overwritten on an ordinary rigid body. It has no shape, yet a pair is made,
         // unlike in the case without shapes above.
         cloth->state->kind = BodyKind::kCloth;
         return std::pair<Body*, Body*>{cloth, t.Rigid()};
       },
       {1}, true, true, {}, true},
      {"rigid and kind 4",
       [](NarrowPhaseTest& t) {
         Body* other = t.Static(2, false);
         other->state->kind = BodyKind::kClothSecond;
         return std::pair<Body*, Body*>{t.Rigid(), other};
       },
       {1}, false, false, {}, false},
      {"convex pair", [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Rigid(), t.Static()}; }, {7, 8}, true,
       false, {0}, true},
      {"convex pair, one instance not responding",
       [](NarrowPhaseTest& t) {
         StaticBody* s = t.Static();
         // The contact is still recorded in the manifold, but a pair whose only manifold has a
         // non-responding side does not count as touching.
         s->Entry(0).entryFlags &= static_cast<u8>(~EntryFlag::kResponds);
         return std::pair<Body*, Body*>{t.Rigid(), s};
       },
       {7}, true, false, {0}, false},
      {"convex pair without points", [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Rigid(), t.Static()}; },
       {}, true, false, {}, false},
      {"mesh: 16-bit keys",
       [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Rigid(), t.Static(6)}; },
       {0x00010007, 0x00020005, 0x00030007}, true, false, {5, 7}, true},
      {"heightfield: 32-bit keys",
       [](NarrowPhaseTest& t) { return std::pair<Body*, Body*>{t.Rigid(), t.Static(7)}; },
       {0x00010007, 0x00020005, 0x00030007}, true, false, {0x00020005, 0x00010007, 0x00030007}, true},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = c.make(*this);
    script.tags = c.tags;
    Step({BodyPairKey::Make(a, b)});
    ContactPair* pair = Pair(a, b);
    ASSERT_EQ(c.pairMade, pair != nullptr);
    if (!pair) continue;
    EXPECT_EQ(c.marker, pair->IsMarker());
    EXPECT_EQ(c.touching, pair->IsTouching());
    std::vector<u32> keys;
    for (u32 i = 0; i < pair->ManifoldCount(); ++i) keys.push_back(pair->Entry(i).key);
    // Both lists are sorted, so the set of keys is compared and not their order.
    std::sort(keys.begin(), keys.end());
    std::vector<u32> expected = c.manifoldKeys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, keys);
    // Linked into both bodies' contact lists.
    EXPECT_EQ(pair, a->contactList);
    // Each case has fresh bodies, so its pair has to be the head of both lists.
    EXPECT_EQ(pair, b->contactList);
  }
  // The 16-bit key 7 gathered two points; the impulse carries over by featureId.
  Body* r = Rigid();
  Body* m = Static(6);
  script.tags = {0x00010007, 0x00030007};
  Step({BodyPairKey::Make(r, m)});
  ContactPair* pair = Pair(r, m);
  ASSERT_EQ(1u, pair->ManifoldCount());
  Motion::ContactManifold* manifold = pair->Entry(0).manifold;
  ASSERT_EQ(2, manifold->pointCount);
  // The second point carries feature id 3. When the next stage offers that point alone, it moves
  // to slot 0 and has to bring the 4.0 along, while the row index starts again at 0.
  manifold->points[1].impulse = 4.0f;
  manifold->points[1].rowIndex = 4;
  script.tags = {0x00030007};
  Step({BodyPairKey::Make(r, m)});
  ASSERT_EQ(1, manifold->pointCount);
  EXPECT_EQ(4.0f, manifold->points[0].impulse);
  EXPECT_EQ(0u, manifold->points[0].rowIndex);
}

// A convex pair: more than four points are reduced to four; a step without points keeps
// the manifold with none (the pair no longer touching), and touching again carries no
// impulse over.
TEST_P(NarrowPhaseTest, ConvexManifoldKeepsItsPlace) {
  RigidBody* a = Rigid();
  StaticBody* b = Static();
  script.tags = {1, 2, 3, 4, 5, 6};
  Step({BodyPairKey::Make(a, b)});
  ContactPair* pair = Pair(a, b);
  ASSERT_NE(nullptr, pair);
  ASSERT_EQ(1u, pair->ManifoldCount());
  Motion::ContactManifold* manifold = pair->Entry(0).manifold;
  EXPECT_EQ(4, manifold->pointCount);
  manifold->points[0].impulse = 2.0f;
  script.tags = {};
  Step({BodyPairKey::Make(a, b)});
  ASSERT_EQ(1u, pair->ManifoldCount());
  EXPECT_EQ(manifold, pair->Entry(0).manifold);
  EXPECT_EQ(0, manifold->pointCount);
  EXPECT_FALSE(pair->IsTouching());
  // The old tag is still readable in slot 0 although the count is 0. Reusing it gives the same
  // feature id as before, so a search of the stale slots would bring back the impulse of 2.0.
  script.tags = {manifold->points[0].contact.tag};
  Step({BodyPairKey::Make(a, b)});
  EXPECT_EQ(1, manifold->pointCount);
  EXPECT_EQ(0.0f, manifold->points[0].impulse);
  EXPECT_TRUE(pair->IsTouching());
}

TEST_P(NarrowPhaseTest, FiltersDropManifolds) {
  RigidBody* a = Rigid();
  StaticBody* b = Static();
  script.tags = {1};
  Step({BodyPairKey::Make(a, b)});
  ContactPair* pair = Pair(a, b);
  ASSERT_EQ(1u, pair->ManifoldCount());
  // A failed collision filter removes the shape pair's manifold.
  b->Entry(0).collisionFlags = 0;
  b->Entry(0).responseFlags = 0;
  Step({BodyPairKey::Make(a, b)});
  EXPECT_EQ(0u, pair->ManifoldCount());
  EXPECT_FALSE(pair->IsTouching());
  // A null agent entry is skipped, not called.
  b->Entry(0).collisionFlags = b->Entry(0).responseFlags = ~0ull;
  // The filter words were opened again just above, so the missing agent is the one reason left for
  // getting no manifold.
  phase->agents->SetAgent(2, 2, nullptr);
  script.calls = 0;
  Step({BodyPairKey::Make(a, b)});
  EXPECT_EQ(0u, script.calls);
  EXPECT_EQ(0u, pair->ManifoldCount());

  // Same group with the group-internal flag: only the local words decide.
  auto* group = reinterpret_cast<Motion::BodyGroup*>(&script);
  RigidBody* c = Rigid();
  RigidBody* d = Rigid();
  phase->agents->SetAgent(2, 2, new ScriptedAgent());
  // Both bodies share the address of the script as their group. It serves for comparing only and
  // must not be read through.
  c->state->group = d->state->group = group;
  c->state->flags |= BodyStateFlag::kGroupFiltering;
  d->state->flags |= BodyStateFlag::kGroupFiltering;
  struct GroupCase {
    u32 localCollision;
    u32 localResponse;
    u64 across;
    bool collides;
  };
  // The words used across groups are set against the local ones, so consulting the wrong set would
  // flip both results. The second case also has to remove the manifold that the first one left in
  // the same pair.
  for (const GroupCase& g : {GroupCase{1, 1, 0, true}, GroupCase{0, 0, ~0ull, false}}) {
    for (RigidBody* body : {c, d}) {
      Motion::ShapeEntry& e = body->Entry(0);
      e.localCollisionFlags = g.localCollision;
      e.localResponseFlags = g.localResponse;
      e.collisionFlags = e.responseFlags = g.across;
    }
    Step({BodyPairKey::Make(c, d)});
    EXPECT_EQ(g.collides ? 1u : 0u, Pair(c, d)->ManifoldCount()) << g.localCollision;
  }
}

// A trigger pair goes from began to overlapping to ended, one step per stage, and an ended pair
// stays findable until the next stage removes it. It lives in the trigger tree, and the contact
// tree gets nothing for these two bodies.
TEST_P(NarrowPhaseTest, TriggerPairsBeginPersistAndEnd) {
  RigidBody* sensor = Rigid();
  sensor->SetTrigger(true);
  StaticBody* wall = Static();
  const BodyPairKey key = BodyPairKey::Make(sensor, wall);
  script.overlap = true;
  Step({key});
  TriggerPair* pair = Trigger(sensor, wall);
  ASSERT_NE(nullptr, pair);
  EXPECT_EQ(TriggerPair::kBegan, pair->state);
  EXPECT_EQ(nullptr, Pair(sensor, wall));
  EXPECT_EQ(pair, sensor->triggerList);
  Motion::TriggerPairReport report[2];
  // The report is asked for from the wall's side, so the other body is the sensor.
  ASSERT_EQ(1u, Motion::WriteTriggerReports(wall, report, 2));
  EXPECT_EQ(sensor, report[0].other);
  EXPECT_EQ(1u, report[0].overlapCount);
  Step({key});
  EXPECT_EQ(TriggerPair::kOverlapping, pair->state);
  // The only shape stops colliding: the pair ends and goes at the next stage.
  sensor->Entry(0).entryFlags &= static_cast<u8>(~EntryFlag::kCollides);
  Step({key});
  EXPECT_EQ(TriggerPair::kEnded, pair->state);
  EXPECT_EQ(pair, Trigger(sensor, wall));
  sensor->Entry(0).entryFlags |= EntryFlag::kCollides;
  // The shape collides again from here on, so the script must report no overlap; otherwise this
  // stage would start a new pair and the lookup would not be null.
  script.overlap = false;
  Step({key});
  EXPECT_EQ(nullptr, Trigger(sensor, wall));
  EXPECT_EQ(nullptr, sensor->triggerList);
  // A pair that is not offered any more ends; with no candidates at all, one worker
  // runs and the ended pair is still removed next stage.
  script.overlap = true;
  Step({key});
  ASSERT_NE(nullptr, Trigger(sensor, wall));
  Step({});
  EXPECT_EQ(TriggerPair::kEnded, Trigger(sensor, wall)->state);
  Step({});
  EXPECT_EQ(nullptr, Trigger(sensor, wall));
  EXPECT_EQ(0u, phase->triggerTree.liveCount);
  // Clearing the trigger bit ends the body's trigger pairs.
  Step({key});
  // Takes effect at once, without a stage in between: the pair is marked ended but can still be
  // found.
  sensor->SetTrigger(false);
  EXPECT_EQ(TriggerPair::kEnded, Trigger(sensor, wall)->state);
}

TEST_P(NarrowPhaseTest, LostAndNewPairs) {
  script.tags = {1};
  RigidBody* a = Rigid();
  RigidBody* b = Rigid();
  RigidBody* c = Rigid();
  StaticBody* s = Static();
  // The keys are deliberately out of id order; the new pairs must still come out sorted by first
  // id, then second id, however the workers shared them.
  std::vector<BodyPairKey> keys = {BodyPairKey::Make(c, s), BodyPairKey::Make(b, c), BodyPairKey::Make(a, b),
                                   BodyPairKey::Make(a, s)};
  a->bodyFlags |= Motion::BodyFlag::kKeepPairSnapshots;
  // The y component, 2, is what the snapshot has to show at index 1 of the first body's
  // velocities.
  a->linearVelocity = Motion::Vector4{1, 2, 3, 0};
  Step(keys);
  ASSERT_EQ(4u, phase->newContactPairs.count);
  for (u32 i = 1; i < 4; ++i) {
    const BodyPairKey& x = phase->newContactPairs[i - 1]->key;
    const BodyPairKey& y = phase->newContactPairs[i]->key;
    EXPECT_TRUE(x.firstId < y.firstId || (x.firstId == y.firstId && x.secondId < y.secondId));
  }
  // Snapshots follow body flag bit 7.
  ASSERT_NE(nullptr, Pair(a, b)->snapshot);
  EXPECT_EQ(2.0f, Pair(a, b)->snapshot->velocitiesA[1]);
  EXPECT_EQ(nullptr, Pair(b, c)->snapshot);
  a->bodyFlags &= static_cast<u8>(~Motion::BodyFlag::kKeepPairSnapshots);
  // The same candidates find their existing pairs, so nothing is new, and the stage drops the
  // snapshot now that the flag is cleared.
  Step(keys);
  EXPECT_EQ(0u, phase->newContactPairs.count);
  EXPECT_EQ(nullptr, Pair(a, b)->snapshot);
  // Lost: a moving awake first body loses its pair, a sleeping one keeps it (c is the
  // first body of (c, s) only; b's id is below c's).
  c->state->motionState = Motion::MotionState::kAsleep;
  Motion::PtrArray<ContactPair> lost;
  // Takes the pairs out of the tree and collects them in lost: (a, b), (a, s) and (b, c) go, while
  // (c, s) stays because c is asleep.
  phase->RemoveLost(keys.data(), 4, lost);
  EXPECT_EQ(3u, lost.count);
  EXPECT_EQ(nullptr, Pair(a, b));
  EXPECT_EQ(nullptr, Pair(b, c));
  EXPECT_NE(nullptr, Pair(c, s));
  // Removed pairs are unlinked and recycled onto the free stacks at the next stage.
  const u32 freeBefore = phase->workers[0]->freeContactPairs.count;
  // Without candidates a single worker runs, so all three pairs end up on worker 0's stack, and
  // the list comes back empty.
  phase->ProcessCandidates(nullptr, 0, lost);
  EXPECT_EQ(freeBefore + 3, phase->workers[0]->freeContactPairs.count);
  EXPECT_EQ(0u, lost.count);
  EXPECT_EQ(nullptr, a->contactList);
  lost.Free();
  // Removes the remaining pair (c, s) directly, even though its first body is asleep.
  phase->RemoveBodyPairs(s);
  EXPECT_EQ(nullptr, s->contactList);
  EXPECT_EQ(nullptr, Pair(c, s));
}

TEST_P(NarrowPhaseTest, WorkerCount) {
  const u32 threads = GetParam();
  // One worker per ten candidates begun, limited by the threads and by 16. With 4 threads, 9
  // candidates give 1, 10 give 2, 35 give 4, and 1000 would give 101 but stop at 4.
  for (u32 candidates : {0u, 9u, 10u, 35u, 1000u})
    EXPECT_EQ(std::min({threads, candidates / 10 + 1, 16u}), NarrowPhase::WorkerCountFor(candidates)) << candidates;
}

// A contact pair stream: entryCount entries of pointCount points each, writing only
// pointChunks point chunks per entry; bodies are objects 0 and 1, the pair object 2.
void WritePair(Motion::ChunkWriter& w, u32 entryCount, s32 pointCount, s32 pointChunks) {
  using Motion::TypeCode::kBody;
  using Motion::TypeCode::kContactPair;
  w.BeginChunk(0x2E01);
  w.U32(entryCount);
  w.EndChunk();
  // At most two entries are written even if the header claims more, so a count of 0x10000 does not
  // need a huge stream.
  for (u32 e = 0; e < std::min(entryCount, 2u); ++e) {
    w.BeginChunk(0x2E02);
    w.S32(pointCount);
    w.EndChunk();
    for (s32 p = 0; p < pointChunks; ++p) {
      w.BeginChunk(0x2E03);
      // Each float equals its own index, so a value read back tells its place: float 3 starts at
      // byte 12.
      for (u32 k = 0; k < 10; ++k) w.F32(static_cast<f32>(k));
      w.F32(2.5f);  // solver value 1
      w.F32(0.0f);
      w.U16(1);  // shape indices
      w.U16(3);
      w.U32(0);
      w.U32(0x70 + static_cast<u32>(p));  // feature key
      w.EndChunk();
    }
  }
  w.BeginChunk(0x2C02);
  w.Reference(kBody, 0);
  w.Reference(kBody, 1);
  w.EndChunk();
  w.BeginChunk(0x2C03);
  for (u32 k = 0; k < 4; ++k) w.Reference(kContactPair, Motion::kNullReference);
  w.EndChunk();
  w.BeginChunk(0x2E05);
  w.EndChunk();
  w.BeginChunk(0x2E04);
  w.S32(3);
  w.EndChunk();
  // This last chunk is for the phase, not the pair: a count of one and a reference to the pair as
  // object 2.
  w.BeginChunk(0x3001);
  w.U32(1);
  w.Reference(kContactPair, 2);
  w.EndChunk();
}

// Besides the good stream, the reader has to refuse an entry count of 0x10000, five points where a
// manifold holds four, a stream with fewer point chunks than announced and a negative point count.
TEST_P(NarrowPhaseTest, ReadsContactPairs) {
  Body* a = Rigid();
  Body* b = Static();
  struct ReadCase {
    u32 entries;
    s32 points;
    s32 pointChunks;
    bool ok;
  };
  for (const ReadCase& c : {ReadCase{1, 2, 2, true}, ReadCase{0x10000, 0, 0, false}, ReadCase{1, 5, 5, false},
                            ReadCase{1, 2, 1, false}, ReadCase{1, -1, 0, false}}) {
    Motion::ChunkWriter w;
    WritePair(w, c.entries, c.points, c.pointChunks);
    Motion::ChunkReader reader(w.Data(), w.Size());
    // Registration order sets the object numbers, so a becomes 0 and b becomes 1, as the stream's
    // references expect.
    reader.Register(a, Motion::TypeCode::kBody);
    reader.Register(b, Motion::TypeCode::kBody);
    ContactPair* pair = ContactPair::Create();
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(c.ok, pair->Read(reader)) << c.entries << " " << c.points;
    EXPECT_EQ(!c.ok, reader.failed != 0);
    if (!c.ok) {
      // A pair that failed to load never reached the phase, so the test destroys it here. A loaded
      // one passes to the phase, which finds it through the reader; the pair therefore has to be
      // read first.
      ContactPair::Destroy(pair);
      continue;
    }
    ASSERT_TRUE(phase->Read(reader));
    EXPECT_EQ(pair, Pair(a, b));
    EXPECT_EQ(3, pair->islandIndex);
    ASSERT_EQ(1u, pair->ManifoldCount());
    const Motion::ContactManifold* m = pair->Entry(0).manifold;
    ASSERT_EQ(2, m->pointCount);
    EXPECT_EQ(pair, m->owner);
    // The second point's key is 0x70 + 1.
    EXPECT_EQ(0x71u, m->points[1].contact.tag);
    EXPECT_EQ(2.5f, m->points[1].impulse);
    EXPECT_EQ(3u, m->points[1].shapeIndexB);
    EXPECT_EQ(3.0f, m->points[0].contact.point1[0]);  // bytes 12-23: the second body's point
  }
}

// Removed pairs land on the workers in turn; the balancing pass then leaves no stack
// above the average + 1.
TEST_P(NarrowPhaseTest, RecycledPairsSpreadOverTheWorkers) {
  const u32 threads = GetParam();
  std::vector<BodyPairKey> keys;
  Body* ground = Static();
  for (u32 i = 0; i < 40; ++i) keys.push_back(BodyPairKey::Make(Rigid(), ground));
  script.tags = {1};
  Step(keys);
  const auto freeCount = [this](u32 w) { return phase->workers[w]->freeContactPairs.count; };
  u32 before[16];
  // The stacks may already hold pairs, so the counts are noted first and the recycled ones are
  // looked for above them.
  for (u32 w = 0; w < 16; ++w) before[w] = freeCount(w);
  Motion::PtrArray<ContactPair> lost;
  phase->RemoveLost(keys.data(), 40, lost);
  ASSERT_EQ(40u, lost.count);
  std::vector<ContactPair*> order(lost.data, lost.data + lost.count);
  // Pair i goes to worker i % 3, at i / 3 places above the old top. Of the 40 pairs, worker 0 gets
  // 14 and the other two get 13 each.
  phase->RecyclePairs(lost, 3);
  for (u32 i = 0; i < 40; ++i) {
    const auto& stack = phase->workers[i % 3]->freeContactPairs;
    EXPECT_EQ(order[i], stack[before[i % 3] + i / 3]) << i;
  }
  // Everything onto worker 0, then a stage with 40 candidates that make nothing.
  for (u32 w = 1; w < 3; ++w) {
    auto& from = phase->workers[w]->freeContactPairs;
    while (from.count) phase->workers[0]->freeContactPairs.Append(from.data[--from.count]);
  }
  u32 total = 0;
  for (u32 w = 0; w < 16; ++w) total += freeCount(w);
  std::vector<BodyPairKey> empty;
  // Bodies without shapes make no pair, so the stage takes nothing from the stacks and total must
  // be the same afterwards.
  for (u32 i = 0; i < 40; ++i) empty.push_back(BodyPairKey::Make(Rigid(false), ground));
  Step(empty);
  const u32 workers = NarrowPhase::WorkerCountFor(40);
  EXPECT_EQ(std::min(threads, 5u), workers);
  u32 after = 0;
  for (u32 w = 0; w < 16; ++w) {
    after += freeCount(w);
    if (w < workers) {
      // With 4 workers and 40 free pairs the limit is 11. Workers that did not run in this stage
      // are left out of the check but still count towards the sum.
      EXPECT_LE(freeCount(w), total / workers + 1) << w;
    }
  }
  EXPECT_EQ(total, after);
  lost.Free();
}

// One thread covers the serial path, four the shared one; the expectations are the same apart from
// the worker count.
INSTANTIATE_TEST_SUITE_P(Workers, NarrowPhaseTest, ::testing::Values(1u, 4u));

}  // namespace
