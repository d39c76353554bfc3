// The depth-sorted render list: objects ordered by a 32-bit key from their view depth
// (front to back with direction +1, back to front with -1; the scene object puts its
// draw-order byte in the top bits). Objects that carry a sorting plane become nodes of a
// small plane tree (at most 20 per list) that decides on which side of each plane the other
// objects are drawn; inside each region the keys are radix sorted. Late additions (lens
// flares, light shafts) go in with Insert after the frame's Sort.
// Used by the thread that renders the view, under the renderer lock; no lock of its own.
#pragma once

#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "engine/base/math/vector.h"

struct RX3_SortPlaneNode {
  static constexpr u16 kNone = 0xFFFF;
  mth::Vector3 point;  // the object's point from its key computation
  f32 cameraSide;      // (n . camera + d) x direction
  RX3_Object* object;
  u16 front;  // child on the side drawn before the node
  u16 back;
  mth::Vector3 normal;  // world space, not normalised
  f32 offset;           // d
  u16 emitted;          // the node object's index in the list after the last Sort
  u8 priority;
};

struct RX3_SortRecord {
  mth::Vector3 point;
  u32 key;
  RX3_Object* object;
};
static_assert(sizeof(RX3_SortRecord) == 16 + sizeof(void*), "compact sort records");

// Orders the records by key, ascending: from 60 records on a stable byte-wise radix sort,
// below that an exchange sort (equal keys keep no defined order). Scratch memory comes from
// the allocator's temporary pool; when none can be had the records stay as they are.
void RX3_SortRecords(RX3_SortRecord* records, u32 count);

class RX3_SortedRenderList : public RX3_RenderList {
 public:
  static constexpr u32 kMaxPlaneNodes = 20;

  // Direction +1.0 front to back, -1.0 back to front.
  explicit RX3_SortedRenderList(f32 direction) : m_Direction(direction) {}

  // Orders the whole list: plane nodes first placed in their tree, then the other objects
  // emitted region by region. An empty list only forgets its tree.
  void Sort() override;
  // Puts the object at its sorted place in a list that Sort ordered this frame: inside the
  // plane region it falls in (the same side rule as Sort), then by key bisection. Plane
  // nodes at or after the place move up by one. Nothing when the array cannot grow.
  void Insert(RX3_Object* object);
  void Append(RX3_Object* object) override { Insert(object); }

  f32 GetDirection() const { return m_Direction; }
  void SetPlaneSwitch(bool on) { m_PlaneSwitch = on ? 1u : 0u; }
  u16 GetRoot() const { return m_Root; }
  u16 GetNodeCount() const { return m_NodeCount; }
  const RX3_SortPlaneNode& GetNode(u32 index) const { return m_Nodes[index]; }
  RX3_SortPlaneNode& GetNode(u32 index) { return m_Nodes[index]; }

 private:
  f32 Side(const RX3_SortPlaneNode& node, const mth::Vector3& point) const;
  void PlaceNode(u16 k);
  void Emit(u16 node, RX3_SortRecord* records, u32 count);
  void EmitSubtree(u16 node);
  void Write(RX3_Object* object);

  f32 m_Direction;
  u32 m_PlaneSwitch = 1;
  RX3_SortPlaneNode m_Nodes[kMaxPlaneNodes];
  u16 m_Root = RX3_SortPlaneNode::kNone;
  u16 m_NodeCount = 0;
  u32 m_Cursor = 0;  // the next index Emit writes
};
