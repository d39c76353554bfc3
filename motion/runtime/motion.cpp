/*
 * Brings the library up and down in a fixed order: allocators, object registry, then the root
 * module, with teardown in reverse. Start-up errors collect in a shared flag that Initialize
 * polls, since modules don't return them. The configuration calls only store globals.
 */
#include "motion/runtime/motion.h"

#include "motion/runtime/registeredobject.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tempbuffer.h"

namespace Motion {

namespace {

constexpr u32 kMaxWorkerThreads = 15;

u32 CountModules(const Module* module) {
  u32 count = 1;
  for (u32 i = 0; i < module->children.count; ++i) count += CountModules(module->children[i]);
  return count;
}

}  // namespace

s32 SetAllocator(Allocator* allocator) {
  g_HostAllocator = allocator;
  return 0;
}

// The stored worker count includes the calling thread: a count of 20 clamps to 15 and stores 16,
// and a negative one stores 1. Null processors leave the stored list as it was.
s32 SetWorkerThreads(s32 count, const s32* processors) {
  // The processor list has 16 entries, the calling thread's among them.
  const u32 workers = count < 0 ? 0 : (static_cast<u32>(count) > kMaxWorkerThreads ? kMaxWorkerThreads : count);
  if (processors) {
    TempBuffer buffer((workers + 1) * static_cast<u32>(sizeof(s32)));
    auto* list = static_cast<s32*>(buffer.Payload());
    list[0] = 0;
    for (u32 i = 0; i < workers; ++i) list[i + 1] = processors[i];
    for (u32 i = 0; i <= workers; ++i) g_ProcessorList[i] = list[i];
    g_ProcessorListCount = workers + 1;
  }
  g_WorkerCount = workers + 1;
  return 0;
}

s32 Initialize() {
  if (!InitializeAllocators()) return 1;
  ClearStartupFailure();
  if (!CreateObjectRegistry()) {
    ShutdownAllocators();
    return 1;
  }
  g_Root = new Root();
  if (!g_Root) MarkStartupFailed();
  // Constructing the root may already have raised the flag, so it is tested both before and after
  // the Initialize pass.
  if (!StartupFailed()) g_Root->Initialize();
  if (StartupFailed()) {
    // Undo everything: the root's destruction runs the Shutdown pass over whatever the
    // Initialize pass made.
    Shutdown();
    ClearStartupFailure();
    return 1;
  }
  g_Root->Start();
  return 0;
}

void Shutdown() {
  // The root may be null here, when Initialize failed to allocate it.
  if (g_Root) {
    delete g_Root;
    g_Root = nullptr;
  }
  DestroyObjectRegistry();
  ShutdownAllocators();
}

void SetObserverCallbacks(const ObserverCallbacks& callbacks) {
  if (g_Observer) g_Observer->SetCallbacks(callbacks);
}

u32 ModuleCount() { return g_Root ? CountModules(g_Root) : 0; }

}  // namespace Motion
