// The script universe: one script instance per process that runs before every world,
// its model named by the configuration key "SCR_Universe"; and the script global
// library, the function tables that every script can call by name, listed by the file
// that "SCR_GlobalLibrary" names. Both are loaded at start-up and on configuration
// reloads and released at shutdown. Main thread only.
#pragma once

#include "keel/core/types.h"

class ScrModifier;
struct ScriptFunctionTable;

class ScriptUniverse {
 public:
  // Tears down an earlier universe; then, when "SCR_Universe" holds a key, loads its
  // model through the loading service (flushed at once), builds and restarts it. True
  // when the model loaded.
  static bool Load();
  // Why the last Load found no model: the key and the cause, for the start-up message; empty
  // after a Load that succeeded.
  static const char* LoadFailure();
  static bool IsValid();
  static u32 Key();
  // The universe instance (its address is a script value), or null.
  static ScrModifier* Instance();
  // The universe's apply operation: its per-frame run.
  static void Apply();
  // Tears the universe down (shutdown and before a reload).
  static void Release();
  // The script side of a full world switch: a new binding generation, the script flags
  // and the world-bound script state cleared, the flagged variables (0x200) of the
  // universe and of the global library back to their initial values.
  static void ResetWorld();
};
