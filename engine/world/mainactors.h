// Four process-wide main-actor slots that scripts fill with the objects they treat as
// the main actors. An object leaving the world leaves every slot that holds it; the
// script world reset empties all four. Main thread.
#pragma once

#include "keel/core/types.h"

class GameObject;

class MainActors {
 public:
  static constexpr u32 kCount = 4;

  // Slots outside 0 to 3 are ignored by the setters and read as null.
  static void Set(s64 slot, GameObject* object);
  static GameObject* Get(s64 slot);
  static void Clear(s64 slot);
  // Empties every slot that holds the object.
  static void Forget(const GameObject* object);
  static void ClearAll();

 private:
  static inline GameObject* s_Slots[kCount] = {};
};
