// Render lists: the arrays of renderer objects a pass draws. Every kind keeps its storage
// from frame to frame (a collector's Reset only clears counts) and differs only in how it
// orders its items: plain lists keep filing order, light lists put shadow casters and
// higher types first, draw-order lists sort by the scene object's draw-order byte, and
// depth-sorted lists (rx3_sortedrenderlist.h) sort by view depth with splitting planes.
// Used by the thread that renders the view, under the renderer lock; no lock of its own.
#pragma once

#include "engine/base/containers/pointerarray.h"

class RX3_Object;

class RX3_RenderList {
 public:
  RX3_RenderList() = default;
  RX3_RenderList(const RX3_RenderList&) = delete;
  RX3_RenderList& operator=(const RX3_RenderList&) = delete;
  virtual ~RX3_RenderList() = default;

  // Gives the list storage for exactly n pointers when n differs from the capacity (an
  // empty list frees its old storage first); a count above n is cut to n.
  void Reserve(u32 n);
  // Puts the items in the list's order; a plain list keeps filing order.
  virtual void Sort() {}
  // Adds one object as the kind does it: at the end, or at its sorted place.
  virtual void Append(RX3_Object* object) { Add(object); }

  // Appends at the end (quarter growth); when the array cannot grow the object is dropped.
  void Add(RX3_Object* object) { m_Items.Append(object); }
  // Count 0, storage kept.
  void Clear() { m_Items.Truncate(0); }
  u32 Count() const { return m_Items.Count(); }
  u32 Capacity() const { return m_Items.Capacity(); }
  RX3_Object* Get(u32 index) const { return static_cast<RX3_Object*>(m_Items[index]); }
  RX3_Object** Items() const { return reinterpret_cast<RX3_Object**>(m_Items.Data()); }
  s32 Find(const RX3_Object* object) const { return m_Items.Find(object); }
  // The last item takes the place of the removed one.
  void RemoveSwap(u32 index) { m_Items.RemoveSwap(index); }

  // Brings the frame stamp of every object up to date (RefreshFrameStamp).
  static void RefreshFrameStamps(const RX3_RenderList& list, u32 context);
  // Brings one object's frame stamp up to date: the renderer's per-frame counter for objects
  // with flag 0x800 (they change every frame), else its update stamp. An object whose stamp
  // differs, or one holding a render element that went stale (stamp 0) since it was
  // prepared, gets SetFrameStamp(stamp, context), which prepares it again.
  static void RefreshFrameStamp(RX3_Object* object, u32 context);
  // The stamp RefreshFrameStamps wants for an object of that flags word.
  static u32 WantedFrameStamp(u32 objectFlags);

 protected:
  PointerArray m_Items;
};

// Lights in lighting order (RX3_CompareLights).
class RX3_LightOrderList : public RX3_RenderList {
 public:
  void Sort() override;
};

// Ascending by the scene object's draw-order byte (RX3_CompareDrawOrder).
class RX3_DrawOrderList : public RX3_RenderList {
 public:
  void Sort() override;
};

// qsort comparisons over arrays of RX3_Object pointers. Lights: a negative intensity first,
// then the larger key (type byte, plus 100 with light flag 0x40). Draw order: the byte
// difference (objects that are not scene objects count as the default order 3). Equal keys
// keep no defined order.
int RX3_CompareLights(const void* a, const void* b);
int RX3_CompareDrawOrder(const void* a, const void* b);
