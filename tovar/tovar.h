// The navigation library's entry points: start-up and shut-down of its memory adapter
// and its five singletons (the mesh manager, the actor manager and the pathfinder,
// reached through the three accessors, the link registry and the thread pool), the
// host's log and assertion-report hooks, and the library's log and message formatting.
// Start-up, shut-down and the hook setters run on the host's main thread before and
// after every other call. Every singleton is allocated through the library's allocator
// (category Managers, its class name as tag) and built in place.
#pragma once

#include <new>
#include <type_traits>

#include "keel/core/types.h"
#include "tovar/memory/tovarmemory.h"

namespace Tovar {

class NavMeshManager;
class ActorManager;
class Pathfinder;
class GlobalNavLinksManager;
class TovarThreadPool;
class KeelMemInterface;

// One record per worker thread.
struct ThreadSettings {
  const char* name;  // null: an empty name
  s32 priority;
  u32 affinity;      // applied when it shares a bit with the processors present
};

// Receives every library message: the code (level bits 29-31, category bits 25-28,
// number below) and the text.
using LogCallback = void (*)(u32 code, const char* text);
// Receives a failed assertion; answers an action code.
using ReportCallback = s32 (*)(const char* condition, const char* message, const char* file, s32 line);

// Creates the memory adapter, then the singletons in this order: NavMeshManager,
// ActorManager, Pathfinder, GlobalNavLinksManager, TovarThreadPool. A singleton whose
// storage cannot be had stays null and start-up goes on. The first two values are
// reserved; the others configure the worker threads (the engine passes zeros: no
// workers). The host then calls NavMeshManager::Init with its world box. A second call
// before Shutdown changes nothing and logs one line.
void Initialize(u32 reserved1, u32 reserved2, u8 threadFlag, const ThreadSettings* settings, u32 threadCount,
                u32 threadValue);
// Destroys the singletons in the order of their creation, then the memory adapter; the
// accessors answer null afterwards.
void Shutdown();

NavMeshManager* GetNavMeshManager();
ActorManager* GetActorManager();
Pathfinder* GetPathfinder();
// For the library's own code: the link registry.
GlobalNavLinksManager* GetGlobalNavLinksManager();
// The thread pool (its workers are the ones Initialize was given).
TovarThreadPool* GetThreadPool();
// The memory adapter, null before start-up and after shut-down.
KeelMemInterface* GetMemInterface();
// How many of the five singletons exist, for the host's report.
u32 GetSingletonCount();

void SetLogCallback(LogCallback sink);
void SetReportCallback(ReportCallback callback);
LogCallback GetLogCallback();
ReportCallback GetReportCallback();

// How Initialize builds one singleton of a class derived from Base: storage of the size
// and alignment from the library's allocator, and the constructor run in it.
template <class Base>
struct SingletonMaker {
  u32 size = 0;  // 0: the library's own class
  u32 alignment = 0;
  Base* (*construct)(void* storage) = nullptr;

  template <class Derived>
  static constexpr SingletonMaker Of() {
    static_assert(std::is_base_of_v<Base, Derived> && std::has_virtual_destructor_v<Base>);
    return {sizeof(Derived), alignof(Derived), [](void* storage) -> Base* { return new (storage) Derived(); }};
  }
};
// What Initialize builds its singletons with; an empty member (or no factory) builds the
// library's own class. Tests install recording singletons derived from those classes.
struct SingletonFactory {
  SingletonMaker<NavMeshManager> navMeshManager;
  SingletonMaker<ActorManager> actorManager;
  SingletonMaker<Pathfinder> pathfinder;
};
// The factory stays installed until it is replaced (null restores the library's own).
void SetSingletonFactory(const SingletonFactory* factory);

}  // namespace Tovar

// Formats one message (cut to 511 characters) and hands it to the log sink with its code,
// or writes it to standard output as it is when no sink is installed. The code: level
// in bits 29-31, category in bits 25-28, message number below.
void TovarLog(u32 code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats with the core library's formatter into the next of eight 512-character buffers
// and answers it: the text stays valid until eight further calls. Any thread: two calls
// at once take different buffers.
const char* TovarFormat(const char* format, ...);
