/*
 * Holds the pointers through which the library reaches its shared services, and makes those
 * services. Each Create function goes through Make, which reports a success to the trace and
 * records a failure in one start-up flag. The Create functions only return the object; setting a
 * matching global is left to the caller.
 */
#include "motion/runtime/services.h"

namespace Motion {

WorkerPool* g_WorkerPool = nullptr;
ScratchPool* g_ScratchPool = nullptr;
BlockPoolSet* g_BlockPoolSet = nullptr;
GpuProgramRegistry* g_GpuPrograms = nullptr;
Service* g_CastManager = nullptr;
Observer* g_Observer = nullptr;
Service* g_JointDefaults = nullptr;
DefaultMaterialStorage* g_DefaultMaterialStorage = nullptr;

u32 g_WorkerCount = 0xFFFF;
s32 g_ProcessorList[16] = {};
u32 g_ProcessorListCount = 0;

namespace {

ServiceTrace s_ServiceTrace = nullptr;
// Once set it stays set through later successes until ClearStartupFailure; RegisteredObject's
// constructor also sets it, through MarkStartupFailed, when the registry cannot grow.
bool s_StartupFailed = false;

// A body factory that makes no kind yet (the cloth bodies come with the cloth code).
class EmptyBodyFactory final : public BodyFactory {
 public:
  Body* Create(u16) override { return nullptr; }
};

template <class T>
T* Make(const char* name) {
  T* made = new T();
  // Only a type that has Ready() is asked; for others a non-null pointer is enough. ScratchPool
  // answers false when any of its three tables got no storage, so it is deleted here and counts as
  // a failure.
  if constexpr (requires { made->Ready(); }) {
    if (made && !made->Ready()) {
      delete made;
      made = nullptr;
    }
  }
  if (!made) {
    s_StartupFailed = true;
    return nullptr;
  }
  TraceService(name, true);
  return made;
}

}  // namespace

void SetServiceTrace(ServiceTrace trace) { s_ServiceTrace = trace; }
void TraceService(const char* name, bool created) {
  if (s_ServiceTrace) s_ServiceTrace(name, created);
}

bool StartupFailed() { return s_StartupFailed; }
void MarkStartupFailed() { s_StartupFailed = true; }
void ClearStartupFailure() { s_StartupFailed = false; }

WorkerPool* CreateWorkerPool() { return Make<WorkerPool>(ServiceName::kWorkerPool); }
ScratchPool* CreateScratchPool() { return Make<ScratchPool>(ServiceName::kScratchPool); }
// A plain Service, whose Initialize does nothing: the name gets a traced object without behaviour
// of its own.
Service* CreateBodySupportData() { return Make<Service>(ServiceName::kBodySupportData); }
GpuProgramRegistry* CreateGpuProgramRegistry() { return Make<GpuProgramRegistry>(ServiceName::kGpuPrograms); }
Service* CreateClothShapeStore() { return Make<Service>(ServiceName::kClothShapeStore); }
BlockPoolSet* CreateBlockPoolSet() { return Make<BlockPoolSet>(ServiceName::kBlockPoolSet); }
BodyFactory* CreateDataBodyFactory() { return Make<DataBodyFactory>(ServiceName::kDataBodyFactory); }
DefaultMaterialStorage* CreateDefaultMaterialStorage() {
  return Make<DefaultMaterialStorage>(ServiceName::kDefaultMaterialStorage);
}
Service* CreateBodyEventHookList() { return Make<Service>(ServiceName::kBodyEventHookList); }
Service* CreateWorldHooks() { return Make<Service>(ServiceName::kWorldHooks); }
Service* CreateCastManager() { return Make<Service>(ServiceName::kCastManager); }
Observer* CreateObserver() { return Make<Observer>(ServiceName::kObserver); }
Service* CreateJointDefaults() { return Make<Service>(ServiceName::kJointDefaults); }
// The caller must keep number within kClothServices, which it indexes directly.
Service* CreateClothService(u32 number) { return Make<Service>(ServiceName::kClothServices[number]); }
BodyFactory* CreateClothBodyFactory() { return Make<EmptyBodyFactory>(ServiceName::kClothBodyFactory); }

}  // namespace Motion
