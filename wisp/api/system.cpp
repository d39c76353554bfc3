/*
 * Starts and stops the process-wide state that players share, and keeps the hash table behind its
 * resource caches. Host hooks and the platform object are set first, since they are refused once
 * the system runs. The first Initialize builds one record of registries and publishes pointers to
 * its parts in globals; later calls just raise a count. The Shutdown that brings the count to zero
 * takes everything down in reverse. The System calls that change this state hold one static lock.
 */
#include "wisp/port/system.h"

#include <new>

#include "keel/core/debugoutput.h"
#include "wisp/core/systemevents.h"
#include "wisp/port/codepages.h"

namespace Wisp {

// These point into the single SystemRecord and are null whenever no record exists.
std::atomic<ResourceCache*> g_ResourceCaches[kResourceCacheCount];
std::atomic<TreeRegistry*> g_TreeRegistry{nullptr};
std::atomic<ResourceCache*> g_LastTable{nullptr};

// Initialize calls not yet matched by a Shutdown; it never goes below zero.
std::atomic<s32> System::s_Count{0};
std::atomic<u32> System::s_UnmatchedShutdowns{0};

namespace {

// Sections made by static initialisation, before any call of the interface.
struct StaticSection {
  CriticalSection section;
  StaticSection() { section.Init(); }
};
// Shutdown leaves both sections alone, so they also serve a later Initialize.
StaticSection s_SystemLock;
StaticSection s_HostResourceLock;

PlatformObject s_DefaultPlatformObject;
// Never null: setting a null object brings back the default one.
PlatformObject* s_PlatformObject = &s_DefaultPlatformObject;

// All registries share one allocation, so they appear and go together.
struct SystemRecord {
  ResourceCache registries[kResourceCacheCount];
  ChunkRegistry chunks;
  TreeRegistry tree;
  ResourceCache last;
};
SystemRecord* s_Record = nullptr;

u32 HashKey(const SharedString& first, const SharedString& second) {
  // FNV-1a over both strings with no separator, so ("ab", "c") and ("a", "bc") get the same hash.
  // They merely share a bucket; each node keeps its two strings apart.
  u32 hash = 2166136261u;
  for (const SharedString* key : {&first, &second})
    for (u32 i = 0; i < key->Length(); ++i) hash = (hash ^ static_cast<u8>(key->Data()[i])) * 16777619u;
  return hash;
}

ResultCode& Answer(ResultCode& result, ResultCode code) {
  result = code;
  return result;
}

SystemRecord* BuildRecord() {
  void* memory = MemAlloc(nullptr, nullptr, sizeof(SystemRecord), 0, 0);
  if (!memory) return nullptr;
  auto* record = new (memory) SystemRecord;
  // Each part is initialised before its pointer is stored. The release order lets a thread that
  // loads the pointer with acquire order see a finished registry.
  for (u32 i = 0; i < kResourceCacheCount; ++i) {
    record->registries[i].Init();
    g_ResourceCaches[i].store(&record->registries[i], std::memory_order_release);
  }
  record->chunks.Init();
  g_ChunkRegistry.store(&record->chunks, std::memory_order_release);
  record->tree.section.Init();
  g_TreeRegistry.store(&record->tree, std::memory_order_release);
  record->last.Init();
  g_LastTable.store(&record->last, std::memory_order_release);
  return record;
}

void DestroyRecord(SystemRecord* record) {
  // Runs BuildRecord backwards and clears each global before its part is destroyed. It does not
  // wait for threads that loaded a pointer earlier, so they must be done by now.
  g_LastTable.store(nullptr, std::memory_order_release);
  record->last.Destroy();
  g_TreeRegistry.store(nullptr, std::memory_order_release);
  record->tree.tree.Clear();
  record->tree.section.Destroy();
  g_ChunkRegistry.store(nullptr, std::memory_order_release);
  record->chunks.Destroy();
  for (u32 i = kResourceCacheCount; i-- > 0;) {
    g_ResourceCaches[i].store(nullptr, std::memory_order_release);
    record->registries[i].Destroy();
  }
  record->~SystemRecord();
  MemFree(record);
}

}  // namespace

CriticalSection& HostResourceSection() { return s_HostResourceLock.section; }

// ---- ResourceCache ----

void ResourceCache::Init() {
  section.Init();
  count = 0;
  bucketCount = kBucketCount;
  // The first insert allocates the bucket array; an unused cache takes no memory for it.
  buckets = nullptr;
}

// Equal keys are not looked for, so a second insert adds a second node. No lock is taken here:
// threads sharing a cache must hold its section around the call.
ResourceCacheNode* ResourceCache::Insert(const SharedString& first, const SharedString& second, void* value,
                                         void (*releaseValue)(void*)) {
  return InsertAt(HashKey(first, second) % bucketCount, first, second, value, releaseValue);
}

ResourceCacheNode* ResourceCache::InsertAt(u32 bucket, const SharedString& first, const SharedString& second,
                                           void* value, void (*releaseValue)(void*)) {
  // On every null answer the value stays with the caller, as releaseValue has not been called.
  if (bucket >= bucketCount) return nullptr;
  if (!buckets) {
    void* memory = MemAlloc(nullptr, nullptr, sizeof(ResourceCacheNode*) * bucketCount, 0, 0);
    if (!memory) return nullptr;
    buckets = static_cast<ResourceCacheNode**>(memory);
    for (u32 i = 0; i < bucketCount; ++i) buckets[i] = nullptr;
  }
  void* memory = MemAlloc(nullptr, nullptr, sizeof(ResourceCacheNode), 0, 0);
  if (!memory) return nullptr;
  auto* node = new (memory) ResourceCacheNode{nullptr, first, second, value, releaseValue};
  ResourceCacheNode*& head = buckets[bucket];
  // The newest node goes to the front of its bucket, ahead of an older one with the same key.
  node->next = head;
  head = node;
  ++count;
  return node;
}

void ResourceCache::Clear() {
  if (buckets) {
    for (u32 i = 0; i < bucketCount; ++i) {
      while (ResourceCacheNode* node = buckets[i]) {
        // The node is unlinked before anything in it is released, so the bucket never leads to a
        // half-released node.
        buckets[i] = node->next;
        node->second.Release();
        node->first.Release();
        // A node without a releaseValue function does not own its value, which is then left alone.
        if (node->releaseValue && node->value) node->releaseValue(node->value);
        node->~ResourceCacheNode();
        MemFree(node);
      }
    }
    MemFree(buckets);
    // A null array makes the next insert allocate a fresh one, so a cleared cache can be used
    // again.
    buckets = nullptr;
  }
  count = 0;
}

void ResourceCache::Destroy() {
  Clear();
  section.Destroy();
}

// ---- System ----

ResultCode& System::Initialize(ResultCode& result) {
  SectionLock lock(s_SystemLock.section);
  const s32 count = s_Count.load(std::memory_order_relaxed);
  // Only the first start does any work; with a count of 2 this just stores 3.
  if (count > 0) {
    s_Count.store(count + 1, std::memory_order_release);
    return Answer(result, kResultOk);
  }
  // BuildRecord allocates through these hooks, so both must be set beforehand.
  if (!g_HostHooks.allocate || !g_HostHooks.free) return Answer(result, kResultFailed);
  // Without its record every registry of the player would be missing: refuse the start.
  s_Record = BuildRecord();
  if (!s_Record) return Answer(result, kResultFailed);
  Core::SystemStarted();
  HostApi::InstallCodePageConversion();
  // Stored last, so a failed start leaves the count at zero and can be tried again.
  s_Count.store(1, std::memory_order_release);
  return Answer(result, kResultOk);
}

void System::Shutdown() {
  SectionLock lock(s_SystemLock.section);
  const s32 count = s_Count.load(std::memory_order_relaxed);
  if (count <= 0) {
    // An extra call leaves the count alone. Each one is tallied, but only the first prints the
    // message.
    if (s_UnmatchedShutdowns.fetch_add(1, std::memory_order_relaxed) == 0)
      Keel::DebugPrintDefault("Wisp::System::Shutdown without a matching Initialize; ignored\n");
    return;
  }
  s_Count.store(count - 1, std::memory_order_release);
  // Going from 2 to 1 leaves everything running; going from 1 to 0 continues with the teardown.
  if (count > 1) return;
  HostApi::RemoveCodePageConversion();
  Core::SystemStopping();
  DestroyRecord(s_Record);
  s_Record = nullptr;
}

ResultCode& System::SetPlatformObject(PlatformObject* object, ResultCode& result) {
  SectionLock lock(s_SystemLock.section);
  if (IsInitialized()) return Answer(result, kResultFailed);
  s_PlatformObject = object ? object : &s_DefaultPlatformObject;
  return Answer(result, kResultOk);
}

PlatformObject* System::GetPlatformObject() { return s_PlatformObject; }

ResultCode& System::SetMemoryHooks(AllocateHook allocate, FreeHook free, ResultCode& result) {
  SectionLock lock(s_SystemLock.section);
  // Both hooks or neither: the test compares whether each is null. A change while running could
  // hand a block to a free function that did not allocate it.
  if (IsInitialized() || !allocate != !free) return Answer(result, kResultFailed);
  g_HostHooks.allocate = allocate;
  g_HostHooks.free = free;
  return Answer(result, kResultOk);
}

ResultCode& System::SetPageHooks(u32 pageSize, PageAllocateHook allocate, PageFreeHook free, ResultCode& result) {
  SectionLock lock(s_SystemLock.section);
  // The size must be a power of two even when both hooks are null. 0x1000 & 0xFFF is 0 and passes;
  // 0x1800 & 0x17FF is 0x1000 and is refused.
  if (IsInitialized() || !allocate != !free || pageSize < kMinimumPageSize || (pageSize & (pageSize - 1)))
    return Answer(result, kResultFailed);
  g_HostHooks.chunkSize = pageSize;
  g_HostHooks.pageAllocate = allocate;
  g_HostHooks.pageFree = free;
  return Answer(result, kResultOk);
}

ResultCode& System::SetHook(void* hook, ResultCode& result) {
  (void)hook;
  SectionLock lock(s_SystemLock.section);
  return Answer(result, kResultHookNotSupported);
}

}  // namespace Wisp
