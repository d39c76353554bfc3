/*
 * Runs the dynamic tree broad phase through hand-made cases and seeded random scenes, and checks
 * its pairs and query results against plain searches over the same bodies. Tests create bodies,
 * write their bounds and states directly, call MarkDirty so the tree refits, then Update, and read
 * the candidate, new and lost pair lists. CheckNode and CheckTree walk the tree after an update
 * and recompute what it stores. The fixture owns the broad phase and the bodies; the broad phase
 * is deleted first, since its proxies point at the body states. The last tests compare box and
 * sweep queries with slab and separating-axis tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/workerpool.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/bodyfixture.h"

namespace {

using Motion::Aabb;
using Motion::Body;
using Motion::BodyPairKey;
using Motion::BodyState;
using Motion::BroadPhase;
using Motion::DynamicTreeBroadPhase;
namespace BodyStateFlag = Motion::BodyStateFlag;

Aabb Box(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1) { return Aabb{{x0, y0, z0}, {x1, y1, z1}}; }

// Bodies with bounds set directly, every filter word set; deleted at the end.
class MotionBroadPhase : public MotionBodyTest {
 protected:
  // The broad phase goes before the bodies because its proxies hold their states. The base
  // TearDown runs last: it expects the body pools to be empty, and then shuts the library down.
  void TearDown() override {
    delete m_BroadPhase;
    m_BroadPhase = nullptr;
    for (Body* body : m_Bodies) delete body;
    m_Bodies.clear();
    MotionBodyTest::TearDown();
  }
  // Restarts the library with a worker pool of the given size.
  void UseWorkers(u32 workers) {
    // Everything made over the running library has to be gone before Shutdown, in the same order
    // as in TearDown. References taken earlier from Phase() or Make() dangle after this call, so
    // tests call it first.
    delete m_BroadPhase;
    m_BroadPhase = nullptr;
    for (Body* body : m_Bodies) delete body;
    m_Bodies.clear();
    Motion::Shutdown();
    Motion::g_SystemProcessorCount = 8;
    // The argument is one less than the pool size wanted: 4 workers pass 3, and threadCount must
    // then read 4. The settings are made between Shutdown and Initialize, so the new pool starts
    // with them.
    Motion::SetWorkerThreads(static_cast<s32>(workers) - 1, nullptr);
    Motion::SetAllocator(&m_Host);
    // A failed ASSERT leaves only this helper; the calling test goes on running.
    ASSERT_EQ(0, Motion::Initialize());
    ASSERT_EQ(workers, Motion::g_WorkerPool->threadCount);
  }
  // Created on first use, so that a test can call UseWorkers before the broad phase exists. The
  // same object is returned until UseWorkers or TearDown deletes it.
  DynamicTreeBroadPhase& Phase() {
    if (!m_BroadPhase) m_BroadPhase = new DynamicTreeBroadPhase("Dynamic tree multi-threaded broad phase");
    return *m_BroadPhase;
  }
  // The fixture keeps the body and deletes it at the end. With add false the state stays out of
  // Phase(), for tests that call PairPasses directly or fill a broad phase of their own. Bounds
  // and filter are set before AddBody, which may place the body in a node at once when the tree is
  // already built.
  BodyState* Make(bool moving, const Aabb& bounds, bool add = true) {
    Body* body = moving ? static_cast<Body*>(Motion::RigidBody::Create(nullptr))
                        : static_cast<Body*>(Motion::StaticBody::Create(nullptr));
    m_Bodies.push_back(body);
    BodyState* state = body->state;
    state->bounds = bounds;
    state->filter = Motion::CollisionFilter::All();
    state->flags = 0;
    // All ones, so that a query with any word set finds a common bit here.
    state->rayCastFlags = ~0ull;
    if (add) Phase().AddBody(state);
    return state;
  }
  // For a body made by Make and already taken out of the broad phase: a proxy left behind would
  // point at a deleted state. The body must still be in m_Bodies, since erasing the end iterator
  // is undefined.
  void Destroy(BodyState* state) {
    Body* body = state->owner;
    m_Bodies.erase(std::find(m_Bodies.begin(), m_Bodies.end(), body));
    delete body;
  }
  // Keeps the order of the keys, so that comparing two results checks the sorting as well as the
  // pairs. The pointers in the keys are dropped.
  static std::vector<std::pair<u32, u32>> Ids(const BodyPairKey* keys, u32 count) {
    std::vector<std::pair<u32, u32>> ids;
    for (u32 i = 0; i < count; ++i) ids.emplace_back(keys[i].firstId, keys[i].secondId);
    return ids;
  }
  std::vector<std::pair<u32, u32>> Candidates() {
    return Ids(Phase().GetCandidatePairs(), Phase().GetCandidatePairCount());
  }
  std::vector<std::pair<u32, u32>> NewPairs() { return Ids(Phase().GetNewPairs(), Phase().GetNewPairCount()); }
  std::vector<std::pair<u32, u32>> LostPairs() { return Ids(Phase().GetLostPairs(), Phase().GetLostPairCount()); }

  // Null until Phase() is first called.
  DynamicTreeBroadPhase* m_BroadPhase = nullptr;
  // Owns the bodies, including those that were never added to the broad phase.
  std::vector<Body*> m_Bodies;
};

using IdPairs = std::vector<std::pair<u32, u32>>;

// Checks the tree's invariants: every body in the node its descent from the root gives,
// counts that match the lists, marks and height as a recomputation gives them, static
// bounds records that hold their node's static bodies.
u32 CheckNode(const BroadPhase& bp, s32 index, u32* bodies, bool* anyMoving) {
  // Index 0 stands for "none" in the node, proxy and static bounds links, so the walk starts at
  // node 1 and a zero link ends a list or marks a leaf. The caller's body count is added to, not
  // reset; the subtree's height is returned.
  const BroadPhase::Node& node = bp.nodes[static_cast<u32>(index)];
  EXPECT_NE(BroadPhase::kFreeNodeMark, node.mark) << index;
  u32 counts[2] = {0, 0};
  bool moving = false;
  // List 0 holds the moving bodies, list 1 the static ones. Each proxy has to point back at this
  // node, and its state back at the proxy, or a later removal would unlink the wrong entry.
  for (u32 list = 0; list < 2; ++list) {
    for (s32 p = list == 0 ? node.movingHead : node.staticHead; p; p = bp.proxies[static_cast<u32>(p)].next) {
      const BroadPhase::Proxy& proxy = bp.proxies[static_cast<u32>(p)];
      ++counts[list];
      EXPECT_EQ(index, proxy.node);
      EXPECT_EQ(p, proxy.state->proxyIndex);
      EXPECT_EQ(list == 0, proxy.state->IsMoving());
      // The deepest node on the descent.
      s32 at = 1;
      // Repeats the placement rule from the root. The axis is stored plus one, so 1 is x and 0
      // means no split. With a split at 4, a body from 0 to 4 goes low, one from 4 to 6 goes high,
      // and one from 3 to 5 straddles the plane and stays in the node. The low side is tried
      // first, which settles a flat body lying exactly on the plane.
      for (;;) {
        const BroadPhase::Node& n = bp.nodes[static_cast<u32>(at)];
        if (n.axis == 0) break;
        const u32 k = static_cast<u32>(n.axis - 1);
        if (proxy.state->bounds.max[k] <= n.split)
          at = n.low;
        else if (proxy.state->bounds.min[k] >= n.split)
          at = n.high;
        else
          break;
      }
      EXPECT_EQ(at, index) << "body " << proxy.state->id << " moving " << proxy.state->IsMoving() << " motion "
                           << int(proxy.state->motionState) << " stamp " << proxy.state->stepStamp << "/" << bp.stamp
                           << " node leaf " << node.IsLeaf() << " parent " << node.parent;
      // The record only has to contain the static bodies, not fit them tightly: a query may skip
      // the whole list when it misses the record, so a body sticking out would be lost.
      if (list == 1 && node.staticBounds) {
        const Aabb& record = bp.staticBoundsPool[node.staticBounds];
        for (u32 k = 0; k < 3; ++k) {
          EXPECT_LE(record.min[k], proxy.state->bounds.min[k]);
          EXPECT_GE(record.max[k], proxy.state->bounds.max[k]);
        }
      }
    }
  }
  EXPECT_EQ(node.movingCount, counts[0]);
  EXPECT_EQ(node.staticCount, counts[1]);
  *bodies += counts[0] + counts[1];
  moving = counts[0] != 0;
  u32 height = 1;
  // Children come in pairs, so a low child implies a high one, and both must name this node as
  // their parent; climbing from a query hint relies on that link.
  if (node.low) {
    EXPECT_NE(0, node.high);
    EXPECT_EQ(index, bp.nodes[static_cast<u32>(node.low)].parent);
    EXPECT_EQ(index, bp.nodes[static_cast<u32>(node.high)].parent);
    bool lowMoving = false, highMoving = false;
    const u32 lowHeight = CheckNode(bp, node.low, bodies, &lowMoving);
    const u32 highHeight = CheckNode(bp, node.high, bodies, &highMoving);
    height = std::max(lowHeight, highHeight) + 1;
    moving = moving || lowMoving || highMoving;
  }
  // The mark is 0 when a moving body sits anywhere in the subtree, and 1 when there are only
  // static bodies or none. It is compared after the recursion because it depends on both children.
  EXPECT_EQ(moving ? 0 : 1, node.mark) << index;
  *anyMoving = moving;
  return height;
}

// Expects a built tree, so an Update must have run. The total catches a body that is in no list at
// all, which the checks in each node cannot see.
void CheckTree(const BroadPhase& bp, u32 expectedBodies) {
  u32 bodies = 0;
  bool moving = false;
  const u32 height = CheckNode(bp, 1, &bodies, &moving);
  EXPECT_EQ(expectedBodies, bodies);
  // The stored height counts the root's side heights (a leaf root is 1).
  EXPECT_EQ(height, bp.height);
}

TEST_F(MotionBroadPhase, TheTreesCasesOneByOne) {
  DynamicTreeBroadPhase& bp = Phase();
  // An empty world builds nothing; clean updates leave the tree alone.
  bp.Update(nullptr);
  EXPECT_EQ(1, bp.built);
  // Slot 0, which is never a real node, and the root at index 1.
  EXPECT_EQ(2u, bp.nodes.count);
  EXPECT_EQ(0u, bp.GetCandidatePairCount() + bp.GetNewPairCount() + bp.GetLostPairCount());

  // Boxes touching on a face do not pair; a query whose box touches a body reports it.
  BodyState* a = Make(true, Box(0, 0, 0, 1, 1, 1));
  BodyState* b = Make(true, Box(1, 0, 0, 2, 1, 1));
  // The tree exists already, so the two adds have put their bodies into nodes. The copy is taken
  // after them, and an update with no MarkDirty before it must leave the nodes the same byte for
  // byte.
  const std::vector<BroadPhase::Node> before(bp.nodes.data, bp.nodes.data + bp.nodes.count);
  bp.Update(nullptr);
  EXPECT_EQ(0, std::memcmp(before.data(), bp.nodes.data, before.size() * sizeof(BroadPhase::Node)));
  EXPECT_TRUE(Candidates().empty());
  Motion::QueryFilter all;
  all.filter.collisionFlags = ~0ull;
  Motion::PtrArray<BodyState> found;
  // The query's low corner (2, 1, 1) is exactly b's high corner, so b is touched at one point.
  // Body a ends at x 1 and is out of reach.
  bp.QueryBox(Box(2, 1, 1, 3, 2, 2), all, found);
  ASSERT_EQ(1u, found.count);
  EXPECT_EQ(b, found[0]);
  // The array's memory is released by hand, while the library it was allocated under is still
  // running.
  found.Free();

  // Ids 7 and 3: the smaller first. A static body: the moving one first. Two static
  // bodies never pair.
  a->bounds = Box(0, 0, 0, 1.5f, 1, 1);
  a->id = 7;
  b->id = 3;
  BodyState* ground = Make(false, Box(-5, -1, -5, 5, 0.5f, 5));
  ground->id = 1;
  // Overlaps the ground but neither moving body, which start at x 0. With id 0 a static pair would
  // sort to the front of the list and show up at once.
  BodyState* wall = Make(false, Box(-5, -1, -5, -4, 5, 5));
  wall->id = 0;
  bp.MarkDirty(false);
  bp.Update(nullptr);
  // Sorted by the second id, then the first.
  EXPECT_EQ((IdPairs{{3, 1}, {7, 1}, {3, 7}}), Candidates());
  EXPECT_EQ(Candidates(), NewPairs());
  // A copy, since the next update rewrites the candidate list. Entry 2 is {3, 7}, so its first
  // body is b with id 3. The pointers in a key must follow the same order as its ids.
  const BodyPairKey first = bp.GetCandidatePairs()[2];
  EXPECT_EQ(b->owner, first.first);
  EXPECT_EQ(a->owner, first.second);
  EXPECT_EQ(a->owner, bp.GetCandidatePairs()[1].first);
  EXPECT_EQ(ground->owner, bp.GetCandidatePairs()[1].second);
  CheckTree(bp, 4);

  // An exclusion takes the pair out at the next update, reported lost.
  bp.AddExclusion(first);
  EXPECT_TRUE(bp.IsExcluded(first));
  bp.Update(nullptr);
  EXPECT_EQ((IdPairs{{3, 1}, {7, 1}}), Candidates());
  EXPECT_EQ((IdPairs{{3, 7}}), LostPairs());
  // The body pointers stay null: an exclusion is looked up by its ids alone. Removing one that is
  // not there must leave the exclusion of {3, 7} in place.
  BodyPairKey absent{};
  absent.firstId = 40;
  absent.secondId = 41;
  bp.RemoveExclusion(absent);  // nothing
  EXPECT_EQ(1u, bp.exclusions.count);

  // Removing a body: its new pairs go at once, its lost pairs at the next update, and
  // its exclusions with it. A body back before the update is not removed.
  bp.RemoveBody(b);
  // A proxy index of -1 marks a state that is in no tree, which is how the second removal below
  // can be told to do nothing.
  EXPECT_EQ(-1, b->proxyIndex);
  EXPECT_EQ(1u, bp.removedIds.count);
  bp.RemoveBody(b);  // not in the tree: nothing
  EXPECT_EQ(1u, bp.removedIds.count);
  bp.Update(nullptr);
  EXPECT_EQ((IdPairs{{7, 1}}), Candidates());
  EXPECT_TRUE(LostPairs().empty());  // {3, 1} went with the removed body
  // The exclusion of {3, 7} named the removed body b, so the update dropped it.
  EXPECT_EQ(0u, bp.exclusions.count);
  EXPECT_EQ(0u, bp.removedIds.count);
  // Back before the next update: not removed any more.
  bp.RemoveBody(a);
  bp.AddBody(a);
  EXPECT_EQ(0u, bp.removedIds.count);
  // Checked without another update: adding a body to a built tree has to leave counts, marks and
  // height right by itself.
  CheckTree(bp, 3);
}

TEST_F(MotionBroadPhase, LeavesSplitAndMerge) {
  DynamicTreeBroadPhase& bp = Phase();
  bp.Update(nullptr);
  std::vector<BodyState*> bodies;
  // Boxes at x 0 to 1, 4 to 5 and 8 to 9, with gaps between them, so a split plane could part them
  // cleanly. Three bodies still leave the root a leaf; the fourth at 12 to 13 makes it split.
  for (u32 i = 0; i < 3; ++i) bodies.push_back(Make(true, Box(4.0f * i, 0, 0, 4.0f * i + 1, 1, 1)));
  bp.MarkDirty(false);
  bp.Update(nullptr);
  EXPECT_EQ(0, bp.nodes[1].low);
  bodies.push_back(Make(true, Box(12, 0, 0, 13, 1, 1)));
  EXPECT_EQ(0, bp.nodes[1].low);  // split on the next dirty update
  bp.MarkDirty(false);
  bp.Update(nullptr);
  ASSERT_NE(0, bp.nodes[1].low);
  CheckTree(bp, 4);

  // Emptying the low leaf merges it: the sibling's bodies move up into the root.
  const s32 low = bp.nodes[1].low;
  // Collected through the proxies rather than by position, so the test does not depend on where
  // the split plane was put. The list is complete before the first removal, because removing a
  // body resets its proxy index.
  std::vector<BodyState*> inLow;
  for (BodyState* body : bodies)
    if (bp.proxies[static_cast<u32>(body->proxyIndex)].node == low) inLow.push_back(body);
  ASSERT_FALSE(inLow.empty());
  for (BodyState* body : inLow) bp.RemoveBody(body);
  bp.MarkDirty(false);
  bp.Update(nullptr);
  EXPECT_EQ(0, bp.nodes[1].low);
  EXPECT_EQ(4u - inLow.size(), bp.nodes[1].movingCount);
  CheckTree(bp, 4 - static_cast<u32>(inLow.size()));

  // Four bodies that all straddle one point on every axis never split.
  DynamicTreeBroadPhase nested("nested");
  nested.Update(nullptr);
  for (u32 i = 0; i < 4; ++i)
    nested.AddBody(Make(true, Box(-1.0f - i, -1.0f - i, -1.0f - i, 1.0f + i, 1.0f + i, 1.0f + i), false));
  nested.MarkDirty(false);
  nested.Update(nullptr);
  EXPECT_EQ(0, nested.nodes[1].low);
  EXPECT_EQ(4u, nested.nodes[1].movingCount);
  // The boxes reach 1, 2, 3 and 4 from the origin, one inside the other, so all of them overlap: 4
  // * 3 / 2 = 6 pairs.
  EXPECT_EQ(6u, nested.GetCandidatePairCount());
}

TEST_F(MotionBroadPhase, TheStateRule) {
  DynamicTreeBroadPhase& bp = Phase();
  // The current step. A static body whose stepStamp is also 5 counts as moved in this step; one
  // with stamp 0 does not.
  bp.stamp = 5;
  // One body of a case: whether it is a rigid or a static body, its state flags, its motion state
  // (2 is asleep, 0 awake) and the step it was last moved in.
  struct Side {
    bool moving;
    u8 flags;
    u8 motion;
    u32 stepStamp;
  };
  struct Case {
    const char* name;
    Side a, b;
    bool pairs;
  };
  const Side awake{true, 0, 0, 0};
  const Side asleep{true, 0, 2, 0};
  const Side still{false, 0, 0, 0};
  const Side moved{false, 0, 0, 5};
  const std::vector<Case> cases = {
      {"two awake bodies", awake, awake, true},
      {"a trigger overrides two static bodies", {false, BodyStateFlag::kTrigger, 0, 0}, still, true},
      {"a trigger overrides no colliding shape",
       {true, BodyStateFlag::kNoCollidingShape, 0, 0},
       {true, BodyStateFlag::kTrigger, 0, 0},
       true},
      {"no colliding shape on the first", {true, BodyStateFlag::kNoCollidingShape, 0, 0}, awake, false},
      {"no colliding shape on the second", awake, {true, BodyStateFlag::kNoCollidingShape, 0, 0}, false},
      {"static and kinematic", still, {true, BodyStateFlag::kKinematic, 0, 0}, false},
      {"kinematic and kinematic",
       {true, BodyStateFlag::kKinematic, 0, 0},
       {true, BodyStateFlag::kKinematic, 0, 0},
       false},
      {"kinematic and awake", {true, BodyStateFlag::kKinematic, 0, 0}, awake, true},
      {"asleep against an unchanged static body", asleep, still, false},
      {"an unchanged static body against a sleeper", still, asleep, false},
      {"asleep against a static body moved in this step", asleep, moved, true},
      {"both asleep", asleep, asleep, false},
      {"asleep and awake", asleep, awake, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The boxes overlap from 1 to 2 on each axis, so the bounds never cause a rejection and the
    // result comes from the states alone. No tree is needed, as PairPasses is called on the states
    // directly.
    BodyState* a = Make(c.a.moving, Box(0, 0, 0, 2, 2, 2), false);
    BodyState* b = Make(c.b.moving, Box(1, 1, 1, 3, 3, 3), false);
    a->flags = c.a.flags;
    a->motionState = c.a.motion;
    a->stepStamp = c.a.stepStamp;
    b->flags = c.b.flags;
    b->motionState = c.b.motion;
    b->stepStamp = c.b.stepStamp;
    // Both orders are tried because the rule must be symmetric: the tree may meet the two bodies
    // either way round.
    EXPECT_EQ(c.pairs, bp.PairPasses(*a, *b));
    EXPECT_EQ(c.pairs, bp.PairPasses(*b, *a));
  }
  // The collision filter decides after the state rule.
  BodyState* a = Make(true, Box(0, 0, 0, 2, 2, 2), false);
  BodyState* b = Make(true, Box(1, 1, 1, 3, 3, 3), false);
  // Two awake bodies pass the state rule, as the first case shows, so this rejection can only come
  // from the filters.
  b->filter.collisionFlags = 0;
  a->filter.collisionFlags = 0;
  EXPECT_FALSE(bp.PairPasses(*a, *b));
}

// Bodies by their creation index, so that runs with other ids compare.
struct SceneRun {
  // One list for each round, in the order the broad phase reported the pairs.
  std::vector<std::vector<std::pair<u32, u32>>> candidates, created, lost;
};

// Strict, like the pair test: boxes from 0 to 1 and from 1 to 2 share a face and do not overlap.
// Touch accepts them, as the queries do.
bool Overlap(const Aabb& a, const Aabb& b) {
  for (u32 k = 0; k < 3; ++k)
    if (!(a.min[k] < b.max[k] && b.min[k] < a.max[k])) return false;
  return true;
}

// Boxes that overlap or touch.
bool Touch(const Aabb& a, const Aabb& b) {
  for (u32 k = 0; k < 3; ++k)
    if (a.min[k] > b.max[k] || b.min[k] > a.max[k]) return false;
  return true;
}

// Adds random boxes and a replayed scene. The generators have fixed seeds, so a failure comes back
// the same way on the next run.
class MotionBroadPhaseOracle : public MotionBroadPhase {
 protected:
  // Small against box sides of 0.5 to 8, so that the bodies crowd together and many of them pair.
  static constexpr f32 kSceneExtent = 30.0f;
  Aabb RandomBox(std::mt19937& rng, f32 extent = 100.0f) {
    std::uniform_real_distribution<f32> at(0.0f, extent);
    std::uniform_real_distribution<f32> size(0.5f, 8.0f);
    Aabb box;
    for (u32 k = 0; k < 3; ++k) {
      box.min[k] = at(rng);
      box.max[k] = box.min[k] + size(rng);
    }
    return box;
  }

  // Plays 50 rounds of sleeping, moving, adding, removing and excluding, and checks each update
  // against a search over all pairs. The returned lists let two runs be compared. Some draws
  // depend on the number of candidates, so a run whose pairs differ in one round also takes
  // another course afterwards.
  SceneRun RunScene(u32 workers) {
    UseWorkers(workers);
    SceneRun run;
    std::mt19937 rng(228);
    std::vector<BodyState*> live;
    std::map<u32, u32> indexOf;  // id -> creation index
    u32 created = 0;
    auto add = [&](bool moving) {
      BodyState* state = Make(moving, RandomBox(rng, kSceneExtent));
      // Ids are not compared between runs; the creation index is, because both runs create their
      // bodies in the same order.
      indexOf[state->id] = created++;
      live.push_back(state);
    };
    DynamicTreeBroadPhase& bp = Phase();
    // Every third body is static: 50 static and 100 moving. They are added before the first
    // update, so they wait as pending until the tree is built.
    for (u32 i = 0; i < 150; ++i) add(i % 3 != 0);
    // The test's own copy of the exclusions, changed in step with those of the broad phase.
    std::set<std::pair<u32, u32>> excluded;
    // The candidates of the last round, against which new and lost pairs are worked out.
    std::vector<std::pair<u32, u32>> previous;
    for (u32 round = 1; round <= 50; ++round) {
      // Must be set before the moves: a static body stamped with this round counts as moved in
      // this update only, and is unchanged again in the next.
      bp.stamp = round;
      std::set<u32> removedIds;
      // Sleep and wake (a body falls asleep where the last update left it).
      BodyState* sleeper = live[rng() % live.size()];
      // Only the low four bits hold the motion state being switched; 2 is asleep.
      if (sleeper->IsMoving()) sleeper->motionState = (sleeper->motionState & 0x0F) == 2 ? 0 : 2;
      // Moves of awake moving bodies, now and then one static body; sleepers stay put.
      for (u32 m = 0; m < 12; ++m) {
        BodyState* state = live[rng() % live.size()];
        if (!state->IsMoving()) {
          // Static bodies move only for m of 0, 4 and 8, so at most three times in a round. The
          // stamp lets a sleeper pair with the moved body, and MarkDirty(true) reports a static
          // change in addition to the MarkDirty(false) below.
          if (m % 4 != 0) continue;
          state->stepStamp = round;
          bp.MarkDirty(true);
        } else if ((state->motionState & 0x0F) == 2) {
          continue;
        }
        std::uniform_real_distribution<f32> step(-6.0f, 6.0f);
        // One move in eight puts the body into a new random box, with a new size and no shift. The
        // others shift each axis by up to 6, by the same amount for min and max, so the size stays
        // as it was.
        const bool jump = rng() % 8 == 0;
        const Aabb target = jump ? RandomBox(rng, kSceneExtent) : state->bounds;
        for (u32 k = 0; k < 3; ++k) {
          const f32 d = jump ? 0.0f : step(rng);
          state->bounds.min[k] = target.min[k] + d;
          state->bounds.max[k] = target.max[k] + d;
        }
        bp.MarkDirty(false);
      }
      // Adds and removals.
      add(rng() % 2 == 0);
      // The state leaves the broad phase before it is destroyed, and its id is noted while it can
      // still be read. The limit of 20 keeps the scene from running empty.
      for (u32 r = 0; r < 2 && live.size() > 20; ++r) {
        const u32 at = rng() % static_cast<u32>(live.size());
        BodyState* state = live[at];
        removedIds.insert(state->id);
        bp.RemoveBody(state);
        live.erase(live.begin() + at);
        Destroy(state);
      }
      // Exclusions of current pairs come and go.
      if (bp.GetCandidatePairCount() && rng() % 2 == 0) {
        // The list is still that of the last update, so it can name bodies destroyed just above.
        // Those keys are skipped, and so are pairs that are excluded already.
        const BodyPairKey key = bp.GetCandidatePairs()[rng() % bp.GetCandidatePairCount()];
        if (!removedIds.count(key.firstId) && !removedIds.count(key.secondId) &&
            !excluded.count({key.firstId, key.secondId})) {
          bp.AddExclusion(key);
          excluded.insert({key.firstId, key.secondId});
        }
      } else if (!excluded.empty() && rng() % 3 == 0) {
        const auto entry = *excluded.begin();
        // Ids are enough to find the exclusion; the body pointers stay null.
        BodyPairKey key{};
        key.firstId = entry.first;
        key.secondId = entry.second;
        bp.RemoveExclusion(key);
        excluded.erase(excluded.begin());
      }

      bp.Update(nullptr);
      // Update drops the exclusions of removed bodies, so the copy does the same afterwards. Left
      // in, they would make the two sets drift apart.
      for (auto it = excluded.begin(); it != excluded.end();)
        it = removedIds.count(it->first) || removedIds.count(it->second) ? excluded.erase(it) : std::next(it);

      // The brute-force list under the state rule and the filters.
      std::vector<std::pair<u64, std::pair<u32, u32>>> expected;
      for (u32 i = 0; i < live.size(); ++i)
        for (u32 j = i + 1; j < live.size(); ++j) {
          BodyState* a = live[i];
          BodyState* b = live[j];
          // PairPasses is the only test of the bounds in this search, so it has to reject boxes
          // that do not overlap. Exclusions are outside it and are checked separately below.
          if (!bp.PairPasses(*a, *b)) continue;
          // The moving body comes first, and between two of a kind the smaller id. Two moving
          // bodies 7 and 3 give {3, 7}; moving 7 and static 1 give {7, 1}.
          const bool bFirst = (b->IsMoving() && !a->IsMoving()) || (a->IsMoving() == b->IsMoving() && b->id < a->id);
          const u32 first = bFirst ? b->id : a->id;
          const u32 second = bFirst ? a->id : b->id;
          if (excluded.count({first, second})) continue;
          // With the second id in the high half, sorting by this number orders by second id and
          // then by first: {7, 1} comes before {3, 7}.
          expected.push_back({static_cast<u64>(second) << 32 | first, {first, second}});
        }
      std::sort(expected.begin(), expected.end());
      std::vector<std::pair<u32, u32>> expectedIds;
      for (const auto& e : expected) expectedIds.push_back(e.second);
      const auto candidates = Candidates();
      EXPECT_EQ(expectedIds, candidates) << "round " << round;

      std::vector<std::pair<u32, u32>> createdNow, lostNow;
      // The sets serve the lookups only. The loops below run over the sorted lists, so the
      // expected new and lost pairs come out in the order the broad phase must report.
      const std::set<std::pair<u32, u32>> before(previous.begin(), previous.end());
      const std::set<std::pair<u32, u32>> now(candidates.begin(), candidates.end());
      for (const auto& pair : candidates)
        if (!before.count(pair)) createdNow.push_back(pair);
      // A pair that ended because one of its bodies was removed is not reported lost. One that
      // ended by a move, by sleep or by a new exclusion is.
      for (const auto& pair : previous)
        if (!now.count(pair) && !removedIds.count(pair.first) && !removedIds.count(pair.second))
          lostNow.push_back(pair);
      EXPECT_EQ(createdNow, NewPairs()) << "round " << round;
      EXPECT_EQ(lostNow, LostPairs()) << "round " << round;
      previous = candidates;
      CheckTree(bp, static_cast<u32>(live.size()));

      auto byIndex = [&indexOf](const std::vector<std::pair<u32, u32>>& ids) {
        std::vector<std::pair<u32, u32>> out;
        for (const auto& pair : ids) out.emplace_back(indexOf[pair.first], indexOf[pair.second]);
        return out;
      };
      run.candidates.push_back(byIndex(candidates));
      run.created.push_back(byIndex(NewPairs()));
      run.lost.push_back(byIndex(LostPairs()));
    }
    return run;
  }
};

// The results must not depend on how the work was shared out between threads, in content or in
// order. Each run restarts the library with its own pool.
TEST_F(MotionBroadPhaseOracle, RandomScenesMatchABruteForceSearchOnOneAndFourThreads) {
  const SceneRun one = RunScene(1);
  const SceneRun four = RunScene(4);
  EXPECT_EQ(one.candidates, four.candidates);
  EXPECT_EQ(one.created, four.created);
  EXPECT_EQ(one.lost, four.lost);
  u64 total = 0;
  for (const auto& list : one.candidates) total += list.size();
  EXPECT_GT(total, 1000u);  // the scene does pair
}

TEST_F(MotionBroadPhaseOracle, SkewedScenesStayShallowAndFindEveryPair) {
  // Bodies on a geometric progression along x: every split peels a few bodies off the
  // top, so the tree grows deep on one side and the height pass rotates it.
  DynamicTreeBroadPhase& bp = Phase();
  std::vector<BodyState*> bodies;
  // Box i runs from x to 1.3x + 0.5 and the next starts at 1.3x, so neighbours overlap by 0.5.
  // Once 1.3x passes 2^24 the 0.5 is rounded away in f32 and the boxes only touch. That leaves
  // about sixty pairs out of 200 bodies, which the check for more than 50 relies on.
  f32 x = 1.0f;
  for (u32 i = 0; i < 200; ++i) {
    bodies.push_back(Make(true, Box(x, 0, 0, x * 1.3f + 0.5f, 1, 1)));
    x *= 1.3f;
  }
  auto bruteForce = [&bodies] {
    u32 pairs = 0;
    for (u32 i = 0; i < bodies.size(); ++i)
      for (u32 j = i + 1; j < bodies.size(); ++j) pairs += Overlap(bodies[i]->bounds, bodies[j]->bounds) ? 1 : 0;
    return pairs;
  };
  bp.Update(nullptr);
  CheckTree(bp, 200);
  // Without rotation a chain of such splits could grow far deeper than an even tree; the bound
  // must hold in spite of the skew.
  EXPECT_LE(bp.height, BroadPhase::kMaxDepth + 2);
  const u32 pairs = bruteForce();
  EXPECT_GT(pairs, 50u);
  EXPECT_EQ(pairs, bp.GetCandidatePairCount());
  // Moving every body a little keeps the pairs; the refit and the height pass keep the
  // tree sound.
  for (u32 round = 0; round < 3; ++round) {
    for (BodyState* body : bodies) {
      // All boxes rise by the same 0.25, a step f32 holds exactly here, so no overlap begins or
      // ends and the pair count from before still applies.
      body->bounds.min[1] += 0.25f;
      body->bounds.max[1] += 0.25f;
    }
    bp.MarkDirty(false);
    bp.Update(nullptr);
    CheckTree(bp, 200);
    EXPECT_EQ(pairs, bp.GetCandidatePairCount());
  }
}

TEST_F(MotionBroadPhaseOracle, TasksBeyondTheContextTableAreWalkedByTheirParent) {
  // A split table that would form 8 tasks at depth 3 and 64 below them: the tasks that
  // find every context taken walk their nodes themselves, and the pairs stay the same.
  UseWorkers(4);
  std::mt19937 rng(24);
  for (u32 i = 0; i < 400; ++i) Make(i % 2 == 0, RandomBox(rng, kSceneExtent * 2));
  DynamicTreeBroadPhase& bp = Phase();
  bp.Update(nullptr);
  // The answer with the default split table, from the same bodies, for comparison with the
  // overfull one.
  const auto expected = Candidates();
  ASSERT_GT(expected.size(), 100u);
  const s32 wide[4] = {3, 0, 0, 6};
  // Overwrites the table before the next update reads it; the four entries are copied as they
  // stand.
  std::memcpy(bp.splitLevels, wide, sizeof(wide));
  bp.MarkDirty(false);
  bp.Update(nullptr);
  // Equality shows both that the table of contexts did run full, so the fallback was taken, and
  // that no more tasks were queued than there are contexts.
  EXPECT_EQ(DynamicTreeBroadPhase::kTaskContexts, bp.queuedTasks.load());
  EXPECT_EQ(expected, Candidates());
}

TEST_F(MotionBroadPhase, ExclusionsReadFromAStream) {
  Motion::ChunkWriter w;
  // The first chunk holds the number of pairs, the second the pairs themselves as two ids each.
  // They are written out of order on purpose: {5, 9}, {1, 2}, {7, 2} must come back as {1, 2}, {7,
  // 2}, {5, 9}.
  w.BeginChunk(0x080D);
  w.U32(3);
  w.EndChunk();
  w.BeginChunk(0x080E);
  for (const auto& [first, second] : IdPairs{{5, 9}, {1, 2}, {7, 2}}) {
    w.U32(first);
    w.U32(second);
  }
  w.EndChunk();
  Motion::ChunkReader reader(w.Data(), w.Size());
  DynamicTreeBroadPhase& bp = Phase();
  bp.ReadExclusions(reader);
  EXPECT_EQ(0, reader.failed);
  ASSERT_EQ(3u, bp.exclusions.count);
  EXPECT_EQ(1u, bp.exclusions[0].firstId);  // sorted by second id, then first
  EXPECT_EQ(7u, bp.exclusions[1].firstId);
  EXPECT_EQ(5u, bp.exclusions[2].firstId);
  // A short list fails the reader and leaves none.
  Motion::ChunkWriter shortList;
  shortList.BeginChunk(0x080D);
  // Announces four pairs, which need eight words, while the second chunk holds one. The three
  // exclusions read before are gone afterwards too.
  shortList.U32(4);
  shortList.EndChunk();
  shortList.BeginChunk(0x080E);
  shortList.U32(1);
  shortList.EndChunk();
  Motion::ChunkReader shortReader(shortList.Data(), shortList.Size());
  bp.ReadExclusions(shortReader);
  EXPECT_EQ(1, shortReader.failed);
  EXPECT_EQ(0u, bp.exclusions.count);
  // Before the tree exists, removing a body that is not pending changes nothing.
  BodyState* pending = Make(true, Box(0, 0, 0, 1, 1, 1));
  BodyState* other = Make(true, Box(0, 0, 0, 1, 1, 1), false);
  bp.RemoveBody(other);
  EXPECT_EQ(1u, bp.pending.count);
  EXPECT_EQ(0u, bp.removedIds.count);
  // Taking back a pending body empties the list and still records its id as removed, unlike the
  // body above that was never added.
  bp.RemoveBody(pending);
  EXPECT_EQ(0u, bp.pending.count);
  EXPECT_EQ(1u, bp.removedIds.count);
}

// Whether the segment from p over d (t in [0, 1]) meets the box, slab by slab.
bool SegmentMeets(const f32 p[3], const f32 d[3], const Aabb& box) {
  // The part of the segment inside all slabs so far. Each axis narrows it, and once it is empty
  // the box is missed; a single shared point still counts as meeting.
  f32 t0 = 0.0f, t1 = 1.0f;
  for (u32 k = 0; k < 3; ++k) {
    // The segment hardly moves on this axis, so dividing by d would blow up. It is inside the slab
    // all the way or not at all.
    if (std::fabs(d[k]) < 1e-12f) {
      if (p[k] < box.min[k] || p[k] > box.max[k]) return false;
      continue;
    }
    // The values of t at the two faces. From 0 over 10, a slab from 2 to 4 gives 0.2 and 0.4. With
    // a negative d they come out reversed, hence the swap.
    f32 a = (box.min[k] - p[k]) / d[k];
    f32 b = (box.max[k] - p[k]) / d[k];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  return true;
}

TEST_F(MotionBroadPhaseOracle, BoxAndSweepQueriesMatchABruteForceTest) {
  std::mt19937 rng(229);
  DynamicTreeBroadPhase& bp = Phase();
  std::vector<BodyState*> bodies;
  for (u32 i = 0; i < 300; ++i) {
    BodyState* state = Make(i % 2 == 0, RandomBox(rng));
    state->rayCastFlags = static_cast<u64>(rng()) << 32 | rng();
    // About one body in four gets no collision flags, which makes a difference in the full filter
    // test.
    state->filter.collisionFlags = rng() % 4 ? ~0ull : 0;
    if (i % 7 == 0) state->kind = Motion::BodyKind::kCloth;
    bodies.push_back(state);
  }
  bp.Update(nullptr);
  CheckTree(bp, 300);

  struct FilterCase {
    const char* name;
    u32 flags;
    u64 queryWords;
  };
  const std::vector<FilterCase> filters = {
      {"query words", 0, 0x0000010000000001ull},
      {"skip cloth", 0x400, ~0ull},
      {"only cloth", 0x200, ~0ull},
      {"full filter test", 0x80000000u, ~0ull},
  };
  // Compares as sets, by sorted address, because the queries promise no order here. Duplicates are
  // looked for first. Setting the count to 0 keeps the memory for the next query.
  auto check = [&](const std::vector<BodyState*>& expected, Motion::PtrArray<BodyState>& found) {
    std::vector<BodyState*> got(found.data, found.data + found.count);
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a body reported twice";
    std::vector<BodyState*> want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
    found.count = 0;
  };
  Motion::PtrArray<BodyState> found;
  for (const FilterCase& f : filters) {
    SCOPED_TRACE(f.name);
    Motion::QueryFilter filter;
    filter.flags = f.flags;
    filter.filter.collisionFlags = f.queryWords;
    filter.filter.responseFlags = ~0ull;
    for (u32 q = 0; q < 20; ++q) {
      const Aabb box = RandomBox(rng, 90.0f);
      const Aabb grown{{box.min[0], box.min[1], box.min[2]},
                       {box.max[0] + 10.0f, box.max[1] + 10.0f, box.max[2] + 10.0f}};
      std::vector<BodyState*> expected;
      // Accepts is used on both sides, so this checks which bodies the tree walk reaches, not the
      // filter itself.
      for (BodyState* state : bodies)
        if (filter.Accepts(*state) && Touch(state->bounds, grown)) expected.push_back(state);
      // The hint is only where the search starts and must not change the answer: the one the last
      // query left, the unused slot 0, and an index past the end of the nodes.
      for (s32 hint : {bp.queryHint, 0, static_cast<s32>(bp.nodes.count) + 3}) {
        bp.queryHint = hint;
        bp.QueryBox(grown, filter, found);
        check(expected, found);
      }
    }
  }

  // Sweeps: along an axis as a box query, diagonal ones as segment tests, rays and boxes.
  Motion::QueryFilter filter;
  filter.filter.collisionFlags = ~0ull;
  for (u32 q = 0; q < 40; ++q) {
    std::uniform_real_distribution<f32> at(0.0f, 100.0f);
    std::uniform_real_distribution<f32> dir(-1.0f, 1.0f);
    const f32 start[3] = {at(rng), at(rng), at(rng)};
    f32 direction[3] = {dir(rng), dir(rng), dir(rng)};
    const bool alongAxis = q % 4 == 0;
    // After scaling to length 1, y stays near 5e-5 and z is 0. Both are small enough for the sweep
    // to count as running along x, so the body only has to touch the swept bounds.
    if (alongAxis) direction[0] = 1.0f, direction[1] = 5e-5f, direction[2] = 0.0f;
    const f32 norm = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    for (f32& c : direction) c /= norm;
    const f32 length = 30.0f;
    // Odd rounds cast rays, even ones a box with half sides of 1.5. The rounds along an axis are
    // all even, so they always sweep a box.
    const f32 h = q % 2 ? 0.0f : 1.5f;
    const Aabb sweepBox{{-h, -h, -h}, {h, h, h}};
    const f32 delta[3] = {direction[0] * length, direction[1] * length, direction[2] * length};
    std::vector<BodyState*> expected;
    Aabb swept;
    for (u32 k = 0; k < 3; ++k) {
      swept.min[k] = std::min(start[k], start[k] + delta[k]) - h;
      swept.max[k] = std::max(start[k], start[k] + delta[k]) + h;
    }
    // The filter is not asked here: with all query bits set the expected list counts every body,
    // those without collision flags included.
    for (BodyState* state : bodies) {
      if (alongAxis) {
        if (Touch(state->bounds, swept)) expected.push_back(state);
        continue;
      }
      // Sweeping a box along a segment meets a body exactly when the bare segment meets that body
      // grown by the box's half size, so one segment test serves for rays and boxes.
      Aabb grown = state->bounds;
      for (u32 k = 0; k < 3; ++k) {
        grown.min[k] -= h;
        grown.max[k] += h;
      }
      if (SegmentMeets(start, delta, grown)) expected.push_back(state);
    }
    SCOPED_TRACE(q);
    bp.CastSweep(start, direction, length, filter, found, sweepBox);
    check(expected, found);
  }
  found.Free();
}

// The segment test of a sweep as its rule reads, axis by axis: the box grown by h and
// clipped to the segment's bounds grown by 1e-4, then the box's axes and the three cross
// axes with their 1e-4 slack.
bool PlainSegmentTouches(const f32 start[3], const f32 delta[3], f32 h, const Aabb& box) {
  f32 lo[3], hi[3];
  for (u32 k = 0; k < 3; ++k) {
    // The box is cut down to what the segment can reach. A ray straight down at x 8 keeps only x
    // from 8 - 1e-4 to 8 + 1e-4, so even a huge box leaves small half sizes, and the slack further
    // down, which scales with them, stays small.
    const f32 end = start[k] + delta[k];
    const f32 reachMin = (start[k] < end ? start[k] : end) - 1e-4f;
    const f32 reachMax = (start[k] > end ? start[k] : end) + 1e-4f;
    const f32 grownMin = box.min[k] - h, grownMax = box.max[k] + h;
    lo[k] = grownMin > reachMin ? grownMin : reachMin;
    hi[k] = grownMax < reachMax ? grownMax : reachMax;
    if (lo[k] > hi[k]) return false;
  }
  f32 m[3], e[3], u[3], a[3];
  for (u32 k = 0; k < 3; ++k) {
    // From here on a separating-axis test: e is the clipped box's half size, u half the segment, a
    // its absolute value, and m the way from the box's centre to the segment's middle. On a box
    // axis they are apart when m exceeds e + a.
    const f32 c = (lo[k] + hi[k]) * 0.5f;
    e[k] = (hi[k] - lo[k]) * 0.5f;
    u[k] = delta[k] * 0.5f;
    m[k] = start[k] + u[k] - c;
    a[k] = std::fabs(u[k]);
    if (std::fabs(m[k]) > e[k] + a[k]) return false;
  }
  for (u32 k = 0; k < 3; ++k) {
    // The axis is the cross product of the segment with box axis k, so only the other two axes i
    // and j matter. Multiplied out, the right side is a[i]e[j] + a[j]e[i] plus a slack of 2e-4 *
    // e[i]e[j], which keeps segments that just graze an edge.
    const u32 i = (k + 1) % 3, j = (k + 2) % 3;
    if (std::fabs(m[i] * u[j] - u[i] * m[j]) > (a[i] + 1e-4f * e[i]) * e[j] + (a[j] + 1e-4f * e[j]) * e[i])
      return false;
  }
  return true;
}

// The sweep query walked plainly over the tree's public nodes and proxies, from the
// given hint: the climb, the ancestors' bodies, the descent, then the final node's
// subtree depth first, low child before high; every region, static bounds record and
// body through the plain segment test.
std::vector<BodyState*> PlainSweepWalk(const BroadPhase& bp, s32 hint, const f32 start[3], const f32 delta[3],
                                       f32 h, const Motion::QueryFilter& filter) {
  // Bounds of the whole sweep. They steer the climb and the descent; the bodies themselves are
  // tested against the segment.
  Aabb swept;
  for (u32 k = 0; k < 3; ++k) {
    swept.min[k] = std::min(start[k], start[k] + delta[k]) - h;
    swept.max[k] = std::max(start[k], start[k] + delta[k]) + h;
  }
  auto contains = [](const Aabb& region, const Aabb& b) {
    for (u32 k = 0; k < 3; ++k)
      if (b.min[k] < region.min[k] || b.max[k] > region.max[k]) return false;
    return true;
  };
  std::vector<BodyState*> out;
  auto testList = [&](s32 head) {
    for (s32 p = head; p; p = bp.proxies[static_cast<u32>(p)].next) {
      BodyState* state = bp.proxies[static_cast<u32>(p)].state;
      if (filter.Accepts(*state) && PlainSegmentTouches(start, delta, h, state->bounds)) out.push_back(state);
    }
  };
  // Moving bodies come before static ones, which is part of the order being compared. A missed
  // static record rules out the list behind it; with index 0 there is no record and the list is
  // tested body by body.
  auto testNode = [&](const BroadPhase::Node& node) {
    testList(node.movingHead);
    if (node.staticHead &&
        (!node.staticBounds || PlainSegmentTouches(start, delta, h, bp.staticBoundsPool[node.staticBounds])))
      testList(node.staticHead);
  };
  auto node = [&](s32 i) -> const BroadPhase::Node& { return bp.nodes[static_cast<u32>(i)]; };
  s32 at = hint;
  // A hint of 0, past the end or on a freed node starts at the root. Otherwise the walk climbs
  // until the region holds the whole sweep, or until it stands at the root.
  if (at <= 0 || static_cast<u32>(at) >= bp.nodes.count || node(at).mark == BroadPhase::kFreeNodeMark) at = 1;
  while (at != 1 && !contains(node(at).region, swept)) at = node(at).parent;
  // Bodies that straddle an ancestor's split plane are stored in that ancestor and can reach into
  // this region, so they have to be tested too. The order is nearest parent first, up to the root.
  for (s32 up = node(at).parent; up != 0; up = node(up).parent) testNode(node(up));
  // Goes down while one child's region holds the whole sweep, since the other child then need not
  // be searched. The bodies of the node being left are tested on the way, or they would be missed.
  while (!node(at).IsLeaf()) {
    s32 next = 0;
    if (contains(node(node(at).low).region, swept))
      next = node(at).low;
    else if (contains(node(node(at).high).region, swept))
      next = node(at).high;
    if (!next) break;
    testNode(node(at));
    at = next;
  }
  // Below the final node both children can matter, so each subtree is entered unless the segment
  // misses its region. The final node passes the same region test before its own bodies are
  // tested.
  std::function<void(s32)> walk = [&](s32 i) {
    if (!PlainSegmentTouches(start, delta, h, node(i).region)) return;
    testNode(node(i));
    if (node(i).IsLeaf()) return;
    walk(node(i).low);
    walk(node(i).high);
  };
  walk(at);
  return out;
}

TEST_F(MotionBroadPhaseOracle, SweepsAnswerWhatThePlainWalkAnswersInItsOrder) {
  // A floor of static boxes on a grid (touching neighbours, so rays graze shared faces),
  // moving boxes above and a few long static walls that straddle the split planes.
  DynamicTreeBroadPhase& bp = Phase();
  std::mt19937 rng(61);
  // Raises the tops of the floor boxes to between 1 and 1.5. The grid itself is exact, so
  // neighbours share faces at multiples of 4.
  std::uniform_real_distribution<f32> jitter(0.0f, 0.5f);
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x)
      Make(false, Aabb{{x * 4.0f, y * 4.0f, 0.0f}, {x * 4.0f + 4.0f, y * 4.0f + 4.0f, 1.0f + jitter(rng)}});
  for (u32 i = 0; i < 120; ++i) {
    Aabb box = RandomBox(rng, 60.0f);
    // Lifted by 3, so these boxes start above the highest floor top at 1.5.
    box.min[2] += 3.0f;
    box.max[2] += 3.0f;
    Make(true, box);
  }
  for (u32 i = 0; i < 6; ++i) Make(false, Aabb{{i * 10.0f, -1.0f, 0.0f}, {i * 10.0f + 0.5f, 65.0f, 6.0f}});
  bp.Update(nullptr);

  // The direction is scaled to length 1 before the cast, so length is the distance really
  // travelled.
  struct SweepCase {
    const char* name;
    f32 start[3];
    f32 direction[3];
    f32 length;
  };
  const SweepCase sweeps[] = {
      {"down the z axis onto a box corner", {8.0f, 8.0f, 40.0f}, {0.0f, 0.0f, -1.0f}, 60.0f},
      {"along the x axis over the floor", {-5.0f, 10.0f, 0.5f}, {1.0f, 0.0f, 0.0f}, 80.0f},
      {"along the y axis on a shared face", {12.0f, -5.0f, 0.5f}, {0.0f, 1.0f, 0.0f}, 80.0f},
      {"across the whole scene", {-2.0f, -2.0f, 20.0f}, {1.0f, 1.0f, -0.3f}, 100.0f},
      {"steep and tilted", {30.0f, 20.0f, 40.0f}, {0.2f, -0.25f, -1.0f}, 60.0f},
      {"grazing the floor's top", {-3.0f, 30.0f, 1.0f}, {1.0f, 0.02f, 0.0f}, 70.0f},
      {"grazing an edge nearly along an axis", {-3.0f, 16.0f, 1.0f}, {1.0f, 2e-4f, 3e-4f}, 70.0f},
      {"missing above everything", {-5.0f, -5.0f, 80.0f}, {1.0f, 0.8f, 0.1f}, 60.0f},
      {"missing beside the scene", {-20.0f, 90.0f, 2.0f}, {1.0f, 0.1f, 0.05f}, 40.0f},
      {"starting inside a floor box", {21.0f, 22.0f, 0.5f}, {0.6f, -0.3f, 0.5f}, 30.0f},
      {"starting inside and short", {41.0f, 5.0f, 0.3f}, {-0.3f, 0.4f, 0.2f}, 0.5f},
  };
  std::vector<SweepCase> cases(std::begin(sweeps), std::end(sweeps));
  // Rays over the far top edge of the wall at x 20 to 20.5, sloping down in z, passing it by
  // distances from 1e-7 to 1e-3 (and as far below): near the slack of the cross axes.
  for (f32 by = 1e-7f; by < 1e-3f; by *= 1.6f)
    for (const f32 side : {1.0f, -1.0f}) {
      // From x 5 to the wall's far side at 20.5 the ray travels 15.5 in x and drops 0.05 * 15.5 =
      // 0.775. Starting that much higher, it crosses the far edge at z 6 plus or minus by.
      const f32 z = 6.0f + side * by + 0.05f * 15.5f;
      cases.push_back({"grazing a wall's top edge", {5.0f, 10.0f, z}, {1.0f, 0.35f, -0.05f}, 40.0f});
    }
  Motion::QueryFilter filter;
  filter.filter.collisionFlags = ~0ull;
  Motion::PtrArray<BodyState> found;
  for (const SweepCase& c : cases) {
    for (const f32 h : {0.0f, 0.75f}) {
      SCOPED_TRACE(std::string(c.name) + (h != 0.0f ? ", a swept box" : ", a ray"));
      const f32 norm = std::sqrt(c.direction[0] * c.direction[0] + c.direction[1] * c.direction[1] +
                                 c.direction[2] * c.direction[2]);
      const f32 direction[3] = {c.direction[0] / norm, c.direction[1] / norm, c.direction[2] / norm};
      // Counts the components of at most 1e-4. Two or more mean the sweep runs along an axis: (0,
      // 0, -1) has two, while (1, 2e-4, 3e-4) has none and goes through the segment walk.
      u32 flat = 0;
      for (f32 d : direction) flat += std::fabs(d) <= 1e-4f ? 1 : 0;
      const f32 delta[3] = {direction[0] * c.length, direction[1] * c.length, direction[2] * c.length};
      // Hint 0 starts at the root; hint 2 starts at a lower node and has to climb. It is set again
      // before each cast, as a query may leave another one behind.
      for (const s32 hint : {0, 2}) {
        bp.queryHint = hint;
        found.count = 0;
        bp.CastSweep(c.start, direction, c.length, filter, found, Aabb{{-h, -h, -h}, {h, h, h}});
        const std::vector<BodyState*> got(found.data, found.data + found.count);
        if (flat >= 2) {
          // Nearly along an axis: the bodies touching the swept bounds, each once.
          Aabb swept;
          for (u32 k = 0; k < 3; ++k) {
            swept.min[k] = std::min(c.start[k], c.start[k] + delta[k]) - h;
            swept.max[k] = std::max(c.start[k], c.start[k] + delta[k]) + h;
          }
          std::set<BodyState*> touching;
          for (Body* body : m_Bodies)
            if (Touch(body->state->bounds, swept)) touching.insert(body->state);
          EXPECT_EQ(touching, std::set<BodyState*>(got.begin(), got.end()));
          // The sets compare equal even when a body was reported twice; the sizes then differ.
          EXPECT_EQ(touching.size(), got.size());
          continue;
        }
        // Compared as lists, so the same bodies in another order fail. The walk gets the hint
        // given to the cast, not what queryHint holds afterwards.
        EXPECT_EQ(PlainSweepWalk(bp, hint, c.start, delta, h, filter), got);
      }
    }
  }
  found.Free();
}

}  // namespace
