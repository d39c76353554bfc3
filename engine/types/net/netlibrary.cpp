// The network type's script library: NET_ functions on the calling script's network. The
// link walks and the searches consume the one-shot search parameters and the default object
// filter; the point queries leave the parameters for the next call. Main thread.
#include "engine/types/net/netlibrary.h"

#include <algorithm>
#include <cmath>

#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/types/net/netmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

// An explicit specialization must be declared before any use that would instantiate the primary
// template, so it stands ahead of the registration table and its ScriptFunctionPair entries.
template <>
struct ScriptCheckedModifier<NetworkModifier> : std::true_type {};

namespace {

// The usable links of a node (see NetworkModifier::IsLinkUsable), at most 100, in order.
struct Collected {
  // Pointers into the node's own link array, so they hold only while no link is appended to that
  // node.
  const NetLink* links[NetworkModifier::kMaxCollected];
  u32 count = 0;
};

// Packs the usable links together, so a rank counts usable links and not stored ones: with links 0
// and 2 usable out of three, rank 1 is stored link 2. Callers collect before Consume, while the
// parameters and the filter are still set.
void Collect(const NetworkModifier& net, const NetNode& node, Collected& out) {
  for (u32 k = 0; k < node.links.Count() && out.count < NetworkModifier::kMaxCollected; ++k) {
    const NetLink* link = node.Link(k);
    if (net.IsLinkUsable(*link)) out.links[out.count++] = link;
  }
}

// The end of every link walk and search: parameters back to their defaults, filter emptied.
void Consume() {
  // The parameters belong to the class and not to one network, so this resets them for every
  // network at once.
  NetworkModifier::ResetSearchParams();
  WorldManager::Get().ClearFilter(nullptr);
}

// The vector scaled to length 1: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). The negated test
// sends a NaN length the way of a zero one, to the zero vector, so nothing is divided by zero.
mth::Vector3 Unit(const mth::Vector3& v) {
  const f32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0.0f)) return {};
  return {v.x / length, v.y / length, v.z / length};
}

// Both numbers are range-checked as 64-bit values before the casts; otherwise 0x100000000 would be
// cut to node 0. The link runs from a to b only; the way back is a separate link.
NetLink* LinkOf(NetworkModifier* me, s64 a, s64 b) {
  if (!me || !me->NodeAt(a) || !me->NodeAt(b)) return nullptr;
  return me->FindLink(static_cast<u32>(a), static_cast<u32>(b));
}

// A route is written into the script's array: at most the node numbers it holds from out on
// (the whole capacity for a direct call) and at most one per node.
s64 ShortPath(NetworkModifier* me, s32* out, s64 capacity, s64 start, s64 goal, bool dijkstra) {
  // Without a network no search runs, so the parameters and the filter stay set.
  if (!me) return 0;
  // The extent is in bytes, hence the division. For a direct call the fallback 0xFFFFFFFF gives
  // 0x3FFFFFFF entries, and the node count becomes the limit.
  const u32 held = ScriptArgumentExtents::Of(out, 0xFFFFFFFFu) / u32(sizeof(s32));
  // With 10 nodes and an array that holds 6 entries from out on, room is 6. The script's own
  // capacity goes to the search separately.
  const u32 room = std::min(me->NodeCount(), held);
  const u32 written = me->NetShortPathSearch(out, room, capacity, start, goal, dijkstra);
  Consume();
  return written;
}

}  // namespace

s64 NET_GetNodeCount(NetworkModifier* me) { return me ? me->NodeCount() : 0; }

// A node out of range answers before anything is consumed, while a rank out of range answers -1
// and still consumes. As Collect stops at kMaxCollected, higher ranks answer -1 even when the node
// has more usable links.
s64 NET_NextRank(NetworkModifier* me, s64 node, s64 rank) {
  const NetNode* from = me ? me->NodeAt(node) : nullptr;
  if (!from) return -1;
  Collected links;
  Collect(*me, *from, links);
  const s64 result = rank >= 0 && rank < links.count ? static_cast<s64>(links.links[rank]->target) : -1;
  Consume();
  return result;
}

s64 NET_NextRandom(NetworkModifier* me, s64 node) {
  const NetNode* from = me ? me->NodeAt(node) : nullptr;
  if (!from) return -1;
  Collected links;
  Collect(*me, *from, links);
  s64 result = -1;
  // The test keeps the modulo from dividing by zero, and no random number is drawn when there is
  // nothing to choose from.
  if (links.count) result = links.links[mth::QuickRandom::Draw() % links.count]->target;
  Consume();
  return result;
}

// Picks the usable link whose target lies closest in angle to the direction: the score is the dot
// product of two unit vectors, 1 straight ahead, 0 sideways and -1 behind. Neither the length of
// the direction nor the distance to the target matters.
s64 NET_NextSight(NetworkModifier* me, s64 node, const mth::Vector3* direction) {
  const NetNode* from = me ? me->NodeAt(node) : nullptr;
  if (!from || !direction) return -1;
  GameObject* object = from->Object();
  if (!object) return -1;  // at once: the parameters and the filter stay
  const mth::Vector3 along = Unit(*direction);
  const mth::Vector3 here = NetworkModifier::PositionOf(object);
  Collected links;
  Collect(*me, *from, links);
  // Below the lowest score of -1, so even a target straight behind is chosen when it is the only
  // one.
  f32 best = -2.0f;
  s64 result = -1;
  for (u32 k = 0; k < links.count; ++k) {
    GameObject* target = me->NodeObject(links.links[k]->target);
    if (!target) continue;
    const mth::Vector3 to = Unit(NetworkModifier::PositionOf(target) - here);
    const f32 score = to.x * along.x + to.y * along.y + to.z * along.z;
    // The strict comparison keeps the earlier link on a tie. A target at the node's own position
    // has a zero vector and scores 0, which beats those behind.
    if (score > best) {
      best = score;
      result = links.links[k]->target;
    }
  }
  Consume();
  return result;
}

s64 NET_NearestNodeOfPos(NetworkModifier* me, const mth::Vector3* position) {
  if (!me || !position) return -1;
  WorldManager& manager = WorldManager::Get();
  s64 result = -1;
  f32 best = 0.0f;
  for (u32 i = 0; i < me->NodeCount(); ++i) {
    GameObject* object = me->NodeObject(i);
    // PositionOf would report an object without transforms at the origin, so such nodes are left
    // out here.
    if (!object || !object->transforms || !manager.TestFilter(object, nullptr)) continue;
    const mth::Vector3 d = NetworkModifier::PositionOf(object) - *position;
    // Squared distances sort like real ones, so no root is needed: offset (3, 4, 0) compares as
    // 25.
    const f32 distance = d.x * d.x + d.y * d.y + d.z * d.z;
    // result below 0 marks that nothing is found yet, so the first candidate is taken whatever
    // best holds. Equal distances keep the lower node number.
    if (result < 0 || distance < best) {
      best = distance;
      result = i;
    }
  }
  // Only the filter is cleared here; the search parameters stay for the next walk or search.
  manager.ClearFilter(nullptr);
  return result;
}

s64 NET_NodeByBoxPos(NetworkModifier* me, const mth::Vector3* position) {
  return me && position ? me->FindNodeAtPoint(*position) : -1;
}

// The 32 capacity bits are sign-extended, so 0x80000000 reads as a negative number with the same
// low bits. A missing link and a capacity of 0 both answer 0.
s64 NET_LinkCapaGet(NetworkModifier* me, s64 a, s64 b) {
  const NetLink* link = LinkOf(me, a, b);
  return link ? static_cast<s32>(link->capacity) : 0;
}

// Bits are set first and cleared after, so a bit named in both ends cleared: capacity 0x1 with set
// 0x6 and clear 0x2 becomes 0x5. The initial capacity is untouched, so Reinit undoes the change.
void NET_LinkCapaSet(NetworkModifier* me, s64 a, s64 b, s64 set, s64 clear) {
  if (NetLink* link = LinkOf(me, a, b))
    link->capacity = (link->capacity | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}

// Counts without Collect's limit, so the answer can exceed the ranks that NET_NextRank reaches: of
// 120 usable links, ranks 0 to 99 answer.
s64 NET_NodeLinkGetCount(NetworkModifier* me, s64 node) {
  const NetNode* from = me ? me->NodeAt(node) : nullptr;
  if (!from) return 0;
  s64 count = 0;
  for (u32 k = 0; k < from->links.Count(); ++k)
    if (me->IsLinkUsable(*from->Link(k))) ++count;
  // Counting uses up the parameters and the filter too; a walk that should follow the same rules
  // has to set them again.
  Consume();
  return count;
}

// The output is written even when the node does not exist, so the script never reads a stale
// vector.
void NET_NodeGetPos(NetworkModifier* me, s64 node, mth::Vector3* out) {
  const NetNode* at = me ? me->NodeAt(node) : nullptr;
  if (out) *out = at ? NetworkModifier::PositionOf(at->Object()) : mth::Vector3{};
}

GameObject* NET_NodeGetObj(NetworkModifier* me, s64 node) {
  const NetNode* at = me ? me->NodeAt(node) : nullptr;
  return at ? at->Object() : nullptr;
}

s64 NET_MergeIDGet(NetworkModifier* me) { return me ? static_cast<s32>(me->mergeId) : 0; }

// Goes through the object map and not through the node array, unlike the lookups used for adding
// links.
s64 NET_ObjGetNode(NetworkModifier* me, GameObject* object) { return me ? me->NodeOfObject(object) : -1; }

// The value lasts until Reinit sets it back to 0.
void NET_NodeSetPound(NetworkModifier* me, s64 node, f32 weight) {
  if (NetNode* at = me ? me->NodeAt(node) : nullptr) at->pound = weight;
}

f32 NET_NodeGetPound(NetworkModifier* me, s64 node) {
  const NetNode* at = me ? me->NodeAt(node) : nullptr;
  return at ? at->pound : 0.0f;
}

// The index is checked before it reaches the link's vector array, whose valid positions here are 0
// to 2.
void NET_LinkUserVectorSet(NetworkModifier* me, s64 a, s64 b, s64 index, const mth::Vector3* value) {
  if (index < 0 || index > 2 || !value) return;
  if (NetLink* link = LinkOf(me, a, b)) link->vectors[index] = *value;
}

void NET_LinkUserVectorGet(NetworkModifier* me, s64 a, s64 b, s64 index, mth::Vector3* out) {
  if (!out) return;
  const NetLink* link = index >= 0 && index <= 2 ? LinkOf(me, a, b) : nullptr;
  *out = link ? link->vectors[index] : mth::Vector3{};
}

s64 NET_ShortPath(NetworkModifier* me, s32* out, s64 capacity, s64 start, s64 goal) {
  return ShortPath(me, out, capacity, start, goal, false);
}

s64 NET_ShortPathDijkstra(NetworkModifier* me, s32* out, s64 capacity, s64 start, s64 goal) {
  return ShortPath(me, out, capacity, start, goal, true);
}

// The network argument is ignored: the values are shared, and the next walk or search of any
// network uses them up.
void NET_ShortSetParams(NetworkModifier*, s64 kind, s64 value) { NetworkModifier::SetSearchParam(kind, value); }

f32 NET_ShortGetDist(NetworkModifier*) { return NetworkModifier::GetLastDistance(); }

s64 NET_ShortGetFilteredCount(NetworkModifier* me) { return me ? me->FilteredCount() : 0; }

s64 NET_ShortGetFilteredNode(NetworkModifier* me, s64 position) { return me ? me->FilteredNode(position) : -1; }

// The same order as NET_LinkCapaSet: a bit in both masks ends cleared. Reinit brings back the
// initial bits.
void NET_CustomBitsSet(NetworkModifier* me, s64 set, s64 clear) {
  if (me) me->customBits = (me->customBits | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}

s64 NET_CustomBitsGet(NetworkModifier* me) { return me ? static_cast<s32>(me->customBits) : 0; }

s64 NET_LinkFlagGet(NetworkModifier* me, s64 a, s64 b) {
  const NetLink* link = LinkOf(me, a, b);
  return link ? static_cast<s32>(link->flags) : 0;
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kNetT = kScriptAdapterTargetInstance;
// For the two natives that hand back a vector through their last pointer argument.
constexpr u32 kNetTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kNetO = NetworkModifier::kType;
constexpr u32 kValueTypeEntry = 1;
constexpr u32 kValueTypeFlags = 3;

// The function's C++ name becomes its registered name through #native, so renaming a native also
// changes the name in its record.
#define NET_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kNetO, #native)

// The table is a function-local static: it is built on the first call and keeps its address, so
// the records may be held after the call. The entry number is part of the id, 0x66 giving
// 0x660005; numbers have gaps and must not be closed up or reused when a function is added.
const ScriptFunctionRecord* NetFunctions(u32* count) {
  static const ScriptFunctionRecord kRecords[] = {
      // A network as a script value: its 32-bit reference.
      {&ScriptEvalType4, nullptr, ScriptRegistry::MakeId(kValueTypeEntry, kNetO), kValueTypeFlags, kScriptKindType,
       "SCR_eval_TYPE_4", 4},
      NET_PAIR(0x66, NET_GetNodeCount, kNetT),
      NET_PAIR(0x67, NET_NextRank, kNetT),
      NET_PAIR(0x68, NET_NextRandom, kNetT),
      NET_PAIR(0x69, NET_NextSight, kNetT),
      NET_PAIR(0x6a, NET_NearestNodeOfPos, kNetT),
      NET_PAIR(0x6b, NET_NodeByBoxPos, kNetT),
      NET_PAIR(0x6c, NET_LinkCapaGet, kNetT),
      NET_PAIR(0x6d, NET_LinkCapaSet, kNetT),
      NET_PAIR(0x6e, NET_NodeLinkGetCount, kNetT),
      NET_PAIR(0x6f, NET_NodeGetPos, kNetTOut),
      NET_PAIR(0x70, NET_NodeGetObj, kNetT),
      NET_PAIR(0x71, NET_MergeIDGet, kNetT),
      NET_PAIR(0x73, NET_ObjGetNode, kNetT),
      NET_PAIR(0x74, NET_NodeSetPound, kNetT),
      NET_PAIR(0x75, NET_NodeGetPound, kNetT),
      NET_PAIR(0x76, NET_LinkUserVectorSet, kNetT),
      NET_PAIR(0x77, NET_LinkUserVectorGet, kNetTOut),
      NET_PAIR(0x78, NET_ShortPath, kNetT),
      NET_PAIR(0x79, NET_ShortPathDijkstra, kNetT),
      NET_PAIR(0x7a, NET_ShortSetParams, kNetT),
      NET_PAIR(0x7b, NET_ShortGetDist, kNetT),
      NET_PAIR(0x82, NET_ShortGetFilteredCount, kNetT),
      NET_PAIR(0x83, NET_ShortGetFilteredNode, kNetT),
      NET_PAIR(0x96, NET_CustomBitsSet, kNetT),
      NET_PAIR(0x97, NET_CustomBitsGet, kNetT),
      NET_PAIR(0x98, NET_LinkFlagGet, kNetT),
  };
  return ScriptPairTable(kRecords, count);
}

#undef NET_PAIR

}  // namespace

// Hands out the same static table that RegisterNetLibrary registers, so the two cannot differ.
const ScriptFunctionRecord* NetLibraryFunctions(u32* count) { return NetFunctions(count); }

void RegisterNetLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* records = NetFunctions(&count);
  ScriptRegistry::RegisterAll(records, count);
}
