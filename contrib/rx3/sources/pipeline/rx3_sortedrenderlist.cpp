/*
 * Orders a render list by depth key, with sorting planes taking precedence over the keys. Sort
 * asks each object for its key; objects with a plane become nodes of a binary tree and the others
 * become records, which Emit partitions down the tree and sorts by key within each region. The
 * tree and each node's emitted index outlive Sort, and Insert uses them to place one more object
 * without sorting again, so it expects a list that Sort has ordered.
 */
#include "contrib/rx3/sources/renderlists/rx3_sortedrenderlist.h"

#include <cstring>
#include <utility>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/globalservices.h"
#include "keel/memory/ref32.h"

namespace {

// Also the size of the stack array in the small path, which runs only for counts below this value.
constexpr u32 kSortedListRadixMin = 60;

// The camera position and twice the current view's far distance (the far value of every
// key computation).
struct RX3SortedListView {
  mth::Vector3 camera;
  f32 far;
};

RX3SortedListView RX3SortedListCurrentView() {
  RX3SortedListView view = {{0.0f, 0.0f, 0.0f}, 2.0f * RX3_View::kDefaultFar};
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return view;
  mth::Matrix44 inverse;
  inverse.InvertRigid(renderer->GetViewMatrix());
  view.camera = inverse.GetRow(3);
  view.far = 2.0f * renderer->GetDefaultView()->GetFar();
  return view;
}

void* RX3SortedListTemp(u32 bytes) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateTempPlain(bytes) : nullptr;
}

void RX3SortedListFreeTemp(void* block) {
  if (block) mem::GetGlobalAllocator()->FreeTemp(block);
}

}  // namespace

void RX3_SortRecords(RX3_SortRecord* records, u32 count) {
  if (count < 2) return;
  auto* temp = static_cast<RX3_SortRecord*>(RX3SortedListTemp(count * static_cast<u32>(sizeof(RX3_SortRecord))));
  if (!temp) return;
  if (count >= kSortedListRadixMin) {
    // Four stable passes, least significant key byte first: records -> temp -> records ...
    RX3_SortRecord* from = records;
    RX3_SortRecord* to = temp;
    // The pass count must stay even: each pass swaps the buffers, so after four the sorted data is
    // back in records and needs no copy.
    for (u32 shift = 0; shift < 32; shift += 8) {
      u32 offsets[256] = {};
      for (u32 i = 0; i < count; ++i) ++offsets[(from[i].key >> shift) & 0xFFu];
      u32 sum = 0;
      // Turns counts into start positions: counts 2, 0, 3 become offsets 0, 2, 2. Each record then
      // takes its byte's next slot, which keeps equal bytes in order.
      for (u32& offset : offsets) {
        const u32 n = offset;
        offset = sum;
        sum += n;
      }
      for (u32 i = 0; i < count; ++i) to[offsets[(from[i].key >> shift) & 0xFFu]++] = from[i];
      std::swap(from, to);
    }
  } else {
    struct Pair {
      u32 key;
      u32 index;
    } pairs[kSortedListRadixMin];
    for (u32 i = 0; i < count; ++i) pairs[i] = {records[i].key, i};
    // Sorts small key and index pairs, so full records stay put until the gather into temp. Unlike
    // the radix path it may reorder equal keys: keys 2, 2, 1 come out as indices 2, 1, 0.
    for (u32 i = 0; i < count; ++i)
      for (u32 j = i + 1; j < count; ++j)
        if (pairs[j].key < pairs[i].key) std::swap(pairs[i], pairs[j]);
    for (u32 i = 0; i < count; ++i) temp[i] = records[pairs[i].index];
    std::memcpy(static_cast<void*>(records), temp, count * sizeof(RX3_SortRecord));
  }
  RX3SortedListFreeTemp(temp);
}

f32 RX3_SortedRenderList::Side(const RX3_SortPlaneNode& node, const mth::Vector3& point) const {
  // Multiplying by cameraSide makes the sign relative to the camera. For a plane at z = 5 with
  // normal +z, the camera at 0 and m_Direction 1, cameraSide is -5: a point at z = 2 gives 15, the
  // front, and one at z = 8 gives -15, the back.
  return (mth::Dot(node.normal, point) + node.offset) * node.cameraSide;
}

void RX3_SortedRenderList::PlaceNode(u16 k) {
  if (m_Root == RX3_SortPlaneNode::kNone) {
    m_Root = k;
    return;
  }
  RX3_SortPlaneNode& node = m_Nodes[k];
  u16* link = &m_Root;
  for (;;) {
    const u16 j = *link;
    RX3_SortPlaneNode& other = m_Nodes[j];
    if (node.priority > other.priority) {
      // the new node takes j's place; j's whole subtree goes under it
      *link = k;
      if (Side(node, other.point) >= 0.0f) node.front = j;
      else node.back = j;
      return;
    }
    u16* next = Side(other, node.point) >= 0.0f ? &other.front : &other.back;
    if (*next == RX3_SortPlaneNode::kNone) {
      *next = k;
      return;
    }
    link = next;
  }
}

void RX3_SortedRenderList::Write(RX3_Object* object) { Items()[m_Cursor++] = object; }

void RX3_SortedRenderList::EmitSubtree(u16 index) {
  // In-order, as the partition does it: the front side before the plane's own object.
  if (index == RX3_SortPlaneNode::kNone) return;
  RX3_SortPlaneNode& node = m_Nodes[index];
  EmitSubtree(node.front);
  node.emitted = static_cast<u16>(m_Cursor);
  Write(node.object);
  EmitSubtree(node.back);
}

void RX3_SortedRenderList::Emit(u16 index, RX3_SortRecord* records, u32 count) {
  if (index == RX3_SortPlaneNode::kNone) {
    if (count >= 2) RX3_SortRecords(records, count);
    for (u32 i = 0; i < count; ++i) Write(records[i].object);
    return;
  }
  RX3_SortPlaneNode& node = m_Nodes[index];
  u32 front = 0;
  // Partitions in place: the first front records are on the side >= 0 and the rest follow. With
  // five records, two in front and no child nodes, those two are written, then the plane's object,
  // then the other three.
  for (u32 i = 0; i < count; ++i)
    if (Side(node, records[i].point) >= 0.0f) std::swap(records[front++], records[i]);
  if (front >= 2 || (front == 1 && node.front != RX3_SortPlaneNode::kNone)) {
    Emit(node.front, records, front);
  } else if (front == 1) {
    Write(records[0].object);
  } else {
    EmitSubtree(node.front);
  }
  node.emitted = static_cast<u16>(m_Cursor);
  Write(node.object);
  const u32 back = count - front;
  if (back >= 2 || (back == 1 && node.back != RX3_SortPlaneNode::kNone)) {
    Emit(node.back, records + front, back);
  } else if (back == 1) {
    Write(records[front].object);
  } else {
    EmitSubtree(node.back);
  }
}

void RX3_SortedRenderList::Sort() {
  // Cleared before the empty check so that a later Insert does not walk a tree from older
  // contents.
  m_Root = RX3_SortPlaneNode::kNone;
  const u32 count = Count();
  if (count == 0) return;
  m_NodeCount = 0;
  m_Cursor = 0;
  auto* records = static_cast<RX3_SortRecord*>(RX3SortedListTemp(count * static_cast<u32>(sizeof(RX3_SortRecord))));
  if (!records) return;  // no scratch memory: the list keeps its filing order
  const RX3SortedListView view = RX3SortedListCurrentView();
  u32 recordCount = 0;
  for (u32 i = 0; i < count; ++i) {
    RX3_Object* object = Get(i);
    mth::Vector3 point;
    u32 planeRef = 0;
    const u32 key = object->GetSortDepth(point, m_Direction, view.far, planeRef);
    const auto* plane = static_cast<const RX3_SortingPlane*>(Keel::FromRef32(planeRef));
    // When the node array is full, further objects with planes are sorted by key like the rest.
    if (m_PlaneSwitch && plane && m_NodeCount < kMaxPlaneNodes) {
      const u16 k = m_NodeCount++;
      RX3_SortPlaneNode& node = m_Nodes[k];
      const mth::Matrix44& world = object->GetWorldMatrix();
      const mth::Vector3 q = mth::TransformPoint(plane->position, world);
      node.point = point;
      node.object = object;
      node.front = node.back = RX3_SortPlaneNode::kNone;
      node.normal = mth::TransformVector(plane->normal, world);
      node.offset = -mth::Dot(node.normal, q);
      node.cameraSide = (mth::Dot(node.normal, view.camera) + node.offset) * m_Direction;
      node.emitted = 0;
      node.priority = plane->flag;
      PlaceNode(k);
    } else {
      records[recordCount++] = {point, key, object};
    }
  }
  // The items may be overwritten from here on, as each object is already held in either a node or
  // a record.
  Emit(m_Root, records, recordCount);
  RX3SortedListFreeTemp(records);
}

void RX3_SortedRenderList::Insert(RX3_Object* object) {
  const RX3SortedListView view = RX3SortedListCurrentView();
  mth::Vector3 p;
  u32 ignored = 0;
  const u32 key = object->GetSortDepth(p, m_Direction, view.far, ignored);
  u32 lo = 0, hi = Count();
  if (m_PlaneSwitch) {
    // Sort writes the objects on a plane's side >= 0 before the plane's own object.
    u16 index = m_Root;
    while (index != RX3_SortPlaneNode::kNone) {
      // Narrows the range of insert positions: with a plane object at index 4 of 9 items, the
      // front side leaves positions 0 to 4 and the back side 5 to 9.
      const RX3_SortPlaneNode& node = m_Nodes[index];
      if (Side(node, p) >= 0.0f) {
        hi = node.emitted;
        index = node.front;
      } else {
        lo = node.emitted + 1u;
        index = node.back;
      }
    }
  }
  // a tree left from an earlier Sort than the list's items must not point past them
  if (hi > Count()) hi = Count();
  if (lo > hi) lo = hi;
  auto keyAt = [&](u32 i) {
    mth::Vector3 point;
    u32 plane = 0;
    return Get(i)->GetSortDepth(point, m_Direction, view.far, plane);
  };
  u32 position;
  if (lo == hi || key <= keyAt(lo)) {
    position = lo;
  } else if (key >= keyAt(hi - 1)) {
    position = hi;
  } else {
    // Keeps keyAt(l) < key < keyAt(h). For keys 10, 20, 30, 40 and a new key 25, l and h close in
    // on 1 and 2, so the object goes to position 2.
    u32 l = lo, h = hi - 1;
    position = 0xFFFFFFFFu;
    while (l + 1 < h) {
      const u32 m = (l + h) / 2;
      const u32 mk = keyAt(m);
      if (key < mk) {
        h = m;
      } else if (key > mk) {
        l = m;
      } else {
        position = m;
        break;
      }
    }
    if (position == 0xFFFFFFFFu) position = l + 1;
  }
  if (!m_Items.Insert(position, object)) return;
  // Objects at or after the position moved up by one, so their nodes follow; otherwise the next
  // Insert would narrow to the wrong range.
  for (u32 i = 0; i < m_NodeCount; ++i)
    if (m_Nodes[i].emitted >= position) ++m_Nodes[i].emitted;
}
