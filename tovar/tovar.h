// The navigation library's entry points: start-up and shut-down of its singletons
// (the mesh manager, the actor manager and the pathfinder, reached through the three
// accessors), and the host's log and assertion-report hooks. Start-up, shut-down and
// the hook setters run on the host's main thread before and after every other call.
#pragma once

#include "keel/core/types.h"

namespace Tovar {

class NavMeshManager;
class ActorManager;
class Pathfinder;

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

// Creates the singletons. The first two values are reserved; the others configure
// the worker threads (the engine passes zeros: no workers). The host then calls
// NavMeshManager::Init with its world box.
void Initialize(u32 reserved1, u32 reserved2, u8 threadFlag, const ThreadSettings* settings, u32 threadCount,
                u32 threadValue);
// Destroys the singletons (mesh manager, actor manager, pathfinder); the accessors
// answer null afterwards.
void Shutdown();

NavMeshManager* GetNavMeshManager();
ActorManager* GetActorManager();
Pathfinder* GetPathfinder();

void SetLogCallback(LogCallback sink);
void SetReportCallback(ReportCallback callback);
LogCallback GetLogCallback();
ReportCallback GetReportCallback();

// What Initialize builds its singletons with; a null member (or no factory) builds the
// library's own class. Tests install recording singletons derived from those classes.
struct SingletonFactory {
  NavMeshManager* (*createNavMeshManager)();
  ActorManager* (*createActorManager)();
  Pathfinder* (*createPathfinder)();
};
// The factory stays installed until it is replaced (null restores the library's own).
void SetSingletonFactory(const SingletonFactory* factory);

}  // namespace Tovar

// Formats one message (cut to 511 characters) and hands it to the log sink, or to
// standard output when none is installed.
void TovarLog(u32 code, const char* format, ...) __attribute__((format(printf, 2, 3)));
