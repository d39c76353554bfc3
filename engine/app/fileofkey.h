// The file-system service's answers for a key: the file's name, and the whole file.
#pragma once

#include <vector>

#include "keel/core/types.h"

// The file's name from the file-system service into an engine-owned string; answers name
// (untouched without the service).
char** GetFileNameOfKey(u32 key, char** name);

// The whole file of a key read through the big-file service; empty when the service or the
// key is missing or the read comes up short, and then, when why is given, it answers which
// ("no file of this key in the data", "it is empty", "it could not be read whole", or
// "no file service").
std::vector<u8> ReadFileOfKey(u32 key, const char** why = nullptr);
