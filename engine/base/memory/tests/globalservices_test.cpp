#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "engine/base/memory/allocator.h"
#include "engine/base/memory/backend_crt.h"
#include "engine/base/memory/globalallocator.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/memory/contexttracker.h"
#include "engine/base/memory/stackmapper.h"
#include "keel/core/initializer.h"
#include "keel/memory/arena.h"

namespace {

// A static object of ordinary priority: by its construction the allocator must
// already serve operator new.
struct EarlyStatic {
  EarlyStatic() : allocatorAtStart(mem::GetGlobalAllocator()), keelStarted(Keel::IsStarted()), block(new int(42)) {}
  mem::AllocatorInterface* allocatorAtStart;
  bool keelStarted;
  int* block;
};
EarlyStatic g_Early;

mem::Allocator& Global() { return *static_cast<mem::Allocator*>(mem::GetGlobalAllocator()); }

TEST(GlobalServices, ExistBeforeOrdinaryStaticObjects) {
  ASSERT_NE(g_Early.allocatorAtStart, nullptr);
  EXPECT_TRUE(g_Early.keelStarted);
  EXPECT_EQ(mem::GetGlobalAllocator(), g_Early.allocatorAtStart);
  EXPECT_EQ(Global().GetSizeClass(0), Global().FindOwner(g_Early.block));
}

TEST(GlobalServices, ClassRecordsCarryTheRegistration) {
  struct Case {
    com::ClassRecord& record;
    const char* className;
    const char* interfaceName;
    u32 version;
  } cases[] = {
      {mem::Allocator::s_ClassRecord, "mem::Allocator", "mem::AllocatorInterface", 5},
      {trace::ContextTracker::s_ClassRecord, "trace::ContextTracker", "trace::ContextTrackerInterface", 1},
      {trace::StackMapper::s_ClassRecord, "trace::StackMapper", "trace::StackMapperInterface", 3},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.record.className, c.className);
    ASSERT_NE(c.record.singleton, nullptr) << c.className;
    EXPECT_STREQ(c.record.interfaceName, c.interfaceName);
    EXPECT_EQ(c.record.singleton->GetClassRecord(), &c.record);
    EXPECT_EQ(c.record.singleton->GetInterfaceVersion(), c.version);
    EXPECT_NE(c.record.factory, nullptr);
    EXPECT_GT(c.record.objectSize, 0u);
  }
  EXPECT_EQ(mem::Allocator::s_ClassRecord.singleton, mem::GetGlobalAllocator());
}

TEST(GlobalServices, FactoriesConstructInPlace) {
  void* memory = mem::crt::Malloc(trace::StackMapper::s_ClassRecord.objectSize);
  com::Interface* object = trace::StackMapper::s_ClassRecord.factory(memory);
  EXPECT_EQ(static_cast<void*>(object), memory);
  EXPECT_EQ(object->GetInterfaceVersion(), 3u);
  delete object;  // the class's own delete gives the memory back to the plain heap
}

TEST(GlobalServices, OperatorNewGoesThroughTheAllocator) {
  mem::Allocator& a = Global();
  char* small = new char[20];
  EXPECT_EQ(a.FindOwner(small), a.GetSizeClass(1));
  std::string text(300, 'x');  // storage from operator new, past the size classes
  EXPECT_EQ(a.FindOwner(text.data()), a.GetBackEnd());
  struct alignas(64) Wide {
    char bytes[64];
  };
  Wide* wide = new Wide;
  EXPECT_EQ(KEEL_PTR_TO_ADDR(wide) % 64, 0u);
  EXPECT_EQ(a.FindOwner(wide), a.GetBackEnd());
  // Every block, and the allocator itself, lies in the engine arena.
  for (const void* p : {static_cast<const void*>(small), static_cast<const void*>(text.data()),
                        static_cast<const void*>(wide), static_cast<const void*>(&a),
                        static_cast<const void*>(a.GetTempPool()->GetFirst())})
    EXPECT_TRUE(Keel::Arena::Contains(p));
  delete wide;
  delete[] small;
  // operator new blocks carry the platform's default new alignment at every size.
  for (std::size_t size : {1, 17, 255, 257, 300, 1000, 5000, 300000}) {
    void* p = ::operator new(size);
    EXPECT_EQ(KEEL_PTR_TO_ADDR(p) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u) << size;
    ::operator delete(p);
  }
  void* zero = ::operator new(0);
  EXPECT_NE(zero, nullptr);
  ::operator delete(zero);
  delete static_cast<int*>(nullptr);
}

// Constructing an object whose memory cannot be had must not run its constructor.
struct Huge {
  Huge() { bytes[0] = 1; }
  char bytes[u64(1) << 33];
};

TEST(GlobalServices, OperatorNewAnswersNullWhenMemoryRunsOut) {
  // Only the engine's operator new answers null: a tool that replaces it (valgrind)
  // would try to give the memory for real.
  int* probe = new int(0);
  const bool engineNew = Keel::Arena::Contains(probe);
  delete probe;
  if (!engineNew) GTEST_SKIP() << "operator new is not the engine's";
  Huge* huge = new Huge;
  EXPECT_EQ(huge, nullptr);
  EXPECT_EQ(new (std::nothrow) char[u64(1) << 40], nullptr);
  EXPECT_EQ(::operator new(u64(1) << 32), nullptr);
}

TEST(GlobalServices, PlainEntryPoints) {
  void* p = mem::AllocatorAlloc(100, 32, 0xF000003, 0, "nav", 12);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KEEL_PTR_TO_ADDR(p) % 32, 0u);
  std::memset(p, 3, 100);
  p = mem::AllocatorRealloc(p, 5000, 32);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<u8*>(p)[99], 3);
  mem::AllocatorFree(p, 0xF000003);
  mem::AllocatorFree(nullptr);
}

TEST(GlobalServicesDeathTest, ReleaseClearsTheRecordsAndLateCallsSurvive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int* early = new int(1);
        mem::ReleaseGlobalServices();
        bool ok = mem::GetGlobalAllocator() == nullptr && mem::GlobalServicesReleased();
        for (com::ClassRecord* r : {&mem::Allocator::s_ClassRecord, &trace::ContextTracker::s_ClassRecord,
                                    &trace::StackMapper::s_ClassRecord})
          ok = ok && r->singleton == nullptr && r->interfaceName == nullptr && r->className != nullptr;
        ok = ok && !Keel::IsStarted();
        delete early;  // its allocator is gone: ignored
        int* late = new int(2);
        ok = ok && late && *late == 2 && !Keel::Arena::Contains(late);
        delete late;
        mem::ReleaseGlobalServices();  // a second release does nothing
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GlobalServicesDeathTest, AtExitTheBlocksOfRunningThreadsStay) {
  // A thread the program never stops (a library's own) keeps reading its block while exit runs
  // the release; the process still ends with the code exit was given.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* block = new std::atomic<int>(1);
        std::atomic<bool> started{false};
        std::thread([block, &started] {
          started = true;
          for (;;) block->fetch_add(1, std::memory_order_relaxed);
        }).detach();
        while (!started) {
        }
        mem::ReleaseGlobalServicesAtExit();
        const bool ok = mem::GetGlobalAllocator() == nullptr && mem::GlobalServicesReleased() &&
                        mem::Allocator::s_ClassRecord.singleton == nullptr && block->load() > 0;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
