// A small growable list of object pointers whose order is not kept on removal. The
// renderer keeps the scene objects that must be simulated every frame in one (the
// simulated-object list); the type managers put an object in when it starts to need
// simulation and take it out when it stops or is destroyed.
// Threads: the thread that draws, or any thread under the renderer lock.
#pragma once

#include "engine/base/containers/pointerarray.h"

class RX3_PointerList {
 public:
  RX3_PointerList() = default;
  RX3_PointerList(const RX3_PointerList&) = delete;
  RX3_PointerList& operator=(const RX3_PointerList&) = delete;
  virtual ~RX3_PointerList() = default;

  // Nothing when the pointer is already listed; otherwise appended (nothing when the
  // storage cannot grow).
  void FindOrAppend(void* pointer);
  // Removes the first occurrence, the last item taking its place; nothing when absent.
  void Remove(const void* pointer);
  // The items are RX3_SceneObject pointers: each object's visual simulates it by the time
  // step; an object whose visual's dirty byte is 0 afterwards leaves the list, and the
  // object moved into its place is simulated next in the same walk.
  void SimulateObjects(f32 step);

  u32 Count() const { return m_Items.Count(); }
  void* operator[](u32 index) const { return m_Items[index]; }
  const PointerArray& Items() const { return m_Items; }

 private:
  PointerArray m_Items;
};
