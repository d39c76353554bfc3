/*
 * Sorts triangles into nested boxes, either by splitting from the top down or by reading a
 * finished tree from a stream. Build puts the triangles into one root leaf, and Subdivide and
 * Split push them down until a leaf is small in count or in size. Load fills the same node array
 * but packs its lists into one block, and m_Built tells Free which of the two layouts it has to
 * release. Load checks lengths, not index values, which is what IsConsistent is for.
 */
#include "contrib/rx3/sources/visuals/geometric/rx3_triangletree.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// An inner node's first child sits in the 14 bits above the child code.
constexpr u32 kTreeMaxNodes = 0x3FFF;
constexpr u32 kTreeListBytes = 8;  // one stored list record in the scratch area
// Times 255 this is 2.1, so an axis must span more than 2.1 quantisation steps to be split. A side
// of 3 steps halves to 1.5, rounds outward to 2 and is not split again, so the recursion ends.
constexpr f32 kTreeThresholdScale = 0.008235293f;

struct TreeBuildInput {
  const mth::Vector3* points;
  u32 pointCount;
  const RX3_GeometricElement* elements;
};

f32 TreeAxis(const mth::Vector3& v, u32 axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
f32& TreeAxis(mth::Vector3& v, u32 axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Lower bounds round down and upper bounds up, so quantising widens a box instead of cutting into
// it. With min 0 and length 100, the value 30 scales to 76.5 and gives 76 or 77. A flat axis gets
// the full range, which avoids dividing by zero.
u8 TreeQuantise(f32 value, f32 min, f32 length, bool up) {
  if (!(length > 0.0f)) return up ? 255 : 0;
  const f32 scaled = 255.0f * (value - min) / length;
  const f32 q = up ? std::ceil(scaled) : std::floor(scaled);
  if (!(q > 0.0f)) return 0;
  return q >= 255.0f ? 255 : static_cast<u8>(q);
}

u32 TreeChildrenOf(u16 word) { return (word & 3u) ? 1u << (word & 3u) : 0u; }

}  // namespace

// Only a built tree owns each list separately; in a loaded one the lists point into m_Block and
// must not be deleted singly. A second call finds no nodes and null pointers, so it does nothing.
void RX3_TriangleTree::Free() {
  if (m_Built) {
    for (u32 i = 0; i < m_NodeCount; ++i) {
      RX3_TriangleTreeNode& node = m_Nodes[i];
      if ((node.word & 3u) || !node.lists) continue;
      for (u32 l = 0; l < (node.word >> 2); ++l) delete[] node.lists[l].triangles;
      delete[] node.lists;
    }
  }
  delete[] m_Block;
  m_Block = nullptr;
  delete[] m_Nodes;
  m_Nodes = nullptr;
  m_NodeCount = m_NodeCapacity = 0;
}

void RX3_TriangleTree::Clear() {
  Free();
  m_Built = 0;
  m_Min = m_Max = mth::Vector3{0.0f, 0.0f, 0.0f};
}

u32 RX3_TriangleTree::TriangleCount(u32 node) const {
  if (node >= m_NodeCount) return 0;
  const RX3_TriangleTreeNode& n = m_Nodes[node];
  if ((n.word & 3u) || !n.lists) return 0;
  u32 total = 0;
  for (u32 l = 0; l < (n.word >> 2); ++l) total += n.lists[l].count;
  return total;
}

u32 RX3_TriangleTree::GetChildren(u32 node, u32* firstChild) const {
  if (node >= m_NodeCount) return 0;
  const u16 word = m_Nodes[node].word;
  const u32 k = TreeChildrenOf(word);
  if (k && firstChild) *firstChild = word >> 2;
  return k;
}

// The index is not checked and must be below the node count. On an axis from 0 to 100, a stored 51
// decodes to 20.
void RX3_TriangleTree::GetNodeBox(u32 node, mth::Vector3* min, mth::Vector3* max) const {
  const RX3_TriangleTreeNode& n = m_Nodes[node];
  for (u32 a = 0; a < 3; ++a) {
    const f32 length = TreeAxis(m_Max, a) - TreeAxis(m_Min, a);
    TreeAxis(*min, a) = TreeAxis(m_Min, a) + (n.quantMin[a] / 255.0f) * length;
    TreeAxis(*max, a) = TreeAxis(m_Min, a) + (n.quantMax[a] / 255.0f) * length;
  }
}

// Replaces the node array, so references into the old one dangle afterwards. A split adds at most
// 8 nodes and a step is 24, so one step is enough. The byte copy hands over the list pointers.
bool RX3_TriangleTree::Grow(u32 needed) {
  if (needed <= m_NodeCapacity) return true;
  const u32 capacity = m_NodeCount + kNodeStep;
  if (capacity < needed || capacity > 0xFFFF) return false;
  auto* nodes = new RX3_TriangleTreeNode[capacity]();
  if (m_NodeCount) std::memcpy(nodes, m_Nodes, m_NodeCount * sizeof(RX3_TriangleTreeNode));
  delete[] m_Nodes;
  m_Nodes = nodes;
  m_NodeCapacity = static_cast<u16>(capacity);
  return true;
}

void RX3_TriangleTree::Build(u32 pointCount, const mth::Vector3* points, u32 elementCount,
                             const RX3_GeometricElement* elements) {
  Clear();
  if (pointCount < kMinPoints || !points) return;
  mth::Vector3 min = points[0], max = points[0];
  for (u32 i = 1; i < pointCount; ++i)
    for (u32 a = 0; a < 3; ++a) {
      const f32 v = TreeAxis(points[i], a);
      if (v < TreeAxis(min, a)) TreeAxis(min, a) = v;
      if (v > TreeAxis(max, a)) TreeAxis(max, a) = v;
    }
  if (max.x - min.x < 2.0f && max.y - min.y < 2.0f && max.z - min.z < 2.0f) return;
  // Lists hold 16-bit element and triangle numbers, and a leaf at most 16,383 lists.
  u32 lists = 0;
  for (u32 e = 0; e < elementCount; ++e)
    if (elements[e].triangles && elements[e].triangleCount) {
      if (e > 0xFFFF || elements[e].triangleCount > 0xFFFF) return;
      ++lists;
    }
  if (lists > kTreeMaxNodes) return;
  // Set before the first list is allocated, so that Free will delete the lists one by one.
  m_Built = 1;
  for (u32 a = 0; a < 3; ++a) {
    const f32 widen = 0.00001f * (TreeAxis(max, a) - TreeAxis(min, a));
    TreeAxis(min, a) -= widen;
    TreeAxis(max, a) += widen;
  }
  m_Min = min;
  m_Max = max;
  m_Nodes = new RX3_TriangleTreeNode[kNodeStep]();
  m_NodeCapacity = kNodeStep;
  m_NodeCount = 1;
  RX3_TriangleTreeNode& root = m_Nodes[0];
  std::memset(root.quantMax, 255, 3);
  // The two low bits stay 0, which marks a leaf; 3 lists give the word 12.
  root.word = static_cast<u16>(lists << 2);
  root.lists = lists ? new RX3_TriangleList[lists] : nullptr;
  u32 l = 0;
  for (u32 e = 0; e < elementCount; ++e) {
    const RX3_GeometricElement& element = elements[e];
    if (!element.triangles || !element.triangleCount) continue;
    RX3_TriangleList& list = root.lists[l++];
    list.element = static_cast<u16>(e);
    list.count = static_cast<u16>(element.triangleCount);
    list.triangles = new u16[element.triangleCount];
    for (u32 t = 0; t < element.triangleCount; ++t) list.triangles[t] = static_cast<u16>(t);
  }
  TreeBuildInput input{points, pointCount, elements};
  m_BuildInput = &input;
  Subdivide(0);
  m_BuildInput = nullptr;
}

// A leaf of 30 triangles or fewer stays whole. Split may replace the node array, so the recursion
// passes indices and reads the first child from m_Nodes afresh.
void RX3_TriangleTree::Subdivide(u32 node) {
  if (TriangleCount(node) < kLeafTriangles) return;
  const u32 k = Split(node);
  if (!k) return;
  const u32 first = m_Nodes[node].word >> 2;
  for (u32 j = 0; j < k; ++j) Subdivide(first + j);
}

// Halves the node along one to three axes and moves its triangles into new leaves at the end of
// the array. Each return of 0 comes before any change to the node, which stays a valid leaf.
u32 RX3_TriangleTree::Split(u32 node) {
  const TreeBuildInput& input = *static_cast<const TreeBuildInput*>(m_BuildInput);
  mth::Vector3 bmin, bmax;
  GetNodeBox(node, &bmin, &bmax);
  const f32 ex = bmax.x - bmin.x, ey = bmax.y - bmin.y, ez = bmax.z - bmin.z;
  const f32 tx = std::fmax((m_Max.x - m_Min.x) * kTreeThresholdScale, 1.3f);
  const f32 ty = std::fmax((m_Max.y - m_Min.y) * kTreeThresholdScale, 1.3f);
  const f32 tz = std::fmax((m_Max.z - m_Min.z) * kTreeThresholdScale, 2.0f);
  u32 m = 0;
  // Picks long axes first: above the threshold and over 1.5 times either other side, with bits 1,
  // 2 and 4 for z, y and x. In a small tree, sides of x 10, y 10 and z 4 select y and x.
  if ((ez > 1.5f * ex || ez > 1.5f * ey) && ez > tz) m |= 1;
  if ((ey > 1.5f * ex || ey > 1.5f * ez) && ey > ty) m |= 2;
  if ((ex > 1.5f * ey || ex > 1.5f * ez) && ex > tx) m |= 4;
  // No side stands out, as with 10, 10 and 8, so each axis above its threshold is split. If there
  // is none, the node stays a leaf however many triangles it holds.
  if (!m) m = (ex > tx ? 4u : 0u) | (ey > ty ? 2u : 0u) | (ez > tz ? 1u : 0u);
  if (!m) return 0;
  u32 axes[3], axisCount = 0;  // split axes in the order z, y, x
  if (m & 1) axes[axisCount++] = 2;
  if (m & 2) axes[axisCount++] = 1;
  if (m & 4) axes[axisCount++] = 0;
  const u32 k = 1u << axisCount;
  const u32 first = m_NodeCount;
  // A child index must fit the 14 bits of the word. Grow has to run before the parent reference
  // below is taken.
  if (first + k > kTreeMaxNodes || !Grow(first + k)) return 0;

  RX3_TriangleTreeNode& parent = m_Nodes[node];
  const u32 listCount = parent.word >> 2;
  std::vector<u16> kept;
  for (u32 j = 0; j < k; ++j) {
    mth::Vector3 smin = bmin, smax = bmax;
    for (u32 a = 0; a < axisCount; ++a) {
      const u32 axis = axes[a];
      const f32 mid = 0.5f * (TreeAxis(bmin, axis) + TreeAxis(bmax, axis));
      // With axes z and y, child 0 is upper in both, child 1 lower in z, child 2 lower in y and
      // child 3 lower in both.
      if (j & (1u << a))
        TreeAxis(smax, axis) = mid;  // bit set: lower half
      else
        TreeAxis(smin, axis) = mid;
    }
    RX3_TriangleTreeNode& child = m_Nodes[first + j];
    std::vector<RX3_TriangleList> lists;
    mth::Vector3 tmin{0, 0, 0}, tmax{0, 0, 0};
    bool any = false;
    for (u32 l = 0; l < listCount; ++l) {
      const RX3_TriangleList& list = parent.lists[l];
      const RX3_GeometricElement& element = input.elements[list.element];
      kept.clear();
      for (u32 i = 0; i < list.count; ++i) {
        const RX3_GeometricTriangle& tri = element.triangles[list.triangles[i]];
        const u16* c = tri.points;
        if (c[0] >= input.pointCount || c[1] >= input.pointCount || c[2] >= input.pointCount) continue;
        const mth::Vector3 &p0 = input.points[c[0]], &p1 = input.points[c[1]], &p2 = input.points[c[2]];
        // A triangle that crosses a middle plane passes for several children and is listed in
        // each.
        if (!mth::IntersectTriangleAABox(p0, p1, p2, smin, smax)) continue;
        kept.push_back(list.triangles[i]);
        for (const mth::Vector3* p : {&p0, &p1, &p2}) {
          if (!any) {
            tmin = tmax = *p;
            any = true;
            continue;
          }
          for (u32 a = 0; a < 3; ++a) {
            if (TreeAxis(*p, a) < TreeAxis(tmin, a)) TreeAxis(tmin, a) = TreeAxis(*p, a);
            if (TreeAxis(*p, a) > TreeAxis(tmax, a)) TreeAxis(tmax, a) = TreeAxis(*p, a);
          }
        }
      }
      if (kept.empty()) continue;
      RX3_TriangleList out{list.element, static_cast<u16>(kept.size()), new u16[kept.size()]};
      std::memcpy(out.triangles, kept.data(), kept.size() * sizeof(u16));
      lists.push_back(out);
    }
    // The child's box shrinks to the bounds of its triangles within its cell; without triangles it
    // keeps the whole cell.
    for (u32 a = 0; a < 3; ++a) {
      f32 lo = TreeAxis(smin, a), hi = TreeAxis(smax, a);
      if (any) {
        lo = std::fmax(lo, TreeAxis(tmin, a));
        hi = std::fmin(hi, TreeAxis(tmax, a));
      }
      const f32 length = TreeAxis(m_Max, a) - TreeAxis(m_Min, a);
      u8 qlo = TreeQuantise(lo, TreeAxis(m_Min, a), length, false);
      u8 qhi = TreeQuantise(hi, TreeAxis(m_Min, a), length, true);
      // Rounding outward can step past the parent's bound, so the result is held inside the
      // parent's box.
      if (qlo < parent.quantMin[a]) qlo = parent.quantMin[a];
      if (qhi > parent.quantMax[a]) qhi = parent.quantMax[a];
      child.quantMin[a] = qlo;
      child.quantMax[a] = qhi;
    }
    child.word = static_cast<u16>(lists.size() << 2);
    child.lists = nullptr;
    if (!lists.empty()) {
      child.lists = new RX3_TriangleList[lists.size()];
      std::memcpy(child.lists, lists.data(), lists.size() * sizeof(RX3_TriangleList));
    }
  }
  // The parent's lists can go only now, because each child filtered its own triangles from them.
  for (u32 l = 0; l < listCount; ++l) delete[] parent.lists[l].triangles;
  delete[] parent.lists;
  parent.lists = nullptr;
  // First child 25 with 4 children gives 25 * 4 + 2 = 102; 102 >> 2 is 25 again, and code 2 means
  // four.
  parent.word = static_cast<u16>(first * 4 + (k == 2 ? 1 : k == 4 ? 2 : 3));
  m_NodeCount = static_cast<u16>(first + k);
  return k;
}

// Gathers the lists in growing vectors and packs them once their total size is known. m_Built
// stays 0 throughout, so Clear after a failed read does not delete lists singly.
bool RX3_TriangleTree::Load(StreamReader& reader, const DataFileHeader&, u16 nodeCount, bool* dropped) {
  Clear();
  if (dropped) *dropped = false;
  if (ReadVector3(reader, &m_Min, "m_Min") != 12 || ReadVector3(reader, &m_Max, "m_Max") != 12) return false;
  if (!nodeCount) return true;
  // Every node stores at least 8 bytes.
  if (u64(nodeCount) * 8 > reader.BytesLeft()) return false;
  m_Nodes = new RX3_TriangleTreeNode[nodeCount]();
  m_NodeCount = m_NodeCapacity = nodeCount;
  // The lists of every leaf, with each list's first index in one index array.
  struct StoredList {
    u32 node;
    u16 element;
    u16 count;
    u32 first;
  };
  std::vector<StoredList> lists;
  std::vector<u16> indices;
  u64 used = 0;
  bool tooLarge = false;
  for (u32 i = 0; i < nodeCount; ++i) {
    RX3_TriangleTreeNode& node = m_Nodes[i];
    if (reader.Read(node.quantMin, 3) != 3 || reader.Read(node.quantMax, 3) != 3 || reader.ReadU16(&node.word) != 2) {
      Clear();
      return false;
    }
    if (node.word & 3u) continue;
    const u32 listCount = node.word >> 2;
    if (u64(listCount) * 4 > reader.BytesLeft()) {
      Clear();
      return false;
    }
    for (u32 l = 0; l < listCount; ++l) {
      u16 element = 0, count = 0;
      if (reader.ReadU16(&element) != 2 || reader.ReadU16(&count) != 2 || u64(count) * 2 > reader.BytesLeft()) {
        Clear();
        return false;
      }
      // A list of 100 triangles adds 208 bytes. Past the limit the loop goes on but only skips
      // indices, so the reader still ends behind the tree.
      used += kTreeListBytes + u64(count) * 2;
      if (used > kScratchBytes) tooLarge = true;
      if (tooLarge) {
        reader.Skip(count * 2u);
        continue;
      }
      lists.push_back({i, element, count, static_cast<u32>(indices.size())});
      indices.resize(indices.size() + count);
      if (count && ReadU16Array(reader, indices.data() + lists.back().first, count, "triangles") != count * 2u) {
        Clear();
        return false;
      }
    }
  }
  if (tooLarge) {
    Clear();
    if (dropped) *dropped = true;
    return true;
  }
  if (!lists.empty()) {
    const size_t listBytes = lists.size() * sizeof(RX3_TriangleList);
    m_Block = new u8[listBytes + indices.size() * sizeof(u16)];
    auto* out = reinterpret_cast<RX3_TriangleList*>(m_Block);
    u16* outIndices = reinterpret_cast<u16*>(m_Block + listBytes);
    if (!indices.empty()) std::memcpy(outIndices, indices.data(), indices.size() * sizeof(u16));
    for (size_t l = 0; l < lists.size(); ++l) {
      out[l] = {lists[l].element, lists[l].count, outIndices + lists[l].first};
      RX3_TriangleTreeNode& node = m_Nodes[lists[l].node];
      // A node's lists were gathered one after another, so a pointer to the first record reaches
      // them all.
      if (!node.lists) node.lists = &out[l];
    }
  }
  m_Built = 0;
  return true;
}

// Children must lie after their parent, so a descent cannot run in a circle: node 5 may name 6 as
// its first child, but not 5. The points that triangles name are not checked.
bool RX3_TriangleTree::IsConsistent(u32 elementCount, const RX3_GeometricElement* elements) const {
  for (u32 i = 0; i < m_NodeCount; ++i) {
    const RX3_TriangleTreeNode& node = m_Nodes[i];
    if (const u32 k = TreeChildrenOf(node.word)) {
      const u32 first = node.word >> 2;
      if (first <= i || first + k > m_NodeCount) return false;
      continue;
    }
    const u32 listCount = node.word >> 2;
    if (listCount && !node.lists) return false;
    for (u32 l = 0; l < listCount; ++l) {
      const RX3_TriangleList& list = node.lists[l];
      if (list.element >= elementCount) return false;
      for (u32 t = 0; t < list.count; ++t)
        if (list.triangles[t] >= elements[list.element].triangleCount) return false;
    }
  }
  return true;
}
