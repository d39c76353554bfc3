// Where the debug help library and the symbol-path pieces come from on this system.
#pragma once

#include "keel/core/types.h"
#include "keel/dbghelp/windbghelp.h"

namespace Keel::Platform {

// The library file for a module name: "<executable folder>/<name without extension>.so"
// when the name is made of [A-Za-z0-9_] (and an optional extension); false otherwise.
bool ModuleFilePath(const char* moduleName, char* out, u32 size);
// Reads a file's version resource; this system's libraries carry none.
bool ReadFileVersion(const char* fileName, FileVersion* version);
bool GetWorkingFolder(char* out, u32 size);
bool GetExecutablePath(char* out, u32 size);
// The value of an environment variable when it is set and fits.
bool GetEnvironmentText(const char* name, char* out, u32 size);
// The pseudo handle of the current process.
void* CurrentProcess();

}  // namespace Keel::Platform
