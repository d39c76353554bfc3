// The script runtime's calls from the engine shell: the communication channels run once
// per frame and reset with the world, the model data lists built at start-up, and the
// releases at configuration processing and shutdown. The runtime's data (channels,
// models, the global library) come with the script items; here the calls are kept and
// answered back. Main thread only.
#pragma once

#include "keel/core/types.h"

class ScriptChannels {
 public:
  // Once per frame.
  static void Run();
  // World re-initialisation without keep.
  static void Reset();
  static u32 RunCount();
};

class ScriptRuntime {
 public:
  // World re-initialisation without keep.
  static void ResetWorldState();
  static u32 WorldResets();
};

class ScriptModels {
 public:
  // Builds the model data lists of the published "expo::DataManagerInterface" (start-up
  // step 24); false without that service.
  static bool BuildDataLists();
  // Releases the script models and runs the runtime's set-up step.
  static void ReleaseAndSetUp();
  static bool ListsBuilt();
};

class ScriptLibrary {
 public:
  // Frees the script global library's data.
  static void Release();
};
