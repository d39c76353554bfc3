// The SND_ script library of the sound-bank type: scripts play the items of their sound bank,
// play sound data by key and drive instances, listeners, prefetch, switches, group offsets
// and clustering by handle through the sound service "slib::ai". The functions that name bank
// items work on bank 0 of the script's current sound-bank modifier. Main thread.
#pragma once

#include "engine/script/scriptregistry.h"

// The library's records in registration order (ids (number << 16) + typeIndex).
const ScriptFunctionRecord* SndLibraryFunctions(u32* count);
void RegisterSndLibrary(u32 typeIndex);

// The handle of the last bank item a script played (SND_Play, SND_InstanceRqPlay) and how many
// such plays made an instance, for the program's report.
u32 SndLastScriptHandle();
u32 SndScriptPlayCount();
