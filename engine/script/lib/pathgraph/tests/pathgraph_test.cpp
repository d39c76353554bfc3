// Script path graphs: node additions, locking with pending copies, the A* search into
// path slots, and the PPF_ pairs in the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <queue>
#include <vector>

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/script/lib/pathgraph/pathgraph.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"

namespace {

class PathGraphTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Saved = ScrModifier::Hooks();
    PathGraphsInstallHooks();
  }
  void TearDown() override {
    PathGraphsFree(&instance);
    ScrModifier::Hooks() = m_Saved;
  }

  s64 Add(s64 graph, mth::Vector3 p, std::vector<s32> targets = {}, std::vector<f32> costs = {}) {
    return PPF_GraphNodeAdd(&instance, graph, &p, static_cast<s64>(targets.size()), targets.data(), costs.data());
  }
  // The instance's run begins: the track runner's hook.
  void NextFrame() { ScrModifier::Hooks().adoptPathGraphs(&instance); }
  const PathGraph& Graph(u32 i) { return static_cast<PathGraph*>(instance.pathGraphs)[i]; }
  std::vector<s32> Path(s64 slot, s64* count) {
    std::vector<PathNodeEntry> out(PathSlot::kMaxPath, PathNodeEntry{-7, -7});
    *count = PPF_PathNodesGet(&instance, slot, out.data());
    std::vector<s32> nodes;
    for (s64 i = 0; i < *count; ++i) {
      EXPECT_EQ(0, out[i].zero);
      nodes.push_back(out[i].node);
    }
    return nodes;
  }

  ScrModifier instance;

 private:
  ScriptInstanceHooks m_Saved;
};

TEST_F(PathGraphTest, AddingGrowsTheGraphTableAndStoresSixteenBitPositions) {
  EXPECT_EQ(0, Add(2, {1.9f, -1.9f, 70000.0f}));
  EXPECT_EQ(1, Add(2, {0, 0, 0}, {0, 2}, {3.7f, 65537.0f}));
  EXPECT_EQ(2, Add(2, {0, 0, 0}));
  ASSERT_EQ(3u, instance.pathGraphCount);
  EXPECT_EQ(0u, Graph(0).nodeCount);
  EXPECT_EQ(0u, Graph(1).nodeCount);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(instance.pathGraphs) % 16);
  const PathGraph& g = Graph(2);
  ASSERT_EQ(3u, g.nodeCount);
  EXPECT_EQ(16u, g.nodeCapacity);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(g.nodes) % 16);
  EXPECT_EQ(0, g.nodes[1].firstLink);  // the first node has no link
  EXPECT_EQ(2u, g.nodes[1].linkCount);
  ASSERT_EQ(2u, g.linkCount);
  EXPECT_EQ(3, g.links[0].cost);
  EXPECT_EQ(1, g.links[1].cost);  // 65537 kept in 16 bits
  EXPECT_EQ(2, g.links[1].target);

  mth::Vector3 out{9, 9, 9};
  PPF_GraphNodePosGet(&instance, 2, 0, &out);
  EXPECT_EQ(1.0f, out.x);
  EXPECT_EQ(-1.0f, out.y);
  EXPECT_EQ(4464.0f, out.z);

  // Indices outside the tables are ignored.
  out = {9, 9, 9};
  PPF_GraphNodePosGet(&instance, 2, 3, &out);
  PPF_GraphNodePosGet(&instance, 7, 0, &out);
  PPF_GraphNodePosGet(&instance, -1, 0, &out);
  EXPECT_EQ(9.0f, out.x);
  EXPECT_EQ(-1, Add(-1, {0, 0, 0}));
  EXPECT_EQ(-1, PPF_GraphNodeAdd(&instance, 0, nullptr, -1, nullptr, nullptr));
  EXPECT_EQ(0, PPF_GraphLockGet(&instance, 9));
  EXPECT_EQ(0, PPF_GraphRunningJobNbGet(&instance, 9));
  PPF_GraphLockSet(&instance, 9, 1);
  EXPECT_EQ(3u, instance.pathGraphCount);
}

TEST_F(PathGraphTest, ALockedGraphFillsItsPendingCopyAdoptedAfterUnlocking) {
  for (s64 i = 0; i < 20; ++i) ASSERT_EQ(i, Add(0, {static_cast<f32>(i), 0, 0}));
  PPF_GraphLockSet(&instance, 0, 1);
  EXPECT_EQ(1, PPF_GraphLockGet(&instance, 0));
  EXPECT_EQ(0, Add(0, {5, 6, 7}));
  EXPECT_EQ(1, Add(0, {8, 9, 10}, {0}, {1}));
  EXPECT_EQ(20u, Graph(0).nodeCount);

  NextFrame();  // still locked: nothing changes
  EXPECT_EQ(20u, Graph(0).nodeCount);

  // A search result waiting to be read keeps the copy out.
  PPF_PathSlotGet(&instance);
  ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, 0, 0));
  PPF_GraphLockSet(&instance, 0, 0);
  NextFrame();
  EXPECT_EQ(20u, Graph(0).nodeCount);
  s64 count = 0;
  Path(0, &count);
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, PPF_GraphRunningJobNbGet(&instance, 0));

  NextFrame();
  EXPECT_EQ(2u, Graph(0).nodeCount);
  EXPECT_EQ(nullptr, Graph(0).pending);
  EXPECT_EQ(1, PPF_GraphLockGet(&instance, 0));
  mth::Vector3 out{};
  PPF_GraphNodePosGet(&instance, 0, 1, &out);
  EXPECT_EQ(10.0f, out.z);
}

TEST_F(PathGraphTest, SearchesNeedALockedGraphAndAReadSlot) {
  EXPECT_EQ(0, PPF_PathSlotGet(&instance));
  EXPECT_EQ(1, PPF_PathSlotGet(&instance));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(instance.pathSlots) % 16);
  // No graph yet, then an unlocked one: -1, the slot stays running.
  EXPECT_EQ(-1, PPF_GraphShortway(&instance, 0, 0, 0, 0));
  Add(0, {0, 0, 0}, {1}, {4});
  Add(0, {1, 0, 0}, {0}, {4});
  EXPECT_EQ(-1, PPF_GraphShortway(&instance, 0, 0, 1, 0));
  EXPECT_EQ(1, PPF_PathStartNodeGet(&instance, 0));
  EXPECT_EQ(0, PPF_PathDestNodeGet(&instance, 0));
  s64 count = 0;
  Path(0, &count);
  EXPECT_EQ(-1, count);  // running
  EXPECT_EQ(-1, PPF_GraphShortway(&instance, 0, 5, 0, 1));  // no such slot

  PPF_GraphLockSet(&instance, 0, 1);
  Path(1, &count);
  EXPECT_EQ(-1, count);  // nothing searched yet
  ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, 1, 0));
  EXPECT_EQ(1, PPF_GraphRunningJobNbGet(&instance, 0));
  EXPECT_EQ(-1, PPF_GraphShortway(&instance, 0, 0, 0, 1));  // unread result
  EXPECT_EQ(1, PPF_PathStartNodeGet(&instance, 0));
  EXPECT_EQ((std::vector<s32>{0, 1}), Path(0, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(0, PPF_GraphRunningJobNbGet(&instance, 0));
  Path(0, &count);
  EXPECT_EQ(-1, count);  // read once

  // Start or destination outside the nodes: a completed search without a path.
  ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, 0, 40));
  EXPECT_TRUE(Path(0, &count).empty());
  EXPECT_EQ(0, count);
  EXPECT_EQ(-1, PPF_PathStartNodeGet(&instance, 2));
}

// Dijkstra over the same arrays: the reference cost of the shortest path.
s64 ReferenceCost(const PathGraph& g, u32 from, u32 to) {
  std::vector<s64> best(g.nodeCount, std::numeric_limits<s64>::max());
  using Item = std::pair<s64, u32>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
  best[from] = 0;
  open.push({0, from});
  while (!open.empty()) {
    auto [cost, node] = open.top();
    open.pop();
    if (cost != best[node]) continue;
    for (u32 i = 0; i < g.nodes[node].linkCount; ++i) {
      const PathGraphEdge& l = g.links[g.nodes[node].firstLink + i];
      if (cost + l.cost < best[l.target]) {
        best[l.target] = cost + l.cost;
        open.push({best[l.target], l.target});
      }
    }
  }
  return best[to];
}

TEST_F(PathGraphTest, AGridSearchFindsAShortestPathDestinationFirst) {
  // A 12 x 12 grid with 4-neighbour links whose costs vary; a wall of dear links in
  // the middle column forces detours.
  constexpr s32 kSide = 12;
  for (s32 y = 0; y < kSide; ++y) {
    for (s32 x = 0; x < kSide; ++x) {
      std::vector<s32> targets;
      std::vector<f32> costs;
      const s32 dx[] = {1, -1, 0, 0};
      const s32 dy[] = {0, 0, 1, -1};
      for (s32 k = 0; k < 4; ++k) {
        const s32 nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) continue;
        targets.push_back(ny * kSide + nx);
        const bool wall = (nx == 6 || x == 6) && ny != 1;
        costs.push_back(wall ? 50.0f : static_cast<f32>(1 + (x * 7 + y * 3 + k) % 4));
      }
      ASSERT_EQ(y * kSide + x, Add(0, {static_cast<f32>(x), static_cast<f32>(y), 0}, targets, costs));
    }
  }
  PPF_GraphLockSet(&instance, 0, 1);
  ASSERT_EQ(0, PPF_PathSlotGet(&instance));
  const PathGraph& g = Graph(0);
  for (auto [from, to] : {std::pair<s32, s32>{0, 143}, {130, 5}, {70, 77}, {11, 132}, {40, 40}}) {
    ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, from, to));
    s64 count = 0;
    const std::vector<s32> path = Path(0, &count);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(to, path.front());
    EXPECT_EQ(from, path.back());
    s64 cost = 0;
    for (size_t i = path.size() - 1; i > 0; --i) {  // start to destination along links
      const PathGraphNode& n = g.nodes[path[i]];
      s64 step = -1;
      for (u32 l = 0; l < n.linkCount; ++l) {
        if (g.links[n.firstLink + l].target == path[i - 1]) step = g.links[n.firstLink + l].cost;
      }
      ASSERT_GE(step, 0) << "no link " << path[i] << " -> " << path[i - 1];
      cost += step;
    }
    // The Manhattan estimate on unit grid spacing never overestimates costs >= 1.
    EXPECT_EQ(ReferenceCost(g, from, to), cost) << from << " -> " << to;
  }
}

TEST_F(PathGraphTest, AnUnreachableOrTooLongPathIsReportedEmpty) {
  // A chain of 600 nodes: the full path does not fit in a slot.
  for (s32 i = 0; i < 600; ++i) {
    std::vector<s32> targets;
    if (i + 1 < 600) targets.push_back(i + 1);
    targets.push_back(70000);  // a link outside the nodes is skipped
    Add(0, {static_cast<f32>(i), 0, 0}, targets, std::vector<f32>(targets.size(), 1.0f));
  }
  Add(0, {0, 5, 0});  // node 600, unreachable
  PPF_GraphLockSet(&instance, 0, 1);
  PPF_PathSlotGet(&instance);
  s64 count = -5;
  ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, 0, 600));
  Path(0, &count);
  EXPECT_EQ(0, count);
  ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, 0, 599));
  Path(0, &count);
  EXPECT_EQ(0, count);
  ASSERT_EQ(0, PPF_GraphShortway(&instance, 0, 0, 0, 509));
  Path(0, &count);
  EXPECT_EQ(510, count);
  EXPECT_EQ(0, PPF_GraphRunningJobNbGet(&instance, 0));
}

TEST_F(PathGraphTest, AnInstanceReleasesItsGraphsCopiesAndSlots) {
  for (u32 flag : {0u, 1u}) {
    auto* other = new ScrModifier;
    mth::Vector3 p{1, 2, 3};
    const s32 target = 0;
    const f32 cost = 1;
    PPF_GraphNodeAdd(other, 1, &p, 1, &target, &cost);
    PPF_GraphLockSet(other, 1, 1);
    PPF_GraphNodeAdd(other, 1, &p, 1, &target, &cost);  // into the pending copy
    PPF_PathSlotGet(other);
    other->Destroy(flag);
    if (flag == 0) delete other;  // the leak checker sees anything left
  }
}

// The open list with equal keys: a push stops below an equal parent and a sift moves only
// to a strictly smaller child, so equal keys do not leave in push order.
TEST(PathOpenHeap, EqualKeysPopInTheOrderTheHeapRulesGive) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, u32>> pushes;  // key, node
    std::vector<std::pair<u32, u32>> decreases;
    std::vector<u32> pops;
  };
  const Case cases[] = {
      {"four equal keys", {{5, 0}, {5, 1}, {5, 2}, {5, 3}}, {}, {0, 3, 2, 1}},
      {"on a tie of the children the left one rises", {{1, 0}, {4, 1}, {4, 2}, {9, 3}}, {}, {0, 1, 2, 3}},
      {"a smaller key rises past greater ones", {{5, 0}, {6, 1}, {7, 2}, {2, 3}}, {}, {3, 0, 1, 2}},
      {"a decreased key stops below an equal parent", {{3, 0}, {5, 1}, {5, 2}}, {{3, 2}}, {0, 2, 1}},
      {"a decreased key rises past a greater parent", {{3, 0}, {5, 1}, {6, 2}, {7, 3}}, {{1, 3}}, {3, 0, 1, 2}},
      {"a node not in the heap is not changed", {{3, 0}, {5, 1}}, {{1, 7}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u32 keys[8];
    u32 nodes[8];
    PathOpenHeap heap = {8, 0, keys, nodes};
    for (auto [key, node] : c.pushes) heap.Push(key, node);
    for (auto [key, node] : c.decreases) heap.DecreaseKey(key, node);
    std::vector<u32> popped;
    while (!heap.Empty()) popped.push_back(heap.Pop());
    EXPECT_EQ(c.pops, popped);
  }
}

// The search over hand-made arrays: a path of one node, the goal out of reach, and edges
// that must be skipped (back to the parent, to the node itself).
TEST(SearchGraphPath, ResultsOverSmallGraphs) {
  // 0 -- 1 -- 2 in a line; 1 also has a self edge; 3 is apart.
  const PathGraphNode nodes[] = {{0, 0, 0, 0, 1}, {1, 0, 0, 1, 3}, {2, 0, 0, 4, 1}, {9, 9, 9, 5, 0}};
  const PathGraphEdge edges[] = {{1, 1}, {0, 0}, {1, 0}, {2, 1}, {1, 1}};
  struct Case {
    u32 start, goal;
    std::vector<s32> path;
  };
  for (const Case& c : {Case{0, 2, {2, 1, 0}}, Case{2, 0, {0, 1, 2}}, Case{1, 1, {1}}, Case{0, 3, {}}}) {
    SCOPED_TRACE(testing::Message() << c.start << " -> " << c.goal);
    PathSearchRecord records[4];
    u32 keys[4], order[4];
    PathOpenHeap open = {4, 0, keys, order};
    s32 count = -1;
    s32 path[4] = {};
    SearchGraphPath(c.start, c.goal, 4, nodes, edges, 5, records, &open, &count, path, 4);
    EXPECT_EQ(c.path, std::vector<s32>(path, path + count));
    // The self edge of node 1 (cost 0) never makes it its own parent, and the start keeps
    // no parent although an edge leads back to it.
    EXPECT_NE(1, records[1].parent);
    EXPECT_EQ(PathSearchRecord::kNoParent, records[c.start].parent);
  }
}

TEST_F(PathGraphTest, AnUnreachableGoalGivesCountZeroAndStatusDone) {
  Add(0, {0, 0, 0}, {1}, {1});
  Add(0, {1, 0, 0}, {0}, {1});
  Add(0, {5, 0, 0});
  const PathGraph& g = Graph(0);
  PathSlot request{};
  request.start = 0;
  request.destination = 2;
  request.pathCount = 9;
  s32 status = 1;
  FindGraphPath(g.nodeCount, g.nodes, g.links, g.linkCount, &request, &status);
  EXPECT_EQ(0, request.pathCount);
  EXPECT_EQ(0, status);
  request.destination = 1;
  status = 1;
  FindGraphPath(g.nodeCount, g.nodes, g.links, g.linkCount, &request, &status);
  EXPECT_EQ(2, request.pathCount);
  EXPECT_EQ(0, status);
}

// Node 0xFFFF would read as "no parent": a graph stops one node short of it.
TEST_F(PathGraphTest, AGraphHoldsAtMostNodesBelowTheNoParentIndex) {
  ASSERT_EQ(0, Add(0, {0, 0, 0}));
  // The graph as if 0xFFFE nodes had been added (their storage in place, zeroed).
  PathGraph& g = static_cast<PathGraph*>(instance.pathGraphs)[0];
  void* grown = mem::GetGlobalAllocator()->ReallocateAlignedPlain(g.nodes, 0x10000 * sizeof(PathGraphNode), 16);
  ASSERT_NE(nullptr, grown);
  std::memset(grown, 0, 0x10000 * sizeof(PathGraphNode));
  g.nodes = static_cast<PathGraphNode*>(grown);
  g.nodeCapacity = 0x10000;
  g.nodeCount = 0xFFFE;
  EXPECT_EQ(0xFFFE, Add(0, {0, 0, 0}));
  EXPECT_EQ(-1, Add(0, {0, 0, 0}));
  EXPECT_EQ(0xFFFFu, g.nodeCount);
}

class PpfAdapter : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    m_Saved = ScrModifier::Hooks();
    ASSERT_TRUE(ScriptLibraries::RegisterPpf(8908, 8918));
  }
  void TearDown() override {
    ScrModifier::Hooks() = m_Saved;
    ScriptVmTest::TearDown();
  }

 private:
  ScriptInstanceHooks m_Saved;
};

TEST_F(PpfAdapter, EveryPairIsRegisteredAndTheHooksInstalled) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = PpfPairs(&count);
  ASSERT_EQ(11u, count);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_EQ(ScriptRegistry::MakeId(8908 + i, ScriptRegistry::kOwnerScript), pairs[i].id);
    const ScriptFunctionRecord* found = ScriptRegistry::Find(pairs[i].id);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(0, std::strncmp("PPF_", found->name, 4));
  }
  EXPECT_STREQ("PPF_GraphShortway", ScriptRegistry::Find(ScriptRegistry::MakeId(8911, 0))->name);
  EXPECT_EQ(&PathGraphsAdoptPending, ScrModifier::Hooks().adoptPathGraphs);
  EXPECT_EQ(&PathGraphsFree, ScrModifier::Hooks().freePathGraphs);
}

TEST_F(PpfAdapter, GraphDisplayOnlyConsumesItsArguments) {
  scripttest::NodeList call;
  call.Header(ScriptRegistry::MakeId(8909, ScriptRegistry::kOwnerScript));
  call.End();
  ScriptStack::PushInt(3);
  ScriptStack::PushInt(4);
  EXPECT_EQ(call.At(0) + 8, ScriptVm::Evaluate(call.At(0)));
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_EQ(0u, ScriptStack::ByteTop());
}

}  // namespace
