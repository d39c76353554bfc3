// The navigation type's script library NAV_: building (which does nothing at run time) and
// switching navlinks on and off by their 64-bit ids. Main thread.
#pragma once

#include "keel/core/types.h"

struct ScriptFunctionRecord;

void NAV_BuildNavmesh();
// Switches the navlink whose id is high x 2^32 + low (low read as a signed 32-bit integer).
void NAV_enableNavlink(s32 high, s32 low, s32 enable);

const ScriptFunctionRecord* NavLibraryFunctions(u32* count);
void RegisterNavLibrary();
