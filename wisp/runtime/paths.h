// The runtime's path service: handlers claiming path prefixes with a capability mask,
// aliases rewriting prefixes, the executable's folder as the base of relative paths, and
// path objects that bind to the handler serving them. Made when the player system
// starts and cleared when it stops. "/" and "\" are equal in every prefix comparison.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "wisp/runtime/collections.h"
#include "wisp/runtime/orderedtree.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class Path;

class PathHandler {
 public:
  // prefixes: NUL-separated, count of them. caseSensitive: prefixes compare exactly.
  PathHandler(const char* prefixes, u32 count, u32 mask, bool caseSensitive)
      : m_Prefixes(prefixes), m_Count(count), m_Mask(mask), m_CaseSensitive(caseSensitive) {}
  virtual ~PathHandler() = default;
  // Takes a path bound to this handler with its resolved text; false refuses it.
  virtual bool Accept(Path& path, const char* resolved);

  // The first prefix that matches the start of the path, or null.
  const char* MatchingPrefix(const char* path) const;
  u32 Mask() const { return m_Mask; }

 private:
  const char* m_Prefixes;
  u32 m_Count;
  u32 m_Mask;
  bool m_CaseSensitive;
};

struct PathAlias {
  SharedString prefix;
  SharedString target;
};

// A lock that its owner thread may take again; waiters spin and yield.
class RecursiveSpinLock {
 public:
  void Acquire();
  void Release();
  u32 Depth() const { return m_Count; }

 private:
  std::atomic<u32> m_Word{0};
  u32 m_Count = 0;
  std::atomic<u64> m_Owner{0};
  std::atomic<u32> m_Waiting{0};
};

class PathRegistry {
 public:
  static constexpr u32 kMaxPath = 255;
  static constexpr u32 kMaxBase = 254;
  static constexpr u32 kBindMask = 0xF7;
  using HostResolver = bool (*)(const char* path, char* out, u32 capacity);

  // Counted start and stop: the first start makes the registry and records the
  // executable's folder; the last stop marks it invalid.
  static bool Start();
  static void Stop();
  // The registry while started; null before the first start and after the last stop.
  static PathRegistry* Get();
  static u32 StartCount() { return s_StartCount; }

  void AddHandler(PathHandler* handler);
  bool AddAlias(const char* prefix, const char* target);
  void SetHostResolver(HostResolver resolver) { m_Resolver = resolver; }
  // The folder relative paths are joined to (at most 254 characters; "X:" gets "\").
  void SetBase(const char* folder);
  const char* Base() const { return m_Base; }

  // The handler whose mask is the largest subset of the requested one among those with a
  // matching prefix; a matching handler outside the mask sets the error flag.
  PathHandler* FindHandler(const char* path, u32 mask);
  // The path with its first matching alias replaced by the alias's expanded target.
  void ExpandAliases(const char* path, char* out, u32 capacity) const;
  // Aliases, handler, and relative paths through the host resolver or the base.
  PathHandler* Resolve(const char* path, u32 mask, char* out, u32 capacity);
  // The path's components after the base's ("." skipped, ".." popping, never past the root).
  static void Join(const char* path, const char* base, char* out, u32 capacity);

  u32 HandlerCount() const { return m_Handlers.Count(); }
  u32 AliasCount() const { return m_Aliases.Count(); }
  bool ErrorFlag() const { return m_Error; }
  void ClearError() { m_Error = false; }
  u32 Generation() const { return m_Generation; }
  RecursiveSpinLock& Lock() { return m_Lock; }

 private:
  PathRegistry();
  ~PathRegistry();

  OrderedTree m_Handlers;  // keyed by registration number: in-order is registration order
  u32 m_NextHandler = 0;
  PlayerArray<PathAlias> m_Aliases;
  RecursiveSpinLock m_Lock;
  bool m_Error = false;
  u32 m_Generation = 1;
  HostResolver m_Resolver = nullptr;
  char m_Base[kMaxBase + 2] = {};

  static PathRegistry* s_Registry;
  static u32 s_StartCount;
};

// A path text bound to the handler that serves it.
class Path {
 public:
  static constexpr u32 kUnbound = 0x80000000;
  enum Error : u32 { kNoHandler = 4, kRegistryError = 6 };
  using ErrorCallback = void (*)(Path& path, u32 code);

  Path() = default;
  virtual ~Path() = default;
  virtual Path* Clone() const;
  virtual void DestroyAndFree();
  virtual const char* GetText() const { return m_Text.Data() ? m_Text.Data() : ""; }
  // Canonicalises, then binds; false when no handler serves the path.
  virtual bool SetFromCString(const char* text);
  virtual bool Set(const Path& other) { return SetFromCString(other.GetText()); }
  virtual bool Append(const char* tail);
  virtual void GetParent(Path& parent) const;

  PathHandler* Handler() const { return m_Handler; }
  u32 Stamp() const { return m_Stamp; }
  void SetErrorCallback(ErrorCallback callback) { m_OnError = callback; }
  // The parent text of a path text.
  static void ParentOf(const char* text, char* out, u32 capacity);

 private:
  bool Bind();

  SharedString m_Text;
  PathHandler* m_Handler = nullptr;
  u32 m_Stamp = kUnbound;
  ErrorCallback m_OnError = nullptr;
};

// Processor and system facts; only the processor count is used (by the spin lock).
struct SystemInfo {
  u32 processorCount;
  u32 allocationGranularity;
  u64 lowestAddress;
  u64 highestAddress;
  u64 addressRange;
  u32 vendor;
  u32 family;
  u32 model;
  u32 l1DataKiB;
  u32 l2KiB;
  u32 cacheFlushSize;
  char drives[64];

  static const SystemInfo& Get();
  // The vendor number of a CPUID vendor text.
  static u32 VendorOf(const char* text);
};
void QuerySystemInfo(SystemInfo& info);

}  // namespace Wisp
