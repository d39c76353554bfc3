// The script runtime's calls from the engine shell: the world reset, the model data lists
// built at start-up, and the global library (the communication channels: comchannels.h).
// Main thread only.
#pragma once

#include "keel/core/types.h"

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

struct ScriptFunctionTable;

// The script global library: the function tables that the file named by the
// configuration key "SCR_GlobalLibrary" lists (its references of kind -1). Each keeps its
// table variables in its own two buffers and its functions are marked 0x4 (shared table
// variables).
class ScriptLibrary {
 public:
  // Releases an earlier library, then loads the tables (the loading service is flushed)
  // and links them. The number of tables loaded.
  static u32 Load();
  // One more binding generation; every table released through the loading service (its
  // buffers go with its last use).
  static void Release();
  static u32 Reload() {
    Release();
    return Load();
  }
  static u32 TableCount();
  // Table i (null when its load failed).
  static ScriptFunctionTable* Table(u32 i);
  // The file key of table i (0 when out of range).
  static u32 TableKey(u32 i);
  // The current variable block of the loaded table whose key this is; null when none.
  static u8* VariablesOfKey(u32 key);
  // Entries with flag 0x200 get their initial bytes over their current bytes.
  static void ResetFlaggedVariables();
};
