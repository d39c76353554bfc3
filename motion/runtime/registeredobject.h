// The registry of live library objects: every block pool, the scratch pool, the
// broad phase, the cast manager and the cloth allocators register at construction
// and leave at destruction, under one lock. Nothing walks the registry; removal moves
// the last entry into the gap.
#pragma once

#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"

namespace Motion {

class RegisteredObject : public LibraryObject {
 public:
  // Appends the object to the registry (nothing when the registry does not exist; a
  // registry that cannot grow leaves the object out and fails a start-up in progress).
  RegisteredObject();
  // Removes the object; nothing when the registry does not hold it.
  virtual ~RegisteredObject();
  RegisteredObject(const RegisteredObject&) = delete;
  RegisteredObject& operator=(const RegisteredObject&) = delete;

  // Gives back what the object holds and no longer uses (the pools' Trim).
  virtual void Trim() = 0;
};

// Creates the empty registry and its lock; false, with nothing built, when an allocation
// failed. The running state only.
bool CreateObjectRegistry();
// Deletes the lock and frees the registry.
void DestroyObjectRegistry();
// Whether the registry holds the object, and how many objects it holds (0 without one).
bool ObjectRegistryHolds(const RegisteredObject* object);
u32 ObjectRegistryCount();

}  // namespace Motion
