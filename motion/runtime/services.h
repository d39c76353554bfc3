// The services the library's modules create, each from one factory function, and
// the library globals in which their modules publish them. Services whose own code
// has not landed yet are least services: a plain Service that only stands in its
// place in the start-up and shutdown order.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/redblackmap.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/service.h"
#include "motion/runtime/workerpool.h"

namespace Motion {

// The GPU program registry of "GpuSdk": programs by 32-bit key, behind one lock. As a
// registered object its Trim is Compact.
class GpuProgramRegistry final : public Service, public RegisteredObject {
 public:
  using RegisteredObject::operator new;
  using RegisteredObject::operator delete;
  GpuProgramRegistry() { lock.Init(); }
  ~GpuProgramRegistry() override { lock.Destroy(); }
  // Under the lock: the node array shrunk to the nodes handed out (live and released).
  void Compact();
  void Trim() override { Compact(); }

  RedBlackMap programs;
  Keel::CriticalSection lock;
};

class SharedObject;
class CastManager;
class SolverObjectRegistry;
class LockedMap;

// The storage and lock of the library's default material, made at start-up: the
// material itself is constructed in the storage on first demand and destroyed in place
// at its last release (the shapes' material code does both).
class DefaultMaterialStorage final : public Service {
 public:
  static constexpr u32 kBytes = 128;
  DefaultMaterialStorage() { lock.Init(); }
  ~DefaultMaterialStorage() override { lock.Destroy(); }

  alignas(16) unsigned char storage[kBytes];
  Keel::CriticalSection lock;
  std::atomic<SharedObject*> material{nullptr};  // null while not constructed
};

// The published services (null outside the running state).
extern WorkerPool* g_WorkerPool;
extern ScratchPool* g_ScratchPool;
extern BlockPoolSet* g_BlockPoolSet;
extern GpuProgramRegistry* g_GpuPrograms;
extern CastManager* g_CastManager;
extern Observer* g_Observer;
extern Service* g_JointDefaults;
extern DefaultMaterialStorage* g_DefaultMaterialStorage;
extern SolverObjectRegistry* g_SolverObjectRegistry;
extern LockedMap* g_LockedMap;

// The worker configuration: the worker count (0xFFFF: one thread per processor) and the
// processor list with its entry count (0: no list).
extern u32 g_WorkerCount;
extern s32 g_ProcessorList[16];
extern u32 g_ProcessorListCount;

// The factories. Each answers null when its allocation failed, which marks the
// start-up as failed.
WorkerPool* CreateWorkerPool();
ScratchPool* CreateScratchPool();
// The "SDK" body support data and the "DataModule" body-event hook list (world/body.cpp).
Service* CreateBodySupportData();
GpuProgramRegistry* CreateGpuProgramRegistry();
// The cloth shape store: a SlotTable (motion/runtime/holders.h).
Service* CreateClothShapeStore();
BlockPoolSet* CreateBlockPoolSet();
BodyFactory* CreateDataBodyFactory();
DefaultMaterialStorage* CreateDefaultMaterialStorage();
Service* CreateBodyEventHookList();
// The "WorldModule" hooks: the body-event handler and the body-group handlers of the
// worlds (world/world.cpp).
Service* CreateWorldHooks();
CastManager* CreateCastManager();
Observer* CreateObserver();
Service* CreateJointDefaults();
// The "Cloth" module's objects: the constraint solver's object registry and locked map,
// and the cloth body factory (motion/cloth/clothbody.cpp).
SolverObjectRegistry* CreateSolverObjectRegistry();
LockedMap* CreateLockedMap();
BodyFactory* CreateClothBodyFactory();
// The tear passes' edge-set pool (motion/cloth/tearing.cpp).
class EdgeSetPool;
extern EdgeSetPool* g_EdgeSetPool;
EdgeSetPool* CreateEdgeSetPool();
// Frees every set of the pool, then the pool; g_EdgeSetPool null.
void DestroyEdgeSetPool();

// The names under which the factories and DestroyService report what they make and
// destroy.
namespace ServiceName {
inline constexpr const char* kScratchPool = "scratch pool";
inline constexpr const char* kEdgeSetPool = "edge-set pool";
inline constexpr const char* kWorkerPool = "worker pool";
inline constexpr const char* kBodySupportData = "body support data";
inline constexpr const char* kGpuPrograms = "GPU program registry";
inline constexpr const char* kClothShapeStore = "cloth shape store";
inline constexpr const char* kBlockPoolSet = "block-pool set";
inline constexpr const char* kDataBodyFactory = "body factory";
inline constexpr const char* kDefaultMaterialStorage = "default material storage";
inline constexpr const char* kBodyEventHookList = "body-event hook list";
inline constexpr const char* kWorldHooks = "world hooks";
inline constexpr const char* kCastManager = "cast manager";
inline constexpr const char* kObserver = "observer";
inline constexpr const char* kJointDefaults = "joint defaults";
inline constexpr const char* kSolverObjectRegistry = "solver object registry";
inline constexpr const char* kLockedMap = "locked map";
inline constexpr const char* kClothBodyFactory = "cloth body factory";
}  // namespace ServiceName

// The order in which services come and go, for tests: each factory reports the name
// of what it made, each DestroyService the name of what it destroyed.
using ServiceTrace = void (*)(const char* name, bool created);
void SetServiceTrace(ServiceTrace trace);
void TraceService(const char* name, bool created);

// Destroys an object a factory made through its deleting destructor (nothing for null)
// and clears the pointer.
template <class T>
void DestroyService(T*& service, const char* name) {
  if (!service) return;
  TraceService(name, false);
  delete service;
  service = nullptr;
}

// Whether a factory failed since the last ClearStartupFailure.
bool StartupFailed();
void MarkStartupFailed();
void ClearStartupFailure();

// Makes a service with new (the library allocator): null, with the start-up marked as
// failed, when the allocation failed or the service says it is not Ready(); otherwise
// the name is traced as created.
template <class T>
T* MakeService(const char* name) {
  T* made = new T();
  if constexpr (requires { made->Ready(); }) {
    if (made && !made->Ready()) {
      delete made;
      made = nullptr;
    }
  }
  if (!made) {
    MarkStartupFailed();
    return nullptr;
  }
  TraceService(name, true);
  return made;
}


}  // namespace Motion
