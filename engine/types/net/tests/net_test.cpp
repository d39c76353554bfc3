#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/net/netlibrary.h"
#include "engine/types/net/netmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/tests/worldreferencefixture.h"
#include "engine/world/world.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kNetFileKey = 0x00300180;
constexpr u32 kKeyBase = 0x00200200;

std::vector<std::string>* g_Lines = nullptr;
void CollectLine(u32, const char* text) {
  if (g_Lines) g_Lines->push_back(text);
}

class KeyedObjects : public NullPreloader {
 public:
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::map<u32, void*> objects;
};

// One node of a file: its object key and its links (target, initial capacity bits).
struct FileNode {
  u32 key;
  std::vector<std::pair<u32, u32>> links;
};

class NetFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(NetworkModifier::kType, &NetworkModifier::CreatePrototype);
    big::SetInterface(&files);
    loa::SetInterface(&service);
    NetworkModifier::ResetSearchParams();
    WorldManager::Get().ClearFilter(nullptr);
    g_Lines = &lines;
    Keel::AddDebugSinkFunction(&CollectLine);
  }
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&CollectLine);
    g_Lines = nullptr;
    for (NetworkModifier* n : m_Nets) n->Destroy(1);
    WorldManager::Get().worlds.Truncate(0);
    WorldObjectsFixture::TearDown();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  NetworkModifier* Keep(Modifier* m) {
    auto* n = static_cast<NetworkModifier*>(m);
    if (n) m_Nets.push_back(n);
    return n;
  }
  // Objects at the positions, under keys kKeyBase + i.
  std::vector<GameObject*> Objects(const std::vector<mth::Vector3>& at) {
    std::vector<GameObject*> out;
    for (const mth::Vector3& p : at) {
      GameObject* o = MakeObject(p);
      service.objects[kKeyBase + static_cast<u32>(out.size())] = o;
      out.push_back(o);
    }
    return out;
  }
  std::string Body(const std::vector<FileNode>& nodes, u32 mergeId, u32 version, u32 customBits) {
    std::string d = "word " + std::to_string(nodes.size()) + "\n";
    for (const FileNode& n : nodes) {
      d += "word " + std::to_string(n.key) + "\nword " + std::to_string(n.links.size()) + "\n";
      for (auto [target, bits] : n.links) d += "word " + std::to_string(target) + "\nword " + std::to_string(bits) + "\n";
    }
    d += "word " + std::to_string(mergeId) + "\nword 0\n";
    if (version >= 1) d += "word " + std::to_string(customBits) + "\n";
    if (version >= 2) d += "word 0\n";
    return d;
  }
  NetworkModifier* LoadText(const std::string& head, const std::string& body) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource("modifier\ntag NET\ntype 5\n" + head + body, "0x00300180_n.wtx", kNetFileKey,
                                         out, &error))
        << error;
    if (out.empty()) return nullptr;
    files.files[kNetFileKey] = out[0].data;
    loa::RequestSlot slot = {kNetFileKey, 0, nullptr, &LoadNetObject};
    return Keep(static_cast<Modifier*>(LoadNetObject(&slot)));
  }
  NetworkModifier* Load(const std::vector<FileNode>& nodes, u32 mergeId = 0, u32 version = 2, u32 customBits = 0,
                        const std::string& order = "") {
    NetworkModifier* n = LoadText("version " + std::to_string(version) + "\n" + order,
                                  Body(nodes, mergeId, version, customBits));
    if (n) n->PostLoadResolve();
    return n;
  }
  // A network over the objects with the links (a, b, capacity) in order.
  NetworkModifier* Chain(const std::vector<GameObject*>& objects, const std::vector<std::array<u32, 3>>& links) {
    NetworkModifier* n = Keep(new NetworkModifier);
    for (GameObject* o : objects) n->AppendNode(o);
    for (auto [a, b, bits] : links) {
      NetLink* l = n->AppendLink(a, b);
      l->capacity = l->initialCapacity = bits;
    }
    return n;
  }
  bool Logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  FakeBigFiles files;
  KeyedObjects service;
  std::vector<NetworkModifier*> m_Nets;
  std::vector<std::string> lines;
};

TEST_F(NetFixture, FilesLoadByVersionInBothByteOrdersAndRefuseCutOrBadLinks) {
  std::vector<GameObject*> o = Objects({{0, 0, 0}, {10, 0, 0}});
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order);
    NetworkModifier* n = Load({{kKeyBase, {{1, 0x5}, {0, 0x2}}}, {kKeyBase + 1, {}}}, 7, 2, 0x30, order);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->NodeCount(), 2u);
    ASSERT_EQ(n->Node(0)->links.Count(), 2u);
    EXPECT_EQ(n->Node(0)->Link(0)->target, 1u);  // the file's order
    EXPECT_EQ(n->Node(0)->Link(0)->capacity, 0x5u);
    EXPECT_EQ(n->Node(0)->Link(1)->initialCapacity, 0x2u);
    EXPECT_EQ(n->mergeId, 7u);
    EXPECT_EQ(n->customBits, 0x30u);
    EXPECT_EQ(NET_ObjGetNode(n, o[1]), 1);
    EXPECT_EQ(NET_NodeGetObj(n, 0), o[0]);
  }
  // Version 0 reads no custom bits; version 1 reads them without the last word.
  NetworkModifier* zero = Load({{kKeyBase, {}}}, 0, 0, 0x30);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->initialCustomBits, 0u);
  ASSERT_NE(Load({{kKeyBase, {}}}, 0, 1, 0x9), nullptr);
  EXPECT_EQ(m_Nets.back()->initialCustomBits, 0x9u);
  // Version 2 needs the last word: without it the file is cut.
  EXPECT_EQ(LoadText("version 2\n", Body({{kKeyBase, {}}}, 0, 1, 0)), nullptr);
  // A count larger than the bytes left is refused before anything is taken.
  EXPECT_EQ(LoadText("version 2\n", "word 1000000\nword 0\n"), nullptr);
  EXPECT_EQ(LoadText("version 2\n", "word 1\nword 5\nword 0x40000000\nword 0\nword 0\n"), nullptr);
  // A link to no node of the file is dropped with one message.
  lines.clear();
  NetworkModifier* bad = Load({{kKeyBase, {{2, 1}, {1, 1}, {0xFFFFFFFF, 1}}}, {kKeyBase + 1, {}}});
  ASSERT_NE(bad, nullptr);
  ASSERT_EQ(bad->Node(0)->links.Count(), 1u);
  EXPECT_EQ(bad->Node(0)->Link(0)->target, 1u);
  EXPECT_TRUE(Logged("[NET] network $k00300180: 2 link(s) to no node of the file dropped.\n"));
}

TEST_F(NetFixture, AnEmptyNetworkAnswersEveryQueryWithNothing) {
  NetworkModifier* n = Load({});
  ASSERT_NE(n, nullptr);
  n->Reinit();
  const mth::Vector3 p = {1, 2, 3};
  s32 out[4] = {9, 9, 9, 9};
  EXPECT_EQ(NET_GetNodeCount(n), 0);
  EXPECT_EQ(NET_NodeByBoxPos(n, &p), -1);
  EXPECT_EQ(NET_NearestNodeOfPos(n, &p), -1);
  EXPECT_EQ(NET_NextRank(n, 0, 0), -1);
  EXPECT_EQ(NET_NextRandom(n, 0), -1);
  EXPECT_EQ(NET_NextSight(n, 0, &p), -1);
  EXPECT_EQ(NET_ShortPath(n, out, 4, 0, 0), 0);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(NET_LinkCapaGet(n, 0, 1), 0);
  EXPECT_EQ(NET_ShortGetFilteredNode(n, 0), -1);
  EXPECT_EQ(NET_ObjGetNode(n, MakeObject()), -1);
  EXPECT_EQ(n->CellCount(), 0u);
}

TEST_F(NetFixture, MergingFillsTheWorldLevelNetworkOfTheSameId) {
  std::vector<GameObject*> o = Objects({{0, 0, 0}, {10, 0, 0}, {10.05f, 0, 0}, {20, 0, 0}, {20.1f, 0, 0}});
  World world;
  WorldManager::Get().worlds.Append(&world);
  // The world-level network's own file data goes when its phase runs first.
  NetworkModifier* target = Load({{kKeyBase + 3, {{1, 0x10}}}, {kKeyBase + 4, {}}}, 7);
  target->flags |= Modifier::kWorldLevel;
  target->owner = &world;
  ASSERT_TRUE(world.AddWorldModifier(target));
  NetworkModifier* other = Load({{kKeyBase, {}}}, 8);  // another id: left alone
  other->flags |= Modifier::kWorldLevel;
  ASSERT_TRUE(world.AddWorldModifier(other));
  target->PostLoadLink();
  EXPECT_EQ(target->NodeCount(), 0u);
  // Two sources push the link 0 -> 1: the last one's capacity bits and flags stay.
  NetworkModifier* first = Load({{kKeyBase, {{1, 0x3}}}, {kKeyBase + 1, {}}}, 7);
  NetworkModifier* second = Load({{kKeyBase, {{1, 0x4}}}, {kKeyBase + 1, {{2, 0}}}, {kKeyBase + 2, {}}}, 7);
  second->Node(0)->Link(0)->flags = 0x6;
  first->PostLoadLink();
  second->PostLoadLink();
  ASSERT_EQ(target->NodeCount(), 3u);
  EXPECT_EQ(other->NodeCount(), 1u);
  NetLink* pushed = target->FindLink(0, 1);
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->capacity, 0x4u);
  EXPECT_EQ(pushed->flags, 0x6u);
  EXPECT_EQ(pushed->initialCapacity, 0u);
  // Nodes 1 and 2 lie 0.05 apart: joined both ways with flag bit 0 (1 -> 2 was pushed).
  EXPECT_EQ(target->FindLink(2, 1)->flags, 1u);
  EXPECT_EQ(target->FindLink(1, 2)->flags, 0u);
  EXPECT_EQ(target->Node(1)->links.Count(), 1u);
  // After reinit: capacities back to their initial bits, flags down to bit 0.
  target->Reinit();
  EXPECT_EQ(pushed->capacity, 0u);
  EXPECT_EQ(pushed->flags, 0u);
  EXPECT_EQ(target->FindLink(2, 1)->flags, 1u);
  // 0.1 apart exactly: no join.
  NetworkModifier* far = Load({{kKeyBase + 3, {{1, 0}}}, {kKeyBase + 4, {}}}, 7);
  far->PostLoadLink();
  EXPECT_EQ(target->FindLink(4, 3), nullptr);
  EXPECT_NE(target->FindLink(3, 4), nullptr);
}

TEST_F(NetFixture, ThePartitionFindsTheNodeWhoseBoxHoldsThePoint) {
  // Flat ground: one leaf with every node in order.
  std::vector<GameObject*> o = Objects({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}});
  NetworkModifier* flat = Chain(o, {});
  flat->Reinit();
  ASSERT_EQ(flat->LeafCount(), 1u);
  ASSERT_EQ(flat->Leaf(0)->count, 4u);
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(flat->LeafNode(*flat->Leaf(0), k), k);
  // A box's border is inside (objects without modifiers have a box of 0.1 around them).
  const mth::Vector3 border = {100.1f, 100, 0};
  EXPECT_EQ(flat->FindNodeAtPoint(border), 3);
  const mth::Vector3 outside = {100.2f, 100, 0};
  EXPECT_EQ(flat->FindNodeAtPoint(outside), -1);
  // Spread in height (more than the cell size): the cells split x and y, and each node is found in its own.
  std::vector<GameObject*> tall = Objects({{0, 0, 0}, {1000, 0, 100}, {0, 1000, 200}, {1000, 1000, 0}});
  NetworkModifier* spread = Chain(tall, {});
  spread->Reinit();
  EXPECT_GT(spread->CellCount(), 1u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(spread->FindNodeAtPoint(tall[i]->GetWorldTransform()->position), static_cast<s32>(i));
  // Cells come from the positions at the last reinit; the boxes tested are the current ones.
  tall[1]->SetGlobalPosition({1000, 0, 102}, true, true);
  EXPECT_EQ(spread->FindNodeAtPoint({1000, 0, 102}), 1);
  tall[1]->SetGlobalPosition({400, 300, 100}, true, true);
  EXPECT_EQ(spread->FindNodeAtPoint({400, 300, 100}), -1);
  // A node at a position that is not finite is left out, and the build ends.
  std::vector<GameObject*> odd = Objects({{0, 0, 0}, {1e30f, 1e30f, 1e30f}});
  odd[1]->SetGlobalPosition({std::nanf(""), 0, 0}, true, true);
  NetworkModifier* strange = Chain(odd, {});
  strange->Reinit();
  EXPECT_EQ(strange->FindNodeAtPoint({0, 0, 0}), 0);
}

// Four nodes in a row 10 apart, and a detour 1 -> 3 through node 4.
class NetSearchFixture : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    o = Objects({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {20, 5, 0}});
    n = Chain(o, {{0, 1, 0}, {1, 2, 0x1}, {2, 3, 0}, {1, 4, 0x2}, {4, 3, 0}, {1, 0, 0}});
  }
  std::vector<GameObject*> o;
  NetworkModifier* n = nullptr;
  s32 out[8] = {};
};

TEST_F(NetSearchFixture, RoutesTheirLimitsAndTheirParameters) {
  struct Case {
    const char* what;
    std::vector<std::pair<u32, u32>> params;
    s64 capacity, start, goal;
    std::vector<s32> route;
    f32 distance;
    std::vector<s32> filteredNodes;
  };
  const Case cases[] = {
      {"start = goal", {}, 8, 2, 2, {2}, 0.0f, {}},
      {"no parameters: every link", {}, 8, 0, 3, {3, 2, 1, 0}, 30.0f, {}},
      {"capacity bits 0 pass any mask", {{0, 0x2}}, 8, 0, 1, {1, 0}, 10.0f, {}},
      {"include mask 0x2: the detour", {{0, 0x2}}, 8, 0, 3, {3, 4, 1, 0}, 10.0f + 2 * std::sqrt(125.0f), {}},
      {"exclude mask 0x3: no route", {{1, 0x3}}, 8, 0, 3, {}, 0.0f, {}},
      {"capacity below the length: the goal end", {}, 2, 0, 3, {3, 2}, 30.0f, {}},
      {"capacity 0", {}, 0, 0, 3, {}, 0.0f, {}},
      {"start out of range", {}, 8, 9, 3, {}, 0.0f, {}},
      // The start's links are still expanded: its neighbour is tested.
      {"stop at the first node of interest: the start", {{3, 0xFFFFFFFF}, {4, 1}}, 8, 0, 3, {0}, 0.0f, {0, 1}},
      {"without stop: every node of interest tested", {{3, 0xFFFFFFFF}}, 8, 0, 3, {3, 2, 1, 0}, 30.0f,
       {0, 1, 2, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkModifier::SetLastDistance(-1.0f);
    for (auto [kind, value] : c.params) NET_ShortSetParams(n, kind, value);
    std::fill(std::begin(out), std::end(out), -7);
    const s64 got = NET_ShortPath(n, out, c.capacity, c.start, c.goal);
    ASSERT_EQ(got, static_cast<s64>(c.route.size()));
    for (size_t i = 0; i < c.route.size(); ++i) EXPECT_EQ(out[i], c.route[i]);
    EXPECT_EQ(out[c.route.size()], -7);
    if (c.capacity > 0 && c.start < 5) {
      EXPECT_NEAR(NET_ShortGetDist(n), c.distance, 1e-4f);
    }
    if (!c.filteredNodes.empty()) {
      ASSERT_EQ(NET_ShortGetFilteredCount(n), static_cast<s64>(c.filteredNodes.size()));
      for (size_t i = 0; i < c.filteredNodes.size(); ++i) EXPECT_EQ(NET_ShortGetFilteredNode(n, i), c.filteredNodes[i]);
    }
    // The parameters are back at their defaults.
    const NetSearchParams& p = NetworkModifier::SearchParams();
    EXPECT_EQ(p.linkInclude, 0xFFFFFFFFu);
    EXPECT_EQ(p.linkExclude | p.nodeExclude | p.nodeInclude | p.stopAtInterest, 0u);
  }
}

TEST_F(NetSearchFixture, EqualCostsGoToTheEarlierOpenEntryAndPoundsCount) {
  // Two equal ways round a square: the neighbour opened first is closed first and keeps the
  // goal's parent, whichever order the links give.
  std::vector<GameObject*> q = Objects({{0, 0, 0}, {10, 10, 0}, {10, -10, 0}, {20, 0, 0}});
  for (u32 first : {1u, 2u}) {
    NetworkModifier* square = Chain(q, {{0, first, 0}, {0, 3 - first, 0}, {1, 3, 0}, {2, 3, 0}});
    for (bool dijkstra : {false, true}) {
      EXPECT_EQ(dijkstra ? NET_ShortPathDijkstra(square, out, 8, 0, 3) : NET_ShortPath(square, out, 8, 0, 3), 3);
      EXPECT_EQ(out[1], static_cast<s32>(first));
    }
  }
  // A pound on node 2 sends the Dijkstra form round the detour, and counts in the distance.
  NET_NodeSetPound(n, 2, 5.0f);
  EXPECT_EQ(NET_NodeGetPound(n, 2), 5.0f);
  EXPECT_EQ(NET_ShortPathDijkstra(n, out, 8, 1, 3), 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_NEAR(NET_ShortGetDist(n), 2 * std::sqrt(125.0f), 1e-4f);
  NET_NodeSetPound(n, 1, 1.0f);
  EXPECT_EQ(NET_ShortPathDijkstra(n, out, 8, 0, 3), 4);
  EXPECT_NEAR(NET_ShortGetDist(n), 11 + 2 * std::sqrt(125.0f), 1e-4f);
  n->Reinit();
  EXPECT_EQ(NET_NodeGetPound(n, 1), 0.0f);
}

TEST_F(NetSearchFixture, TheLinkWalks) {
  // Rank 0 on node 1 with the include mask 0x2: its first link (bits 0x1) fails, so the
  // answer is the second's target.
  NET_ShortSetParams(n, 0, 0x2);
  EXPECT_EQ(NET_NextRank(n, 1, 0), 4);
  EXPECT_EQ(NET_NextRank(n, 1, 0), 2);  // the parameters were consumed
  EXPECT_EQ(NET_NextRank(n, 1, 3), -1);
  EXPECT_EQ(NET_NextRank(n, 1, -1), -1);
  EXPECT_EQ(NET_NodeLinkGetCount(n, 1), 3);
  // One usable link: always its target, and the shared generator still steps.
  const u32 before = mth::QuickRandom::state.load();
  EXPECT_EQ(NET_NextRandom(n, 0), 1);
  EXPECT_NE(mth::QuickRandom::state.load(), before);
  const u32 still = mth::QuickRandom::state.load();
  EXPECT_EQ(NET_NextRandom(n, 3), -1);  // no link: no step
  EXPECT_EQ(mth::QuickRandom::state.load(), still);
  // Sight: along +y the detour; a zero direction scores all 0 and the first wins.
  const mth::Vector3 up = {0, 3, 0};
  const mth::Vector3 zero = {};
  const mth::Vector3 back = {-1, 0, 0};
  EXPECT_EQ(NET_NextSight(n, 1, &up), 4);
  EXPECT_EQ(NET_NextSight(n, 1, &zero), 2);
  EXPECT_EQ(NET_NextSight(n, 1, &back), 0);
  // Masks set before a point query stay for the next walk.
  NET_ShortSetParams(n, 1, 0x1);
  const mth::Vector3 at = {20, 5, 0};
  EXPECT_EQ(NET_NodeByBoxPos(n, &at), -1);  // no partition before a reinit
  EXPECT_EQ(NET_NearestNodeOfPos(n, &at), 4);
  EXPECT_EQ(NET_NextRank(n, 1, 0), 4);
}

TEST_F(NetSearchFixture, LinkAndNetworkWordsAndOutOfRangeArguments) {
  NET_LinkCapaSet(n, 0, 1, 0x30, 0x10);
  EXPECT_EQ(NET_LinkCapaGet(n, 0, 1), 0x20);
  const mth::Vector3 v = {1, 2, 3};
  NET_LinkUserVectorSet(n, 0, 1, 2, &v);
  NET_LinkUserVectorSet(n, 0, 1, 3, &v);  // no such vector: nothing
  mth::Vector3 got = {};
  NET_LinkUserVectorGet(n, 0, 1, 2, &got);
  EXPECT_EQ(got.z, 3.0f);
  NET_LinkUserVectorGet(n, 0, 1, 3, &got);
  EXPECT_EQ(got.x, 0.0f);
  NET_LinkUserVectorGet(n, 0, 2, 0, &got);  // no link
  EXPECT_EQ(got.y, 0.0f);
  EXPECT_EQ(NET_LinkFlagGet(n, 0, 9), 0);
  NET_CustomBitsSet(n, 0x5, 0);
  NET_CustomBitsSet(n, 0x2, 0x2);  // the same bit in both masks: cleared
  EXPECT_EQ(NET_CustomBitsGet(n), 0x5);
  NET_NodeSetPound(n, -1, 4.0f);
  EXPECT_EQ(NET_NodeGetPound(n, 5), 0.0f);
  NET_NodeGetPos(n, 7, &got);
  EXPECT_EQ(got.x, 0.0f);
  NET_NodeGetPos(n, 3, &got);
  EXPECT_EQ(got.x, 30.0f);
  // Replacement moves the nodes; the object map stays as it was.
  GameObject* twin = MakeObject({30, 0, 0});
  n->OnHierarchyChanged(o[3], twin);
  EXPECT_EQ(NET_NodeGetObj(n, 3), twin);
  EXPECT_EQ(NET_ObjGetNode(n, o[3]), 3);
  // A duplicate keeps the links whole and starts without pounds or custom bits.
  NET_NodeSetPound(n, 0, 2.0f);
  NetworkModifier* copy = Keep(n->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->NodeCount(), 5u);
  EXPECT_EQ(NET_LinkCapaGet(copy, 0, 1), 0x20);
  EXPECT_EQ(copy->FindLink(0, 1)->vectors[2].z, 3.0f);
  EXPECT_EQ(NET_NodeGetPound(copy, 0), 0.0f);
  EXPECT_EQ(NET_CustomBitsGet(copy), 0);
  EXPECT_EQ(NET_ObjGetNode(copy, twin), 3);
}

// Through the stack adapters, as a script calls the route searches: the array argument is its
// first element, whose entry's extent is the rest of the script's array. The array lies at the
// start of a longer buffer whose tail holds marks that stand for the script's next variables.
class NetScripted : public scripttest::ScriptAdapterTest<NetSearchFixture> {
 protected:
  void SetUp() override {
    ScriptAdapterTest<NetSearchFixture>::SetUp();
    RegisterNetLibrary();
  }
  s32 Route(u32 number, s32* array, u32 length, s32 capacity, s32 start, s32 goal) {
    ScriptStack::PushAddress(array, sizeof(s32));
    ScriptStack::SetExtent(0, length * u32(sizeof(s32)));
    for (s32 v : {capacity, start, goal}) ScriptStack::PushInt(v);
    EXPECT_EQ(CallAdapter(number, NetworkModifier::kType, n), 8u);
    return ScriptStack::PopInt();
  }
};

TEST_F(NetScripted, RoutesAreWrittenWithinTheScriptsArray) {
  struct Case {
    const char* what;
    u32 length;
    s32 capacity;
    std::vector<s32> route;
  };
  // The route 0 -> 3 is 3, 2, 1, 0.
  const Case cases[] = {
      {"two elements, capacity 10", 2, 10, {3, 2}},
      {"array longer than the route", 8, 10, {3, 2, 1, 0}},
      {"capacity below the array's length", 8, 3, {3, 2, 1}},
      {"one element", 1, 10, {3}},
      {"no element", 0, 10, {}},
  };
  for (u32 number : {0x78u, 0x79u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (number == 0x79 ? ", Dijkstra" : ""));
      s32 buffer[12];
      std::fill(std::begin(buffer), std::end(buffer), -7);
      NetworkModifier::SetLastDistance(-1.0f);
      ASSERT_EQ(Route(number, buffer, c.length, c.capacity, 0, 3), static_cast<s32>(c.route.size()));
      EXPECT_EQ(std::vector<s32>(buffer, buffer + c.route.size()), c.route);
      EXPECT_EQ(std::vector<s32>(buffer + c.route.size(), std::end(buffer)),
                std::vector<s32>(12 - c.route.size(), -7))
          << "the variables after the array are unchanged";
      // A route found in a short array is still the whole route's length.
      if (c.length) {
        EXPECT_NEAR(NET_ShortGetDist(n), 30.0f, 1e-4f);
      }
    }
  }
  EXPECT_FALSE(ScriptVm::Faulted());
}

TEST(NetLibrary, TheValueTypeAndTheTwentySixFunctionsInOrder) {
  u32 count = 0;
  const ScriptFunctionRecord* records = NetLibraryFunctions(&count);
  ASSERT_EQ(count, 27u);
  EXPECT_EQ(records[0].id, 0x10005u);
  EXPECT_EQ(records[0].kind, 1u);
  EXPECT_EQ(records[0].flags, 3u);
  EXPECT_EQ(records[0].valueSize, 4u);
  EXPECT_STREQ(records[0].name, "SCR_eval_TYPE_4");
  const u32 entries[] = {0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x73,
                         0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x82, 0x83, 0x96, 0x97, 0x98};
  for (u32 i = 0; i < 26; ++i) {
    EXPECT_EQ(records[i + 1].id, (entries[i] << 16) | 5u) << i;
    EXPECT_EQ(records[i + 1].kind, 4u);
    EXPECT_EQ(records[i + 1].flags, 0u);
  }
  EXPECT_STREQ(records[1].name, "NET_GetNodeCount");
  EXPECT_STREQ(records[26].name, "NET_LinkFlagGet");
}

}  // namespace

// --- References through the world load -------------------------------------------------------

namespace netreferences {

using worldreferencetest::kReferenceCases;

class NetReferences : public worldreferencetest::WorldReferenceTest {
 protected:
  void SetUp() override {
    WorldReferenceTest::SetUp();
    EngineTypeTable::SetPrototypeFactory(NetworkModifier::kType, &NetworkModifier::CreatePrototype);
  }
};

// A node naming a key no file provides keeps a stand-in with that key through the object sweep
// (its box is read, not freed memory); the world's key and a sound bank's are refused by name.
TEST_P(NetReferences, ANodeNamingAMissingKeyKeepsAStandInAndOtherKindsAreRefused) {
  const auto& c = GetParam();
  const std::string source = "modifier\ntag NET\ntype 5\nversion 2\nword 1\nword " + std::to_string(c.key) +
                             "\nword 0\nword 0\nword 0\nword 0\nword 0\n";
  GameObject* o = LoadWithModifier(NetworkModifier::kType, {{"0x00300180_n.wtx", source}});
  ASSERT_NE(o, nullptr);
  auto* net = static_cast<NetworkModifier*>(o->GetFirstActiveModifier(NetworkModifier::kType));
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(net->NodeCount(), 1u);
  GameObject* node = net->NodeObject(0);
  mth::Bounds box;
  if (c.standIn) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->key, c.key);
    EXPECT_TRUE(node->IsEmptyShell());
    EXPECT_FALSE(net->NodeBox(0, box)) << "a stand-in has no box";
    EXPECT_EQ(net->NodeOfObject(node), 0);
  } else {
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(Refused(c.key));
  }
}
INSTANTIATE_TEST_SUITE_P(Keys, NetReferences, ::testing::ValuesIn(kReferenceCases), worldreferencetest::CaseName);

}  // namespace netreferences
