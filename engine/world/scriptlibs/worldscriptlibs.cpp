/*
 * Registers the script libraries in fixed order: IO_, WOR_, then OBJ_.
 */
#include "engine/world/scriptlibs/worldscriptlibs.h"

void WorldScriptLibraries::RegisterAll() {
  RegisterIo();
  RegisterWor();
  RegisterObj();
}
