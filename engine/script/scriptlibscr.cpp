// The SCR_ script library's registration: its function pairs by ascending number.
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterScr(u32, u32) { return true; }
