/*
 * Finds pairs of bodies whose boxes overlap and answers box and sweep queries, using a binary tree
 * of regions cut by axis-aligned planes. A body hangs as a proxy on a node, in a moving or a
 * static list, and one that straddles the node's split stays there instead of entering a child.
 * Bodies wait in pending until the first tree update builds the tree. Update refreshes the tree,
 * walks it for pairs, sorts them, takes out exclusions and merges the result with the previous
 * sorted list to get new and lost pairs. Links are array indices, with 0 meaning none.
 */
#include "motion/world/broadphase.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/tempbuffer.h"
#include "motion/world/body.h"

namespace Motion {

namespace {

constexpr u32 kInitialCapacity = 32;
// Used as two thresholds: a leaf with more bodies than this is split, and a node needs at least
// this many static bodies before it gets a static bounds record.
constexpr u32 kLeafBodies = 3;
// Nodes deeper than this get no record, which leaves the fixed pool to the upper nodes, where
// skipping a static list saves the most.
constexpr u32 kStaticBoundsDepth = 5;
constexpr s32 kRoot = 1;

// The root's region. Since it contains any finite box, a climb towards the root that looks for a
// containing region ends there at the latest.
const Aabb kUnbounded{{-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}};

bool IsMovingState(const BodyState& state) { return state.IsMoving(); }
bool IsAsleep(const BodyState& state) { return (state.motionState & MotionState::kMask) == MotionState::kAsleep; }

// Region contains bounds, boundary included.
bool Contains(const Aabb& region, const Aabb& bounds) {
  for (u32 k = 0; k < 3; ++k)
    if (bounds.min[k] < region.min[k] || bounds.max[k] > region.max[k]) return false;
  return true;
}

// Boxes that merely share a face do not count: [0, 1] and [1, 2] fail because 1 < 1 is false.
// Pairs and the pruning of ancestors use this form, while queries use the inclusive one below.
bool OverlapsStrictly(const Aabb& a, const Aabb& b) {
  for (u32 k = 0; k < 3; ++k)
    if (!(a.min[k] < b.max[k] && b.min[k] < a.max[k])) return false;
  return true;
}

bool OverlapsInclusive(const Aabb& a, const Aabb& b) {
  for (u32 k = 0; k < 3; ++k)
    if (a.min[k] > b.max[k] || b.min[k] > a.max[k]) return false;
  return true;
}

void Merge(Aabb& into, const Aabb& box) {
  for (u32 k = 0; k < 3; ++k) {
    into.min[k] = box.min[k] < into.min[k] ? box.min[k] : into.min[k];
    into.max[k] = box.max[k] > into.max[k] ? box.max[k] : into.max[k];
  }
}

// -1: wholly below the split, 1: wholly above, 0: straddling (a leaf: 0).
s32 SideOf(const BroadPhase::Node& node, const Aabb& bounds) {
  if (node.axis == 0) return 0;
  // The stored axis is 1 to 3, so that 0 can mark a leaf. A box that ends exactly on the split
  // counts as below and one that starts on it as above. ChooseSplit and BuildNode compare in the
  // same order, so their counts agree with where a body goes.
  const u32 k = static_cast<u32>(node.axis - 1);
  if (bounds.max[k] <= node.split) return -1;
  if (bounds.min[k] >= node.split) return 1;
  return 0;
}

bool Grow(Array<BodyPairKey, u32>& list) { return list.count < list.capacity || list.Grow(); }

// A split for the bodies: axis (1 to 3) and value, or false.
bool ChooseSplit(BodyState* const* bodies, u32 n, s32* axis, f32* value) {
  // The candidate split on an axis is the mean of the box centres. Boxes [0, 1], [2, 3], [8, 9]
  // and [10, 11] have centres 0.5, 2.5, 8.5 and 10.5, so the split is 5.5 with two below, two
  // above and none straddling. The division needs n above 0, which both callers ensure by coming
  // here with more than kLeafBodies bodies.
  f32 centre[3] = {0, 0, 0};
  for (u32 i = 0; i < n; ++i)
    for (u32 k = 0; k < 3; ++k) centre[k] += (bodies[i]->bounds.min[k] + bodies[i]->bounds.max[k]) * 0.5f;
  for (u32 k = 0; k < 3; ++k) centre[k] /= static_cast<f32>(n);
  s32 best = -1;
  u32 bestStraddling = 0;
  u32 bestImbalance = 0;
  for (u32 k = 0; k < 3; ++k) {
    u32 below = 0, above = 0, straddling = 0;
    for (u32 i = 0; i < n; ++i) {
      if (bodies[i]->bounds.max[k] <= centre[k])
        ++below;
      else if (bodies[i]->bounds.min[k] >= centre[k])
        ++above;
      else
        ++straddling;
    }
    // An axis with an empty side is no use, as one child would get nothing. Rejecting it also
    // means that both children of a split start with at least one body, so building makes
    // progress.
    if (below == 0 || above == 0) continue;
    const u32 imbalance = below > above ? below - above : above - below;
    // Fewest straddling bodies wins first, because those stay on the node and are tested against
    // everything below it. Balance only breaks a tie.
    if (best < 0 || straddling < bestStraddling || (straddling == bestStraddling && imbalance < bestImbalance)) {
      best = static_cast<s32>(k);
      bestStraddling = straddling;
      bestImbalance = imbalance;
    }
  }
  if (best < 0) return false;
  *axis = best + 1;
  *value = centre[best];
  return true;
}

}  // namespace

// A sweep: the segment from start over delta (direction x length), its bounds grown by
// 1e-4, and the half extents the tested boxes grow by.
struct BroadPhase::Sweep {
  f32 start[3];
  f32 delta[3];
  Aabb reach;
  f32 grow[3];
  // Fixed for the whole walk, x, y, z in the first three lanes: the grow, the reach's
  // corners, half the delta, the segment's midpoint (start + half delta), the half
  // delta's size, and the half delta turned by one and by two axes (y z x, z x y).
  __m128 growLanes, reachMin, reachMax, half, middle, halfSize, halfNext, halfAfter;

  // Must run after start, delta, reach and grow are set and before the first Touches, which reads
  // the lanes alone.
  void Prepare() {
    f32 h[3], m[3], a[3];
    for (u32 k = 0; k < 3; ++k) {
      h[k] = delta[k] * 0.5f;
      m[k] = start[k] + h[k];
      a[k] = std::fabs(h[k]);
    }
    growLanes = _mm_set_ps(0.0f, grow[2], grow[1], grow[0]);
    reachMin = _mm_set_ps(0.0f, reach.min[2], reach.min[1], reach.min[0]);
    reachMax = _mm_set_ps(0.0f, reach.max[2], reach.max[1], reach.max[0]);
    half = _mm_set_ps(0.0f, h[2], h[1], h[0]);
    middle = _mm_set_ps(0.0f, m[2], m[1], m[0]);
    halfSize = _mm_set_ps(0.0f, a[2], a[1], a[0]);
    halfNext = _mm_set_ps(0.0f, h[0], h[2], h[1]);
    halfAfter = _mm_set_ps(0.0f, h[1], h[0], h[2]);
  }

  // Lanes x y z w to y z x w and to z x y w.
  static __m128 Next(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); }
  static __m128 After(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2)); }
  static __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

  // Whether the segment touches the box (grown by the half extents): the box clipped to
  // the segment's reach, then the separating axes of the clipped box and the segment,
  // the three axes in three lanes with the operations of the plain form per axis.
  [[gnu::always_inline]] bool Touches(const Aabb& box) const {
    // The box's corners without reading past it: min x y z (max x) and (min z) max x y z.
    const __m128 low = _mm_loadu_ps(box.min);
    // Both loads rely on min and max lying next to each other as six floats. The second starts at
    // min z and ends at max z, and the shuffle then rotates max x, y, z into the first three
    // lanes.
    const __m128 highShifted = _mm_loadu_ps(box.min + 2);
    const __m128 high = _mm_shuffle_ps(highShifted, highShifted, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128 lo = _mm_sub_ps(low, growLanes);
    const __m128 hi = _mm_add_ps(high, growLanes);
    // lo > reach min ? lo : reach min, hi < reach max ? hi : reach max.
    const __m128 bMin = _mm_max_ps(lo, reachMin);
    const __m128 bMax = _mm_min_ps(hi, reachMax);
    // A box wholly outside the reach has its minimum above its maximum on some axis after
    // clipping. The mask 7 drops the fourth lane, which carries a stray corner value.
    if (_mm_movemask_ps(_mm_cmpgt_ps(bMin, bMax)) & 7) return false;
    const __m128 point5 = _mm_set1_ps(0.5f);
    const __m128 c = _mm_mul_ps(_mm_add_ps(bMin, bMax), point5);
    const __m128 e = _mm_mul_ps(_mm_sub_ps(bMax, bMin), point5);
    const __m128 m = _mm_sub_ps(middle, c);
    // The box's own three axes: the segment misses when the distance between the midpoints exceeds
    // the two half sizes added together.
    if (_mm_movemask_ps(_mm_cmpgt_ps(Abs(m), _mm_add_ps(e, halfSize))) & 7) return false;
    // Axis k: i = k + 1, j = k + 2 (mod 3); |m_i u_j - u_i m_j| against
    // (a_i + 1e-4 e_i) e_j + (a_j + 1e-4 e_j) e_i.
    const __m128 slack = _mm_add_ps(halfSize, _mm_mul_ps(_mm_set1_ps(1e-4f), e));
    const __m128 cross = _mm_sub_ps(_mm_mul_ps(Next(m), halfAfter), _mm_mul_ps(halfNext, After(m)));
    const __m128 limit = _mm_add_ps(_mm_mul_ps(Next(slack), After(e)), _mm_mul_ps(After(slack), Next(e)));
    return (_mm_movemask_ps(_mm_cmpgt_ps(Abs(cross), limit)) & 7) == 0;
  }
};

BroadPhase::BroadPhase(const char*) {
  treeLock.Init();
  staticBoundsLock.Init();
  pending.SetCapacity(kInitialCapacity);
  proxies.SetCapacity(kInitialCapacity);
  nodes.SetCapacity(kInitialCapacity);
  for (Array<BodyPairKey, u32>& list : pairLists) list.SetCapacity(kInitialCapacity);
  newPairs.SetCapacity(kInitialCapacity);
  lostPairs.SetCapacity(kInitialCapacity);
  mainContext.output = &mainContext.records;
  // Proxy 0 and node 0 are sentinels; node 1 is the unbounded root.
  proxies.Append(Proxy{nullptr, 0, 0, 0});
  nodes.Append(Node{});
  // The free mark on the sentinel makes a query hint that names node 0 unusable, just like one
  // that names a freed node.
  nodes[0].mark = kFreeNodeMark;
  // Node 0 is already in the array, so this node gets index 1, which is kRoot. Its parent 0 is
  // what stops the loops that climb the tree.
  TakeNode(0, kUnbounded);
  nodes[kRoot].mark = 1;
  // Record 0 of the static bounds pool is never handed out.
  for (u32 i = 1; i + 1 < kStaticBoundsRecords; ++i) staticBoundsNext[i] = static_cast<u16>(i + 1);
  // The free records form a chain 1, 2, 3 and so on through staticBoundsNext. The last one links
  // to 0, which reads as an empty pool.
  staticBoundsNext[kStaticBoundsRecords - 1] = 0;
  staticBoundsNext[0] = 0;
  freeStaticBounds = 1;
}

BroadPhase::~BroadPhase() {
  // States can outlive the broad phase, so their proxy index is put back to -1 and does not point
  // into a freed array.
  for (u32 i = 1; i < proxies.count; ++i)
    if (proxies[i].state) proxies[i].state->proxyIndex = -1;
  pending.Free();
  proxies.Free();
  nodes.Free();
  for (Array<BodyPairKey, u32>& list : pairLists) list.Free();
  newPairs.Free();
  lostPairs.Free();
  exclusions.Free();
  removedIds.Free();
  staticBoundsLock.Destroy();
  treeLock.Destroy();
}

// ---------------------------------------------------------------- proxies and nodes

s32 BroadPhase::TakeProxy() {
  // Free proxies are chained through previous, so taking one pops the head. A result of 0 means
  // that the array could not grow, which works because proxy 0 is the sentinel and is not handed
  // out.
  if (freeProxyHead != 0) {
    const s32 proxy = freeProxyHead;
    freeProxyHead = proxies[static_cast<u32>(proxy)].previous;
    return proxy;
  }
  if (!proxies.Append(Proxy{nullptr, 0, 0, 0})) return 0;
  return static_cast<s32>(proxies.count - 1);
}

void BroadPhase::FreeProxy(s32 proxy) {
  Proxy& p = proxies[static_cast<u32>(proxy)];
  p.state = nullptr;
  p.next = 0;
  p.node = 0;
  // A proxy at the end shrinks the array instead of joining the free chain. Only a live last entry
  // is cut off this way, so indices already in the chain stay below count.
  if (static_cast<u32>(proxy) == proxies.count - 1) {
    --proxies.count;
    return;
  }
  p.previous = freeProxyHead;
  freeProxyHead = proxy;
}

// Takes a freed node, chained through parent, or appends one. Appending can move the array, so a
// Node reference taken before this call must not be used after it unless the room was reserved
// first. Returns 0 when there is no memory.
s32 BroadPhase::TakeNode(s32 parent, const Aabb& region) {
  s32 index;
  if (freeNodeHead != 0) {
    index = freeNodeHead;
    freeNodeHead = nodes[static_cast<u32>(index)].parent;
  } else {
    if (!nodes.Append(Node{})) return 0;
    index = static_cast<s32>(nodes.count - 1);
  }
  Node& node = nodes[static_cast<u32>(index)];
  node = Node{};
  node.parent = parent;
  node.region = region;
  node.mark = 1;
  return index;
}

void BroadPhase::FreeNode(s32 index) {
  Node& node = nodes[static_cast<u32>(index)];
  // The record has to go back before the node is reused, since TakeNode overwrites the whole node
  // and the record's index would be lost to the pool.
  ReleaseStaticBounds(node);
  node.mark = kFreeNodeMark;
  node.low = node.high = 0;
  node.movingHead = node.staticHead = 0;
  node.movingCount = node.staticCount = 0;
  if (static_cast<u32>(index) == nodes.count - 1) {
    --nodes.count;
    return;
  }
  node.parent = freeNodeHead;
  freeNodeHead = index;
}

// Puts the proxy at the head of the moving or static list, chosen by the body's kind. The kind
// must still be the same when UnlinkProxy runs, because that picks the list again from the state.
void BroadPhase::LinkProxy(s32 proxy, s32 index) {
  Proxy& p = proxies[static_cast<u32>(proxy)];
  Node& node = nodes[static_cast<u32>(index)];
  const bool moving = IsMovingState(*p.state);
  s32& head = moving ? node.movingHead : node.staticHead;
  p.node = index;
  p.previous = 0;
  p.next = head;
  if (head) proxies[static_cast<u32>(head)].previous = proxy;
  head = proxy;
  if (moving) {
    ++node.movingCount;
    return;
  }
  ++node.staticCount;
  // A static record must cover every body of the list, or a query would skip one. An existing
  // record is therefore widened at once, and the arrival of the third static body is the moment to
  // ask for a new one.
  if (node.staticBounds)
    ExtendStaticBounds(index, p.state->bounds);
  else if (node.staticCount == kLeafBodies)
    RefreshStaticBounds(index);
}

// Takes the proxy out of its list but leaves the node's static record alone. The record can then
// be larger than the list needs, which costs a few extra tests but misses no body. Callers that
// want it tight call RefreshStaticBounds afterwards.
void BroadPhase::UnlinkProxy(s32 proxy) {
  Proxy& p = proxies[static_cast<u32>(proxy)];
  Node& node = nodes[static_cast<u32>(p.node)];
  const bool moving = IsMovingState(*p.state);
  s32& head = moving ? node.movingHead : node.staticHead;
  if (p.previous)
    proxies[static_cast<u32>(p.previous)].next = p.next;
  else
    head = p.next;
  if (p.next) proxies[static_cast<u32>(p.next)].previous = p.previous;
  if (moving)
    --node.movingCount;
  else
    --node.staticCount;
  p.previous = p.next = 0;
}

void BroadPhase::MoveProxyNow(s32 proxy, s32 node) {
  UnlinkProxy(proxy);
  LinkProxy(proxy, node);
}

void BroadPhase::MoveProxy(s32 proxy, s32 node, bool) { MoveProxyNow(proxy, node); }

u32 BroadPhase::Depth(s32 index) const {
  u32 depth = 0;
  // The root has depth 0, its children depth 1. The count follows the parent links, so it stays
  // right after a collapse or a rotation.
  for (s32 at = nodes[static_cast<u32>(index)].parent; at != 0; at = nodes[static_cast<u32>(at)].parent) ++depth;
  return depth;
}

// Goes down from start until the box straddles a split or a leaf is reached. Only splits are
// compared, not regions, so start must be a node whose region already contains the box.
s32 BroadPhase::Descend(s32 start, const Aabb& bounds) const {
  s32 at = start;
  for (;;) {
    const Node& node = nodes[static_cast<u32>(at)];
    const s32 side = SideOf(node, bounds);
    if (side == 0) return at;
    at = side < 0 ? node.low : node.high;
  }
}

// ---------------------------------------------------------------- static bounds

u16 BroadPhase::TakeStaticBounds() {
  staticBoundsLock.Enter();
  // Record 0 doubles as the answer for an empty pool. A node without a record still works, as its
  // static list is then simply tested body by body.
  const u16 record = freeStaticBounds;
  if (record) freeStaticBounds = staticBoundsNext[record];
  staticBoundsLock.Leave();
  return record;
}

void BroadPhase::ReleaseStaticBounds(Node& node) {
  if (!node.staticBounds) return;
  staticBoundsLock.Enter();
  staticBoundsNext[node.staticBounds] = freeStaticBounds;
  freeStaticBounds = node.staticBounds;
  staticBoundsLock.Leave();
  node.staticBounds = 0;
}

void BroadPhase::RefreshStaticBounds(s32 index) {
  Node& node = nodes[static_cast<u32>(index)];
  // Too few static bodies make a record pointless, so it returns to the pool. This also handles an
  // empty list, so the code below can read the head's bounds without a test.
  if (node.staticCount < kLeafBodies) {
    ReleaseStaticBounds(node);
    return;
  }
  if (!node.staticBounds) {
    if (Depth(index) > kStaticBoundsDepth) return;
    node.staticBounds = TakeStaticBounds();
    if (!node.staticBounds) return;
  }
  Aabb& record = staticBoundsPool[node.staticBounds];
  // Rebuilt from the first body rather than widened, which is how the record shrinks after a body
  // has moved or left.
  record = proxies[static_cast<u32>(node.staticHead)].state->bounds;
  for (s32 p = node.staticHead; p; p = proxies[static_cast<u32>(p)].next)
    Merge(record, proxies[static_cast<u32>(p)].state->bounds);
}

void BroadPhase::ExtendStaticBounds(s32 index, const Aabb& bounds) {
  Merge(staticBoundsPool[nodes[static_cast<u32>(index)].staticBounds], bounds);
}

// ---------------------------------------------------------------- adding and removing

void BroadPhase::AddBody(BodyState* state) {
  // With a tree, the body goes straight to its node from the root. Before the first build it is
  // only collected, and the build then places all collected bodies at once.
  if (built) {
    const s32 proxy = TakeProxy();
    if (proxy) {
      proxies[static_cast<u32>(proxy)].state = state;
      state->proxyIndex = proxy;
      LinkProxy(proxy, Descend(kRoot, state->bounds));
    }
  } else {
    pending.Append(state);
  }
  // A body back before the next update is no longer removed.
  u32 lo = 0, hi = removedIds.count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (removedIds[mid] < state->id)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The gap is closed by shifting, as removedIds must stay in ascending order for the binary
  // searches. Taking the id out matters in Update, which drops the exclusions and lost pairs of
  // ids found here.
  if (lo < removedIds.count && removedIds[lo] == state->id) {
    for (u32 i = lo + 1; i < removedIds.count; ++i) removedIds[i - 1] = removedIds[i];
    --removedIds.count;
  }
}

void BroadPhase::RemoveBody(BodyState* state) {
  if (built) {
    // A body without a live proxy in this tree is left alone, and no id is recorded for it.
    if (!IsBodyValid(state)) return;
    const s32 proxy = state->proxyIndex;
    // The node must be read before FreeProxy clears it, since the static record is refreshed from
    // it below. A leaf left empty stays in the tree until Maintain collapses it.
    const s32 node = proxies[static_cast<u32>(proxy)].node;
    const bool moving = IsMovingState(*state);
    UnlinkProxy(proxy);
    if (!moving && nodes[static_cast<u32>(node)].staticBounds) RefreshStaticBounds(node);
    FreeProxy(proxy);
    state->proxyIndex = -1;
  } else {
    const s32 at = pending.Find(state);
    if (at < 0) return;
    pending.RemoveSwap(static_cast<u32>(at));
  }
  const Body* owner = state->owner;
  // Walking from the back makes the swap work: the entry moved into the gap has been checked
  // already. Pairs not yet handled must not name the removed body.
  for (u32 i = newPairs.count; i-- > 0;) {
    if (newPairs[i].first == owner || newPairs[i].second == owner) {
      newPairs[i] = newPairs[newPairs.count - 1];
      --newPairs.count;
    }
  }
  u32 at = 0;
  while (at < removedIds.count && removedIds[at] < state->id) ++at;
  if (removedIds.count == removedIds.capacity && !removedIds.Grow()) return;
  // Inserted in order, so {3, 9} with id 5 becomes {3, 5, 9}. The current pairs still hold the
  // body's keys, and Update uses this id to keep them out of the lost pairs.
  for (u32 i = removedIds.count; i > at; --i) removedIds[i] = removedIds[i - 1];
  removedIds[at] = state->id;
  ++removedIds.count;
}

// The index alone proves little, because a proxy may have been freed and given to another body.
// Only the state pointer stored in the proxy confirms it. Both -1 and the sentinel 0 fail the
// first test.
bool BroadPhase::IsBodyValid(const BodyState* state) const {
  const s32 proxy = state->proxyIndex;
  return proxy > 0 && static_cast<u32>(proxy) < proxies.count && proxies[static_cast<u32>(proxy)].state == state;
}

// ---------------------------------------------------------------- exclusions

namespace {

// The first position whose key is not below the key.
u32 LowerBound(const Array<BroadPhase::Exclusion, u32>& list, u64 key) {
  u32 lo = 0, hi = list.count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (list[mid].SortKey() < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Keeps the list sorted by key, which the lookups and the merge in Update depend on. An equal key
// is not rejected but stored a second time.
void InsertExclusion(Array<BroadPhase::Exclusion, u32>& list, BroadPhase::Exclusion entry) {
  if (list.count == list.capacity && !list.Grow()) return;
  const u32 at = LowerBound(list, entry.SortKey());
  for (u32 i = list.count; i > at; --i) list[i] = list[i - 1];
  list[at] = entry;
  ++list.count;
}

}  // namespace

void BroadPhase::AddExclusion(const BodyPairKey& key) {
  InsertExclusion(exclusions, Exclusion{key.firstId, key.secondId});
}

// Takes out one entry. A key that was added twice therefore stays excluded until it has been
// removed twice.
void BroadPhase::RemoveExclusion(const BodyPairKey& key) {
  const u64 sortKey = key.SortKey();
  const u32 at = LowerBound(exclusions, sortKey);
  if (at >= exclusions.count || exclusions[at].SortKey() != sortKey) return;
  for (u32 i = at + 1; i < exclusions.count; ++i) exclusions[i - 1] = exclusions[i];
  --exclusions.count;
}

bool BroadPhase::IsExcluded(const BodyPairKey& key) const {
  const u32 at = LowerBound(exclusions, key.SortKey());
  return at < exclusions.count && exclusions[at].SortKey() == key.SortKey();
}

void BroadPhase::ReadExclusions(ChunkReader& reader) {
  // Emptied first, so reading replaces the list, and a missing chunk leaves it empty.
  exclusions.count = 0;
  if (!reader.FindChunk(0x080D, 4, 3, false)) return;
  const u32 count = reader.ReadU32();
  // An entry is two 32-bit ids, hence 8 bytes. The count comes from the data, so it is checked
  // against what the chunk can hold before the loop trusts it. The entries may arrive in any
  // order, as the insertion sorts them.
  if (!reader.FindChunk(0x080E, 0, 3, true) || !reader.CountFits(count, 8)) return;
  for (u32 i = 0; i < count; ++i) {
    const u32 first = reader.ReadU32();
    InsertExclusion(exclusions, Exclusion{first, reader.ReadU32()});
  }
}

// ---------------------------------------------------------------- building

void BroadPhase::AssignBodies(s32 index, BodyState** bodies, u32 n, u32 depth) {
  const bool recordFree = freeStaticBounds != 0;
  // Linked at the heads in reverse, so that each list keeps the input's order.
  Aabb staticUnion{};
  u32 statics = 0;
  for (u32 i = n; i-- > 0;) {
    const s32 proxy = TakeProxy();
    if (!proxy) continue;
    Proxy& p = proxies[static_cast<u32>(proxy)];
    p.state = bodies[i];
    bodies[i]->proxyIndex = proxy;
    Node& node = nodes[static_cast<u32>(index)];
    const bool moving = IsMovingState(*bodies[i]);
    s32& head = moving ? node.movingHead : node.staticHead;
    p.node = index;
    p.previous = 0;
    p.next = head;
    if (head) proxies[static_cast<u32>(head)].previous = proxy;
    head = proxy;
    if (moving) {
      ++node.movingCount;
      continue;
    }
    ++node.staticCount;
    if (statics++ == 0)
      staticUnion = bodies[i]->bounds;
    else
      Merge(staticUnion, bodies[i]->bounds);
  }
  Node& node = nodes[static_cast<u32>(index)];
  if (depth > kStaticBoundsDepth || !recordFree || statics < kLeafBodies) return;
  f64 regionVolume = 1.0;
  f64 unionVolume = 1.0;
  for (u32 k = 0; k < 3; ++k) {
    // A region that reaches about 1e9 on any side has no useful volume and gets no record here.
    // That includes the unbounded root and the outer nodes that inherit its sides.
    if (!(node.region.min[k] > -1e9f && node.region.max[k] < 1e9f)) return;
    regionVolume *= static_cast<f64>(node.region.max[k]) - node.region.min[k];
    unionVolume *= static_cast<f64>(staticUnion.max[k]) - staticUnion.min[k];
  }
  // A record pays off when the static bodies fill little of the region. A region of 100 x 100 x
  // 100 is 1000000: a union of 20 x 20 x 20 is 8000, times 100 is 800000, so it gets one. A union
  // of 25 x 25 x 25 gives 1562500 and gets none.
  if (!(regionVolume > 100.0 * unionVolume)) return;
  node.staticBounds = TakeStaticBounds();
  if (node.staticBounds) staticBoundsPool[node.staticBounds] = staticUnion;
}

// Splits the bodies recursively, reordering the given array in place. Whenever it cannot go on, be
// it few bodies, the depth limit, no usable split or no memory, the bodies are assigned to this
// node, so none is lost.
void BroadPhase::BuildNode(s32 index, BodyState** bodies, u32 n, u32 depth) {
  s32 axis = 0;
  f32 split = 0.0f;
  if (n <= kLeafBodies || depth >= kMaxDepth || !ChooseSplit(bodies, n, &axis, &split)) {
    AssignBodies(index, bodies, n, depth);
    return;
  }
  // Room for both children is reserved before anything is moved, so the two TakeNode calls below
  // cannot fail halfway.
  if (nodes.count + 2 > nodes.capacity && !nodes.SetCapacity(nodes.capacity * 2)) {
    AssignBodies(index, bodies, n, depth);
    return;
  }
  // Below to the front, above to the back, the straddling ones kept aside.
  const u32 k = static_cast<u32>(axis - 1);
  TempBuffer straddleBuffer(n * static_cast<u32>(sizeof(BodyState*)));
  auto** straddling = static_cast<BodyState**>(straddleBuffer.Payload());
  if (!straddling) {
    AssignBodies(index, bodies, n, depth);
    return;
  }
  u32 below = 0, above = n, across = 0;
  // Take A below, B above, C straddling, D below. A stays at 0, B changes places with D, D is then
  // seen at 1 and stays, and C is set aside. The result is below 2, above 3 with B at the back.
  for (u32 i = 0; i < above;) {
    BodyState* body = bodies[i];
    if (body->bounds.max[k] <= split) {
      bodies[below++] = body;
      ++i;
    } else if (body->bounds.min[k] >= split) {
      // i does not advance here, because the body brought in from the back has not been looked at
      // yet.
      bodies[i] = bodies[--above];
      bodies[above] = body;
    } else {
      straddling[across++] = body;
      ++i;
    }
  }
  // Compact: the loop above left straddling bodies between below and above.
  AssignBodies(index, straddling, across, depth);
  Aabb lowRegion = nodes[static_cast<u32>(index)].region;
  Aabb highRegion = lowRegion;
  // The children share the split plane and together cover the parent's region, so a body inside
  // the parent that lies on one side is contained in that child.
  lowRegion.max[k] = split;
  highRegion.min[k] = split;
  const s32 low = TakeNode(index, lowRegion);
  const s32 high = TakeNode(index, highRegion);
  Node& node = nodes[static_cast<u32>(index)];
  node.low = low;
  node.high = high;
  node.axis = axis;
  node.split = split;
  BuildNode(low, bodies, below, depth + 1);
  BuildNode(high, bodies + above, n - above, depth + 1);
}

// ---------------------------------------------------------------- the tree update

void BroadPhase::Refresh(bool update) {
  if (update) UpdateTree();
}

void BroadPhase::UpdateTree() {
  // A built tree with no dirty bit has nothing to move, so the walk and the lock are both spared.
  if (built && !dirty) return;
  treeLock.Enter();
  if (!built) {
    if (pending.count) BuildNode(kRoot, pending.data, pending.count, 0);
    u16 low, high;
    Heights(kRoot, &low, &high);
    height = static_cast<u16>((low > high ? low : high) + 1);
    built = 1;
    pending.count = 0;
  } else {
    // The order matters. Refitting moves bodies and so changes the counts that Maintain uses to
    // split and collapse, and Heights comes last because it computes the marks and the balance of
    // the final shape.
    RefitTree();
    Maintain(kRoot, 0);
    u16 low, high;
    Heights(kRoot, &low, &high);
    height = static_cast<u16>((low > high ? low : high) + 1);
    dirty = 0;
  }
  treeLock.Leave();
}

// The budget falls by one per level, so this value does not run out and the whole tree is refitted
// within this call.
void BroadPhase::RefitTree() { RefitNode(kRoot, kRoot, 0x7FFFFFFF); }

void BroadPhase::RefitNode(s32 index, s32 keyNode, u32 budget) {
  if (budget == 0) {
    QueueRefitSubtree(index);
    return;
  }
  if (!nodes[static_cast<u32>(index)].IsLeaf()) {
    // Children come first. A body that climbs out of a child lands in the list of a node that is
    // still to be walked, so that node sees it in its own turn.
    RefitNode(nodes[static_cast<u32>(index)].low, keyNode, budget - 1);
    RefitNode(nodes[static_cast<u32>(index)].high, keyNode, budget - 1);
  }
  bool staticMoved = false;
  for (u32 list = 0; list < 2; ++list) {
    const bool staticList = list == 0;
    // Static bodies are looked at only when bit 2 of dirty is set, which saves walking their lists
    // in steps where none has changed.
    if (staticList && !(dirty & 2)) continue;
    const Node& node = nodes[static_cast<u32>(index)];
    s32 p = staticList ? node.staticHead : node.movingHead;
    while (p) {
      // Read before the move, as relinking the proxy overwrites its next.
      const s32 next = proxies[static_cast<u32>(p)].next;
      const BodyState& state = *proxies[static_cast<u32>(p)].state;
      // A sleeping moving body has not moved, and a static one counts only if it was stamped in
      // this step. The others keep their place.
      const bool considered = IsMovingState(state) ? !IsAsleep(state) : state.stepStamp == stamp;
      if (considered) {
        if (staticList) staticMoved = true;
        const Node& here = nodes[static_cast<u32>(index)];
        // Still inside the region, the body can only go further down, and only if it no longer
        // straddles the split. Otherwise it climbs first and then descends from the ancestor
        // found.
        if (Contains(here.region, state.bounds)) {
          const s32 side = SideOf(here, state.bounds);
          if (side != 0) MoveProxy(p, Descend(side < 0 ? here.low : here.high, state.bounds), false);
        } else {
          // Climb to the first ancestor that holds the bounds.
          bool leftKey = false;
          s32 at = index;
          while (nodes[static_cast<u32>(at)].parent != 0 &&
                 !Contains(nodes[static_cast<u32>(at)].region, state.bounds)) {
            if (at == keyNode) leftKey = true;
            at = nodes[static_cast<u32>(at)].parent;
          }
          MoveProxy(p, Descend(at, state.bounds), leftKey);
        }
      }
      p = next;
    }
  }
  // Moving a body into a node widens that node's record, but the node it left, or one where it
  // moved in place, needs a rebuild.
  if (staticMoved) RefreshStaticBounds(index);
}

// Walks the tree, splitting crowded leaves and collapsing empty ones. Nodes made by a split are
// not visited again in the same pass, so a leaf that is still crowded is split further by a later
// one.
void BroadPhase::Maintain(s32 index, u32 depth) {
  while (!nodes[static_cast<u32>(index)].IsLeaf()) {
    const s32 low = nodes[static_cast<u32>(index)].low;
    const s32 high = nodes[static_cast<u32>(index)].high;
    Maintain(low, depth + 1);
    const Node& node = nodes[static_cast<u32>(index)];
    if (node.low != low || node.high != high) continue;  // the children changed: the new low child next
    Maintain(high, depth + 1);
    // The high child may have collapsed, which can turn this node into a leaf. The code below then
    // reads the node anew and treats it as one.
    break;
  }
  const Node& node = nodes[static_cast<u32>(index)];
  if (!node.IsLeaf()) return;
  const u32 bodies = node.movingCount + node.staticCount;
  if (bodies > kLeafBodies) {
    if (depth < kMaxDepth) SplitLeaf(index);
  } else if (bodies == 0 && index != kRoot) {
    CollapseLeaf(index);
  }
}

void BroadPhase::SplitLeaf(s32 index) {
  // Reserving both slots keeps the leaf reference below valid across the TakeNode calls. Without
  // memory the leaf simply stays as it is.
  if (nodes.count + 2 > nodes.capacity && !nodes.SetCapacity(nodes.capacity * 2)) return;
  const Node& leaf = nodes[static_cast<u32>(index)];
  const u32 n = leaf.movingCount + leaf.staticCount;
  TempBuffer buffer(n * static_cast<u32>(sizeof(BodyState*)));
  auto** bodies = static_cast<BodyState**>(buffer.Payload());
  if (!bodies) return;
  u32 gathered = 0;
  for (s32 p = leaf.movingHead; p; p = proxies[static_cast<u32>(p)].next)
    bodies[gathered++] = proxies[static_cast<u32>(p)].state;
  for (s32 p = leaf.staticHead; p; p = proxies[static_cast<u32>(p)].next)
    bodies[gathered++] = proxies[static_cast<u32>(p)].state;
  s32 axis;
  f32 split;
  // No axis separates the bodies, for instance when all boxes share one centre, so the crowded
  // leaf is kept.
  if (!ChooseSplit(bodies, gathered, &axis, &split)) return;
  const u32 k = static_cast<u32>(axis - 1);
  Aabb lowRegion = leaf.region;
  Aabb highRegion = leaf.region;
  lowRegion.max[k] = split;
  highRegion.min[k] = split;
  const s32 low = TakeNode(index, lowRegion);
  const s32 high = TakeNode(index, highRegion);
  Node& node = nodes[static_cast<u32>(index)];
  node.low = low;
  node.high = high;
  node.axis = axis;
  node.split = split;
  for (s32 head : {node.movingHead, node.staticHead}) {
    for (s32 p = head; p;) {
      const s32 next = proxies[static_cast<u32>(p)].next;
      const s32 side = SideOf(nodes[static_cast<u32>(index)], proxies[static_cast<u32>(p)].state->bounds);
      // The new children are leaves, so one comparison with the split places the body and no
      // Descend is needed. Straddling bodies stay on this node.
      if (side != 0) MoveProxyNow(p, side < 0 ? low : high);
      p = next;
    }
  }
  RefreshStaticBounds(index);
}

// Derives the regions below a node from its own region and the splits. Needed after a collapse,
// when the children hang under a parent that covers more space than their old one.
void BroadPhase::RecomputeRegions(s32 index) {
  const Node& node = nodes[static_cast<u32>(index)];
  if (node.IsLeaf()) return;
  const u32 k = static_cast<u32>(node.axis - 1);
  Aabb lowRegion = node.region;
  Aabb highRegion = node.region;
  lowRegion.max[k] = node.split;
  highRegion.min[k] = node.split;
  const s32 low = node.low;
  const s32 high = node.high;
  nodes[static_cast<u32>(low)].region = lowRegion;
  nodes[static_cast<u32>(high)].region = highRegion;
  RecomputeRegions(low);
  RecomputeRegions(high);
}

// Bodies that straddled the old split of the node may lie on one side of the new one, so they are
// sent down as far as they fit.
void BroadPhase::PushBodiesDown(s32 index) {
  for (u32 list = 0; list < 2; ++list) {
    const Node& node = nodes[static_cast<u32>(index)];
    for (s32 p = list == 0 ? node.movingHead : node.staticHead; p;) {
      const s32 next = proxies[static_cast<u32>(p)].next;
      const Aabb& bounds = proxies[static_cast<u32>(p)].state->bounds;
      const Node& here = nodes[static_cast<u32>(index)];
      const s32 side = SideOf(here, bounds);
      if (side != 0) MoveProxyNow(p, Descend(side < 0 ? here.low : here.high, bounds));
      p = next;
    }
  }
}

// Removes an empty leaf together with its sibling: the parent takes over the sibling's bodies and
// children, and the tree loses one level there. The leaf must be empty, as its own lists are not
// moved, and must not be the root, as it needs a parent.
void BroadPhase::CollapseLeaf(s32 leaf) {
  const s32 parent = nodes[static_cast<u32>(leaf)].parent;
  Node& p = nodes[static_cast<u32>(parent)];
  const s32 sibling = p.low == leaf ? p.high : p.low;
  Node& s = nodes[static_cast<u32>(sibling)];
  // The sibling's lists go in front of the parent's.
  const bool siblingStatics = s.staticCount != 0;
  for (u32 list = 0; list < 2; ++list) {
    s32& siblingHead = list == 0 ? s.movingHead : s.staticHead;
    s32& parentHead = list == 0 ? p.movingHead : p.staticHead;
    if (!siblingHead) continue;
    s32 last = 0;
    for (s32 q = siblingHead; q; q = proxies[static_cast<u32>(q)].next) {
      proxies[static_cast<u32>(q)].node = parent;
      last = q;
    }
    // The whole list is joined in front of the parent's in one step, after each of its proxies has
    // been given the new node index.
    proxies[static_cast<u32>(last)].next = parentHead;
    if (parentHead) proxies[static_cast<u32>(parentHead)].previous = last;
    parentHead = siblingHead;
    siblingHead = 0;
  }
  p.movingCount += s.movingCount;
  p.staticCount += s.staticCount;
  s.movingCount = s.staticCount = 0;
  // The bodies were joined without LinkProxy, so the parent's record has not been widened for them
  // and must be rebuilt.
  if (siblingStatics) RefreshStaticBounds(parent);
  // The parent takes the sibling's children and split.
  Node& parentNode = nodes[static_cast<u32>(parent)];
  const Node& siblingNode = nodes[static_cast<u32>(sibling)];
  parentNode.low = siblingNode.low;
  parentNode.high = siblingNode.high;
  parentNode.axis = siblingNode.axis;
  parentNode.split = siblingNode.split;
  if (parentNode.low) {
    nodes[static_cast<u32>(parentNode.low)].parent = parent;
    nodes[static_cast<u32>(parentNode.high)].parent = parent;
  }
  Node& l = nodes[static_cast<u32>(leaf)];
  Node& sib = nodes[static_cast<u32>(sibling)];
  // The children now belong to the parent, so the sibling's links to them are cut before it is
  // freed.
  sib.low = sib.high = 0;
  sib.parent = 0;
  l.parent = 0;
  FreeNode(sibling);
  FreeNode(leaf);
  if (!nodes[static_cast<u32>(parent)].IsLeaf()) {
    // Regions first, since the bodies pushed down are placed by the new splits and later refits
    // compare them with these regions.
    RecomputeRegions(parent);
    PushBodiesDown(parent);
  }
}

// Places the bodies of one node again after a rotation has changed its region or split. A body
// that no longer fits climbs, and one that fits on one side goes down.
void BroadPhase::Redistribute(s32 index) {
  bool staticMoved = false;
  for (u32 list = 0; list < 2; ++list) {
    const Node& node = nodes[static_cast<u32>(index)];
    for (s32 p = list == 0 ? node.staticHead : node.movingHead; p;) {
      const s32 next = proxies[static_cast<u32>(p)].next;
      const BodyState& state = *proxies[static_cast<u32>(p)].state;
      const Node& here = nodes[static_cast<u32>(index)];
      if (Contains(here.region, state.bounds)) {
        const s32 side = SideOf(here, state.bounds);
        if (side != 0) MoveProxyNow(p, Descend(side < 0 ? here.low : here.high, state.bounds));
      } else {
        s32 at = index;
        while (nodes[static_cast<u32>(at)].parent != 0 && !Contains(nodes[static_cast<u32>(at)].region, state.bounds))
          at = nodes[static_cast<u32>(at)].parent;
        MoveProxyNow(p, Descend(at, state.bounds));
      }
      if (list == 0 && state.stepStamp == stamp) staticMoved = true;
      p = next;
    }
  }
  if (staticMoved) RefreshStaticBounds(index);
}

// Lifts the low side of an unbalanced node. With a split of 10 here and 4 in the low child, the
// node afterwards splits at 4, and the old low child becomes its high child, covering 4 upwards
// and splitting at 10. This holds only when both splits use the same axis. The three subtrees keep
// their regions, and the node keeps its index, so its parent needs no change.
void BroadPhase::RotateTowardHigh(s32 n) {
  const s32 l = nodes[static_cast<u32>(n)].low;
  const s32 r = nodes[static_cast<u32>(n)].high;
  const s32 ll = nodes[static_cast<u32>(l)].low;
  const s32 lr = nodes[static_cast<u32>(l)].high;
  const f32 sN = nodes[static_cast<u32>(n)].split;
  const f32 sL = nodes[static_cast<u32>(l)].split;
  const u32 k = static_cast<u32>(nodes[static_cast<u32>(n)].axis - 1);
  Node& N = nodes[static_cast<u32>(n)];
  N.low = ll;
  N.high = l;
  N.split = sL;
  Node& L = nodes[static_cast<u32>(l)];
  L.low = lr;
  L.high = r;
  L.split = sN;
  L.region = N.region;
  L.region.min[k] = sL;
  nodes[static_cast<u32>(ll)].parent = n;
  nodes[static_cast<u32>(r)].parent = l;
  // Bodies of the moved child that straddle its old split no longer fit its region and climb to
  // the node. Walking the node afterwards sends down those that now lie on one side.
  Redistribute(l);
  Redistribute(n);
  UpdateMark(l);
}

// The mirror image, for a heavy high side. With a split of 4 here and 10 in the high child, the
// node then splits at 10, and the old high child becomes its low child, covering up to 10 and
// splitting at 4.
void BroadPhase::RotateTowardLow(s32 n) {
  const s32 l = nodes[static_cast<u32>(n)].low;
  const s32 r = nodes[static_cast<u32>(n)].high;
  const s32 rl = nodes[static_cast<u32>(r)].low;
  const s32 rh = nodes[static_cast<u32>(r)].high;
  const f32 sN = nodes[static_cast<u32>(n)].split;
  const f32 sR = nodes[static_cast<u32>(r)].split;
  const u32 k = static_cast<u32>(nodes[static_cast<u32>(n)].axis - 1);
  Node& N = nodes[static_cast<u32>(n)];
  N.low = r;
  N.high = rh;
  N.split = sR;
  Node& R = nodes[static_cast<u32>(r)];
  R.low = l;
  R.high = rl;
  R.split = sN;
  R.region = N.region;
  R.region.max[k] = sR;
  nodes[static_cast<u32>(rh)].parent = n;
  nodes[static_cast<u32>(l)].parent = r;
  Redistribute(r);
  Redistribute(n);
  UpdateMark(r);
}

// A mark of 1 says that the subtree holds no moving body, which lets TraverseNode skip it when no
// moving ancestor is in play. The children's marks must be up to date first.
void BroadPhase::UpdateMark(s32 index) {
  Node& node = nodes[static_cast<u32>(index)];
  if (node.IsLeaf()) {
    node.mark = node.movingCount == 0 ? 1 : 0;
    return;
  }
  node.mark = nodes[static_cast<u32>(node.low)].mark && nodes[static_cast<u32>(node.high)].mark && node.movingCount == 0
                  ? 1
                  : 0;
}

// Returns the height of the two sides, 0 for a leaf, while setting the marks and rotating on the
// way back up. Working from the children upwards means that a node judges sides that have already
// been balanced.
void BroadPhase::Heights(s32 index, u16* lowSide, u16* highSide) {
  Node& node = nodes[static_cast<u32>(index)];
  if (node.IsLeaf()) {
    node.mark = node.movingCount == 0 ? 1 : 0;
    *lowSide = *highSide = 0;
    return;
  }
  u16 l1, h1, l2, h2;
  Heights(node.low, &l1, &h1);
  Heights(nodes[static_cast<u32>(index)].high, &l2, &h2);
  const Node& n = nodes[static_cast<u32>(index)];
  const Node& low = nodes[static_cast<u32>(n.low)];
  const Node& high = nodes[static_cast<u32>(n.high)];
  auto max2 = [](u16 a, u16 b) { return a > b ? a : b; };
  // The outer low part must be at least 4 higher than the other three. With l1 6, h1 1, l2 1 and
  // h2 2 the sides would be 7 and 3. The rotation makes them 6 and max(max(1, 2) + 1, 1) + 1 = 4.
  if (l1 >= max2(max2(h1, l2), h2) + 4 && low.axis == n.axis) {
    RotateTowardHigh(index);
    *lowSide = l1;
    *highSide = static_cast<u16>(max2(static_cast<u16>(max2(l2, h2) + 1), h1) + 1);
  } else if (h2 >= max2(max2(l1, h1), l2) + 4 && high.axis == n.axis) {
    RotateTowardLow(index);
    *lowSide = static_cast<u16>(max2(static_cast<u16>(max2(l1, h1) + 1), l2) + 1);
    *highSide = h2;
  } else {
    *lowSide = static_cast<u16>(max2(l1, h1) + 1);
    *highSide = static_cast<u16>(max2(l2, h2) + 1);
  }
  UpdateMark(index);
}

// ---------------------------------------------------------------- pairs

bool BroadPhase::PairPasses(const BodyState& a, const BodyState& b) const {
  // A trigger on either side skips the tests on shapes, kinds and sleep, but the filter and the
  // boxes still have to agree.
  if (!((a.flags | b.flags) & BodyStateFlag::kTrigger)) {
    if ((a.flags | b.flags) & BodyStateFlag::kNoCollidingShape) return false;
    // Fixed means static or kinematic. Two such bodies make no pair.
    const bool aFixed = !IsMovingState(a) || (a.flags & BodyStateFlag::kKinematic);
    const bool bFixed = !IsMovingState(b) || (b.flags & BodyStateFlag::kKinematic);
    if (aFixed && bFixed) return false;
    const bool aAsleep = IsAsleep(a);
    const bool bAsleep = IsAsleep(b);
    // A sleeping body against a static one is dropped when the static one was not stamped in this
    // step, since neither has changed.
    if (!IsMovingState(b) && b.stepStamp != stamp && aAsleep) return false;
    if (!IsMovingState(a) && a.stepStamp != stamp && bAsleep) return false;
    if (aAsleep && bAsleep) return false;
  }
  // Two bodies without a group are not in the same group, hence the test for null.
  const bool sameGroup = a.group != nullptr && a.group == b.group;
  if (!CollisionFilter::Test(a.filter, b.filter, sameGroup, (b.flags & BodyStateFlag::kGroupFiltering) != 0))
    return false;
  return OverlapsStrictly(a.bounds, b.bounds);
}

namespace {

// Tests A (walked) against B and appends a kept pair to the records: the key ordered
// as a body-pair key, the two proxies in the payload in the key's order.
struct PairSink {
  const BroadPhase* broadPhase;
  Array<RadixSortRecord, u32>* records;
  const Array<BroadPhase::Proxy, u32>* proxies;

  void Test(s32 a, s32 b) const {
    const BodyState& sa = *(*proxies)[static_cast<u32>(a)].state;
    const BodyState& sb = *(*proxies)[static_cast<u32>(b)].state;
    if (!broadPhase->PairPasses(sa, sb)) return;
    // A moving body goes before a static one, and within the same kind the lower id goes first, so
    // a pair has one key whichever body was walked. A static body with id 4 and a moving one with
    // id 9 give first 9, second 4 and the key 4 << 32 | 9.
    const bool bFirst =
        (IsMovingState(sb) && !IsMovingState(sa)) || (IsMovingState(sa) == IsMovingState(sb) && sb.id < sa.id);
    const s32 first = bFirst ? b : a;
    const s32 second = bFirst ? a : b;
    const u32 firstId = bFirst ? sb.id : sa.id;
    const u32 secondId = bFirst ? sa.id : sb.id;
    records->Append(RadixSortRecord{static_cast<u64>(static_cast<u32>(second)) << 32 | static_cast<u32>(first),
                                    static_cast<u64>(secondId) << 32 | firstId});
  }
  void ListWithList(s32 a, s32 b) const {
    for (s32 p = a; p; p = (*proxies)[static_cast<u32>(p)].next)
      for (s32 q = b; q; q = (*proxies)[static_cast<u32>(q)].next) Test(p, q);
  }
  void ListWithAncestors(s32 a, const Array<s32, u32>& ancestors) const {
    for (s32 p = a; p; p = (*proxies)[static_cast<u32>(p)].next)
      for (u32 i = 0; i < ancestors.count; ++i) Test(p, ancestors[i]);
  }
};

// Takes the entries before the last pushed ones that do not reach the region out of the
// list, remembering them on the restore stack in increasing position.
void Prune(BroadPhaseAncestorList& list, u32 pushed, const Aabb& region, const Array<BroadPhase::Proxy, u32>& proxies) {
  const u32 count = list.proxies.count;
  // The last pushed entries are left out, as Push has just compared them with the split plane.
  // They are tested against a region one level further down.
  const u32 examined = count - pushed;
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    const s32 proxy = list.proxies[i];
    if (i < examined && !OverlapsStrictly(proxies[static_cast<u32>(proxy)].state->bounds, region)) {
      // The position is the one in the list before pruning, which is what Restore needs to rebuild
      // the order.
      list.restore.Append(BroadPhaseRestoreEntry{proxy, i});
      continue;
    }
    list.proxies[kept++] = proxy;
  }
  list.proxies.count = kept;
}

// Puts back the entries pruned since mark, so that the list is as it was.
void Restore(BroadPhaseAncestorList& list, u32 mark) {
  const u32 removed = list.restore.count - mark;
  if (removed == 0) return;
  // Fills from the back, so no entry is overwritten before it is read. With {7, 9} left and 8
  // taken from position 1, slot 2 gets 9, slot 1 gets 8 back and slot 0 keeps 7.
  u32 i = list.proxies.count;
  u32 j = list.restore.count;
  const u32 total = list.proxies.count + removed;
  // The list had room for all of them before they were taken out.
  for (u32 k = total; k-- > 0;) {
    if (j > mark && list.restore[j - 1].position == k)
      list.proxies[k] = list.restore[--j].proxy;
    else
      list.proxies[k] = list.proxies[--i];
  }
  list.proxies.count = total;
  list.restore.count = mark;
}

void Push(BroadPhaseAncestorList& list, s32 head, const BroadPhase::Node& node, bool lowSide,
          const Array<BroadPhase::Proxy, u32>& proxies, u32* pushed) {
  const u32 k = static_cast<u32>(node.axis - 1);
  for (s32 p = head; p; p = proxies[static_cast<u32>(p)].next) {
    const Aabb& bounds = proxies[static_cast<u32>(p)].state->bounds;
    // A body that reaches both sides of the split passes for the low and for the high child.
    if (lowSide ? bounds.min[k] <= node.split : bounds.max[k] >= node.split) {
      list.proxies.Append(p);
      ++*pushed;
    }
  }
}

}  // namespace

// Tests the bodies of a node among themselves, against the parent's lists and against the ancestor
// lists, then descends. The ancestor lists hold bodies from above the parent, so no pair is tested
// twice. Static bodies are not tested against other static ones.
void BroadPhase::TraverseNode(BroadPhaseTask& context, s32 index, s32 depth, s32 splitDepth, u32 pushedStatic,
                              u32 pushedMoving) {
  if (depth == splitDepth) {
    SpawnTask(context, index, depth, pushedStatic, pushedMoving);
    return;
  }
  const Node& node = nodes[static_cast<u32>(index)];
  const u32 staticMark = context.staticAncestors.restore.count;
  const u32 movingMark = context.movingAncestors.restore.count;
  Prune(context.staticAncestors, pushedStatic, node.region, proxies);
  Prune(context.movingAncestors, pushedMoving, node.region, proxies);

  const PairSink sink{this, context.output, &proxies};
  // Starting q after p takes each pair of the list once and keeps a body from meeting itself.
  for (s32 p = node.movingHead; p; p = proxies[static_cast<u32>(p)].next)
    for (s32 q = proxies[static_cast<u32>(p)].next; q; q = proxies[static_cast<u32>(q)].next) sink.Test(p, q);
  sink.ListWithList(node.movingHead, node.staticHead);
  const Node* parent = node.parent ? &nodes[static_cast<u32>(node.parent)] : nullptr;
  if (parent) {
    sink.ListWithList(node.movingHead, parent->movingHead);
    sink.ListWithList(node.movingHead, parent->staticHead);
    sink.ListWithList(node.staticHead, parent->movingHead);
  }
  sink.ListWithAncestors(node.movingHead, context.movingAncestors.proxies);
  sink.ListWithAncestors(node.movingHead, context.staticAncestors.proxies);
  sink.ListWithAncestors(node.staticHead, context.movingAncestors.proxies);

  // Below a node without moving bodies in its subtree, only moving ancestors could still make a
  // pair. The parent's are asked for separately, because they join the ancestor list only in the
  // loop below.
  if (!node.IsLeaf() &&
      (node.mark == 0 || context.movingAncestors.proxies.count != 0 || (parent && parent->movingCount != 0))) {
    for (u32 side = 0; side < 2; ++side) {
      const Node& here = nodes[static_cast<u32>(index)];
      u32 pushedS = 0;
      u32 pushedM = 0;
      if (parent) {
        // The parent's bodies become ancestors for the children. The node's own are not pushed, as
        // a child tests those directly as its parent's.
        Push(context.staticAncestors, parent->staticHead, here, side == 0, proxies, &pushedS);
        Push(context.movingAncestors, parent->movingHead, here, side == 0, proxies, &pushedM);
      }
      TraverseNode(context, side == 0 ? here.low : here.high, depth + 1, splitDepth, pushedS, pushedM);
      // The child's call has restored both lists, so the entries pushed for it are the last ones
      // again and lowering the count removes exactly those.
      context.staticAncestors.proxies.count -= pushedS;
      context.movingAncestors.proxies.count -= pushedM;
    }
  }
  Restore(context.staticAncestors, staticMark);
  Restore(context.movingAncestors, movingMark);
}

void BroadPhase::FindPairs() {
  mainContext.staticAncestors.proxies.count = 0;
  mainContext.staticAncestors.restore.count = 0;
  mainContext.movingAncestors.proxies.count = 0;
  mainContext.movingAncestors.restore.count = 0;
  mainContext.records.count = 0;
  m_Current->count = 0;
  // The split depth is out of reach, so the walk hands nothing to SpawnTask and collects all
  // records in the main context.
  TraverseNode(mainContext, kRoot, 0, 0x7FFFFFFF, 0, 0);
}

void BroadPhase::FinishPairs() {
  // The walk finds pairs in tree order. Sorting them by key is what allows Update to compare lists
  // in a single merge.
  mainContext.SortRecords();
  FillCurrentPairs(mainContext.records.data, mainContext.records.count);
}

void BroadPhase::FillCurrentPairs(const RadixSortRecord* records, u32 count) {
  // Cleared first, so the list is empty if it cannot grow. The capacity doubles until it fits: 20
  // pairs with room for 8 go to 16 and then 32.
  m_Current->count = 0;
  if (count > m_Current->capacity) {
    u32 capacity = m_Current->capacity ? m_Current->capacity : 8;
    while (capacity < count) capacity *= 2;
    if (!m_Current->SetCapacity(capacity)) return;
  }
  for (u32 i = 0; i < count; ++i) {
    // The low half of the payload is the first body's proxy and the high half the second's, as
    // PairSink packed them.
    const BodyState& first = *proxies[static_cast<u32>(records[i].payload & 0xFFFFFFFFu)].state;
    const BodyState& second = *proxies[static_cast<u32>(records[i].payload >> 32)].state;
    m_Current->data[i] = BodyPairKey{first.owner, second.owner, first.id, second.id};
  }
  m_Current->count = count;
}

void BroadPhase::ReAddPair(const BodyPairKey& key) {
  if (Grow(*m_Current)) m_Current->data[m_Current->count++] = key;
}

void BroadPhase::Update(const void*) {
  // Must come before the pair search, which relies on bodies lying inside the region of their
  // node.
  UpdateTree();
  // Exchanging the pointers keeps the last step's pairs as the previous list without copying, and
  // the old previous list is refilled.
  Array<BodyPairKey, u32>* swap = m_Current;
  m_Current = m_Previous;
  m_Previous = swap;
  mainContext.output = &mainContext.records;
  FindPairs();
  FinishPairs();

  // Exclusions of removed bodies go; the others take their pairs out.
  auto removed = [this](u32 id) {
    u32 lo = 0, hi = removedIds.count;
    while (lo < hi) {
      const u32 mid = (lo + hi) / 2;
      if (removedIds[mid] < id)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < removedIds.count && removedIds[lo] == id;
  };
  u32 kept = 0;
  for (u32 i = 0; i < exclusions.count; ++i)
    if (!removed(exclusions[i].firstId) && !removed(exclusions[i].secondId)) exclusions[kept++] = exclusions[i];
  exclusions.count = kept;
  if (exclusions.count) {
    Array<BodyPairKey, u32>& current = *m_Current;
    // Both lists are sorted by the same key, so e moves only forwards and one pass is enough. It
    // stays put on a match, and a repeated exclusion is passed over at the next larger key.
    u32 e = 0;
    kept = 0;
    for (u32 i = 0; i < current.count; ++i) {
      const u64 key = current[i].SortKey();
      while (e < exclusions.count && exclusions[e].SortKey() < key) ++e;
      if (e < exclusions.count && exclusions[e].SortKey() == key) continue;
      current[kept++] = current[i];
    }
    current.count = kept;
  }

  // New and lost pairs from one merge of the two sorted lists.
  newPairs.count = 0;
  lostPairs.count = 0;
  const Array<BodyPairKey, u32>& now = *m_Current;
  const Array<BodyPairKey, u32>& before = *m_Previous;
  u32 i = 0, j = 0;
  // With keys 2, 5, 7 now and 2, 4, 7 before, the merge reports 5 as new and 4 as lost, and passes
  // over 2 and 7.
  while (i < now.count || j < before.count) {
    if (j == before.count || (i < now.count && now[i].SortKey() < before[j].SortKey())) {
      if (Grow(newPairs)) newPairs.data[newPairs.count++] = now[i];
      ++i;
    } else if (i == now.count || before[j].SortKey() < now[i].SortKey()) {
      if (Grow(lostPairs)) lostPairs.data[lostPairs.count++] = before[j];
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  kept = 0;
  // A lost pair of a removed body is not reported, since the body behind its pointer may no longer
  // exist.
  for (u32 k = 0; k < lostPairs.count; ++k)
    if (!removed(lostPairs[k].firstId) && !removed(lostPairs[k].secondId)) lostPairs[kept++] = lostPairs[k];
  lostPairs.count = kept;
  // Emptied only now, because the exclusions and the lost pairs both had to be checked against
  // these ids.
  removedIds.count = 0;
  mainContext.output = nullptr;
}

// ---------------------------------------------------------------- queries

bool BroadPhase::NodeTouched(const Node& node, const Aabb& bounds, const Sweep* sweep) const {
  return sweep ? sweep->Touches(node.region) : OverlapsInclusive(node.region, bounds);
}

void BroadPhase::TestList(s32 head, const Aabb& bounds, const Sweep* sweep, const QueryFilter& filter,
                          PtrArray<BodyState>& out) const {
  for (s32 p = head; p; p = proxies[static_cast<u32>(p)].next) {
    BodyState* state = proxies[static_cast<u32>(p)].state;
    // Both tests must pass; the bounds test first, as it turns most bodies away.
    if (!(sweep ? sweep->Touches(state->bounds) : OverlapsInclusive(state->bounds, bounds))) continue;
    if (filter.Accepts(*state)) out.Append(state);
  }
}

void BroadPhase::TestNodeBodies(const Node& node, const Aabb& bounds, const Sweep* sweep, const QueryFilter& filter,
                                PtrArray<BodyState>& out) const {
  TestList(node.movingHead, bounds, sweep, filter, out);
  // The record encloses the whole static list, so missing it rules out the list with one test.
  // Without a record the list is walked.
  if (node.staticHead) {
    const bool reach = !node.staticBounds || (sweep ? sweep->Touches(staticBoundsPool[node.staticBounds])
                                                    : OverlapsInclusive(staticBoundsPool[node.staticBounds], bounds));
    if (reach) TestList(node.staticHead, bounds, sweep, filter, out);
  }
}

// Starts at the node where the last query ended, climbs until the region contains the bounds, and
// tests the nodes above, whose straddling bodies may reach in. It then narrows down to the last
// node that contains the bounds and walks the subtree there. Bodies still in pending are not in
// the tree and are not found.
void BroadPhase::Query(const Aabb& bounds, const Sweep* sweep, const QueryFilter& filter, PtrArray<BodyState>& out) {
  // Queries may run on several threads: the hint is a plain shared word, checked before use.
  s32 at = std::atomic_ref<s32>(queryHint).load(std::memory_order_relaxed);
  // A stale hint costs only time. One that is out of range or names a freed node is replaced by
  // the root, and the climb corrects one that lies in the wrong place.
  if (at <= 0 || static_cast<u32>(at) >= nodes.count || nodes[static_cast<u32>(at)].mark == kFreeNodeMark) at = kRoot;
  while (at != kRoot && !Contains(nodes[static_cast<u32>(at)].region, bounds)) at = nodes[static_cast<u32>(at)].parent;
  for (s32 up = nodes[static_cast<u32>(at)].parent; up != 0; up = nodes[static_cast<u32>(up)].parent)
    TestNodeBodies(nodes[static_cast<u32>(up)], bounds, sweep, filter, out);
  for (;;) {
    const Node& node = nodes[static_cast<u32>(at)];
    if (node.IsLeaf()) break;
    s32 next = 0;
    if (Contains(nodes[static_cast<u32>(node.low)].region, bounds))
      next = node.low;
    else if (Contains(nodes[static_cast<u32>(node.high)].region, bounds))
      next = node.high;
    if (!next) break;
    TestNodeBodies(node, bounds, sweep, filter, out);
    at = next;
  }
  std::atomic_ref<s32>(queryHint).store(at, std::memory_order_relaxed);
  // The subtree of the final node, walked through the parent links.
  const s32 start = at;
  // The walk needs no stack: cameFrom tells which child was just finished. Coming back from the
  // low child it enters the high one, and coming back from the high one it goes on up, until it is
  // back at the start node.
  s32 current = start;
  s32 cameFrom = 0;
  bool descending = true;
  for (;;) {
    const Node& node = nodes[static_cast<u32>(current)];
    if (descending) {
      // An untouched node is left with its whole subtree, as the bodies below lie inside its
      // region.
      if (NodeTouched(node, bounds, sweep)) {
        TestNodeBodies(node, bounds, sweep, filter, out);
        if (!node.IsLeaf()) {
          current = node.low;
          continue;
        }
      }
    } else if (cameFrom == node.low) {
      current = node.high;
      descending = true;
      continue;
    }
    if (current == start) return;
    cameFrom = current;
    current = node.parent;
    descending = false;
  }
}

void BroadPhase::QueryBox(const Aabb& bounds, const QueryFilter& filter, PtrArray<BodyState>& out) {
  Query(bounds, nullptr, filter, out);
}

// Only the size of the box counts, as half extents around the segment, not its position. The swept
// bounds serve to find the starting node, and the Sweep then gives the finer test.
void BroadPhase::CastSweep(const f32 start[3], const f32 direction[3], f32 length, const QueryFilter& filter,
                           PtrArray<BodyState>& out, const Aabb& box) {
  Sweep sweep{};
  bool ray = true;
  Aabb swept;
  u32 flat = 0;
  for (u32 k = 0; k < 3; ++k) {
    sweep.grow[k] = (box.max[k] - box.min[k]) * 0.5f;
    // Extents up to 1e-7 on all axes are treated as a plain ray, and the growth is set to exactly
    // zero below.
    if (sweep.grow[k] > 1e-7f) ray = false;
    sweep.start[k] = start[k];
    sweep.delta[k] = direction[k] * length;
    const f32 end = start[k] + sweep.delta[k];
    swept.min[k] = (start[k] < end ? start[k] : end) - sweep.grow[k];
    swept.max[k] = (start[k] > end ? start[k] : end) + sweep.grow[k];
    // The reach is not widened by the half extents, because Touches grows the tested boxes
    // instead. Doing both would count them twice.
    sweep.reach.min[k] = (start[k] < end ? start[k] : end) - 1e-4f;
    sweep.reach.max[k] = (start[k] > end ? start[k] : end) + 1e-4f;
    if (std::fabs(direction[k]) <= 1e-4f) ++flat;
  }
  if (ray)
    for (f32& g : sweep.grow) g = 0.0f;
  sweep.Prepare();
  // With two or more directions close to zero the segment runs along an axis, so its swept bounds
  // are already the swept volume. From the origin along z over 10 with half extents 0.5 they are
  // -0.5 to 0.5 in x and y and -0.5 to 10.5 in z. A box query is then enough.
  if (flat >= 2) {
    Query(swept, nullptr, filter, out);
    return;
  }
  Query(swept, &sweep, filter, out);
}

}  // namespace Motion
