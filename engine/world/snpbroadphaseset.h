// The engine's one set of sweep-and-prune broadphases, made by configuration
// processing and released at shutdown. For now the set keeps the proxy capacity of each
// broadphase; the broadphases themselves come with the collision types. Main thread.
#pragma once

#include "keel/core/types.h"

class SnpBroadphaseSet {
 public:
  static constexpr u32 kMaxBroadphases = 3;

  // Makes the set with count broadphases (1 to 3) of the given proxy capacities,
  // releasing an existing set first. False when memory ran out or count is out of range.
  static bool Create(u32 count, const u32* capacities);
  // Releases every broadphase and the set.
  static void Release();
  // The set, or null.
  static SnpBroadphaseSet* Get();

  u32 Count() const { return m_Count; }
  u32 CapacityOf(u32 index) const { return m_Capacities[index]; }
  // The per-frame update of every broadphase, once per engine frame.
  void Update();

 private:
  u32 m_Count = 0;
  u32 m_Capacities[kMaxBroadphases] = {};
};
