#include "engine/world/scriptlibs/worldscriptlibs.h"

void WorldScriptLibraries::RegisterIo() { RegisterRay(); }
