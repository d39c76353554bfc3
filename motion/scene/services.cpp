/*
 * Holds the pointers through which the library reaches its shared services, and the functions that
 * build those services. The factory functions return what MakeService gives them and assign no
 * global in their own bodies. The trace callback and the start-up failure flag are private to this
 * code and are reached through the small functions that set and read them.
 */
#include "motion/runtime/services.h"

#include "motion/query/castmanager.h"
#include "motion/runtime/holders.h"

namespace Motion {

WorkerPool* g_WorkerPool = nullptr;
ScratchPool* g_ScratchPool = nullptr;
BlockPoolSet* g_BlockPoolSet = nullptr;
GpuProgramRegistry* g_GpuPrograms = nullptr;
CastManager* g_CastManager = nullptr;
Observer* g_Observer = nullptr;
Service* g_JointDefaults = nullptr;
DefaultMaterialStorage* g_DefaultMaterialStorage = nullptr;
SolverObjectRegistry* g_SolverObjectRegistry = nullptr;
LockedMap* g_LockedMap = nullptr;

u32 g_WorkerCount = 0xFFFF;
s32 g_ProcessorList[16] = {};
u32 g_ProcessorListCount = 0;

namespace {

ServiceTrace s_ServiceTrace = nullptr;
// Stays set until ClearStartupFailure, so a service whose Initialize returns nothing can still
// report a failure, as the world hooks do.
bool s_StartupFailed = false;

}  // namespace

void SetServiceTrace(ServiceTrace trace) { s_ServiceTrace = trace; }
// Does nothing while no trace is installed, so callers need no test of their own.
void TraceService(const char* name, bool created) {
  if (s_ServiceTrace) s_ServiceTrace(name, created);
}

bool StartupFailed() { return s_StartupFailed; }
void MarkStartupFailed() { s_StartupFailed = true; }
void ClearStartupFailure() { s_StartupFailed = false; }

WorkerPool* CreateWorkerPool() { return MakeService<WorkerPool>(ServiceName::kWorkerPool); }
ScratchPool* CreateScratchPool() { return MakeService<ScratchPool>(ServiceName::kScratchPool); }
GpuProgramRegistry* CreateGpuProgramRegistry() { return MakeService<GpuProgramRegistry>(ServiceName::kGpuPrograms); }
Service* CreateClothShapeStore() { return MakeService<SlotTable>(ServiceName::kClothShapeStore); }

void GpuProgramRegistry::Compact() {
  // Resizing the table to its used size happens under the registry's lock, so no other holder of
  // that lock meets it half resized.
  lock.Enter();
  programs.SetCapacity(programs.Used());
  lock.Leave();
}
BlockPoolSet* CreateBlockPoolSet() { return MakeService<BlockPoolSet>(ServiceName::kBlockPoolSet); }
BodyFactory* CreateDataBodyFactory() { return MakeService<DataBodyFactory>(ServiceName::kDataBodyFactory); }
DefaultMaterialStorage* CreateDefaultMaterialStorage() {
  return MakeService<DefaultMaterialStorage>(ServiceName::kDefaultMaterialStorage);
}
CastManager* CreateCastManager() { return MakeService<CastManager>(ServiceName::kCastManager); }
Observer* CreateObserver() { return MakeService<Observer>(ServiceName::kObserver); }
SolverObjectRegistry* CreateSolverObjectRegistry() {
  return MakeService<SolverObjectRegistry>(ServiceName::kSolverObjectRegistry);
}
LockedMap* CreateLockedMap() { return MakeService<LockedMap>(ServiceName::kLockedMap); }

}  // namespace Motion
