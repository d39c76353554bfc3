/*
 * Tests the start and stop of the system and the setters that have to come before it. Hooks and
 * the platform object are installed first, the first Initialize allocates one record holding the
 * registries, further calls only raise a count, and the last Shutdown tears the record down. The
 * logging hooks keep the order of the frees, which is how the teardown order is checked. The
 * fixture resets the shared hooks and log around each test, since they are global state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wisp/port/hostapi.h"
#include "wisp/port/system.h"
#include "wisp/runtime/arabic.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

using Testing::g_Log;

// Hooks installed through the system's setters; whatever a test leaves is undone.
class SystemTest : public testing::Test {
 protected:
  // A system still running from an earlier test would make the setters refuse, so that is asserted
  // before they are called.
  void SetUp() override {
    m_Saved = g_HostHooks;
    g_Log = Testing::HostLog();
    ASSERT_FALSE(System::IsInitialized());
    ResultCode r;
    ASSERT_EQ(System::SetMemoryHooks(&Testing::LoggedAllocate, &Testing::LoggedFree, r), kResultOk);
    ASSERT_EQ(System::SetPageHooks(0x10000, &Testing::LoggedPageAllocate, &Testing::LoggedPageFree, r), kResultOk);
  }
  // The order matters: the platform object can be changed only once the system is down, and
  // resetting it drops a pointer to an object that lived in the test body. The hooks are restored
  // last, after the frees of the shutdown.
  void TearDown() override {
    while (System::IsInitialized()) System::Shutdown();
    ResultCode r;
    System::SetPlatformObject(nullptr, r);
    g_HostHooks = m_Saved;
  }

  HostHooks m_Saved;
};

TEST_F(SystemTest, TheRecordLivesFromTheFirstInitializeToTheLastShutdown) {
  ResultCode r = kResultFailed;
  EXPECT_EQ(&System::Initialize(r), &r) << "the code is written through the out parameter and returned";
  EXPECT_EQ(r, kResultOk);
  ResourceCache* first = g_ResourceCaches[0].load();
  ASSERT_NE(first, nullptr);
  for (auto& registry : g_ResourceCaches) {
    ASSERT_NE(registry.load(), nullptr);
    EXPECT_EQ(registry.load()->bucketCount, 37u);
    // The bucket count is fixed at the start, but the bucket array does not exist until something
    // is inserted.
    EXPECT_EQ(registry.load()->buckets, nullptr);
  }
  ASSERT_NE(g_ChunkRegistry.load(), nullptr);
  ASSERT_NE(g_TreeRegistry.load(), nullptr);
  ASSERT_NE(g_LastTable.load(), nullptr);
  EXPECT_NE(ArabicShaper::Get(), nullptr) << "the start builds the shaping table";

  // Fill the first registry and the last table, and give the chunk registry its bitmap.
  SharedString key(nullptr);
  key.Assign("key", 3);
  // Static, so the address handed to the registry stays valid even if an ASSERT leaves the test
  // early and TearDown runs the release callback.
  static u32 s_Released;
  s_Released = 0;  // counted afresh by each run of the test
  void* firstBuckets;
  {
    // The registry's section is held for the insert and for reading the bucket pointer that the
    // insert created.
    SectionLock lock(first->section);
    ASSERT_NE(first->Insert(key, key, &s_Released, [](void* v) { ++*static_cast<u32*>(v); }), nullptr);
    firstBuckets = first->buckets;
  }
  ASSERT_NE(g_LastTable.load()->Insert(key, SharedString(), nullptr, nullptr), nullptr);
  void* lastBuckets = g_LastTable.load()->buckets;
  HeapOwner owner;
  void* block;
  {
    // The pool set is scoped so that it is gone before the shutdown; allocating and freeing one
    // block is enough to make the chunk registry build its bitmap.
    HandlePoolSet pools(&owner);
    block = pools.Pool(3)->Allocate(40, 0, 0);
    pools.Pool(3)->Free(block);
  }
  // The test's own reference, two from the first registry, where the string serves as both keys,
  // and one from the last table: 1 + 2 + 1 = 4.
  EXPECT_EQ(key.ShareCount(), 4u);

  EXPECT_EQ(System::Initialize(r), kResultOk);
  EXPECT_EQ(System::InitializeCount(), 2);
  System::Shutdown();
  EXPECT_TRUE(System::IsInitialized());
  EXPECT_EQ(g_ResourceCaches[0].load(), first) << "one Shutdown of two keeps the record";

  // Cleared so that the log holds nothing but the frees of the final Shutdown.
  g_Log.freed.clear();
  System::Shutdown();
  EXPECT_FALSE(System::IsInitialized());
  for (auto& registry : g_ResourceCaches) EXPECT_EQ(registry.load(), nullptr);
  EXPECT_EQ(g_ChunkRegistry.load(), nullptr);
  EXPECT_EQ(g_TreeRegistry.load(), nullptr);
  EXPECT_EQ(g_LastTable.load(), nullptr);
  EXPECT_EQ(ArabicShaper::Get(), nullptr);
  EXPECT_EQ(s_Released, 1u);
  EXPECT_EQ(key.ShareCount(), 1u) << "both keys of every node released";
  // Destroyed in reverse: the last table, the chunk bitmap, the first registry, then the record.
  auto at = [](void* p) { return std::find(g_Log.freed.begin(), g_Log.freed.end(), p) - g_Log.freed.begin(); };
  ASSERT_GE(g_Log.freed.size(), 4u);
  // Positions in the free log are compared: the smaller index was freed earlier. A pointer that
  // was never freed gets the log's size as its position.
  EXPECT_LT(at(lastBuckets), at(firstBuckets));
  // The first registry has the same address as the record itself, so its pointer identifies the
  // record's block.
  EXPECT_EQ(g_Log.freed.back(), static_cast<void*>(first)) << "the record goes last";
}

TEST_F(SystemTest, MemoryHooksComeInPairsAndAreNeededToStart) {
  ResultCode r;
  EXPECT_EQ(System::SetMemoryHooks(&Testing::LoggedAllocate, nullptr, r), kResultFailed);
  EXPECT_EQ(System::SetMemoryHooks(nullptr, &Testing::LoggedFree, r), kResultFailed);
  EXPECT_EQ(g_HostHooks.allocate, &Testing::LoggedAllocate) << "a refused call keeps the hooks";
  // Clearing both hooks is a valid pair and is accepted; the refusal comes later, from Initialize,
  // and leaves the count at 0.
  EXPECT_EQ(System::SetMemoryHooks(nullptr, nullptr, r), kResultOk);
  EXPECT_EQ(g_HostHooks.allocate, nullptr);
  EXPECT_EQ(System::Initialize(r), kResultFailed);
  EXPECT_EQ(System::InitializeCount(), 0);
}

TEST_F(SystemTest, PageHooksTakeAPowerOfTwoOfAtLeast4096) {
  // 2048 is a power of two but too small, 12288 is 3 x 4096 and so large enough but no power of
  // two, and 0x10000 with one hook missing fails despite its valid size.
  const struct {
    u32 size;
    bool bothHooks;
    ResultCode expected;
  } kCases[] = {{4096, true, kResultOk},     {2048, true, kResultFailed}, {12288, true, kResultFailed},
                {0, true, kResultFailed},    {0x10000, false, kResultFailed}, {0x10000, true, kResultOk}};
  for (const auto& c : kCases) {
    ResultCode r;
    System::SetPageHooks(c.size, &Testing::LoggedPageAllocate, c.bothHooks ? &Testing::LoggedPageFree : nullptr, r);
    EXPECT_EQ(r, c.expected) << c.size;
  }
  ResultCode r;
  System::SetPageHooks(8192, &Testing::LoggedPageAllocate, &Testing::LoggedPageFree, r);
  System::SetPageHooks(2048, &Testing::LoggedPageAllocate, &Testing::LoggedPageFree, r);
  EXPECT_EQ(g_HostHooks.chunkSize, 8192u) << "a refused size keeps the earlier one";
}

TEST_F(SystemTest, SettersAreRefusedWhileInitialisedAndSetHookAlways) {
  ResultCode r;
  EXPECT_EQ(System::SetHook(nullptr, r), kResultHookNotSupported);
  ASSERT_EQ(System::Initialize(r), kResultOk);
  PlatformObject object;
  EXPECT_EQ(System::SetPlatformObject(&object, r), kResultFailed);
  EXPECT_EQ(System::SetMemoryHooks(nullptr, nullptr, r), kResultFailed);
  // 4096 and both hooks would pass on a stopped system, so this refusal comes from the running
  // state alone. The chunk size stays at the fixture's 0x10000.
  EXPECT_EQ(System::SetPageHooks(4096, &Testing::LoggedPageAllocate, &Testing::LoggedPageFree, r), kResultFailed);
  EXPECT_EQ(System::SetHook(&object, r), kResultHookNotSupported);
  EXPECT_EQ(g_HostHooks.chunkSize, 0x10000u);
  EXPECT_NE(System::GetPlatformObject(), &object);
}

TEST_F(SystemTest, ANullPlatformObjectInstallsTheDefaultWhoseCreatorsAnswerNull) {
  ResultCode r;
  // Overrides nothing; a distinct object is all that is needed to see which one is installed.
  class HostObject : public PlatformObject {};
  HostObject host;
  EXPECT_EQ(System::SetPlatformObject(&host, r), kResultOk);
  EXPECT_EQ(System::GetPlatformObject(), &host);
  EXPECT_EQ(System::SetPlatformObject(nullptr, r), kResultOk);
  PlatformObject* fallback = System::GetPlatformObject();
  ASSERT_NE(fallback, nullptr);
  EXPECT_NE(fallback, &host);
  EXPECT_EQ(fallback->CreateDataSource(), nullptr);
  EXPECT_EQ(fallback->CreateImageSource(), nullptr);
  EXPECT_EQ(fallback->CreateGradientSource(), nullptr);
  EXPECT_EQ(fallback->OpenFont(u"Sans", 0, 12), nullptr);
}

TEST_F(SystemTest, AStartWithoutItsRecordIsRefusedAndAnUnmatchedShutdownChangesNothing) {
  ResultCode r;
  // With allocation refused the record cannot be made. Initialize then fails without raising the
  // count or publishing a registry pointer.
  g_Log.refuseAllocations = true;
  EXPECT_EQ(System::Initialize(r), kResultFailed);
  EXPECT_EQ(System::InitializeCount(), 0);
  EXPECT_EQ(g_ResourceCaches[0].load(), nullptr);
  EXPECT_EQ(g_ChunkRegistry.load(), nullptr);

  // The counter is not reset between tests, so the two extra shutdowns are measured from here.
  const u32 unmatched = System::UnmatchedShutdowns();
  System::Shutdown();
  System::Shutdown();
  EXPECT_EQ(System::InitializeCount(), 0) << "the count never goes negative";
  EXPECT_EQ(System::UnmatchedShutdowns(), unmatched + 2);
  g_Log.refuseAllocations = false;
  EXPECT_EQ(System::Initialize(r), kResultOk);
  // A single start brings the count to 1, so neither the failed start nor the unmatched shutdowns
  // left anything to make up for.
  EXPECT_EQ(System::InitializeCount(), 1);
}

TEST_F(SystemTest, NamedPoolsNeedTheSystemAndAPageThatHoldsABlock) {
  HeapOwner owner;
  HandlePoolSet pools(&owner);
  static const char kName[] = "Glyphs";
  // An array of its own, so its text equals kName while its address differs.
  char sameText[] = "Glyphs";
  EXPECT_EQ(HostApi::CreateNamedPool(&pools, kName, 320, 8), nullptr) << "no system yet";
  ResultCode r;
  ASSERT_EQ(System::Initialize(r), kResultOk);
  EXPECT_EQ(HostApi::CreateNamedPool(nullptr, kName, 320, 8), nullptr);

  // The figures follow from a 4096-byte page and a 24-byte header rounded up to the alignment. For
  // "a", (4096 - 24) / 320 gives 12 blocks; for "e", the header becomes 32 and 4064 bytes fit
  // exactly once, so 4065 is refused. Size 0 and alignments 0 and 12 are refused too. In "j",
  // adding the header would wrap to 16 in 32 bits, yet the pool is refused as well.
  const struct {
    const char* name;
    u32 size, alignment;
    bool made;
    u32 header, perPage;
  } kCases[] = {{"a", 320, 8, true, 24, 12},    {"b", 224, 4, true, 24, 18},   {"c", 4072, 8, true, 24, 1},
                {"d", 4073, 8, false, 0, 0},    {"e", 4064, 16, true, 32, 1},  {"f", 4065, 16, false, 0, 0},
                {"g", 32, 0, false, 0, 0},      {"h", 32, 12, false, 0, 0},    {"i", 0, 8, false, 0, 0},
                {"j", 0xFFFFFFF0u, 16, false, 0, 0}};
  for (const auto& c : kCases) {
    FixedPool* pool = HostApi::CreateNamedPool(&pools, c.name, c.size, c.alignment);
    ASSERT_EQ(pool != nullptr, c.made) << c.name;
    if (!pool) continue;
    EXPECT_EQ(pool->HeaderSize(), c.header) << c.name;
    EXPECT_EQ(pool->BlocksPerPage(), c.perPage) << c.name;
  }
  FixedPool* first = HostApi::CreateNamedPool(&pools, kName, 48, 8);
  ASSERT_NE(first, nullptr);
  // The differing size of 96 is ignored: an existing name returns its pool as it was first made.
  EXPECT_EQ(HostApi::CreateNamedPool(&pools, kName, 96, 8), first) << "found by its name's address";
  FixedPool* second = HostApi::CreateNamedPool(&pools, sameText, 48, 8);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, first) << "an equal text elsewhere names another pool";
}

}  // namespace
}  // namespace Wisp
