// Where the object life cycle reaches the world manager's per-frame lists and its
// activation, which come with the world manager's list services; until they are
// installed here each pointer is null and the step that would use it is left out (noted
// beside it). Main thread.
#pragma once

#include "keel/core/types.h"

class GameObject;
class PointerArray;
class World;

namespace world {

struct LifeCycleSeams {
  // Objects queued for re-initialisation (status 0x10). Null: nothing is queued.
  PointerArray* reinitObjects = nullptr;
  // Killed objects waiting for their removal. Null: killed objects stay where they are.
  PointerArray* disabledObjects = nullptr;
  // Objects taken out of the world with deletion requested.
  PointerArray* removedObjects = nullptr;
  // Objects with control 0x80000 whose removal was requested.
  PointerArray* deferredRemovals = nullptr;
  // The world new duplicates join. Null: none.
  World* (*currentWorld)() = nullptr;
  // Puts an object into the world / takes it out of every list. Null: nothing.
  bool (*activateObject)(GameObject* object) = nullptr;
  void (*deactivateObject)(GameObject* object) = nullptr;
  // Category-list membership; null: only the object's listBits word changes.
  void (*setListBits)(GameObject* object, u32 bits) = nullptr;
};

// The installed seams (main thread).
LifeCycleSeams& GetLifeCycleSeams();

}  // namespace world
