// The engine's services in three groups and their one release order: the base group
// (before option parsing), the main group that engine creation publishes (with the
// steps that run between the publications), the engine's own objects, and the release
// of everything at shutdown. Main thread only.
#pragma once

#include "keel/core/types.h"

// Start-up's first step: publishes the online-services client.
void PublishOnlineServicesClient();

// Creates the first group: the math tables, the class manager and the module list, the
// current-project record, the store platform object, the input, error, notifier and AI
// services, the task scheduler and the shell's request dispatcher, the savegame service (set up for "Tarrow") and the
// command-line service, which reads the global settings.
void CreateBaseServices();

// Releases every service in the shutdown order, then the store platform object, the
// request dispatcher (drained), the task scheduler, the current-project record, the module list and the class manager.
void ReleaseEngineServices();

// Engine objects engine creation makes besides the services, released at shutdown after
// the job scheduler stopped: the object pools, the entry table, the item-slot registry,
// the render-settings holder, the engine mutex record.
void ReleaseEngineObjects();

// The AI library manager engine creation made and started, or null.
namespace ai {
class Manager;
}
ai::Manager* GetAiManager();

// The mutex the loading thread and the main thread share, with its list.
struct EngineMutexRecord;
EngineMutexRecord* GetEngineMutexRecord();

// A recorder of the start-up and shutdown steps (publications, releases and the steps
// between them) as short texts: "publish <interface>", "release <interface>",
// "step <name>". For tests; null: nothing is recorded.
using StartupRecorder = void (*)(const char* text);
void SetStartupRecorder(StartupRecorder recorder);
// Records "step <name>" (start-up, frame and shutdown steps outside this file).
void RecordStartupStep(const char* name);
