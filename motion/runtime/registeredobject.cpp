/*
 * Keeps a list of pointers to registered objects behind one lock. CreateObjectRegistry must run
 * before the objects that are to be listed are constructed; constructors and destructors leave the
 * list alone while there is none. The registry owns its own storage, not the objects in it.
 */
#include "motion/runtime/registeredobject.h"

#include <new>

#include "keel/thread/criticalsection.h"
#include "motion/runtime/services.h"

namespace Motion {

namespace {
PtrArray<RegisteredObject>* s_ObjectRegistry = nullptr;
Keel::CriticalSection* s_ObjectRegistryLock = nullptr;
}  // namespace

RegisteredObject::RegisteredObject() {
  if (!s_ObjectRegistry) return;
  s_ObjectRegistryLock->Enter();
  // A registry that cannot grow fails a start-up in progress.
  if (!s_ObjectRegistry->Append(this)) MarkStartupFailed();
  s_ObjectRegistryLock->Leave();
}

RegisteredObject::~RegisteredObject() {
  if (!s_ObjectRegistry) return;
  s_ObjectRegistryLock->Enter();
  // Not found when the object was built before the registry existed or when its Append failed.
  const s32 i = s_ObjectRegistry->Find(this);
  if (i >= 0) s_ObjectRegistry->RemoveSwap(static_cast<u32>(i));
  s_ObjectRegistryLock->Leave();
}

bool CreateObjectRegistry() {
  void* header = LibraryAlloc(sizeof(PtrArray<RegisteredObject>));
  void* lock = LibraryAlloc(sizeof(Keel::CriticalSection), alignof(Keel::CriticalSection));
  // Neither pointer is set unless both allocations succeeded, because the constructor tests only
  // the registry pointer before it enters the lock.
  if (!header || !lock) {
    LibraryFree(header);
    LibraryFree(lock);
    return false;
  }
  s_ObjectRegistry = new (header) PtrArray<RegisteredObject>();
  s_ObjectRegistryLock = new (lock) Keel::CriticalSection();
  s_ObjectRegistryLock->Init();
  return true;
}

void DestroyObjectRegistry() {
  if (s_ObjectRegistryLock) {
    s_ObjectRegistryLock->Destroy();
    s_ObjectRegistryLock->~CriticalSection();
    LibraryFree(s_ObjectRegistryLock);
  }
  if (s_ObjectRegistry) {
    s_ObjectRegistry->Free();
    LibraryFree(s_ObjectRegistry);
  }
  // Objects that outlive the registry find null and skip their removal.
  s_ObjectRegistryLock = nullptr;
  s_ObjectRegistry = nullptr;
}

bool ObjectRegistryHolds(const RegisteredObject* object) {
  return s_ObjectRegistry && s_ObjectRegistry->Find(const_cast<RegisteredObject*>(object)) >= 0;
}

u32 ObjectRegistryCount() { return s_ObjectRegistry ? s_ObjectRegistry->count : 0; }

}  // namespace Motion
