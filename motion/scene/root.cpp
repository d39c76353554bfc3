/*
 * Builds the library's tree of modules and keeps the registries of live worlds, body groups,
 * materials and meshes. The Root constructor adds the top modules, which add their own children;
 * modules that own services create them in Initialize and destroy them in Shutdown. Some services
 * are shared through globals such as g_BlockPoolSet, so the order in which modules come up
 * matters. The registries work apart from the modules: an object carries its own index, and Add
 * and Remove keep that index true under the registry's lock. Root's destructor empties the
 * registries before it stops and shuts down the modules.
 */
#include "motion/runtime/root.h"

#include "motion/cloth/gpu/clothgpu.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/holders.h"
#include "motion/runtime/services.h"

namespace Motion {

Root* g_Root = nullptr;

namespace {

// Holds the last serial handed out; zero means none has been yet.
std::atomic<u32> s_SerialCounter{0};

// Makes a module of the tree; null when its allocation failed.
template <class T>
T* MakeModule() {
  return new T();
}

class MemoryManagerModule final : public Module {
 public:
  MemoryManagerModule() : Module("MemoryManager") {}
  void Initialize() override {
    InitializeChildren();
    g_ScratchPool = CreateScratchPool();
    // A failed creation leaves the global null and the startup goes on, so users of the pool have
    // to expect null. The other modules treat their services the same way.
    if (g_ScratchPool) g_ScratchPool->Initialize();
  }
  void Shutdown() override {
    ShutdownChildren();
    DestroyService(g_ScratchPool, ServiceName::kScratchPool);
  }
};

class ThreadManagerModule final : public Module {
 public:
  ThreadManagerModule() : Module("ThreadManager") {}
  void Initialize() override {
    // The pool is created before the children's turn and destroyed after it, so the children can
    // rely on it in both directions.
    g_WorkerPool = CreateWorkerPool();
    if (g_WorkerPool) g_WorkerPool->Initialize();
    InitializeChildren();
  }
  void Start() override {
    // Initialize only sets the pool up; it starts here, ahead of the base class's Start.
    if (g_WorkerPool) g_WorkerPool->Start();
    Module::Start();
  }
  void Shutdown() override {
    ShutdownChildren();
    DestroyService(g_WorkerPool, ServiceName::kWorkerPool);
  }
};

class SdkModule final : public Module {
 public:
  SdkModule() : Module("SDK") {
    // The memory manager is added ahead of the thread manager, so the module that makes the
    // scratch pool comes first in the child list.
    AddChild(MakeModule<MemoryManagerModule>());
    AddChild(MakeModule<ThreadManagerModule>());
  }
  void Initialize() override {
    InitializeChildren();
    m_BodySupportData = CreateBodySupportData();
    if (m_BodySupportData) m_BodySupportData->Initialize();
  }
  void Shutdown() override {
    ShutdownChildren();
    DestroyService(m_BodySupportData, ServiceName::kBodySupportData);
  }

 private:
  Service* m_BodySupportData = nullptr;
};

class GpuSdkModule final : public Module {
 public:
  GpuSdkModule() : Module("GpuSdk") {}
  void Initialize() override {
    InitializeChildren();
    g_GpuPrograms = CreateGpuProgramRegistry();
    if (g_GpuPrograms) g_GpuPrograms->Initialize();
  }
  void Shutdown() override {
    ShutdownChildren();
    DestroyService(g_GpuPrograms, ServiceName::kGpuPrograms);
  }
};

class ShapeFactoryModule final : public Module {
 public:
  ShapeFactoryModule() : Module("ShapeFactory") {}
  void Initialize() override {
    InitializeChildren();
    m_ShapeStore = CreateClothShapeStore();
    if (m_ShapeStore) m_ShapeStore->Initialize();
  }
  void Shutdown() override {
    ShutdownChildren();
    DestroyService(m_ShapeStore, ServiceName::kClothShapeStore);
  }

 private:
  Service* m_ShapeStore = nullptr;
};

// Owns the block pools, the default materials and the body event hooks. It also makes the data
// body factory, which it keeps itself and lends to the pool set.
class DataModule final : public Module {
 public:
  DataModule() : Module("DataModule") { AddChild(MakeModule<ShapeFactoryModule>()); }
  void Initialize() override {
    InitializeChildren();
    g_BlockPoolSet = CreateBlockPoolSet();
    if (g_BlockPoolSet) g_BlockPoolSet->Initialize();
    m_BodyFactory = CreateDataBodyFactory();
    // The set must exist before a factory can be pushed. If either creation failed, the push is
    // skipped and the factory is merely kept for Shutdown.
    if (m_BodyFactory && g_BlockPoolSet) g_BlockPoolSet->PushBodyFactory(m_BodyFactory);
    g_DefaultMaterialStorage = CreateDefaultMaterialStorage();
    if (g_DefaultMaterialStorage) g_DefaultMaterialStorage->Initialize();
    m_HookList = CreateBodyEventHookList();
    if (m_HookList) m_HookList->Initialize();
  }
  void Shutdown() override {
    DestroyService(m_HookList, ServiceName::kBodyEventHookList);
    DestroyService(g_DefaultMaterialStorage, ServiceName::kDefaultMaterialStorage);
    // The pool set was given the factory's pointer, so the set goes first and the factory outlives
    // it. The rest runs in the reverse of Initialize, with the children last.
    DestroyService(g_BlockPoolSet, ServiceName::kBlockPoolSet);
    DestroyService(m_BodyFactory, ServiceName::kDataBodyFactory);
    ShutdownChildren();
  }

 private:
  BodyFactory* m_BodyFactory = nullptr;
  Service* m_HookList = nullptr;
};

class WorldModule final : public Module {
 public:
  WorldModule() : Module("WorldModule") {}
  void Initialize() override {
    InitializeChildren();
    m_Hooks = CreateWorldHooks();
    if (m_Hooks) m_Hooks->Initialize();
  }
  void Shutdown() override {
    DestroyService(m_Hooks, ServiceName::kWorldHooks);
    ShutdownChildren();
  }

 private:
  Service* m_Hooks = nullptr;
};

class QueryModule final : public Module {
 public:
  QueryModule() : Module("Query") {}
  void Initialize() override {
    g_CastManager = CreateCastManager();
    if (g_CastManager) g_CastManager->Initialize();
    InitializeChildren();
  }
  void Shutdown() override {
    ShutdownChildren();
    DestroyService(g_CastManager, ServiceName::kCastManager);
  }
};

// Has no services of its own; it only groups the query module and leaves the life cycle to the
// base class.
class AlgorithmModule final : public Module {
 public:
  AlgorithmModule() : Module("AlgorithmModule") { AddChild(MakeModule<QueryModule>()); }
};

class PhysicsGroupModule final : public Module {
 public:
  PhysicsGroupModule() : Module("Physics") {
    // Data is added first because it creates g_BlockPoolSet, which other modules use.
    AddChild(MakeModule<DataModule>());
    AddChild(MakeModule<WorldModule>());
    AddChild(MakeModule<AlgorithmModule>());
  }
};

class InterfaceModule final : public Module {
 public:
  InterfaceModule() : Module("Interface") {}
  void Initialize() override {
    InitializeChildren();
    g_Observer = CreateObserver();
    if (g_Observer) g_Observer->Initialize();
    g_JointDefaults = CreateJointDefaults();
    if (g_JointDefaults) g_JointDefaults->Initialize();
  }
  void Shutdown() override {
    DestroyService(g_JointDefaults, ServiceName::kJointDefaults);
    DestroyService(g_Observer, ServiceName::kObserver);
    ShutdownChildren();
  }
};

class ClothModule final : public Module {
 public:
  ClothModule() : Module("Cloth") {}
  // "MotionGpu" started and stopped: the shader set makes and releases its programs.
  void ModuleAttached(const char* moduleName) override {
    Module::ModuleAttached(moduleName);
    // Every module name is passed on, and the shader set picks the ones it cares about. Events are
    // dropped while there is no shader set.
    if (g_ClothGpuShaderSet) g_ClothGpuShaderSet->OnModuleEvent(moduleName, true);
  }
  void ModuleDetached(const char* moduleName) override {
    // The mirror of ModuleAttached: the shader set hears of the detach before the base class does,
    // just as it heard of the attach after it.
    if (g_ClothGpuShaderSet) g_ClothGpuShaderSet->OnModuleEvent(moduleName, false);
    Module::ModuleDetached(moduleName);
  }
  void Initialize() override {
    InitializeChildren();
    g_SolverObjectRegistry = CreateSolverObjectRegistry();
    if (g_SolverObjectRegistry) g_SolverObjectRegistry->Initialize();
    g_LockedMap = CreateLockedMap();
    if (g_LockedMap) g_LockedMap->Initialize();
    CreateClothGpuObjects();
    g_EdgeSetPool = CreateEdgeSetPool();
    m_BodyFactory = CreateClothBodyFactory();
    // g_BlockPoolSet comes from DataModule, so that module must be initialized before this one.
    // Otherwise the cloth factory is created but never pushed.
    if (m_BodyFactory && g_BlockPoolSet) g_BlockPoolSet->PushBodyFactory(m_BodyFactory);
  }
  void Shutdown() override {
    // Exactly the reverse of Initialize, so a later service can still reach the earlier ones while
    // it is destroyed.
    DestroyService(m_BodyFactory, ServiceName::kClothBodyFactory);
    DestroyEdgeSetPool();
    DestroyClothGpuObjects();
    DestroyService(g_LockedMap, ServiceName::kLockedMap);
    DestroyService(g_SolverObjectRegistry, ServiceName::kSolverObjectRegistry);
    ShutdownChildren();
  }

 private:
  BodyFactory* m_BodyFactory = nullptr;
};

}  // namespace

// fetch_add returns the old value, so the first call gives 1 and the next 2; zero comes up only
// after the 32-bit counter wraps. Relaxed order is enough, since callers need distinct numbers and
// no ordering of other memory.
u32 NextSerial() { return s_SerialCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

Root::Root() : Module("Motion"), serial(NextSerial()) {
  // Reserves room up front. A failed reservation is only recorded, and construction carries on, so
  // the destructor always finds initialized locks.
  if (!worlds.SetCapacity(2) || !bodyGroups.SetCapacity(512) || !materials.SetCapacity(64)) MarkStartupFailed();
  worldLock.Init();
  bodyGroupLock.Init();
  materialLock.Init();
  meshLock.Init();
  spareLock.Init();
  AddChild(MakeModule<SdkModule>());
  AddChild(MakeModule<GpuSdkModule>());
  AddChild(MakeModule<PhysicsGroupModule>());
  AddChild(MakeModule<InterfaceModule>());
  AddChild(MakeModule<ClothModule>());
}

// Objects go before the services, so worlds and groups can still use the modules while they are
// destroyed. No registry lock is held here, because Remove enters it itself. Each loop reads the
// count afresh, as one deletion may take several objects out.
Root::~Root() {
  // The worlds and body groups remove themselves from their registries as they go.
  while (worlds.count) delete worlds[worlds.count - 1];
  while (bodyGroups.count) delete bodyGroups[bodyGroups.count - 1];
  // Materials and meshes go whatever holds remain.
  for (PtrArray<SharedObject>* registry : {&materials, &meshes}) {
    while (registry->count) {
      SharedObject* object = (*registry)[registry->count - 1];
      // Dropping the user count and setting one reference makes the Release below the last one,
      // whatever was held. The loop ends only because a destroyed object leaves its registry.
      object->userCount.store(0);
      object->refCount.store(1);
      object->Release();
    }
  }
  Stop();
  Shutdown();
  // Locks and arrays go after Shutdown, so a service that removes a registered object while
  // shutting down still finds both usable.
  spareLock.Destroy();
  meshLock.Destroy();
  materialLock.Destroy();
  bodyGroupLock.Destroy();
  worldLock.Destroy();
  meshes.Free();
  materials.Free();
  bodyGroups.Free();
  worlds.Free();
  // The module destructor destroys the children last to first.
}

template <class T>
bool Root::Add(PtrArray<T>& registry, Keel::CriticalSection& lock, T* object) {
  lock.Enter();
  // The index is the slot that Append is about to fill, so it must be read under the lock, before
  // the append raises the count.
  object->registryIndex = static_cast<s32>(registry.count);
  const bool added = registry.Append(object);
  // With -1 in place, a later Remove of this object does nothing.
  if (!added) object->registryIndex = -1;
  lock.Leave();
  return added;
}

template <class T>
void Root::Remove(PtrArray<T>& registry, Keel::CriticalSection& lock, T* object) {
  lock.Enter();
  const s32 i = object->registryIndex;
  // Checks that the slot really holds this object, so removing one that was never added, or was
  // already removed, changes nothing.
  if (i >= 0 && static_cast<u32>(i) < registry.count && registry[static_cast<u32>(i)] == object) {
    registry.RemoveSwap(static_cast<u32>(i));
    // The last object has moved into the hole and needs its new index. With 5 objects, removing
    // index 1 moves object 4 to slot 1; removing index 4 leaves a count of 4, so nothing has
    // moved.
    if (static_cast<u32>(i) < registry.count) registry[static_cast<u32>(i)]->registryIndex = i;
    object->registryIndex = -1;
  }
  lock.Leave();
}

bool Root::AddWorld(RegistryMember* world) { return Add(worlds, worldLock, world); }
bool Root::AddBodyGroup(RegistryMember* group) { return Add(bodyGroups, bodyGroupLock, group); }
bool Root::AddMaterial(SharedObject* material) { return Add(materials, materialLock, material); }
bool Root::AddMesh(SharedObject* mesh) { return Add(meshes, meshLock, mesh); }
void Root::RemoveWorld(RegistryMember* world) { Remove(worlds, worldLock, world); }
void Root::RemoveBodyGroup(RegistryMember* group) { Remove(bodyGroups, bodyGroupLock, group); }
void Root::RemoveMaterial(SharedObject* material) { Remove(materials, materialLock, material); }
void Root::RemoveMesh(SharedObject* mesh) { Remove(meshes, meshLock, mesh); }

}  // namespace Motion
