#include "motion/shapes/triangletree.h"

#include <cmath>
#include <cstring>

#include "motion/runtime/allocator.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/tempbuffer.h"

namespace Motion {

namespace {

// 1 + 8 x 2^-23: a box a node is quantized against is this much larger than the one
// queries decode, so that the decoding's rounding stays inside the margin.
constexpr f32 kTreeBuildGrowth = 1.0000009537f;
constexpr f32 kTreeQuantizeMargin = 1.0f / 510.0f;
constexpr f32 kTreeInverse255 = 1.0f / 255.0f;
constexpr u32 kTreeBubbleSortLimit = 18;
// The build's own sort of a node's range (TreeSortByRank): insertion sort up to this
// many entries, a single counting pass over at most this many distinct ranks.
constexpr u32 kTreeInsertionSortLimit = 24;
constexpr u32 kTreeCountingBuckets = 4096;
constexpr u32 kTreeWalkQueueInPlace = 256;
constexpr u32 kTreeNodeRecordBytes = 11;
constexpr s32 kTreeMostNodes = 65535;

// i / 255 correctly rounded, i = 0 to 255.
struct TreeQuotientTable {
  f32 value[256];
  TreeQuotientTable() {
    for (u32 i = 0; i < 256; ++i) value[i] = static_cast<f32>(i) / 255.0f;
  }
};
const TreeQuotientTable g_TreeQuotients;

// A first-in-first-out queue whose first entries live in place; it doubles in the
// library allocator when more are needed. Entries are taken by an index and never
// reclaimed during its use.
template <class T, u32 InPlace>
class TreeQueue {
 public:
  TreeQueue() = default;
  TreeQueue(const TreeQueue&) = delete;
  TreeQueue& operator=(const TreeQueue&) = delete;
  ~TreeQueue() {
    if (m_Data != m_InPlace) LibraryFree(m_Data);
  }
  // False when the queue was full and could not grow.
  bool Push(const T& entry) {
    if (m_Count == m_Capacity) {
      const u32 capacity = m_Capacity * 2;
      auto* moved = static_cast<T*>(LibraryAlloc(capacity * static_cast<u32>(sizeof(T))));
      if (!moved) return false;
      std::memcpy(moved, m_Data, m_Count * sizeof(T));
      if (m_Data != m_InPlace) LibraryFree(m_Data);
      m_Data = moved;
      m_Capacity = capacity;
    }
    m_Data[m_Count++] = entry;
    return true;
  }
  bool HasUntaken() const { return m_Taken < m_Count; }
  const T& Take() { return m_Data[m_Taken++]; }

 private:
  T m_InPlace[InPlace];
  T* m_Data = m_InPlace;
  u32 m_Count = 0;
  u32 m_Capacity = InPlace;
  u32 m_Taken = 0;
};

f32 TreeBoxVolume(const f32 box[6]) { return (box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]); }

void TreeEmptyBox(f32 box[6]) {
  for (u32 i = 0; i < 3; ++i) {
    box[i] = 3.4028235e38f;
    box[i + 3] = -3.4028235e38f;
  }
}

void TreeGrowBox(f32 box[6], const TriangleTree::BuildItem& item) {
  for (u32 i = 0; i < 3; ++i) {
    box[i] = item.lower[i] < box[i] ? item.lower[i] : box[i];
    box[i + 3] = item.upper[i] > box[i + 3] ? item.upper[i] : box[i + 3];
  }
}

// One item's box as the build's sweeps read it: lower and upper corner in the first
// three lanes.
struct TreeItemBox {
  __m128 lower;
  __m128 upper;
};

inline __m128 TreeEmptyLower() { return _mm_set_ps(0.0f, 3.4028235e38f, 3.4028235e38f, 3.4028235e38f); }
inline __m128 TreeEmptyUpper() { return _mm_set_ps(0.0f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f); }

// (x size) x (y size) x (z size), multiplied in that order as TreeBoxVolume does.
inline f32 TreeVectorVolume(__m128 lower, __m128 upper) {
  alignas(16) f32 size[4];
  _mm_store_ps(size, _mm_sub_ps(upper, lower));
  return size[0] * size[1] * size[2];
}

// Grows a box by an item the way TreeGrowBox does: the item's bound is taken only when
// it is strictly beyond the box's (minps and maxps answer their second operand on ties
// and NaN).
inline void TreeGrowVectors(__m128& lower, __m128& upper, const TreeItemBox& item) {
  lower = _mm_min_ps(item.lower, lower);
  upper = _mm_max_ps(item.upper, upper);
}

// The box of the items at order positions [first, end), grown front to back.
void TreeRangeBox(const TreeItemBox* boxes, const u16* order, u32 first, u32 end, f32 box[6]) {
  __m128 lower = TreeEmptyLower();
  __m128 upper = TreeEmptyUpper();
  for (u32 p = first; p < end; ++p) TreeGrowVectors(lower, upper, boxes[order[p]]);
  alignas(16) f32 lanes[2][4];
  _mm_store_ps(lanes[0], lower);
  _mm_store_ps(lanes[1], upper);
  for (u32 i = 0; i < 3; ++i) {
    box[i] = lanes[0][i];
    box[i + 3] = lanes[1][i];
  }
}

// The median split of a range: the left part takes the larger half; the cost is the
// larger of the two parts' volumes.
f32 TreeMedianSplit(const TreeItemBox* boxes, const u16* order, u32 first, u32 end, u32* split) {
  const u32 s = ((first + end - 1) >> 1) + 1;
  f32 left[6], right[6];
  TreeRangeBox(boxes, order, first, s, left);
  TreeRangeBox(boxes, order, s, end, right);
  *split = s;
  const f32 a = TreeBoxVolume(left);
  const f32 b = TreeBoxVolume(right);
  return a > b ? a : b;
}

// The volume-balanced split: from the median outward, a position whose two volumes sum
// to clearly less than the best so far, while neither exceeds nine times the other.
// prefix and suffix hold the range's length - 1 volumes each.
f32 TreeVolumeSplit(const TreeItemBox* boxes, const u16* order, u32 first, u32 end, u32* split, f32* prefix,
                    f32* suffix) {
  const u32 k = end - first;
  __m128 lower = TreeEmptyLower();
  __m128 upper = TreeEmptyUpper();
  for (u32 p = first; p + 1 < end; ++p) {
    TreeGrowVectors(lower, upper, boxes[order[p]]);
    prefix[p - first] = TreeVectorVolume(lower, upper);
  }
  lower = TreeEmptyLower();
  upper = TreeEmptyUpper();
  for (u32 p = end - 1; p > first; --p) {
    TreeGrowVectors(lower, upper, boxes[order[p]]);
    suffix[p - 1 - first] = TreeVectorVolume(lower, upper);  // the items after position p - 1
  }
  const u32 p0 = (first + end - 2) >> 1;
  f32 best = (prefix[p0 - first] + suffix[p0 - first]) * 0.95f;
  u32 chosen = p0;
  auto consider = [&](u32 p) {
    const f32 l = prefix[p - first];
    const f32 r = suffix[p - first];
    const f32 sum = l + r;
    if (sum >= 1.25f * std::fabs(l - r) && sum < best * 0.99f) {
      best = sum;
      chosen = p;
    }
  };
  for (u32 j = 1; j <= p0 - first; ++j) {
    consider(p0 - j);
    consider(p0 + j);
  }
  if (k & 1) consider(end - 2);
  *split = chosen + 1;
  const f32 l = prefix[chosen - first];
  const f32 r = suffix[chosen - first];
  return l > r ? l : r;
}

// Sorts order[0, count) stably by rank[entry]. A rank is the item's place among the
// distinct centre sort keys on one axis, so equal ranks are equal keys and the result is
// the order SortByCentre gives; being at most 16 bits and dense, it sorts in one or two
// counting passes. keys, tempOrder and tempKeys hold count entries, counts
// kTreeCountingBuckets.
void TreeSortByRank(u16* order, u32 count, const u16* rank, u16* keys, u16* tempOrder, u16* tempKeys, u32* counts) {
  if (count < 2) return;
  for (u32 i = 0; i < count; ++i) keys[i] = rank[order[i]];
  if (count <= kTreeInsertionSortLimit) {
    for (u32 i = 1; i < count; ++i) {
      const u16 key = keys[i];
      const u16 entry = order[i];
      u32 j = i;
      for (; j > 0 && keys[j - 1] > key; --j) {
        keys[j] = keys[j - 1];
        order[j] = order[j - 1];
      }
      keys[j] = key;
      order[j] = entry;
    }
    return;
  }
  u32 low = keys[0], high = keys[0];
  bool sorted = true;
  for (u32 i = 1; i < count; ++i) {
    const u32 key = keys[i];
    low = key < low ? key : low;
    high = key > high ? key : high;
    sorted = sorted && keys[i - 1] <= key;
  }
  if (sorted) return;
  const u32 span = high - low + 1;
  if (span <= 256 || (span <= count && span <= kTreeCountingBuckets)) {
    std::memset(counts, 0, span * sizeof(u32));
    for (u32 i = 0; i < count; ++i) ++counts[keys[i] - low];
    u32 sum = 0;
    for (u32 b = 0; b < span; ++b) {
      const u32 n = counts[b];
      counts[b] = sum;
      sum += n;
    }
    for (u32 i = 0; i < count; ++i) tempOrder[counts[keys[i] - low]++] = order[i];
    std::memcpy(order, tempOrder, count * sizeof(u16));
    return;
  }
  // Two passes over the low and the high byte of key - low (below 65,536).
  u32* lowCounts = counts;
  u32* highCounts = counts + 256;
  std::memset(counts, 0, 512 * sizeof(u32));
  for (u32 i = 0; i < count; ++i) {
    const u32 d = keys[i] - low;
    ++lowCounts[d & 0xFF];
    ++highCounts[d >> 8];
  }
  u32 lowSum = 0, highSum = 0;
  for (u32 b = 0; b < 256; ++b) {
    const u32 a = lowCounts[b];
    lowCounts[b] = lowSum;
    lowSum += a;
    const u32 c = highCounts[b];
    highCounts[b] = highSum;
    highSum += c;
  }
  for (u32 i = 0; i < count; ++i) {
    const u32 slot = lowCounts[(keys[i] - low) & 0xFF]++;
    tempOrder[slot] = order[i];
    tempKeys[slot] = keys[i];
  }
  for (u32 i = 0; i < count; ++i) order[highCounts[(tempKeys[i] - low) >> 8]++] = tempOrder[i];
}

struct TreeBuildWork {
  u32 first;
  u32 end;
  f32 size[3];
  f32 lower[3];
  u32 node;
};

// One child box of a walk: its lower corner and size (x, y, z, 0), and the node it
// belongs to.
struct TreeWalkEntry {
  __m128 lower;
  __m128 size;
  u32 node;
};

// Four child boxes, lane k box k: lower x, y, z, upper x, y, z.
struct TreeFourBoxes {
  Vector4 v[6];
};

inline __m128 TreeSelect(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// A node's children as queries decode them (q / 255 as q times the float 1/255), all
// three axes at once with the operations of DecodeNode's query form in the same order:
// the children's lower and upper corners (x, y, z, 0).
inline void TreeDecodeLanes(const TriangleTree::Node& node, __m128 lower, __m128 size, __m128 child[4]) {
  const __m128 inverse = _mm_set1_ps(kTreeInverse255);
  const __m128 minSide = _mm_cvtepi32_ps(_mm_set_epi32(0, node.minSide[2], node.minSide[1], node.minSide[0]));
  const __m128 maxSide = _mm_cvtepi32_ps(_mm_set_epi32(0, node.maxSide[2], node.maxSide[1], node.maxSide[0]));
  const __m128 top = _mm_add_ps(lower, size);
  const __m128 a = _mm_add_ps(lower, _mm_mul_ps(_mm_mul_ps(minSide, inverse), size));
  const __m128 b = _mm_sub_ps(top, _mm_mul_ps(_mm_mul_ps(maxSide, inverse), size));
  const u32 f = node.flags;
  const __m128i bits = _mm_set_epi32(0, static_cast<s32>(f & 16u), static_cast<s32>(f & 8u), static_cast<s32>(f & 4u));
  const __m128i maxBits =
      _mm_set_epi32(0, static_cast<s32>(f & 128u), static_cast<s32>(f & 64u), static_cast<s32>(f & 32u));
  const __m128 minLeft = _mm_castsi128_ps(_mm_cmpgt_epi32(bits, _mm_setzero_si128()));
  const __m128 maxLeft = _mm_castsi128_ps(_mm_cmpgt_epi32(maxBits, _mm_setzero_si128()));
  child[0] = TreeSelect(minLeft, a, lower);  // left lower
  child[1] = TreeSelect(maxLeft, b, top);    // left upper
  child[2] = TreeSelect(minLeft, lower, a);  // right lower
  child[3] = TreeSelect(maxLeft, top, b);    // right upper
}

// The walk shared by both queries; Rejects(boxes) answers the four-bit mask of the child
// boxes the query rejects.
template <class Rejects>
u32 TreeWalk(const TriangleTree& tree, u16* out, u32 capacity, const f32 rootExtent[3], const f32 rootMinimum[3],
             const Rejects& rejects) {
  if (tree.nodeCount <= 0 || !tree.nodes || capacity == 0) return 0;
  TreeQueue<TreeWalkEntry, kTreeWalkQueueInPlace> queue;
  TreeWalkEntry current[2];
  u32 currentCount = 1;
  current[0].size = _mm_set_ps(0.0f, rootExtent[2], rootExtent[1], rootExtent[0]);
  current[0].lower = _mm_set_ps(0.0f, rootMinimum[2], rootMinimum[1], rootMinimum[0]);
  current[0].node = 0;
  u32 count = 0;
  for (;;) {
    while (currentCount < 2 && queue.HasUntaken()) current[currentCount++] = queue.Take();
    if (currentCount == 0) return count;
    // Children in visiting order: A left, A right, B left, B right; box c is corners
    // [2c] (lower) and [2c + 1] (upper).
    __m128 corners[8];
    u16 child[4];
    bool leaf[4];
    for (u32 c = 0; c < currentCount; ++c) {
      const TriangleTree::Node& node = tree.nodes[current[c].node];
      TreeDecodeLanes(node, current[c].lower, current[c].size, corners + 4 * c);
      child[2 * c] = node.left;
      child[2 * c + 1] = node.right;
      leaf[2 * c] = (node.flags & TriangleTree::kLeftLeaf) != 0;
      leaf[2 * c + 1] = (node.flags & TriangleTree::kRightLeaf) != 0;
    }
    const u32 children = currentCount * 2;
    if (children < 4) {
      corners[4] = corners[6] = corners[0];
      corners[5] = corners[7] = corners[1];
    }
    __m128 lower[4] = {corners[0], corners[2], corners[4], corners[6]};
    __m128 upper[4] = {corners[1], corners[3], corners[5], corners[7]};
    _MM_TRANSPOSE4_PS(lower[0], lower[1], lower[2], lower[3]);
    _MM_TRANSPOSE4_PS(upper[0], upper[1], upper[2], upper[3]);
    TreeFourBoxes four;
    for (u32 j = 0; j < 3; ++j) {
      four.v[j].Store(lower[j]);
      four.v[j + 3].Store(upper[j]);
    }
    const u32 rejected = rejects(four);
    currentCount = 0;
    for (u32 c = 0; c < children; ++c) {
      if (rejected & (1u << c)) continue;
      if (leaf[c]) {
        out[count++] = child[c];
        if (count == capacity) return count;
        continue;
      }
      TreeWalkEntry entry;
      entry.lower = corners[2 * c];
      entry.size = _mm_sub_ps(corners[2 * c + 1], corners[2 * c]);
      entry.node = child[c];
      if (currentCount < 2)
        current[currentCount++] = entry;
      else if (!queue.Push(entry))
        return count;  // no memory for the rest of the walk: what was found so far
    }
  }
}

__m128 TreeAbs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// The segment test of four boxes: a lane set for each box the segment cannot cross.
[[gnu::always_inline]] inline __m128 TreeSegmentSeparatedFour(const SegmentQuery& q, const Vector4 boxes[6]) {
  const __m128 half = q.half.Load();
  __m128 d[3], e[3], h[3], hAbs[3];
  const Vector4* centre[3] = {&q.centreX, &q.centreY, &q.centreZ};
  const Vector4* delta[3] = {&q.halfDeltaX, &q.halfDeltaY, &q.halfDeltaZ};
  const Vector4* grow[3] = {&q.inflationX, &q.inflationY, &q.inflationZ};
  __m128 separated = _mm_setzero_ps();
  for (u32 i = 0; i < 3; ++i) {
    const __m128 lo = boxes[i].Load();
    const __m128 up = boxes[i + 3].Load();
    // The half size is taken by its size, so that a box mirrored by a negative scale is
    // tested as the box it is.
    e[i] = _mm_add_ps(TreeAbs(_mm_mul_ps(_mm_sub_ps(up, lo), half)), grow[i]->Load());
    d[i] = _mm_sub_ps(centre[i]->Load(), _mm_mul_ps(_mm_add_ps(lo, up), half));
    h[i] = delta[i]->Load();
    hAbs[i] = TreeAbs(h[i]);
    separated = _mm_or_ps(separated, _mm_cmpgt_ps(TreeAbs(d[i]), _mm_add_ps(e[i], hAbs[i])));
  }
  const __m128 small = _mm_set1_ps(1e-4f);
  __m128 hh[3];
  for (u32 i = 0; i < 3; ++i) hh[i] = _mm_add_ps(hAbs[i], _mm_mul_ps(small, e[i]));
  for (u32 i = 0; i < 3; ++i) {
    const u32 a = (i + 1) % 3;
    const u32 b = (i + 2) % 3;
    const __m128 cross = _mm_sub_ps(_mm_mul_ps(d[a], h[b]), _mm_mul_ps(d[b], h[a]));
    const __m128 reach = _mm_add_ps(_mm_mul_ps(e[a], hh[b]), _mm_mul_ps(e[b], hh[a]));
    separated = _mm_or_ps(separated, _mm_cmpgt_ps(TreeAbs(cross), reach));
  }
  return separated;
}

}  // namespace

void BoxQuery::Set(const f32 box[6]) {
  lower = Vector4{box[0], box[1], box[2], 0.0f};
  upper = Vector4{box[3], box[4], box[5], 0.0f};
  Vector4* lanes[6] = {&lowerX, &lowerY, &lowerZ, &upperX, &upperY, &upperZ};
  for (u32 i = 0; i < 6; ++i) lanes[i]->Splat(box[i]);
}

void SegmentQuery::Set(const f32 record[9]) {
  half.Splat(0.5f);
  centre = Vector4{record[0], record[1], record[2], 0.0f};
  halfDelta = Vector4{record[3], record[4], record[5], 0.0f};
  inflation = Vector4{record[6], record[7], record[8], 0.0f};
  Vector4* lanes[9] = {&centreX,    &centreY,    &centreZ,    &halfDeltaX, &halfDeltaY,
                       &halfDeltaZ, &inflationX, &inflationY, &inflationZ};
  for (u32 i = 0; i < 9; ++i) lanes[i]->Splat(record[i]);
}

Vector4 SegmentQuery::IsSeparatedFour(const SegmentQuery& q, const Vector4 boxes[6]) {
  Vector4 result;
  result.Store(TreeSegmentSeparatedFour(q, boxes));
  return result;
}

Vector4 SegmentQuery::IsSeparated(const SegmentQuery& query, const Vector4 box[2]) {
  Vector4 four[6];
  for (u32 i = 0; i < 3; ++i) {
    four[i].Splat(box[0][i]);
    four[i + 3].Splat(box[1][i]);
  }
  return IsSeparatedFour(query, four);
}

void TriangleTree::Clear() {
  nodes = nullptr;
  nodeCount = 0;
}

void TriangleTree::Free() {
  LibraryFree(nodes);
  Clear();
}

u32 TriangleTree::SortKey(f32 value) {
  s32 bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const u32 v = static_cast<u32>(bits);
  return bits < 0 ? 0u - v : v + 0x7FFFFFFFu;
}

void TriangleTree::SortByCentre(const BuildItem* items, u16* order, u32 count, u32 axis, u16* temp) {
  if (count <= kTreeBubbleSortLimit) {
    for (u32 end = count; end > 1; --end) {
      bool swapped = false;
      for (u32 i = 0; i + 1 < end; ++i) {
        if (SortKey(items[order[i + 1]].centre[axis]) < SortKey(items[order[i]].centre[axis])) {
          const u16 t = order[i];
          order[i] = order[i + 1];
          order[i + 1] = t;
          swapped = true;
        }
      }
      if (!swapped) break;
    }
    return;
  }
  TempBuffer own(temp ? 0 : count * 2);
  if (!temp) temp = static_cast<u16*>(own.Payload());
  // The keys are computed once and travel with the entries.
  TempBuffer keyBuffer(count * 8);
  auto* keys = static_cast<u32*>(keyBuffer.Payload());
  if (!temp || !keys) return;  // no memory: the range stays as it is, which still makes a valid tree
  u32 offsets[4][256] = {};
  for (u32 i = 0; i < count; ++i) {
    const u32 key = SortKey(items[order[i]].centre[axis]);
    keys[i] = key;
    for (u32 pass = 0; pass < 4; ++pass) ++offsets[pass][(key >> (pass * 8)) & 0xFF];
  }
  u16* from = order;
  u16* to = temp;
  u32* fromKeys = keys;
  u32* toKeys = keys + count;
  for (u32 pass = 0; pass < 4; ++pass) {
    const u32 shift = pass * 8;
    u32 sum = 0;
    for (u32& o : offsets[pass]) {
      const u32 n = o;
      o = sum;
      sum += n;
    }
    for (u32 i = 0; i < count; ++i) {
      const u32 slot = offsets[pass][(fromKeys[i] >> shift) & 0xFF]++;
      to[slot] = from[i];
      toKeys[slot] = fromKeys[i];
    }
    u16* swap = from;
    from = to;
    to = swap;
    u32* swapKeys = fromKeys;
    fromKeys = toKeys;
    toKeys = swapKeys;
  }
}

void TriangleTree::QuantizeNode(Node* node, const f32 leftBox[6], const f32 rightBox[6], const f32 nodeLower[3],
                                const f32 nodeSize[3], u8 leafBits, u16 leftChild, u16 rightChild) {
  u8 flags = leafBits;
  for (u32 i = 0; i < 3; ++i) {
    const f32 lo = nodeLower[i];
    const f32 hi = nodeLower[i] + nodeSize[i];
    const f32 r = hi - lo;
    f32 low;
    if (leftBox[i] > rightBox[i]) {
      low = leftBox[i];
      flags |= static_cast<u8>(4u << i);
    } else {
      low = rightBox[i];
    }
    low -= kTreeQuantizeMargin;
    if (low < lo) low = lo;
    if (low > hi) low = hi;
    f32 high;
    if (leftBox[i + 3] < rightBox[i + 3]) {
      high = leftBox[i + 3];
      flags |= static_cast<u8>(32u << i);
    } else {
      high = rightBox[i + 3];
    }
    high += kTreeQuantizeMargin;
    if (high < lo) high = lo;
    if (high > hi) high = hi;
    if (r == 0.0f) {
      node->minSide[i] = 0;
      node->maxSide[i] = 0;
    } else {
      const f32 a = (low - lo) * 255.0f / r;
      const f32 b = (hi - high) * 255.0f / r;
      node->minSide[i] = static_cast<u8>(a >= 255.0f ? 255.0f : a);
      node->maxSide[i] = static_cast<u8>(b >= 255.0f ? 255.0f : b);
    }
  }
  node->flags = flags;
  node->reserved = 0;
  node->left = leftChild;
  node->right = rightChild;
}

void TriangleTree::DecodeNode(const Node& node, const f32 nodeLower[3], const f32 nodeSize[3], bool buildForm,
                              f32 leftBox[6], f32 rightBox[6]) {
  for (u32 i = 0; i < 3; ++i) {
    const f32 m = nodeLower[i];
    const f32 e = nodeSize[i];
    const f32 top = m + e;
    const f32 qa = buildForm ? g_TreeQuotients.value[node.minSide[i]] : node.minSide[i] * kTreeInverse255;
    const f32 qb = buildForm ? g_TreeQuotients.value[node.maxSide[i]] : node.maxSide[i] * kTreeInverse255;
    const f32 a = m + qa * e;
    const f32 b = top - qb * e;
    const bool minLeft = (node.flags & (4u << i)) != 0;
    const bool maxLeft = (node.flags & (32u << i)) != 0;
    leftBox[i] = minLeft ? a : m;
    leftBox[i + 3] = maxLeft ? b : top;
    rightBox[i] = minLeft ? m : a;
    rightBox[i + 3] = maxLeft ? top : b;
  }
}

bool TriangleTree::Build(BuildInput& input, u8 fastTree) {
  const u32 n = input.count;
  BuildItem* items = input.items;
  for (u32 t = 0; t < n; ++t) {
    BuildItem& item = items[t];
    f32 box[6];
    TreeEmptyBox(box);
    for (u16 corner : item.corners) {
      const f32* p = input.vertices + 3u * corner;
      for (u32 i = 0; i < 3; ++i) {
        if (p[i] < box[i]) box[i] = p[i];
        if (p[i] > box[i + 3]) box[i + 3] = p[i];
      }
    }
    for (u32 i = 0; i < 3; ++i) {
      item.lower[i] = box[i];
      item.upper[i] = box[i + 3];
      item.centre[i] = (box[i] + box[i + 3]) * 0.5f;
    }
  }
  Clear();
  if (n == 0) {
    for (u32 i = 0; i < 3; ++i) extent[i] = minimum[i] = 0.0f;
    return true;
  }
  f32 root[6];
  TreeEmptyBox(root);
  for (u32 t = 0; t < n; ++t) TreeGrowBox(root, items[t]);
  for (u32 i = 0; i < 3; ++i) {
    minimum[i] = root[i];
    extent[i] = (root[i + 3] - root[i]) * kTreeBuildGrowth;
  }
  if (n < 2) return true;
  nodes = static_cast<Node*>(LibraryAlloc(n * static_cast<u32>(sizeof(Node))));
  if (!nodes) return false;
  std::memset(&nodes[n - 1], 0, sizeof(Node));  // the spare node
  nodeCount = static_cast<s32>(n - 1);

  // One scratch block for the whole build: the items' boxes as vectors, the work items
  // (one per node: nodes are numbered in the order their work is queued, so the first-in-
  // first-out queue is the node array's order), the split volumes, the sort's counters,
  // each item's rank on the three axes, and the sort's and the saved order's arrays.
  const u32 boxBytes = n * static_cast<u32>(sizeof(TreeItemBox));
  const u32 workBytes = n * static_cast<u32>(sizeof(TreeBuildWork));
  const u32 volumeBytes = fastTree ? 0 : (n - 1) * 8;
  const u32 countBytes = kTreeCountingBuckets * 4;
  const u32 orderBytes = (n * 8 + 15) & ~15u;  // rank x 3, keys
  TempBuffer scratch(boxBytes + workBytes + volumeBytes + countBytes + orderBytes + (n * 8 + 15));
  auto* base = static_cast<unsigned char*>(scratch.Payload());
  if (!base) {
    Free();
    return false;
  }
  auto* boxes = reinterpret_cast<TreeItemBox*>(base);
  auto* work = reinterpret_cast<TreeBuildWork*>(base + boxBytes);
  auto* prefix = reinterpret_cast<f32*>(base + boxBytes + workBytes);
  f32* suffix = prefix + (n - 1);
  auto* counts = reinterpret_cast<u32*>(base + boxBytes + workBytes + volumeBytes);
  auto* ranks = reinterpret_cast<u16*>(base + boxBytes + workBytes + volumeBytes + countBytes);
  u16* keys = ranks + 3 * n;
  u16* temp = reinterpret_cast<u16*>(base + boxBytes + workBytes + volumeBytes + countBytes + orderBytes);
  u16* tempKeys = temp + n;
  u16* saved = temp + 2 * n;
  u16* sorted = temp + 3 * n;

  for (u32 t = 0; t < n; ++t) {
    boxes[t].lower = _mm_set_ps(0.0f, items[t].lower[2], items[t].lower[1], items[t].lower[0]);
    boxes[t].upper = _mm_set_ps(0.0f, items[t].upper[2], items[t].upper[1], items[t].upper[0]);
  }
  // Ranks: the items sorted once per axis by centre, equal sort keys sharing a rank.
  for (u32 axis = 0; axis < 3; ++axis) {
    for (u32 t = 0; t < n; ++t) sorted[t] = static_cast<u16>(t);
    SortByCentre(items, sorted, n, axis, temp);
    u16* rank = ranks + axis * n;
    u32 previous = SortKey(items[sorted[0]].centre[axis]);
    u16 next = 0;
    for (u32 i = 0; i < n; ++i) {
      const u32 key = SortKey(items[sorted[i]].centre[axis]);
      if (key != previous) ++next;
      previous = key;
      rank[sorted[i]] = next;
    }
  }

  u16* order = input.order;
  work[0] = {0, n, {}, {}, 0};
  for (u32 i = 0; i < 3; ++i) {
    work[0].size[i] = extent[i];
    work[0].lower[i] = minimum[i];
  }
  u32 nextNode = 1;
  for (u32 taken = 0; taken < nextNode; ++taken) {
    const TreeBuildWork& current = work[taken];
    const u32 k = current.end - current.first;
    u16* range = order + current.first;
    f32 cost[3];
    u32 split[3];
    for (u32 axis = 0; axis < 3; ++axis) {
      TreeSortByRank(range, k, ranks + axis * n, keys, temp, tempKeys, counts);
      cost[axis] = fastTree ? TreeMedianSplit(boxes, order, current.first, current.end, &split[axis])
                            : TreeVolumeSplit(boxes, order, current.first, current.end, &split[axis], prefix, suffix);
      if (axis == 0 || (axis == 1 && cost[1] <= cost[0])) std::memcpy(saved, range, k * sizeof(u16));
    }
    u32 axis = 2;
    if (cost[0] < cost[1] && cost[0] < cost[2])
      axis = 0;
    else if (cost[1] < cost[2])
      axis = 1;
    if (axis != 2) std::memcpy(range, saved, k * sizeof(u16));
    const u32 s = split[axis];
    f32 leftBox[6], rightBox[6];
    TreeRangeBox(boxes, order, current.first, s, leftBox);
    TreeRangeBox(boxes, order, s, current.end, rightBox);
    u8 leafBits = 0;
    u16 leftChild, rightChild;
    if (s - current.first == 1) {
      leafBits |= kLeftLeaf;
      leftChild = items[order[current.first]].triangle;
    } else {
      leftChild = static_cast<u16>(nextNode++);
    }
    if (current.end - s == 1) {
      leafBits |= kRightLeaf;
      rightChild = items[order[s]].triangle;
    } else {
      rightChild = static_cast<u16>(nextNode++);
    }
    Node& node = nodes[current.node];
    QuantizeNode(&node, leftBox, rightBox, current.lower, current.size, leafBits, leftChild, rightChild);
    f32 decoded[2][6];
    DecodeNode(node, current.lower, current.size, true, decoded[0], decoded[1]);
    const u32 ranges[2][2] = {{current.first, s}, {s, current.end}};
    const u16 children[2] = {leftChild, rightChild};
    for (u32 c = 0; c < 2; ++c) {
      if (leafBits & (1u << c)) continue;
      TreeBuildWork& child = work[children[c]];
      child = {ranges[c][0], ranges[c][1], {}, {}, children[c]};
      for (u32 i = 0; i < 3; ++i) {
        child.lower[i] = decoded[c][i];
        child.size[i] = (decoded[c][i + 3] - decoded[c][i]) * kTreeBuildGrowth;
      }
    }
  }
  return true;
}

void TriangleTree::Read(ChunkReader& reader) {
  if (!reader.FindChunk(0x1EFA, 28, 3, false)) return;
  for (f32& e : extent) e = reader.ReadF32();
  for (f32& m : minimum) m = reader.ReadF32();
  const s32 count = reader.ReadS32();
  if (!reader.FindChunk(0x1EF9, 0, 3, true)) return;
  if (count < 0 || count > kTreeMostNodes) {
    reader.failed = 1;
    return;
  }
  if (!reader.CountFits(static_cast<u64>(count), kTreeNodeRecordBytes)) return;
  auto* read = static_cast<Node*>(LibraryAlloc((static_cast<u32>(count) + 1) * static_cast<u32>(sizeof(Node))));
  if (!read) {
    reader.failed = 1;
    return;
  }
  for (s32 i = 0; i < count; ++i) {
    Node& node = read[i];
    reader.ReadBytes(node.minSide, 3);
    reader.ReadBytes(node.maxSide, 3);
    node.left = reader.ReadU16();
    node.right = reader.ReadU16();
    node.flags = reader.ReadU8();
    node.reserved = 0;
  }
  std::memset(&read[count], 0, sizeof(Node));
  Free();
  nodes = read;
  nodeCount = count;
}

bool TriangleTree::IsConsistent(u32 triangleCount) const {
  for (s32 i = 0; i < nodeCount; ++i) {
    const Node& node = nodes[i];
    const u16 child[2] = {node.left, node.right};
    for (u32 c = 0; c < 2; ++c) {
      if (node.flags & (1u << c)) {
        if (child[c] >= triangleCount) return false;
      } else if (static_cast<s32>(child[c]) <= i || static_cast<s32>(child[c]) >= nodeCount) {
        return false;
      }
    }
  }
  return true;
}

u32 TriangleTree::CollectInBox(const f32 box[6], u16* out, u32 capacity, const f32 rootExtent[3],
                               const f32 rootMinimum[3]) const {
  BoxQuery query;
  query.Set(box);
  return TreeWalk(*this, out, capacity, rootExtent, rootMinimum, [&query](const TreeFourBoxes& b) {
    const Vector4* qLower[3] = {&query.lowerX, &query.lowerY, &query.lowerZ};
    const Vector4* qUpper[3] = {&query.upperX, &query.upperY, &query.upperZ};
    __m128 rejected = _mm_setzero_ps();
    for (u32 i = 0; i < 3; ++i) {
      const __m128 lo = b.v[i].Load();
      const __m128 up = b.v[i + 3].Load();
      // Touching boxes overlap; a box mirrored by a negative scale is taken the right way round.
      rejected = _mm_or_ps(rejected, _mm_cmplt_ps(_mm_max_ps(lo, up), qLower[i]->Load()));
      rejected = _mm_or_ps(rejected, _mm_cmpgt_ps(_mm_min_ps(lo, up), qUpper[i]->Load()));
    }
    return static_cast<u32>(_mm_movemask_ps(rejected));
  });
}

u32 TriangleTree::CollectAlongSegment(const f32 segment[9], u16* out, u32 capacity, const f32 rootExtent[3],
                                      const f32 rootMinimum[3]) const {
  SegmentQuery query;
  query.Set(segment);
  return TreeWalk(*this, out, capacity, rootExtent, rootMinimum, [&query](const TreeFourBoxes& b) {
    return static_cast<u32>(_mm_movemask_ps(TreeSegmentSeparatedFour(query, b.v)));
  });
}

}  // namespace Motion
