/*
 * Holds the library's three singletons, the two host hooks and the factory as plain globals with
 * no locking. Initialize fills the singleton pointers, the accessors hand them out and Shutdown
 * deletes them in the same order. Log messages are formatted here and go to the sink or standard
 * output.
 */
#include "tovar/tovar.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "tovar/actor.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"

namespace Tovar {
namespace {

NavMeshManager* g_NavMeshManager = nullptr;
ActorManager* g_ActorManager = nullptr;
Pathfinder* g_Pathfinder = nullptr;
LogCallback g_LogCallback = nullptr;
ReportCallback g_ReportCallback = nullptr;
SingletonFactory g_Factory = {};

template <class T>
T* Make(T* (*factory)()) {
  // The non-throwing new answers null when storage runs out, so that accessor then answers null.
  return factory ? factory() : new (std::nothrow) T();
}

}  // namespace

void Initialize(u32, u32, u8, const ThreadSettings*, u32, u32) {
  // The library creates no worker thread of its own yet: requests run on the
  // threads that call ProcessRequests.
  g_NavMeshManager = Make<NavMeshManager>(g_Factory.createNavMeshManager);
  g_ActorManager = Make<ActorManager>(g_Factory.createActorManager);
  g_Pathfinder = Make<Pathfinder>(g_Factory.createPathfinder);
}

void Shutdown() {
  delete g_NavMeshManager;
  g_NavMeshManager = nullptr;
  delete g_ActorManager;
  g_ActorManager = nullptr;
  delete g_Pathfinder;
  g_Pathfinder = nullptr;
}

NavMeshManager* GetNavMeshManager() { return g_NavMeshManager; }
ActorManager* GetActorManager() { return g_ActorManager; }
Pathfinder* GetPathfinder() { return g_Pathfinder; }

void SetLogCallback(LogCallback sink) { g_LogCallback = sink; }
void SetReportCallback(ReportCallback callback) { g_ReportCallback = callback; }
LogCallback GetLogCallback() { return g_LogCallback; }
ReportCallback GetReportCallback() { return g_ReportCallback; }

// The factory is copied, so the caller's record may go away afterwards; it takes effect at the
// next Initialize.
void SetSingletonFactory(const SingletonFactory* factory) { g_Factory = factory ? *factory : SingletonFactory{}; }

}  // namespace Tovar

void TovarLog(u32 code, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The text lives in this call's stack buffer, so a sink that keeps it must copy it.
  if (Tovar::LogCallback sink = Tovar::GetLogCallback())
    sink(code, text);
  else
    std::fputs(text, stdout);
}
