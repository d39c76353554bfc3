// The application shell's part of the current-project record: the configuration rule that
// picks the default project. The record itself lives with the engine base.
#pragma once

#include "engine/base/project/projectrecord.h"

// Without a "ProjectID" value in the configuration the current project becomes 0.
void ApplyProjectIdRule();
