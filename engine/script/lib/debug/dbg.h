// The DBG_ script library: the scripts' tracing, debug-drawing, assertion and debug-string
// calls, inert in this engine. Each adapter removes exactly the argument values and bytes
// its call node pushed (taking and resetting the target instance where the call names
// one), pushes a fixed integer where the function has a result, and does nothing else.
// Natives: one shared empty routine, except the five below. DBG_CamViewFlagsGet is the one
// call with an effect: it reads a world view's flags word. Main thread.
#pragma once

#include "keel/core/types.h"

struct ScriptFunctionRecord;

// The engine's one empty native, shared by the inert library functions.
void ScriptEmptyNative();

s64 DBG_SelectedObjectsGet();  // 0
s64 DBG_StrCreate();           // -1: a debug-string handle that names no string
s64 DBG_DisplayInt();          // 1
s64 DBG_DisplayStr();          // 1
// The flags word of the world view numbered view; 0 for a number that names no view.
s64 DBG_CamViewFlagsGet(s64 view);

// The library's pairs (owner 0, the script type), one per row of its table, by
// ascending number.
const ScriptFunctionRecord* DbgPairs(u32* count);
