// The allocator service and the two memory-tracing services beside it, created
// once at static initialisation and released at exit.
#pragma once

#include "engine/base/memory/allocatorinterface.h"

namespace mem {

// Creates and registers, in order, the context tracker, the allocator and the
// stack mapper. Does nothing when the allocator exists.
void CreateGlobalServices();
// Destroys them again (stack mapper, allocator, context tracker), clears their
// registrations and then gives back the reference on the core library that the
// first static initialiser took.
void ReleaseGlobalServices();
// The same at process exit, except that the allocator's memory stays with the process until it ends:
// threads still running then (a library's own, which exit does not stop) may yet touch blocks they
// were given. The allocator is unregistered and shut down all the same.
void ReleaseGlobalServicesAtExit();

namespace detail {
extern AllocatorInterface* g_GlobalAllocator;
}  // namespace detail

// The registered allocator that operator new/delete and the plain entry points use;
// null before creation and after release. Inline: every operator new reads it.
inline AllocatorInterface* GetGlobalAllocator() { return detail::g_GlobalAllocator; }
// Puts another allocator in the global one's place for every caller of
// GetGlobalAllocator (operator new and the plain entry points among them) and
// answers the one it replaced. Tests use it for an allocator that refuses; the
// replacement must free what the replaced one gave out.
AllocatorInterface* ExchangeGlobalAllocator(AllocatorInterface* allocator);
// True once ReleaseGlobalServices has run.
bool GlobalServicesReleased();

// Set by the first static initialiser when it started the core library itself.
void HoldCoreLibraryReference();

}  // namespace mem
