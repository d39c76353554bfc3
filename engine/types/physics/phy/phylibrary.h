// The physics layer's script library: 108 MOTION_ functions, entries 1 to 108 of the
// physics-object type, each with one shared adapter (the next node, nothing on the value
// stack) and the empty native.
#pragma once

#include "engine/script/scriptregistry.h"
#include "keel/core/types.h"

constexpr u32 kMotionFunctionCount = 108;

// The name of function index (0 to 107), or null.
const char* MotionFunctionName(u32 index);
// The registry record of function index.
ScriptFunctionRecord MotionFunctionRecord(u32 index);
void RegisterMotionLibrary();
