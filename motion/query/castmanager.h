// The library's cast manager, made by the "Query" module and published in
// g_CastManager. The world step and the world's group and destruction paths call it.
// Until registered casts land it holds no cast: every operation finds nothing to do.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/service.h"

namespace Motion {

class BodyGroup;

class CastManager final : public Service {
 public:
  // Removes every registered cast of the world whose broad phase is the key.
  void RemoveWorldCasts(const void* worldKey) { (void)worldKey; }
  // Clears every attachment word that names the group.
  void RemoveGroup(const BodyGroup* group) { (void)group; }
  // Replaces every reference to the group by null (the group leaves its world while
  // casts still name it).
  void ClearGroupReferences(const BodyGroup* group) { (void)group; }
  // Runs the world's cast lists and advances its generation.
  void ExecuteAll(u32 worldIndex, u32 flag) {
    (void)worldIndex;
    (void)flag;
  }
};

}  // namespace Motion
