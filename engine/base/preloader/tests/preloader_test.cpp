#include "engine/base/preloader/preloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/memory/allocator.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace {

// What the loaders of a test see and do.
struct LoadLog {
  std::vector<u32> keys;  // in the order the loaders ran
  std::map<u32, void*> objects;
  std::vector<u32> extraKeys;  // what the chaining loader requests
  std::vector<u32> extraOutputs;
};
LoadLog* g_Log = nullptr;

void* NewObject() { return mem::AllocatorAlloc(16, 8); }

// Answers one arena object per key, made at its first load.
void* ObjectLoader(loa::RequestSlot* slot) {
  g_Log->keys.push_back(slot->key);
  void*& object = g_Log->objects[slot->key];
  if (!object) object = NewObject();
  return object;
}

void* FailingLoader(loa::RequestSlot* slot) {
  g_Log->keys.push_back(slot->key);
  return nullptr;
}

// Loads its key and requests the extra keys, as a resource that references others.
void* ChainingLoader(loa::RequestSlot* slot) {
  void* object = ObjectLoader(slot);
  g_Log->extraOutputs.assign(g_Log->extraKeys.size(), 0xFFFFFFFFu);
  for (size_t i = 0; i < g_Log->extraKeys.size(); ++i) {
    loa::GetInterface()->Request(g_Log->extraKeys[i], &g_Log->extraOutputs[i], &ObjectLoader, 0, 0);
  }
  return object;
}

std::vector<std::string>* g_Lines = nullptr;
void CollectLine(u32, const char* text) {
  if (g_Lines) g_Lines->push_back(text);
}

class Preloader : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Log = &log;
    g_Lines = &lines;
    Keel::AddDebugSinkFunction(&CollectLine);
    ASSERT_TRUE(loa::Init());
    loa::SetInterface(&service);
    big::SetInterface(&files);
  }
  void TearDown() override {
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    loa::Shutdown();
    Keel::RemoveDebugSinkFunction(&CollectLine);
    g_Lines = nullptr;
    for (auto& [key, object] : log.objects) mem::AllocatorFree(object);
    g_Log = nullptr;
  }
  static u32 Ref(void* object) { return Keel::ToRef32(object); }
  bool Logged(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  loa::Implementation service;
  FakeBigFiles files;
  LoadLog log;
  std::vector<std::string> lines;
};

TEST_F(Preloader, ServiceIdentity) {
  EXPECT_EQ(2u, service.GetInterfaceVersion());
  EXPECT_STREQ("loa::Implementation", service.GetClassRecord()->className);
  loa::impPreload preload(nullptr);
  EXPECT_EQ(2u, preload.GetInterfaceVersion());
  EXPECT_STREQ("loa::impPreload", preload.GetClassRecord()->className);
  EXPECT_TRUE(loa::HasThreadRing());
}

TEST_F(Preloader, NullKeyWritesZeroAndQueuesNothing) {
  u32 out = 0xDEADBEEF;
  EXPECT_EQ(0, service.Request(0, &out, &ObjectLoader, 0, 0));
  EXPECT_EQ(0u, out);
  EXPECT_EQ(0, service.Request(0, nullptr, &ObjectLoader, 0, 0));
  service.Flush();
  EXPECT_TRUE(log.keys.empty());
}

TEST_F(Preloader, SameKeyTwiceLoadsOnceAndSharesByUseCount) {
  u32 first = 0, second = 0;
  service.Request(5, &first, &ObjectLoader, 0, 0);
  service.Request(5, &second, &ObjectLoader, 0, 0);
  service.Flush();
  ASSERT_EQ(std::vector<u32>{5}, log.keys);
  void* object = log.objects[5];
  EXPECT_EQ(Ref(object), first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(2, service.UseCountOfKey(5));
  EXPECT_EQ(2, service.UseCountOfObject(object));
  EXPECT_EQ(5u, service.KeyOf(object));
  EXPECT_EQ(object, service.ObjectOf(5));

  EXPECT_FALSE(service.Release(object));
  EXPECT_TRUE(service.Release(object));
  EXPECT_EQ(nullptr, service.ObjectOf(5));
  EXPECT_EQ(0u, service.KeyOf(object));
  EXPECT_EQ(0, service.UseCountOfKey(5));
  EXPECT_TRUE(service.Release(object));  // no longer known
  EXPECT_TRUE(service.Release(nullptr));

  // Released: the next request loads it again.
  service.Request(5, &first, &ObjectLoader, 0, 0);
  service.Flush();
  EXPECT_EQ((std::vector<u32>{5, 5}), log.keys);
}

TEST_F(Preloader, LoaderRequestsAreCarriedOutByTheSameFlush) {
  log.extraKeys = {2, 3};
  u32 out = 0;
  service.Request(1, &out, &ChainingLoader, 0, 0);
  service.Flush();
  EXPECT_EQ((std::vector<u32>{1, 2, 3}), log.keys);
  EXPECT_EQ(Ref(log.objects[1]), out);
  EXPECT_EQ((std::vector<u32>{Ref(log.objects[2]), Ref(log.objects[3])}), log.extraOutputs);
  EXPECT_EQ(0u, loa::CurrentKey());
}

// Requests its extra keys and carries them out at once with a flush of its own.
void* FlushingLoader(loa::RequestSlot* slot) {
  void* object = ChainingLoader(slot);
  loa::GetInterface()->Flush();
  return object;
}

TEST_F(Preloader, LoaderMayFlushTheRingItself) {
  log.extraKeys = {2, 3};
  u32 outA = 0, outB = 0;
  service.Request(1, &outA, &FlushingLoader, 0, 0);
  service.Request(4, &outB, &ObjectLoader, 0, 0);
  service.Flush();
  EXPECT_EQ((std::vector<u32>{1, 4, 2, 3}), log.keys);  // the inner flush takes what was queued
  EXPECT_EQ(Ref(log.objects[1]), outA);
  EXPECT_EQ(Ref(log.objects[4]), outB);
  EXPECT_EQ((std::vector<u32>{Ref(log.objects[2]), Ref(log.objects[3])}), log.extraOutputs);
  EXPECT_EQ(1, service.UseCountOfKey(1));
}

TEST_F(Preloader, NullFromTheLoaderLeavesTheKeyUnregistered) {
  u32 out = 0xDEADBEEF;
  service.Request(9, &out, &FailingLoader, 0, 0);
  service.Flush();
  EXPECT_EQ(0u, out);
  EXPECT_EQ(nullptr, service.ObjectOf(9));
  service.Request(9, &out, &FailingLoader, 0, 0);
  service.Request(9, nullptr, nullptr, 0, 0);  // no loader: nothing loaded
  service.Flush();
  EXPECT_EQ((std::vector<u32>{9, 9}), log.keys);
}

TEST_F(Preloader, RegisterAddRefAndUseCounts) {
  void* object = NewObject();
  void* other = NewObject();
  service.Register(7, object);
  EXPECT_EQ(1, service.UseCountOfObject(object));
  service.AddRef(object);
  service.AddRef(nullptr);
  service.AddRef(other);  // not in the tables
  EXPECT_EQ(2, service.UseCountOfKey(7));
  EXPECT_EQ(0, service.UseCountOfObject(other));
  service.SetUseCount(object, 5);
  EXPECT_EQ(5, service.UseCountOfKey(7));
  service.SetUseCount(other, 3);
  EXPECT_EQ(0u, service.KeyOf(other));

  // A new object under the same key replaces the old one in both maps.
  service.Register(7, other);
  EXPECT_EQ(1, service.UseCountOfKey(7));
  EXPECT_EQ(0u, service.KeyOf(object));
  EXPECT_TRUE(service.Release(object));
  EXPECT_EQ(other, service.ObjectOf(7));
  EXPECT_TRUE(service.Release(other));

  // Null may be registered.
  service.Register(8, nullptr);
  EXPECT_EQ(1, service.UseCountOfKey(8));
  EXPECT_EQ(0u, service.KeyOf(nullptr));
  mem::AllocatorFree(object);
  mem::AllocatorFree(other);
}

// Holders that outlive the loading side (render-parameter copies released after the engine's
// loader shutdown) keep counting: only the last release of a shared object answers true.
TEST_F(Preloader, UsesStillHeldAtShutdownGoOnCounting) {
  void* shared = NewObject();
  void* single = NewObject();
  void* stranger = NewObject();
  void* forgotten = NewObject();
  service.Register(9, shared);
  service.AddRef(shared);
  service.AddRef(shared);  // three holders
  service.Register(10, single);
  service.Register(11, forgotten);
  loa::Shutdown();
  EXPECT_EQ(nullptr, service.ObjectOf(9)) << "no request finds an object after shutdown";
  EXPECT_EQ(0u, service.KeyOf(shared));
  EXPECT_FALSE(service.Release(shared));
  service.AddRef(shared);  // a copy made after shutdown counts too
  EXPECT_FALSE(service.Release(shared));
  EXPECT_FALSE(service.Release(shared));
  EXPECT_TRUE(service.Release(shared)) << "the last holder frees it";
  EXPECT_TRUE(service.Release(single));
  EXPECT_TRUE(service.Release(stranger)) << "an object the loader never had is its holder's own";
  // A new start forgets what the last run left held.
  ASSERT_TRUE(loa::Init());
  EXPECT_TRUE(service.Release(forgotten));
  for (void* object : {shared, single, stranger, forgotten}) mem::AllocatorFree(object);
}

// Loaders of distinct kinds, each making one arena object per key like ObjectLoader.
template <int Kind>
void* KindLoader(loa::RequestSlot* slot) {
  return ObjectLoader(slot);
}
constexpr loa::Loader kKinds[] = {&KindLoader<0>, &KindLoader<1>, &KindLoader<2>, &KindLoader<3>};

TEST_F(Preloader, AKeyAnswersOnlyRequestsOfTheKindThatMadeIt) {
  u32 key = 100;
  for (loa::Loader made : kKinds) {
    for (loa::Loader asked : kKinds) {
      ++key;
      u32 first = 0, second = 0xDEADBEEF, third = 0xDEADBEEF;
      service.Request(key, &first, made, 0, 0);
      service.Flush();
      service.Request(key, &second, asked, 0, 0);
      service.Request(key, &third, asked, 0, 0);
      service.Flush();
      ASSERT_NE(0u, first);
      const bool same = made == asked;
      EXPECT_EQ(same ? first : 0u, second) << key;
      EXPECT_EQ(second, third) << key;
      EXPECT_EQ(same ? 3 : 1, service.UseCountOfKey(key)) << key;
      size_t said = 0;
      char text[32];
      std::snprintf(text, sizeof(text), "$k%08X refused", key);
      for (const std::string& line : lines) said += line.find(text) != std::string::npos;
      EXPECT_EQ(same ? 0u : 1u, said) << "a refusal is said once: " << key;
    }
  }
  EXPECT_EQ(16u, log.keys.size()) << "a refused request runs no loader";

  // An object registered with a kind answers that kind; one registered without answers no loader.
  void* object = NewObject();
  service.RegisterAs(300, object, kKinds[2]);
  service.Register(301, object);
  u32 asKind = 0, otherKind = 1, noKind = 1, noLoader = 0;
  service.Request(300, &asKind, kKinds[2], 0, 0);
  service.Request(300, &otherKind, kKinds[1], 0, 0);
  service.Request(301, &noKind, kKinds[2], 0, 0);
  service.Request(301, &noLoader, nullptr, 0, 0);
  service.Flush();
  EXPECT_EQ(Ref(object), asKind);
  EXPECT_EQ(0u, otherKind);
  EXPECT_EQ(0u, noKind);
  EXPECT_EQ(Ref(object), noLoader);
  mem::AllocatorFree(object);
}

// Requests the extra keys into a block of its own, then refuses its file and frees the block,
// as a reader whose file ends inside its fields does.
void* RefusingLoader(loa::RequestSlot* slot) {
  g_Log->keys.push_back(slot->key);
  auto* block = static_cast<u32*>(mem::AllocatorAlloc(4 * 8, 8));
  for (size_t i = 0; i < g_Log->extraKeys.size() && i < 8; ++i)
    loa::GetInterface()->Request(g_Log->extraKeys[i], &block[i], &ObjectLoader, 0, 0);
  mem::AllocatorFree(block);
  return nullptr;
}

TEST_F(Preloader, ARefusingLoadersRequestsAreWithdrawn) {
  log.extraKeys = {2, 3};
  u32 before = 0, refused = 0xDEADBEEF, after = 0;
  service.Request(1, &before, &ObjectLoader, 0, 0);
  service.Request(4, &refused, &RefusingLoader, 0, 0);
  service.Request(5, &after, &ObjectLoader, 0, 0);
  service.Flush();  // under ASan a delivery into the freed block would fail here
  EXPECT_EQ((std::vector<u32>{1, 4, 5}), log.keys);
  EXPECT_EQ(0u, refused);
  EXPECT_NE(0u, before);
  EXPECT_NE(0u, after);
  EXPECT_EQ(nullptr, service.ObjectOf(2));

  // The same by hand, and only what came after the mark: requests a loader already carried out
  // with a flush of its own are not touched.
  u32 kept = 0, dropped = 0xDEADBEEF;
  service.Request(6, &kept, &ObjectLoader, 0, 0);
  const u32 mark = service.RequestMark();
  service.Request(7, &dropped, &ObjectLoader, 0, 0);
  service.Withdraw(mark);
  service.Withdraw(mark);
  service.Flush();
  EXPECT_EQ(Ref(log.objects[6]), kept);
  EXPECT_EQ(0xDEADBEEFu, dropped);
  EXPECT_EQ(nullptr, service.ObjectOf(7));
}

// A SwapRef file: the 32-byte header (short 0 = 1 marks big-endian data) and the pairs.
std::vector<u8> SwapRefFile(const std::vector<std::pair<u32, u32>>& pairs, bool bigEndian, u32 claimedPairs) {
  std::vector<u8> bytes(32, 0);
  const u32 payload = claimedPairs * 8;
  std::memcpy(&bytes[4], &payload, 4);
  bytes[28] = bigEndian ? 1 : 0;
  for (auto [from, to] : pairs) {
    for (u32 word : {from, to}) {
      if (bigEndian) word = __builtin_bswap32(word);
      const u8* p = reinterpret_cast<const u8*>(&word);
      bytes.insert(bytes.end(), p, p + 4);
    }
  }
  return bytes;
}

TEST_F(Preloader, SwapRefLaterPartnerWinsInEitherByteOrder) {
  const std::vector<std::pair<u32, u32>> pairs = {{10, 20}, {11, 21}, {10, 30}};
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    files.files[0x500] = SwapRefFile(pairs, bigEndian, 3);
    service.LoadSwapRef(0x500);
    EXPECT_EQ(2u, loa::RemapTableSize());
    EXPECT_EQ(30u, loa::RemapKey(10));
    EXPECT_EQ(21u, loa::RemapKey(11));
    EXPECT_EQ(12u, loa::RemapKey(12));
    EXPECT_EQ(files.opened, files.released);
  }

  u32 out = 0;
  service.Request(10, &out, &ObjectLoader, 0, 0);
  service.Flush();
  EXPECT_EQ(std::vector<u32>{30}, log.keys);  // the loader sees the partner key
  EXPECT_EQ(log.objects[30], service.ObjectOf(30));
  EXPECT_EQ(nullptr, service.ObjectOf(10));
  EXPECT_EQ(30u, service.KeyOf(log.objects[30]));
}

TEST_F(Preloader, SwapRefReadsNoMorePairsThanTheFileHolds) {
  files.files[0x501] = SwapRefFile({{1, 2}, {3, 4}}, false, 1000000);
  files.files[0x501].push_back(0xAA);  // half a word
  service.LoadSwapRef(0x501);
  EXPECT_EQ(2u, loa::RemapTableSize());
  files.files[0x502] = SwapRefFile({{1, 2}, {3, 4}}, false, 1);
  service.LoadSwapRef(0x502);
  EXPECT_EQ(1u, loa::RemapTableSize());
}

TEST_F(Preloader, MissingSwapRefFileLogsAndEmptiesTheTable) {
  files.files[0x500] = SwapRefFile({{1, 2}}, false, 1);
  service.LoadSwapRef(0x500);
  ASSERT_EQ(1u, loa::RemapTableSize());
  service.LoadSwapRef(0x1234ABCD);
  EXPECT_TRUE(Logged("[Loading]ERR0006: SwapRef file $k1234ABCD can't be found in project\n"));
  EXPECT_EQ(0u, loa::RemapTableSize());
  EXPECT_EQ(1u, loa::RemapKey(1));
  service.LoadSwapRef(0);  // the null key changes nothing
  EXPECT_EQ(1, files.opened);
}

// Its opens fail but leave their stream to the caller, and it refuses to take them back.
class FailingOpens : public FakeBigFiles {
 public:
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(nullptr, 0);
    return false;
  }
  bool ReleaseFile(DataStream*) override {
    ++released;
    return false;
  }
};

TEST_F(Preloader, StreamOfAFailedOpenIsNotLeaked) {
  FailingOpens failing;
  big::SetInterface(&failing);
  service.LoadSwapRef(0x500);  // the leak check of the sanitizer build sees a stream left behind
  EXPECT_EQ(1, failing.released);
  EXPECT_TRUE(Logged("SwapRef file $k00000500 can't be found"));
  big::SetInterface(&files);
}

TEST_F(Preloader, AbortStopsEveryFlush) {
  u32 out = 0xDEADBEEF;
  service.Request(4, &out, &ObjectLoader, 0, 0);
  EXPECT_FALSE(service.IsAborted());
  service.Abort();
  service.Flush();
  EXPECT_TRUE(log.keys.empty());
  EXPECT_EQ(0xDEADBEEFu, out);
  service.Request(4, &out, &ObjectLoader, 0, 0);
  service.Flush();
  EXPECT_TRUE(log.keys.empty());
  EXPECT_TRUE(service.IsAborted());
}

TEST_F(Preloader, SaveTablesThenRestoreTables) {
  void* a = NewObject();
  void* b = NewObject();
  service.Register(1, a);
  service.Register(2, b);
  service.AddRef(b);
  service.SaveTables();
  EXPECT_EQ(nullptr, service.ObjectOf(1));
  EXPECT_EQ(0u, service.KeyOf(b));
  service.Register(3, a);
  service.RestoreTables();
  EXPECT_EQ(a, service.ObjectOf(1));
  EXPECT_EQ(b, service.ObjectOf(2));
  EXPECT_EQ(nullptr, service.ObjectOf(3));
  EXPECT_EQ(2, service.UseCountOfObject(b));
  EXPECT_EQ(1u, service.KeyOf(a));
  // The backup stays: restoring again gives the same tables.
  EXPECT_TRUE(service.Release(a));
  service.RestoreTables();
  EXPECT_EQ(a, service.ObjectOf(1));
  mem::AllocatorFree(a);
  mem::AllocatorFree(b);
}

TEST_F(Preloader, FormatObjectName) {
  char text[32];
  void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(0x12AB));
  service.FormatObjectName(text, sizeof(text), object);
  EXPECT_STREQ("000012AB", text);
  service.FormatObjectName(text, sizeof(text), nullptr);
  EXPECT_STREQ("00000000", text);
  service.FormatObjectName(text, 4, object);
  EXPECT_STREQ("000", text);
}

TEST_F(Preloader, FullRingGrowsInOrderAndLogsOnce) {
  constexpr u32 kCount = 2 * loa::kRingSlots + 10;
  std::vector<u32> outputs(kCount, 0);
  for (u32 i = 0; i < kCount; ++i) EXPECT_EQ(0, service.Request(i + 1, &outputs[i], &ObjectLoader, 0, 0));
  service.Flush();
  ASSERT_EQ(kCount, log.keys.size());
  for (u32 i = 0; i < kCount; ++i) {
    ASSERT_EQ(i + 1, log.keys[i]);
    ASSERT_EQ(Ref(log.objects[i + 1]), outputs[i]);
  }
  int grown = 0;
  for (const std::string& line : lines) grown += line.find("[Loading]Request ring full") != std::string::npos;
  EXPECT_EQ(1, grown);
}

std::vector<s32>* g_Answers = nullptr;
// Requests enough keys while the flush is under way that the write index wraps past the read index.
void* WrappingLoader(loa::RequestSlot* slot) {
  void* object = ObjectLoader(slot);  // loaded: what it requested is carried out
  for (u32 i = 0; i < loa::kRingSlots - 10; ++i) {
    g_Answers->push_back(loa::GetInterface()->Request(100000 + i, nullptr, &FailingLoader, 0, 0));
  }
  return object;
}

TEST_F(Preloader, RequestAnswersOneWhenTheWriteIndexWraps) {
  std::vector<s32> answers;
  g_Answers = &answers;
  for (u32 i = 1; i <= 10; ++i) service.Request(i, nullptr, i == 1 ? &WrappingLoader : &FailingLoader, 0, 0);
  service.Flush();
  g_Answers = nullptr;
  u32 ones = 0;
  for (s32 a : answers) ones += a == 1;
  EXPECT_EQ(1u, ones);
  EXPECT_EQ(loa::kRingSlots, log.keys.size());  // nothing lost, nothing grown
  EXPECT_FALSE(Logged("[Loading]Request ring full"));
}

TEST_F(Preloader, RequestWithoutARingQueuesNothing) {
  std::thread([this] {
    u32 out = 0xDEADBEEF;
    EXPECT_FALSE(loa::HasThreadRing());
    service.Request(3, &out, &ObjectLoader, 0, 0);
    EXPECT_EQ(0u, out);
    service.Flush();
  }).join();
  EXPECT_TRUE(log.keys.empty());
}

// Two threads with their own rings flush overlapping keys at the same time.
std::atomic<u32> g_LoadCounts[200];
void* CountingLoader(loa::RequestSlot* slot) {
  g_LoadCounts[slot->key].fetch_add(1);
  std::this_thread::sleep_for(std::chrono::microseconds(20));  // widens the window in which the other thread asks
  return mem::AllocatorAlloc(8, 8);
}

TEST_F(Preloader, TwoThreadsLoadEveryKeyOnce) {
  for (auto& c : g_LoadCounts) c = 0;
  // Both threads ask for the shared keys 50 to 149 first, in the same order, so each meets keys that
  // the other is loading; then each asks for keys of its own.
  auto keys = [](u32 ownFirst, u32 ownLast) {
    std::vector<u32> list;
    for (u32 key = 50; key <= 149; ++key) list.push_back(key);
    for (u32 key = ownFirst; key <= ownLast; ++key) list.push_back(key);
    return list;
  };
  std::atomic<int> ready{0};
  auto work = [&](std::vector<u32> list) {
    ASSERT_TRUE(loa::CreateThreadRing());
    std::vector<u32> outputs(2 * list.size(), 0);
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (size_t round = 0; round < 2; ++round) {
      for (size_t i = 0; i < list.size(); ++i) {
        service.Request(list[i], &outputs[round * list.size() + i], &CountingLoader, 0, 0);
      }
      service.Flush();
    }
    for (u32 out : outputs) EXPECT_NE(0u, out);
    loa::FreeThreadRing();
  };
  std::thread a(work, keys(1, 49));
  std::thread b(work, keys(150, 199));
  a.join();
  b.join();
  for (u32 key = 1; key < 200; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(1u, g_LoadCounts[key].load());
    const s32 uses = key >= 50 && key <= 149 ? 4 : 2;
    EXPECT_EQ(uses, service.UseCountOfKey(key));
    void* object = service.ObjectOf(key);
    for (s32 i = 0; i < uses; ++i) EXPECT_EQ(i + 1 == uses, service.Release(object));
    mem::AllocatorFree(object);
  }
}

// A preload engine whose reads finish when the test says so.
class FakePreloadEngine : public loa::PreloadEngine {
 public:
  bool Accept(u32 key, u32* handle) override {
    if (key == refusedKey) return false;
    *handle = ++lastHandle;
    return true;
  }
  void StartRead(u32 handle, void* block, u32 size, f32 timing, s32 priority) override {
    started.push_back({handle, size});
    EXPECT_FLOAT_EQ(0.02f, timing);
    EXPECT_EQ(-1, priority);
    std::memset(block, 0x5A, size);
  }
  bool IsComplete(u32 handle) override { return completed.count(handle) != 0; }
  void Cancel(u32 handle) override { cancelled.push_back(handle); }

  u32 refusedKey = 0;
  u32 lastHandle = 0;
  std::vector<std::pair<u32, u32>> started;  // handle, size
  std::map<u32, bool> completed;
  std::vector<u32> cancelled;
};

// Files of four bytes per key value; the size of key 0x77 is unknown.
class SizedFiles : public FakeBigFiles {
 public:
  u32 GetFileSize(u32 key) override { return key == 0x77 ? 0 : key * 4; }
};

TEST_F(Preloader, PreloadingVariantHandsOverCompletedReads) {
  FakePreloadEngine engine;
  engine.refusedKey = 0x66;
  SizedFiles sized;
  big::SetInterface(&sized);
  loa::impPreload preload(&engine);
  loa::SetInterface(&preload);
  u32 out = 0;
  preload.Request(0x10, &out, &ObjectLoader, 0, 1);
  preload.Request(0x10, &out, &ObjectLoader, 0, 1);  // already preloading
  preload.Request(0x20, &out, &ObjectLoader, 0, 1);
  preload.Request(0x30, &out, &ObjectLoader, 0, 0);  // no flag
  preload.Request(0x66, &out, &ObjectLoader, 0, 1);  // the engine refuses
  preload.Request(0x77, &out, &ObjectLoader, 0, 1);  // size unknown
  ASSERT_EQ((std::vector<std::pair<u32, u32>>{{1, 0x40}, {2, 0x80}}), engine.started);
  EXPECT_EQ(2u, preload.PendingPreloads());

  engine.completed[1] = true;
  u32 size = 99;
  u8* block = static_cast<u8*>(preload.TakePreloaded(0x10, &size));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0x40u, size);
  EXPECT_EQ(0x5A, block[0x3F]);
  mem::AllocatorFree(block);
  EXPECT_EQ(nullptr, preload.TakePreloaded(0x10, &size));  // forgotten
  EXPECT_EQ(0u, size);

  size = 99;
  EXPECT_EQ(nullptr, preload.TakePreloaded(0x20, &size));  // unfinished: cancelled and freed
  EXPECT_EQ(0u, size);
  EXPECT_EQ(std::vector<u32>{2}, engine.cancelled);
  EXPECT_EQ(0u, preload.PendingPreloads());

  // A key with a registered object is not read ahead.
  preload.Flush();
  preload.Request(0x10, &out, &ObjectLoader, 0, 1);
  EXPECT_EQ(2u, engine.started.size());
  preload.Flush();
  loa::SetInterface(&service);
}

TEST_F(Preloader, PreloadingVariantWithoutAnEngineReadsNothingAhead) {
  SizedFiles sized;
  big::SetInterface(&sized);
  loa::impPreload preload(nullptr);
  u32 out = 0, size = 7;
  preload.Request(0x10, &out, &ObjectLoader, 0, 1);
  EXPECT_EQ(nullptr, preload.TakePreloaded(0x10, &size));
  EXPECT_EQ(0u, size);
  preload.Flush();
  EXPECT_EQ(Ref(log.objects[0x10]), out);
  size = 7;
  EXPECT_EQ(nullptr, service.TakePreloaded(0x10, &size));
  EXPECT_EQ(0u, size);
}

}  // namespace
