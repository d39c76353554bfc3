// The process-wide side of the UI player: the host installs its memory hooks, chunk
// hooks and platform object, then starts the shared state with a count. The first
// Initialize builds the system record (nine 37-bucket resource caches, the chunk registry,
// the ordered-tree registry and a last table, each under its own section and published
// in its own pointer); the last Shutdown destroys it in reverse. Every operation but
// IsInitialized and GetPlatformObject runs inside the system lock; any thread may call.
#pragma once

#include <atomic>

#include "wisp/port/platformobject.h"
#include "wisp/port/resultcodes.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/orderedtree.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

// A resource cache: a hash table of 37 buckets under its own section, one per class of
// shared host resource. A node is keyed by two counted texts and holds a value that its
// release function gives back.
struct ResourceCacheNode {
  ResourceCacheNode* next;
  SharedString first;
  SharedString second;
  void* value;
  void (*releaseValue)(void* value);
};

struct ResourceCache {
  static constexpr u32 kBucketCount = 37;
  // The bucket of a resolved name: h = h * 33 + byte (bytes sign-extended), modulo 37.
  static u32 Hash(const SharedString& name);
  CriticalSection section;
  u32 count;
  u32 bucketCount;
  ResourceCacheNode** buckets;  // null until the first insertion

  void Init();
  // Adds a node at the head of its key's bucket (callers hold the section). Null on no memory.
  ResourceCacheNode* Insert(const SharedString& first, const SharedString& second, void* value,
                            void (*releaseValue)(void*));
  // The same into the given bucket (registries keyed by another hash of their own).
  ResourceCacheNode* InsertAt(u32 bucket, const SharedString& first, const SharedString& second, void* value,
                              void (*releaseValue)(void*));
  // Unlinks and frees every node (second key, then first, then the value), then the buckets.
  void Clear();
  void Destroy();
};

struct TreeRegistry {
  CriticalSection section;
  OrderedTree tree;
};

constexpr u32 kResourceCacheCount = 9;
extern std::atomic<ResourceCache*> g_ResourceCaches[kResourceCacheCount];
extern std::atomic<TreeRegistry*> g_TreeRegistry;
extern std::atomic<ResourceCache*> g_LastTable;
// The section of the host resource registries, made at process start.
CriticalSection& HostResourceSection();

class System {
 public:
  static constexpr u32 kMinimumPageSize = 4096;

  // Counts a start; the first builds the system record. -1 without both memory hooks or
  // when the record cannot be had (the count then stays 0).
  static ResultCode& Initialize(ResultCode& result);
  // Counts a stop; the last destroys the record. At count 0 it changes nothing.
  static void Shutdown();
  static bool IsInitialized() { return s_Count.load(std::memory_order_acquire) != 0; }
  static s32 InitializeCount() { return s_Count.load(std::memory_order_acquire); }
  // Shutdown calls that found the count at 0 (each reported; only the first is logged).
  static u32 UnmatchedShutdowns() { return s_UnmatchedShutdowns.load(std::memory_order_relaxed); }

  // The object, or the default one for null; -1 while initialised.
  static ResultCode& SetPlatformObject(PlatformObject* object, ResultCode& result);
  static PlatformObject* GetPlatformObject();
  // Both hooks (both null clears them); -1 while initialised or with exactly one null.
  static ResultCode& SetMemoryHooks(AllocateHook allocate, FreeHook free, ResultCode& result);
  // The chunk size (a power of two, at least 4096) and its hooks; -1 while initialised,
  // with exactly one null hook, or a bad size. A refused call keeps the earlier hooks.
  static ResultCode& SetPageHooks(u32 pageSize, PageAllocateHook allocate, PageFreeHook free, ResultCode& result);
  // Hooks of this kind are not supported: always -20, nothing changes.
  static ResultCode& SetHook(void* hook, ResultCode& result);

 private:
  static std::atomic<s32> s_Count;
  static std::atomic<u32> s_UnmatchedShutdowns;
};

}  // namespace Wisp
