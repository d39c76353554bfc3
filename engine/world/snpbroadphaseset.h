// The engine's one set of sweep-and-prune broadphases, made by configuration
// processing, updated once per engine frame and released at shutdown. Broadphase 0
// serves the collision maps and dynamic bodies (all three axes, incremental sorting);
// broadphases 1 and 2, when a set has them, sort fully every frame. Main thread.
#pragma once

#include "keel/core/types.h"

class SnpBroadphase;

class SnpBroadphaseSet {
 public:
  static constexpr u32 kMaxBroadphases = 3;

  // Makes the set with count broadphases (1 to 3) of the given proxy capacities,
  // releasing an existing set first. False (and no set) when memory ran out or count is
  // out of range.
  static bool Create(u32 count, const u32* capacities);
  // Releases every broadphase and the set.
  static void Release();
  // The set, or null.
  static SnpBroadphaseSet* Get();
  // Broadphase 0 of the set, or null without a set.
  static SnpBroadphase* First();

  // Per frame: a broadphase with more than 10 parked proxies destroys one; a full-sort
  // broadphase re-sorts its axes.
  void Update();

  u32 Count() const { return m_Count; }
  u32 CapacityOf(u32 index) const { return m_Capacities[index]; }
  SnpBroadphase* At(u32 index) const { return index < m_Count ? m_Broadphases[index] : nullptr; }

 private:
  u32 m_Count = 0;
  SnpBroadphase* m_Broadphases[kMaxBroadphases] = {};
  u32 m_Capacities[kMaxBroadphases] = {};
};
