// The DBG_ script library's registration: its function pairs by ascending number.
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterDbg(u32, u32) { return true; }
