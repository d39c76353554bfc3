#include "engine/world/enginetypetable.h"

void EngineTypeTable::Build() {}
void EngineTypeTable::RegisterScriptLibraries() {}
