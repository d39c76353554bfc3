// The big-file service's answers for a key: the file's name, and the whole file. Any thread,
// as the service's OpenFile and ReleaseFile.
#pragma once

#include <vector>

#include "keel/core/types.h"

namespace big {

// The file's name from the service into an engine-owned string; answers name (untouched
// without the service).
char** GetFileNameOfKey(u32 key, char** name);

// Room for a whole file: place(size, context) gives at least size bytes (also for size
// 0), or null when it has none.
using PlaceFile = void* (*)(u32 size, void* context);

// Reads the whole file of a key into the room place gives: opens the file through the
// service, asks for room for its size, reads it there from its start and releases the file.
// False when the service or the key is missing, place gives no room or the read comes up
// short; the room place gave is then still the caller's to free. *size gets the file's size
// (0 when it could not be opened).
bool ReadFileOfKey(u32 key, PlaceFile place, void* context, u32* size);

// The whole file of a key; empty when the service or the key is missing or the read comes
// up short, and then, when why is given, it answers which ("no file of this key in the data",
// "it is empty", "it could not be read whole" or "no file service"; "" for a file read whole).
std::vector<u8> ReadFileOfKey(u32 key, const char** why = nullptr);

}  // namespace big
