/*
 * Box hierarchies over a cloth's particles or triangles, refitted from the current positions and
 * searched with a box, a swept box or a segment. There are two layouts: an index tree with four
 * children per node over a stored item order, and a grid pyramid that halves columns and rows from
 * level to level. A constructor sizes the levels and places them in one node block, level 0 first;
 * a refit then fills level 0 from the positions and builds the upper levels and the root from it.
 * Queries walk from the top level down to level 0 with two lists that swap roles, and write u16
 * ids until the caller's array is full. They trust the boxes of the last refit, so positions that
 * moved need a refit before the next query.
 */
#include "motion/cloth/boundinghierarchy.h"

#include <cfloat>
#include <cstring>
#include <utility>

#include "motion/runtime/chunkreader.h"
#include "motion/shapes/triangletree.h"

namespace Motion {

namespace {

// The query box with w 0 in both corners.
struct QueryBoxCorners {
  __m128 min;
  __m128 max;
  explicit QueryBoxCorners(const f32 box[6])
      : min(_mm_setr_ps(box[0], box[1], box[2], 0.0f)), max(_mm_setr_ps(box[3], box[4], box[5], 0.0f)) {}
};

// The comparisons include equality, so touching faces count as a hit. The w lane must pass too:
// with w 0 in the query, the box's w range has to include 0. A leaf whose particles all have a
// negative w (driven, as Apply reads it) is therefore skipped.
inline bool Overlaps(const QueryBoxCorners& q, __m128 lo, __m128 hi) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(q.min, hi), _mm_cmple_ps(lo, q.max))) == 0xF;
}
inline bool Overlaps(const QueryBoxCorners& q, const ClothBox& box) {
  return Overlaps(q, box.min.Load(), box.max.Load());
}
// The mask 7 drops the w lane, so a box passes on x, y and z alone whatever the w of its
// particles. The triangle queries cull nodes with this form.
inline bool OverlapsXyz(const QueryBoxCorners& q, const ClothBox& box) {
  return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(q.min, box.max.Load()), _mm_cmple_ps(box.min.Load(), q.max))) &
          7) == 7;
}
// Contained nodes are output without looking at their items, so the test is strict in w as well:
// min.w >= 0 and max.w <= 0 together mean that both are 0. One particle with another w in the node
// forces the item by item path.
inline bool BoxContains(const QueryBoxCorners& q, const ClothBox& box) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(q.min, box.min.Load()), _mm_cmple_ps(box.max.Load(), q.max))) ==
         0xF;
}
// Faces are inclusive, and the w lane passes only for a particle whose w is exactly 0.
inline bool PointInside(const QueryBoxCorners& q, __m128 p) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(q.min, p), _mm_cmple_ps(p, q.max))) == 0xF;
}

// A box being grown point by point or box by box.
struct BoxAccumulator {
  // Starts inverted so that the first Add sets both corners. An accumulator that received nothing
  // stores this inverted box, which Overlaps rejects for a query of ordinary finite size.
  __m128 lo = _mm_set1_ps(FLT_MAX);
  __m128 hi = _mm_set1_ps(-FLT_MAX);
  void Add(__m128 p) {
    lo = _mm_min_ps(lo, p);
    hi = _mm_max_ps(hi, p);
  }
  void Add(const ClothBox& box) {
    lo = _mm_min_ps(lo, box.min.Load());
    hi = _mm_max_ps(hi, box.max.Load());
  }
  // Stores the w lanes as well: the w range of the particles travels up the levels and is read by
  // the four-lane tests.
  void StoreTo(ClothBox& box) const {
    box.min.Store(lo);
    box.max.Store(hi);
  }
};

// The caller's output array: writes until it is full.
struct QueryOutput {
  // Memory of the caller, with room for capacity ids. Put writes before it checks, so capacity
  // must be above 0 at the first call; the queries return early on 0 for this reason.
  u16* out;
  u32 capacity;
  u32 count = 0;
  // False once the array is full.
  bool Put(u32 item) {
    // The item is stored even when the answer is false; false only means that no further Put may
    // follow. With capacity 1 the first Put fills out[0] and returns false.
    out[count++] = static_cast<u16>(item);
    return count < capacity;
  }
  bool Full() const { return count >= capacity; }
  u32 Left() const { return capacity - count; }
};

// The segment of a segment query: centre origin + h, half vector h = direction x
// length / 2, no inflation.
SegmentQuery MakeSegment(const f32 origin[3], const f32 direction[3], f32 length) {
  // Entries 0 to 2 hold the centre, 3 to 5 the half vector, and 6 to 8 stay 0. Origin (0, 0, 0),
  // direction (1, 0, 0) and length 10 give half vector (5, 0, 0) and centre (5, 0, 0). The
  // direction is not normalised here, so the reach is length times its magnitude.
  f32 record[9] = {};
  for (u32 i = 0; i < 3; ++i) {
    record[3 + i] = direction[i] * length * 0.5f;
    record[i] = origin[i] + record[3 + i];
  }
  SegmentQuery query;
  query.Set(record);
  return query;
}

// Only lane 0 of the separation mask is read, as a single box is tested here.
inline bool SegmentMisses(const SegmentQuery& query, const ClothBox& box) {
  const Vector4 corners[2] = {box.min, box.max};
  return (_mm_movemask_ps(SegmentQuery::IsSeparated(query, corners).Load()) & 1) != 0;
}

// Four consecutive boxes as minimum x, y, z and maximum x, y, z of each, one box per lane.
void TransposeFour(const ClothBox* boxes, Vector4 lanes[6]) {
  // After the transpose a, b and c hold the x, y and z of the four corners, and d the w values,
  // which are dropped. Four boxes are read without a count, so a caller with fewer must test them
  // singly.
  __m128 a = boxes[0].min.Load(), b = boxes[1].min.Load(), c = boxes[2].min.Load(), d = boxes[3].min.Load();
  _MM_TRANSPOSE4_PS(a, b, c, d);
  lanes[0].Store(a);
  lanes[1].Store(b);
  lanes[2].Store(c);
  a = boxes[0].max.Load(), b = boxes[1].max.Load(), c = boxes[2].max.Load(), d = boxes[3].max.Load();
  _MM_TRANSPOSE4_PS(a, b, c, d);
  lanes[3].Store(a);
  lanes[4].Store(b);
  lanes[5].Store(c);
}

// Lane k set when box k of the four (x, y, z only) meets the query.
u32 OverlapFour(const BoxQuery& q, const ClothBox* boxes) {
  Vector4 lanes[6];
  TransposeFour(boxes, lanes);
  // A box is apart when it lies strictly beyond the query on at least one axis. Strict comparisons
  // keep touching boxes as hits, in agreement with OverlapsXyz, which handles the groups of fewer
  // than four.
  __m128 apart = _mm_cmplt_ps(lanes[3].Load(), q.lowerX.Load());
  apart = _mm_or_ps(apart, _mm_cmplt_ps(lanes[4].Load(), q.lowerY.Load()));
  apart = _mm_or_ps(apart, _mm_cmplt_ps(lanes[5].Load(), q.lowerZ.Load()));
  apart = _mm_or_ps(apart, _mm_cmpgt_ps(lanes[0].Load(), q.upperX.Load()));
  apart = _mm_or_ps(apart, _mm_cmpgt_ps(lanes[1].Load(), q.upperY.Load()));
  apart = _mm_or_ps(apart, _mm_cmpgt_ps(lanes[2].Load(), q.upperZ.Load()));
  // Turns "apart" into "meets" and drops the upper bits that the inversion sets: when only box 2
  // is apart, the mask 0100 becomes 1011.
  return ~static_cast<u32>(_mm_movemask_ps(apart)) & 0xF;
}

// The segment counterpart of OverlapFour, with the same mask convention: a set bit means that the
// box is not separated from the segment.
u32 SegmentFour(const SegmentQuery& q, const ClothBox* boxes) {
  Vector4 lanes[6];
  TransposeFour(boxes, lanes);
  return ~static_cast<u32>(_mm_movemask_ps(SegmentQuery::IsSeparatedFour(q, lanes).Load())) & 0xF;
}

// The box of a triangle's corners.
inline void CornerBox(const Vector4* positions, u32 a, u32 b, u32 c, __m128* lo, __m128* hi) {
  // The w lanes take part in the minimum and maximum, so a later Overlaps also asks that the w
  // range of the three corners includes 0.
  const __m128 pa = positions[a].Load(), pb = positions[b].Load(), pc = positions[c].Load();
  *lo = _mm_min_ps(pa, _mm_min_ps(pb, pc));
  *hi = _mm_max_ps(pa, _mm_max_ps(pb, pc));
}

// The box of a particle's two positions meets the query.
inline bool SweptOverlaps(const QueryBoxCorners& q, __m128 a, __m128 b) {
  // Conservative: the box around both positions is tested, not the path. A move from (0, 0) to
  // (10, 10) meets a query spanning x 8 to 9 and y 1 to 2, though the straight path misses it.
  return Overlaps(q, _mm_min_ps(a, b), _mm_max_ps(a, b));
}

}  // namespace

// ---- the base ----

ClothBoundingHierarchy::~ClothBoundingHierarchy() { LibraryFree(m_Nodes); }

// A count of 0 is a success that allocates nothing. On failure the node count is left alone, so it
// does not claim nodes that do not exist.
bool ClothBoundingHierarchy::AllocateNodes(u32 count) {
  if (count == 0) return true;
  m_Nodes = static_cast<ClothBox*>(LibraryAlloc(count * static_cast<u32>(sizeof(ClothBox)), 16));
  if (!m_Nodes) return false;
  // Zeroed so that copying or reading a hierarchy before its first refit sees defined values.
  std::memset(static_cast<void*>(m_Nodes), 0, count * sizeof(ClothBox));
  m_NodeCount = count;
  return true;
}

// Copies box values only. The level tables point into each hierarchy's own node block and must not
// be copied. The shorter block limits the copy, but the nodes keep their meaning only when both
// hierarchies have the same level layout.
void ClothBoundingHierarchy::CopyTo(ClothBoundingHierarchy& other) const {
  other.m_Root = m_Root;
  const u32 n = m_NodeCount < other.m_NodeCount ? m_NodeCount : other.m_NodeCount;
  if (n > 0) std::memcpy(static_cast<void*>(other.m_Nodes), m_Nodes, n * sizeof(ClothBox));
}

// ---- the index tree ----

ClothIndexTree::ClothIndexTree(u32 n) {
  // Too many items leave an empty hierarchy marked incomplete; the owner has to look at
  // m_Complete, since a constructor returns nothing.
  if (n > kMaxItems) {
    m_Complete = false;
    return;
  }
  u32 total = 0;
  u32 counts[kMaxLevels] = {};
  u32 levels = 0;
  // Each level has a quarter of the nodes below it, rounded up. For 100 items the counts are 25, 7
  // and 2, in total 34 nodes; the next would be 1 and is left out because m_Root already plays
  // that part. Level 0 is kept even when it has a single node, as with 4 items.
  for (u32 c = (n + 3) / 4; c > 0 && levels < kMaxLevels; c = (c + 3) / 4) {
    if (levels > 0 && c == 1) break;
    counts[levels++] = c;
    total += c;
    if (c == 1) break;
  }
  if (n > 0) {
    m_Items = static_cast<u16*>(LibraryAlloc(2u * n, 16));
    if (!m_Items) {
      m_Complete = false;
      return;
    }
    // The order starts as the identity, so leaf j covers items 4j to 4j + 3 until Read or
    // RemapItems changes it.
    for (u32 i = 0; i < n; ++i) m_Items[i] = static_cast<u16>(i);
    m_ItemCount = n;
  }
  if (!AllocateNodes(total)) {
    m_Complete = false;
    return;
  }
  // The levels lie one after another in the node block, level 0 first. m_LevelCount is set last,
  // once the levels have their nodes, and queries and refits treat a count of 0 as an empty tree.
  ClothBox* start = m_Nodes;
  for (u32 level = 0; level < levels; ++level) {
    m_Levels[level] = {start, counts[level]};
    start += counts[level];
  }
  m_LevelCount = levels;
}

ClothIndexTree::~ClothIndexTree() { LibraryFree(m_Items); }

// Renames the items in place: with table[5] = 9, an entry 5 becomes 9. The table needs an entry
// for every item in the order. The boxes are untouched, so they stay right only if the new number
// names the same particle or triangle; otherwise a refit must follow.
void ClothIndexTree::RemapItems(const u16* table) {
  for (u32 i = 0; i < m_ItemCount; ++i) m_Items[i] = table[m_Items[i]];
}

// Counts 32 bytes per node (two corners of four floats) and 2 per item; 100 items with 34 nodes
// give 1088 + 200 bytes plus the object.
u32 ClothIndexTree::GetMemorySize() const {
  return 32u * m_NodeCount + 2u * m_ItemCount + static_cast<u32>(sizeof(*this));
}

void ClothIndexTree::CopyTo(ClothBoundingHierarchy& other) const {
  ClothBoundingHierarchy::CopyTo(other);
  // The cast is unchecked: other must really be an index tree. The order has to travel with the
  // boxes, since a leaf's box describes the items at its places in the order.
  auto& tree = static_cast<ClothIndexTree&>(other);
  const u32 n = m_ItemCount < tree.m_ItemCount ? m_ItemCount : tree.m_ItemCount;
  if (n > 0) std::memcpy(tree.m_Items, m_Items, 2u * n);
}

// Replaces the order by one read from the stream. The tree must already be constructed for the
// same item count, which gives the expected size. The boxes are not read, so a refit is needed
// before the next query.
bool ClothIndexTree::Read(ChunkReader& reader) {
  const u32 n = m_ItemCount;
  if (!reader.FindChunk(0x111E, 2u * n, 1, true)) return false;
  if (n == 0) return true;
  // Read into a scratch array first, so that a failed read or a bad order leaves m_Items as it
  // was.
  u16* order = static_cast<u16*>(LibraryAlloc(2u * n, 16));
  u8* seen = static_cast<u8*>(LibraryAlloc(n, 16));
  bool good = order && seen && reader.ReadBytes(order, 2u * n);
  if (good) {
    // Queries index the positions and the triangles with the items: every item once,
    // below the count.
    std::memset(seen, 0, n);
    // n values that are distinct and below n form a permutation. For n = 4 the order 2, 0, 3, 1
    // passes; 2, 0, 2, 1 stops at the second 2, and 0, 1, 2, 4 stops at the 4.
    for (u32 i = 0; i < n && good; ++i) {
      good = order[i] < n && !seen[order[i]];
      if (good) seen[order[i]] = 1;
    }
    if (good) std::memcpy(m_Items, order, 2u * n);
  }
  LibraryFree(seen);
  LibraryFree(order);
  if (!good) reader.failed = 1;
  return good;
}

// Works upwards, each level from the one just finished, so level 0 must be filled before the call.
void ClothIndexTree::RefitUpperLevels() {
  for (u32 level = 1; level < m_LevelCount; ++level) {
    const Level& below = m_Levels[level - 1];
    const Level& here = m_Levels[level];
    for (u32 j = 0; j < here.count; ++j) {
      BoxAccumulator box;
      // The last node may have fewer than four children: above 25 nodes, node 6 covers only child
      // 24, as 28 is cut to 25.
      const u32 end = 4 * j + 4 < below.count ? 4 * j + 4 : below.count;
      for (u32 k = 4 * j; k < end; ++k) box.Add(below.nodes[k]);
      box.StoreTo(here.nodes[j]);
    }
  }
  if (m_LevelCount == 0) {
    m_Root = {};
    return;
  }
  // The top level can hold several nodes, because the constructor leaves out a level of one; the
  // root joins them.
  BoxAccumulator root;
  const Level& top = m_Levels[m_LevelCount - 1];
  for (u32 j = 0; j < top.count; ++j) root.Add(top.nodes[j]);
  root.StoreTo(m_Root);
}

namespace {

// The first and one-past-last item of the order that node k of the level covers.
inline void TreeCoverage(u32 level, u32 k, u32 n, u32* first, u32* last) {
  // A level-0 node covers 4 items, a level-1 node 16, and so on. With 100 items, node 6 of level 1
  // starts at 6 * 16 = 96 and would end at 112, which is cut to 100.
  const u32 shift = 2 * (level + 1);
  *first = k << shift;
  // Computed in 64 bits so that the end of a high node cannot wrap round before it is limited to
  // n.
  const u64 end = (static_cast<u64>(k) + 1) << shift;
  *last = end < n ? static_cast<u32>(end) : n;
}

// The descent of the particle tree with full-containment output; test(p) decides an item
// of a level-0 node that the box neither misses nor contains.
template <class ItemTest>
u32 DescendParticleTree(const ClothIndexTree& tree, const QueryBoxCorners& q, u32 countA, u16* out, u32 capacity,
                        ItemTest test) {
  if (capacity == 0 || tree.m_LevelCount == 0) return 0;
  QueryOutput o{out, capacity};
  const u32 n = tree.m_ItemCount;
  // The whole cloth lies in the box: the order is copied as far as it fits, with no test of the
  // single items.
  if (BoxContains(q, tree.m_Root)) {
    const u32 end = n < capacity ? n : capacity;
    std::memcpy(out, tree.m_Items, 2u * end);
    return end;
  }
  ClothNodeList lists[2];
  ClothNodeList* current = &lists[0];
  ClothNodeList* next = &lists[1];
  const u32 top = tree.m_LevelCount - 1;
  // The top nodes enter the list untested; their children are the first to be tested. If the top
  // is level 0 the loop below does not run, and the items are tested directly.
  for (u32 j = 0; j < tree.m_Levels[top].count; ++j) current->Append(static_cast<u16>(j));
  for (u32 level = top; level-- > 0;) {
    const ClothIndexTree::Level& children = tree.m_Levels[level];
    next->count = 0;
    for (u32 i = 0; i < current->count; ++i) {
      const u32 c = (*current)[i];
      const u32 end = 4 * c + 4 < children.count ? 4 * c + 4 : children.count;
      for (u32 k = 4 * c; k < end; ++k) {
        const ClothBox& child = children.nodes[k];
        if (!Overlaps(q, child)) continue;
        // A contained child is output at once and not appended, so its items cannot appear a
        // second time. Output therefore comes subtree by subtree, not in ascending order.
        if (BoxContains(q, child)) {
          u32 first, last;
          TreeCoverage(level, k, n, &first, &last);
          for (u32 item = first; item < last; ++item)
            if (!o.Put(tree.m_Items[item])) return o.count;
        } else if (!next->Append(static_cast<u16>(k))) {
          // The node list takes no more entries: the query ends with the items found so far.
          return o.count;
        }
      }
    }
    // The children just collected become the parents of the next round; the other list is emptied
    // when that round starts.
    std::swap(current, next);
  }
  const u32 limit = countA < n ? countA : n;
  for (u32 i = 0; i < current->count; ++i) {
    const u32 c = (*current)[i];
    const u32 end = 4 * c + 4 < limit ? 4 * c + 4 : limit;
    for (u32 item = 4 * c; item < end; ++item) {
      const u32 p = tree.m_Items[item];
      if (test(p) && !o.Put(p)) return o.count;
    }
  }
  return o.count;
}

// The descent without containment of the triangle tree: the level-0 nodes that meet the
// query (meets(first child, count) answers a lane mask for up to four consecutive nodes)
// into current.
template <class Meets>
void DescendTriangleTree(const ClothIndexTree& tree, ClothNodeList*& current, ClothNodeList*& next, Meets meets) {
  const u32 top = tree.m_LevelCount - 1;
  for (u32 j = 0; j < tree.m_Levels[top].count; ++j) current->Append(static_cast<u16>(j));
  for (u32 level = top; level-- > 0;) {
    const ClothIndexTree::Level& children = tree.m_Levels[level];
    next->count = 0;
    for (u32 i = 0; i < current->count; ++i) {
      const u32 c = (*current)[i];
      const u32 end = 4 * c + 4 < children.count ? 4 * c + 4 : children.count;
      // The last parent can have fewer than four children, so the callback receives the count and
      // must not read further boxes.
      const u32 mask = meets(children.nodes + 4 * c, end - 4 * c);
      for (u32 k = 0; k < end - 4 * c; ++k)
        if ((mask >> k & 1) && !next->Append(static_cast<u16>(4 * c + k))) return;
    }
    std::swap(current, next);
  }
}

}  // namespace

// ---- the particle tree ----

void ClothParticleTree::Refit(const Vector4* positions, u32, const TriangleArray*) {
  // The position count is not looked at: positions must reach as far as the highest item in the
  // order.
  if (m_LevelCount == 0) return;
  const Level& leaves = m_Levels[0];
  for (u32 j = 0; j < leaves.count; ++j) {
    BoxAccumulator box;
    const u32 end = 4 * j + 4 < m_ItemCount ? 4 * j + 4 : m_ItemCount;
    for (u32 i = 4 * j; i < end; ++i) box.Add(positions[m_Items[i]].Load());
    box.StoreTo(leaves.nodes[j]);
  }
  RefitUpperLevels();
}

// Each leaf encloses both positions of its particles. QuerySwept relies on this: with boxes fitted
// to one set alone, a particle that enters the query box only in the other set could be culled
// with its node.
void ClothParticleTree::RefitSwept(const Vector4* positionsA, u32, const Vector4* positionsB, u32) {
  if (m_LevelCount == 0) return;
  const Level& leaves = m_Levels[0];
  for (u32 j = 0; j < leaves.count; ++j) {
    BoxAccumulator box;
    const u32 end = 4 * j + 4 < m_ItemCount ? 4 * j + 4 : m_ItemCount;
    for (u32 i = 4 * j; i < end; ++i) {
      box.Add(positionsA[m_Items[i]].Load());
      box.Add(positionsB[m_Items[i]].Load());
    }
    box.StoreTo(leaves.nodes[j]);
  }
  RefitUpperLevels();
}

u32 ClothParticleTree::QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
                                const TriangleArray*) const {
  const QueryBoxCorners q(box);
  // Only items of partly covered leaves are compared with positions; items of contained nodes are
  // output on the strength of their boxes. Pass the positions of the last refit.
  return DescendParticleTree(*this, q, count, out, capacity,
                             [&](u32 p) { return PointInside(q, positions[p].Load()); });
}

u32 ClothParticleTree::QuerySwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32,
                                  const f32 box[6], u16* out, u32 capacity) const {
  const QueryBoxCorners q(box);
  // Expects the boxes of a RefitSwept with the same two position sets. Both arrays are read at the
  // same index, so they must use the same numbering.
  return DescendParticleTree(*this, q, countA, out, capacity, [&](u32 p) {
    return SweptOverlaps(q, positionsA[p].Load(), positionsB[p].Load());
  });
}

// ---- the triangle tree ----

void ClothTriangleTree::Refit(const Vector4* positions, u32, const TriangleArray* triangles) {
  // Without triangles the corners are unknown, and the old boxes are kept.
  if (m_LevelCount == 0 || !triangles) return;
  const Level& leaves = m_Levels[0];
  const u16* corners = triangles->data;
  for (u32 j = 0; j < leaves.count; ++j) {
    BoxAccumulator box;
    const u32 end = 4 * j + 4 < m_ItemCount ? 4 * j + 4 : m_ItemCount;
    for (u32 i = 4 * j; i < end; ++i) {
      // Item t has its corner indices at places 3t, 3t + 1 and 3t + 2 of the triangle array.
      const u16* t = corners + 3u * m_Items[i];
      box.Add(positions[t[0]].Load());
      box.Add(positions[t[1]].Load());
      box.Add(positions[t[2]].Load());
    }
    box.StoreTo(leaves.nodes[j]);
  }
  RefitUpperLevels();
}

u32 ClothTriangleTree::QueryBox(const Vector4* positions, u32, const f32 box[6], u16* out, u32 capacity,
                                const TriangleArray* triangles) const {
  if (capacity == 0 || m_LevelCount == 0 || !triangles) return 0;
  const QueryBoxCorners q(box);
  if (!OverlapsXyz(q, m_Root)) return 0;
  // The same query box in two forms: q for single boxes, lanes for four boxes at a time.
  BoxQuery lanes;
  lanes.Set(box);
  ClothNodeList lists[2];
  ClothNodeList* current = &lists[0];
  ClothNodeList* next = &lists[1];
  DescendTriangleTree(*this, current, next, [&](const ClothBox* boxes, u32 n) {
    // OverlapFour reads four boxes regardless, so an incomplete group at the end of a level is
    // tested box by box.
    if (n == 4) return OverlapFour(lanes, boxes);
    u32 mask = 0;
    for (u32 k = 0; k < n; ++k) mask |= OverlapsXyz(q, boxes[k]) ? 1u << k : 0u;
    return mask;
  });
  QueryOutput o{out, capacity};
  const u16* corners = triangles->data;
  for (u32 i = 0; i < current->count; ++i) {
    const u32 c = (*current)[i];
    // For a contained leaf the corners need not be read. This is the four-lane test, so it holds
    // only where the particles' w values are 0.
    const bool inside = BoxContains(q, m_Levels[0].nodes[c]);
    u32 end = 4 * c + 4 < m_ItemCount ? 4 * c + 4 : m_ItemCount;
    // Limits the leaf to the places left, so the result of Put can be ignored in the loop. With 3
    // places left, the first three items of a leaf are looked at and the fourth is not, even if
    // one of the three is rejected.
    if (end - 4 * c > o.Left()) end = 4 * c + o.Left();
    for (u32 item = 4 * c; item < end; ++item) {
      const u32 t = m_Items[item];
      bool take = inside;
      if (!take) {
        __m128 lo, hi;
        const u16* tri = corners + 3u * t;
        CornerBox(positions, tri[0], tri[1], tri[2], &lo, &hi);
        take = Overlaps(q, lo, hi);
      }
      if (take) o.Put(t);
    }
    if (o.Full()) break;
  }
  return o.count;
}

u32 ClothTriangleTree::QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                                    u32 capacity) const {
  // The result is a list of candidates: items of the leaves reached are output without testing the
  // triangles themselves, so the exact intersection is up to the caller. Up to 16 triangles make a
  // single level, which is listed untested, and a segment that meets the root then yields them
  // all, as far as they fit.
  if (capacity == 0 || m_LevelCount == 0) return 0;
  const SegmentQuery segment = MakeSegment(origin, direction, length);
  if (SegmentMisses(segment, m_Root)) return 0;
  ClothNodeList lists[2];
  ClothNodeList* current = &lists[0];
  ClothNodeList* next = &lists[1];
  DescendTriangleTree(*this, current, next, [&](const ClothBox* boxes, u32 n) {
    if (n == 4) return SegmentFour(segment, boxes);
    u32 mask = 0;
    for (u32 k = 0; k < n; ++k) mask |= SegmentMisses(segment, boxes[k]) ? 0u : 1u << k;
    return mask;
  });
  QueryOutput o{out, capacity};
  for (u32 i = 0; i < current->count; ++i) {
    const u32 c = (*current)[i];
    const u32 end = 4 * c + 4 < m_ItemCount ? 4 * c + 4 : m_ItemCount;
    for (u32 item = 4 * c; item < end; ++item)
      if (!o.Put(m_Items[item])) return o.count;
  }
  return o.count;
}

// ---- the grid pyramid ----

ClothGridPyramid::ClothGridPyramid(u32 p, u32 q, u32 w, u32 h) : m_Width(w), m_Height(h) {
  // Level 0 pairs units; a partial last column or row keeps an odd unit covered.
  u32 width = (p + 1) / 2, height = (q + 1) / 2;
  // An empty grid keeps zero levels and is not marked incomplete. The upper limit exists because
  // level sizes are stored as u16 and the queries pack a cell as x | y << 16.
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return;
  // The spans say how many units a node covers along each axis. For p = 10 and q = 4 the levels
  // are 5 x 2 (span 2 x 2), 3 x 1 (4 x 4) and 2 x 1 (8 x 4), 15 nodes in all.
  u32 spanX = 2, spanY = 2, total = 0;
  Level levels[kMaxLevels] = {};
  u32 count = 0;
  while (count < kMaxLevels) {
    levels[count++] = {static_cast<u16>(width), static_cast<u16>(height), static_cast<u16>(spanX),
                       static_cast<u16>(spanY), nullptr, width * height};
    total += width * height;
    const u32 nextWidth = (width + 1) / 2, nextHeight = (height + 1) / 2;
    // A level of one node is not added above another, since m_Root takes its place. An axis
    // already at 1 stays at 1 while the other goes on halving.
    if (nextWidth == 1 && nextHeight == 1) break;
    width = nextWidth;
    height = nextHeight;
    // Limited to the grid, so an axis that has shrunk to one node keeps a span equal to its full
    // extent.
    spanX = 2 * spanX < p ? 2 * spanX : p;
    spanY = 2 * spanY < q ? 2 * spanY : q;
  }
  if (!AllocateNodes(total)) {
    m_Complete = false;
    return;
  }
  ClothBox* start = m_Nodes;
  for (u32 level = 0; level < count; ++level) {
    m_Levels[level] = levels[level];
    m_Levels[level].nodes = start;
    start += levels[level].count;
  }
  m_LevelCount = count;
}

u32 ClothGridPyramid::GetMemorySize() const { return 32u * m_NodeCount + static_cast<u32>(sizeof(*this)); }

// Joins 2 x 2 children per node, upwards from a level 0 that must already be filled. The bounds
// checks serve odd sizes: above a level 5 wide, column 2 has only child column 4.
void ClothGridPyramid::RefitUpperLevels() {
  for (u32 level = 1; level < m_LevelCount; ++level) {
    const Level& below = m_Levels[level - 1];
    const Level& here = m_Levels[level];
    for (u32 y = 0; y < here.height; ++y) {
      for (u32 x = 0; x < here.width; ++x) {
        BoxAccumulator box;
        for (u32 dy = 0; dy < 2; ++dy)
          for (u32 dx = 0; dx < 2; ++dx)
            if (2 * x + dx < below.width && 2 * y + dy < below.height)
              box.Add(below.nodes[(2 * y + dy) * below.width + 2 * x + dx]);
        box.StoreTo(here.nodes[y * here.width + x]);
      }
    }
  }
  if (m_LevelCount == 0) {
    m_Root = {};
    return;
  }
  BoxAccumulator root;
  const Level& top = m_Levels[m_LevelCount - 1];
  for (u32 j = 0; j < top.count; ++j) root.Add(top.nodes[j]);
  root.StoreTo(m_Root);
}

namespace {

// The top level's nodes, row by row, as x | y << 16.
void ListTop(const ClothGridPyramid& grid, ClothCellList& list) {
  // The list takes the top cells without testing them. Column 5 of row 3 is packed as 5 + 3 *
  // 65536 = 196613.
  const ClothGridPyramid::Level& top = grid.m_Levels[grid.m_LevelCount - 1];
  for (u32 y = 0; y < top.height; ++y)
    for (u32 x = 0; x < top.width; ++x) list.Append(x | y << 16);
}

// The particle grid's descent with full-containment output.
template <class ItemTest>
u32 DescendParticleGrid(const ClothGridPyramid& grid, const QueryBoxCorners& q, u32 countA, u16* out, u32 capacity,
                        ItemTest test) {
  if (capacity == 0 || grid.m_LevelCount == 0) return 0;
  QueryOutput o{out, capacity};
  const u32 w = grid.m_Width, h = grid.m_Height;
  // Particles are numbered row by row, so a contained grid is simply the numbers from 0 up to w *
  // h or to the end of the output.
  if (BoxContains(q, grid.m_Root)) {
    const u32 n = w * h;
    for (u32 p = 0; p < n; ++p)
      if (!o.Put(p)) break;
    return o.count;
  }
  ClothCellList lists[2];
  ClothCellList* current = &lists[0];
  ClothCellList* next = &lists[1];
  ListTop(grid, *current);
  for (u32 level = grid.m_LevelCount - 1; level-- > 0;) {
    const ClothGridPyramid::Level& children = grid.m_Levels[level];
    next->count = 0;
    for (u32 i = 0; i < current->count; ++i) {
      const u32 px = (*current)[i] & 0xFFFF, py = (*current)[i] >> 16;
      for (u32 dy = 0; dy < 2; ++dy) {
        for (u32 dx = 0; dx < 2; ++dx) {
          const u32 x = 2 * px + dx, y = 2 * py + dy;
          if (x >= children.width || y >= children.height) continue;
          const ClothBox& child = children.nodes[y * children.width + x];
          if (!Overlaps(q, child)) continue;
          if (BoxContains(q, child)) {
            // Turns the node back into a rectangle of particles. Column 2 with a span of 4 in a
            // grid 10 wide covers columns 8 and 9, since the end 12 is cut to 10.
            const u32 x0 = x * children.spanX, y0 = y * children.spanY;
            const u32 x1 = x0 + children.spanX < w ? x0 + children.spanX : w;
            const u32 y1 = y0 + children.spanY < h ? y0 + children.spanY : h;
            for (u32 row = y0; row < y1; ++row)
              for (u32 column = x0; column < x1; ++column)
                if (!o.Put(row * w + column)) return o.count;
          } else if (!next->Append(x | y << 16)) {
            return o.count;
          }
        }
      }
    }
    std::swap(current, next);
  }
  // What is left are level-0 cells that meet the box without lying inside it; their particles, at
  // most 2 x 2, are tested singly.
  for (u32 i = 0; i < current->count; ++i) {
    const u32 x = (*current)[i] & 0xFFFF, y = (*current)[i] >> 16;
    for (u32 dy = 0; dy < 2; ++dy) {
      for (u32 dx = 0; dx < 2; ++dx) {
        if (2 * x + dx >= w || 2 * y + dy >= h) continue;
        const u32 p = (2 * y + dy) * w + 2 * x + dx;
        // The comparison with countA comes first so that test does not read positions beyond that
        // count.
        if (p < countA && test(p) && !o.Put(p)) return o.count;
      }
    }
  }
  return o.count;
}

// The triangle grid's descent without containment: the level-0 cells that meet the query.
template <class Meets>
void DescendTriangleGrid(const ClothGridPyramid& grid, ClothCellList*& current, ClothCellList*& next,
                         Meets meets) {
  // As in the particle grid, but without a containment shortcut: a cell is kept or dropped by
  // meets, and the caller decides about its triangles.
  ListTop(grid, *current);
  for (u32 level = grid.m_LevelCount - 1; level-- > 0;) {
    const ClothGridPyramid::Level& children = grid.m_Levels[level];
    next->count = 0;
    for (u32 i = 0; i < current->count; ++i) {
      const u32 px = (*current)[i] & 0xFFFF, py = (*current)[i] >> 16;
      for (u32 dy = 0; dy < 2; ++dy) {
        for (u32 dx = 0; dx < 2; ++dx) {
          const u32 x = 2 * px + dx, y = 2 * py + dy;
          if (x >= children.width || y >= children.height) continue;
          if (meets(children.nodes[y * children.width + x]) && !next->Append(x | y << 16)) return;
        }
      }
    }
    std::swap(current, next);
  }
}

}  // namespace

// ---- the particle grid ----

void ClothParticleGrid::Refit(const Vector4* positions, u32, const TriangleArray*) {
  // A null second set makes RefitSwept use the one set of positions alone; the zero counts are not
  // read.
  RefitSwept(positions, 0, nullptr, 0);
}

void ClothParticleGrid::RefitSwept(const Vector4* positionsA, u32, const Vector4* positionsB, u32) {
  if (m_LevelCount == 0) return;
  const Level& leaves = m_Levels[0];
  const u32 w = m_Width, h = m_Height;
  for (u32 y = 0; y < leaves.height; ++y) {
    for (u32 x = 0; x < leaves.width; ++x) {
      BoxAccumulator box;
      for (u32 dy = 0; dy < 2; ++dy) {
        for (u32 dx = 0; dx < 2; ++dx) {
          // An odd width or height leaves the last cells without their second column or row.
          if (2 * x + dx >= w || 2 * y + dy >= h) continue;
          const u32 p = (2 * y + dy) * w + 2 * x + dx;
          box.Add(positionsA[p].Load());
          if (positionsB) box.Add(positionsB[p].Load());
        }
      }
      box.StoreTo(leaves.nodes[y * leaves.width + x]);
    }
  }
  RefitUpperLevels();
}

u32 ClothParticleGrid::QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
                                const TriangleArray*) const {
  const QueryBoxCorners q(box);
  return DescendParticleGrid(*this, q, count, out, capacity,
                             [&](u32 p) { return PointInside(q, positions[p].Load()); });
}

u32 ClothParticleGrid::QuerySwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32,
                                  const f32 box[6], u16* out, u32 capacity) const {
  const QueryBoxCorners q(box);
  return DescendParticleGrid(*this, q, countA, out, capacity, [&](u32 p) {
    return SweptOverlaps(q, positionsA[p].Load(), positionsB[p].Load());
  });
}

// ---- the triangle grid ----

ClothTriangleGrid::ClothTriangleGrid(u32 width, u32 height, bool wrapX, bool wrapY)
    : ClothGridPyramid(2 * (wrapX ? width : (width > 0 ? width - 1 : 0)),
                       2 * (wrapY ? height : (height > 0 ? height - 1 : 0)), width, height) {
  // The base class gets two units per cell, and its level 0 halves them, so a level-0 node is
  // exactly one cell. Width 10 has 9 cells without wrapping (18 units, 9 nodes) and 10 with it. A
  // width of 1 without wrapping has no cell and leaves the pyramid empty.
  m_WrapX = wrapX ? 1 : 0;
  m_WrapY = wrapY ? 1 : 0;
}

// An id holds the half in bit 0, the cell's column in bits 1 to 8 and its row above them; in a u16
// that leaves room for 256 columns and 128 rows. Id 1031 = 2 * 512 + 7 is half 1 of column 3, row
// 2. In an unwrapped grid 10 wide its corners are 34, 33 and 24, and the returned consecutive
// number is 7 + 2 * 18 = 43.
u32 ClothTriangleGrid::GetTriangle(u32 id, u32* a, u32* b, u32* c) const {
  const u32 x = (id >> 1) & 0xFF, y = id >> 9;
  // Past the last column the neighbour is column 0, which closes a wrapped grid. Ids from an
  // unwrapped grid do not reach the last column, as it starts no cell.
  const u32 x1 = x + 1 == m_Width ? 0 : x + 1;
  const u32 y1 = y + 1 == m_Height ? 0 : y + 1;
  const u32 w = m_Width;
  if ((id & 1) == 0) {
    *a = x + w * y;
    *b = x1 + w * y;
    *c = x + w * y1;
  } else {
    *a = x1 + w * y1;
    *b = x + w * y1;
    *c = x1 + w * y;
  }
  // Removes the gaps between rows: ids advance by 512 per row, the consecutive numbers only by the
  // triangles a row really has.
  return (id & 511) + y * (m_WrapX ? 2 * w : 2 * w - 2);
}

void ClothTriangleGrid::Refit(const Vector4* positions, u32, const TriangleArray*) {
  if (m_LevelCount == 0) return;
  const Level& cells = m_Levels[0];
  const u32 w = m_Width, h = m_Height;
  for (u32 y = 0; y < cells.height; ++y) {
    // The row after the last is row 0, reached only when the grid wraps in y; the columns below
    // follow the same rule.
    const u32 y1 = y + 1 == h ? 0 : y + 1;
    for (u32 x = 0; x < cells.width; ++x) {
      const u32 x1 = x + 1 == w ? 0 : x + 1;
      // Both halves of a cell use only these four corners, so one box encloses both triangles.
      BoxAccumulator box;
      box.Add(positions[x + w * y].Load());
      box.Add(positions[x1 + w * y].Load());
      box.Add(positions[x + w * y1].Load());
      box.Add(positions[x1 + w * y1].Load());
      box.StoreTo(cells.nodes[y * cells.width + x]);
    }
  }
  RefitUpperLevels();
}

u32 ClothTriangleGrid::QueryBox(const Vector4* positions, u32, const f32 box[6], u16* out, u32 capacity,
                                const TriangleArray*) const {
  if (capacity == 0 || m_LevelCount == 0) return 0;
  const QueryBoxCorners q(box);
  if (!OverlapsXyz(q, m_Root)) return 0;
  ClothCellList lists[2];
  ClothCellList* current = &lists[0];
  ClothCellList* next = &lists[1];
  DescendTriangleGrid(*this, current, next, [&](const ClothBox& child) { return OverlapsXyz(q, child); });
  // Tests the box around one half, not the triangle itself, so a triangle that passes close to a
  // corner of the query can still be reported.
  auto halfMeets = [&](u32 id) {
    u32 a, b, c;
    GetTriangle(id, &a, &b, &c);
    __m128 lo, hi;
    CornerBox(positions, a, b, c, &lo, &hi);
    return Overlaps(q, lo, hi);
  };
  QueryOutput o{out, capacity};
  const Level& cells = m_Levels[0];
  for (u32 i = 0; i < current->count && !o.Full(); ++i) {
    const u32 x = (*current)[i] & 0xFFFF, y = (*current)[i] >> 16;
    // The id of half 0 in the layout that GetTriangle takes apart; half 1 is the next number.
    const u32 id = 512 * y + 2 * x;
    if (o.Left() == 1) {
      // One place left: half 0 when it meets the box, else half 1 untested.
      o.Put(halfMeets(id) ? id : id + 1);
      break;
    }
    // At least two places are free from here on, so both halves fit and the results of Put need no
    // check.
    if (BoxContains(q, cells.nodes[y * cells.width + x])) {
      o.Put(id);
      o.Put(id + 1);
      continue;
    }
    if (halfMeets(id)) o.Put(id);
    if (halfMeets(id + 1)) o.Put(id + 1);
  }
  return o.count;
}

u32 ClothTriangleGrid::QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                                    u32 capacity) const {
  // Candidates only, as in the triangle tree: a cell that is reached yields both halves, and the
  // caller has to intersect the triangles.
  if (capacity == 0 || m_LevelCount == 0) return 0;
  const SegmentQuery segment = MakeSegment(origin, direction, length);
  if (SegmentMisses(segment, m_Root)) return 0;
  ClothCellList lists[2];
  ClothCellList* current = &lists[0];
  ClothCellList* next = &lists[1];
  DescendTriangleGrid(*this, current, next, [&](const ClothBox& child) { return !SegmentMisses(segment, child); });
  QueryOutput o{out, capacity};
  for (u32 i = 0; i < current->count && !o.Full(); ++i) {
    const u32 x = (*current)[i] & 0xFFFF, y = (*current)[i] >> 16;
    const u32 id = 512 * y + 2 * x;
    // Half 1 follows only if half 0 did not take the last place.
    if (o.Put(id)) o.Put(id + 1);
  }
  return o.count;
}

}  // namespace Motion
