/*
 * Drives the library through whole runs, from Initialize to Shutdown, and checks what each leaves
 * behind. A trace callback records services as they come and go, and small test classes note their
 * own destruction, so the order can be compared with written lists. Hosts that count calls show
 * whether memory comes back and whether calls overlap. Allocator and worker settings are given
 * before Initialize, and a run's end clears them, so a test with several runs sets them again. The
 * fixture puts the library's lasting globals back first, which keeps the tests independent of
 * their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "motion/query/castmanager.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/contact/collisionagent.h"

namespace {

std::vector<std::string> g_Created;
std::vector<std::string> g_Destroyed;
std::vector<std::string> g_Gone;  // registered objects in the order they were destroyed

// Picks the list by reference, so the name lands in the global itself. It is a plain function
// because the library keeps only a pointer to it.
void RecordService(const char* name, bool created) { (created ? g_Created : g_Destroyed).push_back(name); }

// Resets what the library keeps between runs, as at program start.
class MotionRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Created.clear();
    g_Destroyed.clear();
    g_Gone.clear();
    // 0xFFFF is the count when nothing is configured; the end of the worker pool puts it back to
    // the same value.
    Motion::g_WorkerCount = 0xFFFF;
    Motion::g_ProcessorListCount = 0;
    Motion::SetServiceTrace(&RecordService);
  }
  void TearDown() override {
    // Also runs after tests that have shut down already, where it must do nothing. The trace is
    // removed second, so services ended here are still reported to it.
    Motion::Shutdown();
    Motion::SetServiceTrace(nullptr);
  }
};

// Writes a module and its children, in their order, as nested text: a module without children is
// its bare name, one with two reads "SDK(MemoryManager ThreadManager)".
std::string Tree(const Motion::Module* module) {
  std::string text = module->name;
  if (module->children.count == 0) return text;
  text += "(";
  for (u32 i = 0; i < module->children.count; ++i) text += (i ? " " : "") + Tree(module->children[i]);
  return text + ")";
}

// A host allocator that notes its own destruction.
class WatchedAllocator final : public CountingAllocator {
 public:
  // The flag lives outside the allocator, so it can be read even if the library were to delete the
  // host.
  explicit WatchedAllocator(bool* destroyed) : m_Destroyed(destroyed) {}
  ~WatchedAllocator() override { *m_Destroyed = true; }

 private:
  bool* m_Destroyed;
};

TEST_F(MotionRuntime, StartsItsServicesInOrderAndShutsDownInReverse) {
  bool destroyed = false;
  WatchedAllocator host(&destroyed);
  Motion::SetWorkerThreads(1, nullptr);
  Motion::SetAllocator(&host);
  ASSERT_EQ(0, Motion::Initialize());
  EXPECT_FALSE(Motion::g_DefaultAllocatorInUse);
  EXPECT_EQ(nullptr, Motion::g_HostAllocator);  // taken over by the library allocator

  const std::vector<std::string> created = {
      "scratch pool", "worker pool", "body support data", "GPU program registry", "cloth shape store",
      "block-pool set", "body factory", "default material storage", "body-event hook list", "world hooks",
      "cast manager", "observer", "joint defaults", "solver object registry", "locked map", "edge-set pool",
      "cloth body factory"};
  // Compared as whole lists, so an extra, absent or moved service fails. A new service has to be
  // added here and in the list for the shutdown.
  EXPECT_EQ(created, g_Created);
  ASSERT_NE(nullptr, Motion::g_Root);
  EXPECT_EQ(
      "Motion(SDK(MemoryManager ThreadManager) GpuSdk Physics(DataModule(ShapeFactory) WorldModule "
      "AlgorithmModule(Query)) Interface Cloth)",
      Tree(Motion::g_Root));
  // The tree above, counted with its root.
  EXPECT_EQ(13u, Motion::ModuleCount());
  // Every published service exists; the chain holds the cloth factory before the data one.
  EXPECT_TRUE(Motion::g_WorkerPool && Motion::g_ScratchPool && Motion::g_BlockPoolSet && Motion::g_GpuPrograms &&
              Motion::g_CastManager && Motion::g_Observer && Motion::g_JointDefaults &&
              Motion::g_SolverObjectRegistry && Motion::g_LockedMap && Motion::g_EdgeSetPool);
  // The cloth factory is created last yet stands at the head, so a factory that joins later is
  // asked first. The chain ends after two.
  ASSERT_NE(nullptr, Motion::g_BlockPoolSet->factories);
  ASSERT_NE(nullptr, Motion::g_BlockPoolSet->factories->next);
  EXPECT_EQ(nullptr, Motion::g_BlockPoolSet->factories->next->next);
  EXPECT_EQ(0u, host.misaligned);

  Motion::Shutdown();
  // Not an exact mirror of the start. The block-pool set goes before the body factory, though it
  // was also created before it, and the body support data outlives the worker and scratch pools,
  // which were created ahead of it.
  const std::vector<std::string> destroyedInOrder = {
      "cloth body factory", "edge-set pool", "locked map", "solver object registry", "joint defaults", "observer",
      "cast manager", "world hooks", "body-event hook list", "default material storage", "block-pool set",
      "body factory", "cloth shape store", "GPU program registry", "worker pool", "scratch pool", "body support data"};
  EXPECT_EQ(destroyedInOrder, g_Destroyed);
  EXPECT_EQ(0u, host.Live());
  EXPECT_EQ(0, host.unknownFrees);
  EXPECT_EQ(0, host.overlaps);
  // The library uses the host but does not own it: the test's object must still be there after the
  // shutdown.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(nullptr, Motion::g_Root);
  EXPECT_EQ(nullptr, Motion::g_LibraryAllocator);
  EXPECT_EQ(nullptr, Motion::g_WorkerPool);
  EXPECT_EQ(nullptr, Motion::g_SolverObjectRegistry);
  EXPECT_EQ(nullptr, Motion::g_LockedMap);
  EXPECT_EQ(0u, Motion::ModuleCount());
}

// Counts the allocations of one full run, then starts once for each of them with that one refused.
// This reaches each point where a start can run out of memory.
TEST_F(MotionRuntime, AFailedStartUpAllocationUndoesEverything) {
  // No worker threads: the start-up's own allocations only.
  CountingAllocator probe;
  Motion::SetWorkerThreads(0, nullptr);
  Motion::SetAllocator(&probe);
  ASSERT_EQ(0, Motion::Initialize());
  Motion::Shutdown();
  const s32 needed = probe.allocations;
  // Guards the loop below: with next to no allocations it would pass without testing much.
  ASSERT_GT(needed, 20);
  for (s32 refuse = 0; refuse < needed; ++refuse) {
    g_Created.clear();
    g_Destroyed.clear();
    CountingAllocator host;
    host.refuseAt = refuse;
    // Set again in each pass, because the run before has reset the worker count and given up its
    // allocator.
    Motion::SetWorkerThreads(0, nullptr);
    Motion::SetAllocator(&host);
    if (Motion::Initialize() == 0) {
      // The one allocation a start survives: the cast manager's agent matrix or one of
      // its agents, which the manager goes without.
      ASSERT_NE(nullptr, Motion::g_CastManager) << refuse;
      const Motion::CollisionAgentMatrix* matrix = Motion::g_CastManager->AgentMatrix();
      u32 agents = 0;  // 32 cells hold an agent when every allocation succeeds
      if (matrix)
        for (const Motion::CollisionAgent* agent : matrix->cells) agents += agent ? 1 : 0;
      // A start that succeeds must show the refusal somewhere: no matrix at all, or at least one
      // empty cell among those that are normally filled.
      EXPECT_TRUE(!matrix || agents < 32) << refuse;
      Motion::Shutdown();
      EXPECT_EQ(0u, host.Live()) << refuse;
      continue;
    }
    EXPECT_EQ(0u, host.Live()) << refuse;
    // Services that came up before the refusal must all be taken down again.
    EXPECT_EQ(g_Created.size(), g_Destroyed.size()) << refuse;
    EXPECT_EQ(nullptr, Motion::g_Root) << refuse;
    EXPECT_EQ(nullptr, Motion::g_LibraryAllocator) << refuse;
    // The host is a local of this pass, so a pointer left here would dangle in the next one.
    EXPECT_EQ(nullptr, Motion::g_HostAllocator) << refuse;
    EXPECT_EQ(nullptr, Motion::g_Observer) << refuse;
    Motion::Shutdown();  // harmless after a failed start
  }
}

TEST_F(MotionRuntime, WithoutAHostAllocatorTheDefaultOneServesEvenAfterAHostRun) {
  CountingAllocator host;
  Motion::SetAllocator(&host);
  ASSERT_EQ(0, Motion::Initialize());
  Motion::Shutdown();
  // The number of host calls after its own run. The last check finds it unchanged, which shows
  // that the second run went elsewhere.
  const s32 hostCalls = host.allocations;
  EXPECT_GT(hostCalls, 0);

  ASSERT_EQ(0, Motion::Initialize());  // no SetAllocator this time
  EXPECT_TRUE(Motion::g_DefaultAllocatorInUse);
  // The default allocator honours alignments and keeps contents through Realloc.
  for (u32 alignment : {4u, 16u, 128u}) {
    auto* block = static_cast<unsigned char*>(Motion::LibraryAlloc(40, alignment));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % alignment);
    for (u32 i = 0; i < 40; ++i) block[i] = static_cast<unsigned char>(i);
    // Growing may move the block, so the alignment is checked again and the first 40 bytes must
    // come along. The shrink to 8 keeps as many as still fit.
    block = static_cast<unsigned char*>(Motion::LibraryRealloc(block, 4000, alignment));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % alignment);
    for (u32 i = 0; i < 40; ++i) EXPECT_EQ(i, block[i]);
    block = static_cast<unsigned char*>(Motion::LibraryRealloc(block, 8, alignment));
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(i, block[i]);
    Motion::LibraryFree(block);
  }
  Motion::Shutdown();
  EXPECT_FALSE(Motion::g_DefaultAllocatorInUse);
  EXPECT_EQ(hostCalls, host.allocations);
}

// Four threads allocate, reallocate and free at once, and the host must still see one call at a
// time. A host allocator therefore needs no lock of its own for calls made through the library.
TEST_F(MotionRuntime, TheLibraryAllocatorSerialisesThreads) {
  CountingAllocator host;
  Motion::SetAllocator(&host);
  ASSERT_EQ(0, Motion::Initialize());
  // The services hold memory of their own while the library runs, so the threads' balance is
  // measured against this and not against 0.
  const size_t before = host.Live();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      void* blocks[16] = {};
      for (int round = 0; round < 200; ++round) {
        // The sizes differ by block and by thread, from 16 bytes to 139, and half of the blocks
        // then change size.
        for (u32 i = 0; i < 16; ++i) blocks[i] = Motion::LibraryAlloc(16 + i * 8 + t, 16);
        for (u32 i = 0; i < 16; i += 2) blocks[i] = Motion::LibraryRealloc(blocks[i], 300, 16);
        for (void* block : blocks) Motion::LibraryFree(block);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, host.overlaps);
  EXPECT_EQ(before, host.Live());
  Motion::Shutdown();
  EXPECT_EQ(0u, host.Live());
}

// The count given leaves out the calling thread: 2 asks for three workers, and the list gets a 0
// in front for the caller. A negative count works like 0, and 20 is cut to 15 plus the caller.
TEST_F(MotionRuntime, SetWorkerThreadsCountsTheCallingThreadAndClampsTheList) {
  const s32 three5[] = {3, 5};
  const s32 many[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const struct {
    s32 count;
    const s32* processors;
    u32 workers;
    std::vector<s32> list;
  } cases[] = {
      {0, nullptr, 1, {}},
      {2, three5, 3, {0, 3, 5}},
      {-4, nullptr, 1, {}},
      {20, many, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},  // at most 15 workers
  };
  for (const auto& c : cases) {
    // No library run lies between the cases, so nothing else would reset the configuration.
    Motion::g_WorkerCount = 0xFFFF;
    Motion::g_ProcessorListCount = 0;
    EXPECT_EQ(0, Motion::SetWorkerThreads(c.count, c.processors));
    EXPECT_EQ(c.workers, Motion::g_WorkerCount) << c.count;
    EXPECT_EQ(c.list, std::vector<s32>(Motion::g_ProcessorList, Motion::g_ProcessorList + Motion::g_ProcessorListCount))
        << c.count;
  }

  // A call while the library runs leaves the running pool alone; the pool's end resets
  // the configuration.
  Motion::SetWorkerThreads(2, three5);
  ASSERT_EQ(0, Motion::Initialize());
  const u32 threads = Motion::g_WorkerPool->threadCount;
  // Only the configuration changes, to 5 + 1 = 6. The shutdown below resets it, so a setting made
  // during a run does not carry over to the next.
  Motion::SetWorkerThreads(5, nullptr);
  EXPECT_EQ(threads, Motion::g_WorkerPool->threadCount);
  EXPECT_EQ(6u, Motion::g_WorkerCount);
  Motion::Shutdown();
  EXPECT_EQ(0xFFFFu, Motion::g_WorkerCount);
  EXPECT_EQ(0u, Motion::g_ProcessorListCount);
}

// A world or body group that removes itself from its registry as it goes.
class TestMember final : public Motion::RegistryMember, public Motion::LibraryObject {
 public:
  TestMember(std::string name, bool world) : m_Name(std::move(name)), m_World(world) {
    // Registers with the root at once, so the library must be running when one is made.
    m_World ? Motion::g_Root->AddWorld(this) : Motion::g_Root->AddBodyGroup(this);
  }
  // Notes its name and then leaves the registry, which shrinks while the root is still working
  // through it.
  ~TestMember() override {
    g_Gone.push_back(m_Name);
    m_World ? Motion::g_Root->RemoveWorld(this) : Motion::g_Root->RemoveBodyGroup(this);
  }

 private:
  std::string m_Name;
  bool m_World;
};

// A material or mesh that leaves its registry at destruction.
class TestShared final : public Motion::SharedObject {
 public:
  // The same pattern as TestMember, for the registries of shared objects; the flag chooses the
  // registry on both ways.
  TestShared(std::string name, bool mesh) : m_Name(std::move(name)), m_Mesh(mesh) {
    m_Mesh ? Motion::g_Root->AddMesh(this) : Motion::g_Root->AddMaterial(this);
  }
  ~TestShared() override {
    g_Gone.push_back(m_Name);
    m_Mesh ? Motion::g_Root->RemoveMesh(this) : Motion::g_Root->RemoveMaterial(this);
  }
  bool Read(Motion::ChunkReader&) override { return false; }

 private:
  std::string m_Name;
  bool m_Mesh;
};

// Entries keep their own index, so a removal needs no search and no shifting. With a, b, c at 0,
// 1, 2, removing a puts c at 0 and must also rewrite c's index, or c's own removal would go wrong.
TEST_F(MotionRuntime, RegistryRemovalMovesTheLastEntryIn) {
  ASSERT_EQ(0, Motion::Initialize());
  Motion::Root& root = *Motion::g_Root;
  auto* a = new TestShared("a", false);
  auto* b = new TestShared("b", false);
  auto* c = new TestShared("c", false);
  EXPECT_EQ(2, c->registryIndex);
  root.RemoveMaterial(a);
  ASSERT_EQ(2u, root.materials.count);
  EXPECT_EQ(c, root.materials[0]);
  EXPECT_EQ(0, c->registryIndex);
  EXPECT_EQ(1, b->registryIndex);
  // Slot 0 now belongs to c, so a second removal of a must not take c out.
  root.RemoveMaterial(a);  // not held any more: nothing changes
  EXPECT_EQ(2u, root.materials.count);
  EXPECT_EQ(c, root.materials[0]);
  root.RemoveMaterial(c);
  ASSERT_EQ(1u, root.materials.count);
  EXPECT_EQ(b, root.materials[0]);
  EXPECT_EQ(0, b->registryIndex);
  root.RemoveMaterial(b);  // the last entry: nothing to move
  EXPECT_EQ(0u, root.materials.count);
  // The destructors call RemoveMaterial once more, on objects that have left already.
  delete a;
  delete b;
  delete c;
}

TEST_F(MotionRuntime, RootDestructionReleasesWhatTheHostStillHolds) {
  CountingAllocator host;
  Motion::SetAllocator(&host);
  ASSERT_EQ(0, Motion::Initialize());
  // The pointers are dropped on purpose: the root has to find and destroy these objects through
  // its registries.
  new TestMember("world 1", true);
  new TestMember("world 2", true);
  new TestMember("group 1", false);
  new TestMember("group 2", false);
  for (const char* name : {"material 1", "material 2"}) {
    auto* material = new TestShared(name, false);
    // The counts are still above 0, yet the shutdown destroys the object all the same.
    material->refCount = 3;  // two host holds and a shape's
    material->userCount = 2;
  }
  auto* mesh = new TestShared("mesh 1", true);
  mesh->refCount = 1;
  mesh->userCount = 1;
  Motion::Shutdown();
  // Worlds go first, then body groups, materials and meshes. Within the first three kinds the
  // newest goes first, so each removal takes the last entry and moves nothing. Each name appears
  // once, so nothing is destroyed twice.
  EXPECT_EQ((std::vector<std::string>{"world 2", "world 1", "group 2", "group 1", "material 2", "material 1",
                                      "mesh 1"}),
            g_Gone);
  EXPECT_EQ(0u, host.Live());
}

class TestRegistered final : public Motion::RegisteredObject {
 public:
  void Trim() override {}
};

TEST_F(MotionRuntime, TheObjectRegistryHoldsLiveObjectsOnly) {
  // Made before the library runs: never registered, and its end changes nothing.
  alignas(16) unsigned char early[sizeof(TestRegistered)];
  // Built in a local buffer, since the library's allocator is not up yet; its end is therefore a
  // destructor call and not a delete.
  auto* unregistered = new (early) TestRegistered();
  ASSERT_EQ(0, Motion::Initialize());
  // The start registers objects too, so the test counts from this number.
  const u32 services = Motion::ObjectRegistryCount();  // the pools the start-up made
  auto* a = new TestRegistered();
  auto* b = new TestRegistered();
  auto* c = new TestRegistered();
  EXPECT_EQ(services + 3, Motion::ObjectRegistryCount());
  EXPECT_FALSE(Motion::ObjectRegistryHolds(unregistered));
  // The first of the three goes, and the other two must still be found afterwards.
  delete a;
  EXPECT_EQ(services + 2, Motion::ObjectRegistryCount());
  EXPECT_TRUE(Motion::ObjectRegistryHolds(b) && Motion::ObjectRegistryHolds(c));
  // This one ends while the library runs, and must not take another object's entry with it.
  unregistered->~TestRegistered();
  EXPECT_EQ(services + 2, Motion::ObjectRegistryCount());
  delete b;
  delete c;
  EXPECT_EQ(services, Motion::ObjectRegistryCount());
}

TEST_F(MotionRuntime, TheObserverCallsOnlyTheCallbacksThatAreSet) {
  ASSERT_EQ(0, Motion::Initialize());
  Motion::Observer& observer = *Motion::g_Observer;
  EXPECT_EQ(0, observer.NotifyBodyGroup(nullptr, 0, 7));  // nothing installed: skipped, 0
  EXPECT_EQ(0, observer.NotifyStep(nullptr, nullptr, 0, nullptr, 0));
  // Static, because the lambdas below become plain function pointers and so cannot capture a
  // local. It outlives the test, hence the clear for repeated runs.
  static std::vector<u32> seen;
  seen.clear();
  Motion::ObserverCallbacks callbacks;
  callbacks.bodyGroup = [](Motion::BodyGroup*, s32 event, u32 userData) -> s32 {
    seen.push_back(userData);
    // The caller must get the callback's own answer: event 2 gives 42, which the default of 0
    // could not be mistaken for.
    return event + 40;
  };
  callbacks.mesh = [](Motion::SharedObject*, s32, u32 userData) { seen.push_back(userData); };
  Motion::SetObserverCallbacks(callbacks);
  EXPECT_EQ(42, observer.NotifyBodyGroup(nullptr, 2, 7));
  observer.NotifyMesh(nullptr, 1, 9);
  observer.NotifyWorld(nullptr, 0, 5);  // still absent
  // 7 and 9 come from the group and the mesh; the world's 5 is absent because no callback was set
  // for it.
  EXPECT_EQ((std::vector<u32>{7, 9}), seen);
}

}  // namespace
