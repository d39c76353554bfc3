// The file-name forwarder of the file-system service.
#pragma once

#include "keel/core/types.h"

// The file's name from the file-system service into an engine-owned string; answers name
// (untouched without the service).
char** GetFileNameOfKey(u32 key, char** name);
