// The data version of the mounted data set and the build number of the AI libraries, read
// once the AI libraries are loaded, and the file-name forwarder of the file-system service.
// Main thread.
#pragma once

#include "keel/core/types.h"

namespace ai {
class Manager;
}

// The key of the resource that holds the data version as decimal text.
constexpr u32 kDataVersionKey = 0x1DC03EFE;

struct DataVersionInfo {
  u32 dataVersion = 0;
  u32 buildNumber = 0;  // the number after the fourth '.' of the last AI library's name
};

// Reads the data version from the resource kDataVersionKey through the file-system service
// (left as it was without the service or the resource), then, when the AI libraries are
// loaded and listed, the build number from the last library's name (0 when the name has
// fewer than four '.').
void ReadDataVersion(DataVersionInfo& info, const ai::Manager* libraries);
// The decimal number after the fourth '.' of an AI library's name; 0 with fewer dots.
u32 BuildNumberOfLibraryName(const char* name);
// The engine's data version, filled by start-up once the AI libraries are loaded.
DataVersionInfo& TheDataVersion();

// The file's name from the file-system service into an engine-owned string; answers name
// (untouched without the service).
char** GetFileNameOfKey(u32 key, char** name);
