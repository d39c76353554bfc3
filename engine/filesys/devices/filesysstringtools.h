// The string-tools service as the file systems reach it: the published service,
// or a private instance of the same stateless implementation before start-up
// (tools and tests build file systems without the engine running).
#pragma once

#include "engine/base/str/stringtools.h"

Drive::StringTools::Interface& FileSysStringTools();
