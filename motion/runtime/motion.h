// The physics library's start and stop calls. The host calls, in this order,
// SetWorkerThreads, SetAllocator and Initialize once at its start-up, and Shutdown at
// its end; every other call of the library lies between Initialize and Shutdown. All
// four run on the host's thread while no other library call is in flight.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/observer.h"

namespace Motion {

// Stores the allocator the next Initialize wraps; the library never destroys it.
// Before Initialize (or after Shutdown) only. Answers 0.
s32 SetAllocator(Allocator* allocator);
// count worker threads beside the calling thread (clamped to 0..15), and the
// processors they prefer (count entries, or null for none): the processor list becomes
// {0, processors[0], ..., processors[count - 1]}. Read when the worker pool starts, so
// a call while the library runs changes nothing in the running pool; the pool's end
// resets the setting. Answers 0.
s32 SetWorkerThreads(s32 count, const s32* processors);
// Builds the library allocator, the object registry and the module tree with its
// services, and starts the worker threads. Answers 0; nonzero when an allocation
// failed, with everything it had built undone.
s32 Initialize();
// Destroys what Initialize built, in reverse, and returns to the configuration state
// (no host allocator, worker count 0xFFFF, no processor list).
void Shutdown();
// Installs the observer's eight callbacks (absent ones stay null). After Initialize;
// nothing outside the running state.
void SetObserverCallbacks(const ObserverCallbacks& callbacks);
// The number of modules in the running library's tree, the root included; 0 outside
// the running state.
u32 ModuleCount();

}  // namespace Motion
