// The engine settings read from the configuration file at start-up, and the
// configuration processing that hands the file to the subsystems reading their own
// settings. Main thread, once at start-up.
#pragma once

#include "keel/core/types.h"

struct EngineSettings {
  s32 aiSeemsToLoopNodeNb = 500000;  // kept; nothing reads it
  u32 exportPrepass = 0;             // flag; nothing reads it
  u32 textureMemorySize = 0x40000;   // handed to the texture manager by ProcessConfiguration
  u32 swapKey = 0;                   // key of the key-remapping table; 0 the null key
  u32 verticalCentering = 1;         // flag
  s32 wispLogVerbosity = 2;          // the UI player's log verbosity
  u32 wispKeyMapKey = 0;             // the UI key map's file ("WSP_MapKeyFilename"); 0 the null key
};
extern EngineSettings g_EngineSettings;

// Applies the option string's definitions, undefinitions and target to the
// configuration, lets the sound engine read its settings, then reads the engine keys in
// order into the engine's variables (a missing key takes its default or leaves the value).
void ReadEngineSettings();

// Configuration processing, in order: the script globals, the universe model of
// "SCR_Universe" (universeValid tells whether it is valid), the script models, the AI
// universe, the sound settings, the texture budget, the key-remapping table, and the
// broadphase set sized from "SNP_SizeColmapZDM".
void ProcessConfiguration(bool* universeValid);
