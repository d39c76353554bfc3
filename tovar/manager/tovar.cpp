#include "tovar/tovar.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "keel/string/strformat.h"
#include "tovar/actor.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/keelmeminterface.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/threadpool.h"

namespace Tovar {
namespace {

bool g_Started = false;
KeelMemInterface* g_MemInterface = nullptr;
NavMeshManager* g_NavMeshManager = nullptr;
ActorManager* g_ActorManager = nullptr;
Pathfinder* g_Pathfinder = nullptr;
GlobalNavLinksManager* g_GlobalNavLinksManager = nullptr;
TovarThreadPool* g_ThreadPool = nullptr;
LogCallback g_LogCallback = nullptr;
ReportCallback g_ReportCallback = nullptr;
SingletonFactory g_Factory = {};

// Logged when the host starts the library a second time without shutting it down.
constexpr u32 kLogStartedTwice = 0x20000001u;

// Storage for an object of the class, built in place; null (nothing built) when the
// allocator has none. A constructor that throws gives its storage back.
template <class Base>
Base* Build(const SingletonMaker<Base>& maker, u32 alignment, u32 category, const char* tag) {
  const SingletonMaker<Base> made = maker.construct ? maker : SingletonMaker<Base>::template Of<Base>();
  // The objects hold pointers and vectors: a platform alignment above the asked one wins.
  void* storage = Alloc(made.size, made.alignment > alignment ? made.alignment : alignment, category, tag);
  if (!storage) return nullptr;
  try {
    return made.construct(storage);
  } catch (...) {
    Free(storage);
    throw;
  }
}

// Runs the destructor and gives the storage back; clears the global.
template <class T>
void Destroy(T*& object) {
  if (!object) return;
  void* storage = dynamic_cast<void*>(object);
  object->~T();
  Free(storage);
  object = nullptr;
}

}  // namespace

void Initialize(u32, u32, u8 threadFlag, const ThreadSettings* settings, u32 threadCount, u32 threadValue) {
  if (g_Started) {
    // A second set would replace the first, whose singletons nothing could free.
    TovarLog(kLogStartedTwice, "Tovar::Initialize called again without Tovar::Shutdown; the library keeps its set-up");
    return;
  }
  g_Started = true;
  if (void* storage = Alloc(sizeof(KeelMemInterface), alignof(KeelMemInterface), Category::Keel, "KeelMemInterface")) {
    g_MemInterface = new (storage) KeelMemInterface();
    g_MemInterface->SetId(KeelMemInterface::kAllocatorId);
  }
  g_NavMeshManager = Build(g_Factory.navMeshManager, 4, Category::Managers, "NavMeshManager");
  g_ActorManager = Build(g_Factory.actorManager, 4, Category::Managers, "ActorManager");
  g_Pathfinder = Build(g_Factory.pathfinder, 8, Category::Managers, "Pathfinder");
  g_GlobalNavLinksManager =
      Build(SingletonMaker<GlobalNavLinksManager>(), 4, Category::Managers, "GlobalNavLinksManager");
  // The engine gives the pool no worker threads.
  g_ThreadPool = Build(SingletonMaker<TovarThreadPool>(), 4, Category::Managers, "TovarThreadPool");
  if (g_ThreadPool) g_ThreadPool->SetUp(threadFlag, threadCount, settings, threadValue);
}

void Shutdown() {
  Destroy(g_NavMeshManager);
  Destroy(g_ActorManager);
  Destroy(g_Pathfinder);
  Destroy(g_GlobalNavLinksManager);
  Destroy(g_ThreadPool);
  Destroy(g_MemInterface);
  g_Started = false;
}

NavMeshManager* GetNavMeshManager() { return g_NavMeshManager; }
TovarThreadPool* GetThreadPool() { return g_ThreadPool; }
ActorManager* GetActorManager() { return g_ActorManager; }
Pathfinder* GetPathfinder() { return g_Pathfinder; }
GlobalNavLinksManager* GetGlobalNavLinksManager() { return g_GlobalNavLinksManager; }
KeelMemInterface* GetMemInterface() { return g_MemInterface; }
u32 GetSingletonCount() {
  return (g_NavMeshManager ? 1 : 0) + (g_ActorManager ? 1 : 0) + (g_Pathfinder ? 1 : 0) +
         (g_GlobalNavLinksManager ? 1 : 0) + (g_ThreadPool ? 1 : 0);
}

void SetLogCallback(LogCallback sink) { g_LogCallback = sink; }
void SetReportCallback(ReportCallback callback) { g_ReportCallback = callback; }
LogCallback GetLogCallback() { return g_LogCallback; }
ReportCallback GetReportCallback() { return g_ReportCallback; }

void SetSingletonFactory(const SingletonFactory* factory) { g_Factory = factory ? *factory : SingletonFactory{}; }

}  // namespace Tovar

namespace {

// Every level and every category is emitted.
constexpr u32 kLevelMask = 0xFF;
constexpr u32 kCategoryMask = 0xFFFF;

constexpr u32 kFormatBuffers = 8;
constexpr u32 kFormatBufferSize = 512;
char g_FormatRing[kFormatBuffers][kFormatBufferSize];
std::atomic<u32> g_FormatCounter{0};

}  // namespace

void TovarLog(u32 code, const char* format, ...) {
  const u32 level = code >> 29;
  const u32 category = (code >> 25) & 0xF;
  if (!(kLevelMask & (1u << level)) || !(kCategoryMask & (1u << category))) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  text[sizeof(text) - 1] = '\0';
  if (Tovar::LogCallback sink = Tovar::GetLogCallback())
    sink(code, text);
  else
    std::fputs(text, stdout);
}

const char* TovarFormat(const char* format, ...) {
  char* buffer = g_FormatRing[g_FormatCounter.fetch_add(1, std::memory_order_relaxed) % kFormatBuffers];
  va_list args;
  va_start(args, format);
  Keel::Str::FormatV(buffer, kFormatBufferSize, format, args);
  va_end(args);
  return buffer;
}
