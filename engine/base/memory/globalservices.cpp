/*
 * Creates the memory services through their class records and keeps the pointer that operator new
 * and the plain entry points read. That pointer also marks whether the services exist: creation
 * returns at once when it is set, and release skips the services when it is null. Two flags carry
 * the rest of the state, one for a finished release and one for a core library reference still to
 * be given back.
 */
#include "engine/base/memory/globalservices.h"

#include "engine/base/memory/globalallocator.h"
#include "engine/base/memory/contexttracker.h"
#include "engine/base/memory/stackmapper.h"
#include "keel/core/initializer.h"

namespace mem {

AllocatorInterface* detail::g_GlobalAllocator = nullptr;

namespace {
// While this is set, operator new turns to the C library's heap and no longer starts the services
// on demand.
bool g_Released = false;
bool g_HoldsCoreLibrary = false;

com::Interface* CreateAndRegister(com::ClassRecord& record, const char* interfaceName) {
  com::Interface* object = record.factory(nullptr);
  if (object) record.Register(object, interfaceName);
  return object;
}

// The object is read from the record first and unregistered before it is deleted, so the
// registration does not outlast it.
void DestroyRegistered(com::ClassRecord& record) {
  com::Interface* object = record.singleton;
  record.Unregister();
  delete object;
}
}  // namespace

AllocatorInterface* ExchangeGlobalAllocator(AllocatorInterface* allocator) {
  AllocatorInterface* previous = detail::g_GlobalAllocator;
  detail::g_GlobalAllocator = allocator;
  return previous;
}
bool GlobalServicesReleased() { return g_Released; }
void HoldCoreLibraryReference() { g_HoldsCoreLibrary = true; }

void CreateGlobalServices() {
  if (detail::g_GlobalAllocator) return;
  CreateAndRegister(trace::ContextTracker::s_ClassRecord, "trace::ContextTrackerInterface");
  detail::g_GlobalAllocator =
      static_cast<AllocatorInterface*>(CreateAndRegister(Allocator::s_ClassRecord, "mem::AllocatorInterface"));
  CreateAndRegister(trace::StackMapper::s_ClassRecord, "trace::StackMapperInterface");
  g_Released = false;
}

namespace {
// The allocator left in place at exit: reachable, so that no leak checker counts it.
AllocatorInterface* g_KeptAtExit = nullptr;

void ReleaseServices(bool keepMemory) {
  if (detail::g_GlobalAllocator) {
    detail::g_GlobalAllocator->OnShutdown();
    DestroyRegistered(trace::StackMapper::s_ClassRecord);
    // Blocks freed from here on are ignored: their memory goes with the allocator.
    detail::g_GlobalAllocator = nullptr;
    if (keepMemory) {
      // The global pointer is already null, so the singleton is read before Unregister.
      g_KeptAtExit = static_cast<AllocatorInterface*>(Allocator::s_ClassRecord.singleton);
      Allocator::s_ClassRecord.Unregister();
    } else {
      DestroyRegistered(Allocator::s_ClassRecord);
    }
    DestroyRegistered(trace::ContextTracker::s_ClassRecord);
    g_Released = true;
  }
  // Only the reference that was taken is given back.
  if (g_HoldsCoreLibrary) {
    // Cleared first, so a second release gives nothing back.
    g_HoldsCoreLibrary = false;
    KeelShutdown();
  }
}
}  // namespace

void ReleaseGlobalServices() { ReleaseServices(false); }

void ReleaseGlobalServicesAtExit() { ReleaseServices(true); }

}  // namespace mem
