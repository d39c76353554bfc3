// The network's route search: best first over the coordinate-difference estimate, or without
// it (the Dijkstra form), its one-shot parameters shared by every network, the last distance,
// and the link and node tests the NET_ library shares with it. Main thread.
#include <cmath>
#include <vector>

#include "engine/base/math/transform.h"
#include "engine/types/net/netmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

// One set serves every network, and the search only reads it: values stay in force until they are
// set again or ResetSearchParams runs.
NetSearchParams g_Params;
f32 g_LastDistance = 0.0f;

// f is g + h. Keeping h lets a cheaper g refresh f without a new estimate, and parent stays valid
// because the closed list only grows.
struct SearchEntry {
  u32 node;
  f32 f;
  f32 g;
  f32 h;
  s32 parent;  // closed-list position, -1 for the start
};

// This can exceed the straight line: from (0,0,0) to (10,10,0) it gives 20, where Distance gives
// about 14.14.
f32 Estimate(const mth::Vector3& p, const mth::Vector3& goal) {
  return std::fabs(p.x - goal.x) + std::fabs(p.y - goal.y) + std::fabs(p.z - goal.z);
}

f32 Distance(const mth::Vector3& a, const mth::Vector3& b) {
  const mth::Vector3 d = b - a;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// One bit per node.
class NodeBits {
 public:
  // Rounds up to whole words, so 33 nodes take 2. Test and Set do not check i, which must be below
  // count.
  explicit NodeBits(u32 count) : m_Words((count + 31) / 32, 0) {}
  bool Test(u32 i) const { return (m_Words[i >> 5] >> (i & 31)) & 1u; }
  void Set(u32 i) { m_Words[i >> 5] |= 1u << (i & 31); }

 private:
  std::vector<u32> m_Words;
};

// An object without transforms counts as absent, since PositionOf would place it at the origin and
// distort the costs.
GameObject* UsableObject(GameObject* object) { return object && object->transforms ? object : nullptr; }

}  // namespace

NetSearchParams& NetworkModifier::SearchParams() { return g_Params; }

// Only the low 32 bits are kept, so -1 becomes the all-ones mask. An unknown kind changes nothing.
void NetworkModifier::SetSearchParam(s64 kind, s64 value) {
  const u32 word = static_cast<u32>(value);
  switch (kind) {
    case NetSearchParams::kLinkInclude: g_Params.linkInclude = word; break;
    case NetSearchParams::kLinkExclude: g_Params.linkExclude = word; break;
    case NetSearchParams::kNodeExclude: g_Params.nodeExclude = word; break;
    case NetSearchParams::kNodeInclude: g_Params.nodeInclude = word; break;
    case NetSearchParams::kStopAtInterest: g_Params.stopAtInterest = word; break;
    default: break;
  }
}

void NetworkModifier::ResetSearchParams() { g_Params = NetSearchParams{}; }

f32 NetworkModifier::GetLastDistance() { return g_LastDistance; }

void NetworkModifier::SetLastDistance(f32 value) { g_LastDistance = value; }

bool NetworkModifier::IsUsable(const NetLink& link) {
  // Exclusion wins over inclusion: capacity 0x3 with exclude 0x1 fails even when the include mask
  // is 0x2.
  if (link.capacity & g_Params.linkExclude) return false;
  return link.capacity == 0 || g_Params.linkInclude == 0xFFFFFFFFu || (link.capacity & g_Params.linkInclude) != 0;
}

bool NetworkModifier::IsLinkUsable(const NetLink& link) const {
  if (!IsUsable(link)) return false;
  GameObject* target = NodeObject(link.target);
  return !target || WorldManager::Get().TestFilter(target, nullptr);
}

bool NetworkModifier::IsOfInterest(u32 node) const {
  if (g_Params.nodeInclude == 0) return false;
  const GameObject* object = NodeObject(node);
  if (!object) return false;
  // Unlike a link's zero capacity, zero custom bits fail a partial include mask; only the all-ones
  // mask accepts them. The exclude mask applies in both cases.
  const u32 bits = object->customBits;
  if (g_Params.nodeInclude != 0xFFFFFFFFu && !(bits & g_Params.nodeInclude)) return false;
  return !(bits & g_Params.nodeExclude);
}

s32 NetworkModifier::FilteredNode(s64 position) const {
  if (position < 0 || position >= static_cast<s64>(filtered.Count())) return -1;
  return *static_cast<const s32*>(filtered.At(static_cast<u32>(position)));
}

u32 NetworkModifier::NetShortPathSearch(s32* out, u32 room, s64 capacity, s64 start, s64 goal, bool dijkstra) {
  const NetNode* goalNode = NodeAt(goal);
  if (!goalNode) return 0;
  GameObject* goalObject = UsableObject(goalNode->Object());
  if (!goalObject) return 0;
  const NetNode* startNode = NodeAt(start);
  GameObject* startObject = startNode ? UsableObject(startNode->Object()) : nullptr;
  // Returns up to here leave the last distance and the filtered list of the previous search
  // untouched.
  if (!startObject || !out || capacity <= 0 || room == 0) return 0;
  // Compared in 64 bits, so a capacity above the u32 range is clamped to room and not truncated.
  const u32 limit = capacity < static_cast<s64>(room) ? static_cast<u32>(capacity) : room;

  const u32 count = NodeCount();
  const mth::Vector3 goalAt = NetworkModifier::PositionOf(goalObject);
  std::vector<SearchEntry> open;
  std::vector<SearchEntry> closed;
  open.reserve(count);
  closed.reserve(count);
  NodeBits isClosed(count);
  NodeBits seen(count);
  filtered.Clear();
  WorldManager& manager = WorldManager::Get();

  // Tests each node once, when first reached, so filtered has no duplicates and follows the order
  // of discovery.
  auto meet = [&](u32 node) {
    if (seen.Test(node)) return;
    seen.Set(node);
    if (IsOfInterest(node)) filtered.Append(&node);
  };

  const f32 startH = dijkstra ? 0.0f : Estimate(NetworkModifier::PositionOf(startObject), goalAt);
  open.push_back({static_cast<u32>(start), startH, 0.0f, startH, -1});
  bool found = false;
  while (!open.empty()) {
    size_t best = 0;
    // The strict comparison lets the lowest position win a tie.
    for (size_t i = 1; i < open.size(); ++i)
      if (open[i].f < open[best].f) best = i;
    const SearchEntry current = open[best];
    const s32 k = static_cast<s32>(closed.size());
    closed.push_back(current);
    isClosed.Set(current.node);
    meet(current.node);
    // Filling the gap with the last entry changes the order that ties depend on: removing A from
    // A, B, C leaves C, B.
    open[best] = open.back();
    open.pop_back();
    // With stopAtInterest set, reaching the goal does not end the search, though the goal still
    // steers the estimate.
    found = g_Params.stopAtInterest ? IsOfInterest(current.node) : current.node == static_cast<u32>(goal);

    const NetNode* node = Node(current.node);
    const mth::Vector3 here = NetworkModifier::PositionOf(node->Object());
    // Links are expanded even when found is set, so the final node's neighbours can still enter
    // filtered. Nothing is added to closed here, so its last entry remains the route's end.
    for (u32 l = 0; l < node->links.Count(); ++l) {
      const NetLink* link = node->Link(l);
      const u32 t = link->target;
      if (t >= count) continue;
      GameObject* object = UsableObject(NodeObject(t));
      if (!object || isClosed.Test(t)) continue;
      // Comes before the link and filter tests, so a node behind a refused link can still be
      // recorded as of interest.
      meet(t);
      const mth::Vector3 there = NetworkModifier::PositionOf(object);
      const f32 h = dijkstra ? 0.0f : Estimate(there, goalAt);
      // The pound charged is that of the node being left: with pound 5, a link of length 10 costs
      // 15. The end node's own pound is not counted.
      const f32 cost = Distance(here, there) + node->pound;
      if (!IsUsable(*link) || !manager.TestFilter(object, nullptr)) continue;
      const f32 g = current.g + cost;
      bool inOpen = false;
      for (SearchEntry& entry : open) {
        if (entry.node != t) continue;
        inOpen = true;
        // A node has at most one open entry, so a cheaper way updates it in place: with h 5, g
        // falling from 30 to 25 takes f from 35 to 30.
        if (entry.g > g) {
          entry.g = g;
          entry.f = entry.h + g;
          entry.parent = k;
        }
        break;
      }
      if (!inOpen) open.push_back({t, g + h, g, h, k});
    }
    if (found) break;
  }
  if (!found) {
    g_LastDistance = 0.0f;
    return 0;
  }
  // The route's length with the pounds on the way: the goal entry's accumulated cost.
  g_LastDistance = closed.back().g;
  u32 written = 0;
  // Follows parents back from the end node, so a small limit drops the start's side: route 3, 2,
  // 1, 0 with limit 2 writes 3, 2. The stored distance still covers the whole route.
  for (s32 at = static_cast<s32>(closed.size()) - 1; at >= 0 && written < limit; at = closed[static_cast<size_t>(at)].parent)
    out[written++] = static_cast<s32>(closed[static_cast<size_t>(at)].node);
  return written;
}
